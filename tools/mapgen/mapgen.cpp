// vantrell-mapgen: writes a physical map file (one mapset) from BMS macro
// source or from the readable text description, and optionally the COBOL
// copybook of the symbolic maps in the standard layout. Both formats are
// documented in docs/maps.md.
//
//   vantrell-mapgen INPUT OUTPUT.map [--copybook FILE.cpy] [--verbose]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/utf8.hpp"
#include "tools/mapgen/model.hpp"

namespace mapgen {

// Counts the set bits among the low seven bits of attrs, so two set bits give 2. A set kAttrNone
// bit gives 0 instead, and a value with none of the seven bits set gives 4. write_copybook uses
// the result as the number of extended attribute bytes in each field slot.
unsigned attr_count(std::uint8_t attrs) {
  if (attrs & kAttrNone) return 0;
  unsigned n = 0;
  for (int b = 0; b < 7; ++b) n += (attrs >> b) & 1;
  return n == 0 ? 4 : n;
}

}  // namespace mapgen

namespace {

using namespace mapgen;

[[noreturn]] void fail(int line, const std::string& msg) {
  throw Failure{line > 0 ? "line " + std::to_string(line) + ": " + msg : msg};
}

// Splits a line into words; "quoted text" (with \" and \\ escapes) is one
// word, also after key=. A # outside quotes starts a comment.
std::vector<std::string> split_words(const std::string& text, int line) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) {
        cur += text[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
      continue;
    }
    // A # only reaches this point outside quotes, because quoted characters are handled above and
    // continue.
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    // A quote sets in_word before anything is added, so an empty "" still yields an empty word. A
    // quote after key= continues the same word: name="a b" gives name=a b.
    if (c == '"') {
      quoted = true;
    } else {
      cur += c;
    }
  }
  if (quoted) fail(line, "unterminated quoted text");
  if (in_word) words.push_back(cur);
  return words;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits at commas, drops empty parts and lowercases each part: "Bright,,NUM" gives bright and
// num.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      if (!cur.empty()) out.push_back(lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(lower(cur));
  return out;
}

// Only plain digits are accepted, so signs, spaces and an empty value fail. max is inclusive.
unsigned number(const std::string& s, unsigned max, int line, const char* what) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    fail(line, std::string(what) + " must be a number: " + s);
  // Digit by digit, so that a number of any length fails in order instead of
  // overflowing.
  unsigned long v = 0;
  for (char c : s) {
    // The check runs after each digit: with max 255, "0300" passes 0, 3 and 30, then fails at 300.
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > max) fail(line, std::string(what) + " must be at most " + std::to_string(max) + ": " + s);
  }
  return static_cast<unsigned>(v);
}

// ORs together the bits of every listed word. An empty value gives 0, and a repeated word changes
// nothing. With kFieldAttrs, "unprot,num" gives 0x09.
std::uint8_t bit_set(const std::string& value, const std::map<std::string, std::uint8_t>& bits, int line,
                     const char* what) {
  std::uint8_t out = 0;
  for (const auto& w : split_list(value)) {
    auto it = bits.find(w);
    if (it == bits.end()) fail(line, std::string("unknown ") + what + ": " + w);
    out |= it->second;
  }
  return out;
}

// Alternate spellings share one bit. parse_description ORs these into MapDesc::attrs.
const std::map<std::string, std::uint8_t> kMapAttrs = {
    {"color", 0x01}, {"colour", 0x01}, {"highlight", 0x02}, {"hilight", 0x02}, {"outline", 0x04},
    {"ps", 0x08},    {"sosi", 0x10},   {"transp", 0x20},    {"validn", 0x40}};
const std::map<std::string, std::uint8_t> kMapCtrls = {
    {"print", 0x01}, {"length", 0x02}, {"freekb", 0x08}, {"alarm", 0x10}, {"frset", 0x20}};
// Field flags: bit 0 write, 1 skip, 2 mdt, 3 numeric, 4 intense, 5 hidden, 6 cursor.
const std::map<std::string, std::uint8_t> kFieldAttrs = {
    {"unprot", 0x01}, {"prot", 0x00},  {"askip", 0x02},  {"num", 0x08},    {"bright", 0x10}, {"brt", 0x10},
    {"dark", 0x20},   {"drk", 0x20},   {"norm", 0x00},   {"fset", 0x04},   {"ic", 0x40}};
// The value byte of the 0x42 pair that parse_field appends for colour=.
const std::map<std::string, std::uint8_t> kColors = {
    {"default", 0x00},   {"blue", 0xF1},   {"red", 0xF2},      {"pink", 0xF3},        {"green", 0xF4},
    {"turquoise", 0xF5}, {"yellow", 0xF6}, {"neutral", 0xF7},  {"black", 0xF8},       {"deepblue", 0xF9},
    {"orange", 0xFA},    {"purple", 0xFB}, {"palegreen", 0xFC}, {"paleturquoise", 0xFD}, {"grey", 0xFE},
    {"white", 0xFF}};
// off and normal give the same byte.
const std::map<std::string, std::uint8_t> kHighlights = {
    {"default", 0x00}, {"off", 0xF0}, {"normal", 0xF0}, {"blink", 0xF1}, {"reverse", 0xF2}, {"underline", 0xF4}};
const std::map<std::string, std::uint8_t> kValidation = {
    {"mustfill", 0x04}, {"mustenter", 0x02}, {"trigger", 0x01}};

// Accepts a non-empty run of letters, digits, hyphens and underscores. cobol_name additionally
// rejects underscores.
bool valid_cobol_word(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// words[0] is the statement keyword, so options start at index 1. A repeated name, pos or length
// overrides the earlier value, attr flags accumulate, and each colour, highlight or validn option
// appends another pair.
FieldDesc parse_field(const std::vector<std::string>& words, int line) {
  FieldDesc f;
  f.line = line;
  bool pos_given = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto eq = w.find('=');
    std::string key = lower(w.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (eq == std::string::npos) {
      // A bare cursor or ic sets the same bit 0x40 as attr=ic.
      if (key == "cursor" || key == "ic") {
        f.flags |= 0x40;
        continue;
      }
      fail(line, "expected key=value, got " + w);
    }
    if (key == "name") {
      // 29 matches the NUL-padded name area in encode. A NUL inside the name could not be told
      // apart from that padding.
      if (value.size() > 29) fail(line, "field name longer than 29 bytes: " + value);
      if (value.find('\0') != std::string::npos) fail(line, "field name holds a NUL");
      if (!vantrell::utf8::is_valid(value)) fail(line, "field name is not UTF-8: " + value);
      f.name = value;
    } else if (key == "pos") {
      // The value is split at the first comma, so "3,10,2" fails because the column "10,2" is not
      // a number.
      auto comma = value.find(',');
      if (comma == std::string::npos) fail(line, "pos must be ROW,COL");
      f.row = number(value.substr(0, comma), kRows - 1, line, "row");
      f.col = number(value.substr(comma + 1), kColumns - 1, line, "column");
      pos_given = true;
    } else if (key == "length") {
      f.length = number(value, 255, line, "length");
      f.length_given = true;
    } else if (key == "attr") {
      f.flags |= bit_set(value, kFieldAttrs, line, "field attribute");
    } else if (key == "color" || key == "colour") {
      auto it = kColors.find(lower(value));
      if (it == kColors.end()) fail(line, "unknown colour: " + value);
      // Each pair is a tag byte and a value byte, and encode writes the pairs in the order they
      // were added.
      f.pairs.push_back({0x42, it->second});
    } else if (key == "hilight" || key == "highlight") {
      auto it = kHighlights.find(lower(value));
      if (it == kHighlights.end()) fail(line, "unknown highlight: " + value);
      f.pairs.push_back({0x41, it->second});
    } else if (key == "validn") {
      f.pairs.push_back({0xC1, bit_set(value, kValidation, line, "validation")});
    } else if (key == "initial") {
      f.initial = value;
    } else if (key == "pad") {
      // pad is the byte encode uses to fill the field after its initial text.
      if (lower(value) == "space") {
        f.pad = ' ';
      } else if (lower(value) == "null") {
        f.pad = '\0';
      } else {
        fail(line, "pad must be space or null");
      }
    } else {
      fail(line, "unknown field option: " + key);
    }
  }
  if (!pos_given) fail(line, "field needs pos=ROW,COL");
  // Without length=, the length is the byte size of initial: initial=HELLO gives 5, and no initial
  // gives 0.
  if (!f.length_given) f.length = static_cast<unsigned>(f.initial.size());
  // Only reachable through a long initial text, since length= itself is capped at 255.
  if (f.length > 255) fail(line, "initial text longer than 255 bytes");
  if (f.initial.size() > f.length) fail(line, "initial text longer than the field");
  if (!vantrell::utf8::is_valid(f.initial)) fail(line, "initial text is not UTF-8");
  // Only named fields get an item, and write_copybook skips fields without items, so an unnamed
  // field has no copybook entry.
  if (!f.name.empty()) f.items.push_back({upper(f.name), f.length, "", ""});
  // The start position plus the length must stay below kPositions.
  if (f.row * kColumns + f.col + f.length >= kPositions)
    fail(line, "field reaches beyond the screen (" + std::to_string(kRows) + " rows of " + std::to_string(kColumns) +
                   " columns)");
  return f;
}

// Reads one statement per line. map starts a new MapDesc, and field and skip append to the most
// recent map. mapset is set through the reference, and the last mapset statement wins.
std::vector<MapDesc> parse_description(std::istream& in, std::string& mapset) {
  std::vector<MapDesc> maps;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    auto words = split_words(text, line);
    if (words.empty()) continue;
    const std::string kw = lower(words[0]);
    if (kw == "mapset") {
      if (words.size() != 2) fail(line, "mapset takes one name");
      mapset = words[1];
    } else if (kw == "map") {
      if (words.size() < 2) fail(line, "map needs a name");
      MapDesc m;
      m.name = words[1];
      // Seven characters is the name width that encode pads to.
      if (m.name.empty() || m.name.size() > 7) fail(line, "map name must have 1 to 7 characters");
      for (unsigned char c : m.name)
        if (c < 0x20 || c > 0x7E) fail(line, "map name must be printable ASCII");
      for (std::size_t i = 2; i < words.size(); ++i) {
        auto eq = words[i].find('=');
        std::string key = lower(words[i].substr(0, eq));
        std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
        // An option without = has an empty value, which bit_set turns into 0, so a bare attrs or
        // ctrls is accepted and adds nothing.
        if (key == "attrs") {
          m.attrs |= bit_set(value, kMapAttrs, line, "map attribute");
        } else if (key == "ctrls") {
          m.ctrls |= bit_set(value, kMapCtrls, line, "map control");
        } else {
          fail(line, "unknown map option: " + key);
        }
      }
      maps.push_back(std::move(m));
    } else if (kw == "field" || kw == "skip") {
      if (maps.empty()) fail(line, kw + " before any map");
      if (kw == "skip") {
        if (words.size() != 1) fail(line, "skip takes no options");
        if (maps.back().fields.empty()) fail(line, "a skip cannot be the first field of a map");
        // Its attribute stands right after the previous field's data (a
        // skip after a skip one position further).
        unsigned at = 1;
        // Counts this skip plus the skips directly before it: for field, skip, skip the new skip
        // gets at 3. The loop always stops, because a map's first field can never be a skip.
        for (auto it = maps.back().fields.rbegin(); it->skip; ++it) ++at;
        // Always finds a field, for the same reason.
        const FieldDesc& last = *std::find_if(maps.back().fields.rbegin(), maps.back().fields.rend(),
                                              [](const FieldDesc& d) { return !d.skip; });
        if (last.row * kColumns + last.col + last.length + at >= kPositions)
          fail(line, "skip beyond the end of the screen");
        FieldDesc f;
        f.skip = true;
        f.line = line;
        maps.back().fields.push_back(f);
      } else {
        maps.back().fields.push_back(parse_field(words, line));
      }
    } else {
      fail(line, "unknown statement: " + words[0]);
    }
  }
  if (maps.empty()) fail(0, "the description holds no map");
  return maps;
}

// Each map becomes 0xFF 0x88, attrs, ctrls and a 7-byte space-padded name. Each skip becomes 0xFF
// 0x29 0x00. Each other field becomes 0xFF 0x29 0x11, a 29-byte NUL-padded name, row, column,
// length, flags, the pair count, the pairs and length data bytes. A field of length 5 with one
// pair takes 3+29+5+2+5 = 44 bytes.
std::vector<std::uint8_t> encode(const std::vector<MapDesc>& maps) {
  std::vector<std::uint8_t> out;
  for (const auto& m : maps) {
    out.insert(out.end(), {0xFF, 0x88, m.attrs, m.ctrls});
    std::string name = m.name;
    name.resize(7, ' ');
    out.insert(out.end(), name.begin(), name.end());
    for (const auto& f : m.fields) {
      if (f.skip) {
        out.insert(out.end(), {0xFF, 0x29, 0x00});
        continue;
      }
      out.insert(out.end(), {0xFF, 0x29, 0x11});
      std::string area = f.name;
      area.resize(29, '\0');
      out.insert(out.end(), area.begin(), area.end());
      out.push_back(static_cast<std::uint8_t>(f.row));
      out.push_back(static_cast<std::uint8_t>(f.col));
      out.push_back(static_cast<std::uint8_t>(f.length));
      out.push_back(f.flags);
      out.push_back(static_cast<std::uint8_t>(f.pairs.size()));
      for (auto [t, v] : f.pairs) out.insert(out.end(), {t, v});
      std::string content = f.initial;
      // parse_field ensures initial is no longer than length, so this only pads.
      content.resize(f.length, f.pad);
      out.insert(out.end(), content.begin(), content.end());
    }
  }
  return out;
}

// One COBOL line in fixed form: level numbers 01 in area A (column 8), the
// others in area B, two columns deeper per level below 02. A PICTURE that
// would pass column 72 goes on the next line.
void cob(std::ostream& out, int level, const std::string& name, const std::string& rest = "") {
  // Level 1 gets seven spaces, so its number starts in column 8. Level 2 gets eleven (column 12),
  // level 3 thirteen, and so on.
  std::string indent = level == 1 ? "       " : std::string(11 + 2 * static_cast<std::size_t>(level - 2), ' ');
  std::string head = indent + (level < 10 ? "0" : "") + std::to_string(level) + "  " + name;
  if (rest.empty()) {
    out << head << ".\n";
  } else if (head.size() + 1 + rest.size() + 1 <= 72) {
    out << head << " " << rest << ".\n";
  } else {
    // The continuation is indented four columns past the level number.
    out << head << "\n" << indent << "    " << rest << ".\n";
  }
}

std::string pic_x(unsigned n) { return "PIC X(" + std::to_string(n) + ")"; }

// The extended attribute bytes of a slot in their standard order, by the
// suffix of their names.
struct AttrByte {
  std::uint8_t bit;
  const char* suffix;
};
// Named attribute bytes are written in this array's order, not in bit order.
constexpr AttrByte kAttrOrder[] = {{kAttrColor, "C"},   {kAttrPs, "P"},   {kAttrHighlight, "H"}, {kAttrValidn, "V"},
                                   {kAttrOutline, "U"}, {kAttrSosi, "M"}, {kAttrTransp, "T"}};

// Uppercases the name, then rejects underscores as well as anything valid_cobol_word refuses.
std::string cobol_name(const std::string& s, int line) {
  std::string n = upper(s);
  if (!valid_cobol_word(n) || n.find('_') != std::string::npos)
    fail(line, "name is not a COBOL word: " + s);
  return n;
}

// The symbolic maps in the standard layout: `01 mapI` with the 12-byte
// prefix and per named field nameL, nameF (redefined by nameA), the
// extended attribute bytes (a FILLER in this view) and nameI; `01 mapO
// REDEFINES mapI` with the same slots as FILLER(3), the attribute bytes by
// name (nameC, nameP, nameH, nameV, nameU, nameM, nameT) and nameO. An
// OCCURS field is a group DFHMSn that occurs; a GRPNAME group is a group
// holding one length, flag and attribute set and the data of every member.
void write_copybook(std::ostream& out, const std::vector<MapDesc>& maps, const std::string& mapset) {
  out << "      *> Symbolic maps of mapset " << mapset << ", written by vantrell-mapgen.\n";
  int dfhms = 0;
  for (const auto& m : maps) {
    std::string map = upper(m.name);
    while (!map.empty() && map.back() == ' ') map.pop_back();
    map = cobol_name(map, 0);
    // With attrs 0, k is 4, so a length-5 field takes a 3+4+5 = 12-byte slot.
    const unsigned k = attr_count(m.attrs);
    const bool named_attrs = (m.attrs & 0x7F) != 0;
    for (int view = 0; view < 2; ++view) {
      if (view == 0) {
        cob(out, 1, map + "I");
      } else {
        cob(out, 1, map + "O REDEFINES " + map + "I");
      }
      cob(out, 2, "FILLER", "PIC X(12)");
      std::size_t offset = 12;
      for (const auto& f : m.fields) {
        // Skips, unnamed fields and fields marked occurs_more produce no lines.
        if (f.skip || f.items.empty() || f.occurs_more) continue;
        int lvl = 2;
        if (f.occurs > 0) {
          cob(out, 2, "DFHMS" + std::to_string(++dfhms) + " OCCURS " + std::to_string(f.occurs) + " TIMES");
          lvl = 3;
        } else if (!f.group.empty()) {
          cob(out, 2, cobol_name(f.group, f.line));
          lvl = 3;
        }
        const std::string n = cobol_name(f.items.front().name, f.line);
        if (view == 0) {
          out << "      *> " << n << " at offset " << offset << "\n";
          cob(out, lvl, n + "L", "COMP PIC S9(4)");
          cob(out, lvl, n + "F", "PIC X");
          cob(out, lvl, "FILLER REDEFINES " + n + "F");
          cob(out, lvl + 1, n + "A", "PIC X");
          if (k > 0) cob(out, lvl, "FILLER", pic_x(k));
        } else {
          // In the O view, three bytes stand for the two-byte length and the flag byte. This
          // matches the 3 in the slot size below.
          cob(out, lvl, "FILLER", pic_x(3));
          // Without any of the seven attribute bits, the O view keeps a single FILLER of k bytes
          // in place of named attribute bytes.
          if (!named_attrs) {
            if (k > 0) cob(out, lvl, "FILLER", pic_x(k));
          } else {
            for (const auto& a : kAttrOrder)
              if (m.attrs & a.bit) cob(out, lvl, n + a.suffix, "PIC X");
          }
        }
        for (const auto& item : f.items) {
          // A zero-length item gets no data line, but the field's length still counts in the slot
          // size.
          if (item.length == 0) continue;
          // An empty picture falls back to PIC X of the item's length.
          const std::string& pic = view == 0 ? item.picin : item.picout;
          cob(out, lvl, cobol_name(item.name, f.line) + (view == 0 ? "I" : "O"),
              pic.empty() ? pic_x(item.length) : "PIC " + pic);
        }
        const std::size_t slot = 3 + k + f.length;
        offset += slot * (f.occurs > 0 ? f.occurs : 1);
      }
    }
  }
}

int usage() {
  std::cerr << "usage: vantrell-mapgen SOURCE OUTPUT.map [--copybook FILE] [--verbose]\n";
  // Exit status 2 marks a usage error, while 1 is used for failures during processing.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The first two plain arguments are the input and output paths. A third one, or --copybook at
  // the end without a file name, leads to usage.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string input, output, copybook;
  bool verbose = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--verbose") {
      verbose = true;
    } else if (args[i] == "--copybook") {
      if (i + 1 >= args.size()) return usage();
      copybook = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else if (output.empty()) {
      output = args[i];
    } else {
      return usage();
    }
  }
  if (input.empty() || output.empty()) return usage();
  try {
    // The file is read in binary mode, so carriage returns survive into the text, and split_words
    // treats them as blanks.
    std::ifstream in(input, std::ios::binary);
    if (!in) fail(0, "cannot open " + input);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string mapset;
    std::vector<MapDesc> maps;
    // looks_like_bms chooses the parser from the path and the text. Its notes are printed only
    // with --verbose.
    if (looks_like_bms(input, text)) {
      std::vector<std::string> notes;
      maps = parse_bms(text, mapset, notes);
      if (verbose)
        for (const auto& n : notes) std::cerr << "vantrell-mapgen: " << input << ": " << n << "\n";
    } else {
      std::istringstream lines(text);
      maps = parse_description(lines, mapset);
    }
    // Without a mapset name, the first map's name is used.
    if (mapset.empty()) mapset = maps.front().name;
    auto bytes = encode(maps);
    // The map file is written before the copybook, so a later copybook error still leaves the map
    // file in place.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail(0, "cannot write " + output);
    if (!copybook.empty()) {
      // The copybook is built in memory first, so a name error thrown by write_copybook comes
      // before the copybook file is opened or truncated.
      std::ostringstream text;
      write_copybook(text, maps, mapset);
      std::ofstream cpy(copybook, std::ios::trunc);
      cpy << text.str();
      if (!cpy) fail(0, "cannot write " + copybook);
    }
  } catch (const Failure& f) {
    // Every Failure is reported with the input path, and the program exits with status 1.
    std::cerr << "vantrell-mapgen: " << input << ": " << f.message << "\n";
    return 1;
  }
  return 0;
}

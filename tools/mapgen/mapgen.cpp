// vantrell-mapgen: writes a physical map file (one mapset) from a readable
// text description, and optionally a COBOL copybook of the symbolic maps.
// The description format is documented in docs/maps.md.
//
//   vantrell-mapgen INPUT.txt OUTPUT.map [--copybook FILE.cpy]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/utf8.hpp"

namespace {

// The largest screen of 80 columns (model 4): 43 rows. Every field's
// attribute and data positions must lie on it.
constexpr unsigned kColumns = 80;
constexpr unsigned kRows = 43;
constexpr unsigned kPositions = kColumns * kRows;

struct FieldDesc {
  bool skip = false;  // a skip record (FF 29 00)
  std::string name;
  unsigned row = 0, col = 0, length = 0;
  bool length_given = false;
  std::uint8_t flags = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
  std::string initial;
  char pad = '\0';
  int line = 0;
};

struct MapDesc {
  std::string name;
  std::uint8_t attrs = 0;
  std::uint8_t ctrls = 0;
  std::vector<FieldDesc> fields;
};

struct Failure {
  std::string message;
};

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
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
      continue;
    }
    in_word = true;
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

unsigned number(const std::string& s, unsigned max, int line, const char* what) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    fail(line, std::string(what) + " must be a number: " + s);
  // Digit by digit, so that a number of any length fails in order instead of
  // overflowing.
  unsigned long v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > max) fail(line, std::string(what) + " must be at most " + std::to_string(max) + ": " + s);
  }
  return static_cast<unsigned>(v);
}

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

const std::map<std::string, std::uint8_t> kMapAttrs = {
    {"color", 0x01}, {"colour", 0x01}, {"highlight", 0x02}, {"hilight", 0x02}, {"outline", 0x04},
    {"ps", 0x08},    {"sosi", 0x10},   {"transp", 0x20},    {"validn", 0x40}};
const std::map<std::string, std::uint8_t> kMapCtrls = {
    {"print", 0x01}, {"length", 0x02}, {"freekb", 0x08}, {"alarm", 0x10}, {"frset", 0x20}};
// Field flags: bit 0 write, 1 skip, 2 mdt, 3 numeric, 4 intense, 5 hidden, 6 cursor.
const std::map<std::string, std::uint8_t> kFieldAttrs = {
    {"unprot", 0x01}, {"prot", 0x00},  {"askip", 0x02},  {"num", 0x08},    {"bright", 0x10}, {"brt", 0x10},
    {"dark", 0x20},   {"drk", 0x20},   {"norm", 0x00},   {"fset", 0x04},   {"ic", 0x40}};
const std::map<std::string, std::uint8_t> kColors = {
    {"default", 0x00},   {"blue", 0xF1},   {"red", 0xF2},      {"pink", 0xF3},        {"green", 0xF4},
    {"turquoise", 0xF5}, {"yellow", 0xF6}, {"neutral", 0xF7},  {"black", 0xF8},       {"deepblue", 0xF9},
    {"orange", 0xFA},    {"purple", 0xFB}, {"palegreen", 0xFC}, {"paleturquoise", 0xFD}, {"grey", 0xFE},
    {"white", 0xFF}};
const std::map<std::string, std::uint8_t> kHighlights = {
    {"default", 0x00}, {"off", 0xF0}, {"normal", 0xF0}, {"blink", 0xF1}, {"reverse", 0xF2}, {"underline", 0xF4}};
const std::map<std::string, std::uint8_t> kValidation = {
    {"mustfill", 0x04}, {"mustenter", 0x02}, {"trigger", 0x01}};

bool valid_cobol_word(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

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
      if (key == "cursor" || key == "ic") {
        f.flags |= 0x40;
        continue;
      }
      fail(line, "expected key=value, got " + w);
    }
    if (key == "name") {
      if (value.size() > 29) fail(line, "field name longer than 29 bytes: " + value);
      if (value.find('\0') != std::string::npos) fail(line, "field name holds a NUL");
      if (!vantrell::utf8::is_valid(value)) fail(line, "field name is not UTF-8: " + value);
      f.name = value;
    } else if (key == "pos") {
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
  if (!f.length_given) f.length = static_cast<unsigned>(f.initial.size());
  if (f.length > 255) fail(line, "initial text longer than 255 bytes");
  if (f.initial.size() > f.length) fail(line, "initial text longer than the field");
  if (!vantrell::utf8::is_valid(f.initial)) fail(line, "initial text is not UTF-8");
  if (f.row * kColumns + f.col + f.length >= kPositions)
    fail(line, "field reaches beyond the screen (" + std::to_string(kRows) + " rows of " + std::to_string(kColumns) +
                   " columns)");
  return f;
}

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
      if (m.name.empty() || m.name.size() > 7) fail(line, "map name must have 1 to 7 characters");
      for (unsigned char c : m.name)
        if (c < 0x20 || c > 0x7E) fail(line, "map name must be printable ASCII");
      for (std::size_t i = 2; i < words.size(); ++i) {
        auto eq = words[i].find('=');
        std::string key = lower(words[i].substr(0, eq));
        std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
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
        for (auto it = maps.back().fields.rbegin(); it->skip; ++it) ++at;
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
      content.resize(f.length, f.pad);
      out.insert(out.end(), content.begin(), content.end());
    }
  }
  return out;
}

unsigned attr_count(std::uint8_t attrs) {
  unsigned n = 0;
  for (int b = 0; b < 7; ++b) n += (attrs >> b) & 1;
  return n == 0 ? 4 : n;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One COBOL line in fixed form: area A at column 8.
void cob(std::ostream& out, int level, const std::string& rest) {
  std::string indent = level == 1 ? "       " : "           ";
  out << indent << (level < 10 ? "0" : "") << level << "  " << rest << "\n";
}

void write_copybook(std::ostream& out, const std::vector<MapDesc>& maps, const std::string& mapset) {
  static const char* kSuffix[7] = {"C", "H", "U", "P", "M", "T", "V"};
  out << "      * Symbolic maps of mapset " << mapset << ", written by vantrell-mapgen.\n";
  for (const auto& m : maps) {
    std::string map = upper(m.name);
    while (!map.empty() && map.back() == ' ') map.pop_back();
    if (!valid_cobol_word(map)) fail(0, "map name is not a COBOL word: " + m.name);
    // Input view: length, flag/attribute byte, the declared attribute bytes
    // (4 filler bytes when the map declares none), data.
    cob(out, 1, map + "I.");
    cob(out, 2, "FILLER PIC X(12).");
    std::size_t offset = 12;
    for (const auto& f : m.fields) {
      if (f.skip || f.name.empty()) continue;
      std::string n = upper(f.name);
      if (!valid_cobol_word(n)) fail(f.line, "field name is not a COBOL word: " + f.name);
      out << "      * " << n << " at offset " << offset << "\n";
      cob(out, 2, n + "L COMP PIC S9(4).");
      cob(out, 2, n + "F PIC X.");
      cob(out, 2, "FILLER REDEFINES " + n + "F.");
      out << "             03  " << n << "A PIC X.\n";
      if (m.attrs == 0) {
        cob(out, 2, "FILLER PIC X(4).");
      } else {
        for (int b = 0; b < 7; ++b)
          if (m.attrs & (1 << b)) cob(out, 2, n + kSuffix[b] + " PIC X.");
      }
      if (f.length > 0) {
        cob(out, 2, n + "I PIC X(" + std::to_string(f.length) + ").");
      }
      offset += f.length + 3 + attr_count(m.attrs);
    }
    // Output view: the same slots, data named ...O.
    cob(out, 1, map + "O REDEFINES " + map + "I.");
    cob(out, 2, "FILLER PIC X(12).");
    for (const auto& f : m.fields) {
      if (f.skip || f.name.empty()) continue;
      std::string n = upper(f.name);
      cob(out, 2, "FILLER PIC X(" + std::to_string(3 + attr_count(m.attrs)) + ").");
      if (f.length > 0) cob(out, 2, n + "O PIC X(" + std::to_string(f.length) + ").");
    }
  }
}

int usage() {
  std::cerr << "usage: vantrell-mapgen DESCRIPTION OUTPUT.map [--copybook FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string input, output, copybook;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--copybook") {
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
    std::ifstream in(input);
    if (!in) fail(0, "cannot open " + input);
    std::string mapset;
    auto maps = parse_description(in, mapset);
    if (mapset.empty()) mapset = maps.front().name;
    auto bytes = encode(maps);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail(0, "cannot write " + output);
    if (!copybook.empty()) {
      std::ostringstream text;
      write_copybook(text, maps, mapset);
      std::ofstream cpy(copybook, std::ios::trunc);
      cpy << text.str();
      if (!cpy) fail(0, "cannot write " + copybook);
    }
  } catch (const Failure& f) {
    std::cerr << "vantrell-mapgen: " << input << ": " << f.message << "\n";
    return 1;
  }
  return 0;
}

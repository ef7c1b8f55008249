// The BMS macro source reader of vantrell-mapgen: DFHMSD, DFHMDI and DFHMDF
// in assembler format, as a mainframe shop keeps its mapsets.
//
// Assembler format: a name in column 1 (optional), the macro, then operands
// separated by commas up to the first blank; the rest of the line is a
// remark. A non-blank in column 72 continues the statement on the next line,
// which starts in column 16. Columns 73-80 hold a sequence number. A `*` in
// column 1 (or `.*`) makes a comment line. Quoted values double a quote and
// an ampersand (`''`, `&&`) and may run over the continuation.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "support/utf8.hpp"
#include "terminal/terminal/data.hpp"
#include "tools/mapgen/model.hpp"

namespace mapgen {

namespace {

// Statement text fills columns 1-71; index 71, 0-based, is column 72, the continuation mark that
// `continued` tests.
constexpr std::size_t kStatementEnd = 71;  // columns 1-71
constexpr std::size_t kContinueColumn = 15;  // column 16, 0-based

// Messages read "line N: OPERAND: message", and the operand part is left out when it is empty; the
// throw ends parsing at the first fault.
[[noreturn]] void fail_at(int line, const std::string& operand, const std::string& msg) {
  std::string where = "line " + std::to_string(line) + ": ";
  if (!operand.empty()) where += operand + ": ";
  throw Failure{where + msg};
}

// Passing each byte through unsigned char keeps toupper defined for bytes above 0x7F; those bytes
// are otherwise left to the C locale.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct SourceLine {
  std::string text;
  int number = 0;
};

struct Operand {
  std::string key;    // upper case
  std::string value;  // as written (quotes removed for a quoted value)
  bool quoted = false;
  std::vector<std::string> list;  // the value's items: (a,b) or a alone
  int line = 0;
};

struct Statement {
  std::string label;
  std::string op;  // upper case
  std::vector<Operand> operands;
  int line = 0;
};

bool blank_line(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Tabs have already become blanks in read_statements, so a tab in column 72 does not continue a
// line.
bool continued(const std::string& s) { return s.size() > kStatementEnd && s[kStatementEnd] != ' '; }

// The value text of one operand: quotes, parentheses.
Operand make_operand(const std::string& text, int line) {
  Operand op;
  op.line = line;
  // A quote inside the text before '=' would be a positional literal.
  std::size_t eq = std::string::npos;
  // The keyword ends at the first '='; a quote or '(' met before any '=' means the text is not
  // KEYWORD=value, so "'ABC'" or "(1,2)" fails with "expected KEYWORD=value".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      eq = i;
      break;
    }
    if (text[i] == '\'' || text[i] == '(') break;
  }
  if (eq == std::string::npos) fail_at(line, text, "expected KEYWORD=value");
  op.key = upper(text.substr(0, eq));
  std::string v = text.substr(eq + 1);
  if (!v.empty() && v.front() == '\'') {
    if (v.size() < 2 || v.back() != '\'') fail_at(line, op.key, "quoted value not closed");
    std::string inner;
    // Scans only the characters between the outer quotes; the i + 2 bound keeps the closing quote
    // from being taken as the second half of a pair. 'IT''S' gives IT'S, and 'A''' gives A'.
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      char c = v[i];
      if ((c == '\'' || c == '&') && i + 2 < v.size() && v[i + 1] == c) {
        inner += c;
        ++i;
        continue;
      }
      if (c == '\'') fail_at(line, op.key, "a quote inside a value must be doubled");
      inner += c;
    }
    op.value = inner;
    op.quoted = true;
    // The one-item list lets callers read list[0] whether or not the value was quoted.
    op.list = {inner};
    return op;
  }
  op.value = v;
  // The list is split at commas outside quotes, and empty items are kept: (A,,B) gives "A", "",
  // "B". One pair of enclosing quotes is then stripped from each item, so (1,'A,B') gives "1" and
  // "A,B".
  if (!v.empty() && v.front() == '(') {
    if (v.back() != ')') fail_at(line, op.key, "list not closed with )");
    std::string cur;
    bool inq = false;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      char c = v[i];
      if (c == '\'') inq = !inq;
      if (c == ',' && !inq) {
        op.list.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    op.list.push_back(cur);
    for (auto& item : op.list)
      if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') item = item.substr(1, item.size() - 2);
  } else {
    // A plain value is a one-item list, so ATTRB=ASKIP and ATTRB=(ASKIP) are read the same way.
    op.list = {v};
  }
  return op;
}

// Reads the operand field of a statement over its lines: up to the first
// blank outside quotes; a line that ends with a comma (or inside quotes, or
// filled to column 71) goes on in column 16 of the next line.
std::vector<Operand> read_operands(const std::vector<SourceLine>& lines, std::size_t start) {
  std::vector<Operand> out;
  std::string cur;
  // Moves to the line of each operand's first character, so a message about an operand names the
  // line it begins on.
  int cur_line = lines[0].number;
  bool inq = false;
  // Counts parentheses outside quotes, so a comma inside a list does not end the operand.
  int depth = 0;
  std::size_t li = 0, ci = start;
  // An empty operand in mid-field, as in A=1,,B=2, is an error; at the end it is accepted and adds
  // nothing.
  auto finish = [&](bool last) {
    if (cur.empty()) {
      if (!last) fail_at(cur_line, "", "empty operand");
      return;
    }
    out.push_back(make_operand(cur, cur_line));
    cur.clear();
  };
  while (true) {
    const std::string& t = lines[li].text;
    // Only columns 1-71 are read, so the continuation mark and the sequence columns never join the
    // operands.
    const std::size_t end = std::min(t.size(), kStatementEnd);
    // A blank outside quotes, or the end of the usable text, ends the field on this line.
    if (ci >= end || (!inq && t[ci] == ' ')) {
      // Text that runs to column 71, a quoted value, or operands that end
      // with a comma (also inside a parenthesised list) go on in column 16
      // of the next line; otherwise the rest is a remark.
      const bool filled = ci >= end && t.size() >= kStatementEnd;
      // cur is empty right after a top-level comma, because finish cleared it; cur ends with ','
      // only inside a list. The same test lets a first line whose operands start on a continuation
      // line go on. Without a next line of the statement, the rest of the line is a remark.
      if ((inq || filled || cur.empty() || cur.back() == ',') && li + 1 < lines.size()) {
        ++li;
        ci = kContinueColumn;
        continue;
      }
      if (inq) fail_at(lines[li].number, "", "quoted value not closed");
      break;
    }
    const char c = t[ci++];
    // Only the operand's first character fixes its line number.
    if (cur.empty()) cur_line = lines[li].number;
    // A doubled quote toggles twice and so stays inside the value; make_operand later reduces it
    // to one quote.
    if (c == '\'') inq = !inq;
    if (!inq && c == '(') ++depth;
    if (!inq && c == ')') --depth;
    if (!inq && depth == 0 && c == ',') {
      // A top-level comma finishes the operand and is not kept in its text.
      finish(false);
      continue;
    }
    cur += c;
  }
  finish(true);
  return out;
}

std::vector<Statement> read_statements(const std::string& text) {
  std::vector<SourceLine> all;
  {
    std::istringstream in(text);
    std::string t;
    int n = 0;
    // Lines are numbered from 1. The CR of CR LF is dropped, and each tab becomes a single blank,
    // so a tab counts as one column.
    while (std::getline(in, t)) {
      ++n;
      if (!t.empty() && t.back() == '\r') t.pop_back();
      for (auto& c : t)
        if (c == '\t') c = ' ';
      all.push_back({t, n});
    }
  }
  std::vector<Statement> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& t = all[i].text;
    // A line blank in columns 1-71 is skipped, even when it carries a sequence number.
    if (blank_line(t.substr(0, std::min(t.size(), kStatementEnd)))) continue;
    // t cannot be empty here, because an empty line is blank; comment lines are skipped whole.
    if (t[0] == '*' || t.rfind(".*", 0) == 0) continue;
    std::vector<SourceLine> lines = {all[i]};
    // Continuation lines are gathered while column 72 is non-blank. Each must have columns 1-15
    // blank and some text past column 15.
    while (continued(lines.back().text)) {
      if (i + 1 >= all.size()) fail_at(lines.back().number, "", "continuation mark in column 72 on the last line");
      ++i;
      const std::string& c = all[i].text;
      if (c.size() <= kContinueColumn || !blank_line(c.substr(0, kContinueColumn)))
        fail_at(all[i].number, "", "a continuation line starts in column 16, with columns 1-15 blank");
      lines.push_back(all[i]);
    }
    Statement s;
    s.line = lines[0].number;
    const std::string& first = lines[0].text;
    const std::size_t end = std::min(first.size(), kStatementEnd);
    // The label is everything from column 1 up to the first blank, so a line starting with a blank
    // has an empty label. The op follows after the blanks, and the operand field starts at p.
    std::size_t p = 0;
    while (p < end && first[p] != ' ') s.label += first[p++];
    while (p < end && first[p] == ' ') ++p;
    while (p < end && first[p] != ' ') s.op += first[p++];
    s.op = upper(s.op);
    while (p < end && first[p] == ' ') ++p;
    // Only the BMS macros' operands are read; assembler instructions
    // (PRINT NOGEN, TITLE 'text', ...) keep theirs to themselves.
    if (s.op.rfind("DFHM", 0) == 0 && (p < end || lines.size() > 1)) s.operands = read_operands(lines, p);
    out.push_back(std::move(s));
  }
  return out;
}

// Digits only: no sign and no blanks. The limit is checked at each digit, so an over-long string
// such as 99999999999 fails with "at most" before v can overflow. Leading zeros are allowed: 007
// gives 7.
unsigned number_of(const std::string& s, unsigned min, unsigned max, int line, const std::string& operand) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    fail_at(line, operand, "expected a number, got '" + s + "'");
  unsigned long v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > max) fail_at(line, operand, "must be at most " + std::to_string(max) + ": " + s);
  }
  if (v < min) fail_at(line, operand, "must be at least " + std::to_string(min) + ": " + s);
  return static_cast<unsigned>(v);
}

// The keys are the accepted COLOR values; DEFAULT maps to 0, which field_statement's `attribute`
// takes as no attribute pair at all.
const std::map<std::string, std::uint8_t> kColors = {{"DEFAULT", 0x00}, {"BLUE", 0xF1},    {"RED", 0xF2},
                                                     {"PINK", 0xF3},    {"GREEN", 0xF4},   {"TURQUOISE", 0xF5},
                                                     {"YELLOW", 0xF6},  {"NEUTRAL", 0xF7}};
// OFF maps to a non-zero value, so HILIGHT=OFF is still written as a pair.
const std::map<std::string, std::uint8_t> kHighlights = {
    {"OFF", 0xF0}, {"BLINK", 0xF1}, {"REVERSE", 0xF2}, {"UNDERLINE", 0xF4}};
// Words of DSATTS and MAPATTS, each to its kAttr bit.
const std::map<std::string, std::uint8_t> kAttsBits = {{"COLOR", kAttrColor},   {"HILIGHT", kAttrHighlight},
                                                       {"OUTLINE", kAttrOutline}, {"PS", kAttrPs},
                                                       {"SOSI", kAttrSosi},     {"TRANSP", kAttrTransp},
                                                       {"VALIDN", kAttrValidn}};
// L80 equals L40 | L64, so naming L40 and L64 together gives the same bits as L80.
const std::map<std::string, std::uint8_t> kCtrlBits = {
    {"PRINT", 0x01}, {"L40", 0x02}, {"L64", 0x04}, {"L80", 0x06}, {"FREEKB", 0x08}, {"ALARM", 0x10}, {"FRSET", 0x20}};

// ORs together the bits of the list's items, compared in upper case, e.g. CTRL=(FREEKB,ALARM)
// gives 0x18. Empty items are skipped, an item in accepted adds a note and no bit, and any other
// item fails.
std::uint8_t bits_of(const Operand& op, const std::map<std::string, std::uint8_t>& bits,
                     const std::set<std::string>& accepted, std::vector<std::string>& notes) {
  std::uint8_t out = 0;
  for (const auto& raw : op.list) {
    const std::string w = upper(raw);
    if (w.empty()) continue;
    auto it = bits.find(w);
    if (it != bits.end()) {
      out |= it->second;
    } else if (accepted.count(w)) {
      notes.push_back("line " + std::to_string(op.line) + ": " + op.key + "=" + w +
                      " accepted; it has no effect on a 3270 here");
    } else {
      fail_at(op.line, op.key, "unknown value " + raw);
    }
  }
  return out;
}

// The map-level settings, taken from DFHMSD and overridden by DFHMDI.
struct Settings {
  // Replaced, not merged, when DFHMDI gives its own CTRL.
  std::uint8_t ctrls = 0;
  // Empty while not given, so "not given" stays distinct from a given value that names no bits.
  std::optional<std::uint8_t> dsatts, mapatts;
  std::string extatt = "NO";
  // Defaults for fields that give no COLOR or HILIGHT of their own.
  std::optional<std::uint8_t> color, hilight;
};

// The attribute set that EXTATT=YES or MAPONLY stands for when neither DSATTS nor MAPATTS is
// given.
constexpr std::uint8_t kExtattBits = kAttrColor | kAttrHighlight | kAttrPs | kAttrValidn;

// An explicit DSATTS wins; otherwise only EXTATT=YES gives the extended bits, and NO or MAPONLY
// give 0.
std::uint8_t dsatts_of(const Settings& s) {
  if (s.dsatts) return *s.dsatts;
  return s.extatt == "YES" ? kExtattBits : 0;
}

// MAPATTS gets the DSATTS bits added, and DSATTS alone serves both. Without either, YES and
// MAPONLY give the extended bits, so with MAPONLY fields may carry attributes while dsatts_of is
// 0.
std::uint8_t mapatts_of(const Settings& s) {
  if (s.mapatts) return *s.mapatts | (s.dsatts ? *s.dsatts : 0);
  if (s.dsatts) return *s.dsatts;
  return s.extatt == "NO" ? 0 : kExtattBits;
}

// Operands every level shares; true when handled.
bool settings_operand(const Operand& op, Settings& s, std::vector<std::string>& notes) {
  // Each recognised key overwrites its setting, so a DFHMDI value replaces the DFHMSD default
  // copied into the map's settings. Other keys return false, and the caller handles them.
  if (op.key == "CTRL") {
    s.ctrls = bits_of(op, kCtrlBits, {"HONEOM"}, notes);
  } else if (op.key == "DSATTS") {
    s.dsatts = bits_of(op, kAttsBits, {}, notes);
  } else if (op.key == "MAPATTS") {
    s.mapatts = bits_of(op, kAttsBits, {}, notes);
  } else if (op.key == "EXTATT") {
    // Stored in upper case, so dsatts_of and mapatts_of can compare with "YES" and "NO".
    const std::string v = upper(op.value);
    if (v != "NO" && v != "YES" && v != "MAPONLY") fail_at(op.line, op.key, "expected NO, YES or MAPONLY");
    s.extatt = v;
  } else if (op.key == "COLOR") {
    auto it = kColors.find(upper(op.value));
    if (it == kColors.end()) fail_at(op.line, op.key, "unknown colour " + op.value);
    s.color = it->second;
  } else if (op.key == "HILIGHT") {
    auto it = kHighlights.find(upper(op.value));
    if (it == kHighlights.end()) fail_at(op.line, op.key, "unknown highlight " + op.value);
    s.hilight = it->second;
  } else {
    return false;
  }
  return true;
}

void note(std::vector<std::string>& notes, const Operand& op, const std::string& why) {
  notes.push_back("line " + std::to_string(op.line) + ": " + op.key + " accepted; " + why);
}

// Operands that a 3270 served here has no use for.
const std::set<std::string> kIgnoredMsd = {"STORAGE", "TERM",  "SUFFIX", "BASE",   "LDC",    "OBFMT",  "HTAB",
                                           "VTAB",    "DATA",  "CURSLOC", "OUTLINE", "PS",    "SOSI",   "TRANSP",
                                           "VALIDN",  "PARTN", "FLDSEP", "FOLD",   "TRIGRAPH", "DESC", "LANG", "MODE"};
// TIOAPFX=NO fails in parse_bms before this set is looked at, so only other TIOAPFX values get a
// note. In the same way LANG reaches kIgnoredMsd only as COBOL.
const std::set<std::string> kIgnoredMdi = {"JUSTIFY", "DATA",   "TIOAPFX", "OBFMT", "HEADER", "TRAILER", "FIELDS",
                                           "OUTLINE", "PS",     "SOSI",  "TRANSP", "VALIDN",  "PARTN",
                                           "FLDSEP",  "CURSLOC", "DESC",   "TERM",  "HTAB",   "VTAB"};
const std::set<std::string> kIgnoredMdf = {"JUSTIFY", "PS", "OUTLINE", "SOSI", "TRANSP", "CASE", "DESC"};

bool cobol_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// A name has 1 to max characters and starts with a letter; the others are letters, digits, '-',
// '_', '@', '#' or '$'. Mapset and map names get 7, field and group names 29.
void check_name(const std::string& name, std::size_t max, int line, const char* what) {
  if (name.empty() || name.size() > max)
    fail_at(line, "", std::string(what) + " name must have 1 to " + std::to_string(max) + " characters: " + name);
  if (!std::isalpha(static_cast<unsigned char>(name[0])))
    fail_at(line, "", std::string(what) + " name must start with a letter: " + name);
  for (char c : name)
    if (!cobol_char(c) && c != '_' && c != '@' && c != '#' && c != '$')
      fail_at(line, "", std::string(what) + " name holds an invalid character: " + name);
}

// Each byte from 0x80 up becomes two bytes, e.g. 0xE9 becomes 0xC3 0xA9: 0xC0 | (0xE9 >> 6) and
// 0x80 | (0xE9 & 0x3F).
std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text from the source as UTF-8: kept when it is UTF-8, else taken as
// Latin-1 (a source written with a single-byte code page).
std::string source_text(const std::string& s) { return vantrell::utf8::is_valid(s) ? s : latin1_to_utf8(s); }

// Counts the bytes that are not continuation bytes (10xxxxxx), so UTF-8 "é" counts once. This lets
// INITIAL be measured against LENGTH in characters.
std::size_t utf8_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// XINIT: hexadecimal EBCDIC, shown as its Latin-1 characters.
std::string xinit_text(const Operand& op) {
  // Each pair of hex digits is one byte, looked up in EBCDIC_IN and then turned into UTF-8. An
  // empty value gives empty text.
  const std::string& h = op.value;
  if (h.size() % 2 != 0 || h.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
    fail_at(op.line, op.key, "expected an even number of hexadecimal digits");
  std::string latin1;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    const auto b = static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16));
    latin1 += static_cast<char>(dorvane::terminal::data::EBCDIC_IN[b]);
  }
  return latin1_to_utf8(latin1);
}

struct MapState {
  MapDesc desc;
  Settings settings;
  // Taken from LINE and COLUMN; field positions are relative to it.
  unsigned origin_row = 0, origin_col = 0;  // 0-based screen position of the map
  // The whole screen unless SIZE is given.
  unsigned lines = kRows, columns = kColumns;
  // Indexed by screen address row * kColumns + col over kPositions entries. Source lines count
  // from 1, so 0 safely means free.
  std::vector<int> owner;                   // per screen position: the line of the field there, 0 when free
  int line = 0;
};

// Marks count addresses from `from` with the field's line and fails at the first address already
// taken, naming the field that holds it.
void occupy(MapState& m, unsigned from, unsigned count, int line, const std::string& operand) {
  for (unsigned a = from; a < from + count; ++a) {
    if (m.owner[a] != 0)
      fail_at(line, operand, "the field overlaps the field of line " + std::to_string(m.owner[a]));
    m.owner[a] = line;
  }
}

void field_statement(MapState& m, const Statement& st, std::vector<std::string>& notes) {
  FieldDesc f;
  f.line = st.line;
  std::string name = st.label;
  if (!name.empty()) check_name(name, 29, st.line, "field");
  // Each keyword keeps its last occurrence if it is repeated.
  std::optional<Operand> pos, length, attrb, initial, xinit, color, hilight, validn, picin, picout, occurs, grpname;
  for (const auto& op : st.operands) {
    if (op.key == "POS") pos = op;
    else if (op.key == "LENGTH") length = op;
    else if (op.key == "ATTRB") attrb = op;
    else if (op.key == "INITIAL") initial = op;
    else if (op.key == "XINIT") xinit = op;
    else if (op.key == "COLOR") color = op;
    else if (op.key == "HILIGHT") hilight = op;
    else if (op.key == "VALIDN") validn = op;
    else if (op.key == "PICIN") picin = op;
    else if (op.key == "PICOUT") picout = op;
    else if (op.key == "OCCURS") occurs = op;
    else if (op.key == "GRPNAME") grpname = op;
    else if (kIgnoredMdf.count(op.key)) note(notes, op, "it has no effect on a 3270 here");
    else fail_at(op.line, op.key, "unknown DFHMDF operand");
  }
  if (!pos) fail_at(st.line, "POS", "DFHMDF needs POS");
  // Position of the attribute byte, 0-based, on the screen.
  unsigned row, col;
  if (pos->list.size() == 2) {
    row = number_of(pos->list[0], 1, m.lines, pos->line, "POS") - 1;
    col = number_of(pos->list[1], 1, m.columns, pos->line, "POS") - 1;
  } else if (pos->list.size() == 1) {
    const unsigned off = number_of(pos->list[0], 0, m.lines * m.columns - 1, pos->line, "POS");
    row = off / m.columns;
    col = off % m.columns;
  } else {
    fail_at(pos->line, "POS", "expected (line,column) or an offset");
  }
  row += m.origin_row;
  col += m.origin_col;
  if (col >= kColumns) fail_at(pos->line, "POS", "beyond column 80 of the screen");
  // The attribute byte's screen address; the field's data starts at at + 1.
  const unsigned at = row * kColumns + col;

  if (initial && xinit) fail_at(xinit->line, "XINIT", "INITIAL and XINIT exclude each other");
  std::string init;
  if (initial) {
    // INITIAL must be quoted; text that is not valid UTF-8 is taken as Latin-1.
    if (!initial->quoted) fail_at(initial->line, "INITIAL", "the value must be quoted");
    init = source_text(initial->value);
  } else if (xinit) {
    // XINIT=(C1C2) is read as its single item, without the parentheses.
    xinit->value = xinit->list.size() == 1 ? xinit->list[0] : xinit->value;
    init = xinit_text(*xinit);
  }
  const std::size_t init_chars = utf8_chars(init);
  unsigned len;
  // Without LENGTH the length is the number of INITIAL characters, e.g. INITIAL='NAME:' gives 5.
  // With neither operand the length is 0.
  if (length) {
    len = number_of(length->value, 0, 255, length->line, "LENGTH");
  } else {
    if (init_chars > 255) fail_at(st.line, "INITIAL", "longer than 255 characters");
    len = static_cast<unsigned>(init_chars);
  }
  if (init_chars > len) fail_at((initial ? initial : xinit)->line, initial ? "INITIAL" : "XINIT",
                                "longer than LENGTH (" + std::to_string(len) + ")");

  // ATTRB: protection (ASKIP when none is given, UNPROT with NUM alone),
  // intensity, and the rest.
  std::uint8_t flags = 0;
  bool protection = false, num = false;
  if (attrb) {
    for (const auto& raw : attrb->list) {
      const std::string w = upper(raw);
      // ASKIP sets 0x02 and UNPROT 0x01. PROT sets no bit but counts as protection, NORM is
      // accepted without a bit, and bits of several protection words are ORed together.
      if (w == "ASKIP") flags |= 0x02, protection = true;
      else if (w == "PROT") protection = true;
      else if (w == "UNPROT") flags |= 0x01, protection = true;
      else if (w == "NUM") flags |= 0x08, num = true;
      else if (w == "BRT") flags |= 0x10;
      else if (w == "DRK") flags |= 0x20;
      else if (w == "NORM") {
      } else if (w == "IC") flags |= 0x40;
      else if (w == "FSET") flags |= 0x04;
      else if (w == "DET") notes.push_back("line " + std::to_string(attrb->line) +
                                             ": ATTRB=DET accepted; no light pen here");
      else fail_at(attrb->line, "ATTRB", "unknown attribute " + raw);
    }
  }
  // Without a protection word, NUM alone gives the UNPROT bit and nothing gives ASKIP, e.g.
  // ATTRB=(NUM,BRT) gives 0x08 | 0x10 | 0x01 = 0x19.
  if (!protection) flags |= num ? 0x01 : 0x02;
  // Both bits can come only from ATTRB, so attrb is set whenever this fails.
  if ((flags & 0x10) && (flags & 0x20)) fail_at(attrb->line, "ATTRB", "BRT and DRK exclude each other");

  const std::uint8_t mapatts = mapatts_of(m.settings);
  // The field's own operand wins over the map default, and nothing or 0 (COLOR=DEFAULT) adds no
  // pair. An attribute the map does not declare gets a note when the field named it, and a map
  // default is dropped silently. Otherwise a (type, value) pair is added.
  auto attribute = [&](const std::optional<Operand>& op, std::optional<std::uint8_t> dflt, std::uint8_t bit,
                       const std::map<std::string, std::uint8_t>& values, std::uint8_t type) {
    std::optional<std::uint8_t> v = dflt;
    if (op) {
      auto it = values.find(upper(op->value));
      if (it == values.end()) fail_at(op->line, op->key, "unknown value " + op->value);
      v = it->second;
    }
    if (!v || *v == 0) return;
    if (!(mapatts & bit)) {
      if (op) note(notes, *op, "the map does not declare this attribute (MAPATTS, DSATTS or EXTATT)");
      return;
    }
    f.pairs.push_back({type, *v});
  };
  // Pairs are added in a fixed order: highlight 0x41, colour 0x42, then validation 0xC1.
  attribute(hilight, m.settings.hilight, kAttrHighlight, kHighlights, 0x41);
  attribute(color, m.settings.color, kAttrColor, kColors, 0x42);
  // USEREXIT is accepted with a note and no bit; a value of 0 writes no pair.
  if (validn) {
    const std::uint8_t v = bits_of(*validn, {{"MUSTFILL", 0x04}, {"MUSTENTER", 0x02}, {"TRIGGER", 0x01}},
                                   {"USEREXIT"}, notes);
    if (!(mapatts & kAttrValidn))
      note(notes, *validn, "the map does not declare this attribute (MAPATTS, DSATTS or EXTATT)");
    else if (v != 0)
      f.pairs.push_back({0xC1, v});
  }

  Item item{upper(name), len, "", ""};
  // A picture needs a named field, and picture_size must equal the field length: PICOUT='9(5)'
  // passes with LENGTH=5 and fails with LENGTH=6.
  for (auto* p : {&picin, &picout}) {
    if (!*p) continue;
    if (name.empty()) fail_at((*p)->line, (*p)->key, "only a named field has a picture");
    // Uses the quoted text or the list's first item.
    const std::string pic = upper((*p)->quoted ? (*p)->value : (*p)->list[0]);
    const unsigned size = picture_size(pic);
    if (size == 0) fail_at((*p)->line, (*p)->key, "not a COBOL picture: " + pic);
    if (size != len)
      fail_at((*p)->line, (*p)->key,
              "the picture takes " + std::to_string(size) + " bytes, the field " + std::to_string(len));
    ((*p)->key == "PICIN" ? item.picin : item.picout) = pic;
  }

  unsigned count = 1;
  if (occurs) {
    if (grpname) fail_at(occurs->line, "OCCURS", "OCCURS and GRPNAME exclude each other");
    count = number_of(occurs->value, 1, 999, occurs->line, "OCCURS");
  }

  if (grpname) {
    const std::string group = upper(grpname->value);
    check_name(group, 29, grpname->line, "group");
    if (name.empty()) fail_at(grpname->line, "GRPNAME", "every field of a group needs a name");
    auto& fields = m.desc.fields;
    // A field joins a group only when the field just before it belongs to the same group; it is
    // then merged into that field.
    if (!fields.empty() && fields.back().group == group) {
      // A later field of the group: no attribute byte of its own, its data
      // right after the group's data so far.
      FieldDesc& g = fields.back();
      const unsigned data_end = g.row * kColumns + g.col + 1 + g.length;
      if (at != data_end)
        fail_at(pos->line, "POS",
                "a field of group " + group + " must start where the previous one ends (line " +
                    std::to_string(data_end / kColumns + 1 - m.origin_row) + ", column " +
                    std::to_string(data_end % kColumns + 1 - m.origin_col) + ")");
      if (g.length + len > 255) fail_at(st.line, "LENGTH", "the group is longer than 255");
      if (attrb) note(notes, *attrb, "the group takes the attributes of its first field");
      if (data_end + len >= kPositions) fail_at(st.line, "LENGTH", "the field reaches beyond the screen");
      occupy(m, at, len, st.line, "POS");
      // Each initial text is padded with NULs to its length in characters, first the group's text
      // so far and then the member's, so every member's text sits at its own offset. "AB" (length
      // 4) plus "X" (length 3) gives "AB\0\0X\0\0".
      std::string padded = init;
      padded.resize(padded.size() + (len - init_chars), '\0');
      g.initial.resize(g.initial.size() + (g.length - utf8_chars(g.initial)), '\0');
      g.initial += padded;
      g.length += len;
      g.items.push_back(item);
      return;
    }
    // A group name used earlier but not by the field just before is refused.
    for (const auto& other : fields)
      if (other.group == group)
        fail_at(grpname->line, "GRPNAME", "the fields of group " + group + " must follow each other");
    // The first field of a group is named after the group; its item keeps the member's own name.
    f.group = group;
    f.name = group;
  } else {
    f.name = upper(name);
  }
  f.flags = flags;
  f.length = len;
  f.length_given = true;
  f.initial = init;
  if (!name.empty()) f.items.push_back(item);
  // Copies follow each other, each with one attribute byte and len data bytes: LENGTH=5 OCCURS=3
  // at address 100 gives 100, 106 and 112.
  for (unsigned k = 0; k < count; ++k) {
    const unsigned a = at + k * (len + 1);
    // a + len is the last data address and must stay on the screen.
    if (a + len >= kPositions) fail_at(st.line, occurs ? "OCCURS" : "LENGTH", "the field reaches beyond the screen");
    FieldDesc copy = f;
    copy.row = a / kColumns;
    copy.col = a % kColumns;
    if (k > 0) copy.flags &= static_cast<std::uint8_t>(~0x40);  // the cursor goes to the first only
    // Only the first copy carries the count; the later ones are marked occurs_more.
    copy.occurs = (occurs && k == 0) ? count : 0;
    copy.occurs_more = occurs && k > 0;
    // Takes the attribute byte and the data, whereas a later group member takes its data only.
    occupy(m, a, len + 1, st.line, "POS");
    m.desc.fields.push_back(std::move(copy));
  }
}

}  // namespace

// A path ending in .BMS (any case) is enough. Otherwise it is enough that one of the first three
// blank-separated words of any line is one of the three macro names.
bool looks_like_bms(const std::string& path, const std::string& text) {
  if (path.size() >= 4 && upper(path.substr(path.size() - 4)) == ".BMS") return true;
  std::istringstream in(text);
  std::string t;
  while (std::getline(in, t)) {
    std::istringstream words(t);
    std::string w;
    int k = 0;
    while (words >> w && k < 3) {
      ++k;
      const std::string u = upper(w);
      if (u == "DFHMSD" || u == "DFHMDI" || u == "DFHMDF") return true;
    }
  }
  return false;
}

// Counts the bytes of a COBOL picture. Each of 9 X A Z * B 0 / , . + - $ is one byte, CR and DB
// are two, and V, S and P add nothing; n in parentheses repeats the symbol before. S9(3)V99 gives
// 1 + 2 + 2 = 5, and anything unreadable gives 0.
unsigned picture_size(const std::string& pic) {
  unsigned size = 0;
  std::size_t i = 0;
  char last = 0;
  while (i < pic.size()) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pic[i])));
    if (c == '(') {
      const std::size_t close = pic.find(')', i);
      // A repeat count needs a symbol before it and its closing parenthesis.
      if (close == std::string::npos || last == 0) return 0;
      const std::string n = pic.substr(i + 1, close - i - 1);
      // 1 to 4 digits, and not zero.
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return 0;
      const unsigned count = static_cast<unsigned>(std::stoul(n));
      if (count == 0) return 0;
      // V(n) and S(n) are refused, and P(n) adds nothing.
      if (last == 'V' || last == 'S' || last == 'P') {
        if (last != 'P') return 0;
      } else {
        size += count - 1;  // the character itself was counted once
      }
      i = close + 1;
      continue;
    }
    if (c == 'C' && i + 1 < pic.size() && std::toupper(static_cast<unsigned char>(pic[i + 1])) == 'R') {
      size += 2, i += 2, last = 'R';
      continue;
    }
    if (c == 'D' && i + 1 < pic.size() && std::toupper(static_cast<unsigned char>(pic[i + 1])) == 'B') {
      size += 2, i += 2, last = 'B';
      continue;
    }
    if (std::string("9XAZ*B0/,.+-$").find(c) != std::string::npos) {
      ++size;
    } else if (c != 'V' && c != 'S' && c != 'P') {
      return 0;
    }
    last = c;
    ++i;
  }
  return size;
}

// DFHMSD opens the mapset and sets the defaults. Each DFHMDI closes the current map and opens a
// new one with a copy of those defaults, and DFHMDF adds fields to the open map. TYPE=FINAL closes
// the last map. Maps come back in source order, and the mapset name comes back upper-cased.
std::vector<MapDesc> parse_bms(const std::string& text, std::string& mapset, std::vector<std::string>& notes) {
  const auto statements = read_statements(text);
  std::vector<MapDesc> maps;
  Settings set_defaults;
  std::optional<MapState> current;
  bool in_mapset = false, finished = false;
  int mapset_line = 1;
  auto close_map = [&] {
    if (current) maps.push_back(std::move(current->desc));
    current.reset();
  };
  for (const auto& st : statements) {
    // After TYPE=FINAL only END is looked at; everything else is skipped unchecked.
    if (finished && st.op != "END") continue;
    if (st.op == "DFHMSD") {
      // TYPE is read first so that FINAL is known before the label check, so a FINAL statement's
      // label is not checked.
      bool final = false;
      for (const auto& op : st.operands) {
        if (op.key == "TYPE") {
          const std::string v = upper(op.value);
          if (v == "FINAL") {
            final = true;
          } else if (v != "MAP" && v != "DSECT" && v != "&SYSPARM" && v != "&&SYSPARM") {
            fail_at(op.line, "TYPE", "expected MAP, DSECT, FINAL or &SYSPARM");
          }
        }
      }
      if (final) {
        if (!in_mapset) fail_at(st.line, "TYPE", "TYPE=FINAL without a mapset");
        close_map();
        finished = true;
        continue;
      }
      if (in_mapset) fail_at(st.line, "", "a second DFHMSD before TYPE=FINAL");
      check_name(st.label, 7, st.line, "mapset");
      mapset_line = st.line;
      mapset = upper(st.label);
      in_mapset = true;
      for (const auto& op : st.operands) {
        // TYPE was checked above. Shared settings go into set_defaults, which each later DFHMDI
        // copies.
        if (op.key == "TYPE" || settings_operand(op, set_defaults, notes)) continue;
        if (op.key == "TIOAPFX") {
          if (upper(op.value) == "NO")
            fail_at(op.line, "TIOAPFX", "the symbolic maps of COBOL programs start with the 12-byte prefix: YES");
          if (upper(op.value) != "YES") fail_at(op.line, "TIOAPFX", "expected YES or NO");
        } else if (op.key == "LANG" && upper(op.value) != "COBOL") {
          fail_at(op.line, "LANG", "the symbolic maps are written for COBOL");
        } else if (kIgnoredMsd.count(op.key)) {
          note(notes, op, "it has no effect on a 3270 here");
        } else {
          fail_at(op.line, op.key, "unknown DFHMSD operand");
        }
      }
    } else if (st.op == "DFHMDI") {
      if (!in_mapset) fail_at(st.line, "", "DFHMDI before DFHMSD");
      // Each DFHMDI ends the map before it.
      close_map();
      MapState m;
      m.line = st.line;
      m.settings = set_defaults;
      check_name(st.label, 7, st.line, "map");
      m.desc.name = upper(st.label);
      // LINE and COLUMN default to 1, the top left corner of the screen.
      unsigned line = 1, column = 1;
      for (const auto& op : st.operands) {
        if (settings_operand(op, m.settings, notes)) continue;
        if (op.key == "SIZE") {
          if (op.list.size() != 2) fail_at(op.line, "SIZE", "expected (lines,columns)");
          m.lines = number_of(op.list[0], 1, kRows, op.line, "SIZE");
          m.columns = number_of(op.list[1], 1, kColumns, op.line, "SIZE");
        } else if (op.key == "LINE") {
          line = number_of(op.value, 1, kRows, op.line, "LINE");
        } else if (op.key == "COLUMN") {
          column = number_of(op.value, 1, kColumns, op.line, "COLUMN");
        } else if (op.key == "TIOAPFX" && upper(op.value) == "NO") {
          fail_at(op.line, "TIOAPFX", "the symbolic maps of COBOL programs start with the 12-byte prefix: YES");
        } else if (kIgnoredMdi.count(op.key)) {
          note(notes, op, "it has no effect on a 3270 here");
        } else {
          fail_at(op.line, op.key, "unknown DFHMDI operand");
        }
      }
      m.origin_row = line - 1;
      m.origin_col = column - 1;
      if (m.origin_row + m.lines > kRows) fail_at(st.line, "SIZE", "the map does not fit on the screen");
      if (m.origin_col + m.columns > kColumns) fail_at(st.line, "SIZE", "the map does not fit on the screen");
      // Covers the whole screen, since field positions are screen addresses.
      m.owner.assign(kPositions, 0);
      m.desc.ctrls = m.settings.ctrls;
      const std::uint8_t ds = dsatts_of(m.settings);
      // When both are given, DSATTS must be a subset of MAPATTS: MAPATTS=COLOR with
      // DSATTS=(COLOR,HILIGHT) fails.
      if (m.settings.mapatts && m.settings.dsatts && (*m.settings.dsatts & ~*m.settings.mapatts))
        fail_at(st.line, "DSATTS", "DSATTS may only name attributes MAPATTS names");
      // A map without attributes gets kAttrNone rather than 0.
      m.desc.attrs = ds != 0 ? ds : kAttrNone;
      current = std::move(m);
    } else if (st.op == "DFHMDF") {
      if (!current) fail_at(st.line, "", "DFHMDF before DFHMDI");
      field_statement(*current, st, notes);
    } else if (st.op == "END") {
      // END stops reading; nothing after it is looked at.
      break;
    } else if (st.op == "PRINT" || st.op == "TITLE" || st.op == "EJECT" || st.op == "SPACE" ||
               st.op == "PUNCH" || st.op == "COPY") {
      if (st.op == "COPY") fail_at(st.line, "", "COPY inside a BMS source is not supported");
      notes.push_back("line " + std::to_string(st.line) + ": " + st.op + " accepted; it only formats a listing");
    } else {
      fail_at(st.line, "", "unknown statement " + st.op);
    }
  }
  if (!finished) {
    if (!in_mapset) fail_at(1, "", "the source holds no DFHMSD");
    close_map();
  }
  if (maps.empty()) fail_at(mapset_line, "", "the mapset holds no map");
  return maps;
}

}  // namespace mapgen

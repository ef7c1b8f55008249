/*
 * Turns cobc -E output (text with #line markers) into COBOL in which each EXEC CICS statement is
 * replaced by MOVE and CALL statements. split_lines records the file and line each text line came
 * from, lex cuts the lines into tokens, and Translator::run merges DFHRESP/DFHVALUE, scans for
 * program units and statements, and then writes the text with every recorded Edit applied, putting
 * #line markers where positions jump. statement queues a Pending entry per command, and
 * finish_unit completes it only after the whole scan, because its GO TO lists need every label the
 * unit names. If any error is recorded, no COBOL text is produced.
 */
#include "tools/translate/translator.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "tools/translate/commands.hpp"

namespace vantrell::translate {

// Formats a diagnostic as "file:line: error: message", the form compilers print.
std::string Diagnostic::text() const { return file + ":" + std::to_string(line) + ": error: " + message; }

namespace {

// ---------------------------------------------------------------------------
// Lines of the expanded text and where each came from.

struct Origin {
  // Index into Expanded::files; 0 is the source name given to split_lines.
  int file = 0;
  // Line number within that file, counted from 1 as #line markers count it.
  int line = 1;
};

// The text is a view into the string given to translate, so that string must outlive every Line
// built from it.
struct Line {
  std::string_view text;
  Origin at;
};

struct Expanded {
  std::vector<std::string> files;  // as the #line markers write them (quoted form)
  // One entry per physical line of the expanded text with the #line markers left out; Pos::line
  // and the Edit positions index this vector.
  std::vector<Line> lines;
};

// Strips one pair of surrounding double quotes and drops each backslash, keeping the character
// after it: "C:\\x\\a.cbl" in quotes becomes C:\x\a.cbl.
std::string unquote(std::string_view q) {
  if (q.size() >= 2 && q.front() == '"' && q.back() == '"') q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] == '\\' && i + 1 < q.size()) ++i;
    out += q[i];
  }
  return out;
}

// The inverse of unquote: a"b becomes "a\"b". Writer uses it to write file names into #line
// markers.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Expanded split_lines(std::string_view text, const std::string& source_name) {
  Expanded e;
  e.files.push_back(source_name);
  int file = 0;
  int line = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos = nl + 1;
    // A marker line only changes file and line; it is not kept as a text line.
    if (l.starts_with("#line ")) {
      std::string_view rest = l.substr(6);
      size_t sp = rest.find(' ');
      int n = 0;
      for (char c : rest.substr(0, sp))
        if (std::isdigit(static_cast<unsigned char>(c))) n = n * 10 + (c - '0');
      // A marker without a file name keeps the current file.
      std::string name = sp == std::string_view::npos ? e.files[file] : unquote(rest.substr(sp + 1));
      auto it = std::find(e.files.begin(), e.files.end(), name);
      // When the name is new, find returns end, and end minus begin is the old size, which is
      // exactly the index the push_back below gives it.
      file = static_cast<int>(it - e.files.begin());
      if (it == e.files.end()) e.files.push_back(name);
      // The next text line carries number n, because the marker itself is skipped before the
      // increment.
      line = n;
      continue;
    }
    e.lines.push_back({l, {file, line}});
    ++line;
  }
  return e;
}

// ---------------------------------------------------------------------------
// Tokens.

enum class Tok : uint8_t { Word, String, Number, LParen, RParen, Period, Colon, Other };

// A place in the expanded text. It is ordered by line and then by column, which is the order run
// applies edits in.
struct Pos {
  int line = 0;  // index into Expanded::lines
  int col = 0;
  bool operator<(const Pos& o) const { return line != o.line ? line < o.line : col < o.col; }
  bool operator==(const Pos& o) const = default;
};

// A token never spans lines: begin and end are on one line, and end is one past its last
// character.
struct Token {
  Tok kind;
  Pos begin, end;
  std::string up;  // upper-case text (literals: as written)
  std::string raw;
  // Set when a literal reached the end of its line without a closing quote.
  bool unterminated = false;
  int value = 0;       // DFHRESP/DFHVALUE replaced by this number
  bool merged = false; // a DFHRESP(...) or DFHVALUE(...) taken as one number
};

// Hyphens and underscores are word characters, so a name like WS-TOTAL or a number like 0012 is
// one token.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

std::string upper(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

// Lexes each line on its own, so a literal continued on a later line comes out as an unterminated
// String.
std::vector<Token> lex(const Expanded& e) {
  std::vector<Token> out;
  for (int li = 0; li < static_cast<int>(e.lines.size()); ++li) {
    std::string_view t = e.lines[li].text;
    size_t i = 0;
    while (i < t.size()) {
      char c = t[i];
      // Commas and semicolons separate like blanks: "A, B" gives the two words A and B.
      if (c == ' ' || c == '\t' || c == ',' || c == ';') {
        ++i;
        continue;
      }
      if (c == '*' && i + 1 < t.size() && t[i + 1] == '>') break;  // an inline comment cobc -E left
      Token k{};
      k.begin = {li, static_cast<int>(i)};
      size_t start = i;
      // Literal, with an optional one- or two-letter prefix (X"..", N"..", NX"..").
      size_t q = i;
      while (q < t.size() && q < i + 2 && std::isalpha(static_cast<unsigned char>(t[q]))) ++q;
      // A literal starts with a quote, or with one or two letters directly followed by a quote,
      // such as X"41" or NX"00".
      bool literal = (c == '"' || c == '\'') || (q > i && q < t.size() && (t[q] == '"' || t[q] == '\''));
      // A letter pair outside the prefix set is not a literal prefix: AB"x" lexes as the word AB,
      // and the next pass of the loop lexes "x" as a literal.
      if (literal && c != '"' && c != '\'') {
        std::string pre = upper(t.substr(i, q - i));
        static const std::set<std::string> prefixes = {"X", "N", "Z", "B", "H", "NX", "BX", "G", "U"};
        if (!prefixes.count(pre)) literal = false;
      }
      if (literal) {
        // j is the opening quote, which comes after the prefix when there is one.
        size_t j = (c == '"' || c == '\'') ? i : q;
        char qc = t[j];
        size_t p = j + 1;
        bool closed = false;
        while (p < t.size()) {
          if (t[p] == qc) {
            // A doubled quote stands for one quote inside the literal, so "A""B" stays one token.
            if (p + 1 < t.size() && t[p + 1] == qc) {
              p += 2;
              continue;
            }
            closed = true;
            ++p;
            break;
          }
          ++p;
        }
        k.kind = Tok::String;
        k.unterminated = !closed;
        // i moves past the closing quote, or to the end of the line when none was found.
        i = p;
      } else if (word_char(c)) {
        while (i < t.size() && word_char(t[i])) ++i;
        // A decimal number: digits, a point, digits.
        bool digits = std::all_of(t.begin() + start, t.begin() + i, [](char x) { return std::isdigit(static_cast<unsigned char>(x)); });
        // Digits followed by a point or comma and another digit make one decimal number: 12.5 or
        // 3,5. In "12. " the point is not followed by a digit, so 12 and a Period come out
        // separately.
        if (digits && i + 1 < t.size() && (t[i] == '.' || t[i] == ',') && std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
          ++i;
          while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        }
        // Only a word made wholly of digits is a Number: 01 is a Number, 1A a Word.
        k.kind = digits ? Tok::Number : Tok::Word;
      } else if (c == '(') {
        k.kind = Tok::LParen;
        ++i;
      } else if (c == ')') {
        k.kind = Tok::RParen;
        ++i;
      } else if (c == ':') {
        k.kind = Tok::Colon;
        ++i;
      } else if (c == '.' && (i + 1 == t.size() || t[i + 1] == ' ' || t[i + 1] == '\t')) {
        k.kind = Tok::Period;
        ++i;
      } else {
        k.kind = Tok::Other;
        ++i;
      }
      k.end = {li, static_cast<int>(i)};
      k.raw = std::string(t.substr(start, i - start));
      // Literal text keeps its case, because its content is data; every other token is compared
      // through its upper-case form.
      k.up = k.kind == Tok::String ? k.raw : upper(k.raw);
      out.push_back(std::move(k));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Generated code.

// Where a generated block goes: replacing [begin, end) of the text (empty
// for an insertion); `inline_text` stays on the line, `lines` become lines of
// their own that cobc attributes to `at`.
struct Edit {
  Pos begin, end;
  bool is_inline = false;
  std::string inline_text;
  // Each string becomes an output line of its own. run writes it with a leading blank, attributed
  // to `at`.
  std::vector<std::string> lines;
  Origin at;
  int order = 0;  // among edits at one position
};

// Packs statements into lines cobc reads in free format (it cuts lines past
// 512 bytes), never splitting a literal.
void pack(std::vector<std::string>& out, const std::vector<std::string>& stmts) {
  // Joins statements with one blank while the line stays within 200 bytes. With statements of 90,
  // 90 and 30 bytes, the first two share a line of 181 bytes, and the third would make it 212, so
  // it starts a new line.
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  for (const auto& s : stmts) {
    if (!cur.empty() && cur.size() + 1 + s.size() > 200) flush();
    if (s.size() <= 200) {
      cur += (cur.empty() ? "" : " ") + s;
      continue;
    }
    // A long statement: split at blanks outside literals.
    flush();
    // Holds the quote character of the literal being read, and 0 outside a literal.
    char in = 0;
    size_t last_blank = std::string::npos;
    for (char c : s) {
      if (in) {
        if (c == in) in = 0;
      } else if (c == '"' || c == '\'') {
        in = c;
      }
      cur += c;
      if (!in && c == ' ') last_blank = cur.size() - 1;
      // Past 200 bytes, the line is cut at the last blank outside a literal and that blank is
      // dropped. A literal with no earlier blank lets the line grow past 200 rather than be cut.
      if (cur.size() > 200 && last_blank != std::string::npos) {
        std::string rest = cur.substr(last_blank + 1);
        cur.resize(last_blank);
        flush();
        cur = rest;
        last_blank = std::string::npos;
      }
    }
  }
  flush();
}

// The content of a literal (its quotes taken off, doubled quotes single):
// a map name that gives a default FROM/INTO, and a literal's length.
std::string literal_text(const std::string& raw) {
  // Skips any prefix before the first quote and stops at the closing quote, so 'IT''S' gives IT'S.
  size_t q = raw.find_first_of("\"'");
  char qc = raw[q];
  std::string out;
  for (size_t i = q + 1; i < raw.size(); ++i) {
    if (raw[i] == qc) {
      if (i + 1 < raw.size() && raw[i + 1] == qc) {
        ++i;
      } else {
        break;
      }
    }
    out += raw[i];
  }
  return out;
}

// The decoded length of a literal token.
size_t literal_length(const std::string& raw) {
  // The prefix is the text before the first quote. For hex literals, two digits make one byte, so
  // X"4142" gives 2. A Z literal counts one byte more than its text, and every other literal
  // counts its characters.
  const std::string pre = upper(raw.substr(0, raw.find_first_of("\"'")));
  const size_t n = literal_text(raw).size();
  if (pre == "X" || pre == "NX" || pre == "BX") return n / 2;
  if (pre == "Z") return n + 1;
  return n;
}

// A literal written as pieces joined by & so that no line gets long.
std::string literal_value(const std::string& raw) {
  // Up to 120 bytes the literal is used as written. A longer one is cut into pieces of at most 60
  // characters, each repeating the prefix and the quote: a 150-character body becomes pieces of
  // 60, 60 and 30 joined by " & ".
  if (raw.size() <= 120) return raw;
  size_t q = raw.find_first_of("\"'");
  std::string pre = raw.substr(0, q);
  char qc = raw[q];
  bool hex = upper(pre).find('X') != std::string::npos;
  // The body lies between the first quote and the last character of the token.
  std::string body = raw.substr(q + 1, raw.size() - q - 2);
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    size_t n = std::min<size_t>(60, body.size() - i);
    // A hex piece keeps an even length, so the two digits of a byte stay together.
    if (hex && n % 2) --n;
    // Never split a doubled quote.
    std::string piece = body.substr(i, n);
    size_t quotes = 0;
    // An odd count of quotes at the end of a piece means it ends in the first half of a doubled
    // quote, so the next character is taken in as well.
    for (size_t k = piece.size(); k > 0 && piece[k - 1] == qc; --k) ++quotes;
    if (quotes % 2 && i + n < body.size()) piece += body[i + n], ++n;
    if (!out.empty()) out += " & ";
    out += pre + qc + piece + qc;
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------------------
// One program (from PROGRAM-ID to END PROGRAM or the next PROGRAM-ID).

struct Unit {
  std::optional<Pos> data_div;     // after DATA DIVISION.
  std::optional<Pos> ws_after;     // after WORKING-STORAGE SECTION.
  std::optional<Pos> link_after;   // after LINKAGE SECTION.
  std::optional<Pos> before_ws_next;    // LOCAL-STORAGE / LINKAGE / REPORT / SCREEN header
  std::optional<Pos> before_link_next;  // REPORT / SCREEN header
  std::optional<Pos> proc;         // the PROCEDURE token
  // The origin of PROCEDURE DIVISION, given to the start code inserted after its header.
  Origin proc_origin;
  std::vector<std::pair<Pos, Origin>> sections;  // after each section header's period
  // True between DECLARATIVES. and END DECLARATIVES.; sections inside that range get no start
  // code.
  bool in_declaratives = false;
  std::optional<Pos> start_after;  // where the program's start goes
  // Set when the data division declares 01 DFHEIBLK or 01 DFHCOMMAREA itself, so finish_unit adds
  // no declaration of its own.
  bool has_eib = false, has_ca = false;
  // Handlers used by the unit's statements.
  bool uses_cond = false, uses_aid = false, uses_abend_label = false, uses_abend_program = false;
  // Paragraphs named by handlers. A label's number is its index plus 1, which is its position in
  // the generated GO TO ... DEPENDING ON lists.
  std::vector<std::string> labels;
  std::map<std::string, std::string> literals;  // literal raw -> temp name
  // Declaration lines for the literal temporaries, one per literal piece; finish_unit appends them
  // to working storage.
  std::vector<std::string> literal_decls;
  Origin ws_origin, link_origin;
};

class Translator {
 public:
  // Keeps a reference to the Expanded, so the Expanded must outlive the Translator.
  Translator(const Expanded& e, std::vector<Token> toks) : e_(e), t_(std::move(toks)) {}

  Result run();

 private:
  const Expanded& e_;
  std::vector<Token> t_;
  std::vector<Edit> edits_;
  std::vector<Diagnostic> errors_;
  std::vector<Unit> units_;
  // Statement edits made before the unit's flags were known: their handler
  // code is written when the unit ends.
  struct Pending {
    // An index into edits_. It stays valid because edits_ is only appended to until run sorts it,
    // after scan has finished.
    size_t edit;
    size_t unit;
    std::vector<std::string> before;
    std::string kind;  // "" none, "cond", "aid"
  };
  std::vector<Pending> pending_;

  Origin origin(const Pos& p) const { return e_.lines[p.line].at; }
  // Reports the error at the file and line the token came from, not at its place in the expanded
  // text.
  void error(const Token& at, std::string msg) {
    Origin o = origin(at.begin);
    errors_.push_back({e_.files[o.file], o.line, std::move(msg)});
  }
  // Lookahead that is false past the last token; an empty `up` accepts a token of that kind with
  // any text.
  bool is(size_t i, Tok k, std::string_view up = {}) const {
    return i < t_.size() && t_[i].kind == k && (up.empty() || t_[i].up == up);
  }
  // Makes an empty unit when an EXEC CICS comes before any PROGRAM-ID. That unit has no proc, so
  // finish_unit writes its statements' code but no frame.
  Unit& unit() {
    if (units_.empty()) units_.push_back(Unit{});
    return units_.back();
  }
  void merge_dfh();
  void scan();
  size_t statement(size_t exec);
  void finish_unit(size_t u);
  int label_number(Unit& u, const std::string& label);
  std::string literal_temp(Unit& u, const Token& lit, size_t size = 0);
};

// DFHRESP(name) and DFHVALUE(name) become numbers wherever they are.
void Translator::merge_dfh() {
  // Replaces the four tokens DFHRESP ( name ) or DFHVALUE ( name ) with one Number token. The new
  // token runs from the first token's start to the closing parenthesis, so the inline edit in scan
  // covers all four.
  std::vector<Token> out;
  out.reserve(t_.size());
  for (size_t i = 0; i < t_.size(); ++i) {
    const Token& k = t_[i];
    if (k.kind == Tok::Word && (k.up == "DFHRESP" || k.up == "DFHVALUE") && is(i + 1, Tok::LParen) &&
        is(i + 2, Tok::Word) && is(i + 3, Tok::RParen)) {
      int v = k.up == "DFHRESP" ? dfhresp(t_[i + 2].up) : dfhvalue(t_[i + 2].up);
      // -1000 from the lookup means the name is unknown. It is reported and 0 is used so that
      // scanning can go on, but run then writes no output.
      if (v == -1000) {
        error(t_[i + 2], (k.up == "DFHRESP" ? "unknown condition '" : "unknown value '") + t_[i + 2].raw + "' in " +
                             k.up);
        v = 0;
      }
      Token m = k;
      m.kind = Tok::Number;
      m.end = t_[i + 3].end;
      m.value = v;
      m.merged = true;
      m.up = m.raw = std::to_string(v);
      out.push_back(std::move(m));
      // Steps over the parenthesis, the name and the closing parenthesis that were merged.
      i += 3;
      continue;
    }
    out.push_back(k);
  }
  t_ = std::move(out);
}

// Names CICS holds in fields of a fixed size: a literal name is padded
// with blanks to it, as the same name in a data item of that size is.
size_t name_size(std::string_view option) {
  // For example, PROGRAM('ABC') becomes an 8-byte item holding ABC and five blanks. An option that
  // is not listed gives 0, and the literal keeps its own length.
  static const std::map<std::string_view, size_t> sizes = {
      {"FILE", 8},   {"QUEUE", 8},    {"PROGRAM", 8},  {"TRANSID", 4},  {"MAP", 7},    {"MAPSET", 7},
      {"ABCODE", 4}, {"SYSID", 4},    {"RTRANSID", 4}, {"RTERMID", 4},  {"CHANNEL", 16}, {"TRANSACTION", 4},
      {"USERID", 8}, {"PASSWORD", 8}, {"NEWPASSWORD", 8}};
  auto it = sizes.find(option);
  return it == sizes.end() ? 0 : it->second;
}

std::string Translator::literal_temp(Unit& u, const Token& lit, size_t size) {
  // The key includes the padded size, so one literal given to options of different sizes gets one
  // item per size. A repeated literal with the same size reuses its item.
  const std::string key = lit.raw + "/" + std::to_string(size);
  auto it = u.literals.find(key);
  if (it != u.literals.end()) return it->second;
  // Temporaries are numbered by the size of the map, which also holds the figurative entries keyed
  // "FIG:", so every name in the unit differs.
  std::string name = "VANTRELL-L" + std::to_string(u.literals.size() + 1);
  u.literals[key] = name;
  if (lit.kind == Tok::String) {
    // The item is as long as the largest of 1, the literal's decoded length and the padding size:
    // 'AB' for PROGRAM gets PIC X(8).
    size_t n = std::max<size_t>({1, literal_length(lit.raw), size});
    // One line a piece: cobc cuts lines past 512 bytes.
    std::string decl = "01 " + name + " PIC X(" + std::to_string(n) + ") VALUE " + literal_value(lit.raw) + ".";
    // Each " & " starts a new line, so continuation lines begin with "& " followed by the next
    // piece.
    for (size_t cut; (cut = decl.find(" & ")) != std::string::npos; decl.erase(0, cut + 1))
      u.literal_decls.push_back(decl.substr(0, cut));
    u.literal_decls.push_back(decl);
  } else {
    // A numeric literal becomes a signed native 32-bit item.
    u.literal_decls.push_back("01 " + name + " PIC S9(9) COMP-5 VALUE " + lit.raw + ".");
  }
  return name;
}

// Returns the 1-based position of the label and adds it when new: handlers naming P1, P2 and P1
// get 1, 2 and 1.
int Translator::label_number(Unit& u, const std::string& label) {
  auto it = std::find(u.labels.begin(), u.labels.end(), label);
  if (it != u.labels.end()) return static_cast<int>(it - u.labels.begin()) + 1;
  u.labels.push_back(label);
  return static_cast<int>(u.labels.size());
}

void Translator::scan() {
  // The division being scanned. It is reset by PROGRAM-ID, by END PROGRAM and by any division
  // header other than DATA or PROCEDURE.
  enum class Div { None, Data, Proc } div = Div::None;
  for (size_t i = 0; i < t_.size(); ++i) {
    const Token& k = t_[i];
    // statement returns the END-EXEC index, so the loop goes on after the whole statement.
    if (k.kind == Tok::Word && k.up == "EXEC" && is(i + 1, Tok::Word)) {
      if (t_[i + 1].up == "CICS") {
        i = statement(i);
        continue;
      }
      // EXEC SQL and the like belong to their own preprocessor.
      size_t j = i + 1;
      while (j < t_.size() && !(t_[j].kind == Tok::Word && t_[j].up == "END-EXEC")) ++j;
      // Skips every token up to END-EXEC; without one, j reaches the end and the scan stops.
      i = j;
      continue;
    }
    // A merged DFHRESP/DFHVALUE outside EXEC CICS is replaced by its number in place. Inside EXEC
    // CICS, statement consumes the tokens, and classify sees them as plain numbers.
    if (k.merged) {
      Edit ed;
      ed.begin = k.begin;
      ed.end = k.end;
      ed.is_inline = true;
      ed.inline_text = k.raw;
      edits_.push_back(ed);
      continue;
    }
    if (k.kind != Tok::Word) continue;
    // PROGRAM-ID opens a new unit; the tokens that follow until the next PROGRAM-ID belong to it.
    if (k.up == "PROGRAM-ID" && (is(i + 1, Tok::Period) || is(i + 1, Tok::Word) || is(i + 1, Tok::String))) {
      units_.push_back(Unit{});
      div = Div::None;
      continue;
    }
    if (k.up == "END" && is(i + 1, Tok::Word, "PROGRAM")) {
      div = Div::None;
      continue;
    }
    // Nothing is recorded for headers that come before the first PROGRAM-ID.
    if (units_.empty()) continue;
    Unit& u = units_.back();
    if (is(i + 1, Tok::Word, "DIVISION")) {
      if (k.up == "DATA") {
        div = Div::Data;
        // data_div is set only when the period directly follows DATA DIVISION.
        if (is(i + 2, Tok::Period)) u.data_div = t_[i + 2].end;
      } else if (k.up == "PROCEDURE") {
        div = Div::Proc;
        u.proc = k.begin;
        u.proc_origin = origin(k.begin);
        // The header: USING goes first, with DFHEIBLK and DFHCOMMAREA.
        size_t j = i + 2;
        while (j < t_.size() && t_[j].kind != Tok::Period) ++j;
        // Parameters are put after USING unless the first one, after any BY, REFERENCE or VALUE,
        // is already DFHEIBLK. "USING X." becomes "USING BY REFERENCE DFHEIBLK DFHCOMMAREA X.".
        if (is(i + 2, Tok::Word, "USING")) {
          size_t f = i + 3;
          while (is(f, Tok::Word, "BY") || is(f, Tok::Word, "REFERENCE") || is(f, Tok::Word, "VALUE")) ++f;
          if (!is(f, Tok::Word, "DFHEIBLK")) {
            Edit ed;
            ed.begin = ed.end = t_[i + 2].end;
            ed.is_inline = true;
            ed.inline_text = " BY REFERENCE DFHEIBLK DFHCOMMAREA";
            edits_.push_back(ed);
          }
        } else {
          // Without USING, "PROCEDURE DIVISION." becomes "PROCEDURE DIVISION USING DFHEIBLK
          // DFHCOMMAREA.".
          Edit ed;
          ed.begin = ed.end = t_[i + 1].end;
          ed.is_inline = true;
          ed.inline_text = " USING DFHEIBLK DFHCOMMAREA";
          edits_.push_back(ed);
        }
        if (j < t_.size()) {
          // When DECLARATIVES follows the header, the start code goes after the first section
          // header outside the declaratives instead.
          if (!is(j + 1, Tok::Word, "DECLARATIVES")) u.start_after = t_[j].end;
          // Moves past the header so the USING names are not scanned again.
          i = j;
        }
      } else {
        div = Div::None;
      }
      continue;
    }
    // Matches "name SECTION." but not the statement EXIT SECTION.
    if (is(i + 1, Tok::Word, "SECTION") && is(i + 2, Tok::Period) && k.up != "EXIT") {
      if (div == Div::Data) {
        if (k.up == "WORKING-STORAGE") {
          u.ws_after = t_[i + 2].end;
          u.ws_origin = origin(k.begin);
        } else if (k.up == "LINKAGE") {
          u.link_after = t_[i + 2].end;
          u.link_origin = origin(k.begin);
          // before_ws_next keeps the first header that follows the place of WORKING-STORAGE
          // (LOCAL-STORAGE, LINKAGE, REPORT or SCREEN); a missing WORKING-STORAGE SECTION is
          // inserted before it.
          if (!u.before_ws_next) u.before_ws_next = k.begin;
        } else if (k.up == "LOCAL-STORAGE") {
          if (!u.before_ws_next) u.before_ws_next = k.begin;
        } else if (k.up == "REPORT" || k.up == "SCREEN") {
          if (!u.before_ws_next) u.before_ws_next = k.begin;
          // before_link_next keeps the first REPORT or SCREEN header, before which a missing
          // LINKAGE SECTION is inserted.
          if (!u.before_link_next) u.before_link_next = k.begin;
        }
      } else if (div == Div::Proc && !u.in_declaratives) {
        // Every section of the procedure division outside the declaratives gets the start code
        // after its period.
        u.sections.push_back({t_[i + 2].end, origin(k.begin)});
        if (!u.start_after) u.start_after = t_[i + 2].end;
      }
      continue;
    }
    if (div == Div::Proc && k.up == "DECLARATIVES" && is(i + 1, Tok::Period)) {
      // "DECLARATIVES." opens the range and "END DECLARATIVES." closes it.
      u.in_declaratives = !(i > 0 && t_[i - 1].kind == Tok::Word && t_[i - 1].up == "END");
      continue;
    }
    // Only a level number 01 or 1 directly before the name counts as declaring it.
    if (div == Div::Data && (k.up == "DFHEIBLK" || k.up == "DFHCOMMAREA") && i > 0 && t_[i - 1].kind == Tok::Number &&
        (t_[i - 1].up == "01" || t_[i - 1].up == "1")) {
      (k.up == "DFHEIBLK" ? u.has_eib : u.has_ca) = true;
    }
  }
  // Units are finished after the whole scan, when every statement of each unit has its Pending
  // entry.
  for (size_t u = 0; u < units_.size(); ++u) finish_unit(u);
}

// ---------------------------------------------------------------------------
// One EXEC CICS statement.

struct Option {
  // Points into t_, which no longer changes after merge_dfh, so the pointer stays valid.
  const Token* word;
  std::string name;
  bool has_arg = false;
  // arg_begin and arg_end leave out the parentheses; an empty pair gives arg_begin == arg_end.
  size_t arg_begin = 0, arg_end = 0;  // token range inside the parentheses
};

const std::set<std::string>& figuratives() {
  static const std::set<std::string> f = {"SPACE",      "SPACES",      "ZERO",   "ZEROS", "ZEROES",
                                          "LOW-VALUE",  "LOW-VALUES",  "HIGH-VALUE", "HIGH-VALUES",
                                          "QUOTE",      "QUOTES",      "NULL",   "NULLS"};
  return f;
}

// Parses one EXEC CICS statement, checks its options against the command's definition and queues
// the generated statements as a Pending edit. It returns the index where scan goes on: the
// END-EXEC, or the token where parsing stopped.
size_t Translator::statement(size_t exec) {
  const Token& ex = t_[exec];
  // The statement's tokens, up to END-EXEC.
  size_t end = exec + 2;
  while (end < t_.size() && !(t_[end].kind == Tok::Word && t_[end].up == "END-EXEC")) {
    if (t_[end].kind == Tok::String && t_[end].unterminated) {
      // The literal ran to the end of its line, END-EXEC with it.
      error(t_[end], "literal without its closing quote");
      return end;
    }
    ++end;
  }
  // Without END-EXEC, the returned index ends the scan.
  if (end >= t_.size()) {
    error(ex, "EXEC CICS without END-EXEC");
    return t_.size();
  }
  Unit& u = unit();
  const size_t unit_index = units_.size() - 1;
  // Errors are counted from here, so only this statement's errors make it stop.
  const size_t errors_before = errors_.size();
  // Options: a word, with an argument in parentheses or without.
  std::vector<Option> opts;
  for (size_t i = exec + 2; i < end; ++i) {
    const Token& k = t_[i];
    if (k.kind == Tok::String && k.unterminated) {
      error(k, "literal without its closing quote");
      continue;
    }
    if (k.kind == Tok::RParen) {
      error(k, "unbalanced parentheses: ')' without '('");
      continue;
    }
    if (k.kind != Tok::Word) {
      error(k, "unexpected '" + k.raw + "' in EXEC CICS");
      continue;
    }
    Option o{&k, k.up};
    if (is(i + 1, Tok::LParen)) {
      // Counts nesting, so an argument may hold parentheses of its own, such as WS-X(1:4); the
      // option ends at the matching closing parenthesis.
      int depth = 0;
      size_t j = i + 1;
      for (; j < end; ++j) {
        if (t_[j].kind == Tok::LParen) ++depth;
        if (t_[j].kind == Tok::RParen && --depth == 0) break;
        if (t_[j].kind == Tok::String && t_[j].unterminated) {
          error(t_[j], "literal without its closing quote");
          break;
        }
      }
      if (j >= end || depth != 0) {
        // An unclosed parenthesis is reported only when no unterminated literal has been reported
        // for it already.
        if (errors_.size() == errors_before) error(t_[i + 1], "unbalanced parentheses: '(' of '" + k.raw + "' not closed");
        return end;
      }
      o.has_arg = true;
      o.arg_begin = i + 2;
      o.arg_end = j;
      i = j;
    }
    opts.push_back(o);
  }
  // Any error in the options stops the statement before code is made, so no edit is recorded for
  // it.
  if (errors_.size() != errors_before) return end;
  if (opts.empty()) {
    error(t_[exec + 1], "EXEC CICS without a command");
    return end;
  }

  // Looks at the options after the command word only.
  auto has = [&](std::string_view n) {
    for (size_t i = 1; i < opts.size(); ++i)
      if (opts[i].name == n) return true;
    return false;
  };
  const std::string w1 = opts[0].name;
  std::string cmd_name;
  size_t first_opt = 1;  // options start here
  std::string internal;  // HANDLE CONDITION, HANDLE AID, IGNORE CONDITION, PUSH HANDLE, POP HANDLE
  auto second_is = [&](std::string_view w) { return opts.size() > 1 && opts[1].name == w && !opts[1].has_arg; };
  // A command word followed by parentheses, like SEND(X), is not a command.
  if (opts[0].has_arg) {
    error(*opts[0].word, "unknown EXEC CICS command '" + opts[0].word->raw + "'");
    return end;
  }
  if (w1 == "WRITE") {
    cmd_name = has("OPERATOR") ? "WRITE OPERATOR" : "WRITE";
  } else if (w1 == "WRITEQ" || w1 == "READQ" || w1 == "DELETEQ") {
    // WRITEQ TD QUEUE(Q) becomes "WRITEQ TD" with options from index 2. Without TD as the second
    // word, the command is the TS form and every word after the first is an option.
    if (second_is("TD")) {
      cmd_name = w1 + " TD";
      first_opt = 2;
    } else {
      cmd_name = w1 + " TS";
    }
  } else if (w1 == "SEND") {
    // Picks the form by which option is present. With none of them, the name "UNKNOWN COMMAND" is
    // looked up in the table like any other name.
    cmd_name = has("MAP") ? "SEND MAP" : has("TEXT") ? "SEND TEXT" : has("CONTROL") ? "SEND CONTROL" : "UNKNOWN COMMAND";
  } else if (w1 == "RECEIVE") {
    cmd_name = has("MAP") ? "RECEIVE MAP" : "RECEIVE";
  } else if (w1 == "INQUIRE") {
    cmd_name = has("SYSTEM")        ? "INQUIRE SYSTEM"
               : has("TRANSACTION") ? "INQUIRE TRANSACTION"
               : has("TERMINAL")    ? "INQUIRE TERMINAL"
                                    : "UNKNOWN COMMAND";
  } else if (w1 == "SET") {
    cmd_name = (has("FILE") || has("DATASET")) ? "SET FILE" : "UNKNOWN COMMAND";
  } else if (w1 == "ADDRESS") {
    cmd_name = has("SET") ? "ADDRESS SET" : "ADDRESS";
  } else if (w1 == "HANDLE") {
    if (second_is("CONDITION") || second_is("AID")) {
      internal = "HANDLE " + opts[1].name;
      first_opt = 2;
    } else if (has("ABEND")) {
      cmd_name = "HANDLE ABEND";
    } else {
      error(*opts[0].word, "unknown EXEC CICS command 'HANDLE" + (opts.size() > 1 ? " " + opts[1].word->raw : std::string()) + "'");
      return end;
    }
  } else if (w1 == "IGNORE") {
    if (second_is("CONDITION")) {
      internal = "IGNORE CONDITION";
      first_opt = 2;
    } else {
      cmd_name = "IGNORE";
    }
  } else if (w1 == "PUSH" || w1 == "POP") {
    if (second_is("HANDLE")) {
      internal = w1 + " HANDLE";
      first_opt = 2;
    } else {
      cmd_name = w1;
    }
  } else {
    cmd_name = w1;
  }

  const CommandDef* cmd = internal.empty() ? command_by_name(cmd_name) : nullptr;
  // Refuses a name the table does not hold. "UNKNOWN COMMAND" is looked up below instead of being
  // refused here.
  if (internal.empty() && (!cmd || cmd_name == "UNKNOWN COMMAND") && cmd_name != "UNKNOWN COMMAND") {
    error(*opts[0].word, "unknown EXEC CICS command '" + opts[0].word->raw + "'");
    return end;
  }
  if (cmd_name == "UNKNOWN COMMAND") cmd = command_by_name("UNKNOWN COMMAND");

  // Text of an argument, as written.
  auto arg_text = [&](size_t b, size_t e) {
    std::string s;
    for (size_t i = b; i < e; ++i) {
      if (i > b && !(t_[i].begin == t_[i - 1].end)) s += ' ';
      s += t_[i].kind == Tok::String ? t_[i].raw : t_[i].raw;
    }
    return s;
  };

  std::vector<std::string> gen;  // the statements replacing EXEC ... END-EXEC
  const std::string display_name = internal.empty() ? cmd_name : internal;
  auto stmt_error_count = errors_.size();

  // Options common to every command.
  const Option* resp = nullptr;
  const Option* resp2 = nullptr;
  bool nohandle = false;
  std::set<std::string> seen;
  std::vector<const Option*> given;  // the command's own options, in order
  for (size_t i = first_opt; i < opts.size(); ++i) {
    const Option& o = opts[i];
    std::string n = o.name;
    // DATASET counts as FILE when the command takes FILE, and GETMAIN's LENGTH counts as FLENGTH.
    // The duplicate check comes after the renaming, so FILE and DATASET together are reported as
    // given twice.
    if (n == "DATASET" && cmd && cmd->arg("FILE")) n = "FILE";
    if (n == "LENGTH" && cmd_name == "GETMAIN") n = "FLENGTH";
    if (!seen.insert(n).second) {
      error(*o.word, "option '" + o.word->raw + "' given twice");
      continue;
    }
    // RESP and RESP2 need a data name. They are not passed to the call; EIBRESP and EIBRESP2 are
    // moved into them after it.
    if (n == "RESP" || n == "RESP2") {
      if (!o.has_arg || o.arg_begin == o.arg_end) {
        error(*o.word, "option '" + o.word->raw + "' needs an argument");
      } else if (t_[o.arg_begin].kind != Tok::Word) {
        error(t_[o.arg_begin], "option '" + o.word->raw + "' needs a data name, not '" + t_[o.arg_begin].raw + "'");
      } else {
        (n == "RESP" ? resp : resp2) = &o;
      }
      continue;
    }
    if (n == "NOHANDLE") {
      if (o.has_arg) error(*o.word, "option 'NOHANDLE' takes no argument");
      nohandle = true;
      continue;
    }
    // HANDLE CONDITION, HANDLE AID, IGNORE CONDITION, PUSH HANDLE and POP HANDLE keep their
    // options unchecked here; their own branches below check them.
    if (!internal.empty()) {
      given.push_back(&o);
      continue;
    }
    // For an unsupported command, the other options are accepted without checks and get no code.
    if (cmd->unsupported) continue;
    if (o.has_arg) {
      if (!cmd->arg(n)) {
        error(*o.word, cmd->flag(n) ? "option '" + o.word->raw + "' takes no argument"
                                    : "unknown option '" + o.word->raw + "' of EXEC CICS " + cmd_name);
        continue;
      }
      if (o.arg_begin == o.arg_end) {
        error(*o.word, "option '" + o.word->raw + "' needs an argument");
        continue;
      }
    } else if (!cmd->flag(n)) {
      error(*o.word, cmd->arg(n) ? "option '" + o.word->raw + "' needs an argument"
                                 : "unknown option '" + o.word->raw + "' of EXEC CICS " + cmd_name);
      continue;
    }
    given.push_back(&o);
  }
  // Applies the same renaming as the loop above, because `given` holds the options as written.
  auto canon = [&](const Option* o) {
    std::string n = o->name;
    if (n == "DATASET" && cmd && cmd->arg("FILE")) n = "FILE";
    if (n == "LENGTH" && cmd_name == "GETMAIN") n = "FLENGTH";
    return n;
  };
  auto find_opt = [&](std::string_view n) -> const Option* {
    for (auto* o : given)
      if (canon(o) == n) return o;
    return nullptr;
  };
  // Each exclusive group is checked only when the options themselves had no errors. Its first
  // clash is reported once.
  if (cmd && !cmd->unsupported && errors_.size() == stmt_error_count) {
    for (const auto& group : cmd->exclusive) {
      const Option* first = nullptr;
      for (auto* o : given) {
        if (std::find_if(group.begin(), group.end(), [&](const char* g) { return canon(o) == g; }) == group.end()) continue;
        if (first) {
          error(*o->word, "options '" + first->word->raw + "' and '" + o->word->raw + "' cannot be given together");
          break;
        }
        first = o;
      }
    }
  }
  if (errors_.size() != stmt_error_count) return end;

  // Classified argument of an option.
  struct Arg {
    enum Kind { Ref, Literal, Numeric, LengthOf, AddressOf, Figurative, Expr } kind;
    std::string text;  // the COBOL text
    const Token* tok;
  };
  // The first token decides the kind: 'ABC' is Literal, 10 or +5 is Numeric, LENGTH OF X is
  // LengthOf, ADDRESS OF X is AddressOf with text X, SPACES is Figurative, FUNCTION ... is Expr,
  // and a name like WS-X(1:4) is Ref. A merged DFHRESP(...) is a Number here, so it is Numeric.
  auto classify = [&](const Option& o) -> Arg {
    size_t b = o.arg_begin, e = o.arg_end;
    const Token& f = t_[b];
    std::string text = arg_text(b, e);
    if (e - b == 1 && f.kind == Tok::String) return {Arg::Literal, text, &f};
    if (f.kind == Tok::Number && e - b == 1) return {Arg::Numeric, text, &f};
    if (f.kind == Tok::Other && (f.raw == "-" || f.raw == "+") && e - b == 2 && t_[b + 1].kind == Tok::Number)
      return {Arg::Numeric, f.raw + t_[b + 1].raw, &f};
    if (f.kind == Tok::Word && f.up == "LENGTH" && is(b + 1, Tok::Word, "OF") && b + 2 < e)
      return {Arg::LengthOf, text, &f};
    if (f.kind == Tok::Word && f.up == "ADDRESS" && is(b + 1, Tok::Word, "OF") && b + 2 < e)
      return {Arg::AddressOf, arg_text(b + 2, e), &f};
    if (e - b == 1 && f.kind == Tok::Word && figuratives().count(f.up)) return {Arg::Figurative, text, &f};
    if (f.kind == Tok::Word && f.up == "FUNCTION") return {Arg::Expr, text, &f};
    // An argument that starts with something other than a word, such as a parenthesis, is reported
    // and returned as Expr so the caller can stop on the error count.
    if (f.kind != Tok::Word) {
      error(f, "unexpected '" + f.raw + "' in the argument of '" + o.word->raw + "'");
      return {Arg::Expr, text, &f};
    }
    return {Arg::Ref, text, &f};
  };

  std::vector<std::string> post;  // after the call, before the responses
  int nflags = 0, nargs = 0, ntemp = 0, nptr = 0;
  bool returns = false, leaves = false;
  std::string entry;

  // Puts the flag's code into the next VANTRELL-FC slot, counting from 1; the count goes into
  // VANTRELL-NFLAGS once all flags are known.
  auto add_flag = [&](int code) {
    ++nflags;
    gen.push_back("MOVE " + std::to_string(code) + " TO VANTRELL-FC(" + std::to_string(nflags) + ")");
  };
  // An area takes the same slot k in the three arrays VANTRELL-AC, VANTRELL-AP and VANTRELL-AL:
  // its code, its address and its length.
  auto add_area = [&](int code, const std::string& addr_of, const std::string& length) {
    ++nargs;
    std::string k = std::to_string(nargs);
    gen.push_back("MOVE " + std::to_string(code) + " TO VANTRELL-AC(" + k + ")");
    gen.push_back("SET VANTRELL-AP(" + k + ") TO ADDRESS OF " + addr_of);
    gen.push_back("MOVE " + length + " TO VANTRELL-AL(" + k + ")");
  };
  // A native 32-bit integer holding `value`, copied back into `back` after the call.
  auto add_number = [&](int code, const std::string& value, const std::string& back) {
    ++ntemp;
    std::string n = "VANTRELL-N(" + std::to_string(ntemp) + ")";
    gen.push_back("MOVE " + value + " TO " + n);
    add_area(code, n, "4");
    if (!back.empty()) post.push_back("MOVE " + n + " TO " + back);
  };

  // HANDLE CONDITION and HANDLE AID: a paragraph for the slot, or none.
  auto set_handler = [&](const Option& o, const char* table, int slot, const char* what) {
    std::string value = "0";
    if (o.has_arg) {
      Arg v = classify(o);
      if (v.kind != Arg::Ref) {
        error(*v.tok, std::string(what) + " '" + o.word->raw + "' needs a paragraph name");
        return;
      }
      value = std::to_string(label_number(u, upper(v.text)));
    }
    gen.push_back("MOVE " + value + " TO " + table + "(" + std::to_string(slot) + ")");
  };

  if (internal.empty()) {
    entry = cmd->entry;
    // The first two statements are these MOVEs; NFLAGS and NARGS are inserted at positions 2 and 3
    // once the counts are known.
    gen.push_back("MOVE 0 TO VANTRELL-JUMP");
    gen.push_back("MOVE " + std::to_string(cmd->number) + " TO VANTRELL-CMD");
    if (cmd->unsupported) {
      // An unsupported command clears EIBRESP and EIBRESP2; after its call, RETURN-CODE is moved
      // to EIBRESP.
      gen.push_back("MOVE 0 TO EIBRESP EIBRESP2");
    } else {
      // Defaults programs rely on.
      const Option* map = find_opt("MAP");
      std::string map_name;
      // A literal MAP name, with trailing blanks dropped, names the default FROM or INTO item:
      // MAP('MENU  ') gives MENU.
      if (map && map->arg_end - map->arg_begin == 1 && t_[map->arg_begin].kind == Tok::String)
        map_name = literal_text(t_[map->arg_begin].raw);
      while (!map_name.empty() && map_name.back() == ' ') map_name.pop_back();
      std::vector<std::string> missing;
      // Every required group that has none of its options given is reported before the statement
      // stops.
      for (const auto& group : cmd->required) {
        bool ok = false;
        for (const char* g : group) ok = ok || find_opt(g);
        if (ok) continue;
        std::string names;
        for (const char* g : group) names += std::string(names.empty() ? "" : "' or '") + g;
        missing.push_back(names);
      }
      for (const auto& m : missing) error(*opts[0].word, "EXEC CICS " + cmd_name + " needs option '" + m + "'");
      if (!missing.empty()) return end;

      // Flags first, as given.
      for (auto* o : given)
        if (!o->has_arg) {
          if (cmd_name == "HANDLE ABEND" && o->name == "ABEND") continue;  // the command's own word
          add_flag(cmd->flag(canon(o))->code);
        }
      bool into_given = false, from_given = false;
      std::string data_area;  // the FROM or INTO area, for a default LENGTH
      for (auto* o : given) {
        if (!o->has_arg) continue;
        std::string n = canon(o);
        const ArgDef* a = cmd->arg(n);
        Arg v = classify(*o);
        // classify may record an error, which ends the statement here.
        if (errors_.size() != stmt_error_count) return end;
        // The paragraph of HANDLE ABEND LABEL is passed by its label number, as an area of code 0
        // and length 4.
        if (cmd_name == "HANDLE ABEND" && n == "LABEL") {
          if (v.kind != Arg::Ref) {
            error(*v.tok, "option 'LABEL' needs a paragraph name");
            return end;
          }
          u.uses_abend_label = true;
          int num = label_number(u, upper(v.text));
          gen.push_back("MOVE " + std::to_string(num) + " TO VANTRELL-LABEL");
          add_area(0, "VANTRELL-LABEL", "4");
          continue;
        }
        // 32767 in VANTRELL-LABEL marks a handler program. The handler code written in finish_unit
        // checks VANTRELL-JUMP for that value, and then XCTLs to the name kept in VANTRELL-ABPGM.
        if (cmd_name == "HANDLE ABEND" && n == "PROGRAM") {
          // The handler program gets control by XCTL when a command fails;
          // the runtime knows it as a label number the program keeps.
          u.uses_abend_program = true;
          // A literal program name is padded to 8 bytes, the size of VANTRELL-ABPGM.
          std::string src = v.kind == Arg::Literal ? literal_temp(u, *v.tok, 8) : v.text;
          gen.push_back("MOVE " + src + " TO VANTRELL-ABPGM");
          gen.push_back("MOVE 32767 TO VANTRELL-LABEL");
          add_area(0, "VANTRELL-LABEL", "4");
          continue;
        }
        if (n == "INTO") into_given = true;
        if (n == "FROM") from_given = true;
        // A number option goes through a 32-bit temporary; a literal is refused, and a data name
        // gets the result copied back after the call.
        if (a->kind == ArgKind::Number) {
          std::string value = v.text;
          if (v.kind == Arg::Literal) {
            error(*v.tok, "option '" + o->word->raw + "' needs a number, not '" + v.text + "'");
            return end;
          }
          add_number(a->code, value, v.kind == Arg::Ref ? v.text : "");
        } else if (a->kind == ArgKind::Pointer) {
          // For ADDRESS OF X, a pointer temporary set to NULL is passed, and after the call X is
          // based on the address the call left in it. A pointer data item is passed directly, with
          // length 8.
          if (v.kind == Arg::AddressOf) {
            ++nptr;
            std::string p = "VANTRELL-P(" + std::to_string(nptr) + ")";
            gen.push_back("SET " + p + " TO NULL");
            add_area(a->code, p, "8");
            post.push_back("SET ADDRESS OF " + v.text + " TO " + p);
          } else if (v.kind == Arg::Ref) {
            add_area(a->code, v.text, "8");
          } else {
            error(*v.tok, "option '" + o->word->raw + "' needs a pointer, not '" + v.text + "'");
            return end;
          }
        } else {
          // Data areas are passed by address; a literal or figurative first becomes a
          // working-storage item, since SET ... TO ADDRESS OF needs a data item.
          switch (v.kind) {
            case Arg::Ref:
              add_area(a->code, v.text, "LENGTH OF " + v.text);
              // Only a data name given as FROM or INTO is kept for the default LENGTH below.
              if (n == "FROM" || n == "INTO") data_area = v.text;
              break;
            case Arg::Literal:
            case Arg::Figurative: {
              Token lit = *v.tok;
              // A figurative becomes a one-byte item, such as PIC X VALUE SPACES, shared by every
              // statement of the unit that names it.
              if (v.kind == Arg::Figurative) {
                lit.kind = Tok::String;
                lit.raw = v.tok->up;  // a one-byte item holding it
              }
              std::string name;
              if (v.kind == Arg::Figurative) {
                auto it = u.literals.find("FIG:" + lit.raw);
                if (it == u.literals.end()) {
                  name = "VANTRELL-L" + std::to_string(u.literals.size() + 1);
                  u.literals["FIG:" + lit.raw] = name;
                  u.literal_decls.push_back("01 " + name + " PIC X VALUE " + lit.raw + ".");
                } else {
                  name = it->second;
                }
              } else {
                // Pads a literal name to the option's size, so FILE('ACCT') is passed as 8 bytes.
                name = literal_temp(u, lit, name_size(n));
              }
              add_area(a->code, name, "LENGTH OF " + name);
              break;
            }
            // Numeric literals, LENGTH OF and FUNCTION expressions are passed as 32-bit
            // temporaries that are not copied back.
            case Arg::Numeric:
            case Arg::LengthOf:
            case Arg::Expr:
              add_number(a->code, v.text, "");
              break;
            case Arg::AddressOf:
              error(*v.tok, "option '" + o->word->raw + "' needs a data area, not 'ADDRESS OF " + v.text + "'");
              return end;
          }
        }
      }
      // Defaults: MAPSET is the MAP; FROM is the map's name + O, INTO + I.
      if ((cmd_name == "SEND MAP" || cmd_name == "RECEIVE MAP") && !find_opt("MAPSET")) {
        Arg v = classify(*map);
        if (v.kind == Arg::Literal) {
          const std::string mapset = literal_temp(u, *v.tok, name_size("MAPSET"));
          add_area(4, mapset, "LENGTH OF " + mapset);
        } else {
          add_area(4, v.text, "LENGTH OF " + v.text);
        }
      }
      // SEND MAP without FROM or MAPONLY passes the data item named by the map name plus O:
      // MAP('MENU') passes MENUO.
      if (cmd_name == "SEND MAP" && !from_given && !find_opt("MAPONLY")) {
        if (map_name.empty()) {
          error(*map->word, "SEND MAP without FROM needs the MAP name as a literal");
          return end;
        }
        add_area(1, map_name + "O", "LENGTH OF " + map_name + "O");
      }
      // RECEIVE MAP without INTO or SET passes the map name plus I, such as MENUI.
      if (cmd_name == "RECEIVE MAP" && !into_given && !find_opt("SET")) {
        if (map_name.empty()) {
          error(*map->word, "RECEIVE MAP without INTO needs the MAP name as a literal");
          return end;
        }
        add_area(1, map_name + "I", "LENGTH OF " + map_name + "I");
      }
      static const std::map<std::string, int> length_code = {
          {"READ", 3},  {"READNEXT", 3}, {"READPREV", 3}, {"WRITE", 3},
          {"REWRITE", 2}, {"READQ TS", 2}, {"WRITEQ TS", 2}, {"RETRIEVE", 1}};
      auto lc = length_code.find(cmd_name);
      // Without LENGTH, these commands get LENGTH OF their FROM or INTO data name as a number area
      // with the listed code. READ INTO(REC) adds LENGTH OF REC with code 3.
      if (lc != length_code.end() && !find_opt("LENGTH") && !data_area.empty())
        add_number(lc->second, "LENGTH OF " + data_area, "");
      // The argument block holds 32 flags and 32 areas.
      if (nflags > 32 || nargs > 32) {
        error(*opts[0].word, "EXEC CICS " + cmd_name + " with more than 32 options");
        return end;
      }
      // RETURN and XCTL leave the program when they succeed; ABEND leaves it after the call in
      // every case.
      returns = cmd_name == "RETURN" || cmd_name == "XCTL";
      leaves = cmd_name == "ABEND";
    }
    // The counts go right after the MOVEs to VANTRELL-JUMP and VANTRELL-CMD, ahead of the flag and
    // area statements.
    gen.insert(gen.begin() + 2, "MOVE " + std::to_string(nflags) + " TO VANTRELL-NFLAGS");
    gen.insert(gen.begin() + 3, "MOVE " + std::to_string(nargs) + " TO VANTRELL-NARGS");
    gen.push_back("CALL \"" + entry + "\" USING DFHEIBLK VANTRELL-ARGS END-CALL");
    if (cmd->unsupported) gen.push_back("MOVE RETURN-CODE TO EIBRESP");
    // The copy-back statements follow the call and come before the RESP moves.
    gen.insert(gen.end(), post.begin(), post.end());
  } else if (internal == "HANDLE CONDITION" || internal == "IGNORE CONDITION") {
    u.uses_cond = true;
    for (auto* o : given) {
      if (!is_condition(o->name)) {
        error(*o->word, "unknown condition '" + o->word->raw + "'");
        continue;
      }
      // A condition's slot is its DFHRESP value plus 1 in VANTRELL-HC, the table that finish_unit
      // reads with EIBRESP + 1.
      const int slot = dfhresp(o->name) + 1;
      if (internal == "IGNORE CONDITION") {
        if (o->has_arg) error(*o->word, "option '" + o->word->raw + "' takes no argument");
        // -1 marks an ignored condition. finish_unit's code then takes no GO TO, and its guard H =
        // 0 fails, so the task is not ended either.
        gen.push_back("MOVE -1 TO VANTRELL-HC(" + std::to_string(slot) + ")");
      } else {
        set_handler(*o, "VANTRELL-HC", slot, "condition");
      }
    }
  } else if (internal == "HANDLE AID") {
    u.uses_aid = true;
    for (auto* o : given) {
      int b = aid_byte(o->name);
      if (b == -1000) {
        error(*o->word, "unknown key '" + o->word->raw + "' in HANDLE AID");
        continue;
      }
      // A key gets slot byte plus 1, from 1 to 256; a negative value from aid_byte other than
      // -1000 uses slot 257, which finish_unit consults when a key has no handler of its own.
      set_handler(*o, "VANTRELL-HA", b < 0 ? 257 : b + 1, "key");
    }
  } else {  // PUSH HANDLE, POP HANDLE
    u.uses_cond = true;
    if (!given.empty()) error(*given[0]->word, "unknown option '" + given[0]->word->raw + "' of EXEC CICS " + internal);
    // The HANDLE ABEND state goes aside and comes back with the others.
    auto handle_abend = [&](int flag) {
      gen.push_back("MOVE 0 TO VANTRELL-JUMP");
      gen.push_back("MOVE 17 TO VANTRELL-CMD");
      gen.push_back("MOVE 1 TO VANTRELL-NFLAGS");
      gen.push_back("MOVE 0 TO VANTRELL-NARGS");
      gen.push_back("MOVE " + std::to_string(flag) + " TO VANTRELL-FC(1)");
      gen.push_back("CALL \"VANTRELL_HANDLE_ABEND\" USING DFHEIBLK VANTRELL-ARGS END-CALL");
    };
    if (internal == "PUSH HANDLE") {
      // VANTRELL-HANDLERS holds 128 + 257 halfwords, 770 bytes, which is the size of each
      // VANTRELL-SAVE entry. A push beyond 16 levels saves nothing but still clears the tables.
      gen.push_back("IF VANTRELL-DEPTH < 16 ADD 1 TO VANTRELL-DEPTH "
                    "MOVE VANTRELL-HANDLERS TO VANTRELL-SAVE(VANTRELL-DEPTH) END-IF");
      gen.push_back("MOVE LOW-VALUES TO VANTRELL-HANDLERS");
      handle_abend(1);
    } else {
      // A POP at depth 0 leaves the tables as they are.
      gen.push_back("IF VANTRELL-DEPTH > 0 MOVE VANTRELL-SAVE(VANTRELL-DEPTH) TO VANTRELL-HANDLERS "
                    "SUBTRACT 1 FROM VANTRELL-DEPTH END-IF");
      handle_abend(2);
    }
  }
  if (errors_.size() != stmt_error_count) return end;

  if (internal.empty()) {
    // RESP and RESP2 are set before the jump checks, so they hold the response even when the
    // program then leaves.
    if (resp) gen.push_back("MOVE EIBRESP TO " + arg_text(resp->arg_begin, resp->arg_end));
    if (resp2) gen.push_back("MOVE EIBRESP2 TO " + arg_text(resp2->arg_begin, resp2->arg_end));
    // -1 in jump: the program must leave (ABEND, or the terminal is gone).
    gen.push_back("IF VANTRELL-JUMP = -1 GOBACK END-IF");
    if (leaves) gen.push_back("GOBACK");
    if (returns) gen.push_back("IF EIBRESP = 0 GOBACK END-IF");
  }

  Edit ed;
  ed.begin = ex.begin;
  // The edit replaces everything from EXEC through END-EXEC; its lines are filled in by
  // finish_unit.
  ed.end = t_[end].end;
  ed.at = origin(ex.begin);
  Pending p;
  p.edit = edits_.size();
  p.unit = unit_index;
  p.before = std::move(gen);
  // Handler code is added only when neither RESP nor NOHANDLE was given; RECEIVE and RECEIVE MAP
  // get the key checks as well. The commands with their own branches above get none.
  if (internal.empty() && !resp && !nohandle) p.kind = (cmd_name == "RECEIVE MAP" || cmd_name == "RECEIVE") ? "aid" : "cond";
  edits_.push_back(std::move(ed));
  pending_.push_back(std::move(p));
  return end;
}

// ---------------------------------------------------------------------------
// The end of a program: its frame, and the handler code of its statements
// (which needs every label the program names).

void Translator::finish_unit(size_t ui) {
  // Completes each Pending edit of unit ui with handler code and packs it into lines, then inserts
  // the frame (working storage, linkage, start code) when the unit has a procedure division.
  Unit& u = units_[ui];
  const bool handlers = u.uses_cond || u.uses_aid;
  // GO TO L1 L2 ... DEPENDING ON var jumps to the k-th label for value k, matching label_number. A
  // value of 0 or out of range falls through to the next statement.
  auto goto_list = [&](const std::string& var) {
    std::string s = "GO TO";
    for (const auto& l : u.labels) s += " " + l;
    return s + " DEPENDING ON " + var;
  };
  for (auto& p : pending_) {
    if (p.unit != ui) continue;
    std::vector<std::string> g = std::move(p.before);
    if (!p.kind.empty()) {
      if (p.kind == "aid" && u.uses_aid) {
        // FUNCTION ORD gives the byte's value plus 1, the same slot HANDLE AID filled: an EIBAID
        // byte of value 125 reads VANTRELL-HA(126).
        g.push_back("COMPUTE VANTRELL-K = FUNCTION ORD(EIBAID)");
        g.push_back("MOVE VANTRELL-HA(VANTRELL-K) TO VANTRELL-H");
        // A key without a handler of its own falls back to slot 257, except when EIBAID is X"27".
        g.push_back("IF VANTRELL-H = 0 AND EIBAID NOT = X\"27\" MOVE VANTRELL-HA(257) TO VANTRELL-H END-IF");
        if (!u.labels.empty()) g.push_back("IF VANTRELL-H > 0 " + goto_list("VANTRELL-H") + " END-IF");
      }
      g.push_back("IF EIBRESP NOT = 0");
      std::string guard;
      if (u.uses_cond) {
        g.push_back("MOVE 0 TO VANTRELL-H");
        // Only responses from 1 to 127 index the 128 condition slots; others leave H at 0.
        g.push_back("IF EIBRESP > 0 AND EIBRESP < 128 MOVE VANTRELL-HC(EIBRESP + 1) TO VANTRELL-H END-IF");
        // ERROR catches every condition without a handler of its own.
        g.push_back("IF VANTRELL-H = 0 MOVE VANTRELL-HC(2) TO VANTRELL-H END-IF");
        if (!u.labels.empty()) g.push_back("IF VANTRELL-H > 0 " + goto_list("VANTRELL-H") + " END-IF");
        // The checks below run only when no condition handler was found; an ignored condition's -1
        // also stops them.
        guard = "VANTRELL-H = 0 AND ";
      }
      // A positive VANTRELL-JUMP selects the HANDLE ABEND LABEL paragraph by its number.
      if (u.uses_abend_label && !u.labels.empty())
        g.push_back("IF " + guard + "VANTRELL-JUMP > 0 " + goto_list("VANTRELL-JUMP") + " END-IF");
      if (u.uses_abend_program)
        g.push_back("IF " + guard +
                    "VANTRELL-JUMP = 32767 MOVE 0 TO VANTRELL-JUMP MOVE 14 TO VANTRELL-CMD "
                    "MOVE 0 TO VANTRELL-NFLAGS MOVE 1 TO VANTRELL-NARGS MOVE 2 TO VANTRELL-AC(1) "
                    "SET VANTRELL-AP(1) TO ADDRESS OF VANTRELL-ABPGM MOVE 8 TO VANTRELL-AL(1) "
                    "CALL \"VANTRELL_XCTL\" USING DFHEIBLK VANTRELL-ARGS END-CALL GOBACK END-IF");
      // No handler: the task ends, as CICS ends it for an unhandled condition.
      g.push_back("IF " + guard +
                  "EIBRESP > 0 MOVE EIBRESP TO VANTRELL-RET MOVE 0 TO VANTRELL-NFLAGS VANTRELL-NARGS "
                  "CALL \"VANTRELL_ABEND_SECTION\" USING DFHEIBLK VANTRELL-ARGS END-CALL END-IF");
      g.push_back("END-IF");
    }
    // p.before is moved from, and each unit is finished once, so each Pending edit gets its lines
    // once.
    pack(edits_[p.edit].lines, g);
  }

  // A unit without PROCEDURE DIVISION gets no frame.
  if (!u.proc) return;
  // Working storage: the argument block, the temporaries, the handlers.
  std::vector<std::string> ws = {
      "01 VANTRELL-ARGS.",
      "  05 VANTRELL-CMD PIC S9(9) COMP-5 VALUE 0.",
      "  05 VANTRELL-NFLAGS PIC S9(9) COMP-5 VALUE 0.",
      "  05 VANTRELL-NARGS PIC S9(9) COMP-5 VALUE 0.",
      "  05 VANTRELL-JUMP PIC S9(9) COMP-5 VALUE 0.",
      "  05 VANTRELL-RET PIC S9(9) COMP-5 VALUE 0.",
      "  05 FILLER PIC X(8) VALUE \"MERROVEL\".",
      "  05 FILLER PIC X(128) VALUE SPACES.",
      "  05 VANTRELL-FC PIC S9(4) COMP-5 OCCURS 32.",
      "  05 VANTRELL-AC PIC S9(4) COMP-5 OCCURS 32.",
      "  05 FILLER PIC X(4) VALUE LOW-VALUES.",
      "  05 VANTRELL-AP USAGE POINTER OCCURS 32.",
      "  05 VANTRELL-AL PIC S9(9) COMP-5 OCCURS 32.",
      "  05 FILLER PIC X(32) VALUE LOW-VALUES.",
      "  05 FILLER PIC X(8) VALUE \"MERROVEL\".",
      "01 VANTRELL-N PIC S9(9) COMP-5 OCCURS 32.",
      "01 VANTRELL-P USAGE POINTER OCCURS 32.",
      "01 VANTRELL-LABEL PIC S9(9) COMP-5 VALUE 0.",
      "01 VANTRELL-H PIC S9(4) COMP-5 VALUE 0.",
      "01 VANTRELL-K PIC S9(4) COMP-5 VALUE 0.",
      "01 VANTRELL-ABPGM PIC X(8) VALUE SPACES.",
      "01 VANTRELL-HANDLERS.",
      "  05 VANTRELL-HC PIC S9(4) COMP-5 OCCURS 128.",
      "  05 VANTRELL-HA PIC S9(4) COMP-5 OCCURS 257.",
      "01 VANTRELL-DEPTH PIC S9(4) COMP-5 VALUE 0.",
      "01 VANTRELL-R1 PIC S9(8) COMP VALUE 0.",
      "01 VANTRELL-R2 PIC S9(8) COMP VALUE 0.",
      "01 VANTRELL-RC PIC S9(9) COMP-5 VALUE 0.",
      "01 VANTRELL-SAVED.",
      "  05 VANTRELL-SAVE PIC X(770) OCCURS 16.",
  };
  // The literal temporaries follow the fixed items in working storage.
  ws.insert(ws.end(), u.literal_decls.begin(), u.literal_decls.end());
  std::vector<std::string> link;
  // DFHEIBLK and a one-byte DFHCOMMAREA are added only when the program does not declare them.
  if (!u.has_eib) link.push_back("COPY DFHEIBLK.");
  if (!u.has_ca) link.push_back("01 DFHCOMMAREA PIC X.");

  // A zero-width edit. Its order (0 working storage, 1 linkage, 2 start code) keeps those blocks
  // in that sequence when they land on the same Pos.
  auto insert = [&](Pos at, Origin o, std::vector<std::string> lines, int order) {
    Edit ed;
    ed.begin = ed.end = at;
    ed.lines = std::move(lines);
    ed.at = o;
    ed.order = order;
    edits_.push_back(std::move(ed));
  };
  if (u.ws_after) {
    insert(*u.ws_after, u.ws_origin, ws, 0);
  } else {
    // Without a WORKING-STORAGE SECTION, one is inserted before the next data section header or
    // before PROCEDURE DIVISION, with DATA DIVISION added when missing.
    Pos at = u.before_ws_next ? *u.before_ws_next : *u.proc;
    std::vector<std::string> lines;
    if (!u.data_div) lines.push_back("DATA DIVISION.");
    lines.push_back("WORKING-STORAGE SECTION.");
    lines.insert(lines.end(), ws.begin(), ws.end());
    insert(at, origin(at), lines, 0);
  }
  if (!link.empty()) {
    if (u.link_after) {
      insert(*u.link_after, u.link_origin, link, 1);
    } else {
      // A missing LINKAGE SECTION goes before REPORT or SCREEN, or before PROCEDURE DIVISION.
      Pos at = u.before_link_next ? *u.before_link_next : *u.proc;
      link.insert(link.begin(), "LINKAGE SECTION.");
      insert(at, origin(at), link, 1);
    }
  }
  // BEGIN SECTION at the start of the program and of each section. The
  // call clears EIBRESP, EIBRESP2 and RETURN-CODE, which a section may be
  // performed to look at: they are kept across it.
  const std::vector<std::string> begin = {
      "MOVE EIBRESP TO VANTRELL-R1 MOVE EIBRESP2 TO VANTRELL-R2 MOVE RETURN-CODE TO VANTRELL-RC",
      "MOVE 0 TO VANTRELL-JUMP MOVE 0 TO VANTRELL-NFLAGS MOVE 1 TO VANTRELL-NARGS",
      "MOVE 0 TO VANTRELL-AC(1) SET VANTRELL-AP(1) TO ADDRESS OF DFHCOMMAREA MOVE EIBCALEN TO VANTRELL-AL(1)",
      "CALL \"VANTRELL_BEGIN_SECTION\" USING DFHEIBLK VANTRELL-ARGS END-CALL",
      "MOVE VANTRELL-R1 TO EIBRESP MOVE VANTRELL-R2 TO EIBRESP2 MOVE VANTRELL-RC TO RETURN-CODE."};
  // The start code ends with a period, closing its sentence. The program's start code also resets
  // the handler tables and the push depth when the unit uses handlers.
  if (u.start_after) {
    std::vector<std::string> start = begin;
    if (handlers) start.push_back("MOVE LOW-VALUES TO VANTRELL-HANDLERS MOVE 0 TO VANTRELL-DEPTH.");
    insert(*u.start_after, u.proc_origin, start, 2);
  }
  for (const auto& [at, o] : u.sections) {
    // The section that already holds the program's start code, which is the case after
    // DECLARATIVES, is not given a second copy.
    if (u.start_after && at == *u.start_after) continue;
    insert(at, o, begin, 2);
  }
}

// ---------------------------------------------------------------------------
// Output.

class Writer {
 public:
  // Writes lines and puts in a #line marker whenever a line does not directly follow the previous
  // one in the same file.
  explicit Writer(const Expanded& e) : e_(e) {}
  void line(const std::string& text, Origin o) {
    if (o.file != file_ || o.line != next_) {
      out_ += "#line " + std::to_string(o.line) + " " + quote(e_.files[o.file]) + "\n";
    }
    out_ += text;
    out_ += '\n';
    file_ = o.file;
    next_ = o.line + 1;
  }
  std::string take() { return std::move(out_); }

 private:
  const Expanded& e_;
  std::string out_;
  // -1 matches no file, so the first line written always gets a marker.
  int file_ = -1;
  int next_ = 0;
};

// merge_dfh must come first, because scan relies on the merged tokens. Any error means the Result
// carries the errors and no COBOL.
Result Translator::run() {
  merge_dfh();
  scan();
  Result r;
  if (!errors_.empty()) {
    r.errors = std::move(errors_);
    return r;
  }
  // Sorting by position, then by order; a stable sort keeps equal edits in the order they were
  // recorded.
  std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
    if (!(a.begin == b.begin)) return a.begin < b.begin;
    return a.order < b.order;
  });
  Writer w(e_);
  const auto& L = e_.lines;
  std::string pending;
  int li = 0, col = 0;
  auto rest_of = [&](int line, int from) {
    std::string_view t = L[line].text;
    return from < static_cast<int>(t.size()) ? std::string(t.substr(from)) : std::string();
  };
  Origin pending_at = L.empty() ? Origin{} : L[0].at;
  // pending collects the text of line li up to col, and pending_at holds its origin.
  bool started = false;  // pending holds text of line li
  // Writes the rest of line li and goes to the next one. What is left of a
  // line after a statement is dropped when blank.
  auto finish_line = [&] {
    pending += rest_of(li, col);
    if (!(started && col > 0 && pending.find_first_not_of(' ') == std::string::npos))
      w.line(pending, started ? pending_at : L[li].at);
    pending.clear();
    started = false;
    ++li;
    col = 0;
  };
  for (const Edit& ed : edits_) {
    while (li < ed.begin.line) finish_line();
    if (!started) pending_at = L[li].at;
    started = true;
    std::string_view t = L[li].text;
    // Copies the source text between the last edit and this one.
    if (ed.begin.col > col) pending += std::string(t.substr(col, std::min<int>(ed.begin.col, t.size()) - col));
    if (ed.is_inline) {
      pending += ed.inline_text;
    } else {
      // Before a block of lines, the text collected so far is written when it has anything but
      // blanks.
      if (pending.find_first_not_of(' ') != std::string::npos) w.line(pending, pending_at);
      pending.clear();
      for (const auto& g : ed.lines) w.line(" " + g, ed.at);
      started = false;
    }
    // Goes on after the edit's end; lines wholly inside a multi-line statement are skipped.
    li = ed.end.line;
    col = ed.end.col;
    if (!started) {
      // The rest of the line goes on a line of its own, where it was.
      pending = std::string(col, ' ');
      pending_at = L[li].at;
      started = true;
    }
  }
  while (li < static_cast<int>(L.size())) finish_line();
  r.cobol = w.take();
  return r;
}

}  // namespace

// The Expanded lives here and the Translator holds a reference to it, while its lines view
// `expanded`, so the caller's text must stay alive until translate returns.
Result translate(std::string_view expanded, const std::string& source_name) {
  Expanded e = split_lines(expanded, source_name);
  Translator t(e, lex(e));
  return t.run();
}

}  // namespace vantrell::translate

#include "tools/files/idcams.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

namespace vantrell::files {

namespace catalog = vantrell_config::catalog;

namespace {

// Each line is cut to this many characters in parse before comments or continuations are looked
// at, so nothing from column 73 on is ever read.
constexpr size_t kLastColumn = 72;
// The largest record a cluster may have: every process that opens the file
// holds a record area of this size.
constexpr uint32_t kMaxRecord = 1 << 20;

// Upper-cases ASCII letters only; every other byte, including any outside ASCII, is kept as it is.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Newline and carriage return are left out because parse has already split the lines and removed a
// trailing CR.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// ---- Reading the text -------------------------------------------------------

// The text of one statement, each character with its line.
struct Pending {
  // text and lines run in parallel: lines[i] is the input line of text[i], so a token or error can
  // name the line it started on even after continuations.
  std::string text;
  std::vector<int> lines;
  int first = 0;
  void add(char c, int line) {
    // first is the line of the first character added; reset only by replacing the whole Pending.
    if (text.empty()) first = line;
    text += c;
    lines.push_back(line);
  }
  bool empty() const {
    // Also true for an empty text (all_of over nothing), so a run of blanks or a lone ";" part
    // yields no statement.
    return std::all_of(text.begin(), text.end(), [](char c) { return blank(c); });
  }
};

// Reads tokens from one Pending, with pos as the only cursor; commas count as blanks between
// tokens, so KEYS(64,0) and KEYS(64 0) read the same.
struct Tokenizer {
  const Pending& p;
  size_t pos = 0;
  enum class Kind { End, Open, Close, Equals, Word, Quoted };
  struct Token {
    Kind kind = Kind::End;
    std::string text;
    int line = 0;
  };

  Result<Token> next() {
    while (pos < p.text.size() && (blank(p.text[pos]) || p.text[pos] == ',')) ++pos;
    // At the end, the End token carries the line of the last character (or first when there is
    // none), which the "not closed" messages use.
    if (pos >= p.text.size()) return Token{Kind::End, "", p.lines.empty() ? p.first : p.lines.back()};
    const int line = p.lines[pos];
    const char c = p.text[pos];
    if (c == '(') return ++pos, Token{Kind::Open, "(", line};
    if (c == ')') return ++pos, Token{Kind::Close, ")", line};
    if (c == '=') return ++pos, Token{Kind::Equals, "=", line};
    // A quoted name runs to the next lone quote, and a doubled quote inside it gives one quote:
    // 'A''B' becomes the text A'B.
    if (c == '\'') {
      std::string out;
      for (++pos;; ++pos) {
        if (pos >= p.text.size()) return Err(fmt::format("line {}: a quoted name is not closed", line));
        if (p.text[pos] == '\'') {
          if (pos + 1 < p.text.size() && p.text[pos + 1] == '\'') {
            out += '\'';
            ++pos;
            continue;
          }
          ++pos;
          return Token{Kind::Quoted, out, line};
        }
        out += p.text[pos];
      }
    }
    // A word stops at a blank, comma, parenthesis, "=" or quote, so MAXCC=8 yields three tokens
    // and A'B' yields the word A followed by the quoted B; it always has at least one character
    // because those cases were taken above.
    std::string out;
    while (pos < p.text.size()) {
      const char d = p.text[pos];
      if (blank(d) || d == ',' || d == '(' || d == ')' || d == '=' || d == '\'') break;
      out += d;
      ++pos;
    }
    return Token{Kind::Word, out, line};
  }

  // next changes nothing but pos, so restoring pos makes the token come again on the next call.
  Result<Token> peek() {
    const size_t at = pos;
    auto t = next();
    pos = at;
    return t;
  }

  // Operands up to a ")" (inside a list) or the end. IDCAMS nests two or
  // three deep; a text that nests deeper than this is refused before the
  // recursion could exhaust the stack.
  static constexpr int kMaxDepth = 32;
  int depth = 0;
  // The depth check comes before the increment, and Leave undoes the increment on every return.
  // The top level is call 1, so lists nested 32 deep are accepted and the 33rd "(" is refused.
  Result<std::vector<Node>> items(bool in_list, int open_line) {
    if (depth > kMaxDepth) return Err(fmt::format("line {}: parentheses nested too deep", open_line));
    ++depth;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth};
    std::vector<Node> out;
    for (;;) {
      auto t = next();
      if (!t.ok()) return Err(t.error());
      switch (t->kind) {
        case Kind::End:
          // Reaching the end inside a list means a "(" was not closed; the error names the line of
          // that "(".
          if (in_list) return Err(fmt::format("line {}: a parenthesis opened here is not closed", open_line));
          return out;
        case Kind::Close:
          if (!in_list) return Err(fmt::format("line {}: \")\" without \"(\"", t->line));
          return out;
        // A "(" with no word before it becomes a node with an empty word and the list, as in
        // DELETE (A B) after flush has split it.
        case Kind::Open: {
          auto inner = items(true, t->line);
          if (!inner.ok()) return Err(inner.error());
          Node n;
          n.has_list = true;
          n.list = std::move(inner.value());
          n.line = t->line;
          out.push_back(std::move(n));
          break;
        }
        // "=" becomes an ordinary unquoted word node "=", which set looks for.
        case Kind::Equals:
        case Kind::Word:
        case Kind::Quoted: {
          Node n;
          n.word = t->text;
          n.quoted = t->kind == Kind::Quoted;
          n.line = t->line;
          // Only an unquoted word takes the list that follows it, so KEYS(64 0) is one node. peek
          // skips blanks, so KEYS (64 0) is read the same way; after a quoted name or "=" a list
          // stays a node of its own.
          if (t->kind == Kind::Word) {
            auto after = peek();
            if (!after.ok()) return Err(after.error());
            if (after->kind == Kind::Open) {
              (void)next();
              auto inner = items(true, after->line);
              if (!inner.ok()) return Err(inner.error());
              n.has_list = true;
              n.list = std::move(inner.value());
            }
          }
          out.push_back(std::move(n));
          break;
        }
      }
    }
  }
};

// Statements of one run of text ended by a line without continuation
// (several when ";" separates them).
void flush(Pending& p, Parsed& out) {
  // A run with nothing but blanks is dropped, and the Pending is reset so the next line starts a
  // fresh statement.
  if (p.empty()) {
    p = Pending{};
    return;
  }
  // ";" outside quotes ends a statement.
  std::vector<Pending> parts(1);
  // The quote state flips at each quote, so a doubled quote inside a name flips twice and the ";"
  // inside stays text.
  bool quoted = false;
  for (size_t i = 0; i < p.text.size(); ++i) {
    const char c = p.text[i];
    if (c == '\'') quoted = !quoted;
    // The ";" itself goes into no part, and each character keeps its own line in the new part.
    if (c == ';' && !quoted) {
      parts.emplace_back();
      continue;
    }
    parts.back().add(c, p.lines[i]);
  }
  // Each part is tokenized on its own: an error in one is recorded at its first line and the other
  // parts are still read.
  for (auto& part : parts) {
    if (part.empty()) continue;
    Tokenizer tk{part};
    auto all = tk.items(false, part.first);
    if (!all.ok()) {
      out.errors.push_back({part.first, all.error().message()});
      continue;
    }
    std::vector<Node>& nodes = all.value();
    // A verb written right before a list, as in DELETE(A B) or DELETE (A B), was joined to that
    // list by items. The list is split off into a bare list node after the verb, so remove finds
    // the names as its first operand.
    if (!nodes.empty() && nodes.front().has_list && !nodes.front().word.empty()) {
      // DELETE (A B): the list after the command is its first operand.
      Node list;
      list.has_list = true;
      list.list = std::move(nodes.front().list);
      list.line = nodes.front().line;
      nodes.front().has_list = false;
      nodes.front().list.clear();
      nodes.insert(nodes.begin() + 1, std::move(list));
    }
    // After the split the front node can only carry a list if it had no word at all, as in a
    // statement that begins with "(".
    if (nodes.empty() || nodes.front().quoted || nodes.front().word.empty() || nodes.front().has_list) {
      out.errors.push_back({part.first, "a statement must begin with its command"});
      continue;
    }
    Statement s;
    // The verb is upper-cased but may still be a short form such as DEF; interpret and describe
    // map it to the full name.
    s.verb = upper(nodes.front().word);
    s.line = nodes.front().line;
    s.operands.assign(std::make_move_iterator(nodes.begin() + 1), std::make_move_iterator(nodes.end()));
    out.statements.push_back(std::move(s));
  }
  // The Pending is always reset, even when every part had errors.
  p = Pending{};
}

// ---- Keywords -----------------------------------------------------------------

struct Keyword {
  // name is the full form that canonical returns for any of the spellings.
  const char* name;
  std::initializer_list<const char*> short_forms;
};

// Every keyword known here with the short forms IDCAMS users write.
const Keyword kKeywords[] = {
    {"DEFINE", {"DEF"}},
    {"CLUSTER", {"CL"}},
    {"ALTERNATEINDEX", {"AIX"}},
    {"PATH", {}},
    {"DATA", {}},
    {"INDEX", {"IX"}},
    {"NAME", {}},
    {"INDEXED", {"IXD"}},
    {"NUMBERED", {"NUMD"}},
    {"NONINDEXED", {"NIXD"}},
    {"LINEAR", {"LIN"}},
    {"KEYS", {}},
    {"RECORDSIZE", {"RECSZ"}},
    {"RELATE", {"REL"}},
    {"UNIQUEKEY", {"UNQK"}},
    {"NONUNIQUEKEY", {"NUNQK", "NUKEY"}},
    {"UPGRADE", {"UPG"}},
    {"NOUPGRADE", {"NUPG"}},
    {"PATHENTRY", {"PENT"}},
    {"UPDATE", {"UPD"}},
    {"NOUPDATE", {"NUPD"}},
    {"BLDINDEX", {"BIX"}},
    {"DELETE", {"DEL"}},
    {"PURGE", {"PRG"}},
    {"NOPURGE", {"NPRG"}},
    {"SCRATCH", {"SCR"}},
    {"NOSCRATCH", {"NSCR"}},
    {"ERASE", {"ERAS"}},
    {"NOERASE", {"NERAS"}},
    {"NONVSAM", {"NVSAM"}},
    {"REPRO", {}},
    {"INFILE", {"IFILE"}},
    {"OUTFILE", {"OFILE"}},
    {"INDATASET", {"IDS"}},
    {"OUTDATASET", {"ODS"}},
    {"REPLACE", {"REP"}},
    {"NOREPLACE", {"NREP"}},
    {"REUSE", {"RUS"}},
    {"NOREUSE", {"NRUS"}},
    {"SKIP", {}},
    {"COUNT", {}},
    {"LISTCAT", {"LISTC"}},
    {"ENTRIES", {"ENT"}},
    {"LEVEL", {"LVL"}},
    {"ALL", {}},
    {"SET", {}},
    {"MAXCC", {}},
    {"LASTCC", {}},
    {"INTERNALSORT", {"ISORT"}},
    {"EXTERNALSORT", {"ESORT"}},
    {"WORKFILES", {"WFILE"}},
    {"CATALOG", {"CAT"}},
};

// Operands about space, volumes, sharing and the like: they have no
// counterpart in an indexed file on Linux and are accepted as they are.
const Keyword kIgnored[] = {
    {"CYLINDERS", {"CYL"}},
    {"TRACKS", {"TRK"}},
    {"RECORDS", {"REC"}},
    {"KILOBYTES", {"KB"}},
    {"MEGABYTES", {"MB"}},
    {"VOLUMES", {"VOL"}},
    {"SHAREOPTIONS", {"SHR"}},
    {"FREESPACE", {"FSPC"}},
    {"CONTROLINTERVALSIZE", {"CISZ", "CNVSZ"}},
    {"BUFFERSPACE", {"BUFSP", "BUFSPC"}},
    {"SPEED", {}},
    {"RECOVERY", {"RCVY"}},
    {"SPANNED", {"SPND"}},
    {"NONSPANNED", {"NSPND"}},
    {"IMBED", {"IMBD"}},
    {"NOIMBED", {"NIMBD"}},
    {"REPLICATE", {"REPL"}},
    {"NOREPLICATE", {"NREPL"}},
    {"OWNER", {}},
    {"FOR", {}},
    {"TO", {}},
    {"DATACLASS", {"DATACLAS"}},
    {"STORAGECLASS", {"STORCLAS"}},
    {"MANAGEMENTCLASS", {"MGMTCLAS"}},
    {"LOG", {}},
    {"BWO", {}},
    {"WRITECHECK", {"WCK"}},
    {"NOWRITECHECK", {"NWCK"}},
    {"UNIQUE", {"UNQ"}},
    {"SUBALLOCATION", {"SUBAL"}},
    {"MODEL", {}},
    {"EXCEPTIONEXIT", {"EEXT"}},
    {"ORDERED", {"ORD"}},
    {"UNORDERED", {"UNORD"}},
    {"LOGSTREAMID", {"LSID"}},
    {"FRLOG", {}},
    {"REUSE", {"RUS"}},
    {"NOREUSE", {"NRUS"}},
    {"ERASE", {"ERAS"}},
    {"NOERASE", {"NERAS"}},
    {"ATTEMPTS", {"ATT"}},
    {"AUTHORIZATION", {"AUTH"}},
    {"CODE", {}},
    {"ACCOUNT", {"ACCT"}},
    {"CATALOG", {"CAT"}},
    {"FILE", {}},
    {"ENVIRONMENT", {"ENV"}},
};

// The full name of a keyword written in full or short; "" when unknown.
std::string canonical(const std::string& word, const Keyword* table, size_t n) {
  // Compares upper-cased, so case does not matter, and returns the full name for either spelling:
  // "nunqk" and "NUKEY" both give "NONUNIQUEKEY". The tables are searched in order, first match
  // wins.
  const std::string w = upper(word);
  for (size_t i = 0; i < n; ++i) {
    if (w == table[i].name) return w;
    for (const char* s : table[i].short_forms)
      if (w == s) return table[i].name;
  }
  return "";
}
std::string keyword(const std::string& word) { return canonical(word, kKeywords, std::size(kKeywords)); }
bool ignored(const std::string& word) { return !canonical(word, kIgnored, std::size(kIgnored)).empty(); }

// ---- Operand helpers ----------------------------------------------------------

Error at(const Node& n, const std::string& message) { return Error(fmt::format("line {}: {}", n.line, message)); }

// A quoted name is kept as written and an unquoted one is upper-cased; both must pass
// catalog::valid_name. A name followed by a list is refused.
Result<std::string> name_of(const Node& n, const char* what) {
  std::string name = n.quoted ? n.word : upper(n.word);
  if (n.has_list || !catalog::valid_name(name))
    return Err(at(n, fmt::format("'{}' is not a valid {} (qualifiers of letters, digits, @ # $ or -, each "
                                 "beginning with a letter, @, # or $, separated by \".\", 44 characters at most)",
                                 n.word, what)));
  return name;
}

// The one value of KEYWORD(value).
Result<const Node*> single(const Node& n, const char* keyword_name) {
  // Refuses KEYWORD without parentheses, with none or several values, or with a nested list as its
  // value.
  if (!n.has_list || n.list.size() != 1 || n.list[0].has_list)
    return Err(at(n, fmt::format("{} takes one value in parentheses", keyword_name)));
  return &n.list[0];
}

// from_chars must use the whole word, so "12X", "-1", "+3" and a leading blank are refused. A
// value past uint64_t is refused as out of range, and so is any value above max.
Result<uint64_t> number(const Node& n, const char* what, uint64_t max) {
  const std::string& w = n.word;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (n.quoted || n.has_list || w.empty() || ec != std::errc() || end != w.data() + w.size() || v > max)
    return Err(at(n, fmt::format("{} must be a whole number of at most {}, not '{}'", what, max, w)));
  return v;
}

// KEYWORD(a b): two numbers.
Result<std::pair<uint32_t, uint32_t>> pair_of(const Node& n, const char* keyword_name, const char* first,
                                              const char* second) {
  if (!n.has_list || n.list.size() != 2)
    return Err(at(n, fmt::format("{} takes two numbers: {}({} {})", keyword_name, keyword_name, first, second)));
  // Both values are capped at 0x7FFFFFFF, so the cast to uint32_t below keeps them whole.
  auto a = number(n.list[0], first, 0x7FFFFFFF);
  if (!a.ok()) return Err(a.error());
  auto b = number(n.list[1], second, 0x7FFFFFFF);
  if (!b.ok()) return Err(b.error());
  return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(*a), static_cast<uint32_t>(*b)};
}

// The keyword of an operand, or an error for an operand nobody knows.
Result<std::string> operand_keyword(const Node& n) {
  // Keywords are looked up before the ignored table, so REUSE, NOREUSE, ERASE, NOERASE and
  // CATALOG, which are in both, come back as keywords and each statement decides about them. An
  // empty string means an ignored operand that callers skip.
  if (n.quoted || n.word.empty()) return Err(at(n, "an operand was expected here"));
  const std::string k = keyword(n.word);
  if (!k.empty()) return k;
  if (ignored(n.word)) return std::string();
  return Err(at(n, fmt::format("unknown operand '{}'", n.word)));
}

// A flag operand must not carry values.
Result<void> flag(const Node& n, const std::string& k) {
  // Used for operands that are on or off, such as UNIQUEKEY or PURGE: UNIQUEKEY(X) is refused.
  if (n.has_list) return Err(at(n, fmt::format("{} takes no values", k)));
  return {};
}

// ---- Statements ----------------------------------------------------------------

// The attributes DEFINE CLUSTER and DEFINE ALTERNATEINDEX read, from the
// entry's own operands and its DATA component's.
struct Attributes {
  // Each field stays empty unless written, so the defaults in define apply only to what the text
  // leaves out.
  std::optional<std::string> name, relate;
  std::optional<std::pair<uint32_t, uint32_t>> keys, recordsize;
  std::optional<std::string> organization;
  std::optional<bool> unique, upgrade;
};

// is_aix selects the keywords of an alternate index against those of a cluster, and data_part
// marks the operands of DATA(...). RELATE inside DATA, or UNIQUEKEY on a cluster, matches no
// branch and gets "does not belong here". A repeated keyword overwrites the earlier value.
Result<void> read_attributes(const std::vector<Node>& operands, bool is_aix, bool data_part, Attributes& a) {
  for (const Node& n : operands) {
    auto k = operand_keyword(n);
    if (!k.ok()) return Err(k.error());
    if (k->empty()) continue;
    if (*k == "NAME") {
      auto v = single(n, "NAME");
      if (!v.ok()) return Err(v.error());
      auto name = name_of(**v, "name");
      if (!name.ok()) return Err(name.error());
      // The DATA component's own name is the name of a part the indexed
      // file does not have apart.
      if (!data_part) a.name = *name;
    } else if (*k == "KEYS") {
      auto p = pair_of(n, "KEYS", "length", "offset");
      if (!p.ok()) return Err(p.error());
      a.keys = *p;
    } else if (*k == "RECORDSIZE") {
      auto p = pair_of(n, "RECORDSIZE", "average", "maximum");
      if (!p.ok()) return Err(p.error());
      a.recordsize = *p;
    } else if (!is_aix && (*k == "INDEXED" || *k == "NUMBERED" || *k == "NONINDEXED" || *k == "LINEAR")) {
      if (auto f = flag(n, *k); !f.ok()) return f;
      a.organization = *k;
    } else if (is_aix && !data_part && *k == "RELATE") {
      auto v = single(n, "RELATE");
      if (!v.ok()) return Err(v.error());
      auto name = name_of(**v, "cluster name");
      if (!name.ok()) return Err(name.error());
      a.relate = *name;
    } else if (is_aix && (*k == "UNIQUEKEY" || *k == "NONUNIQUEKEY")) {
      if (auto f = flag(n, *k); !f.ok()) return f;
      a.unique = *k == "UNIQUEKEY";
    } else if (is_aix && (*k == "UPGRADE" || *k == "NOUPGRADE")) {
      if (auto f = flag(n, *k); !f.ok()) return f;
      a.upgrade = *k == "UPGRADE";
    } else if (*k == "REUSE" || *k == "NOREUSE" || *k == "ERASE" || *k == "NOERASE" || *k == "CATALOG") {
      continue;
    } else {
      return Err(at(n, fmt::format("{} does not belong here", *k)));
    }
  }
  return {};
}

// DEFINE CLUSTER|ALTERNATEINDEX (...) [DATA (...)] [INDEX (...)]
Result<Attributes> define_entry(const Statement& s, bool is_aix) {
  // Operand 0 is CLUSTER(...) or ALTERNATEINDEX(...) itself and is read after this loop. DATA
  // values are read first, so where the entry and DATA both set, say, KEYS, the entry's value is
  // the one kept.
  Attributes a;
  for (size_t i = 1; i < s.operands.size(); ++i) {
    const Node& n = s.operands[i];
    auto k = operand_keyword(n);
    if (!k.ok()) return Err(k.error());
    // DATA or INDEX without a list does not take this branch and ends in the error below.
    if ((*k == "DATA" || *k == "INDEX") && n.has_list) {
      if (*k == "DATA") {
        if (auto r = read_attributes(n.list, is_aix, true, a); !r.ok()) return Err(r.error());
      }
      continue;  // the INDEX component has nothing an indexed file keeps
    }
    if (*k == "CATALOG") continue;
    return Err(at(n, fmt::format("'{}' does not belong here: write DATA(...) or INDEX(...)", n.word)));
  }
  // define has already checked that there is an operand 0.
  const Node& entry = s.operands[0];
  if (!entry.has_list) return Err(at(entry, "the entry's operands must be in parentheses"));
  if (auto r = read_attributes(entry.list, is_aix, false, a); !r.ok()) return Err(r.error());
  if (!a.name) return Err(at(entry, "NAME is missing"));
  return a;
}

Result<Command> define(const Statement& s) {
  if (s.operands.empty()) return Err(Error(fmt::format("line {}: DEFINE of what?", s.line)));
  const Node& what = s.operands[0];
  // A quoted word gives no keyword and ends in the "not supported" error at the end.
  const std::string k = what.quoted ? "" : keyword(what.word);
  if (k == "CLUSTER") {
    auto a = define_entry(s, false);
    if (!a.ok()) return Err(a.error());
    // A cluster that does not say its organization is taken as INDEXED.
    if (a->organization && *a->organization != "INDEXED")
      return Err(at(what, fmt::format("{} clusters are not kept here: only INDEXED clusters (key-sequenced), "
                                      "each an indexed data file",
                                      *a->organization)));
    catalog::Cluster c;
    c.name = *a->name;
    // IDCAMS's own defaults.
    const auto keys = a->keys.value_or(std::pair<uint32_t, uint32_t>{64, 0});
    const auto size = a->recordsize.value_or(std::pair<uint32_t, uint32_t>{4089, 4089});
    c.key = {keys.first, keys.second};
    c.average = size.first;
    c.maximum = size.second;
    // The checks run in this order. With the default maximum 4089, KEYS(8 4090) gives 4090 + 8 =
    // 4098 > 4089 and is refused. The sum is taken in 64 bits, so offsets and lengths up to
    // 0x7FFFFFFF cannot wrap around.
    if (c.maximum > kMaxRecord)
      return Err(at(what, fmt::format("RECORDSIZE({} {}): records of at most {} bytes are kept here", c.average,
                                      c.maximum, kMaxRecord)));
    if (c.maximum == 0 || c.average > c.maximum)
      return Err(at(what, fmt::format("RECORDSIZE({} {}): the average must not exceed the maximum, which must be "
                                      "at least 1",
                                      c.average, c.maximum)));
    if (c.key.length == 0 || uint64_t{c.key.offset} + c.key.length > c.maximum)
      return Err(at(what, fmt::format("KEYS({} {}) does not lie inside records of at most {} bytes", c.key.length,
                                      c.key.offset, c.maximum)));
    return Command{DefineCluster{c}};
  }
  if (k == "ALTERNATEINDEX") {
    auto a = define_entry(s, true);
    if (!a.ok()) return Err(a.error());
    if (!a->relate) return Err(at(what, "RELATE is missing: the cluster the alternate index is over"));
    catalog::AlternateIndex x;
    x.name = *a->name;
    x.relate = *a->relate;
    // The same KEYS default as a cluster; only the length is checked here.
    const auto keys = a->keys.value_or(std::pair<uint32_t, uint32_t>{64, 0});
    x.key = {keys.first, keys.second};
    if (x.key.length == 0) return Err(at(what, "KEYS: the length must be at least 1"));
    x.unique = a->unique.value_or(false);
    // NONUNIQUEKEY and UPGRADE apply when not written.
    x.upgrade = a->upgrade.value_or(true);
    return Command{DefineAlternateIndex{x}};
  }
  if (k == "PATH") {
    // All of a path's operands go inside PATH(...); anything after it is refused.
    if (s.operands.size() > 1) return Err(at(s.operands[1], "DEFINE PATH takes only PATH(...)"));
    if (!what.has_list) return Err(at(what, "the path's operands must be in parentheses"));
    catalog::Path p;
    for (const Node& n : what.list) {
      auto kw = operand_keyword(n);
      if (!kw.ok()) return Err(kw.error());
      // An empty kw is an operand from the ignored table, skipped like UPDATE, NOUPDATE and
      // CATALOG.
      if (kw->empty() || *kw == "UPDATE" || *kw == "NOUPDATE" || *kw == "CATALOG") continue;
      if (*kw != "NAME" && *kw != "PATHENTRY") return Err(at(n, fmt::format("{} does not belong here", *kw)));
      auto v = single(n, kw->c_str());
      if (!v.ok()) return Err(v.error());
      auto name = name_of(**v, "name");
      if (!name.ok()) return Err(name.error());
      (*kw == "NAME" ? p.name : p.entry) = *name;
    }
    if (p.name.empty()) return Err(at(what, "NAME is missing"));
    if (p.entry.empty()) return Err(at(what, "PATHENTRY is missing: the alternate index the path goes through"));
    return Command{DefinePath{p}};
  }
  return Err(at(what, fmt::format("DEFINE {} is not supported here (CLUSTER, ALTERNATEINDEX, PATH)", what.word)));
}

// INFILE(dd) / INDATASET(name) and their OUT forms.
Result<void> place(const Node& n, const std::string& k, Place& p) {
  // Refuses a missing or empty list, or one whose first element is itself a list.
  if (!n.has_list || n.list.empty() || n.list[0].has_list)
    return Err(at(n, fmt::format("{} takes a name in parentheses", k)));
  // INFILE and OUTFILE name a DD whose flat file is looked up later; INDATASET and OUTDATASET name
  // a catalog entry.
  p.is_dd = k == "INFILE" || k == "OUTFILE";
  if (p.is_dd) {
    // INFILE(dd ENVIRONMENT(...)): the DD name; the rest says nothing here.
    p.name = upper(n.list[0].word);
    if (p.name.empty() || p.name.size() > 8)
      return Err(at(n, fmt::format("'{}' is not a DD name (1 to 8 characters)", n.list[0].word)));
    return {};
  }
  // A data set name must stand alone in its parentheses, unlike a DD name, which may be followed
  // by more values.
  if (n.list.size() != 1) return Err(at(n, fmt::format("{} takes one data set name", k)));
  auto name = name_of(n.list[0], "data set name");
  if (!name.ok()) return Err(name.error());
  p.name = *name;
  return {};
}

// REPRO and BLDINDEX share this reading; bix refuses the REPRO-only operands REPLACE, NOREPLACE,
// SKIP and COUNT. The verb is no longer among the operands, so every operand is read here.
Result<Command> repro_or_bix(const Statement& s, bool bix) {
  Repro r;
  bool in = false, out = false;
  for (const Node& n : s.operands) {
    auto k = operand_keyword(n);
    if (!k.ok()) return Err(k.error());
    if (*k == "INFILE" || *k == "INDATASET") {
      if (in) return Err(at(n, "the input is named twice"));
      if (auto p = place(n, *k, r.in); !p.ok()) return Err(p.error());
      in = true;
    } else if (*k == "OUTFILE" || *k == "OUTDATASET") {
      if (out) return Err(at(n, "the output is named twice"));
      if (auto p = place(n, *k, r.out); !p.ok()) return Err(p.error());
      out = true;
    } else if (!bix && (*k == "REPLACE" || *k == "NOREPLACE")) {
      if (auto f = flag(n, *k); !f.ok()) return Err(f.error());
      r.replace = *k == "REPLACE";
    } else if (!bix && (*k == "SKIP" || *k == "COUNT")) {
      auto v = single(n, k->c_str());
      if (!v.ok()) return Err(v.error());
      // SKIP and COUNT may go up to the largest uint64_t; written twice, the later value is kept.
      auto c = number(**v, k->c_str(), UINT64_MAX);
      if (!c.ok()) return Err(c.error());
      if (*k == "SKIP")
        r.skip = *c;
      else
        r.count = *c;
    } else if (bix && (*k == "INTERNALSORT" || *k == "EXTERNALSORT" || *k == "WORKFILES" || *k == "CATALOG")) {
      continue;
    } else if (!bix && *k == "NOREUSE") {
      continue;
    } else if (k->empty()) {
      // An empty k is an operand from the ignored table: REPRO and BLDINDEX refuse those, while
      // DEFINE, DELETE and LISTCAT skip them.
      return Err(at(n, fmt::format("{} is not supported by {}", upper(n.word), bix ? "BLDINDEX" : "REPRO")));
    } else {
      return Err(at(n, fmt::format("{} is not supported by {}", *k, bix ? "BLDINDEX" : "REPRO")));
    }
  }
  if (!in) return Err(Error(fmt::format("line {}: the input is missing (INFILE or INDATASET)", s.line)));
  if (!out) return Err(Error(fmt::format("line {}: the output is missing (OUTFILE or OUTDATASET)", s.line)));
  // BLDINDEX keeps only its input and output.
  if (bix) return Command{BuildIndex{r.in, r.out}};
  return Command{r};
}

// DELETE's first operand is the names when it is quoted, a bare list or not a keyword: DELETE
// MY.FILE CLUSTER gives the name MY.FILE. A name spelled like a keyword must be quoted, or it is
// read as the keyword.
Result<Command> remove(const Statement& s) {
  Delete d;
  bool kind_given = false;
  for (size_t i = 0; i < s.operands.size(); ++i) {
    const Node& n = s.operands[i];
    if (i == 0 && (n.quoted || n.word.empty() || keyword(n.word).empty())) {
      // The names: one, or a list in parentheses.
      const std::vector<Node> one{n};
      // A name followed by its own list, such as X(Y), goes through one and is refused by name_of.
      const std::vector<Node>& names = (n.has_list && n.word.empty()) ? n.list : one;
      for (const Node& m : names) {
        auto name = name_of(m, "entry name");
        if (!name.ok()) return Err(name.error());
        d.names.push_back(*name);
      }
      continue;
    }
    auto k = operand_keyword(n);
    if (!k.ok()) return Err(k.error());
    // Every operand after the names is a flag and takes no values.
    if (auto f = flag(n, k->empty() ? upper(n.word) : *k); !f.ok()) return Err(f.error());
    if (*k == "CLUSTER" || *k == "ALTERNATEINDEX" || *k == "PATH") {
      if (kind_given) return Err(at(n, "the entry type is given twice"));
      kind_given = true;
      d.kind = *k == "CLUSTER" ? Delete::Kind::Cluster
               : *k == "PATH"  ? Delete::Kind::Path
                               : Delete::Kind::AlternateIndex;
    } else if (*k == "PURGE" || *k == "NOPURGE") {
      // Written both ways, the last of PURGE and NOPURGE decides.
      d.purge = *k == "PURGE";
    } else if (*k == "ERASE" || *k == "NOERASE" || *k == "SCRATCH" || *k == "NOSCRATCH" || *k == "CATALOG") {
      continue;
    } else {
      return Err(at(n, fmt::format("{} is not supported by DELETE", k->empty() ? upper(n.word) : *k)));
    }
  }
  // The entry type may be left out, but at least one name is required.
  if (d.names.empty()) return Err(Error(fmt::format("line {}: DELETE needs the name of an entry", s.line)));
  return Command{d};
}

// Repeated ENTRIES add to the list; of ALL and NAME, the last one written decides. Entry types,
// CATALOG and ignored operands are skipped.
Result<Command> listcat(const Statement& s) {
  Listcat l;
  for (const Node& n : s.operands) {
    auto k = operand_keyword(n);
    if (!k.ok()) return Err(k.error());
    if (*k == "ENTRIES") {
      if (!n.has_list || n.list.empty()) return Err(at(n, "ENTRIES takes names in parentheses"));
      for (const Node& m : n.list) {
        auto name = name_of(m, "entry name");
        if (!name.ok()) return Err(name.error());
        l.entries.push_back(*name);
      }
    } else if (*k == "LEVEL") {
      auto v = single(n, "LEVEL");
      if (!v.ok()) return Err(v.error());
      auto name = name_of(**v, "level");
      if (!name.ok()) return Err(name.error());
      l.level = *name;
    } else if (*k == "ALL" || *k == "NAME") {
      if (auto f = flag(n, *k); !f.ok()) return Err(f.error());
      l.all = *k == "ALL";
    } else if (*k == "CLUSTER" || *k == "ALTERNATEINDEX" || *k == "PATH" || *k == "CATALOG" || k->empty()) {
      continue;
    } else {
      return Err(at(n, fmt::format("{} is not supported by LISTCAT", *k)));
    }
  }
  return Command{l};
}

// "=" is optional: SET MAXCC = 8, SET MAXCC 8 and SET MAXCC=8 all end as the two parts MAXCC and
// 8. The value must lie in 0 to 16.
Result<Command> set(const Statement& s) {
  // SET MAXCC = n, SET LASTCC = n ("=" may be left out).
  std::vector<const Node*> parts;
  for (const Node& n : s.operands) parts.push_back(&n);
  if (parts.size() == 3 && parts[1]->word == "=" && !parts[1]->quoted) parts.erase(parts.begin() + 1);
  if (parts.size() != 2) return Err(Error(fmt::format("line {}: write SET MAXCC = n or SET LASTCC = n", s.line)));
  const std::string k = parts[0]->quoted ? "" : keyword(parts[0]->word);
  if (k != "MAXCC" && k != "LASTCC") return Err(at(*parts[0], "SET takes MAXCC or LASTCC"));
  auto v = number(*parts[1], k.c_str(), 16);
  if (!v.ok()) return Err(v.error());
  return Command{SetCode{k == "MAXCC", static_cast<int>(*v)}};
}

}  // namespace

// in_comment and join carry over from one line to the next; a quote, however, does not reach past
// the end of its line.
Parsed parse(const std::string& text) {
  Parsed out;
  Pending pending;
  bool in_comment = false;
  int comment_line = 0;
  bool join = false;  // "+": the next line goes on within the word
  int line_no = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    // The CR is removed before the column cut, so lines ended by CR LF and by LF are cut at the
    // same column.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kLastColumn) line.resize(kLastColumn);
    // Comments become blanks; quotes keep "/*" as text.
    std::string clean;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (in_comment) {
        if (line[i] == '*' && i + 1 < line.size() && line[i + 1] == '/') {
          in_comment = false;
          ++i;
        }
        clean += ' ';
        continue;
      }
      if (line[i] == '\'') quoted = !quoted;
      if (!quoted && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '*') {
        in_comment = true;
        comment_line = line_no;
        clean += "  ";
        ++i;
        continue;
      }
      clean += line[i];
    }
    size_t last = clean.find_last_not_of(" \t\f\v");
    char cont = 0;
    if (last != std::string::npos && (clean[last] == '-' || clean[last] == '+')) {
      cont = clean[last];
      clean.resize(last);
    }
    size_t from = 0;
    // After "+", the next line's leading blanks are dropped so the word goes on: "NAME(MY.LO+"
    // followed by "   NG)" reads NAME(MY.LONG).
    if (join) {
      from = clean.find_first_not_of(" \t\f\v");
      if (from == std::string::npos) from = clean.size();
    }
    for (size_t i = from; i < clean.size(); ++i) pending.add(clean[i], line_no);
    join = cont == '+';
    // "-" leaves a blank, so the first token of the next line stays separate from the last one on
    // this line.
    if (cont == '-') {
      pending.add(' ', line_no);
    } else if (cont == 0) {
      // A comment still open at the end of a line keeps its statement open, even without a
      // continuation mark.
      if (in_comment)
        pending.add(' ', line_no);  // a comment that goes on: so does the statement around it
      else
        flush(pending, out);
    }
  }
  // The error names the line where the comment opened, and the half-read statement is dropped
  // instead of being parsed.
  if (in_comment) {
    out.errors.push_back({comment_line, "a comment (/*) is not closed before the end of the input"});
    pending = Pending{};
  }
  // Handles a last line that ends in "-" or "+" and so was not flushed in the loop.
  flush(pending, out);
  // The error for an unclosed comment is added last, so the errors are put back in line order.
  std::sort(out.errors.begin(), out.errors.end(), [](const SyntaxError& a, const SyntaxError& b) {
    return a.line < b.line;
  });
  return out;
}

// Gives statement names for messages in their full form: DEF AIX(...) becomes "DEFINE
// ALTERNATEINDEX", and a verb that is not known is shown as it was written.
std::string describe(const Statement& s) {
  const std::string verb = keyword(s.verb).empty() ? s.verb : keyword(s.verb);
  if (verb == "DEFINE" && !s.operands.empty()) {
    const std::string what = keyword(s.operands[0].word);
    return "DEFINE " + (what.empty() ? upper(s.operands[0].word) : what);
  }
  return verb;
}

Result<Command> interpret(const Statement& s) {
  // The verb is mapped to its full name first, so the short forms DEF, BIX, DEL and LISTC reach
  // the same checkers.
  const std::string verb = keyword(s.verb);
  if (verb == "DEFINE") return define(s);
  if (verb == "REPRO") return repro_or_bix(s, false);
  if (verb == "BLDINDEX") return repro_or_bix(s, true);
  if (verb == "DELETE") return remove(s);
  if (verb == "LISTCAT") return listcat(s);
  if (verb == "SET") return set(s);
  return Err(Error(fmt::format("line {}: {} is not a command known here (DEFINE, DELETE, REPRO, BLDINDEX, LISTCAT, "
                               "SET)",
                               s.line, s.verb)));
}

}  // namespace vantrell::files

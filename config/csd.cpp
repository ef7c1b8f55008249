/*
 * Reads CSD definition text in two layers. Tokenizer::next skips Unicode white space and "*"
 * comment lines and yields either the DEFINE keyword or a KEY(VALUE) pair as slices of the text.
 * Parser::next takes the pair after each DEFINE as resource type and name, and transaction_block
 * or file_block read that definition's attributes through read_block up to the next DEFINE.
 * collect drives a Parser over the whole text for both load_csd functions, keeping one kind of
 * entry.
 */
#include "config/csd.hpp"

#include <fmt/format.h>

#include "support/log.hpp"

namespace vantrell_config {

using vantrell::Err;
using vantrell::Error;
using vantrell::Result;

namespace csd {
namespace {

constexpr const char* kTarget = "vantrell_config::csd";

// Byte length of the Unicode White_Space character at the front of `s`, or 0.
std::size_t white_space_length(std::string_view s) {
  // `s` must not be empty, because b(0) reads the first byte without a check; Tokenizer::next only
  // calls this on non-empty text.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// ASCII digits with an optional leading "+", fitting `max`.
Result<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (s.empty()) return Err("cannot parse integer from empty string");
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return Err("invalid digit found in string");
  std::uint64_t n = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return Err("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // This check keeps n * 10 + digit within max without overflowing. With max = 4294967295 and n
    // = 429496729, digit 5 passes (4294967290 / 10 = 429496729) and gives max itself, while digit
    // 6 fails. A "-" sign, spaces or a lone "+" are refused, and leading zeros are accepted.
    if (n > (max - digit) / 10) return Err("number too large to fit in target type");
    n = n * 10 + digit;
  }
  return n;
}

// Builds the error from `message` and the parse error, so the caller learns which attribute was
// bad.
Result<std::uint64_t> integer_attribute(std::string_view value, std::uint64_t max, const char* message) {
  auto n = parse_unsigned(value, max);
  if (!n) return Err(Error(message, n.error()));
  return n;
}

// Reads the attributes of one definition up to the next DEFINE (consumed)
// or the end of the text, handing each pair to `on_pair`.
template <typename OnPair>
Result<void> read_block(Tokenizer& tokens, OnPair on_pair) {
  // Each KEY(VALUE) pair goes to on_pair. The block ends successfully at the end of the text or at
  // a DEFINE, which is consumed, so the next read starts at the following resource type.
  for (;;) {
    auto token = tokens.next();
    if (!token) return Err(token.error());
    if (!*token) return {};
    VLOG_TRACE(kTarget, "parsing fct_entry: {}", (*token)->debug());
    if ((*token)->kind == Token::Kind::Define) return {};
    if (auto r = on_pair((*token)->key, (*token)->value); !r) return r;
  }
}

void ignored_key(std::string_view key, std::string_view value) {
  VLOG_TRACE(kTarget, "Ignored CSD key {} with value {}", key, value);
}

}  // namespace

std::string Token::debug() const {
  if (kind == Kind::Define) return "Define";
  return fmt::format("KeyVal {{ key: {}, value: {} }}", deserializers::quoted(key),
                     deserializers::quoted(value));
}

Result<std::optional<Token>> Tokenizer::next() {
  for (;;) {
    while (!rest_.empty()) {
      const std::size_t ws = white_space_length(rest_);
      if (ws == 0) break;
      rest_.remove_prefix(ws);
    }
    if (rest_.empty()) return std::optional<Token>();
    // Only "DEFINE" followed by one blank is the keyword.
    if (rest_.starts_with("DEFINE ")) {
      // A DEFINE followed by a line break instead of a blank is not the keyword: the text up to
      // the next "(" then becomes one key, holding DEFINE, the line break and the resource type.
      rest_.remove_prefix(7);
      return std::optional<Token>(Token::define());
    }
    // A "*" counts as a comment only where a token would begin. It runs to the end of the line, or
    // to the end of the text when no line break follows.
    if (rest_.front() == '*') {
      const std::size_t eol = rest_.find('\n');
      const std::string_view comment = rest_.substr(0, eol);
      VLOG_TRACE(kTarget, "Ignoring comment {}", comment);
      rest_.remove_prefix(eol == std::string_view::npos ? rest_.size() : eol + 1);
      continue;
    }
    // The key is everything before the first "(", including blanks and stray words: "GROUP (G1)"
    // gives the key "GROUP ", which no attribute matches.
    const std::size_t open = rest_.find('(');
    if (open == std::string_view::npos) return Err("Opening parenthesis in KEY(VALUE)");
    // The value ends at the first ")", so it cannot hold one: "A(B(C)D)" gives key A and value
    // "B(C", and leaves "D)" to be read next.
    const std::size_t close = rest_.find(')', open + 1);
    if (close == std::string_view::npos) return Err("Closing parenthesis in KEY(VALUE)");
    const Token token = Token::key_val(rest_.substr(0, open), rest_.substr(open + 1, close - open - 1));
    rest_.remove_prefix(close + 1);
    return std::optional<Token>(token);
  }
}

// Consumes the leading DEFINE, so the Parser starts at the resource type of the first definition.
// Empty text, or text that does not begin with DEFINE, is an error.
Result<Parser> Parser::create(std::string_view text) {
  Tokenizer tokens(text);
  auto first = tokens.next();
  if (!first) return Err(first.error());
  if (!*first) return Err("Expected DEFINE at the start of the CSD text, found the end of the text");
  if ((*first)->kind != Token::Kind::Define)
    return Err("Expected DEFINE at the start of the CSD text, found " + (*first)->debug());
  return Parser(tokens);
}

// Right after a DEFINE, the next token is the resource type written as KEY(VALUE), its value being
// the name. A second DEFINE in a row is an error.
Result<std::optional<CsdItem>> Parser::next() {
  for (;;) {
    auto token = tokens_.next();
    if (!token) return Err(token.error());
    if (!*token) return std::optional<CsdItem>();
    if ((*token)->kind == Token::Kind::Define) return Err("Unexpected Define");
    const std::string_view key = (*token)->key;
    const std::string_view value = (*token)->value;
    if (key == "TRANSACTION" || key == "FILE") {
      auto item = key == "FILE" ? file_block(value) : transaction_block(value);
      if (!item) return Err(item.error());
      return std::optional<CsdItem>(std::move(*item));
    }
    VLOG_TRACE(kTarget, "Ignoring CSD entry {}", key);
    // Skips an unsupported definition up to and including the next DEFINE; at the end of the text,
    // the outer loop's next read returns none.
    for (;;) {
      auto skipped = tokens_.next();
      if (!skipped) return Err(skipped.error());
      if (!*skipped || (*skipped)->kind == Token::Kind::Define) break;
    }
  }
}

Result<CsdItem> Parser::transaction_block(std::string_view id) {
  // The id must be exactly four bytes, each below 0x80, so a multibyte UTF-8 name is refused even
  // when it shows four characters.
  bool ascii = id.size() == 4;
  for (const char c : id) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return Err(fmt::format("TRANSACTION value should be four ASCII bytes, found {}", id));

  pct::Entry entry;
  entry.name = Ident{id[0], id[1], id[2], id[3]};
  std::optional<std::string_view> group, program, tranclass;
  // A repeated attribute keeps its last value. The three checked below are required, and a missing
  // one is reported only after the whole block is read.
  auto r = read_block(tokens_, [&](std::string_view key, std::string_view value) -> Result<void> {
    if (key == "GROUP")
      group = value;
    else if (key == "PROGRAM")
      program = value;
    else if (key == "TRANCLASS")
      tranclass = value;
    else
      ignored_key(key, value);
    return {};
  });
  if (!r) return Err(r.error());
  if (!group) return Err("Missing GROUP value");
  if (!program) return Err("Missing program name PROGRAM");
  if (!tranclass) return Err("Missing TRANCLASS");
  entry.group = *group;
  entry.programName = *program;
  entry.tranClass = *tranclass;
  return CsdItem{std::move(entry)};
}

Result<CsdItem> Parser::file_block(std::string_view name) {
  fct::Entry entry;
  entry.name = name;
  std::optional<std::string> basefile, alternate_path;
  auto r = read_block(tokens_, [&](std::string_view key, std::string_view value) -> Result<void> {
    if (key == "DSNAME") {
      // A data-set name whose last qualifier follows an "AIX..." part names
      // an alternate-index path, not a data file of its own.
      const std::size_t dot = value.rfind('.');
      // Only the part before the last dot is tested: "AIX.CUST.PATH" is an alternate path, while
      // "PROD.AIX.X" and a name without a dot are data-set names.
      if (dot != std::string_view::npos && value.substr(0, dot).starts_with("AIX"))
        alternate_path = std::string(value);
      else
        entry.dsname = std::string(value);
    } else if (key == "_BASEFILE") {
      basefile = std::string(value);
    } else if (key == "_FILETYPE") {
      entry.filetype = std::string(value);
    } else if (key == "_MINRECLEN") {
      auto n = integer_attribute(value, UINT64_MAX, "Integer _MINRECLEN");
      if (!n) return Err(n.error());
      entry.min_reclen = *n;
    } else if (key == "_MAXRECLEN") {
      auto n = integer_attribute(value, UINT64_MAX, "Integer _MAXRECLEN");
      if (!n) return Err(n.error());
      entry.max_reclen = *n;
    } else if (key == "_KEYLENGTH") {
      auto n = integer_attribute(value, UINT64_MAX, "Integer _KEYLENGTH");
      if (!n) return Err(n.error());
      entry.keylength = *n;
    } else if (key == "_KEYPOSITION") {
      auto n = integer_attribute(value, UINT32_MAX, "Integer _KEYPOS");
      if (!n) return Err(n.error());
      entry.keyposition = static_cast<std::uint32_t>(*n);
    } else if (key == "_COLLSEQ") {
      // Only the exact words are accepted; any other value fails the whole parse, not just this
      // definition.
      if (value == "ASCII")
        entry.ebcdic = false;
      else if (value == "EBCDIC")
        entry.ebcdic = true;
      else
        return Err(fmt::format("Unexpected _COLLSEQ value: {}", value));
    } else if (key == "_EXCLUSIVE") {
      if (value == "YES")
        entry.exclusive = true;
      else if (value == "NO")
        entry.exclusive = false;
      else
        return Err(fmt::format("Unexpected _EXCLUSIVE value: {}", value));
    } else {
      ignored_key(key, value);
    }
    return {};
  });
  if (!r) return Err(r.error());
  entry.extension = "dat";
  entry.tag = "Default";
  // An explicit _BASEFILE wins over an alternate path taken from DSNAME; with neither, basefile
  // stays empty.
  entry.basefile = basefile ? basefile : alternate_path;
  return CsdItem{std::move(entry)};
}

}  // namespace csd

namespace {

// Runs a parser over the whole text and keeps the items of one kind.
template <typename EntryT>
Result<std::vector<EntryT>> collect(std::string_view text) {
  auto parser = csd::Parser::create(text);
  if (!parser) return Err(parser.error());
  std::vector<EntryT> out;
  for (;;) {
    auto item = parser->next();
    if (!item) return Err(item.error());
    if (!*item) return out;
    // Definitions of the other kind are still fully parsed, so an error in any definition fails
    // the whole load.
    if (auto* entry = std::get_if<EntryT>(&(*item)->item)) out.push_back(std::move(*entry));
  }
}

}  // namespace

namespace pct {
Result<std::vector<Entry>> load_csd(std::string_view text) { return collect<Entry>(text); }
}  // namespace pct

namespace fct {
Result<std::vector<Entry>> load_csd(std::string_view text) { return collect<Entry>(text); }
}  // namespace fct

}  // namespace vantrell_config

// Reader of CSD resource-definition text: DEFINE statements, each a resource
// type with its name followed by attributes written KEY(VALUE). TRANSACTION
// definitions become pct::Entry values, FILE definitions fct::Entry values;
// other resource types are skipped.
//
// The tokens and items hold slices of the text: keep the text alive while a
// Tokenizer or Parser reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/pct.hpp"
#include "support/error.hpp"

namespace vantrell_config {
namespace csd {

struct Token {
  enum class Kind { Define, KeyVal };

  Kind kind = Kind::Define;
  std::string_view key;    // KeyVal only
  std::string_view value;  // KeyVal only

  static Token define() { return Token{}; }
  static Token key_val(std::string_view k, std::string_view v) { return Token{Kind::KeyVal, k, v}; }

  // `Define` or `KeyVal { key: "K", value: "V" }`, texts escaped.
  std::string debug() const;

  bool operator==(const Token&) const = default;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : rest_(text) {}

  // The next token, none at the end of the text, or an error for a
  // KEY(VALUE) without its opening or closing parenthesis.
  vantrell::Result<std::optional<Token>> next();

  // The text not yet read.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

struct CsdItem {
  std::variant<pct::Entry, fct::Entry> item;

  const pct::Entry* transaction() const { return std::get_if<pct::Entry>(&item); }
  const fct::Entry* file() const { return std::get_if<fct::Entry>(&item); }
};

class Parser {
 public:
  // A parser over `text`, whose first token (after white space and comments)
  // must be the DEFINE keyword.
  static vantrell::Result<Parser> create(std::string_view text);

  // The next transaction or file definition in text order, none at the end
  // of the text, or an error; after an error the caller stops.
  vantrell::Result<std::optional<CsdItem>> next();

 private:
  explicit Parser(Tokenizer tokens) : tokens_(tokens) {}
  vantrell::Result<CsdItem> transaction_block(std::string_view id);
  vantrell::Result<CsdItem> file_block(std::string_view name);

  Tokenizer tokens_;
};

}  // namespace csd

namespace pct {
// The transaction definitions of a CSD text, in text order; file
// definitions are read (and checked) but dropped.
vantrell::Result<std::vector<Entry>> load_csd(std::string_view text);
}  // namespace pct

namespace fct {
// The file definitions of a CSD text, in text order; transaction
// definitions are read (and checked) but dropped.
vantrell::Result<std::vector<Entry>> load_csd(std::string_view text);
}  // namespace fct

}  // namespace vantrell_config

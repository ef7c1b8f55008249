// Field readers shared by the TOML reader of config.toml and the JSON readers
// of the resource tables, and the wording of the reader errors they produce.
//
// Reader errors follow one pattern so that a user sees the same sentence
// whichever file was wrong:
//   invalid type: integer `5`, expected a string
//   invalid value: integer `65536`, expected u16
//   invalid length 1, expected struct GoodMorning with 2 elements
//   missing field `job`
// The readers add where it happened (" for key `good_morning.tranid` at line
// 2 column 11") behind the sentence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <toml++/toml.h>

#include "support/error.hpp"

namespace vantrell_config {

// A transaction id: exactly four bytes, compared byte for byte.
using Ident = std::array<char, 4>;

inline std::string_view ident_view(const Ident& id) { return {id.data(), id.size()}; }

enum class FileHandlerType { Bdb, Vsam };

namespace deserializers {

inline constexpr std::string_view kIdentMessage = "`name` should be a string of 4 characters";
inline constexpr std::string_view kHandlerMessage = "`handler` should be either \"bdb\" or \"vsam\"";

// The four bytes of a text of exactly four bytes (UTF-8 bytes, not
// characters), unchanged; any other length fails with kIdentMessage.
vantrell::Result<Ident> ident(std::string_view text);
inline vantrell::Result<Ident> ident(const std::string& text) { return ident(std::string_view(text)); }
inline vantrell::Result<Ident> ident(const char* text) { return ident(std::string_view(text)); }
vantrell::Result<Ident> ident(const toml::node& value);
vantrell::Result<Ident> ident(const nlohmann::ordered_json& value);

// "bdb" -> Bdb, "vsam" -> Vsam, "" -> none; anything else fails with
// kHandlerMessage. Exact and case-sensitive.
vantrell::Result<std::optional<FileHandlerType>> file_handler(std::string_view text);
inline vantrell::Result<std::optional<FileHandlerType>> file_handler(const std::string& text) {
  return file_handler(std::string_view(text));
}
inline vantrell::Result<std::optional<FileHandlerType>> file_handler(const char* text) {
  return file_handler(std::string_view(text));
}
vantrell::Result<std::optional<FileHandlerType>> file_handler(const toml::node& value);

// The standard reader sentences.
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);

// How a value that did not fit is named in invalid_type/invalid_value.
std::string describe(const toml::node& value);
std::string describe(const nlohmann::ordered_json& value);

// The text of a string value, or the reader's type error (expected a string).
vantrell::Result<std::string> text(const toml::node& value);
vantrell::Result<std::string> text(const nlohmann::ordered_json& value);

bool is_valid_utf8(std::string_view bytes);

// The text between double quotes with quotes, backslashes and control
// characters escaped (and bytes that are not UTF-8 shown as \xNN), as used in
// log lines and debug forms.
std::string quoted(std::string_view bytes);

}  // namespace deserializers
}  // namespace vantrell_config

/*
 * Turns TOML and JSON values into the plain types of the configuration, and builds the
 * one-sentence reader errors that name the offending value. The value readers (text, ident,
 * file_handler) first demand a string through text, whose type error comes from describe; ident
 * and file_handler then check the string itself. describe names a value by its type and, for
 * scalars, by its content. Strings go through quoted, so control characters and bytes that are not
 * UTF-8 stay visible in the message.
 */
#include "config/deserializers.hpp"
#include "support/utf8.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace vantrell_config::deserializers {

using vantrell::Err;
using vantrell::Result;

namespace {

using vantrell::utf8::sequence_length;

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return vantrell::utf8::is_valid(bytes); }

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  // i advances by the length of each decoded sequence, or by one byte when the bytes at i do not
  // decode, so every input byte is consumed once.
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t len = sequence_length(bytes, i, &cp);
    // A length of zero means the bytes at i do not decode. That single byte is shown in hex, e.g.
    // 0xFF becomes \xff, and decoding resumes at the next byte.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          out.append(bytes.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string describe(const toml::node& value) {
  switch (value.type()) {
    // A string value is shown with its escaped content, so a value holding a line break reads
    // string "a\nb".
    case toml::node_type::string: return "string " + deserializers::quoted(*value.value<std::string_view>());
    case toml::node_type::integer: return fmt::format("integer `{}`", *value.value<std::int64_t>());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", *value.value<double>());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", *value.value<bool>());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    // Every node type not listed above is named datetime.
    default: return "datetime";
  }
}

std::string describe(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string: return "string " + deserializers::quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Any JSON type not listed above is named unexpected value.
    default: return "unexpected value";
  }
}

Result<std::string> text(const toml::node& value) {
  // Only a string node passes; numbers and booleans are never converted to text.
  if (const auto* s = value.as_string()) return s->get();
  return Err(invalid_type(describe(value), "a string"));
}

Result<std::string> text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return Err(invalid_type(describe(value), "a string"));
}

Result<Ident> ident(std::string_view s) {
  if (s.size() != 4) return Err(std::string(kIdentMessage));
  return Ident{s[0], s[1], s[2], s[3]};
}

Result<Ident> ident(const toml::node& value) {
  auto t = text(value);
  // A value that is not a string fails with the type error from text, not with kIdentMessage.
  if (!t) return Err(t.error());
  return ident(*t);
}

Result<Ident> ident(const nlohmann::ordered_json& value) {
  auto t = text(value);
  if (!t) return Err(t.error());
  return ident(*t);
}

Result<std::optional<FileHandlerType>> file_handler(std::string_view s) {
  if (s == "bdb") return std::optional<FileHandlerType>(FileHandlerType::Bdb);
  if (s == "vsam") return std::optional<FileHandlerType>(FileHandlerType::Vsam);
  // The empty text yields an empty optional rather than an error, so handler = "" is accepted with
  // no handler.
  if (s.empty()) return std::optional<FileHandlerType>();
  return Err(std::string(kHandlerMessage));
}

Result<std::optional<FileHandlerType>> file_handler(const toml::node& value) {
  auto t = text(value);
  if (!t) return Err(t.error());
  return file_handler(*t);
}

}  // namespace vantrell_config::deserializers

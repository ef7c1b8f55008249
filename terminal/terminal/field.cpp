#include "terminal/terminal/field.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <span>

#include "support/log.hpp"
#include "support/utf8.hpp"

namespace dorvane::terminal::field {

namespace {

constexpr const char* kTarget = "dorvane::terminal::field";
// EBCDIC SUB: what a character without an EBCDIC code becomes.
constexpr std::uint8_t kEbcdicSub = 0x3F;

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\0') {
      out += "\\0";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string optional_size(const std::optional<std::size_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::string optional_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", quoted(*v)) : std::string("None");
}

}  // namespace

std::size_t valid_utf8_prefix(const std::string& text) { return vantrell::utf8::valid_prefix(text); }

std::u32string utf8_to_code_points(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + len > n) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

static void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string code_points_to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_code_point(out, cp);
  return out;
}

void append_latin1(std::string& out, std::uint8_t byte) { append_code_point(out, byte); }

std::string shown_text(const Field& f, const std::string& text) {
  if (f.hidden) return fmt::format("<dark field, {} bytes>", text.size());
  return quoted(text);
}

std::string to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t cp : utf8_to_code_points(utf8)) out += static_cast<char>(cp <= 0xFF ? cp : 0x1A);
  return out;
}

void Field::set_content(std::string text) {
  content = std::move(text);
  modified = true;
}

std::uint8_t Field::start_field_attribute() const {
  std::uint8_t v;
  if (write) {
    v = 0x01;
    if (numeric_only) v |= 0x10;
  } else {
    v = 0x20;
    if (skip) v |= 0x10;
  }
  if (hidden) {
    v |= 0x0C;
  } else if (intense) {
    v |= 0x08;
  }
  if (mdt) v |= 0x01;
  return data::address_code(v);
}

std::array<std::uint8_t, 3> Field::set_buffer_address() const {
  auto a = data::encode_position(position.first, position.second);
  return {0x11, a[0], a[1]};
}

std::vector<std::uint8_t> Field::to_bytes() const {
  std::vector<std::uint8_t> out;
  auto sba = set_buffer_address();
  out.insert(out.end(), sba.begin(), sba.end());
  std::uint8_t attr = start_field_attribute();
  bool extended = color != data::Color::Default || highlight != data::Highlight::Default || validation.any();
  if (!extended) {
    out.push_back(0x1D);
    out.push_back(attr);
  } else {
    std::vector<std::uint8_t> pairs = {0xC0, attr};
    if (highlight != data::Highlight::Default) {
      pairs.push_back(0x41);
      pairs.push_back(static_cast<std::uint8_t>(highlight));
    }
    if (color != data::Color::Default) {
      pairs.push_back(0x42);
      pairs.push_back(static_cast<std::uint8_t>(color));
    }
    if (validation.any()) {
      pairs.push_back(0xC1);
      pairs.push_back(validation.to_byte());
    }
    out.push_back(0x29);
    out.push_back(static_cast<std::uint8_t>(pairs.size() / 2));
    out.insert(out.end(), pairs.begin(), pairs.end());
  }
  const std::size_t before_data = out.size();
  for (char32_t cp : utf8_to_code_points(content))
    out.push_back(cp <= 0xFF ? data::EBCDIC_OUT[cp] : kEbcdicSub);
  const std::size_t data_len = out.size() - before_data;
  if (extended) {
    if (hidden)
      VLOG_TRACE(kTarget, "Field data: {} and {} data bytes of a dark field", std::span(out).first(out.size() - data_len),
                 data_len);
    else
      VLOG_TRACE(kTarget, "Field data: {}", out);
  }
  return out;
}

namespace {

std::vector<std::pair<const char*, std::string>> field_members(const Field& f) {
  return {
      {"position", fmt::format("({}, {})", f.position.first, f.position.second)},
      {"write", fmt::format("{}", f.write)},
      {"skip", fmt::format("{}", f.skip)},
      {"intense", fmt::format("{}", f.intense)},
      {"hidden", fmt::format("{}", f.hidden)},
      {"numeric_only", fmt::format("{}", f.numeric_only)},
      {"mdt", fmt::format("{}", f.mdt)},
      {"validation", f.validation.debug()},
      {"color", std::string(data::color_name(f.color))},
      {"highlight", std::string(data::highlight_name(f.highlight))},
      {"content", shown_text(f, f.content)},
      {"size", fmt::format("{}", f.size)},
      {"symbolic_addr", optional_size(f.symbolic_addr)},
      {"name", optional_text(f.name)},
      {"modified", fmt::format("{}", f.modified)},
  };
}

}  // namespace

std::string Field::debug() const {
  std::string out = "Field { ";
  bool first = true;
  for (auto& [k, v] : field_members(*this)) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", k, v);
  }
  out += " }";
  return out;
}

std::string Field::debug_pretty() const {
  std::string out = "Field {\n";
  for (auto& [k, v] : field_members(*this)) out += fmt::format("    {}: {},\n", k, v);
  out += "}";
  return out;
}

}  // namespace dorvane::terminal::field

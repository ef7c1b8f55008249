/*
 * Converts a 3270 field between its stored UTF-8 text, the program's Latin-1 bytes and the
 * outbound byte stream, and renders it as a record for logs. The UTF-8 helpers feed every
 * conversion: set_content and merge_symbolic_data store text, apply_symbolic_attribute sets the
 * flags from a symbolic map's attribute byte, and to_bytes reverses both into SBA, SF or SFE and
 * data bytes. The attribute bits read in apply_symbolic_attribute are the bits
 * start_field_attribute writes back. The debug forms go through one shared member writer, so both
 * list the same members in the same order.
 */
#include "terminal/terminal/field.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <span>

#include "support/log.hpp"
#include "support/utf8.hpp"

namespace dorvane::terminal::field {

namespace {

constexpr const char* kTarget = "dorvane::terminal::field";
// EBCDIC SUB: what a character without an EBCDIC code becomes.
constexpr std::uint8_t kEbcdicSub = 0x3F;

// A quote or backslash gets a backslash before it, and a NUL becomes the two characters \0, so a
// log line never holds a raw NUL.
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

}  // namespace

std::size_t valid_utf8_prefix(const std::string& text) { return vantrell::utf8::valid_prefix(text); }

// The lead byte sets the sequence length and its payload bits, and each continuation byte adds six
// more. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
std::u32string utf8_to_code_points(const std::string& text) {
  std::u32string out;
  // Every pass consumes at least one byte and pushes at most one code point, so the byte count
  // bounds the result.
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
      // A stray continuation byte or a lead of 0xF8 and above costs one byte and gives one U+FFFD.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text gives a single U+FFFD, and decoding stops there.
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
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded again as a
      // lead.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The encoding width is picked by range. U+00E9 is below 0x800, so it becomes 0xC0 | 0x03 = C3,
// then 0x80 | 0x29 = A9.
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

// A Latin-1 byte is its own code point, so 0xE9 is appended as C3 A9.
void append_latin1(std::string& out, std::uint8_t byte) { append_code_point(out, byte); }

std::string shown_text(const Field& f, const std::string& text) {
  if (f.hidden) return fmt::format("<dark field, {} bytes>", text.size());
  return quoted(text);
}

std::string to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  // U+FFFD from invalid input is above 0xFF too, so it also becomes 0x1A.
  for (char32_t cp : utf8_to_code_points(utf8)) out += static_cast<char>(cp <= 0xFF ? cp : 0x1A);
  return out;
}

void Field::set_content(std::string text) {
  content = std::move(text);
  modified = true;
}

bool Field::apply_symbolic_attribute(std::uint8_t a) {
  // Zero leaves every flag as it is and still counts as success.
  if (a == 0) return true;
  const auto value = data::address_value(data::EBCDIC_OUT[a]);
  // A byte that maps to no attribute value returns before any flag is touched.
  if (!value) return false;
  const std::uint8_t v = *value;
  // Bit 0x20 protects the field. Bit 0x10 means autoskip on a protected field and numeric-only on
  // an unprotected one. The 0x0C pair gives intense at 0x08 and hidden at 0x0C. Colour, highlight
  // and validation are not changed here.
  const bool protect = (v & 0x20) != 0;
  write = !protect;
  skip = protect && (v & 0x10) != 0;
  numeric_only = !protect && (v & 0x10) != 0;
  intense = (v & 0x0C) == 0x08;
  hidden = (v & 0x0C) == 0x0C;
  mdt = (v & 0x01) != 0;
  return true;
}

bool Field::merge_symbolic_data(std::span<const std::uint8_t> bytes) {
  // An empty span also counts as all NUL, so neither content nor modified changes.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return false;
  const std::u32string old = utf8_to_code_points(content);
  // The new text is exactly bytes.size() characters long, so any longer old content is cut off.
  // For example, old "AB" with bytes {0, 'X', 0} gives "AX ".
  std::u32string fresh(bytes.size(), U' ');
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    const std::uint8_t b = bytes[j];
    if (b != 0x00) {
      fresh[j] = b;
    } else if (j < old.size()) {
      fresh[j] = old[j] == U'\0' ? U' ' : old[j];
    }
  }
  set_content(code_points_to_utf8(fresh));
  return true;
}

bool Field::dark_with_symbolic_attribute(std::uint8_t a) const {
  // The attribute is applied to a copy, so this field is unchanged. A byte that is not an
  // attribute leaves the copy's current hidden flag.
  Field after = *this;
  after.apply_symbolic_attribute(a);
  return after.hidden;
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
  // Hidden is tested first because its 0x0C bits already include intense's 0x08.
  if (hidden) {
    v |= 0x0C;
  } else if (intense) {
    v |= 0x08;
  }
  if (mdt) v |= 0x01;
  // The bits mirror those read in apply_symbolic_attribute and are sent as their address code.
  return data::address_code(v);
}

std::array<std::uint8_t, 3> Field::set_buffer_address() const {
  auto a = data::encode_position(position.first, position.second);
  // 0x11 is the SBA order, followed by the two encoded address bytes.
  return {0x11, a[0], a[1]};
}

std::vector<std::uint8_t> Field::to_bytes() const {
  std::vector<std::uint8_t> out;
  auto sba = set_buffer_address();
  out.insert(out.end(), sba.begin(), sba.end());
  std::uint8_t attr = start_field_attribute();
  // Any non-default colour or highlight, or any validation flag, needs SFE; otherwise the plain SF
  // (0x1D) and the attribute byte are enough.
  bool extended = color != data::Color::Default || highlight != data::Highlight::Default || validation.any();
  if (!extended) {
    out.push_back(0x1D);
    out.push_back(attr);
  } else {
    // The basic attribute always goes first as type C0. The pair count is sent after 0x29, so
    // colour alone gives 2 pairs.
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
  // This marks where the header ends, so the dark-field log can show the header without the typed
  // data.
  const std::size_t before_data = out.size();
  for (char32_t cp : utf8_to_code_points(content))
    out.push_back(cp <= 0xFF ? data::field_data_byte(data::EBCDIC_OUT[cp]) : kEbcdicSub);
  const std::size_t data_len = out.size() - before_data;
  if (extended) {
    // Only extended fields are traced. For a dark field, the data bytes are counted but not shown.
    if (hidden)
      VLOG_TRACE(kTarget, "Field data: {} and {} data bytes of a dark field", std::span(out).first(out.size() - data_len),
                 data_len);
    else
      VLOG_TRACE(kTarget, "Field data: {}", out);
  }
  return out;
}

namespace {

// The record form is logged for every modified field a map receives, so it
// is written straight into one buffer, without a string per member.
void append_quoted(fmt::memory_buffer& out, const std::string& s) {
  out.push_back('"');
  // Unescaped runs are copied with one append each, rather than one byte at a time.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '"' && c != '\\' && c != '\0') continue;
    out.append(s.data() + run, s.data() + i);
    out.push_back('\\');
    out.push_back(c == '\0' ? '0' : c);
    run = i + 1;
  }
  out.append(s.data() + run, s.data() + s.size());
  out.push_back('"');
}

void append_text(fmt::memory_buffer& out, std::string_view s) { out.append(s.data(), s.data() + s.size()); }

void append_bool(fmt::memory_buffer& out, bool b) { append_text(out, b ? "true" : "false"); }

// Writes "name: value" for each member; `pretty` puts each on a line of its
// own.
void append_members(fmt::memory_buffer& out, const Field& f, bool pretty) {
  bool first = true;
  // In the one-line form, a comma goes before every member but the first. In the pretty form, each
  // member is indented and end() closes it with ",\n".
  auto key = [&](std::string_view name) {
    if (pretty) {
      append_text(out, "    ");
    } else if (!first) {
      append_text(out, ", ");
    }
    first = false;
    append_text(out, name);
    append_text(out, ": ");
  };
  auto end = [&] {
    if (pretty) append_text(out, ",\n");
  };
  const auto to = std::back_inserter(out);
  key("position");
  fmt::format_to(to, "({}, {})", f.position.first, f.position.second);
  end();
  key("write");
  append_bool(out, f.write);
  end();
  key("skip");
  append_bool(out, f.skip);
  end();
  key("intense");
  append_bool(out, f.intense);
  end();
  key("hidden");
  append_bool(out, f.hidden);
  end();
  key("numeric_only");
  append_bool(out, f.numeric_only);
  end();
  key("mdt");
  append_bool(out, f.mdt);
  end();
  key("validation");
  append_text(out, "FieldValidation { mandatory_fill: ");
  append_bool(out, f.validation.mandatory_fill);
  append_text(out, ", mandatory_entry: ");
  append_bool(out, f.validation.mandatory_entry);
  append_text(out, ", trigger: ");
  append_bool(out, f.validation.trigger);
  append_text(out, " }");
  end();
  key("color");
  append_text(out, data::color_name(f.color));
  end();
  key("highlight");
  append_text(out, data::highlight_name(f.highlight));
  end();
  key("content");
  // A dark field's text is shown only by its byte length, matching shown_text.
  if (f.hidden)
    fmt::format_to(to, "<dark field, {} bytes>", f.content.size());
  else
    append_quoted(out, f.content);
  end();
  key("size");
  fmt::format_to(to, "{}", f.size);
  end();
  key("symbolic_addr");
  if (f.symbolic_addr)
    fmt::format_to(to, "Some({})", *f.symbolic_addr);
  else
    append_text(out, "None");
  end();
  key("name");
  if (f.name) {
    append_text(out, "Some(");
    append_quoted(out, *f.name);
    append_text(out, ")");
  } else {
    append_text(out, "None");
  }
  end();
  key("modified");
  append_bool(out, f.modified);
  end();
}

}  // namespace

std::string Field::debug() const {
  fmt::memory_buffer out;
  append_text(out, "Field { ");
  append_members(out, *this, false);
  append_text(out, " }");
  // The buffer is copied out once, after every member is written.
  return std::string(out.data(), out.size());
}

std::string Field::debug_pretty() const {
  fmt::memory_buffer out;
  append_text(out, "Field {\n");
  append_members(out, *this, true);
  append_text(out, "}");
  return std::string(out.data(), out.size());
}

}  // namespace dorvane::terminal::field

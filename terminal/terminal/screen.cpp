#include "terminal/terminal/screen.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"

namespace dorvane::terminal::screen {

namespace {

constexpr const char* kTarget = "dorvane::terminal::screen";
constexpr std::uint8_t kSBA = 0x11;
constexpr std::uint8_t kIC = 0x13;
constexpr std::size_t kHeaderSize = 5;
constexpr std::uint8_t kDataType3270 = 0x00;

std::size_t linear(const Position& p) {
  return static_cast<std::size_t>(p.first) * data::kColumns + p.second;
}

// Indents every line but the first (for nesting a multi-line record).
std::string indent_tail(const std::string& s, const std::string& pad) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

std::string record(const char* type, const std::vector<std::pair<const char*, std::string>>& members,
                   bool pretty) {
  std::string out = fmt::format("{} {{", type);
  if (pretty) {
    out += "\n";
    for (auto& [k, v] : members) out += fmt::format("    {}: {},\n", k, indent_tail(v, "    "));
    out += "}";
    return out;
  }
  out += " ";
  bool first = true;
  for (auto& [k, v] : members) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", k, v);
  }
  out += " }";
  return out;
}

std::string latin1_quoted(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\0') {
      out += "\\0";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The bytes as text when they are valid UTF-8, else the reason.
std::string bytes_as_text(std::span<const std::uint8_t> bytes) {
  std::string s(bytes.begin(), bytes.end());
  std::size_t good = field::valid_utf8_prefix(s);
  if (good != s.size()) return fmt::format("<invalid utf-8 sequence from index {}>", good);
  return latin1_quoted(s);
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

unsigned ScreenAttrs::count() const {
  return static_cast<unsigned>(color) + highlight + outline + ps + sosi + transp + validn;
}

unsigned ScreenAttrs::slot_attribute_bytes() const {
  unsigned n = count();
  if (n == 0) return no_attribute_bytes ? 0 : 4;
  return n;
}

std::optional<std::size_t> ScreenAttrs::slot_index(Kind kind) const {
  // The standard order of the bytes: colour, programmed symbols,
  // highlighting, validation, outline, SO/SI, transparency.
  const bool declared[] = {color, ps, highlight, validn, outline, sosi, transp};
  const auto k = static_cast<std::size_t>(kind);
  if (!declared[k]) return std::nullopt;
  std::size_t index = 0;
  for (std::size_t i = 0; i < k; ++i) index += declared[i] ? 1 : 0;
  return index;
}

std::string ScreenAttrs::debug(bool pretty) const {
  return record("ScreenAttrs",
                {{"color", fmt::format("{}", color)},
                 {"highlight", fmt::format("{}", highlight)},
                 {"outline", fmt::format("{}", outline)},
                 {"ps", fmt::format("{}", ps)},
                 {"sosi", fmt::format("{}", sosi)},
                 {"transp", fmt::format("{}", transp)},
                 {"validn", fmt::format("{}", validn)}},
                pretty) +
         (no_attribute_bytes ? " without attribute bytes" : "");
}

std::string ScreenCtrls::debug(bool pretty) const {
  return record("ScreenCtrls",
                {{"print", fmt::format("{}", print)},
                 {"length", fmt::format("{}", length)},
                 {"freekb", fmt::format("{}", freekb)},
                 {"alarm", fmt::format("{}", alarm)},
                 {"frset", fmt::format("{}", frset)}},
                pretty);
}

std::string ScreenError::display() const {
  switch (kind_) {
    case Kind::UnexpectedEOS: return "Unexpected end of stream";
    case Kind::AIDNotFound: return "No AID found in received data";
    case Kind::FieldNotFound: return fmt::format("No field found at position ({}, {})", a_, b_);
    case Kind::UnexpectedByte: return fmt::format("Unexpected byte in stream: {:#04x}", a_);
  }
  return {};
}

std::string ScreenError::debug() const {
  switch (kind_) {
    case Kind::UnexpectedEOS: return "UnexpectedEOS";
    case Kind::AIDNotFound: return "AIDNotFound";
    case Kind::FieldNotFound: return fmt::format("FieldNotFound({}, {})", a_, b_);
    case Kind::UnexpectedByte: return fmt::format("UnexpectedByte({})", a_);
  }
  return {};
}

std::vector<const Field*> Screen::get_modified_fields() const {
  std::vector<const Field*> out;
  for (const auto& f : fields)
    if (f.modified) out.push_back(&f);
  return out;
}

std::vector<Field*> Screen::get_modified_fields() {
  std::vector<Field*> out;
  for (auto& f : fields)
    if (f.modified) out.push_back(&f);
  return out;
}

const Field* Screen::field_at_pos(std::uint8_t row, std::uint8_t col) const {
  for (const auto& f : fields)
    if (f.position == Position(row, col)) return &f;
  return nullptr;
}

Field* Screen::field_at_pos_mut(std::uint8_t row, std::uint8_t col) {
  return const_cast<Field*>(std::as_const(*this).field_at_pos(row, col));
}

const Field* Screen::field_inside_addr(std::size_t addr) const {
  for (const auto& f : fields) {
    std::size_t start = linear(f.position);
    if (start <= addr && addr <= start + f.size) return &f;
  }
  return nullptr;
}

Field* Screen::field_inside_addr_mut(std::size_t addr) {
  return const_cast<Field*>(std::as_const(*this).field_inside_addr(addr));
}

const Field* Screen::field_inside(std::uint8_t row, std::uint8_t col) const {
  return field_inside_addr(linear(Position(row, col)));
}

Field* Screen::field_inside_mut(std::uint8_t row, std::uint8_t col) {
  return field_inside_addr_mut(linear(Position(row, col)));
}

void Screen::set_content(std::span<const std::uint8_t> m) {
  const std::size_t d = attrs.slot_attribute_bytes() + 3;
  VLOG_DEBUG(kTarget, "Attr offset for Screen: {}", d);
  for (auto& f : fields) {
    if (!f.symbolic_addr || !f.name) continue;
    const std::size_t o = *f.symbolic_addr;
    // Written so that no sum can wrap: o + d + size > L.
    if (o > m.size() || d > m.size() - o || f.size > m.size() - o - d) continue;

    const std::uint8_t a = m[o + 2];
    VLOG_DEBUG(kTarget, "Setting field attribute: {:08b}", a);
    f.apply_symbolic_attribute(a);

    auto bytes = m.subspan(o + d, f.size);
    if (f.hidden) {
      VLOG_DEBUG(kTarget, "Setting field {} with {} data bytes (dark field, not shown)", f.debug_pretty(),
                 bytes.size());
    } else {
      VLOG_DEBUG(kTarget, "Setting field {} with data {} ({})", f.debug_pretty(), bytes_as_text(bytes),
                 hex_bytes(bytes));
    }
    // The symbolic map holds one Latin-1 character per byte (what RECEIVE
    // MAP writes there); a NUL byte leaves the character that was there.
    f.merge_symbolic_data(bytes);
  }
}

vantrell::Result<std::pair<data::AID, Position>> Screen::read_buf(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < kHeaderSize) return vantrell::Err(ScreenError::unexpected_eos().to_error());
  std::optional<data::AID> aid;
  if (b[0] == kDataType3270 && n > kHeaderSize) aid = data::aid_from_byte(b[kHeaderSize]);
  if (!aid) {
    VLOG_ERROR(kTarget, "No AID could be found in received data (screen not updated)");
    return vantrell::Err(ScreenError::aid_not_found().to_error());
  }
  // The record's bytes are not logged: they hold what was typed into dark
  // fields. Each field's text is logged below, where it is known whether
  // the field is dark.
  VLOG_DEBUG(kTarget, "Reading data: {} bytes, sequence number {}, AID {}", n, (b[3] << 8) | b[4],
             data::aid_name(*aid));
  std::size_t i = kHeaderSize + 1;
  if (data::is_short_read(*aid)) return std::pair(*aid, Position(0, 0));

  if (n - i < 2) return vantrell::Err(ScreenError::unexpected_eos().to_error());
  auto cursor_pos = data::decode_position(b[i], b[i + 1]);
  if (!cursor_pos) return vantrell::Err(cursor_pos.error());
  i += 2;
  const std::pair result(*aid, *cursor_pos);

  while (i < n) {
    const std::uint8_t order = b[i];
    if (order != kSBA) return vantrell::Err(ScreenError::unexpected_byte(order).to_error());
    if (n - i < 3) return vantrell::Err(ScreenError::unexpected_eos().to_error());
    auto addr_pos = data::decode_position(b[i + 1], b[i + 2]);
    if (!addr_pos) return vantrell::Err(addr_pos.error());
    i += 3;
    const std::size_t addr = linear(*addr_pos);
    Field* target = field_inside_addr_mut(addr);
    if (target == nullptr) {
      // A field without data positions (the skip field after a full field)
      // carries the modified data tag, so the terminal returns it on every
      // reply as an SBA to the position after its attribute, with no data.
      // That is an answer for the field, not an unknown address: accept it
      // and change nothing.
      bool empty_field = false;
      for (const auto& f : fields) {
        if (f.size == 0 && linear(f.position) + 1 == addr) {
          empty_field = true;
          break;
        }
      }
      if (!empty_field)
        return vantrell::Err(ScreenError::field_not_found(addr_pos->first, addr_pos->second).to_error());
    }
    // The text runs to the next SBA or the end of the record; a terminal
    // cannot send more characters than the field has positions, so anything
    // beyond them is dropped rather than carried into the program's slot.
    // GE and the code after it are one character (one position); a GE with
    // nothing after it in the field names none and is dropped, leaving an
    // SBA that follows it to address the next field. An order or control
    // code typed into a field is a blank to the program.
    std::string text;
    std::size_t chars = 0;
    std::size_t dropped = 0;
    while (i < n && b[i] != kSBA) {
      std::uint8_t c;
      if (b[i] == data::kGraphicEscape) {
        if (i + 1 == n || b[i + 1] == kSBA) {
          ++i;
          continue;
        }
        c = data::graphic_escape_latin1(b[i + 1]).value_or(data::kLatin1Sub);
        i += 2;
      } else {
        c = data::EBCDIC_IN[data::field_data_byte(b[i])];
        ++i;
      }
      if (target != nullptr && chars < target->size) {
        field::append_latin1(text, c);
        ++chars;
      } else {
        ++dropped;
      }
    }
    if (target == nullptr) {
      VLOG_DEBUG(kTarget, "Ignoring reply for a field without data positions at ({}, {})", addr_pos->first,
                 addr_pos->second);
      continue;
    }
    if (dropped != 0)
      VLOG_WARN(kTarget, "Dropped {} characters beyond the {} positions of the field at ({}, {})", dropped,
                target->size, target->position.first, target->position.second);
    VLOG_DEBUG(kTarget, "Modifying: {} with content: {}", target->debug(), field::shown_text(*target, text));
    target->set_content(std::move(text));
  }
  return result;
}

std::vector<std::uint8_t> Screen::to_bytes() const {
  std::vector<std::uint8_t> out;
  for (const auto& f : fields) {
    auto img = f.to_bytes();
    out.insert(out.end(), img.begin(), img.end());
  }
  if (cursor) {
    auto a = data::encode_position(cursor->first, cursor->second);
    out.insert(out.end(), {kSBA, a[0], a[1], kIC});
  }
  return out;
}

std::string Screen::debug(bool pretty) const {
  std::string fs;
  if (pretty) {
    if (fields.empty()) {
      fs = "[]";
    } else {
      fs = "[\n";
      for (const auto& f : fields) fs += "    " + indent_tail(f.debug_pretty(), "    ") + ",\n";
      fs += "]";
    }
  } else {
    fs = "[";
    for (std::size_t k = 0; k < fields.size(); ++k) fs += (k ? ", " : "") + fields[k].debug();
    fs += "]";
  }
  std::string cur = cursor ? fmt::format("Some(({}, {}))", cursor->first, cursor->second) : "None";
  return record("Screen",
                {{"name", latin1_quoted(name)},
                 {"fields", fs},
                 {"cursor", cur},
                 {"attrs", attrs.debug(pretty)},
                 {"ctrls", ctrls.debug(pretty)}},
                pretty);
}

}  // namespace dorvane::terminal::screen

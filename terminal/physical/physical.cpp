/*
 * Converts the bytes of a physical map file into Screens. parse loads the whole file, parse_bytes
 * walks the FF 88 map markers, and parse_map reads one map's header and field records through a
 * shared Cursor whose position each of them advances. parse_map consumes the next map's marker
 * when it meets it and reports that back, so parse_bytes skips its own check for that marker.
 * Failures come back as Error values from a ParseError, a UTF-8 check or the OS.
 */
#include "terminal/physical/physical.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"

namespace dorvane::physical {

namespace {

constexpr const char* kTarget = "dorvane::physical";
// Every field record reserves this many name bytes, and the cursor always moves past all of them.
constexpr std::size_t kNameArea = 29;
// Symbolic address of the first field; each named field moves it on for the next.
constexpr std::size_t kPrefix = 12;

using terminal::field::Field;
using terminal::screen::ScreenAttrs;
using terminal::screen::ScreenCtrls;

// Prints each byte as four hex digits, so bytes 0A and FF give "[000a, 00ff]".
std::string hex4_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{:04x}", bytes[i]);
  }
  return out + "]";
}

vantrell::Error eof() { return ParseError::unexpected_eof().to_error(); }

// The bytes as text, or the decoding error of text that is not UTF-8.
vantrell::Result<std::string> utf8_text(std::span<const std::uint8_t> bytes) {
  std::string s(bytes.begin(), bytes.end());
  std::size_t good = terminal::field::valid_utf8_prefix(s);
  // The error gives the length of the valid prefix: "ab" followed by a lone continuation byte
  // reports index 2.
  if (good == s.size()) return s;
  return vantrell::Err(fmt::format("invalid utf-8 sequence from index {}", good));
}

}  // namespace

std::string ParseError::display() const {
  switch (kind_) {
    case Kind::UnexpectedByte:
      return fmt::format("Unexpected byte: got {:04x}, expecting one of {}", got_, hex4_list(allowed_));
    case Kind::UnexpectedEOF: return "Unexpected end of file";
    case Kind::UnexpectedSkip: return "Unexpected skip field (cannot be the first field of a screen)";
  }
  return {};
}

std::string ParseError::debug() const {
  switch (kind_) {
    case Kind::UnexpectedByte: return fmt::format("UnexpectedByte({}, {})", got_, allowed_);
    case Kind::UnexpectedEOF: return "UnexpectedEOF";
    case Kind::UnexpectedSkip: return "UnexpectedSkip";
  }
  return {};
}

vantrell::Result<std::pair<Screen, bool>> parse_map(Cursor& c) {
  Screen screen;
  const auto& b = c.bytes;

  if (c.remaining() < 1) return vantrell::Err(eof());
  const std::uint8_t attrs = b[c.pos++];
  // The last flag needs bit 0x80 alone: 0x80 sets only it, while 0x81 sets the first flag and
  // leaves the last one false.
  screen.attrs = ScreenAttrs{(attrs & 0x01) != 0, (attrs & 0x02) != 0, (attrs & 0x04) != 0, (attrs & 0x08) != 0,
                             (attrs & 0x10) != 0, (attrs & 0x20) != 0, (attrs & 0x40) != 0,
                             (attrs & 0x80) != 0 && (attrs & 0x7F) == 0};
  const unsigned attr_count = screen.attrs.slot_attribute_bytes();
  VLOG_DEBUG(kTarget, "Got attrs: {} with offset: {}", screen.attrs.debug(true), attr_count);

  if (c.remaining() < 1) return vantrell::Err(eof());
  const std::uint8_t ctrls = b[c.pos++];
  // Either of bits 0x02 and 0x04 sets the second control flag.
  screen.ctrls = ScreenCtrls{(ctrls & 0x01) != 0, (ctrls & 0x06) != 0, (ctrls & 0x08) != 0, (ctrls & 0x10) != 0,
                             (ctrls & 0x20) != 0};
  VLOG_DEBUG(kTarget, "Got ctrls: {}", screen.ctrls.debug(true));

  // Exactly seven name bytes are taken; past the end of the data a 0 stands in for each missing
  // byte instead of an error.
  for (std::size_t k = 0; k < 7; ++k) {
    std::uint8_t ch = c.remaining() > 0 ? b[c.pos++] : 0;
    terminal::field::append_latin1(screen.name, ch);
  }
  VLOG_DEBUG(kTarget, "Parsed screen name: {}", screen.name);
  // Said for every map of every session: a note for developers, not a
  // warning an operator could act on.
  VLOG_DEBUG("TODO", "Handle TIOPFX=NO");

  std::size_t symbolic = kPrefix;
  // Each record starts with FF: FF 88 ends this map and begins the next, FF 29 begins a field, and
  // any other byte fails the whole parse.
  while (c.remaining() > 0) {
    if (b[c.pos] != 0xFF) return vantrell::Err(ParseError::unexpected_byte(b[c.pos], {0xFF}).to_error());
    if (c.remaining() < 2) return vantrell::Err(eof());
    const std::uint8_t kind = b[c.pos + 1];
    if (kind == 0x88) {
      c.pos += 2;
      // The true result tells parse_bytes that the following map's marker is already consumed.
      return std::pair(std::move(screen), true);
    }
    if (kind != 0x29) return vantrell::Err(ParseError::unexpected_byte(kind, {0x29}).to_error());
    VLOG_DEBUG(kTarget, "Parsing new field");
    if (c.remaining() < 3) return vantrell::Err(eof());
    const std::uint8_t record = b[c.pos + 2];
    c.pos += 3;

    // A record byte of 00 adds a skip field with no name or content, placed just past the previous
    // field; it has no further bytes of its own.
    if (record == 0x00) {
      if (screen.fields.empty()) return vantrell::Err(ParseError::unexpected_skip().to_error());
      const Field& prev = screen.fields.back();
      // Positions are taken as rows of 80 columns: a previous field at row 2, column 10 with size
      // 5 gives address 176, so the skip field lands at row 2, column 16.
      const std::size_t address =
          static_cast<std::size_t>(prev.position.first) * 80 + prev.position.second + prev.size + 1;
      Field skip;
      // The row of a skip field after a field near the end of row 255 no
      // longer fits a row byte; it wraps like any other 8-bit row value.
      skip.position = {static_cast<std::uint8_t>(address / 80), static_cast<std::uint8_t>(address % 80)};
      skip.skip = true;
      skip.mdt = true;
      VLOG_DEBUG(kTarget, "Parsed field: {}", skip.debug_pretty());
      screen.fields.push_back(std::move(skip));
      continue;
    }
    if (record != 0x11) return vantrell::Err(ParseError::unexpected_byte(record, {0x11, 0x00}).to_error());

    // The whole name area must be present before any of it is read; the name is the bytes up to
    // the first 0, and a 0 in the first byte leaves the field unnamed.
    if (c.remaining() < kNameArea) return vantrell::Err(eof());
    Field f;
    const std::uint8_t* name_area = b.data() + c.pos;
    c.pos += kNameArea;
    if (name_area[0] != 0) {
      std::size_t len = 0;
      while (len < kNameArea && name_area[len] != 0) ++len;
      auto name = utf8_text(std::span<const std::uint8_t>(name_area, len));
      if (!name) return vantrell::Err(name.error());
      f.name = std::move(*name);
    }
    // Row, column, content length, flags and attribute-pair count follow, one byte each, so
    // content is at most 255 bytes.
    if (c.remaining() < 1) return vantrell::Err(eof());
    const std::uint8_t row = b[c.pos++];
    if (c.remaining() < 1) return vantrell::Err(eof());
    const std::uint8_t col = b[c.pos++];
    if (c.remaining() < 1) return vantrell::Err(eof());
    const std::uint8_t length = b[c.pos++];
    if (c.remaining() < 1) return vantrell::Err(eof());
    const std::uint8_t flags = b[c.pos++];
    if (c.remaining() < 1) return vantrell::Err(eof());
    const std::uint8_t pairs = b[c.pos++];

    f.position = {row, col};
    f.write = (flags & 0x01) != 0;
    f.skip = (flags & 0x02) != 0;
    f.mdt = (flags & 0x04) != 0;
    f.numeric_only = (flags & 0x08) != 0;
    f.intense = (flags & 0x10) != 0;
    f.hidden = (flags & 0x20) != 0;
    // Bit 0x40 puts the cursor one column right of the field's start; only the first field that
    // asks for it sets it.
    if (flags & 0x40) {
      if (!screen.cursor) {
        screen.cursor = terminal::field::Position(row, static_cast<std::uint8_t>(col + 1));
      } else {
        VLOG_WARN(kTarget, "Screen already has a cursor position, the first position given will be kept.");
      }
    }

    // Each pair is a type byte and a value byte; an unknown type, or a value its converter
    // rejects, fails the parse.
    for (unsigned k = 0; k < pairs; ++k) {
      if (c.remaining() < 2) return vantrell::Err(eof());
      const std::uint8_t type = b[c.pos];
      const std::uint8_t value = b[c.pos + 1];
      c.pos += 2;
      switch (type) {
        case 0x41: {
          auto h = terminal::data::highlight_from_byte(value);
          if (!h) return vantrell::Err(h.error());
          f.highlight = *h;
          break;
        }
        case 0x42: {
          auto col_ = terminal::data::color_from_byte(value);
          if (!col_) return vantrell::Err(col_.error());
          f.color = *col_;
          break;
        }
        case 0xC1: {
          auto v = terminal::data::validation_from_byte(value);
          if (!v) return vantrell::Err(v.error());
          f.validation = *v;
          break;
        }
        default:
          return vantrell::Err(ParseError::unexpected_byte(type, {0x41, 0x42, 0xC1}).to_error());
      }
    }

    // Content is length bytes checked as UTF-8; size counts bytes, not characters.
    if (c.remaining() < length) return vantrell::Err(eof());
    auto content = utf8_text(b.subspan(c.pos, length));
    if (!content) return vantrell::Err(content.error());
    c.pos += length;
    f.content = std::move(*content);
    f.size = length;
    f.symbolic_addr = symbolic;
    // Only named fields move the symbolic address: a named 10-byte field with 2 attribute bytes
    // takes it from 12 to 27, while unnamed and skip fields leave it unchanged.
    if (f.name) symbolic += length + 3 + attr_count;

    VLOG_DEBUG(kTarget, "Parsed field: {}", f.debug_pretty());
    screen.fields.push_back(std::move(f));
  }
  return std::pair(std::move(screen), false);
}

vantrell::Result<std::vector<Screen>> parse_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<Screen> screens;
  Cursor c{bytes, 0};
  // Empty input gives no screens; otherwise the data must open with FF 88.
  bool at_marker = false;
  while (c.remaining() > 0) {
    if (!at_marker) {
      if (bytes[c.pos] != 0xFF) return vantrell::Err(ParseError::unexpected_byte(bytes[c.pos], {0xFF}).to_error());
      if (c.remaining() < 2) return vantrell::Err(eof());
      if (bytes[c.pos + 1] != 0x88)
        return vantrell::Err(ParseError::unexpected_byte(bytes[c.pos + 1], {0x88}).to_error());
      c.pos += 2;
    }
    auto map = parse_map(c);
    if (!map) return vantrell::Err(map.error());
    // Records whether parse_map already consumed the next map's FF 88, so that marker is not
    // checked a second time.
    at_marker = map->second;
    VLOG_DEBUG(kTarget, "Parsed screen: {}", map->first.debug(true));
    screens.push_back(std::move(map->first));
  }
  return screens;
}

vantrell::Result<std::vector<Screen>> parse(const std::string& path) {
  auto os_error = [](int err) { return vantrell::Error(fmt::format("{} (os error {})", std::strerror(err), err)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vantrell::Err(os_error(errno));
  std::vector<std::uint8_t> bytes;
  // The file is read whole through a 64 KiB buffer on the stack; a read interrupted by a signal is
  // retried.
  std::uint8_t chunk[65536];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;  // a directory fails here with EISDIR
      ::close(fd);
      return vantrell::Err(os_error(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  VLOG_DEBUG(kTarget, "Parsing file: {}", hex4_list(bytes));
  return parse_bytes(bytes);
}

}  // namespace dorvane::physical

// Reader of physical map files: the binary form of one mapset (a sequence of
// maps, each a marker FF 88, a header and field records) into its Screens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "terminal/terminal/screen.hpp"

namespace dorvane::physical {

using terminal::screen::Screen;

class ParseError {
 public:
  enum class Kind { UnexpectedByte, UnexpectedEOF, UnexpectedSkip };

  static ParseError unexpected_byte(std::uint8_t got, std::vector<std::uint8_t> allowed) {
    ParseError e(Kind::UnexpectedByte);
    e.got_ = got;
    e.allowed_ = std::move(allowed);
    return e;
  }
  static ParseError unexpected_eof() { return ParseError(Kind::UnexpectedEOF); }
  static ParseError unexpected_skip() { return ParseError(Kind::UnexpectedSkip); }

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  vantrell::Error to_error() const { return vantrell::Error(display()); }

 private:
  explicit ParseError(Kind k) : kind_(k) {}
  Kind kind_;
  std::uint8_t got_ = 0;
  std::vector<std::uint8_t> allowed_;
};

// Reading position in a file's bytes.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  std::size_t remaining() const { return bytes.size() - pos; }
};

// Reads one map (the FF 88 marker already consumed). The bool says whether
// the map ended at the FF 88 of a following map (then consumed too).
vantrell::Result<std::pair<Screen, bool>> parse_map(Cursor& cursor);

// All maps of the bytes of one file, in order.
vantrell::Result<std::vector<Screen>> parse_bytes(std::span<const std::uint8_t> bytes);

// Reads and converts the whole file.
vantrell::Result<std::vector<Screen>> parse(const std::string& path);

}  // namespace dorvane::physical

// The Telnet/TN3270E side of the load client and of its echo peer: an
// incremental parser that turns a TCP byte stream into Telnet commands,
// subnegotiations and whole records (up to IAC EOR), whatever the read
// boundaries are; the encodings of 3270 buffer addresses and EBCDIC text the
// scenarios need; and a small screen image that follows Erase/Write and Write
// records so that a scenario can read a field back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::load {

inline constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0,
                         EOR = 0xEF;
inline constexpr uint8_t kOptTn3270e = 0x28;

// What one step of the parser found.
struct TelnetEvent {
  enum class Kind { None, Verb, SubNegotiation, Record } kind = Kind::None;
  uint8_t verb = 0;    // Verb: DO/DONT/WILL/WONT, or another command byte
  uint8_t option = 0;  // Verb: its option
  std::vector<uint8_t> body;  // SubNegotiation: bytes between IAC SB and IAC SE; Record: unescaped bytes
};

// Feeds bytes in, takes events out. Doubled IACs inside records and
// subnegotiations come out single; IAC NOP and other one-byte commands are
// ignored; bytes of a sequence cut by the end of a read wait for the next.
class TelnetParser {
 public:
  void feed(std::span<const uint8_t> bytes) { in_.insert(in_.end(), bytes.begin(), bytes.end()); }
  // The next complete event; kind None when the buffered bytes hold none.
  bool next(TelnetEvent& ev);
  // More than `limit` bytes without an end of record: the peer is broken.
  size_t pending() const { return in_.size() - pos_ + record_.size(); }

 private:
  std::vector<uint8_t> in_;
  size_t pos_ = 0;
  std::vector<uint8_t> record_;
  void compact();
};

// 12-bit 3270 buffer address (rows of 80 columns below 4096 positions).
std::array<uint8_t, 2> encode_address(int address);
int decode_address(uint8_t a, uint8_t b);

uint8_t ascii_to_ebcdic(char c);
char ebcdic_to_ascii(uint8_t b);
std::vector<uint8_t> to_ebcdic(std::string_view text);

// Escapes IAC bytes of `record` (header included) and appends IAC EOR.
std::vector<uint8_t> frame_record(std::span<const uint8_t> record);

// A 24x80 screen image, text only (field attributes become blanks).
class Screen {
 public:
  static constexpr int kRows = 24, kCols = 80, kSize = kRows * kCols;
  Screen() { text_.fill(' '); }
  // Applies the 3270 data of an outbound record (command byte first).
  // Returns true when its WCC restores the keyboard (the screen is ready
  // for the next key).
  bool apply(std::span<const uint8_t> data);
  std::string text(int row, int col, int len) const;
  bool contains(std::string_view needle) const;

 private:
  std::array<char, kSize> text_;
};

}  // namespace vantrell::load

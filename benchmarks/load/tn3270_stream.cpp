/*
 * Implements the stream side declared in the header. TelnetParser::next pulls Telnet verbs,
 * subnegotiations and IAC EOR records out of the bytes that feed buffered. It keeps a record's
 * bytes in record_ across calls, so a record split over reads still comes out whole, and compact
 * trims the consumed input. The address and EBCDIC helpers convert between integers or ASCII and
 * the bytes that 3270 data carries, using tables built once on first use. frame_record is the
 * inverse of the parser's record path, and Screen::apply replays a write's orders into a 24x80
 * text image that text and contains read back.
 */
#include "benchmarks/load/tn3270_stream.hpp"

#include <utility>

namespace vantrell::load {

namespace {

// The printable characters of code page 037 that screens of the demo use.
struct EbcdicTables {
  // Indexed by EBCDIC byte: every byte not given to map stays '?', so unknown codes read back as
  // '?' rather than failing.
  std::array<char, 256> to_ascii{};
  // Indexed by ASCII byte: characters not given to map become 0x6F, the code map pairs with '?'
  // below, so both directions agree on the fallback.
  std::array<uint8_t, 256> to_ebcdic{};
  EbcdicTables() {
    to_ascii.fill('?');
    to_ebcdic.fill(0x6F);  // '?'
    // Fills both directions at once; a later call for the same byte overwrites an earlier one.
    auto map = [&](uint8_t e, char a) {
      to_ascii[e] = a;
      to_ebcdic[static_cast<uint8_t>(a)] = e;
    };
    map(0x40, ' ');
    const char* punct = ".<(+|&!$*);-/,%_>?`:#@'=\"";
    const uint8_t punct_codes[] = {0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x61,
                                   0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
    // Walks punct up to its terminating NUL and takes the code at the same index, so punct and
    // punct_codes must stay the same length (25 each).
    for (size_t i = 0; punct[i] != 0; ++i) map(punct_codes[i], punct[i]);
    // Letters sit in runs of nine, nine and eight consecutive codes, not one run of 26, so each
    // alphabet is mapped in three loops.
    for (int i = 0; i < 9; ++i) {
      map(static_cast<uint8_t>(0xC1 + i), static_cast<char>('A' + i));
      map(static_cast<uint8_t>(0xD1 + i), static_cast<char>('J' + i));
      map(static_cast<uint8_t>(0x81 + i), static_cast<char>('a' + i));
      map(static_cast<uint8_t>(0x91 + i), static_cast<char>('j' + i));
    }
    for (int i = 0; i < 8; ++i) {
      map(static_cast<uint8_t>(0xE2 + i), static_cast<char>('S' + i));
      map(static_cast<uint8_t>(0xA2 + i), static_cast<char>('s' + i));
    }
    for (int i = 0; i < 10; ++i) map(static_cast<uint8_t>(0xF0 + i), static_cast<char>('0' + i));
    // Set after all map calls so that it wins; unwritten buffer positions sent as 0x00 then show
    // as blanks in Screen text.
    to_ascii[0x00] = ' ';  // nulls show as blanks
  }
};

// Function-local static: built on the first call and shared afterwards, and the language makes
// that first initialisation happen once even when worker threads call it together.
const EbcdicTables& tables() {
  static const EbcdicTables t;
  return t;
}

// One byte for each 6-bit value 0..63, indexed by that value. Every entry is at least 0x40, so its
// top two bits are never both zero, and decode_address always takes the 12-bit path for bytes made
// here.
constexpr uint8_t kAddressCodes[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

}  // namespace

// Returns true with one event, or false with kind None when the buffered bytes end before the next
// complete event. Plain data bytes and doubled IACs are appended to record_ and consumed, so a
// record spans any number of calls until its IAC EOR arrives.
bool TelnetParser::next(TelnetEvent& ev) {
  ev.kind = TelnetEvent::Kind::None;
  ev.body.clear();
  while (pos_ < in_.size()) {
    const uint8_t b = in_[pos_];
    if (b != IAC) {
      record_.push_back(b);
      ++pos_;
      continue;
    }
    // An IAC as the last buffered byte: leave pos_ on it and wait for more input.
    if (pos_ + 1 >= in_.size()) break;
    const uint8_t c = in_[pos_ + 1];
    if (c == IAC) {
      record_.push_back(IAC);
      pos_ += 2;
      continue;
    }
    if (c == EOR) {
      ev.kind = TelnetEvent::Kind::Record;
      // Swap hands over the record without copying; clear then resets record_ to an empty buffer
      // for the next record.
      ev.body.swap(record_);
      record_.clear();
      pos_ += 2;
      compact();
      return true;
    }
    if (c == DO || c == DONT || c == WILL || c == WONT) {
      // A verb needs three bytes; with fewer, pos_ stays on the IAC and nothing is consumed.
      if (pos_ + 2 >= in_.size()) break;
      ev.kind = TelnetEvent::Kind::Verb;
      ev.verb = c;
      ev.option = in_[pos_ + 2];
      pos_ += 3;
      compact();
      return true;
    }
    if (c == SB) {
      // Scans ahead in a local index and commits pos_ only once IAC SE is found, so a cut
      // subnegotiation is parsed again from its IAC SB after the next feed.
      size_t i = pos_ + 2;
      bool done = false;
      std::vector<uint8_t> body;
      while (i < in_.size()) {
        if (in_[i] != IAC) {
          body.push_back(in_[i++]);
          continue;
        }
        if (i + 1 >= in_.size()) break;
        if (in_[i + 1] == SE) {
          done = true;
          i += 2;
          break;
        }
        body.push_back(in_[i + 1]);  // IAC IAC, or a stray command byte kept as data
        i += 2;
      }
      if (!done) break;
      ev.kind = TelnetEvent::Kind::SubNegotiation;
      ev.body = std::move(body);
      pos_ = i;
      compact();
      return true;
    }
    // Any other command byte after IAC is consumed as a two-byte command with no event.
    pos_ += 2;  // NOP, GA, AYT...: nothing for a load client to do
  }
  compact();
  return false;
}

// Drops consumed input when all of it is used, or when more than 4096 bytes and over half the
// buffer are used. Example: 10000 buffered with pos_ 6000 shifts the 4000 left to the front; pos_
// 3000 keeps them where they are.
void TelnetParser::compact() {
  if (pos_ == in_.size()) {
    in_.clear();
    pos_ = 0;
  } else if (pos_ > 4096 && pos_ * 2 > in_.size()) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
}

// Splits a 12-bit address into its high and low six bits and maps each through kAddressCodes.
// Example: 81 (row 1, col 1) uses index 1 for the first byte and index 17 for the second; bits
// above 4095 are dropped by the masks.
std::array<uint8_t, 2> encode_address(int address) {
  return {kAddressCodes[(address >> 6) & 0x3F], kAddressCodes[address & 0x3F]};
}

int decode_address(uint8_t a, uint8_t b) {
  // First byte with its top two bits clear: a 14-bit binary address, six bits from the first byte
  // and eight from the second.
  if ((a & 0xC0) == 0) return ((a & 0x3F) << 8) | b;  // 14-bit form
  return ((a & 0x3F) << 6) | (b & 0x3F);
}

uint8_t ascii_to_ebcdic(char c) { return tables().to_ebcdic[static_cast<uint8_t>(c)]; }
char ebcdic_to_ascii(uint8_t b) { return tables().to_ascii[b]; }

std::vector<uint8_t> to_ebcdic(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (char c : text) out.push_back(ascii_to_ebcdic(c));
  return out;
}

// Reserves four spare bytes: IAC EOR plus a little room for doubled IACs.
std::vector<uint8_t> frame_record(std::span<const uint8_t> record) {
  std::vector<uint8_t> out;
  out.reserve(record.size() + 4);
  for (uint8_t b : record) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
  }
  out.push_back(IAC);
  out.push_back(EOR);
  return out;
}

// Writing always starts at address 0, not at a cursor kept from earlier records. An erase command
// blanks the whole image before the WCC is checked, so an erase with no WCC still clears the
// screen and returns false.
bool Screen::apply(std::span<const uint8_t> data) {
  if (data.empty()) return false;
  const uint8_t cmd = data[0];
  const bool erase = cmd == 0xF5 || cmd == 0x05 || cmd == 0x7E || cmd == 0x0D;
  const bool write = erase || cmd == 0xF1 || cmd == 0x01;
  if (!write) return false;  // Erase All Unprotected, Write Structured Field: no keyboard state to follow
  if (erase) text_.fill(' ');
  if (data.size() < 2) return false;
  // The return value is the 0x02 bit of the WCC, the second byte; every early return below also
  // gives this value.
  const bool restore = (data[1] & 0x02) != 0;
  int addr = 0;
  // Writes one character at addr and moves on, wrapping from the last position (1919) back to 0.
  auto put = [&](char c) {
    text_[static_cast<size_t>(addr)] = c;
    addr = (addr + 1) % kSize;
  };
  size_t i = 2;
  while (i < data.size()) {
    const uint8_t b = data[i++];
    switch (b) {
      case 0x11:  // SBA
        if (i + 2 > data.size()) return restore;
        addr = decode_address(data[i], data[i + 1]) % kSize;
        i += 2;
        break;
      case 0x1D:  // SF
        // Skips the attribute byte; the attribute position itself shows as a blank.
        i += 1;
        put(' ');
        break;
      case 0x29:  // SFE
        if (i >= data.size()) return restore;
        // The byte after SFE counts attribute pairs. Example: a count of 2 skips 1 + 4 bytes.
        i += 1 + 2 * static_cast<size_t>(data[i]);
        put(' ');
        break;
      case 0x2C:  // MF
        if (i >= data.size()) return restore;
        i += 1 + 2 * static_cast<size_t>(data[i]);
        break;
      case 0x28:  // SA
        i += 2;
        break;
      case 0x13:  // IC
      case 0x05:  // PT (fields are addressed explicitly by the screens measured)
        break;
      // Fills from addr up to but not including stop with one character, wrapping if needed.
      // Example: addr 5, stop 8 writes positions 5, 6 and 7; stop equal to addr fills all 1920
      // positions.
      case 0x3C: {  // RA
        if (i + 3 > data.size()) return restore;
        const int stop = decode_address(data[i], data[i + 1]) % kSize;
        i += 2;
        uint8_t ch = data[i++];
        // A GE prefix (0x08) inside RA means the real character is the next byte.
        if (ch == 0x08 && i < data.size()) ch = data[i++];
        const char a = ebcdic_to_ascii(ch);
        do put(a);
        while (addr != stop);
        break;
      }
      // Only moves addr to the address given; nothing on the text image is erased.
      case 0x12:  // EUA
        if (i + 2 > data.size()) return restore;
        addr = decode_address(data[i], data[i + 1]) % kSize;
        i += 2;
        break;
      case 0x08:  // GE
        if (i < data.size()) put(ebcdic_to_ascii(data[i++]));
        break;
      default: put(ebcdic_to_ascii(b));
    }
  }
  return restore;
}

// Returns an empty string when the span leaves the screen or len is negative. Example: row 23, col
// 70, len 10 ends exactly at 1920 and is accepted; len 11 is not.
std::string Screen::text(int row, int col, int len) const {
  const int start = row * kCols + col;
  if (start < 0 || len < 0 || start + len > kSize) return {};
  return std::string(text_.data() + start, static_cast<size_t>(len));
}

// Searches the 1920 characters as one string, so a needle can match across the end of one row and
// the start of the next.
bool Screen::contains(std::string_view needle) const {
  return std::string_view(text_.data(), text_.size()).find(needle) != std::string_view::npos;
}

}  // namespace vantrell::load

// The vocabulary of the 3270 data stream shared by the screen model, the map
// reader and the map and text commands: attention identifiers, the write
// control character, 12-bit buffer addresses, extended attribute values and
// the two EBCDIC translation tables. Pure values and functions, no I/O.
// The screen is always 80 columns wide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace dorvane::terminal::data {

inline constexpr unsigned kColumns = 80;

// Attention identifier of an inbound record; the value is its wire code.
enum class AID : std::uint8_t {
  None = 0x60,
  ReadPartition = 0x61,
  ClearPartition = 0x6A,
  PA3 = 0x6B,
  PA1 = 0x6C,
  Clear = 0x6D,
  PA2 = 0x6E,
  Enter = 0x7D,
  SelectorPen = 0x7E,
  TriggerAction = 0x7F,
  StructuredField = 0x88,
  OperatorID = 0xE6,
  MagReaderNumber = 0xE7,
  PF1 = 0xF1,
  PF2 = 0xF2,
  PF3 = 0xF3,
  PF4 = 0xF4,
  PF5 = 0xF5,
  PF6 = 0xF6,
  PF7 = 0xF7,
  PF8 = 0xF8,
  PF9 = 0xF9,
  PF10 = 0x7A,
  PF11 = 0x7B,
  PF12 = 0x7C,
  TestReqSysReq = 0xF0,
  PF13 = 0xC1,
  PF14 = 0xC2,
  PF15 = 0xC3,
  PF16 = 0xC4,
  PF17 = 0xC5,
  PF18 = 0xC6,
  PF19 = 0xC7,
  PF20 = 0xC8,
  PF21 = 0xC9,
  PF22 = 0x4A,
  PF23 = 0x4B,
  PF24 = 0x4C,
  NonePrinter = 0xE8,
};

// The AID whose code is `byte`, if it is one of the 39 codes.
std::optional<AID> aid_from_byte(std::uint8_t byte);
// The variant name ("Enter", "PF3", ...): the debug text of an AID.
std::string_view aid_name(AID aid);
// PA1, PA2, PA3 and Clear: the terminal sends nothing after them.
bool is_short_read(AID aid);

// Settings of the write control character sent after each outbound command.
struct WriteControl {
  bool reset = false;
  bool start_printer = false;
  bool sound_alarm = false;
  bool keyboard_restore = false;
  bool reset_mdt = false;
  std::uint8_t print_line_length = 0;  // 0..3

  // The WCC byte, with bit 0x80 set for even parity over the whole byte.
  std::uint8_t to_byte() const;
  bool operator==(const WriteControl&) const = default;
};

enum class Color : std::uint8_t {
  Default = 0x00,
  Blue = 0xF1,
  Red = 0xF2,
  Pink = 0xF3,
  Green = 0xF4,
  Turquoise = 0xF5,
  Yellow = 0xF6,
  Neutral = 0xF7,
  Black = 0xF8,
  DeepBlue = 0xF9,
  Orange = 0xFA,
  Purple = 0xFB,
  PaleGreen = 0xFC,
  PaleTurquoise = 0xFD,
  Grey = 0xFE,
  White = 0xFF,
};

enum class Highlight : std::uint8_t {
  Default = 0x00,
  Normal = 0xF0,
  Blink = 0xF1,
  ReverseVideo = 0xF2,
  Underscore = 0xF4,
};

struct FieldValidation {
  bool mandatory_fill = false;   // 0x04
  bool mandatory_entry = false;  // 0x02
  bool trigger = false;          // 0x01

  std::uint8_t to_byte() const;
  bool any() const { return mandatory_fill || mandatory_entry || trigger; }
  std::string debug() const;
  bool operator==(const FieldValidation&) const = default;
};

std::string_view color_name(Color c);
std::string_view highlight_name(Highlight h);

// The error of this layer; it leaves the module as a vantrell::Error whose
// message is display().
class DataError {
 public:
  enum class Kind { InvalidBit, InvalidHighlight, InvalidColor, InvalidAID, InvalidPostion };

  DataError(Kind kind, std::uint8_t b1, std::uint8_t b2 = 0) : kind_(kind), b1_(b1), b2_(b2) {}

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  vantrell::Error to_error() const { return vantrell::Error(display()); }

 private:
  Kind kind_;
  std::uint8_t b1_;
  std::uint8_t b2_;
};

vantrell::Result<Color> color_from_byte(std::uint8_t byte);
vantrell::Result<Highlight> highlight_from_byte(std::uint8_t byte);
vantrell::Result<FieldValidation> validation_from_byte(std::uint8_t byte);

// The 6-bit code of `value` (0..63) in the 12-bit address encoding.
std::uint8_t address_code(std::uint8_t value);
// The value of an address code byte, or none for a byte outside the table.
std::optional<std::uint8_t> address_value(std::uint8_t byte);

// 12-bit buffer address of (row, column).
std::array<std::uint8_t, 2> encode_position(std::uint8_t row, std::uint8_t column);
// (row, column) of a 12-bit buffer address; InvalidPostion for any byte that
// is not an address code (14-bit addresses are not recognised).
vantrell::Result<std::pair<std::uint8_t, std::uint8_t>> decode_position(std::uint8_t b1,
                                                                        std::uint8_t b2);

// Codes below 0x40 are the data stream's orders (SBA, SF, SFE, SA, IC, PT,
// RA, EUA, MF, GE) and control codes: as field data, in either direction, any
// of them stands for a blank, so that text never turns into structure. NUL
// is no order and shows nothing: it stays.
inline constexpr std::uint8_t kBlank = 0x40;
constexpr std::uint8_t field_data_byte(std::uint8_t code) {
  return code < kBlank && code != 0x00 ? kBlank : code;
}

// Graphic Escape: the byte after it is a code of the APL/text graphic set,
// not of the code page; the two together are one character.
inline constexpr std::uint8_t kGraphicEscape = 0x08;
// The Latin-1 character that GE followed by `code` names, as s3270 shows it
// (for example GE B6 is the multiplication sign), or none.
std::optional<std::uint8_t> graphic_escape_latin1(std::uint8_t code);
// What a GE pair without a Latin-1 character (for example the euro sign,
// which code page 037 lacks) becomes: the substitute character.
inline constexpr std::uint8_t kLatin1Sub = 0x1A;

// Latin-1 code point -> EBCDIC code page 037.
extern const std::array<std::uint8_t, 256> EBCDIC_OUT;
// EBCDIC code page 037 -> Latin-1: the exact inverse of EBCDIC_OUT (037 is a
// permutation of the 256 Latin-1 code points), so that what the terminal
// shows and sends back is the character the program wrote.
extern const std::array<std::uint8_t, 256> EBCDIC_IN;
// EBCDIC -> ASCII as the classic dd conv=ascii table. Used only for the
// EIBAID byte, whose values the programs' AID constants were written for
// (ENTER is an apostrophe, PF22 a "[").
extern const std::array<std::uint8_t, 256> EBCDIC_IN_DD;

}  // namespace dorvane::terminal::data

// One map of a mapset: its fields, cursor, declared attributes and controls;
// the byte image sent to the terminal, the filling from a COBOL symbolic map
// and the parsing of one inbound terminal record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "terminal/terminal/data.hpp"
#include "terminal/terminal/field.hpp"

namespace dorvane::terminal::screen {

using field::Field;
using field::Position;

// Extended attributes the map declares; their count sets the slot layout of
// the symbolic map.
struct ScreenAttrs {
  bool color = false;
  bool highlight = false;
  bool outline = false;
  bool ps = false;
  bool sosi = false;
  bool transp = false;
  bool validn = false;
  // The symbolic map of a map that declares none has no attribute bytes at
  // all (instead of 4 unnamed ones): maps made from BMS source without
  // DSATTS or EXTATT=YES.
  bool no_attribute_bytes = false;

  // Number of declared attributes (0..7).
  unsigned count() const;
  // Attribute bytes of each slot: count(), or 4 when none is declared (0
  // with no_attribute_bytes).
  unsigned slot_attribute_bytes() const;
  // Index among a slot's attribute bytes of a declared attribute, in the
  // standard order C, P, H, V, U, M, T; none when the map does not declare
  // it.
  enum class Kind { Color, Ps, Highlight, Validn, Outline, Sosi, Transp };
  std::optional<std::size_t> slot_index(Kind kind) const;
  std::string debug(bool pretty = false) const;
  bool operator==(const ScreenAttrs&) const = default;
};

struct ScreenCtrls {
  bool print = false;
  bool length = false;
  bool freekb = false;
  bool alarm = false;
  bool frset = false;

  std::string debug(bool pretty = false) const;
  bool operator==(const ScreenCtrls&) const = default;
};

class ScreenError {
 public:
  enum class Kind { UnexpectedEOS, AIDNotFound, FieldNotFound, UnexpectedByte };

  static ScreenError unexpected_eos() { return ScreenError(Kind::UnexpectedEOS, 0, 0); }
  static ScreenError aid_not_found() { return ScreenError(Kind::AIDNotFound, 0, 0); }
  static ScreenError field_not_found(std::uint8_t row, std::uint8_t col) {
    return ScreenError(Kind::FieldNotFound, row, col);
  }
  static ScreenError unexpected_byte(std::uint8_t b) { return ScreenError(Kind::UnexpectedByte, b, 0); }

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  vantrell::Error to_error() const { return vantrell::Error(display()); }

 private:
  ScreenError(Kind k, std::uint8_t a, std::uint8_t b) : kind_(k), a_(a), b_(b) {}
  Kind kind_;
  std::uint8_t a_;
  std::uint8_t b_;
};

struct Screen {
  // The 7 name characters (Latin-1, as UTF-8 text), NUL characters included
  // where the map file ended early.
  std::string name;
  std::vector<Field> fields;  // map-file order
  std::optional<Position> cursor;
  ScreenAttrs attrs;
  ScreenCtrls ctrls;

  void add_field(Field f) { fields.push_back(std::move(f)); }

  std::vector<const Field*> get_modified_fields() const;
  std::vector<Field*> get_modified_fields();

  // First field whose attribute stands at (row, column).
  const Field* field_at_pos(std::uint8_t row, std::uint8_t col) const;
  Field* field_at_pos_mut(std::uint8_t row, std::uint8_t col);
  // First field with start <= p <= start + size (start = attribute address).
  const Field* field_inside(std::uint8_t row, std::uint8_t col) const;
  Field* field_inside_mut(std::uint8_t row, std::uint8_t col);
  const Field* field_inside_addr(std::size_t addr) const;
  Field* field_inside_addr_mut(std::size_t addr);

  // Fills the named fields from the program's symbolic map. Never fails;
  // fields whose slot does not fit in `symbolic` are left unchanged.
  void set_content(std::span<const std::uint8_t> symbolic);

  // Applies one inbound record to the fields: the 5-byte TN3270E header,
  // then the data (AID, cursor address, SBA orders with field text), with the
  // Telnet escapes already undone and without the closing IAC EOR (as
  // tn3270e::read_record gives it). Returns the AID and the cursor position.
  // A record that is not 3270-DATA or whose first data byte is not an AID
  // fails with AIDNotFound. A field's new text is cut to its size; in it a
  // GE pair is one character (its Latin-1 character, else SUB 0x1A), a GE
  // that ends the field's data is dropped, and an order or control code
  // (a byte below 0x40 other than NUL) is a blank.
  vantrell::Result<std::pair<data::AID, Position>> read_buf(std::span<const std::uint8_t> bytes);

  // Images of all fields, then SBA + cursor address + IC when a cursor is set.
  std::vector<std::uint8_t> to_bytes() const;

  std::string debug(bool pretty = false) const;
  bool operator==(const Screen&) const = default;
};

}  // namespace dorvane::terminal::screen

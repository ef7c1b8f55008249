// One 3270 field of a map and its outbound byte image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "terminal/terminal/data.hpp"

namespace dorvane::terminal::field {

// (row, column), 0-based, on an 80-column screen.
using Position = std::pair<std::uint8_t, std::uint8_t>;

struct Field {
  Position position{0, 0};  // where the attribute byte stands; data follows it
  bool write = false;         // unprotected
  bool skip = false;          // protected autoskip
  bool intense = false;
  bool hidden = false;
  bool numeric_only = false;
  bool mdt = false;           // modified data tag sent in the attribute
  data::FieldValidation validation{};
  data::Color color = data::Color::Default;
  data::Highlight highlight = data::Highlight::Default;
  std::string content;        // UTF-8 text
  std::size_t size = 0;       // number of data positions
  std::optional<std::size_t> symbolic_addr;  // slot offset in the symbolic map
  std::optional<std::string> name;
  bool modified = false;      // set whenever content is replaced; never cleared here

  // Replaces the content and marks the field modified.
  void set_content(std::string text);
  void set_name(std::string text) { name = std::move(text); }

  // Takes the attribute byte of the field's slot in a symbolic map (0: keep
  // everything). The byte is the program's character for the standard 3270
  // attribute character (DFHBMSCA's values): it goes through the outbound
  // code page like text, and the EBCDIC byte it becomes is read as the
  // attribute (0x60 protected, 0xF0 autoskip, 0x40 unprotected, 0x50
  // numeric, 0xC8 bright, 0x4C dark, +1 in its code the modified data tag).
  // A byte that is no attribute character changes nothing; false then.
  bool apply_symbolic_attribute(std::uint8_t a);
  // Whether the field is dark once `a` is applied (the field is unchanged).
  bool dark_with_symbolic_attribute(std::uint8_t a) const;
  // Merges one slot's data bytes (Latin-1, `size` of them) into the content:
  // a NUL byte keeps the character that stood there (a blank where there was
  // none); data all NUL leaves the content as it is. False when it did.
  bool merge_symbolic_data(std::span<const std::uint8_t> bytes);

  // The attribute byte as sent (already turned into its address code).
  std::uint8_t start_field_attribute() const;
  // SBA and the two address bytes of `position`.
  std::array<std::uint8_t, 3> set_buffer_address() const;
  // SBA, SF or SFE with the attribute pairs, then the content through the
  // outbound table. A character whose code is an order or a control code
  // (below 0x40) goes out as a blank, NUL as NUL: stored text never changes
  // the screen's structure. Characters above U+00FF have no EBCDIC code and
  // go out as the substitute character SUB (0x3F), the one control byte a
  // field may show (they can only come from a map file's own text).
  std::vector<std::uint8_t> to_bytes() const;

  // Record form, one line ("Field { position: (0, 1), write: true, ... }").
  // The content of a dark field is shown as its length only.
  std::string debug() const;
  // Record form, one field a line.
  std::string debug_pretty() const;

  bool operator==(const Field&) const = default;
};

// The text as a log may show it: quoted, or only its length when the field
// is dark (its content is typically a password).
std::string shown_text(const Field& f, const std::string& text);

// The program's form of a text: one Latin-1 byte per character; characters
// above U+00FF (possible only from a map file) become SUB (0x1A).
std::string to_latin1(const std::string& utf8);

// Length of the longest prefix of `text` that is valid UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF); text.size() when all is.
std::size_t valid_utf8_prefix(const std::string& text);
inline bool is_valid_utf8(const std::string& text) { return valid_utf8_prefix(text) == text.size(); }

// Decodes UTF-8 into code points; invalid sequences give U+FFFD.
std::u32string utf8_to_code_points(const std::string& text);
std::string code_points_to_utf8(const std::u32string& text);
// One Latin-1 character (a byte taken as U+0000..U+00FF) appended as UTF-8.
void append_latin1(std::string& out, std::uint8_t byte);

}  // namespace dorvane::terminal::field

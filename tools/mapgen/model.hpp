// What vantrell-mapgen knows of a mapset once it has read a source, in
// either of its formats: the maps and fields of the physical map file, and
// what the symbolic-map copybook needs beyond them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mapgen {

// The largest screen of 80 columns (model 4): 43 rows. Every field's
// attribute and data positions must lie on it.
constexpr unsigned kColumns = 80;
constexpr unsigned kRows = 43;
constexpr unsigned kPositions = kColumns * kRows;

// Map attribute bits of the physical map file (bit 7: the symbolic map has
// no attribute bytes at all).
constexpr std::uint8_t kAttrColor = 0x01, kAttrHighlight = 0x02, kAttrOutline = 0x04, kAttrPs = 0x08,
                       kAttrSosi = 0x10, kAttrTransp = 0x20, kAttrValidn = 0x40, kAttrNone = 0x80;

// One data item of a slot in the copybook: a field's own name and PICTUREs.
// A group has several of them in one slot.
struct Item {
  std::string name;
  unsigned length = 0;
  std::string picin, picout;  // empty: PIC X(length)
};

struct FieldDesc {
  bool skip = false;  // a skip record (FF 29 00)
  std::string name;   // name in the physical map file (the group's for a group)
  unsigned row = 0, col = 0, length = 0;
  bool length_given = false;
  std::uint8_t flags = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
  std::string initial;
  char pad = '\0';
  int line = 0;
  // Copybook: the items of the slot (one, or a group's members), the
  // group's name, and for the first of an OCCURS array its count (the
  // others are marked as continuing it).
  std::vector<Item> items;
  std::string group;
  unsigned occurs = 0;
  bool occurs_more = false;
};

struct MapDesc {
  std::string name;
  std::uint8_t attrs = 0;
  std::uint8_t ctrls = 0;
  std::vector<FieldDesc> fields;
};

struct Failure {
  std::string message;
};

// Number of attribute bytes in each slot of the symbolic map.
unsigned attr_count(std::uint8_t attrs);

// The BMS macro source reader. Errors throw Failure with "line N: OPERAND:
// ...". `notes` receives what is accepted without effect (for --verbose).
std::vector<MapDesc> parse_bms(const std::string& text, std::string& mapset, std::vector<std::string>& notes);

// Whether a source is BMS macro source rather than the own description.
bool looks_like_bms(const std::string& path, const std::string& text);

// Size in bytes of a COBOL PICTURE string; 0 when it is not one.
unsigned picture_size(const std::string& pic);

}  // namespace mapgen

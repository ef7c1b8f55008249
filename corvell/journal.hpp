// Journal format of libcorvell: parsing and checking (no file I/O here, so
// that the checks can be exercised on bytes alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvell {

inline constexpr char MAGIC[8] = {'C', 'O', 'R', 'V', 'J', 'R', 'N', 'L'};
inline constexpr std::uint32_t VERSION = 1;
inline constexpr std::size_t HEADER_SIZE = 12;

// Limits that keep a corrupted length from asking for absurd allocations.
inline constexpr std::uint32_t MAX_RECORD_SIZE = 65535;
inline constexpr std::size_t MAX_PATH_LENGTH = 4095;
inline constexpr std::size_t MAX_KEYS = 64;

enum class RecordType : std::uint8_t {
    File = 'F',
    Write = 'W',
    Rewrite = 'R',
    Delete = 'D',
    End = 'E',
};

struct KeyDef {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool duplicates = false;
};

struct FileDef {
    std::uint16_t number = 0;
    std::string path;
    std::uint32_t record_size = 0;
    std::vector<KeyDef> keys;  // keys[0] is the primary key
};

enum class OpKind { Write, Rewrite, Delete };

struct Operation {
    OpKind kind = OpKind::Write;
    std::size_t file = 0;             // index into Journal::files
    std::vector<unsigned char> data;  // whole record, or primary key for Delete
};

struct Journal {
    std::vector<FileDef> files;
    std::vector<Operation> operations;
};

// CRC-32 (IEEE 802.3, the one of zlib and PNG), continuing from crc.
std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> bytes);

// Parses and checks a whole journal. On failure returns the CORVELL_E* number
// (CORVELL_ENOTJOURNAL, CORVELL_EVERSION or CORVELL_ECORRUPT).
std::variant<Journal, int> parse_journal(std::span<const unsigned char> bytes);

}  // namespace corvell

/*
 * Parses a libcorvell journal held in memory. It starts with a 12-byte header of magic and
 * version, followed by a chain of records. Each record is framed as a 4-byte little-endian body
 * length, the body, and a CRC-32 over the length bytes and the body. The body's first byte names
 * the record type: File records define indexed files, Write, Rewrite and Delete records refer to
 * an earlier File record by number, and a final End record carries the count of records before it.
 * Reader bounds every read, and any failed read or check throws Corrupt, which parse_journal turns
 * into CORVELL_ECORRUPT.
 */
#include "corvell/journal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "corvell/corvell.h"

namespace corvell {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Each table entry is the CRC register after one byte value is fed through eight
        // single-bit steps, which lets crc32 consume a whole byte per lookup.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto CRC_TABLE = make_crc_table();

// Reads little-endian fields from a bounded span; every read checks what is
// left, so a lying length can never take us past the end.
class Reader {
public:
    explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::size_t left() const { return bytes_.size() - pos_; }

    // Widths up to 4 fit the 32-bit result. Bytes are read little-endian, so 0x01 0x02 read with
    // width 2 give 0x0201, which is 513. A short read leaves pos_ unchanged.
    std::optional<std::uint32_t> u(std::size_t width) {
        if (left() < width) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += width;
        return v;
    }

    std::optional<std::span<const unsigned char>> take(std::size_t n) {
        if (left() < n) return std::nullopt;
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t pos_ = 0;
};

struct Corrupt {};

template <typename T>
T need(std::optional<T> v) {
    // need and check are the only exits from record parsing on bad input. Both throw Corrupt for
    // parse_journal to catch.
    if (!v) throw Corrupt{};
    return *v;
}

void check(bool ok) {
    if (!ok) throw Corrupt{};
}

FileDef parse_file(Reader& r, const Journal& j) {
    FileDef f;
    f.number = static_cast<std::uint16_t>(need(r.u(2)));
    f.record_size = need(r.u(4));
    check(f.record_size >= 1 && f.record_size <= MAX_RECORD_SIZE);
    const std::size_t path_len = need(r.u(2));
    check(path_len >= 1 && path_len <= MAX_PATH_LENGTH);
    auto path = need(r.take(path_len));
    // An embedded NUL would silently name a different file.
    check(std::find(path.begin(), path.end(), 0) == path.end());
    f.path.assign(path.begin(), path.end());
    const std::size_t nkeys = need(r.u(1));
    check(nkeys >= 1 && nkeys <= MAX_KEYS);
    for (std::size_t i = 0; i < nkeys; ++i) {
        KeyDef k;
        k.offset = need(r.u(4));
        k.length = need(r.u(4));
        const auto flags = need(r.u(1));
        check(flags <= 1);
        k.duplicates = flags == 1;
        // Each key must lie inside the record. Comparing length against record_size - offset
        // avoids overflowing offset + length. With a record_size of 100 and an offset of 90,
        // lengths up to 10 pass and 11 fails.
        check(k.length >= 1 && k.offset < f.record_size && k.length <= f.record_size - k.offset);
        f.keys.push_back(k);
    }
    check(!f.keys[0].duplicates);  // the primary key identifies a record
    // The File payload must be consumed exactly, so any trailing bytes make the record corrupt.
    check(r.left() == 0);
    // Each file is compared only with the files defined before it, and together these comparisons
    // catch any duplicate number or path in the journal.
    for (const auto& other : j.files) {
        check(other.number != f.number);
        // The same file opened twice would see its own writes half-done.
        check(other.path != f.path);
    }
    return f;
}

Operation parse_operation(RecordType type, Reader& r, const Journal& j) {
    Operation op;
    const auto number = need(r.u(2));
    // Only File records seen so far are searched, so an operation that comes before the definition
    // of its file is corrupt. op.file stores the index, not the file number.
    auto it = std::find_if(j.files.begin(), j.files.end(),
                           [&](const FileDef& f) { return f.number == number; });
    check(it != j.files.end());
    op.file = static_cast<std::size_t>(it - j.files.begin());
    auto rest = need(r.take(r.left()));
    op.data.assign(rest.begin(), rest.end());
    switch (type) {
        case RecordType::Write:
            op.kind = OpKind::Write;
            check(op.data.size() == it->record_size);
            break;
        case RecordType::Rewrite:
            op.kind = OpKind::Rewrite;
            check(op.data.size() == it->record_size);
            break;
        // The default case covers Delete only, because parse_journal calls this just for Write,
        // Rewrite and Delete. Its data is the primary key, sized to keys[0].length.
        default:
            op.kind = OpKind::Delete;
            check(op.data.size() == it->keys[0].length);
            break;
    }
    return op;
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> bytes) {
    // Inverting on entry and on exit makes the function chainable: crc32(crc32(0, a), b) equals
    // the CRC of a followed by b. The length and the body are checked together this way below.
    crc = ~crc;
    for (unsigned char b : bytes) crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::variant<Journal, int> parse_journal(std::span<const unsigned char> bytes) {
    if (bytes.size() < HEADER_SIZE || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
        return CORVELL_ENOTJOURNAL;
    Reader header(bytes.subspan(sizeof MAGIC, 4));
    // The size check guarantees four bytes after the magic, so the optional always holds a value
    // here.
    if (*header.u(4) != VERSION) return CORVELL_EVERSION;

    Journal j;
    Reader r(bytes.subspan(HEADER_SIZE));
    std::uint64_t records = 0;
    try {
        for (;;) {
            // A journal that stops before its end record was cut short.
            const std::uint32_t body_len = need(r.u(4));
            // A length of at least 1 guarantees that body[0], the type byte, exists.
            check(body_len >= 1);
            auto body = need(r.take(body_len));
            const std::uint32_t stored_crc = need(r.u(4));
            std::array<unsigned char, 4> len_bytes{};
            // The length is re-encoded from the value that was read, so a damaged length that
            // still fits inside the data fails the CRC.
            for (int i = 0; i < 4; ++i) len_bytes[i] = static_cast<unsigned char>(body_len >> (8 * i));
            check(crc32(crc32(0, len_bytes), body) == stored_crc);

            const auto type = static_cast<RecordType>(body[0]);
            Reader payload(body.subspan(1));
            switch (type) {
                case RecordType::File:
                    j.files.push_back(parse_file(payload, j));
                    break;
                case RecordType::Write:
                case RecordType::Rewrite:
                case RecordType::Delete:
                    j.operations.push_back(parse_operation(type, payload, j));
                    break;
                case RecordType::End: {
                    const auto count = need(payload.u(4));
                    check(payload.left() == 0);
                    // The count catches whole records lost in the middle.
                    check(count == records);
                    // The End record must be the last bytes of the journal, and anything after it
                    // is corrupt.
                    check(r.left() == 0);
                    return j;
                }
                default:
                    throw Corrupt{};
            }
            // records counts File and operation records only, never End. A journal with two files
            // and three writes must end with a count of 5.
            ++records;
        }
    } catch (const Corrupt&) {
        return CORVELL_ECORRUPT;
    }
}

}  // namespace corvell

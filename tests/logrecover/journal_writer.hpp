// Writes libcorvell journals for tests, from the format as documented in
// corvell/README.md. Checksums come from zlib, not from the library, so that
// the library's reading is checked against an independent writer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lrtest {

using Bytes = std::vector<unsigned char>;

struct Key {
    std::uint32_t offset;
    std::uint32_t length;
    bool duplicates = false;
};

class JournalWriter {
public:
    JournalWriter() {
        append(header_, std::string_view("CORVJRNL"));
        le(header_, 1, 4);
    }

    // Replaces the version field of the header.
    JournalWriter& version(std::uint32_t v) {
        header_.resize(8);
        le(header_, v, 4);
        return *this;
    }

    JournalWriter& file(std::uint16_t number, std::string_view path, std::uint32_t record_size,
                        const std::vector<Key>& keys) {
        Bytes b{'F'};
        le(b, number, 2);
        le(b, record_size, 4);
        le(b, path.size(), 2);
        append(b, path);
        le(b, keys.size(), 1);
        for (const auto& k : keys) {
            le(b, k.offset, 4);
            le(b, k.length, 4);
            le(b, k.duplicates ? 1 : 0, 1);
        }
        return record(b);
    }

    JournalWriter& write(std::uint16_t file, std::string_view rec) { return op('W', file, rec); }
    JournalWriter& rewrite(std::uint16_t file, std::string_view rec) { return op('R', file, rec); }
    JournalWriter& erase(std::uint16_t file, std::string_view key) { return op('D', file, key); }

    // The end record; count defaults to the number of records before it.
    JournalWriter& end() { return end(records_); }
    JournalWriter& end(std::uint32_t count) {
        Bytes b{'E'};
        le(b, count, 4);
        return record(b);
    }

    // Any record body (type byte first), framed with length and checksum.
    JournalWriter& record(const Bytes& body) {
        Bytes r;
        le(r, body.size(), 4);
        r.insert(r.end(), body.begin(), body.end());
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), r.data(), static_cast<uInt>(r.size()));
        le(r, crc, 4);
        records_bytes_.insert(records_bytes_.end(), r.begin(), r.end());
        ++records_;
        return *this;
    }

    Bytes bytes() const {
        Bytes out = header_;
        out.insert(out.end(), records_bytes_.begin(), records_bytes_.end());
        return out;
    }

private:
    JournalWriter& op(unsigned char type, std::uint16_t file, std::string_view data) {
        Bytes b{type};
        le(b, file, 2);
        append(b, data);
        return record(b);
    }
    static void le(Bytes& b, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    static void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

    Bytes header_;
    Bytes records_bytes_;
    std::uint32_t records_ = 0;
};

}  // namespace lrtest

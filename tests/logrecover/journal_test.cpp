// The journal parser on bytes alone: what it accepts, and that no damage to a
// journal gets past it (checked by table and by deterministic random damage).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "corvell/corvell.h"
#include "corvell/journal.hpp"
#include "journal_writer.hpp"

using lrtest::Bytes;
using lrtest::JournalWriter;

namespace {

// Checks corvell::parse_journal against journals built with lrtest::JournalWriter. A sample with
// two files and three operations must parse back field by field, and a journal with only an end
// record must parse with no operations. Each damaged or inconsistent variant must give one of the
// library's error numbers. KEYS has a primary key at offset 0, length 4, and a second key at
// offset 4, length 3, that allows duplicates; table cases reuse it wherever a file must be valid
// apart from the fault under test.
const std::vector<lrtest::Key> KEYS = {{0, 4}, {4, 3, true}};

// Returned without its end record, so callers can close it with end() or end(count) or append
// after the end. The write to file 7 is 20 bytes, its record size; the rewrite is 10 bytes, file
// 9's size; the erase carries the 4-byte primary key.
JournalWriter sample() {
    JournalWriter w;
    w.file(7, "/data/a.dat", 20, KEYS)
        .file(9, "/data/b.dat", 10, {{2, 5}})
        .write(7, "K001ALTHELLO WORLD  ")
        .rewrite(9, "xxK0001yyy")
        .erase(7, "K002");
    return w;
}

// Turns a successful parse into 0 and a failure into its error number, so table rows compare a
// single int.
int error_of(const Bytes& b) {
    auto r = corvell::parse_journal(b);
    return std::holds_alternative<int>(r) ? std::get<int>(r) : 0;
}

TEST(JournalCrc, MatchesTheStandardCheckValue) {
    const std::string s = "123456789";
    EXPECT_EQ(corvell::crc32(0, {reinterpret_cast<const unsigned char*>(s.data()), s.size()}),
              0xCBF43926u);
}

TEST(JournalParse, ReadsFilesAndOperationsInOrder) {
    auto r = corvell::parse_journal(sample().end().bytes());
    // On failure the variant holds the error number, which the message shows.
    ASSERT_TRUE(std::holds_alternative<corvell::Journal>(r)) << std::get<int>(r);
    const auto& j = std::get<corvell::Journal>(r);
    ASSERT_EQ(j.files.size(), 2u);
    EXPECT_EQ(j.files[0].number, 7);
    EXPECT_EQ(j.files[0].path, "/data/a.dat");
    EXPECT_EQ(j.files[0].record_size, 20u);
    ASSERT_EQ(j.files[0].keys.size(), 2u);
    EXPECT_EQ(j.files[0].keys[1].offset, 4u);
    EXPECT_EQ(j.files[0].keys[1].length, 3u);
    EXPECT_TRUE(j.files[0].keys[1].duplicates);
    EXPECT_FALSE(j.files[0].keys[0].duplicates);
    ASSERT_EQ(j.operations.size(), 3u);
    EXPECT_EQ(j.operations[0].kind, corvell::OpKind::Write);
    // An operation names its file by index into files, not by its journal number: the write to
    // file 7 refers to files[0], the rewrite to file 9 to files[1].
    EXPECT_EQ(j.operations[0].file, 0u);
    EXPECT_EQ(std::string(j.operations[0].data.begin(), j.operations[0].data.end()),
              "K001ALTHELLO WORLD  ");
    EXPECT_EQ(j.operations[1].kind, corvell::OpKind::Rewrite);
    EXPECT_EQ(j.operations[1].file, 1u);
    EXPECT_EQ(j.operations[2].kind, corvell::OpKind::Delete);
    EXPECT_EQ(std::string(j.operations[2].data.begin(), j.operations[2].data.end()), "K002");
}

TEST(JournalParse, EmptyJournalIsValid) {
    auto r = corvell::parse_journal(JournalWriter().end().bytes());
    ASSERT_TRUE(std::holds_alternative<corvell::Journal>(r));
    EXPECT_TRUE(std::get<corvell::Journal>(r).operations.empty());
}

struct BadCase {
    const char* name;
    Bytes bytes;
    int error;
};

// Appends one zero byte after a complete journal, so that data past the end record can be checked
// for refusal.
Bytes with_trailing(Bytes b) {
    b.push_back(0);
    return b;
}

TEST(JournalParse, RefusesDamagedOrInconsistentJournals) {
    const Bytes good = sample().end().bytes();
    // The sample with no end record at all; good ends with a plain end().
    const Bytes no_end = sample().bytes();
    // Header faults (fewer bytes than a header, wrong magic) give CORVELL_ENOTJOURNAL, and an
    // unknown version gives CORVELL_EVERSION. Every fault after a sound header, in framing or in
    // what the records declare, gives CORVELL_ECORRUPT. A key must lie inside its record: offset
    // 18 plus length 3 is 21, past a 20-byte record, and an offset of 0xFFFFFFFF must not wrap
    // around when its length is added.
    const std::vector<BadCase> cases = {
        {"empty", {}, CORVELL_ENOTJOURNAL},
        {"short header", Bytes(good.begin(), good.begin() + 10), CORVELL_ENOTJOURNAL},
        {"wrong magic", Bytes{'C', 'O', 'R', 'V', 'J', 'R', 'N', 'X', 1, 0, 0, 0}, CORVELL_ENOTJOURNAL},
        {"version 2", JournalWriter().version(2).end().bytes(), CORVELL_EVERSION},
        {"no end record", no_end, CORVELL_ECORRUPT},
        {"cut inside a record", Bytes(good.begin(), good.end() - 3), CORVELL_ECORRUPT},
        {"bytes after the end", with_trailing(good), CORVELL_ECORRUPT},
        {"end count too small", sample().end(4).bytes(), CORVELL_ECORRUPT},
        {"record after end", sample().end().write(7, "K001ALTHELLO WORLD  ").bytes(), CORVELL_ECORRUPT},
        {"unknown type", JournalWriter().record({'X', 0, 0}).end().bytes(), CORVELL_ECORRUPT},
        {"empty body", JournalWriter().record({}).end().bytes(), CORVELL_ECORRUPT},
        {"undeclared file", JournalWriter().write(1, "abcd").end().bytes(), CORVELL_ECORRUPT},
        {"record too short",
         JournalWriter().file(1, "/f", 20, KEYS).write(1, "short").end().bytes(), CORVELL_ECORRUPT},
        {"record too long",
         JournalWriter().file(1, "/f", 4, {{0, 4}}).rewrite(1, "12345").end().bytes(),
         CORVELL_ECORRUPT},
        {"delete key length",
         JournalWriter().file(1, "/f", 20, KEYS).erase(1, "K01").end().bytes(), CORVELL_ECORRUPT},
        {"key past record", JournalWriter().file(1, "/f", 20, {{18, 3}}).end().bytes(),
         CORVELL_ECORRUPT},
        {"key offset overflow", JournalWriter().file(1, "/f", 20, {{0xFFFFFFFF, 2}}).end().bytes(),
         CORVELL_ECORRUPT},
        {"empty key", JournalWriter().file(1, "/f", 20, {{0, 0}}).end().bytes(), CORVELL_ECORRUPT},
        {"no keys", JournalWriter().file(1, "/f", 20, {}).end().bytes(), CORVELL_ECORRUPT},
        {"primary with duplicates",
         JournalWriter().file(1, "/f", 20, {{0, 4, true}}).end().bytes(), CORVELL_ECORRUPT},
        {"zero record size", JournalWriter().file(1, "/f", 0, {{0, 1}}).end().bytes(),
         CORVELL_ECORRUPT},
        {"empty path", JournalWriter().file(1, "", 20, KEYS).end().bytes(), CORVELL_ECORRUPT},
        {"NUL in path", JournalWriter().file(1, std::string_view("/a\0b", 4), 20, KEYS).end().bytes(),
         CORVELL_ECORRUPT},
        {"file number twice",
         JournalWriter().file(1, "/f", 20, KEYS).file(1, "/g", 20, KEYS).end().bytes(),
         CORVELL_ECORRUPT},
        {"path twice",
         JournalWriter().file(1, "/f", 20, KEYS).file(2, "/f", 20, KEYS).end().bytes(),
         CORVELL_ECORRUPT},
    };
    // EXPECT rather than ASSERT, with the case name streamed, so one bad row does not hide the
    // rest.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.name;
}

TEST(JournalParse, ChecksumCatchesAChangedByte) {
    Bytes b = sample().end().bytes();
    b[40] ^= 0x20;  // inside the first file record's path
    // The bit flip leaves the lengths and types as they were, so the refusal has to come from the
    // checksum.
    EXPECT_EQ(error_of(b), CORVELL_ECORRUPT);
}

// Random damage to a valid journal: every changed, lost or added byte must be
// refused, and nothing may read outside the buffer (the sanitizer build checks).
TEST(JournalParse, RandomDamageIsAlwaysRefused) {
    const Bytes good = sample().end().bytes();
    ASSERT_EQ(error_of(good), 0);
    // A fixed seed gives the same edits on every run, so a seed printed on failure can be
    // replayed.
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng(seed);
        Bytes b = good;
        // edits is 1, 2 or 3.
        const int edits = 1 + static_cast<int>(rng() % 3);
        // The empty check stops editing once a truncation has emptied the buffer, where rng() %
        // b.size() would divide by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = rng() % b.size();
            // XOR with 1 to 255 always changes the byte, and resize(at) always drops at least one
            // byte because at is below the size.
            switch (rng() % 4) {
                case 0: b[at] ^= static_cast<unsigned char>(1 + rng() % 255); break;
                case 1: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
                case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<unsigned char>(rng())); break;
                default: b.resize(at); break;
            }
        }
        // Edits can cancel out, for instance a byte deleted and the same value inserted back, and
        // the result is then a valid journal that must parse, so such seeds are skipped.
        if (b == good) continue;
        const int err = error_of(b);
        // Any of the three refusal numbers counts; 0 would mean the damaged journal was accepted.
        EXPECT_TRUE(err == CORVELL_ENOTJOURNAL || err == CORVELL_EVERSION || err == CORVELL_ECORRUPT)
            << "seed " << seed << " gave " << err;
    }
}

}  // namespace

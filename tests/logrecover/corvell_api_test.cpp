// The library's C calls in and out of order, without indexed files.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvell/corvell.h"
#include "journal_writer.hpp"

namespace {

// Tests the library's C recovery calls (islogopen, isrecover, islogclose) for the order they must
// come in and the error number each leaves in vb_rtd_data.iserrno. SetUp writes a journal holding
// only an end record into a fresh temporary directory. TearDown closes any open log and removes
// the directory, so each test starts with no log open.
class CorvellApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvell-api-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_ = dir_ + "/empty.log";
        // A journal with only its end record, so recovery from it has no operations to apply and
        // needs no indexed files.
        const auto b = lrtest::JournalWriter().end().bytes();
        std::ofstream(log_, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                    static_cast<std::streamsize>(b.size()));
    }
    void TearDown() override {
        // Closing here keeps a log left open by one test from making the next test's first
        // islogopen a sequence error.
        islogclose();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_, log_;
};

TEST_F(CorvellApiTest, RecoverWithoutOpenLogIsASequenceError) {
    EXPECT_NE(isrecover(), 0);
    EXPECT_EQ(vb_rtd_data.iserrno, CORVELL_ESEQUENCE);
}

TEST_F(CorvellApiTest, SecondOpenIsRefusedAndKeepsTheFirstLog) {
    ASSERT_EQ(islogopen(log_.c_str()), 0);
    EXPECT_LT(islogopen(log_.c_str()), 0);
    EXPECT_EQ(vb_rtd_data.iserrno, CORVELL_ESEQUENCE);
    EXPECT_EQ(isrecover(), 0);
    EXPECT_EQ(vb_rtd_data.iserrno, 0);
}

TEST_F(CorvellApiTest, CloseKeepsTheErrorNumberAndAllowsAnotherOpen) {
    EXPECT_LT(islogopen((dir_ + "/missing.log").c_str()), 0);
    EXPECT_EQ(vb_rtd_data.iserrno, ENOENT);
    islogclose();
    // The close does not clear the number the failed open set.
    EXPECT_EQ(vb_rtd_data.iserrno, ENOENT);
    ASSERT_EQ(islogopen(log_.c_str()), 0);
    islogclose();
    // A close ends the sequence: recovery needs a new open, as at the start.
    EXPECT_NE(isrecover(), 0);
    EXPECT_EQ(vb_rtd_data.iserrno, CORVELL_ESEQUENCE);
}

TEST_F(CorvellApiTest, NullPathIsRefused) {
    EXPECT_LT(islogopen(nullptr), 0);
    EXPECT_EQ(vb_rtd_data.iserrno, EINVAL);
}

}  // namespace

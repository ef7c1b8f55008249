// logrecover run as a child process against real GnuCOBOL indexed files:
// files are created and listed by separate COBOL batch programs, journals are
// written by the independent test writer.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corvell/corvell.h"
#include "journal_writer.hpp"

// Declared so that posix_spawn hands the child the test's current environment, including the
// LD_PRELOAD and probe variables the call-order test sets with setenv just before a run.
extern char** environ;

namespace fs = std::filesystem;
using lrtest::Bytes;
using lrtest::JournalWriter;

namespace {

// run returns a default Outcome when a pipe cannot be made, so a status of -1 with both outputs
// empty also stands for that case.
struct Outcome {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] = name with the given arguments, collecting both outputs.
Outcome run(const std::string& program, const std::string& name, const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child after exec; only the copies that dup2 puts on
    // descriptors 1 and 2 survive there.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    // argv[0] is taken from name rather than program, so a test can run the same binary under
    // another invoked name. The strings stay in words until the spawn, which keeps the char
    // pointers in argv valid.
    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, which is why rc itself goes
    // into the message below.
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write ends, or the reads below would never see end of file and the
    // loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        r.err = "spawn failed: " + std::to_string(rc);
        return r;
    }
    // Both pipes are polled together so that a child filling one pipe while the test blocks
    // reading the other cannot stall either side.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed stream is marked with fd -1, which poll skips and reports with zero
            // revents.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    // The child is reaped only after both streams have closed, and the wait is retried when a
    // signal interrupts it.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, which matches no expected exit status.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

Outcome logrecover(const std::vector<std::string>& args) { return run(LOGRECOVER_PATH, LOGRECOVER_PATH, args); }

// The indexed-file layout of the COBOL test programs: 20-byte records, a
// 4-byte primary key, a 3-byte alternate key with duplicates at offset 4.
const std::vector<lrtest::Key> KEYS = {{0, 4}, {4, 3, true}};
// Every record written in these tests is 20 characters: 4 for the primary key, 3 for the alternate
// key, then 13 of text, as in "K001" + "BBB" + "first record ".
constexpr std::uint32_t RECORD = 20;

// Printed only once the journal has opened. An open failure prints just "Error opening log: N", as
// the cases below expect.
const std::string OK_LINE = "Recovering... Please wait\n";

class LogrecoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, giving each test a fresh directory so files and
        // journals never collide between tests.
        char tmpl[] = "/tmp/logrecover-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string make_file(const std::string& name) {
        const auto p = path(name);
        // The indexed file is created by the COBOL program, not by this test. A failure is
        // recorded with EXPECT because this function returns a value, and the path is returned
        // regardless.
        const Outcome r = run(LRMKFILE_PATH, "lrmkfile", {p});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return p;
    }

    // The records of an indexed file as the COBOL lister prints them.
    std::string list(const std::string& file) {
        const Outcome r = run(LRLIST_PATH, "lrlist", {file});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    std::string journal(const std::string& name, const Bytes& bytes) {
        const auto p = path(name);
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before logrecover can read the file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // Every byte of the data file and of its index files, to show that a
    // refused journal changed nothing.
    std::map<std::string, std::string> raw(const std::string& file) {
        std::map<std::string, std::string> all;
        const auto base = fs::path(file).filename().string();
        for (const auto& e : fs::directory_iterator(dir_)) {
            const auto n = e.path().filename().string();
            // Keeps the name itself and any name starting with it plus a dot: for "a.dat", that is
            // "a.dat" and every "a.dat.<suffix>". rfind at position 0 is a starts-with test.
            if (n != base && n.rfind(base + ".", 0) != 0) continue;
            std::ifstream in(e.path(), std::ios::binary);
            all[n] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    // A file holding K001..K003, put there by a first recovery.
    std::string seeded_file(const std::string& name) {
        const auto f = make_file(name);
        // The "seed-" prefix keeps this journal apart from the "run.log" and "bad.log" journals
        // that tests write afterwards.
        const auto j = journal("seed-" + name + ".log",
                               JournalWriter()
                                   .file(1, f, RECORD, KEYS)
                                   .write(1, "K001BBBfirst record ")
                                   .write(1, "K002AAAsecond record")
                                   .write(1, "K003BBBthird record ")
                                   .end()
                                   .bytes());
        // Seeding uses file number 1. The alternate keys BBB, AAA and BBB give the alternate order
        // K002, K001, K003 that later listings expect.
        const Outcome r = logrecover({j});
        EXPECT_EQ(r.status, 0) << r.out;
        return f;
    }

    fs::path dir_;
};

// The driver's calls as a preloaded stand-in of the library sees them. Each
// call sets an error number of its own (101 open, 102 recover, 103 close).
TEST_F(LogrecoverTest, CloseFollowsEveryRecoveryAndTheErrorIsReadAfterIt) {
    struct Case {
        const char* name;
        const char* open_result;
        const char* recover_result;
        int status;
        std::string out;
        std::string calls;
    };
    const Case cases[] = {
        {"recovery fails", "0", "-1", 1, OK_LINE + "Recovery failed with error 103\n",
         "islogopen\nisrecover\nislogclose\n"},
        {"recovery succeeds", "0", "0", 0, OK_LINE + "Recovery SUCCESSFUL!\n", "islogopen\nisrecover\nislogclose\n"},
        {"open fails", "-1", "0", 1, "Error opening log: 101\n", "islogopen\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe appends to this log, so it is removed for each case to keep earlier calls out.
        const fs::path calls = dir_ / "calls";
        fs::remove(calls);
        setenv("LD_PRELOAD", CORVELL_PROBE_PATH, 1);
        setenv("CORVELL_PROBE_LOG", calls.c_str(), 1);
        setenv("CORVELL_PROBE_OPEN", c.open_result, 1);
        setenv("CORVELL_PROBE_RECOVER", c.recover_result, 1);
        // Under ASan the preloaded library comes before the sanitizer's runtime
        // and, on purpose, defines what libcorvell defines.
        const char* asan = getenv("ASAN_OPTIONS");
        const std::string saved_asan = asan ? asan : "";
        // Any existing sanitizer options are kept, with a colon added as separator only when some
        // were set.
        setenv("ASAN_OPTIONS", (saved_asan + (asan ? ":" : "") + "verify_asan_link_order=0:detect_odr_violation=0").c_str(), 1);
        const Outcome r = logrecover({(dir_ / "any.log").string()});
        // The preload variables are dropped straight after the run so later children in this
        // process, such as the COBOL programs, run against the real library. The saved sanitizer
        // options are put back the same way.
        unsetenv("LD_PRELOAD");
        unsetenv("CORVELL_PROBE_LOG");
        if (asan) setenv("ASAN_OPTIONS", saved_asan.c_str(), 1); else unsetenv("ASAN_OPTIONS");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::ifstream in(calls);
        const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, c.calls);
    }
}

// Zero or two arguments both give status 1, with the usage on stdout. The third case shows the
// usage shows argv[0] rather than the binary's path.
TEST_F(LogrecoverTest, UsageWithTheInvokedNameWhenNotExactlyOneArgument) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {LOGRECOVER_PATH, {}},
        {LOGRECOVER_PATH, {"a.log", "b.log"}},
        {"recover-by-another-name", {}},
    };
    for (const auto& c : cases) {
        const Outcome r = run(LOGRECOVER_PATH, c.name, c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "Usage: " + c.name + " <LOGFILE>\n");
        EXPECT_EQ(r.err, "");
    }
}

// File numbers 3 and 4 differ from the 1 used when seeding, so a file number only has to agree
// within one journal. Primary order shows K002 erased and K001 rewritten. In alternate order, AAA
// holds K004 then K000 in write order, then BBB holds K003 and CCC holds K001.
TEST_F(LogrecoverTest, SuccessfulRecoveryLeavesExactlyTheJournaledRecords) {
    const auto a = seeded_file("a.dat");
    const auto b = make_file("b.dat");
    const auto j = journal("run.log", JournalWriter()
                                          .file(3, a, RECORD, KEYS)
                                          .file(4, b, RECORD, KEYS)
                                          .write(3, "K004AAAfourth record")
                                          .rewrite(3, "K001CCCfirst changed")
                                          .erase(3, "K002")
                                          .write(4, "X100ZZZonly in b    ")
                                          .write(3, "K000AAAnew smallest ")
                                          .end()
                                          .bytes());
    const Outcome r = logrecover({j});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OK_LINE + "Recovery SUCCESSFUL!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list(a),
              "P K000AAAnew smallest \n"
              "P K001CCCfirst changed\n"
              "P K003BBBthird record \n"
              "P K004AAAfourth record\n"
              // Alternate-key order; equal keys keep the order they were written in.
              "A K004AAAfourth record\n"
              "A K000AAAnew smallest \n"
              "A K003BBBthird record \n"
              "A K001CCCfirst changed\n");
    EXPECT_EQ(list(b), "P X100ZZZonly in b    \nA X100ZZZonly in b    \n");
}

TEST_F(LogrecoverTest, JournalWithoutOperationsSucceedsAndChangesNothing) {
    const auto a = seeded_file("a.dat");
    const auto before = list(a);
    // end() counts the single file record, so this journal has one record before its end record
    // and no operations.
    const auto j = journal("run.log", JournalWriter().file(1, a, RECORD, KEYS).end().bytes());
    const Outcome r = logrecover({j});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OK_LINE + "Recovery SUCCESSFUL!\n");
    EXPECT_EQ(list(a), before);
}

TEST_F(LogrecoverTest, LogThatCannotBeOpenedGivesItsErrorNumber) {
    fs::create_directory(path("subdir"));
    struct Case {
        const char* name;
        std::string log;
        int error;
    };
    // OS failures show their errno value, and format failures show the library's own codes; both
    // go through the same "Error opening log" line with status 1 and nothing on stderr.
    const std::vector<Case> cases = {
        {"missing", path("no-such.log"), ENOENT},
        {"directory", path("subdir"), EISDIR},
        {"not a journal", journal("text.log", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}), CORVELL_ENOTJOURNAL},
        {"empty", journal("empty.log", {}), CORVELL_ENOTJOURNAL},
        {"newer version", journal("v2.log", JournalWriter().version(2).end().bytes()), CORVELL_EVERSION},
    };
    for (const auto& c : cases) {
        const Outcome r = logrecover({c.log});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "Error opening log: " + std::to_string(c.error) + "\n") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// A damaged journal is refused whole at open: not one of its operations,
// even those before the damage, reaches the file.
TEST_F(LogrecoverTest, DamagedJournalIsRefusedAndChangesNoFile) {
    const auto a = seeded_file("a.dat");
    const auto listed = list(a);
    const auto bytes_before = raw(a);
    ASSERT_TRUE(bytes_before.count("a.dat"));
    // Each call builds a fresh writer, so the cases that extend base() share no state.
    auto base = [&] {
        JournalWriter w;
        w.file(1, a, RECORD, KEYS).write(1, "K009AAAwould be new ").erase(1, "K001");
        return w;
    };
    const Bytes good = base().end().bytes();
    Bytes flipped = good;
    // The end record is 13 bytes (4 length, 1 type, 4 count, 4 checksum), and before it lie the
    // delete's 4 checksum bytes. So size-19 falls inside "K001" and the checksum no longer
    // matches.
    flipped[flipped.size() - 19] ^= 0x01;  // in the delete record's key, before the 13-byte end record
    // The end record claims 3 records, but only the file record and the delete precede it.
    Bytes dropped_middle = JournalWriter().file(1, a, RECORD, KEYS).erase(1, "K001").end(3).bytes();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The last case writes a 16-byte record, "K010AAAtoo short", against a record size of 20.
    const std::vector<Case> cases = {
        {"cut inside the last record", Bytes(good.begin(), good.end() - 5)},
        {"cut before the end record", base().bytes()},
        {"changed byte", flipped},
        {"record lost in the middle", dropped_middle},
        {"wrong record length", base().write(1, "K010AAAtoo short").end().bytes()},
    };
    for (const auto& c : cases) {
        const Outcome r = logrecover({journal("bad.log", c.bytes)});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "Error opening log: " + std::to_string(CORVELL_ECORRUPT) + "\n") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        // After every case the data file and its companions must be byte for byte as seeded, not
        // merely list the same.
        EXPECT_EQ(raw(a), bytes_before) << c.name;
    }
    EXPECT_EQ(list(a), listed);
}

// Every file is opened before any is changed, so a journal naming a file that
// cannot be opened leaves the others untouched too.
TEST_F(LogrecoverTest, FileThatCannotBeOpenedFailsTheReplayAndChangesNoFile) {
    const auto a = seeded_file("a.dat");
    const auto listed = list(a);
    const auto j = journal("run.log", JournalWriter()
                                          .file(1, a, RECORD, KEYS)
                                          .file(2, path("missing.dat"), RECORD, KEYS)
                                          .write(1, "K009AAAwould be new ")
                                          .write(2, "K009AAAwould be new ")
                                          .end()
                                          .bytes());
    const Outcome r = logrecover({j});
    EXPECT_EQ(r.status, 1);
    // OK_LINE appears here because the journal itself opened. The failure comes at replay time
    // with the file-open code, before any write to a.dat.
    EXPECT_EQ(r.out, OK_LINE + "Recovery failed with error " + std::to_string(CORVELL_EFILEOPEN) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list(a), listed);
    // The missing data file must not be created as a side effect of trying to open it.
    EXPECT_FALSE(fs::exists(path("missing.dat")));
}

TEST_F(LogrecoverTest, RefusedOperationFailsTheReplay) {
    struct Case {
        const char* name;
        std::function<void(JournalWriter&)> op;
    };
    const std::vector<Case> cases = {
        {"write of an existing key", [](JournalWriter& w) { w.write(1, "K002XXXduplicate    "); }},
        {"rewrite of a missing key", [](JournalWriter& w) { w.rewrite(1, "K404XXXnot there    "); }},
        {"delete of a missing key", [](JournalWriter& w) { w.erase(1, "K404"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case seeds its own file, named f0.dat, f1.dat and f2.dat from the case's index, so
        // a change left by one case cannot affect the next.
        const auto a = seeded_file(std::string("f") + std::to_string(&c - cases.data()) + ".dat");
        JournalWriter w;
        w.file(1, a, RECORD, KEYS);
        c.op(w);
        const Outcome r = logrecover({journal("run.log", w.end().bytes())});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, OK_LINE + "Recovery failed with error " + std::to_string(CORVELL_EREPLAY) + "\n");
        EXPECT_EQ(r.err, "");
        // The listing is the seeded state exactly, so a refused operation leaves no partial change
        // behind.
        EXPECT_EQ(list(a),
                  "P K001BBBfirst record \nP K002AAAsecond record\nP K003BBBthird record \n"
                  "A K002AAAsecond record\nA K001BBBfirst record \nA K003BBBthird record \n");
    }
}

}  // namespace

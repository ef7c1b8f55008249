// The journals of the data folders, as the host looks after them: a session
// that dies in the middle of its write-back (after its commit) leaves its
// transaction in the journal. The host writes it into the files as soon as
// it reaps that session, so a batch job that then changes the file is not
// undone by the next session; with no host running, `vantrell-host --settle`
// does the same.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/demo_root.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_process.hpp"

namespace {

using vantrell::testing::HostProcess;
using vantrell::testing::S3270;

const std::string kDemoRoot = DEMO_ROOT;

using vantrell::testing::run;

// A root of its own: the demo's programs and tables, a fresh inventory.
struct Root : vantrell::testing::DemoRoot {
  Root() : vantrell::testing::DemoRoot(kDemoRoot) {
    loaded = !dir.empty() && run(std::string(DEMO_LOADER) + " " + data_file()).has_value();
  }
  std::string dump() const { return run(std::string(DEMO_DUMP) + " " + data_file()).value_or("(unreadable)"); }
  bool loaded = false;
};

HostProcess::Env killing_env(const std::string& mode) {
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // The preloaded library comes before the sanitizer's runtime.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return {{"LD_PRELOAD", KILL_AFTER_COMMIT_LIB}, {"VT_TEST_KILL_AFTER_COMMIT", mode}, {"ASAN_OPTIONS", asan}};
}

// A run of vantrell-host that ends by itself (a settle): its exit status
// (none when it had to be killed) and what it wrote on each stream.
struct Ran {
  std::optional<int> status;
  std::string out;
  std::string err;
  int errors() const {
    int n = 0;
    for (size_t at = err.find(" ERROR "); at != std::string::npos; at = err.find(" ERROR ", at + 1)) ++n;
    return n;
  }
};

// Exit status of a run whose read-only folder could not be made.
constexpr int kNoMountNamespace = 99;

// Runs the host with `args`; with `read_only`, in a mount namespace of its
// own where that folder is a read-only bind mount over itself.
Ran run_host(const std::vector<std::string>& args, const std::string& read_only = "") {
  Ran ran;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return ran;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!read_only.empty()) {
      const char* d = read_only.c_str();
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        ::_exit(kNoMountNamespace);
    }
    std::vector<std::string> all = {VANTRELL_HOST_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&ran.out, &ran.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid && open == 0) ran.status = st;
  return ran;
}

bool exited_with(const Ran& ran, int code) {
  return ran.status && WIFEXITED(*ran.status) && WEXITSTATUS(*ran.status) == code;
}

// Changes the quantity of item 000050 to `quantity` through the demo. The
// session dies in the write-back of that change (a host that kills it), or,
// with `leave`, saves it and leaves with PF3.
void change_quantity(int port, const std::string& quantity = "4242", bool leave = false) {
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(port) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);
  auto type_at = [&](int r, int c, const std::string& value) {
    ASSERT_TRUE(emu.action("MoveCursor(" + std::to_string(r) + "," + std::to_string(c + 1) + ")").ok);
    ASSERT_TRUE(emu.action("EraseEOF()").ok);
    ASSERT_TRUE(emu.action("String(\"" + value + "\")").ok);
  };
  type_at(14, 17, "50");
  ASSERT_TRUE(emu.action("Enter()").ok);
  ASSERT_TRUE(emu.action("Wait(30,Unlock)", 40000).ok);
  type_at(8, 12, quantity);
  ASSERT_TRUE(emu.action("Enter()").ok);
  if (leave) {
    ASSERT_TRUE(emu.action("Wait(30,Unlock)", 40000).ok);
    ASSERT_TRUE(emu.action("PF(3)").ok);
  }
  // The session is gone: the emulator is disconnected.
  emu.action("Wait(30,Disconnect)", 40000);
}

// A session that reads the whole list (and so takes the file).
void list_inventory(int port) {
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(port) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);
  std::string screen;
  for (const auto& r : emu.action("Ascii()").data) screen += r + "\n";
  EXPECT_NE(screen.find("000010"), std::string::npos) << screen;
  ASSERT_TRUE(emu.action("PF(3)").ok);
  emu.action("Wait(30,Disconnect)", 40000);
}

// Whether the journal holds a record of its current generation (a record
// starts right after the 64-byte header, its generation at its byte 24).
bool journal_has_records(const std::string& journal) {
  std::ifstream in(journal, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 64 + 56) return false;
  return bytes.compare(64, 8, "VTJREC02") == 0 && bytes.compare(64 + 24, 8, bytes, 8, 8) == 0;
}

// A host whose session commits a change of the quantity and takes the host
// down with it in its write-back: nobody is left to finish the work.
void host_down_with_a_change_unwritten(const Root& root) {
  HostProcess host({"--root", root.dir.string(), "--port", "0"}, killing_env("host"));
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  change_quantity(port);
  const auto status = host.wait_exit_status(30000);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
}

TEST(HostJournal, ASessionKilledInItsWriteBackIsFinishedByTheHostBeforeABatchJob) {
  Root root;
  ASSERT_TRUE(root.loaded);
  HostProcess host({"--root", root.dir.string(), "--port", "0"}, killing_env("session"));
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  change_quantity(port);
  // The host finishes it on its own, with no other session.
  ASSERT_TRUE(host.wait_for("Finished the write-back of a session that ended in it", 20000)) << host.log();
  std::string dump = root.dump();
  EXPECT_NE(dump.find("000050|"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;

  // A batch job changes the file; the next session must not undo it.
  ASSERT_TRUE(run(std::string(INVBATCH) + " " + root.data_file()).has_value());
  list_inventory(port);
  dump = root.dump();
  EXPECT_NE(dump.find("RENAMED BY THE BATCH JOB"), std::string::npos) << dump;
  EXPECT_NE(dump.find("999999|ADDED BY THE BATCH JOB"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  EXPECT_EQ(host.count("crashed"), 1) << host.log();
}

TEST(HostJournal, SettleFinishesWhatAHostThatWentDownLeft) {
  Root root;
  ASSERT_TRUE(root.loaded);
  ASSERT_NO_FATAL_FAILURE(host_down_with_a_change_unwritten(root));
  EXPECT_EQ(root.dump().find("|04242|"), std::string::npos) << "the change is not in the file yet";
  // The host and its session are gone: nothing holds the root any more.
  const Ran settle = run_host({"--root", root.dir.string(), "--settle"});
  EXPECT_TRUE(exited_with(settle, 0)) << settle.err;
  EXPECT_NE(settle.err.find("Finished the write-back"), std::string::npos) << settle.err;
  // What it did, for the operator.
  EXPECT_NE(settle.out.find("Settled the data folder " + (root.dir / "data").string() +
                            ": 1 transaction(s) written from its journal."),
            std::string::npos)
      << settle.out;
  EXPECT_NE(settle.out.find("Settled 1 data folder(s); 1 transaction(s) written."), std::string::npos) << settle.out;
  std::string dump = root.dump();
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  // The journal started over: a batch job now, and then a host, keep it.
  EXPECT_FALSE(journal_has_records((root.dir / "data" / "vantrell.journal").string()));
  ASSERT_TRUE(run(std::string(INVBATCH) + " " + root.data_file()).has_value());
  HostProcess host({"--root", root.dir.string(), "--port", "0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  list_inventory(port);
  dump = root.dump();
  EXPECT_NE(dump.find("RENAMED BY THE BATCH JOB"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  EXPECT_EQ(host.count("Finished the write-back"), 0) << host.log();
}


// A host that went down left a committed transaction unwritten: the next
// host writes it at its start, before any session; and a host that stops
// cleanly leaves its journals started over.
TEST(HostJournal, AHostSettlesAtItsStartAndLeavesTheJournalStartedOverAtItsStop) {
  Root root;
  ASSERT_TRUE(root.loaded);
  ASSERT_NO_FATAL_FAILURE(host_down_with_a_change_unwritten(root));
  ASSERT_EQ(root.dump().find("|04242|"), std::string::npos) << "the change is in the file already";
  HostProcess host({"--root", root.dir.string(), "--port", "0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  std::string dump = root.dump();
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << "not written at the host's start:\n" << dump;
  change_quantity(port, "4343", true);
  const std::string journal = (root.dir / "data" / "vantrell.journal").string();
  ASSERT_TRUE(journal_has_records(journal)) << "the change left no record";
  ASSERT_TRUE(host.stop().has_value());
  EXPECT_FALSE(journal_has_records(journal)) << "the journal was not started over at the stop";
  dump = root.dump();
  EXPECT_NE(dump.find("|04343|"), std::string::npos) << dump;
}

// A settle beside a host would write into files that its sessions use:
// refused while the host runs, done once it has stopped.
TEST(HostJournal, SettleIsRefusedWhileAHostServesTheRoot) {
  Root root;
  ASSERT_TRUE(root.loaded);
  HostProcess host({"--root", root.dir.string(), "--port", "0"});
  ASSERT_GT(host.port(), 0) << host.log();
  const Ran refused = run_host({"--root", root.dir.string(), "--settle"});
  EXPECT_TRUE(exited_with(refused, 1)) << refused.err;
  EXPECT_NE(refused.err.find("Cannot settle the root '" + root.dir.string() + "': a host serves it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  ASSERT_TRUE(host.stop().has_value());
  const Ran settled = run_host({"--root", root.dir.string(), "--settle"});
  EXPECT_TRUE(exited_with(settled, 0)) << settled.err;
  EXPECT_EQ(settled.errors(), 0) << settled.err;
}

// A settle that cannot do its work names the path it could not open, with
// one error record for one cause, and exits 1.
TEST(HostJournal, SettleNamesWhatItCannotOpen) {
  Root root;
  ASSERT_TRUE(root.loaded);
  const std::string data = (root.dir / "data").string();
  // The journal a host made (opened to be written first, whatever it holds).
  std::ofstream(data + "/vantrell.journal").close();
  const std::string missing = (root.dir / "gone").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string read_only;
    std::string said;
  } cases[] = {
      {"missing root", {"--root", missing, "--settle"}, "", missing + "/config.toml: "},
      {"read-only data folder",
       {"--root", root.dir.string(), "--settle"},
       data,
       "cannot open " + data + "/vantrell.journal for reading and writing: Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = run_host(c.args, c.read_only);
    // The read-only case comes last: without a mount namespace it is skipped.
    if (exited_with(ran, kNoMountNamespace)) GTEST_SKIP() << "no mount namespace for a read-only folder here";
    EXPECT_TRUE(exited_with(ran, 1)) << ran.err;
    EXPECT_EQ(ran.errors(), 1) << ran.err;
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Settled 1 data folder(s)"), std::string::npos) << ran.out;
  }
}

// A journal of the earlier per-file format that was not finished holds a
// transaction this version cannot write: the settle says so and fails, so a
// batch job is not run over a file that may be inconsistent. One that was
// finished (zeros at its start) is no matter.
TEST(HostJournal, SettleRefusesAnUnfinishedJournalOfTheEarlierFormat) {
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"unfinished", "VTJ1\x01\x02\x03\x04", 1},
      {"finished", std::string(8, '\0'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    ASSERT_TRUE(root.loaded);
    const std::string old = root.data_file() + ".journal";
    std::ofstream(old, std::ios::binary) << c.head << std::string(56, '\0');
    const Ran ran = run_host({"--root", root.dir.string(), "--settle"});
    EXPECT_TRUE(exited_with(ran, c.status)) << ran.err;
    EXPECT_EQ(ran.errors(), c.status) << ran.err;
    EXPECT_EQ(ran.err.find("'" + old + "' is a journal of an earlier version") != std::string::npos, c.status == 1)
        << ran.err;
  }
}

// A stop that reaches a session inside its write-back (the host's SIGTERM
// right after the transaction's commit) is a clean stop: the session
// finishes writing the transaction into its files and then ends, so the
// stop's settle finds nothing to finish and nothing is logged above info.
TEST(HostJournal, AStopThatReachesASessionInItsWriteBackIsQuiet) {
  Root root;
  ASSERT_TRUE(root.loaded);
  HostProcess host({"--root", root.dir.string(), "--port", "0"}, killing_env("stop"));
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  change_quantity(port);
  const auto status = host.wait_exit_status(60000);
  ASSERT_TRUE(status) << host.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
  EXPECT_TRUE(host.wait_for("server: Host stopped")) << host.log();
  EXPECT_EQ(host.count(" terminated (signal 15)"), 1) << host.log();
  EXPECT_EQ(host.count(" WARN "), 0) << host.log();
  EXPECT_EQ(host.count(" ERROR "), 0) << host.log();
  const std::string dump = root.dump();
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  EXPECT_FALSE(journal_has_records((root.dir / "data" / "vantrell.journal").string()));
}

// A folder that could not be settled fails the settle (status 1, no
// "Settled" line for it, no last line): a data folder that is not there (a
// data_path mistyped in the configuration), and a journal whose header is
// damaged past reading the committed transaction it keeps.
TEST(HostJournal, SettleFailsForAMissingFolderAndADamagedJournalHeader) {
  struct Case {
    const char* name;
    bool missing_folder;
    std::string said;
  } cases[] = {
      {"missing data folder", true, "it does not exist"},
      {"damaged header", false, "has a damaged header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    ASSERT_TRUE(root.loaded);
    std::string folder = (root.dir / "data").string();
    if (c.missing_folder) {
      folder = (root.dir / "dta").string();
      std::ifstream in(root.dir / "config.toml");
      std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string right = (root.dir / "data").string() + "/";
      config.replace(config.find(right), right.size(), folder + "/");
      std::ofstream(root.dir / "config.toml") << config;
    } else {
      ASSERT_NO_FATAL_FAILURE(host_down_with_a_change_unwritten(root));
      const std::string journal = folder + "/vantrell.journal";
      ASSERT_TRUE(journal_has_records(journal));
      // The header and the head of the record after it.
      std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
      f << std::string(64 + 16, '\x5a');
    }
    const Ran ran = run_host({"--root", root.dir.string(), "--settle"});
    EXPECT_TRUE(exited_with(ran, 1)) << ran.err << ran.out;
    EXPECT_GE(ran.errors(), 1) << ran.err;
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Settled"), std::string::npos) << ran.out;
  }
}

}  // namespace

// The host's bounds against peers that would hold a session or the host:
// real hosts, real emulators (s3270) and raw sockets on loopback, with short
// settings.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "tests/common/net.hpp"
#include "tests/common/raw_terminal.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_fixture.hpp"
#include "tests/host/host_process.hpp"

namespace {

namespace fs = std::filesystem;
using vantrell::testing::children_of;
using vantrell::testing::connect_action;
using vantrell::testing::connect_loopback;
using vantrell::testing::HostProcess;
using vantrell::testing::RawTerminal;
using vantrell::testing::S3270;
using vantrell::testing::TempDir;
using vantrell::testing::touch;
using vantrell::testing::wait_screen;
using Clock = std::chrono::steady_clock;

long seconds_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count();
}

// Reads (and keeps) what the host sends until it closes the connection;
// false if it is still open after `seconds`.
bool read_until_closed(int fd, int seconds, std::string* got = nullptr) {
  vantrell::testing::set_receive_timeout(fd, seconds);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    if (got != nullptr) got->append(buf, static_cast<size_t>(n));
  }
}

std::string session_pid_of_log(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("Session ([0-9]+) started"))) return {};
  return m[1];
}

bool make_certificate(const fs::path& dir) {
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                          "-subj /CN=localhost -keyout '" + (dir / "key.pem").string() + "' -out '" +
                          (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A client that stops reading its screens while its transaction holds a data
// file: the write that no longer fits fails within the write bound, the
// program leaves, the transaction ends and gives the file up, and a session
// waiting for that file goes on and updates it.
// A configuration root in a folder of its own for FLOODGM, with its counter
// file (record CNT00001, counter 0) next to it.
struct FloodRoot {
  TempDir tmp;
  fs::path release = tmp.path() / "release";

  bool make(const std::string& tranid = "FLOD", const std::string& prog = "FLOODGM") {
    const fs::path data = tmp.path() / "COUNTER.dat";
    const std::string cmd = "VANTRELL_TEST_DATA='" + data.string() + "' " CNTMAKE_BINARY;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    if (!got || std::string(line).rfind("WRITE STATUS 00", 0) != 0) return false;
    const std::string flood = HOST_FLOOD_ROOT;
    std::ofstream(tmp.path() / "config.toml")
        << "program_folders = [\"" << flood << "/programs\"]\n"
        << "map_folder = \"" << flood << "/maps\"\n"
        << "job = \"HOSTTEST\"\n"
        << "pct_files = [\"" << flood << "/pct.json\"]\n"
        << "fct_files = [\"" << flood << "/fct.json\"]\n"
        << "[good_morning]\ntranid = \"" << tranid << "\"\nprog = \"" << prog << "\"\n"
        << "[files]\ndata_path = \"" << tmp.path().string() << "/\"\nhandler = \"bdb\"\n";
    return true;
  }
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"--root", tmp.path().string(), "--listen", "127.0.0.1:0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  HostProcess::Env env() const { return {{"VANTRELL_TEST_RELEASE", release.string()}}; }
};

TEST(HostBounds, AClientThatStopsReadingLosesItsSessionAndTheNextUpdatesTheFile) {
  FloodRoot root;
  ASSERT_TRUE(root.make());
  const fs::path& release = root.release;
  HostProcess host(root.args({"--write-timeout", "1"}), root.env());
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();

  S3270 stuck;
  ASSERT_TRUE(stuck.action(connect_action(port)).ok);
  ASSERT_NE(wait_screen(stuck, "COUNT 0000001").find("COUNT 0000001"), std::string::npos) << host.log();
  const auto started = host.wait_for("Session ");
  ASSERT_TRUE(started);
  const std::string stuck_pid = session_pid_of_log(*started);
  ASSERT_FALSE(stuck_pid.empty()) << *started;

  // The emulator stops reading; its session starts sending screens.
  ASSERT_EQ(::kill(stuck.pid(), SIGSTOP), 0);
  const auto t0 = Clock::now();
  touch(release);

  // This session's READ waits for the file the stuck one holds.
  S3270 next;
  ASSERT_TRUE(next.action(connect_action(port)).ok);
  const std::string screen = wait_screen(next, "COUNT 0000002");
  EXPECT_NE(screen.find("COUNT 0000002"), std::string::npos) << screen << host.log();
  EXPECT_TRUE(host.wait_for("Session " + stuck_pid + " ended")) << host.log();
  // Bound 1 s; the rest is slack for a loaded machine.
  EXPECT_LT(seconds_since(t0), 30) << host.log();
  EXPECT_TRUE(host.wait_for("Terminal write timed out")) << host.log();
  ::kill(stuck.pid(), SIGCONT);
}

// Silent peers at each stage of the session start are closed once the bound
// is up: before they answer DO TN3270E, inside the negotiation, and inside
// the TLS handshake.
TEST(HostBounds, SilentClientsAreClosedWithinTheStartBounds) {
  struct Case {
    const char* what;
    bool tls;
    std::vector<uint8_t> answer;  // sent after the host's first bytes (plain) or at once (TLS)
  };
  const Case cases[] = {
      {"silent before WILL", false, {}},
      {"silent inside the negotiation", false, {0xFF, 0xFB, 0x28}},
      {"silent inside the TLS handshake", true, {}},
      {"a TLS record header, then silence", true, {0x16, 0x03, 0x01, 0x02, 0x00}},
  };
  TempDir tmp;
  ASSERT_TRUE(make_certificate(tmp.path()));
  HostProcess plain({"--root", HELLO_ROOT, "--listen", "127.0.0.1:0", "--negotiation-timeout", "1"});
  HostProcess tls({"--root", HELLO_ROOT, "--listen", "127.0.0.1:0", "--tls-timeout", "1", "--tls-cert",
                   (tmp.path() / "cert.pem").string(), "--tls-key", (tmp.path() / "key.pem").string()});
  const int plain_port = plain.port();
  const int tls_port = tls.port();
  ASSERT_GT(plain_port, 0) << plain.log();
  ASSERT_GT(tls_port, 0) << tls.log();

  int ended_plain = 0, ended_tls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect_loopback(c.tls ? tls_port : plain_port);
    ASSERT_GE(fd, 0);
    const auto t0 = Clock::now();
    if (!c.tls && !c.answer.empty()) {
      // Wait for IAC DO TN3270E, then answer WILL and say no more.
      vantrell::testing::set_receive_timeout(fd, 30);
      uint8_t first[3];
      ASSERT_EQ(::recv(fd, first, sizeof first, MSG_WAITALL), 3);
      EXPECT_EQ(first[1], 0xFD);
    }
    if (!c.answer.empty()) {
      ASSERT_EQ(::send(fd, c.answer.data(), c.answer.size(), 0), static_cast<ssize_t>(c.answer.size()));
    }
    EXPECT_TRUE(read_until_closed(fd, 30));
    EXPECT_LT(seconds_since(t0), 20);
    ::close(fd);
    HostProcess& host = c.tls ? tls : plain;
    int& ended = c.tls ? ended_tls : ended_plain;
    ++ended;
    EXPECT_TRUE(host.wait_count("ended (exit status 1)", ended)) << host.log();
  }
  EXPECT_TRUE(plain.wait_for("timed out")) << plain.log();
  EXPECT_TRUE(tls.wait_for("TLS handshake timed out")) << tls.log();
}

// A terminal that shows a screen and sends nothing: with the idle limit on,
// the read that waits for it fails and the session ends as for a terminal
// that has gone.
TEST(HostBounds, AnIdleTerminalIsClosedAfterTheIdleLimit) {
  HostProcess host({"--root", DEMO_ROOT, "--listen", "127.0.0.1:0", "--idle-timeout", "1"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 emulator;
  ASSERT_TRUE(emulator.action(connect_action(port)).ok);
  ASSERT_NE(wait_screen(emulator, "INVENTORY LIST").find("INVENTORY LIST"), std::string::npos) << host.log();
  const auto t0 = Clock::now();
  emulator.action("Wait(30,Disconnect)", 40000);
  EXPECT_LT(seconds_since(t0), 20) << host.log();
  EXPECT_TRUE(host.wait_for("Terminal read timed out")) << host.log();
  EXPECT_TRUE(host.wait_for(" ended (exit status")) << host.log();
}

TEST(HostBounds, RefusesConnectionsPastTheSessionCap) {
  TempDir tmp;
  const fs::path release = tmp.path() / "release";
  HostProcess host({"--root", HOST_TEST_ROOT, "--listen", "127.0.0.1:0", "--max-sessions", "2"},
                   {{"VANTRELL_TEST_RELEASE", release.string()}});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 a, b;
  ASSERT_TRUE(a.action(connect_action(port)).ok);
  ASSERT_TRUE(b.action(connect_action(port)).ok);
  ASSERT_NE(wait_screen(a, "SESSION PID ").find("SESSION PID "), std::string::npos) << host.log();
  ASSERT_NE(wait_screen(b, "SESSION PID ").find("SESSION PID "), std::string::npos) << host.log();

  // The third is closed at once, before a byte of Telnet.
  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  std::string got;
  EXPECT_TRUE(read_until_closed(fd, 30, &got));
  EXPECT_TRUE(got.empty());
  ::close(fd);
  EXPECT_TRUE(host.wait_for("Refused the connection from 127.0.0.1:")) << host.log();
  EXPECT_EQ(host.count("started for"), 2) << host.log();

  // Once the sessions have ended there is room again.
  touch(release);
  a.action("Wait(30,Disconnect)");
  b.action("Wait(30,Disconnect)");
  ASSERT_TRUE(host.wait_count("(exit status 0)", 2)) << host.log();
  S3270 c;
  ASSERT_TRUE(c.action(connect_action(port)).ok);
  EXPECT_NE(wait_screen(c, "SESSION PID ").find("SESSION PID "), std::string::npos) << host.log();
}

TEST(HostUnixSocket, IsCreatedWithTheModeAsked) {
  struct Case {
    std::vector<std::string> extra;
    unsigned mode;
  };
  const Case cases[] = {{{}, 0660}, {{"--unix-mode", "0600"}, 0600}, {{"--unix-mode", "666"}, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir tmp;
    const fs::path sock = tmp.path() / "host.sock";
    std::vector<std::string> args = {"--root", HELLO_ROOT, "--port", "0", "--unix", sock.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    HostProcess host(args);
    ASSERT_TRUE(host.wait_for("Listening on unix:")) << host.log();
    struct stat st{};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
}

// Records are held in memory and written in batches; a session that dies of
// a signal still writes out what it held. HOLDGM waits inside its first
// transaction after its SEND TEXT, with no read to flush before.
TEST(HostLog, ASessionKilledByASignalKeepsItsLastRecords) {
  for (int sig : {SIGSEGV, SIGTERM, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir tmp;
    HostProcess host({"--root", HOST_TEST_ROOT, "--listen", "127.0.0.1:0"},
                     {{"VANTRELL_TEST_RELEASE", (tmp.path() / "never").string()}});
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    S3270 a;
    const std::optional<int> session = connect_to_session(a, port);
    ASSERT_TRUE(session.has_value()) << a.action("Ascii()").text();
    const int pid = *session;
    ASSERT_EQ(::kill(pid, sig), 0);
    // "started", then "crashed (signal N: ...)".
    EXPECT_TRUE(host.wait_count("Session " + std::to_string(pid) + " ", 2)) << host.log();
    EXPECT_TRUE(host.wait_for("CMD: VANTRELL_SEND_TEXT")) << host.log();
  }
}

// While a session waits for its terminal, nothing of what it did before is
// held back: the records of the transaction now waiting in RECEIVE MAP are
// in the host's log, though the session writes nothing more until the user
// acts (and a user may never act again).
TEST(HostLog, ASessionWaitingForItsTerminalHasWrittenItsRecords) {
  HostProcess host({"--root", DEMO_ROOT, "--listen", "127.0.0.1:0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 a({"-model", "2"});
  ASSERT_TRUE(a.action(connect_action(port)).ok);
  ASSERT_NE(wait_screen(a, "INVENTORY LIST").find("INVENTORY LIST"), std::string::npos) << host.log();
  // The first transaction sent the list; the second waits for a key.
  EXPECT_TRUE(host.wait_for("INFO CMD: VANTRELL_RECEIVE_MAP", 20000)) << host.log();
}

// A line feed typed into a field (EBCDIC 0x25) reaches the program, and so
// the log, as a blank: it never starts a line of its own.
TEST(HostLog, ATypedLineFeedCannotForgeALogLine) {
  HostProcess host({"--root", DEMO_ROOT, "--listen", "127.0.0.1:0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  RawTerminal term(port);
  ASSERT_TRUE(term.start()) << host.log();
  // ENTER with the cursor and the selection field at row 14, column 17
  // (buffer address 1137: 0xD1 0xF1), holding "A", LF, "FAKE".
  ASSERT_TRUE(term.send({0x00, 0x00, 0x00, 0x00, 0x00, 0x7D, 0xD1, 0xF1, 0x11, 0xD1, 0xF1, 0xC1, 0x25, 0xC6, 0xC1,
                         0xD2, 0xC5, 0xFF, 0xEF}));
  EXPECT_TRUE(host.wait_for("content: \"A FAKE")) << host.log();
  const std::regex record("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z (ERROR|WARN|INFO|DEBUG|TRACE) ");
  std::istringstream lines(host.log());
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_search(line, record)) << line;
}

// The host stops its sessions with SIGTERM. A session stopped in the
// middle of a transaction (it has rewritten the counter and waits, the file
// held) ends without writing that transaction back, although the COBOL
// runtime's handler closes its files: the next session finds the counter as
// it was and raises it to 1. The stop still ends the session promptly and
// leaves the file usable.
TEST(HostLog, SessionsStoppedWithTheHostKeepNothingOfAnUnendedTransaction) {
  FloodRoot root;
  ASSERT_TRUE(root.make());
  {
    HostProcess host(root.args(), root.env());
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    S3270 a;
    ASSERT_TRUE(a.action(connect_action(port)).ok);
    // The session has rewritten the counter and waits, the file open.
    ASSERT_NE(wait_screen(a, "COUNT 0000001").find("COUNT 0000001"), std::string::npos) << host.log();
    auto status = host.stop();
    ASSERT_TRUE(status) << host.log();
  }
  touch(root.release);
  HostProcess host(root.args(), root.env());
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 b;
  ASSERT_TRUE(b.action(connect_action(port)).ok);
  const std::string screen = wait_screen(b, "COUNT 0000001", 20000);
  EXPECT_NE(screen.find("COUNT 0000001"), std::string::npos) << screen << host.log();
}

// A terminal over TLS, negotiating as s3270 does, that can end its input
// with close_notify and keep its socket open (as a terminal waiting for the
// host's own close_notify does).
class TlsTerminal : public RawTerminal {
 public:
  explicit TlsTerminal(int port) : RawTerminal(port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd());
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TlsTerminal() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  bool connected() const { return connected_; }
  bool close_notify() { return SSL_shutdown(ssl_) >= 0; }

 protected:
  bool write_bytes(const std::uint8_t* p, size_t n) override {
    return SSL_write(ssl_, p, static_cast<int>(n)) == static_cast<int>(n);
  }
  ssize_t read_bytes(std::uint8_t* p, size_t n) override {
    errno = 0;
    const int r = SSL_read(ssl_, p, static_cast<int>(n));
    if (r > 0) return r;
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) return 0;
    return -1;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

// Holds a file with flock(1) in a process group of its own until destroyed.
class FileHolder {
 public:
  explicit FileHolder(const fs::path& file, const fs::path& ready) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const std::string script = "touch '" + ready.string() + "'; exec sleep 120";
      ::execlp("flock", "flock", "-x", file.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~FileHolder() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Whether a process waits for a lock on `file` (a blocked request shows in
// /proc/locks as "->" with the file's inode).
bool someone_waits_for(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A TLS terminal that sends close_notify while its session waits for a data
// file someone else holds has left, as a TCP terminal that ends its input
// has: the wait stops, and the session ends; it does not run its next
// transaction and wait for the file again (the program asks for another try
// as long as the terminal is there).
TEST(HostBounds, CloseNotifyDuringAHeldFileWaitEndsTheSession) {
  FloodRoot root;
  ASSERT_TRUE(root.make("WAIT", "WAITGM"));
  TempDir certs;
  ASSERT_TRUE(make_certificate(certs.path()));
  const fs::path ready = root.tmp.path() / "held";
  FileHolder holder(root.tmp.path() / "COUNTER.dat", ready);
  for (int i = 0; i < 600 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling for the holder's start
  ASSERT_TRUE(fs::exists(ready));

  HostProcess host(root.args({"--lock-wait", "3", "--tls-cert", (certs.path() / "cert.pem").string(), "--tls-key",
                              (certs.path() / "key.pem").string()}),
                   root.env());
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  TlsTerminal term(port);
  ASSERT_TRUE(term.connected()) << host.log();
  ASSERT_TRUE(term.start()) << host.log();
  bool waiting = false;
  for (int i = 0; i < 600 && !(waiting = someone_waits_for(root.tmp.path() / "COUNTER.dat")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling for the session's wait
  ASSERT_TRUE(waiting) << host.log();
  ASSERT_TRUE(term.close_notify());
  const auto sent = Clock::now();
  // The wait stops once the terminal has left (at the latest 3 s after the
  // READ began); a session that took the terminal for present would wait
  // again and again until the holder ends.
  EXPECT_TRUE(host.wait_for("ended (exit status 0)", 60000)) << host.log();
  EXPECT_LT(seconds_since(sent), 15) << host.log();
  EXPECT_EQ(host.count("CMD: VANTRELL_READ"), 1) << host.log();
  EXPECT_TRUE(host.wait_for("The terminal has left")) << host.log();
}

// A user who closes the emulator while the key waits for a data file that
// someone else holds has left, over TCP and over TLS: the wait stops (it
// does not run out the --lock-wait of several minutes), the program leaves,
// and the session ends as between two screens, with one info record and
// nothing at warn or error.
TEST(HostBounds, ClosingTheEmulatorDuringAHeldFileWaitEndsTheSessionAtOnce) {
  TempDir certs;
  ASSERT_TRUE(make_certificate(certs.path()));
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    FloodRoot root;
    ASSERT_TRUE(root.make("WAIT", "WAITGM"));
    const fs::path data = root.tmp.path() / "COUNTER.dat";
    const fs::path ready = root.tmp.path() / "held";
    FileHolder holder(data, ready);
    for (int i = 0; i < 600 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling for the holder's start
    ASSERT_TRUE(fs::exists(ready));
    std::vector<std::string> extra = {"--lock-wait", "300"};
    if (tls)
      extra.insert(extra.end(), {"--tls-cert", (certs.path() / "cert.pem").string(), "--tls-key",
                                 (certs.path() / "key.pem").string()});
    HostProcess host(root.args(extra), root.env());
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    {
      // Given the host on its command line: the Connect action would wait
      // for a first screen, which never comes while the session waits.
      ::signal(SIGPIPE, SIG_IGN);
      std::vector<std::string> args = {std::string(tls ? "L:" : "") + "127.0.0.1:" + std::to_string(port)};
      if (tls) args.insert(args.begin(), "-noverifycert");
      S3270 user(args);
      bool waiting = false;
      for (int i = 0; i < 1200 && !(waiting = someone_waits_for(data)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling for the session's wait
      ASSERT_TRUE(waiting) << host.log();
    }  // the user quits the emulator
    // The holder keeps the file far longer than this wait for the end.
    EXPECT_TRUE(host.wait_for("ended (exit status 0)", 60000)) << host.log();
    EXPECT_EQ(host.count("INFO vantrell: The terminal has left: the session ends"), 1) << host.log();
    EXPECT_EQ(host.count("Gave up waiting"), 0) << host.log();
    EXPECT_EQ(host.count(" ERROR "), 0) << host.log();
    EXPECT_EQ(host.count(" WARN "), 0) << host.log();
  }
}

// A host killed outright (SIGKILL, as the OOM killer does; a crash is the
// same) takes its sessions with it. One session has changed the counter in
// a transaction that has not ended and holds the file; the other waits for
// the file. Both end at once, the file keeps nothing of the unended change
// and is whole, and a new host on the same root and port serves at once: its
// user gets the file without waiting and counts from the value kept.
TEST(HostDeath, SessionsEndWithAKilledHostAndTheNextHostServesAtOnce) {
  FloodRoot root;
  ASSERT_TRUE(root.make());
  const fs::path data = root.tmp.path() / "COUNTER.dat";
  int port = 0;
  {
    HostProcess host(root.args(), root.env());
    port = host.port();
    ASSERT_GT(port, 0) << host.log();
    S3270 holder;
    ASSERT_TRUE(holder.action(connect_action(port)).ok);
    ASSERT_NE(wait_screen(holder, "COUNT 0000001").find("COUNT 0000001"), std::string::npos) << host.log();
    // Connected from the command line: the Connect action would wait for a
    // first screen, which this user's session has not sent while it waits.
    // Such an emulator quits when its connection ends: telling it to quit
    // afterwards must not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    S3270 waiter({"127.0.0.1:" + std::to_string(port)});
    bool waiting = false;
    for (int i = 0; i < 600 && !(waiting = someone_waits_for(data)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling for the session's wait
    ASSERT_TRUE(waiting) << host.log();
    const std::vector<pid_t> sessions = children_of(host.pid());
    ASSERT_EQ(sessions.size(), 2u) << host.log();

    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    const auto killed = Clock::now();
    ASSERT_TRUE(host.wait_exit_status()) << host.log();
    auto all_ended = [&] {
      return std::all_of(sessions.begin(), sessions.end(), [](pid_t p) { return vantrell::testing::process_ended(p); });
    };
    bool ended = false;
    while (!(ended = all_ended()) && Clock::now() - killed < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling for the sessions' end
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    ASSERT_TRUE(ended) << "sessions still running " << took << " ms after the host was killed\n" << host.log();
    RecordProperty("sessions_ended_ms", static_cast<int>(took));
    // Nothing of the host is left: no process holds the file or waits for it.
    EXPECT_FALSE(someone_waits_for(data));
    // The users see their connections end (the waiter's emulator, given its
    // host on the command line, quits with it).
    EXPECT_TRUE(holder.action("Wait(30,Disconnect)").ok);
  }
  const std::string verify = "db5.3_verify -q '" + data.string() + "'";
  EXPECT_EQ(std::system(verify.c_str()), 0);

  HostProcess next({"--root", root.tmp.path().string(), "--listen", "127.0.0.1:" + std::to_string(port)}, root.env());
  ASSERT_EQ(next.port(), port) << next.log();
  touch(root.release);
  S3270 user;
  ASSERT_TRUE(user.action(connect_action(port)).ok) << next.log();
  const std::string screen = wait_screen(user, "COUNT 0000001");
  EXPECT_NE(screen.find("COUNT 0000001"), std::string::npos) << screen << next.log();
  EXPECT_EQ(next.count("crashed"), 0) << next.log();
}

}  // namespace

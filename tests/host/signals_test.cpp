// How the host and its sessions meet signals and peers that never become
// sessions, run as operators run it: hang-ups under nohup and without, a
// stop with users on their screens, a session that crashes, load balancer
// health checks, users who close the emulator. Real hosts, real emulators (s3270) and raw sockets on
// loopback.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "tests/common/net.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_fixture.hpp"
#include "tests/host/host_process.hpp"

namespace {

namespace fs = std::filesystem;
using vantrell::testing::children_of;
using vantrell::testing::connect_action;
using vantrell::testing::connect_loopback;
using vantrell::testing::HostProcess;
using vantrell::testing::S3270;
using vantrell::testing::TempDir;
using vantrell::testing::wait_screen;

const std::regex kRecord("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z (ERROR|WARN|INFO|DEBUG|TRACE) [^ ]");

// Lines of `log` that are not records, or are records at warn or error.
std::vector<std::string> loud_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kRecord) || m[1] == "ERROR" || m[1] == "WARN") out.push_back(line);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool no_children_within(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (children_of(pid).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling process exits
  }
  return children_of(pid).empty();
}

std::string row(const std::string& screen, int n) {
  std::istringstream lines(screen);
  std::string line;
  for (int i = 0; i <= n && std::getline(lines, line); ++i) {
  }
  return line;
}

bool make_certificate(const fs::path& dir) {
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                          "-subj /CN=localhost -keyout '" + (dir / "key.pem").string() + "' -out '" +
                          (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Reads the emulator's screen until its row `n` differs from `before`'s
// (the next page has come).
std::string wait_row_change(S3270& s, const std::string& before, int n, int timeout_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string screen = before;
  while (std::chrono::steady_clock::now() < deadline) {
    screen = s.action("Ascii()").text();
    if (row(screen, n) != row(before, n)) return screen;
    s.action("Wait(1,Output)");
  }
  return screen;
}

// A hang-up reaches the host's whole process group, sessions included.
// Under nohup it ends nothing: the user on a screen goes on to the next
// page, a new user gets a first screen, and the host is still the one that
// ends the sessions when it is stopped (SIGTERM) later. Without nohup it
// stops the host as SIGTERM does, cleanly: the host ends its sessions, none
// ends by the hang-up itself. Every check is made on states the signal has
// certainly reached: the session answers a key only after any handler of
// the signal has run, and the host's log is read once it has ended (its
// signals are read in order, SIGHUP before SIGTERM).
TEST(HostHangUp, UnderNohupNothingEndsWithoutItTheHostStopsCleanly) {
  for (bool nohup : {true, false}) {
    SCOPED_TRACE(nohup ? "under nohup" : "without nohup");
    HostProcess host({"--root", DEMO_ROOT, "--listen", "127.0.0.1:0"}, {}, {.own_group = true, .nohup = nohup});
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    S3270 a({"-model", "2"});
    ASSERT_TRUE(a.action(connect_action(port)).ok);
    const std::string first = wait_screen(a, "INVENTORY LIST");
    ASSERT_NE(first.find("INVENTORY LIST"), std::string::npos) << first << host.log();
    ASSERT_TRUE(host.wait_for("CMD: VANTRELL_RECEIVE_MAP")) << host.log();
    const std::vector<pid_t> sessions = children_of(host.pid());
    ASSERT_EQ(sessions.size(), 1u) << host.log();

    ASSERT_EQ(::kill(-host.pid(), SIGHUP), 0);
    if (nohup) {
      ASSERT_TRUE(a.action("PF(8)").ok);
      const std::string next = wait_row_change(a, first, 3);
      EXPECT_NE(row(next, 3), row(first, 3)) << next << host.log();
      EXPECT_NE(next.find("INVENTORY LIST"), std::string::npos) << next << host.log();
      S3270 b({"-model", "2"});
      ASSERT_TRUE(b.action(connect_action(port)).ok);
      const std::string other = wait_screen(b, "INVENTORY LIST");
      EXPECT_NE(other.find("INVENTORY LIST"), std::string::npos) << other << host.log();
      EXPECT_EQ(children_of(host.pid()).size(), 2u) << host.log();
      auto status = host.stop(SIGTERM);
      ASSERT_TRUE(status) << host.log();
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
      EXPECT_EQ(host.count("server: Received SIGTERM, stopping"), 1) << host.log();
      EXPECT_EQ(host.count(" terminated (signal 15)"), 2) << host.log();
      EXPECT_EQ(host.count("SIGHUP"), 0) << host.log();
    } else {
      auto status = host.wait_exit_status();
      ASSERT_TRUE(status) << host.log();
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
      EXPECT_EQ(host.count("server: Received SIGHUP, stopping"), 1) << host.log();
      EXPECT_EQ(host.count("Session " + std::to_string(sessions[0]) + " terminated (signal 15)"), 1) << host.log();
    }
    EXPECT_TRUE(host.wait_for("server: Host stopped")) << host.log();
    EXPECT_EQ(joined(loud_lines(host.log())), "") << host.log();
  }
}

// A user who closes the emulator while the session waits for the next key,
// on any screen of the demo, ends the session as PF3 would: one info record
// says the terminal left, the session ends with status 0, and nothing is
// logged at warn or error. The session then waits inside the next
// transaction's RECEIVE MAP, whose program must not answer the close with
// a screen of its own.
TEST(HostLeave, ClosingTheEmulatorOnAnyDemoScreenLogsOneInfoRecordAndNothingLouder) {
  struct Case {
    const char* screen;
    std::vector<std::string> keys;  // from the list to the screen
    int aids;                       // keys among them that end a transaction
    const char* shows;
  };
  const Case cases[] = {
      {"list", {}, 0, "INVENTORY LIST"},
      {"edit", {"MoveCursor(14,18)", "EraseEOF()", "String(\"30\")", "Enter()"}, 1, "EDIT ITEM"},
      {"add", {"PF(5)"}, 1, "ADD A NEW ITEM"},
      {"history", {"PF(4)"}, 1, "CHANGES THIS SESSION"},
  };
  HostProcess host({"--root", DEMO_ROOT, "--listen", "127.0.0.1:0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  int receives = 0;
  int ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    {
      S3270 user({"-model", "2"});
      ASSERT_TRUE(user.action(connect_action(port)).ok);
      ASSERT_NE(wait_screen(user, "INVENTORY LIST").find("INVENTORY LIST"), std::string::npos) << host.log();
      for (const auto& k : c.keys) ASSERT_TRUE(user.action(k).ok) << k;
      const std::string screen = wait_screen(user, c.shows);
      ASSERT_NE(screen.find(c.shows), std::string::npos) << screen << host.log();
      // The session waits for the next key inside the next transaction.
      receives += 1 + c.aids;
      ASSERT_TRUE(host.wait_count("CMD: VANTRELL_RECEIVE_MAP", receives)) << host.log();
    }  // the emulator quits
    ++ended;
    ASSERT_TRUE(host.wait_count("(exit status 0)", ended)) << host.log();
    EXPECT_EQ(host.count("INFO vantrell: The terminal has left: the session ends"), ended) << host.log();
    EXPECT_EQ(host.count("INFO server: Session ended: success"), ended) << host.log();
  }
  EXPECT_EQ(joined(loud_lines(host.log())), "") << host.log();
}

// A stop with users on their screens (each session waiting for a key, the
// inventory file open) is quiet: every line on standard error is a record,
// none at warn or error, and the sessions stopped are logged at info.
TEST(HostStop, ThreeUsersOnTheListThenSigtermLogsNothingAboveInfo) {
  HostProcess host({"--root", DEMO_ROOT, "--listen", "127.0.0.1:0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  std::vector<std::unique_ptr<S3270>> users;
  for (int i = 0; i < 3; ++i) {
    users.push_back(std::make_unique<S3270>(std::vector<std::string>{"-model", "2"}));
    ASSERT_TRUE(users.back()->action(connect_action(port)).ok);
    ASSERT_NE(wait_screen(*users.back(), "INVENTORY LIST").find("INVENTORY LIST"), std::string::npos)
        << host.log();
  }
  ASSERT_TRUE(host.wait_count("CMD: VANTRELL_RECEIVE_MAP", 3)) << host.log();
  auto status = host.stop(SIGTERM);
  ASSERT_TRUE(status) << host.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
  EXPECT_TRUE(host.wait_for("server: Host stopped")) << host.log();
  EXPECT_EQ(host.count("INFO server: Session "), 6) << host.log();  // 3 started, 3 terminated
  EXPECT_EQ(host.count(" terminated (signal 15)"), 3) << host.log();
  EXPECT_EQ(joined(loud_lines(host.log())), "") << host.log();
}

// A session that dies by a signal is a crash, named with its signal, at
// error; the COBOL runtime writes nothing of its own about it.
TEST(HostCrash, ASessionKilledByASignalIsLoggedAsACrashNamingIt) {
  for (int sig : {SIGSEGV, SIGABRT, SIGTERM}) {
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
    const std::string crashed = "ERROR server: Session " + std::to_string(pid) + " crashed (signal " +
                                std::to_string(sig) + ": " + strsignal(sig) + ")";
    EXPECT_TRUE(host.wait_for(crashed)) << host.log();
    host.stop();
    // Only records: no "caught signal", no "implicit CLOSE".
    std::istringstream lines(host.log());
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_search(line, kRecord)) << line;
  }
}

// Load balancer health checks: connections that close at once, that reset
// (SO_LINGER 0), TLS checks whose handshake fails or that leave right after
// it. None is a session that
// failed: nothing at warn or error, every one ends with status 0, and no
// session process is left behind.
TEST(HostHealthChecks, LeaveNothingAtWarnOrErrorAndNoSessionBehind) {
  TempDir tmp;
  ASSERT_TRUE(make_certificate(tmp.path()));
  HostProcess plain({"--root", HELLO_ROOT, "--listen", "127.0.0.1:0"});
  HostProcess tls({"--root", HELLO_ROOT, "--listen", "127.0.0.1:0", "--tls-cert", (tmp.path() / "cert.pem").string(),
                   "--tls-key", (tmp.path() / "key.pem").string()});
  const int plain_port = plain.port();
  const int tls_port = tls.port();
  ASSERT_GT(plain_port, 0) << plain.log();
  ASSERT_GT(tls_port, 0) << tls.log();

  struct Batch {
    const char* what;
    bool tls;
    int count;
    bool reset;
    std::string bytes;  // sent before the end
    bool handshake = false;  // TLS: the handshake completes, then the end
  };
  const Batch batches[] = {
      {"close at once", false, 50, false, ""},
      {"reset", false, 50, true, ""},
      {"TLS: close at once", true, 5, false, ""},
      {"TLS: not TLS at all", true, 5, false, "GET / HTTP/1.0\r\n\r\n"},
      {"TLS: a handshake, then close_notify", true, 5, false, "", true},
  };
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client, nullptr);
  for (const auto& b : batches) {
    SCOPED_TRACE(b.what);
    std::vector<int> fds;
    for (int i = 0; i < b.count; ++i) {
      const int fd = connect_loopback(b.tls ? tls_port : plain_port);
      ASSERT_GE(fd, 0);
      if (b.handshake) {
        SSL* ssl = SSL_new(client);
        SSL_set_fd(ssl, fd);
        EXPECT_EQ(SSL_connect(ssl), 1);
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      if (!b.bytes.empty()) ASSERT_EQ(::send(fd, b.bytes.data(), b.bytes.size(), MSG_NOSIGNAL), (ssize_t)b.bytes.size());
      if (b.reset) {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      fds.push_back(fd);
    }
    for (int fd : fds) ::close(fd);
  }
  SSL_CTX_free(client);
  for (HostProcess* host : {&plain, &tls}) {
    // A last connection, queued behind all the others: once its session has
    // started, every earlier one has been taken (or dropped by the system).
    const int last = connect_loopback(host == &plain ? plain_port : tls_port);
    ASSERT_GE(last, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(last, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_TRUE(host->wait_for(" started for 127.0.0.1:" + std::to_string(ntohs(local.sin_port)))) << host->log();
    ::close(last);
    const int started = host->count(" started for ");
    EXPECT_GT(started, 1) << host->log();
    EXPECT_TRUE(host->wait_count("(exit status 0)", started)) << host->log();
    EXPECT_TRUE(no_children_within(host->pid(), 60)) << host->log();
    EXPECT_EQ(joined(loud_lines(host->log())), "") << host->log();
  }
}

}  // namespace

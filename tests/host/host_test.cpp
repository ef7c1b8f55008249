// The real vantrell-host with real emulators (s3270) on loopback.
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_fixture.hpp"
#include "tests/host/host_process.hpp"

namespace {

namespace fs = std::filesystem;
using vantrell::testing::connect_action;
using vantrell::testing::HostProcess;
using vantrell::testing::S3270;
using vantrell::testing::TempDir;
using vantrell::testing::touch;
using vantrell::testing::wait_screen;

// The pid the HOLDGM test program shows on its screen.
int shown_pid(const std::string& screen) {
  // Accepts exactly nine digits after the label; 0 stands for "not shown", which the callers'
  // ASSERT_GT(pid, 0) turns into a failure when wait_screen timed out.
  std::smatch m;
  if (!std::regex_search(screen, m, std::regex("SESSION PID ([0-9]{9})"))) return 0;
  return std::stoi(m[1]);
}

// Reads each /proc/PID/fd link and keeps those of the form "socket:[inode]"; two processes with
// the same string hold the same open socket.
std::set<std::string> socket_links(pid_t pid) {
  std::set<std::string> out;
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  std::error_code ec;
  // With the error_code overloads, a process that is gone or a folder that cannot be read gives an
  // empty set instead of throwing.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    const auto target = fs::read_symlink(e.path(), ec2).string();
    // rfind with position 0 is a starts-with test.
    if (!ec2 && target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}

// Signal 0 only checks that the pid exists; a zombie not yet reaped still exists for kill, so this
// is true only once the process has been reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Any failure of connect_loopback counts as a refusal.
bool port_refuses(int port) {
  const int fd = vantrell::testing::connect_loopback(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

// A host on the test root whose good-morning program holds the session
// until the release file exists.
struct HoldingHost {
  // Members are built in declaration order: the temporary folder exists before the release path is
  // taken from it and before the host is started with it, and the host is stopped before the
  // folder is removed.
  TempDir tmp;
  fs::path release = tmp.path() / "release";
  HostProcess host{{"--root", HOST_TEST_ROOT, "--listen", "127.0.0.1:0"},
                   {{"VANTRELL_TEST_RELEASE", release.string()}}};
};

TEST(Host, GreetsTheTerminalWithTheHelloProgram) {
  // Port 0 lets the host pick a free port; port() reads it back from the "Listening on" record.
  HostProcess host({"--root", HELLO_ROOT, "--port", "0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();

  S3270 emulator;
  ASSERT_TRUE(emulator.action(connect_action(port)).ok) << host.log();
  const std::string screen = wait_screen(emulator, "Good morning from Vantrell!");
  EXPECT_NE(screen.find("Good morning from Vantrell!"), std::string::npos) << screen << host.log();
  // The text was sent at the top left corner, line after line.
  EXPECT_EQ(screen.rfind("Good morning from Vantrell!", 0), 0u) << screen;
  // The host's "Session ended: success" record, checked below, is awaited only after the emulator
  // has seen the disconnect.
  EXPECT_NE(screen.find("it then ended the session with EXEC CICS RETURN."), std::string::npos) << screen;

  // RETURN without a next transaction ends the session; the host logs it.
  emulator.action("Wait(30,Disconnect)");
  EXPECT_TRUE(host.wait_for("server: Session ended: success")) << host.log();
  EXPECT_TRUE(host.wait_for("(exit status 0)")) << host.log();
  // SIGTERM with no session left; the host must exit with status 0.
  auto status = host.stop();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
}

TEST(Host, TwoEmulatorsGetTwoIndependentSessionProcesses) {
  HoldingHost h;
  const int port = h.host.port();
  ASSERT_GT(port, 0) << h.host.log();

  // Both emulators connect before anything is released, so the two sessions are held open at the
  // same time.
  S3270 a, b;
  ASSERT_TRUE(a.action(connect_action(port)).ok);
  ASSERT_TRUE(b.action(connect_action(port)).ok);
  const int pid_a = shown_pid(wait_screen(a, "SESSION PID "));
  const int pid_b = shown_pid(wait_screen(b, "SESSION PID "));
  ASSERT_GT(pid_a, 0) << h.host.log();
  ASSERT_GT(pid_b, 0) << h.host.log();
  // Both sessions are running at the same time, each in its own process, and
  // each is a session the host started.
  EXPECT_NE(pid_a, pid_b);
  EXPECT_NE(pid_a, h.host.pid());
  EXPECT_TRUE(h.host.wait_for("Session " + std::to_string(pid_a) + " started for 127.0.0.1:")) << h.host.log();
  EXPECT_TRUE(h.host.wait_for("Session " + std::to_string(pid_b) + " started for 127.0.0.1:")) << h.host.log();

  // A session process holds its own terminal socket, never the host's
  // listening socket.
  const auto host_sockets = socket_links(h.host.pid());
  // The host holds at least its listening socket.
  ASSERT_FALSE(host_sockets.empty());
  for (int pid : {pid_a, pid_b}) {
    const auto session_sockets = socket_links(pid);
    EXPECT_FALSE(session_sockets.empty());
    // A shared inode string would mean the session kept the host's listening socket open.
    for (const auto& s : session_sockets) EXPECT_EQ(host_sockets.count(s), 0u) << s;
  }

  // Creating the release file lets both held sessions end.
  touch(h.release);
  a.action("Wait(30,Disconnect)");
  b.action("Wait(30,Disconnect)");
  // Two successes are needed, one for each session, so wait_count is used instead of wait_for.
  EXPECT_TRUE(h.host.wait_count("server: Session ended: success", 2)) << h.host.log();
  EXPECT_TRUE(h.host.wait_for("Session " + std::to_string(pid_a) + " ended (exit status 0)")) << h.host.log();
  EXPECT_TRUE(h.host.wait_for("Session " + std::to_string(pid_b) + " ended (exit status 0)")) << h.host.log();
}

TEST(Host, SurvivesTheCrashOfASession) {
  HoldingHost h;
  const int port = h.host.port();
  ASSERT_GT(port, 0) << h.host.log();

  {
    // The emulator lives only in this block, so its connection is gone before the second emulator
    // connects.
    S3270 a;
    ASSERT_TRUE(a.action(connect_action(port)).ok);
    const int pid = shown_pid(wait_screen(a, "SESSION PID "));
    ASSERT_GT(pid, 0) << h.host.log();
    // SIGKILL gives the host a session that died of signal 9, which it must report as a crash.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(h.host.wait_for("Session " + std::to_string(pid) + " crashed (signal 9")) << h.host.log();
  }

  // The host goes on accepting terminals.
  S3270 b;
  ASSERT_TRUE(b.action(connect_action(port)).ok);
  EXPECT_GT(shown_pid(wait_screen(b, "SESSION PID ")), 0) << h.host.log();
  touch(h.release);
  b.action("Wait(30,Disconnect)");
  EXPECT_TRUE(h.host.wait_for("server: Session ended: success")) << h.host.log();
}

TEST(Host, ServesTlsWithATestCertificate) {
  TempDir tmp;
  const fs::path cert = tmp.path() / "cert.pem";
  const fs::path key = tmp.path() / "key.pem";
  // A one-day self-signed certificate; -nodes leaves the key unencrypted so the host reads it with
  // no passphrase, and the quotes keep the paths whole for the shell.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" +
                          key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  HostProcess host({"--root", HELLO_ROOT, "--port", "0", "--tls-cert", cert.string(), "--tls-key", key.string()});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  EXPECT_TRUE(host.wait_for("(TLS)"));

  // The certificate is self-signed, so the emulator must not verify it.
  S3270 emulator({"-noverifycert"});
  // The true argument adds the "L:" prefix, which makes s3270 connect over TLS.
  ASSERT_TRUE(emulator.action(connect_action(port, true)).ok) << host.log();
  const std::string screen = wait_screen(emulator, "Good morning from Vantrell!");
  EXPECT_NE(screen.find("Good morning from Vantrell!"), std::string::npos) << screen << host.log();
  emulator.action("Wait(30,Disconnect)");
  EXPECT_TRUE(host.wait_for("server: Session ended: success")) << host.log();
}

TEST(Host, StopsCleanlyOnSigtermAndSigint) {
  // Each signal gets a fresh host and session; the trace names the signal in any failure.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    HoldingHost h;
    const int port = h.host.port();
    ASSERT_GT(port, 0) << h.host.log();
    S3270 a;
    ASSERT_TRUE(a.action(connect_action(port)).ok);
    const int pid = shown_pid(wait_screen(a, "SESSION PID "));
    ASSERT_GT(pid, 0) << h.host.log();

    // A session still running does not keep the host from stopping.
    auto status = h.host.stop(sig);
    ASSERT_TRUE(status) << h.host.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << h.host.log();
    EXPECT_TRUE(h.host.wait_for("server: Host stopped")) << h.host.log();
    // The session must have been ended and reaped, not left behind.
    EXPECT_TRUE(process_gone(pid));
    // The listening socket must be closed once the host is gone.
    EXPECT_TRUE(port_refuses(port));
  }
}

// Indexed files keep their records only when they are closed; transaction
// programs leave them open, so the end of a session must close them.
TEST(Host, KeepsWhatTheSessionWroteToIndexedFiles) {
  TempDir tmp;
  // The program under HOST_FILE_ROOT is told through VANTRELL_TEST_DATA where its indexed file
  // lives.
  const std::string data = (tmp.path() / "data.idx").string();
  HostProcess host({"--root", HOST_FILE_ROOT, "--port", "0"}, {{"VANTRELL_TEST_DATA", data}});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  {
    S3270 emulator;
    ASSERT_TRUE(emulator.action(connect_action(port)).ok);
    EXPECT_NE(wait_screen(emulator, "WRITE STATUS 00").find("WRITE STATUS 00"), std::string::npos) << host.log();
    emulator.action("Wait(30,Disconnect)");
  }
  // The session's exit means its files were closed, so the record checked below must be on disk by
  // now.
  ASSERT_TRUE(host.wait_for("ended (exit status 0)")) << host.log();
  // The COBOL runtime's word on the file it closed is a record like any
  // other line.
  EXPECT_TRUE(host.wait_for("INFO libcob: warning: implicit CLOSE of DATA-FILE")) << host.log();
  // Every line of the log, including the one passed on from libcob, must start with a UTC
  // timestamp and a level word.
  const std::regex record("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z (ERROR|WARN|INFO|DEBUG|TRACE) ");
  std::istringstream lines(host.log());
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_search(line, record)) << line;

  // FILECHK_BINARY is joined to the literal at compile time; the checker reads the same file
  // through the same variable.
  const std::string cmd = "VANTRELL_TEST_DATA='" + data + "' " FILECHK_BINARY;
  FILE* check = ::popen(cmd.c_str(), "r");
  ASSERT_NE(check, nullptr);
  // Only the checker's first output line is read and compared.
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, check) != nullptr;
  ::pclose(check);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line).rfind("FOUND KEPT AFTER THE SESSION", 0), 0u) << line;
}

TEST(Host, AcceptsTerminalsOnAUnixSocket) {
  TempDir tmp;
  const fs::path sock = tmp.path() / "host.sock";
  {
    // The Unix socket is served alongside the TCP listener.
    HostProcess host({"--root", HELLO_ROOT, "--port", "0", "--unix", sock.string()});
    ASSERT_TRUE(host.wait_for("Listening on unix:" + sock.string())) << host.log();

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf always ends sun_path with a NUL and cuts off a path longer than it.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    vantrell::testing::set_receive_timeout(fd, 60);
    // The session starts the TN3270E negotiation: IAC DO TN3270E.
    uint8_t buf[3] = {};
    size_t got = 0;
    // Reads until three bytes arrived, or recv returns 0 or an error, which leaves got short of 3.
    while (got < 3) {
      ssize_t n = ::recv(fd, buf + got, 3 - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFD);
    EXPECT_EQ(buf[2], 0x28);
    ::close(fd);
    // Closing the connection does not keep the host from logging that a session started for a unix
    // peer.
    EXPECT_TRUE(host.wait_for("started for unix:")) << host.log();
    auto status = host.stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
  }
  // The host removes its socket file when it stops.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

TEST(Host, FindsTheCurrentConfigurationRootUnderHome) {
  TempDir home;
  // The host looks for CURRENT in HOME/.cache/vantrell/cobol_roots; the folder is made empty so
  // that the first host finds no CURRENT.
  const fs::path roots = home.path() / ".cache" / "vantrell" / "cobol_roots";
  fs::create_directories(roots);

  {
    // No CURRENT: nothing to serve; the host says where it looked.
    HostProcess host({"--port", "0"}, {{"HOME", home.path().string()}});
    // With no configuration the host ends by itself, so its status is awaited instead of sending
    // it a signal.
    auto status = host.wait_exit_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_TRUE(host.wait_for("Cannot load the configuration: no current configuration root: " +
                              (roots / "CURRENT").string()))
        << host.log();
  }

  std::ofstream(roots / "CURRENT") << HELLO_ROOT;  // no line break: it would be part of the path
  HostProcess host({"--port", "0"}, {{"HOME", home.path().string()}});
  // The configuration loaded is config.toml inside the root that CURRENT names.
  EXPECT_TRUE(host.wait_for(std::string("server: Configuration: ") + HELLO_ROOT + "/config.toml")) << host.log();
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 emulator;
  ASSERT_TRUE(emulator.action(connect_action(port)).ok);
  EXPECT_NE(wait_screen(emulator, "Good morning from Vantrell!").find("Good morning from Vantrell!"),
            std::string::npos)
      << host.log();
}

TEST(Host, RejectsABadCommandLine) {
  // Port 70000 is past the 16-bit port range, a certificate comes with no --tls-key, an option is
  // unknown, and a listen address has no port.
  const std::vector<std::string> bad[] = {
      {"--port", "70000"}, {"--tls-cert", "c.pem"}, {"--frobnicate"}, {"--listen", "nocolon"}};
  for (const auto& args : bad) {
    // The first argument names the case in any failure.
    SCOPED_TRACE(args[0]);
    // HostProcess puts "--log-level info" before these arguments, so only the arguments shown here
    // can be wrong.
    HostProcess host(args);
    auto status = host.wait_exit_status();
    ASSERT_TRUE(status);
    // Exit status 2 is expected for every bad command line, unlike the 1 of a missing
    // configuration.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << host.log();
    // The complaint about the command line starts with the program's name.
    EXPECT_TRUE(host.wait_for("vantrell-host: ")) << host.log();
  }
}

}  // namespace

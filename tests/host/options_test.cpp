// The host's command line and the layout of its log lines.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/log_sink.hpp"
#include "host/options.hpp"

namespace {

using vantrell::host::Options;
using vantrell::host::parse_options;

vantrell::Result<Options> parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(HostOptions, DefaultsToLoopbackWithoutTls) {
  auto o = parse({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->address, "127.0.0.1");
  EXPECT_EQ(o->port, 3270);
  EXPECT_FALSE(o->tls());
  EXPECT_FALSE(o->unix_path);
  EXPECT_FALSE(o->root);
  EXPECT_EQ(o->log_level, vantrell::log::Level::Warn);
  // Bounds on by default, except the idle limit.
  EXPECT_GT(o->write_timeout.count(), 0);
  EXPECT_GT(o->tls_timeout.count(), 0);
  EXPECT_GT(o->negotiation_timeout.count(), 0);
  EXPECT_EQ(o->idle_timeout.count(), 0);
  EXPECT_GT(o->keepalive.count(), 0);
  EXPECT_GT(o->lock_wait.count(), 0);
  EXPECT_GT(o->max_sessions, 0u);
  EXPECT_EQ(o->unix_mode, 0660u);
}

TEST(HostOptions, ReadsTheBounds) {
  using std::chrono::milliseconds;
  auto o = parse({"--write-timeout", "2.5", "--tls-timeout=0.1", "--negotiation-timeout", "7", "--idle-timeout",
                  "600", "--keepalive", "0", "--lock-wait", "0.05", "--max-sessions", "3", "--unix-mode", "0600"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->write_timeout, milliseconds(2500));
  EXPECT_EQ(o->tls_timeout, milliseconds(100));
  EXPECT_EQ(o->negotiation_timeout, milliseconds(7000));
  EXPECT_EQ(o->idle_timeout, milliseconds(600000));
  EXPECT_EQ(o->keepalive, milliseconds(0));
  EXPECT_EQ(o->lock_wait, milliseconds(50));
  EXPECT_EQ(o->max_sessions, 3u);
  EXPECT_EQ(o->unix_mode, 0600u);

  struct Duration {
    const char* text;
    long ms;  // -1: rejected
  };
  const Duration durations[] = {{"0", 0},      {"1", 1000},  {".5", 500},  {"0.001", 1}, {"10.25", 10250},
                                {"", -1},      {".", -1},    {"1.", -1},   {"0.0001", -1}, {"-1", -1},
                                {"1e3", -1},   {"1,5", -1},  {"99999999999999999999", -1}, {"604801", -1}};
  for (const auto& d : durations) {
    SCOPED_TRACE(d.text);
    auto ms = vantrell::host::parse_seconds(d.text);
    if (d.ms < 0) {
      EXPECT_FALSE(ms.ok());
    } else {
      ASSERT_TRUE(ms.ok()) << ms.error().message();
      EXPECT_EQ(ms->count(), d.ms);
    }
  }
}

TEST(HostOptions, ReadsEveryOption) {
  struct Case {
    std::vector<std::string_view> args;
    std::string address;
    int port;
  };
  const Case cases[] = {
      {{"--listen", "0.0.0.0:2323"}, "0.0.0.0", 2323},
      {{"--listen=[::1]:23"}, "::1", 23},
      {{"--address", "localhost", "--port", "0"}, "localhost", 0},
      {{"--port=65535"}, "127.0.0.1", 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto o = parse(c.args);
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->address, c.address);
    EXPECT_EQ(o->port, c.port);
  }
  auto o = parse({"--unix", "/run/v.sock", "--tls-cert", "c.pem", "--tls-key=k.pem", "--root", "/srv/root",
                  "--log-level", "TRACE"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->unix_path->string(), "/run/v.sock");
  EXPECT_TRUE(o->tls());
  EXPECT_EQ(*o->tls_key, "k.pem");
  EXPECT_EQ(o->root->string(), "/srv/root");
  EXPECT_EQ(o->log_level, vantrell::log::Level::Trace);
  EXPECT_TRUE(parse({"--help"})->help);
}

TEST(HostOptions, RejectsWhatItCannotServe) {
  const std::vector<std::string_view> bad[] = {
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "12ab"},
      {"--port"},
      {"--listen", "127.0.0.1"},
      {"--listen", ":80"},
      {"--listen", "[::1]80"},
      {"--listen", "127.0.0.1:80", "--port", "81"},
      {"--tls-cert", "c.pem"},
      {"--tls-key", "k.pem"},
      {"--log-level", "loud"},
      {"--root", ""},
      {"--verbose"},
      {"--write-timeout", "soon"},
      {"--lock-wait", "0"},
      {"--max-sessions", "0"},
      {"--max-sessions", "-5"},
      {"--unix-mode", "0800"},
      {"--unix-mode", "1777"},
      {"--unix-mode", ""},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(std::string(args[0]) + (args.size() > 1 ? " " + std::string(args[1]) : ""));
    EXPECT_FALSE(parse(args).ok());
  }
}

TEST(HostLog, LinesCarryTimestampLevelTargetAndMessage) {
  using namespace std::chrono;
  // 2026-12-16T10:40:05.123Z
  const sys_seconds secs{seconds{1797417605}};
  const auto when = time_point_cast<system_clock::duration>(secs + milliseconds(123));
  EXPECT_EQ(vantrell::host::format_record(when, vantrell::log::Level::Info, "server", "Listening on 127.0.0.1:3270"),
            "2026-12-16T10:40:05.123Z INFO server: Listening on 127.0.0.1:3270\n");
  EXPECT_EQ(vantrell::host::format_record(when, vantrell::log::Level::Error, "CMD SEND TEXT", "x"),
            "2026-12-16T10:40:05.123Z ERROR CMD SEND TEXT: x\n");
}

// The date and time up to the second are kept from one record to the next;
// a record of another second, earlier or later, must not reuse them.
TEST(HostLog, TimestampFollowsEachRecordsOwnTime) {
  using namespace std::chrono;
  const sys_seconds base{seconds{1797417605}};  // 2026-12-16T10:40:05Z
  const struct {
    system_clock::duration offset;
    const char* stamp;
  } cases[] = {
      {milliseconds(0), "2026-12-16T10:40:05.000Z"},    {milliseconds(999), "2026-12-16T10:40:05.999Z"},
      {milliseconds(1000), "2026-12-16T10:40:06.000Z"}, {milliseconds(7), "2026-12-16T10:40:05.007Z"},
      {hours(24 * 16), "2027-01-01T10:40:05.000Z"},       {milliseconds(-1), "2026-12-16T10:40:04.999Z"},
      {milliseconds(1050), "2026-12-16T10:40:06.050Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    const auto when = time_point_cast<system_clock::duration>(base) + c.offset;
    EXPECT_EQ(vantrell::host::format_record(when, vantrell::log::Level::Debug, "t", "m"),
              std::string(c.stamp) + " DEBUG t: m\n");
  }
}

// Whatever a record carries (text typed at a terminal, bytes of a file), it
// is one line: a line feed typed into a field cannot forge a record.
TEST(HostLog, EscapesControlCharactersSoARecordIsOneLine) {
  struct Case {
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"typed: abc\n2026-12-16T10:40:05.123Z INFO server: FORGED LINE",
       "typed: abc\\x0a2026-12-16T10:40:05.123Z INFO server: FORGED LINE"},
      {"cr\rlf\n", "cr\\x0dlf\\x0a"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"next line \xc2\x85 and \xe2\x80\xa8 \xe2\x80\xa9", "next line \\u0085 and \\u2028 \\u2029"},
      // Printable text, UTF-8 included, and lone high bytes pass unchanged.
      {"M\xc3\x9cLLER \xc2\xa2 \xe2\x82\xac \xc2", "M\xc3\x9cLLER \xc2\xa2 \xe2\x82\xac \xc2"},
      {"back\\slash", "back\\slash"},
      // Longer than any buffer on the way, escapes at the far end included.
      {std::string(3000, 'a') + "\n\xc2\x85", std::string(3000, 'a') + "\\x0a\\u0085"},
  };
  using namespace std::chrono;
  const auto when = system_clock::time_point{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string line = vantrell::host::format_record(when, vantrell::log::Level::Info, "t", c.message);
    EXPECT_EQ(line, "1970-01-01T00:00:00.000Z INFO t: " + c.written + "\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
  // The target is escaped too.
  EXPECT_EQ(vantrell::host::format_record(when, vantrell::log::Level::Warn, "a\nb", "m"),
            "1970-01-01T00:00:00.000Z WARN a\\x0ab: m\n");
}

// Runs `body` in a child process whose standard error is a pipe; what the
// child wrote there and its wait status.
struct ChildEnd {
  std::string err;
  int status = 0;
};
template <typename Body>
ChildEnd in_child(Body body) {
  ChildEnd end;
  int fds[2];
  if (::pipe(fds) != 0) return end;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.err.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, &end.status, 0);
  return end;
}

// A record held in the buffer still reaches standard error when the process
// is killed by any of the signals the sink catches, and the signal then ends
// the process by its default action, so that its parent sees the signal. A
// handler installed before (the COBOL runtime's, which writes lines of its
// own) does not run; a signal that was ignored (SIGHUP under nohup) stays
// ignored.
TEST(HostLog, HeldRecordsAreWrittenOutWhenASignalEndsTheProcess) {
  enum class Before { Default, Handler, Ignored };
  struct Case {
    int sig;
    Before before;
  };
  const Case cases[] = {{SIGSEGV, Before::Default}, {SIGBUS, Before::Default},  {SIGABRT, Before::Default},
                        {SIGFPE, Before::Default},  {SIGQUIT, Before::Default}, {SIGTERM, Before::Default},
                        {SIGINT, Before::Default},  {SIGHUP, Before::Default},  {SIGTERM, Before::Handler},
                        {SIGSEGV, Before::Handler}, {SIGHUP, Before::Ignored}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) +
                 (c.before == Before::Handler ? ", handler before" : c.before == Before::Ignored ? ", ignored" : ""));
    const ChildEnd end = in_child([&c] {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      // Without one of its own, none at all: a sanitizer's handler for
      // SIGSEGV and SIGBUS would otherwise be the one before.
      ::signal(c.sig, SIG_DFL);
      if (c.before == Before::Handler) {
        ::signal(c.sig, [](int) {
          const char text[] = "previous handler\n";
          (void)!::write(STDERR_FILENO, text, sizeof text - 1);
          ::_exit(7);
        });
      }
      if (c.before == Before::Ignored) ::signal(c.sig, SIG_IGN);
      vantrell::host::install_stderr_sink(vantrell::log::Level::Info);
      vantrell::host::install_crash_flush();
      VLOG_INFO("t", "held until the signal");
      ::raise(c.sig);
      VLOG_INFO("t", "still running");
      vantrell::log::flush();
      ::_exit(0);
    });
    const std::string& out = end.err;
    const int status = end.status;
    EXPECT_NE(out.find("INFO t: held until the signal\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("previous handler"), std::string::npos) << out;
    if (c.before == Before::Ignored) {
      EXPECT_NE(out.find("INFO t: still running\n"), std::string::npos) << out;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_EQ(out.find("still running"), std::string::npos) << out;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    }
  }
}

// Records of every size through the installed sink: short ones, ones that
// straddle the end of the buffer, escaped ones, and one longer than the
// buffer. Each arrives once, whole, in order, as format_record writes it.
TEST(HostLog, EveryRecordThroughTheSinkArrivesWholeAndInOrder) {
  std::vector<std::string> messages;
  for (int i = 0; i < 400; ++i) {
    std::string m = "record " + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 37 % 700), 'x');
    if (i % 7 == 0) m += "\n\x01 typed\u2028";
    if (i % 11 == 0) m += "\xc2\x85 end";
    messages.push_back(m);
  }
  messages.insert(messages.begin() + 200, std::string(9000, 'L') + "\t");
  const std::string out = in_child([&messages] {
                            vantrell::host::install_stderr_sink(vantrell::log::Level::Info);
                            for (const auto& m : messages) VLOG_INFO("t\x1b", "{}", m);
                            std::exit(0);  // the buffer is written out at exit
                          }).err;
  size_t at = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const size_t nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "record " << i << " missing";
    const std::string line = out.substr(at, nl - at);
    at = nl + 1;
    std::string expected = "Z INFO t\\x1b: ";
    vantrell::host::append_escaped(expected, messages[i]);
    // "YYYY-MM-DDTHH:MM:SS.mmm" before it.
    ASSERT_GE(line.size(), 23u);
    EXPECT_EQ(line.substr(23), expected) << "record " << i;
  }
  EXPECT_EQ(at, out.size());
}

}  // namespace

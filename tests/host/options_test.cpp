// The host's command line and the layout of its log lines.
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
  EXPECT_EQ(o->log_level, vantrell::log::Level::Info);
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

}  // namespace

// Interoperability with a real emulator: s3270 connects over loopback to a
// small server assembled from the terminal pieces (plain TCP and TLS), which
// negotiates TN3270E, sends a screen built from a map file written by
// vantrell-mapgen, and parses the emulator's reply.
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
#include "tests/common/s3270.hpp"
#include "terminal/physical/physical.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

using namespace dorvane;
using Bytes = std::vector<std::uint8_t>;
using telnet::Connection;

namespace {

const char* kDescription = R"(# test mapset
mapset TSTSET
map TSTMAP ctrls=freekb
  field pos=0,0 attr=prot,bright initial="VANTRELL TEST SCREEN"
  field name=NAME pos=1,0 length=5 attr=unprot,ic color=green hilight=underline
  skip
  field name=CODE pos=2,0 length=4 attr=unprot,num
  skip
  field pos=3,0 attr=askip initial="PF3=EXIT"
)";

int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's start of a session: negotiation, BIND-IMAGE, then `screen`
// erased and written. Gives an error text, or "".
std::string open_screen(Connection& conn, const terminal::screen::Screen& screen) {
  auto neg = tn3270e::negotiate_tn3270e(conn);
  if (!neg) return "negotiation: " + neg.error().message();
  tn3270e::Header bind{};
  bind.data_type = tn3270e::kDataTypeBindImage;
  auto hb = bind.to_bytes();
  Bytes rec(hb.begin(), hb.end());
  rec.insert(rec.end(), {0xFF, 0xEF});
  if (auto w = conn.write_all(rec); !w) return "bind: " + w.error().message();
  if (auto w = tn3270e::send_screen_erase_write(conn, screen, {.keyboard_restore = true}); !w)
    return "send: " + w.error().message();
  return "";
}


}  // namespace

class S3270Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrell-s3270-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/TSTSET.txt") << kDescription;
    ASSERT_EQ(run(std::string(VANTRELL_MAPGEN) + " " + dir_ + "/TSTSET.txt " + dir_ + "/TSTSET.map"), 0);
    auto screens = physical::parse(dir_ + "/TSTSET.map");
    ASSERT_TRUE(screens.ok()) << screens.error().message();
    ASSERT_EQ(screens->size(), 1u);
    screen_ = (*screens)[0];
  }
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }

  // Server side of one session: wrap, negotiate, BIND-IMAGE, the screen, then
  // one reply read and parsed into the screen.
  void serve(Connection& conn) {
    error_ = open_screen(conn, screen_);
    if (!error_.empty()) return;
    auto got = tn3270e::read_record(conn);
    if (!got) {
      error_ = "read: " + got.error().message();
      return;
    }
    reply_ = *got;
    auto parsed = screen_.read_buf(reply_);
    if (!parsed) {
      error_ = "read_buf: " + parsed.error().message();
      return;
    }
    aid_ = parsed->first;
    cursor_ = parsed->second;
  }

  // Drives s3270 through the session and checks what both sides saw.
  void exercise(const std::vector<std::string>& s3270_args, const std::string& host,
                const std::function<void(int)>& server_main) {
    vantrell::testing::TcpListener listener;
    std::thread server([&] {
      int fd = listener.accept(60000);
      if (fd < 0) {
        error_ = "no connection";
        return;
      }
      vantrell::testing::set_receive_timeout(fd, 60);
      server_main(fd);
    });

    vantrell::testing::S3270 emu(s3270_args);
    ASSERT_TRUE(emu.started());
    auto a = emu.action("Connect(" + host + ":" + std::to_string(listener.port()) + ")", 60000);
    EXPECT_TRUE(a.ok) << a.text();
    a = emu.action("Wait(30,InputField)", 60000);
    EXPECT_TRUE(a.ok) << a.text();
    auto screen = emu.action("Ascii(0,0,4,80)");
    ASSERT_TRUE(screen.ok);
    ASSERT_EQ(screen.data.size(), 4u) << screen.text();
    EXPECT_EQ(screen.data[0].substr(1, 20), "VANTRELL TEST SCREEN") << screen.text();
    EXPECT_EQ(screen.data[3].substr(1, 8), "PF3=EXIT") << screen.text();
    auto cursor = emu.action("Query(Cursor)");
    EXPECT_TRUE(cursor.ok);
    if (!cursor.data.empty()) {
      EXPECT_EQ(cursor.data[0], "1 1");  // the IC field's first data position
    }
    EXPECT_TRUE(emu.action("String(abc)").ok);
    EXPECT_TRUE(emu.action("Enter()").ok);
    server.join();
    emu.action("Disconnect()");

    ASSERT_EQ(error_, "") << "reply bytes: " << ::testing::PrintToString(reply_);
    EXPECT_EQ(aid_, terminal::data::AID::Enter);
    EXPECT_EQ(cursor_, terminal::field::Position(1, 4));
    const auto* name = screen_.field_at_pos(1, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->content, "abc");
    EXPECT_TRUE(name->modified);
    const auto* code = screen_.field_at_pos(2, 0);
    ASSERT_NE(code, nullptr);
    // Unprotected fields always carry the modified tag: returned empty.
    EXPECT_TRUE(code->modified);
    EXPECT_EQ(code->content, "");
    // The reply holds the SBA to the first skip field's data position (1,7):
    // the emulator returns skip fields because they carry the modified tag.
    const Bytes sba_skip = {0x11, 0xC1, 0xD7};
    EXPECT_NE(std::search(reply_.begin(), reply_.end(), sba_skip.begin(), sba_skip.end()), reply_.end())
        << ::testing::PrintToString(reply_);
  }

  std::string dir_;
  terminal::screen::Screen screen_;
  std::string error_;
  Bytes reply_;
  terminal::data::AID aid_ = terminal::data::AID::None;
  terminal::field::Position cursor_{0, 0};
};

TEST_F(S3270Interop, PlainTcp) {
  exercise({}, "127.0.0.1", [&](int fd) {
    Connection conn = Connection::Tcp(fd);
    serve(conn);
  });
}

TEST_F(S3270Interop, Tls) {
  const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout '" + key +
                "' -out '" + cert + "' >/dev/null 2>&1"),
            0);
  auto ctx = telnet::make_server_tls_context(cert, key);
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  exercise({"-noverifycert"}, "L:127.0.0.1", [&](int fd) {
    auto conn = Connection::new_with_tls(fd, SSL_new(ctx->get()));
    if (!conn) {
      error_ = "handshake: " + conn.error().message();
      return;
    }
    EXPECT_EQ(conn->form(), Connection::Form::Tls);
    serve(*conn);
    EXPECT_TRUE(conn->is_alive());
  });
}

class TlsConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrell-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cert_ = dir_ + "/cert.pem";
    key_ = dir_ + "/key.pem";
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout '" + key_ +
                  "' -out '" + cert_ + "' >/dev/null 2>&1"),
              0);
  }
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }
  std::string dir_, cert_, key_;
};

// Bytes both ways through the TLS form, the end of the stream as a read of 0,
// and a write to a peer that has gone as an error (not a SIGPIPE).
TEST_F(TlsConnection, ReadWriteAndEnd) {
  auto ctx = telnet::make_server_tls_context(cert_, key_);
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  vantrell::testing::set_receive_timeout(sv[0], 60);
  std::string client_got;
  std::thread client([&, fd = sv[1]] {
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(cctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      SSL_write(ssl, "hello", 5);
      char buf[16];
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) client_got.assign(buf, static_cast<std::size_t>(n));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(cctx);
    ::close(fd);
  });
  auto conn = Connection::new_with_tls(sv[0], SSL_new(ctx->get()));
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  std::uint8_t buf[16];
  auto n = conn->read(buf);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(std::string(buf, buf + *n), "hello");
  const Bytes answer = {'w', 'o', 'r', 'l', 'd'};
  ASSERT_TRUE(conn->write_all(answer).ok());
  client.join();
  EXPECT_EQ(client_got, "world");
  n = conn->read(buf);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 0u);
  const Bytes big(1 << 20, 'x');
  EXPECT_FALSE(conn->write_all(big).ok());
  EXPECT_FALSE(conn->is_alive());
}

TEST(TlsHandshake, FailsOnPlainClient) {
  char tmpl[] = "/tmp/vantrell-tls-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout '" + key + "' -out '" +
                cert + "' >/dev/null 2>&1"),
            0);
  auto ctx = telnet::make_server_tls_context(cert, key);
  ASSERT_TRUE(ctx.ok());
  EXPECT_FALSE(telnet::make_server_tls_context(key, cert).ok());

  // A client that speaks plain text instead of TLS: the constructor fails.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const char junk[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_GT(::send(sv[1], junk, sizeof junk - 1, 0), 0);
  ::shutdown(sv[1], SHUT_WR);
  auto conn = Connection::new_with_tls(sv[0], SSL_new(ctx->get()));
  EXPECT_FALSE(conn.ok());
  ::close(sv[1]);
  run("rm -rf '" + dir + "'");
}

namespace {

// A server side for the longer sessions below: the map of `description`,
// negotiation and BIND-IMAGE, then `body` with the connection and the map.
class S3270Session : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrell-s3270-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }

  void load(const char* description) {
    std::ofstream(dir_ + "/SET.txt") << description;
    ASSERT_EQ(run(std::string(VANTRELL_MAPGEN) + " " + dir_ + "/SET.txt " + dir_ + "/SET.map"), 0);
    auto screens = physical::parse(dir_ + "/SET.map");
    ASSERT_TRUE(screens.ok()) << screens.error().message();
    screen_ = (*screens)[0];
  }

  // Starts the server thread; `body` returns an error text or "".
  void serve(const std::function<std::string(Connection&)>& body) {
    server_ = std::thread([this, body] {
      int fd = listener_.accept(60000);
      if (fd < 0) {
        error_ = "no connection";
        return;
      }
      vantrell::testing::set_receive_timeout(fd, 60);
      Connection conn = Connection::Tcp(fd);
      error_ = open_screen(conn, screen_);
      if (!error_.empty()) return;
      error_ = body(conn);
    });
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

  std::string dir_;
  terminal::screen::Screen screen_;
  vantrell::testing::TcpListener listener_;
  std::thread server_;
  std::string error_;
};

const char* kInputMap = R"(map INMAP
  field pos=0,0 attr=prot initial="KEYS"
  field name=IN pos=1,0 length=1 attr=unprot,ic
  skip
  field name=TEXT pos=2,0 length=12 attr=unprot
  skip
  field name=ECHO pos=4,0 length=12 attr=prot
)";

}  // namespace

// One session, 300 ENTERs, each with its own text typed. s3270 numbers its
// inbound records, so the sequence numbers pass 0x4A, 0x6B to 0x6E, 0x7D and
// 0xF1 to 0xF9, all of them AID codes: every reply must still read back as
// ENTER with what was typed. The one-position field IN also needs the field
// lookup to take the last position of a field.
TEST_F(S3270Session, ThreeHundredEntersInOneSession) {
  load(kInputMap);
  constexpr int kKeys = 300;
  std::vector<std::string> seen;
  serve([&](Connection& conn) -> std::string {
    for (int k = 0; k < kKeys; ++k) {
      auto rec = tn3270e::read_record(conn);
      if (!rec) return "record " + std::to_string(k) + ": " + rec.error().message();
      auto r = screen_.read_buf(*rec);
      if (!r) return "reply " + std::to_string(k) + ": " + r.error().message();
      seen.push_back(std::string(terminal::data::aid_name(r->first)) + " " + screen_.fields[1].content + " " +
                     screen_.fields[3].content);
      // Unlock the keyboard for the next key.
      if (auto w = tn3270e::send_control(conn, {.keyboard_restore = true}); !w) return w.error().message();
    }
    return "";
  });
  vantrell::testing::S3270 emu;
  ASSERT_TRUE(emu.started());
  ASSERT_TRUE(emu.action("Connect(" + address() + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(30,InputField)", 60000).ok);
  std::vector<std::string> expected;
  for (int k = 0; k < kKeys; ++k) {
    const std::string one(1, static_cast<char>('a' + k % 26));
    const std::string text = std::to_string(1000 + k);
    expected.push_back("Enter " + one + " " + text);
    ASSERT_TRUE(emu.action("MoveCursor(1,1)").ok) << k;
    ASSERT_TRUE(emu.action("String(" + one + ")").ok) << k;
    ASSERT_TRUE(emu.action("MoveCursor(2,1)").ok) << k;
    ASSERT_TRUE(emu.action("EraseEOF()").ok) << k;
    ASSERT_TRUE(emu.action("String(" + text + ")").ok) << k;
    ASSERT_TRUE(emu.action("Enter()").ok) << k;
    ASSERT_TRUE(emu.action("Wait(30,Unlock)", 60000).ok) << k;
  }
  server_.join();
  emu.action("Disconnect()");
  ASSERT_EQ(error_, "");
  EXPECT_EQ(seen, expected);
}

// Characters beyond ASCII typed on a code page 037 terminal reach the program
// as the same characters, one Latin-1 byte each, and the program's bytes
// sent back show the same characters.
TEST_F(S3270Session, NonAsciiCharactersBothWays) {
  load(kInputMap);
  const std::string typed = "ÄÖÜÉÈß¢¬|";
  std::string program_bytes, received;
  serve([&](Connection& conn) -> std::string {
    auto rec = tn3270e::read_record(conn);
    if (!rec) return rec.error().message();
    auto r = screen_.read_buf(*rec);
    if (!r) return r.error().message();
    received = screen_.fields[3].content;
    program_bytes = terminal::field::to_latin1(received);
    // The program moves what it received into ECHO and sends the map.
    const auto& echo = screen_.fields[5];
    Bytes symbolic(*echo.symbolic_addr + 7 + echo.size, 0);
    std::copy(program_bytes.begin(), program_bytes.end(), symbolic.begin() + static_cast<long>(*echo.symbolic_addr + 7));
    screen_.set_content(symbolic);
    if (auto w = tn3270e::send_screen_erase_write(conn, screen_, {.keyboard_restore = true}); !w)
      return w.error().message();
    return "";
  });
  ::setenv("LC_ALL", "C.UTF-8", 1);
  vantrell::testing::S3270 emu({"-codepage", "cp037"});
  ASSERT_TRUE(emu.started());
  ASSERT_TRUE(emu.action("Connect(" + address() + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(30,InputField)", 60000).ok);
  ASSERT_TRUE(emu.action("MoveCursor(2,1)").ok);
  ASSERT_TRUE(emu.action("String(\"" + typed + "\")").ok);
  ASSERT_TRUE(emu.action("Enter()").ok);
  server_.join();
  ASSERT_EQ(error_, "");
  EXPECT_EQ(program_bytes, "\xC4\xD6\xDC\xC9\xC8\xDF\xA2\xAC|");
  EXPECT_EQ(received, typed);
  ASSERT_TRUE(emu.action("Wait(30,Unlock)", 60000).ok);
  auto shown = emu.action("Ascii(4,1,1,12)");
  ASSERT_TRUE(shown.ok);
  ASSERT_EQ(shown.data.size(), 1u);
  EXPECT_EQ(shown.data[0].substr(0, typed.size()), typed) << shown.data[0];
  emu.action("Disconnect()");
}

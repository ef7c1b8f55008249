// The terminal connection's bounds and its write-everything operation, over
// each of its three forms, against real peers on socket pairs and loopback
// TCP (the TLS peer is an OpenSSL client in a thread of its own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "terminal/telnet/telnet.hpp"
#include "tests/common/net.hpp"

namespace {

using dorvane::telnet::Connection;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

enum class Form { Unix, Tcp, Tls };
const char* name(Form f) { return f == Form::Unix ? "unix" : f == Form::Tcp ? "tcp" : "tls"; }

// One server certificate for the whole test binary.
class TlsFiles {
 public:
  static TlsFiles& get() {
    static TlsFiles files;
    return files;
  }
  SSL_CTX* server() const { return server_.get(); }
  bool ok() const { return server_ != nullptr; }

 private:
  TlsFiles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vtconn-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    const std::string cert = tmpl + "/cert.pem", key = tmpl + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=localhost -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      auto ctx = dorvane::telnet::make_server_tls_context(cert, key);
      if (ctx) server_ = std::move(*ctx);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
  dorvane::telnet::SslCtxPtr server_;
};

// The far end of a connection: a plain socket, or a TLS client over one.
struct Peer {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  // Some bytes, 0 at the end of the stream, -1 on failure.
  long read(std::uint8_t* buf, size_t n) {
    if (ssl != nullptr) {
      const int r = SSL_read(ssl, buf, static_cast<int>(n));
      if (r > 0) return r;
      const int e = SSL_get_error(ssl, r);
      return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ? 0 : -1;
    }
    return ::recv(fd, buf, n, 0);
  }
  bool write(const Bytes& data) {
    if (ssl != nullptr) return SSL_write(ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
};

std::pair<int, int> tcp_pair() {
  vantrell::testing::TcpListener listener;
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {-1, -1};
  return {listener.accept(30000), client};
}

// A connection of `form` and its peer, both ready for data (the TLS
// handshake done).
struct Link {
  std::unique_ptr<Connection> conn;
  std::unique_ptr<Peer> peer = std::make_unique<Peer>();
};

Link make_link(Form form) {
  Link link;
  if (form == Form::Unix) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return link;
    link.conn = std::make_unique<Connection>(Connection::Unix(sv[0]));
    link.peer->fd = sv[1];
    return link;
  }
  auto [server, client] = tcp_pair();
  if (server < 0) return link;
  link.peer->fd = client;
  if (form == Form::Tcp) {
    link.conn = std::make_unique<Connection>(Connection::Tcp(server));
    return link;
  }
  Peer* peer = link.peer.get();
  peer->ctx = SSL_CTX_new(TLS_client_method());
  peer->ssl = SSL_new(peer->ctx);
  SSL_set_fd(peer->ssl, client);
  std::thread handshake([peer] { SSL_connect(peer->ssl); });
  auto made = Connection::new_with_tls(server, SSL_new(TlsFiles::get().server()));
  handshake.join();
  if (made) link.conn = std::make_unique<Connection>(std::move(*made));
  return link;
}

constexpr Form kForms[] = {Form::Unix, Form::Tcp, Form::Tls};

class ConnectionBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(TlsFiles::get().ok()) << "no test certificate";
  }
};

long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// A peer that takes nothing: the write that no longer fits fails once the
// bound is up, and the connection is then done with (a record may have been
// cut): every later operation fails at once and the peer counts as gone.
TEST_F(ConnectionBounds, AWriteThePeerDoesNotTakeFailsWithinTheBound) {
  for (Form form : kForms) {
    SCOPED_TRACE(name(form));
    Link link = make_link(form);
    ASSERT_TRUE(link.conn);
    link.conn->set_write_timeout(milliseconds(300));
    const Bytes chunk(64 * 1024, 0x40);
    bool failed = false;
    long took = 0;
    for (int i = 0; i < 1024 && !failed; ++i) {  // 64 MB at most: far beyond any socket buffer
      const auto start = Clock::now();
      failed = !link.conn->write_all(chunk).ok();
      took = elapsed_ms(start);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(link.conn->timed_out());
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 10000);

    const auto after = Clock::now();
    EXPECT_FALSE(link.conn->write_all(chunk).ok());
    std::uint8_t b[16];
    EXPECT_FALSE(link.conn->read(b).ok());
    EXPECT_FALSE(link.conn->is_alive());
    EXPECT_LT(elapsed_ms(after), 250);
  }
}

TEST_F(ConnectionBounds, AReadWaitsForInputAtMostTheBound) {
  for (Form form : kForms) {
    SCOPED_TRACE(name(form));
    {
      // Input within the bound is read as ever.
      Link link = make_link(form);
      ASSERT_TRUE(link.conn);
      link.conn->set_read_timeout(milliseconds(5000));
      ASSERT_TRUE(link.peer->write({1, 2, 3}));
      std::uint8_t b[8];
      auto n = link.conn->read(b);
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, 3u);
      EXPECT_FALSE(link.conn->timed_out());
    }
    {
      // A silent peer: the read fails, and so does everything after it.
      Link link = make_link(form);
      ASSERT_TRUE(link.conn);
      link.conn->set_read_timeout(milliseconds(300));
      const auto start = Clock::now();
      std::uint8_t b[8];
      auto n = link.conn->read(b);
      const long took = elapsed_ms(start);
      ASSERT_FALSE(n.ok());
      EXPECT_NE(n.error().message().find("timed out"), std::string::npos) << n.error().message();
      EXPECT_GE(took, 250);
      EXPECT_LT(took, 10000);
      EXPECT_FALSE(link.conn->is_alive());
      EXPECT_FALSE(link.conn->write_all(Bytes{1}).ok());
    }
  }
}

// Waits until the end of the peer's stream has reached `fd` (at most 30 s).
bool wait_input_end(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 30000) == 1;
}

// A terminal that shuts down its sending side and goes on reading has left:
// what it sent before still reads, then the end of its input shows in
// is_alive, found by a look (before any read meets it) or by a read, and once
// a read has met it every write fails, so that no screen goes out to a
// terminal that can never answer it.
TEST_F(ConnectionBounds, ATerminalWhoseInputEndedHasLeft) {
  for (Form form : kForms) {
    for (bool read_first : {false, true}) {
      SCOPED_TRACE(std::string(name(form)) + (read_first ? ", read first" : ", looked at first"));
      Link link = make_link(form);
      ASSERT_TRUE(link.conn);
      ASSERT_TRUE(link.peer->write({1, 2, 3}));
      ASSERT_EQ(::shutdown(link.peer->fd, SHUT_WR), 0);
      ASSERT_TRUE(wait_input_end(link.conn->fd()));
      EXPECT_TRUE(link.conn->is_alive()) << "bytes still to read";
      std::uint8_t b[8];
      auto n = link.conn->read(b);
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, 3u);
      if (read_first) {
        n = link.conn->read(b);
        ASSERT_TRUE(n.ok()) << n.error().message();
        EXPECT_EQ(*n, 0u);
      }
      EXPECT_FALSE(link.conn->is_alive());
      EXPECT_TRUE(link.conn->input_ended());
      auto w = link.conn->write_all(Bytes{4, 5});
      ASSERT_FALSE(w.ok());
      EXPECT_EQ(w.error().message(), "The terminal closed the connection");
      n = link.conn->read(b);
      ASSERT_TRUE(n.ok());
      EXPECT_EQ(*n, 0u);
    }
  }
}

// Over TLS a terminal ends its input with close_notify, which arrives as
// bytes on the stream: a look that only asks whether bytes are there would
// take it for a key to come. It ends the input as the end of the stream does
// over TCP, whether the connection waits for its reads with bounds
// (non-blocking socket) or without, and after keys read before it.
// And once a read has met the end of the input, the next write fails at
// once, with no look at the peer in between, and sends nothing.
TEST_F(ConnectionBounds, CloseNotifyEndsTheInputLikeTheEndOfTheStream) {
  struct Case {
    const char* what;
    Form form;
    bool close_notify;  // else the TCP sending side is shut down
    bool bounded;
    Bytes before;       // sent and read before the end
    bool read_first;    // a read meets the end before the write (no is_alive)
  };
  const Case cases[] = {
      {"tls close_notify, looked at", Form::Tls, true, false, {}, false},
      {"tls close_notify, looked at, bounded", Form::Tls, true, true, {}, false},
      {"tls close_notify after keys, looked at", Form::Tls, true, false, {1, 2, 3}, false},
      {"tls close_notify, read", Form::Tls, true, false, {}, true},
      {"tls close_notify, read, bounded", Form::Tls, true, true, {}, true},
      {"tcp end of stream, read", Form::Tcp, false, false, {}, true},
      {"tcp end of stream, read, bounded", Form::Tcp, false, true, {}, true},
      {"unix end of stream, read", Form::Unix, false, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Link link = make_link(c.form);
    ASSERT_TRUE(link.conn);
    if (c.bounded) link.conn->set_read_timeout(milliseconds(30000));
    std::uint8_t b[8];
    if (!c.before.empty()) {
      ASSERT_TRUE(link.peer->write(c.before));
      EXPECT_TRUE(link.conn->is_alive()) << "keys to read";
      auto n = link.conn->read(b);
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, c.before.size());
    }
    if (c.close_notify) {
      // Sent; the peer keeps its socket open and goes on reading.
      ASSERT_GE(SSL_shutdown(link.peer->ssl), 0);
      pollfd p{link.conn->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 30000), 1);
    } else {
      ASSERT_EQ(::shutdown(link.peer->fd, SHUT_WR), 0);
      ASSERT_TRUE(wait_input_end(link.conn->fd()));
    }
    if (c.read_first) {
      auto n = link.conn->read(b);
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, 0u);
    } else {
      EXPECT_FALSE(link.conn->is_alive());
    }
    EXPECT_TRUE(link.conn->input_ended());
    EXPECT_TRUE(link.conn->peer_left());
    // What came before (over TLS, the session tickets) is taken off first.
    char drained[4096];
    while (::recv(link.peer->fd, drained, sizeof drained, MSG_DONTWAIT) > 0) {
    }
    auto w = link.conn->write_all(Bytes{4, 5});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message(), "The terminal closed the connection");
    // Nothing reached the peer: its socket holds no byte.
    char any;
    EXPECT_EQ(::recv(link.peer->fd, &any, 1, MSG_DONTWAIT | MSG_PEEK), -1);
  }
}

// The deadline bounds the start of a session as a whole; once lifted, a
// read waits for the user as long as it takes.
TEST_F(ConnectionBounds, ADeadlineBoundsEveryOperationUntilLifted) {
  for (Form form : kForms) {
    SCOPED_TRACE(name(form));
    {
      Link link = make_link(form);
      ASSERT_TRUE(link.conn);
      link.conn->set_deadline(Clock::now() + milliseconds(300));
      std::uint8_t b[8];
      const auto start = Clock::now();
      EXPECT_FALSE(link.conn->read(b).ok());
      EXPECT_LT(elapsed_ms(start), 10000);
      EXPECT_TRUE(link.conn->timed_out());
    }
    {
      Link link = make_link(form);
      ASSERT_TRUE(link.conn);
      link.conn->set_deadline(Clock::now() + milliseconds(100));
      link.conn->clear_deadline();
      Peer* peer = link.peer.get();
      std::thread late([peer] {
        std::this_thread::sleep_for(milliseconds(400));  // past the lifted deadline
        peer->write({7});
      });
      std::uint8_t b[8];
      auto n = link.conn->read(b);
      late.join();
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, 1u);
      EXPECT_EQ(b[0], 7);
    }
  }
}

TEST_F(ConnectionBounds, ATlsHandshakeThatStallsFailsWithinTheBound) {
  struct Case {
    const char* what;
    Bytes sent;  // what the client sends before it falls silent
  };
  const Case cases[] = {
      {"silent client", {}},
      {"half a record header", {0x16, 0x03}},
      {"a record header, no body", {0x16, 0x03, 0x01, 0x02, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [server, client] = tcp_pair();
    ASSERT_GE(server, 0);
    if (!c.sent.empty()) {
      ASSERT_EQ(::send(client, c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    }
    const auto start = Clock::now();
    auto made = Connection::new_with_tls(server, SSL_new(TlsFiles::get().server()), milliseconds(300));
    const long took = elapsed_ms(start);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().message().find("TLS handshake timed out"), std::string::npos) << made.error().message();
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 10000);
    ::close(client);
  }
}

// write_all must hand over every byte, in order, however the stream takes
// them: in pieces (a small send buffer and a slow reader) and with its
// system calls interrupted by a signal every millisecond (a plain send then
// returns a partial count; OpenSSL reports the interruption as "want write").
TEST_F(ConnectionBounds, WriteAllDeliversEveryByteThroughPartialAndInterruptedWrites) {
  struct sigaction sa{};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the blocking calls see EINTR
  struct sigaction old{};
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);

  Bytes data(3 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

  for (Form form : kForms) {
    for (bool bounded : {false, true}) {
      SCOPED_TRACE(std::string(name(form)) + (bounded ? " with a write bound" : " without bounds"));
      Link link = make_link(form);
      ASSERT_TRUE(link.conn);
      const int small = 4096;
      ::setsockopt(link.conn->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      if (bounded) link.conn->set_write_timeout(milliseconds(30000));

      Bytes got;
      Peer* peer = link.peer.get();
      std::thread reader([peer, &got] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        std::uint8_t buf[997];
        for (;;) {
          const long n = peer->read(buf, sizeof buf);
          if (n <= 0) break;
          got.insert(got.end(), buf, buf + n);
        }
      });

      itimerval every_ms{{0, 1000}, {0, 1000}};
      ::setitimer(ITIMER_REAL, &every_ms, nullptr);
      auto w = link.conn->write_all(data);
      itimerval off{};
      ::setitimer(ITIMER_REAL, &off, nullptr);
      EXPECT_TRUE(w.ok()) << w.error().message();
      link.conn.reset();  // the peer sees the end of the stream
      reader.join();
      EXPECT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data) << "the bytes arrived changed or out of order";
    }
  }
  ::sigaction(SIGALRM, &old, nullptr);
}

// Held output: nothing reaches the peer until it is sent, then all of it in
// order; what is dropped never goes; a write that would pass the bound sends
// what is held and itself at once; a terminal already gone fails the write
// as an unheld one would. (The hold sits above the transport: the plain
// forms show it, where "nothing on the socket" is plain to see.)
TEST_F(ConnectionBounds, HeldOutputGoesOutOnlyWhenSentAndNeverPastItsBound) {
  const auto nothing_came = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  };
  const auto read_exactly = [](Peer& peer, size_t n) {
    Bytes got(n);
    size_t have = 0;
    while (have < n) {
      const long r = peer.read(got.data() + have, n - have);
      if (r <= 0) break;
      have += static_cast<size_t>(r);
    }
    got.resize(have);
    return got;
  };
  for (Form form : {Form::Unix, Form::Tcp}) {
    SCOPED_TRACE(name(form));
    Link link = make_link(form);
    ASSERT_TRUE(link.conn);
    Connection& c = *link.conn;
    c.hold_output(true);
    ASSERT_TRUE(c.write_all(Bytes{1, 2}).ok());
    ASSERT_TRUE(c.write_all(Bytes{3}).ok());
    EXPECT_TRUE(nothing_came(link.peer->fd));
    ASSERT_TRUE(c.send_held().ok());
    EXPECT_EQ(read_exactly(*link.peer, 3), (Bytes{1, 2, 3}));

    // Up to the bound it is kept; one byte more sends everything.
    Bytes full(Connection::kMaxHeld, 0xAA);
    ASSERT_TRUE(c.write_all(full).ok());
    EXPECT_TRUE(nothing_came(link.peer->fd));
    ASSERT_TRUE(c.write_all(Bytes{4}).ok());
    full.push_back(4);
    EXPECT_TRUE(read_exactly(*link.peer, full.size()) == full);

    ASSERT_TRUE(c.write_all(Bytes{5}).ok());
    c.drop_held();
    ASSERT_TRUE(c.send_held().ok());
    c.hold_output(false);
    ASSERT_TRUE(c.write_all(Bytes{6}).ok());
    EXPECT_EQ(read_exactly(*link.peer, 1), (Bytes{6}));

    ASSERT_EQ(::shutdown(link.peer->fd, SHUT_WR), 0);
    std::uint8_t b[8];
    auto n = c.read(b);
    ASSERT_TRUE(n.ok() && *n == 0);
    c.hold_output(true);
    auto w = c.write_all(Bytes{7});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message(), "The terminal closed the connection");
  }
}

}  // namespace

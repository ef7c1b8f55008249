#include "terminal/telnet/telnet.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/log.hpp"

namespace dorvane::telnet {
namespace {

constexpr const char* kTarget = "dorvane::telnet";

vantrell::Error io_error(int err) {
  return vantrell::Error(fmt::format("{} (os error {})", std::strerror(err), err));
}

// The message of the oldest queued OpenSSL error, or a fallback; the queue is
// cleared so that a later operation does not report a stale failure.
vantrell::Error tls_error(const char* what) {
  unsigned long code = ERR_get_error();
  std::string msg;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg = buf;
  }
  ERR_clear_error();
  if (msg.empty()) return vantrell::Error(what);
  return vantrell::Error(fmt::format("{}: {}", what, msg));
}

// OpenSSL writes to its socket with write(2), which raises SIGPIPE when the
// peer has gone. The library must not kill its host for that, and may not
// change the process's signal dispositions either: block SIGPIPE on this
// thread for the duration of the TLS call and consume one that it raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        struct timespec zero {};
        while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

using Clock = std::chrono::steady_clock;

enum class Wait { Ready, TimedOut, Failed };

// Waits until `fd` is ready for `events` or `until` has passed; EINTR is
// waited through. POLLERR and POLLHUP count as ready: the next transfer
// reports them.
Wait wait_fd(int fd, short events, Clock::time_point until, int* err) {
  for (;;) {
    int ms = -1;
    if (until != Clock::time_point::max()) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return Wait::TimedOut;
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ms = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return Wait::Ready;
    if (r < 0 && errno != EINTR) {
      *err = errno;
      return Wait::Failed;
    }
  }
}

// The outcome of a TLS call driven to completion by tls_call.
struct TlsOutcome {
  int ret = 0;           // the call's last result (> 0: done)
  int ssl_error = 0;     // SSL_get_error of a failure
  int saved_errno = 0;   // errno right after the failed call
  bool timed_out = false;
};

// Repeats one TLS call (SSL_read, SSL_write, SSL_do_handshake) until it
// completes or fails for good: when OpenSSL wants the socket readable or
// writable (a non-blocking socket with nothing to do yet, or a blocking one
// whose system call a signal interrupted) it waits for that, at most until
// `until`, and calls again with the same arguments, as OpenSSL requires.
template <typename Call>
TlsOutcome tls_call(SSL* ssl, int fd, Clock::time_point until, Call call) {
  TlsOutcome out;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    {
      SigpipeGuard guard;
      out.ret = call();
      out.saved_errno = errno;  // before the guard's own calls
    }
    if (out.ret > 0) return out;
    out.ssl_error = SSL_get_error(ssl, out.ret);
    if (out.ssl_error == SSL_ERROR_WANT_READ || out.ssl_error == SSL_ERROR_WANT_WRITE) {
      ERR_clear_error();
      int err = 0;
      const Wait w = wait_fd(fd, out.ssl_error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until, &err);
      if (w == Wait::TimedOut) {
        out.timed_out = true;
        return out;
      }
      if (w == Wait::Failed) {
        out.ssl_error = SSL_ERROR_SYSCALL;
        out.saved_errno = err;
        return out;
      }
      continue;
    }
    if (out.ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && out.saved_errno == EINTR) continue;
    return out;
  }
}

// A TLS call that failed for good, as an error value.
vantrell::Error tls_failure(const TlsOutcome& o, const char* what) {
  if (o.ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (o.saved_errno != 0) return io_error(o.saved_errno);
    return vantrell::Error(fmt::format("{}: unexpected end of stream", what));
  }
  return tls_error(what);
}

}  // namespace

struct Connection::TlsPair {
  SSL* ssl = nullptr;
  int fd = -1;
  ~TlsPair() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

// ---------------------------------------------------------------- TelnetError

std::string TelnetError::display() const {
  switch (kind_) {
    case Kind::UnexpectedByte:
      return fmt::format("Unexpected bytes: expecting {}, got {}", expected_, received_);
    case Kind::NegotiationErr:
      return "Negotiation Error";
  }
  return {};
}

std::string TelnetError::debug() const {
  switch (kind_) {
    case Kind::UnexpectedByte:
      return fmt::format("UnexpectedByte({}, {})", expected_, received_);
    case Kind::NegotiationErr:
      return "NegotiationErr";
  }
  return {};
}

// ---------------------------------------------------------------- Connection

Connection::Connection(Form form, int fd, std::unique_ptr<TlsPair> tls)
    : form_(form), fd_(fd), tls_(std::move(tls)) {}

Connection Connection::Unix(int fd) { return Connection(Form::Unix, fd, nullptr); }

Connection Connection::Tcp(int fd) {
  int one = 1;
  // A failure here (not a TCP socket) only costs latency; the stream works.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Connection(Form::Tcp, fd, nullptr);
}

vantrell::Result<Connection> Connection::new_with_tls(int tcp_fd, SSL* session) {
  return new_with_tls(tcp_fd, session, std::chrono::milliseconds(0));
}

vantrell::Result<Connection> Connection::new_with_tls(int tcp_fd, SSL* session,
                                                      std::chrono::milliseconds handshake_limit) {
  auto pair = std::make_unique<TlsPair>();
  pair->ssl = session;
  pair->fd = tcp_fd;
  if (session == nullptr) return vantrell::Err("No TLS session given");
  int one = 1;
  ::setsockopt(tcp_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ERR_clear_error();
  if (SSL_set_fd(session, tcp_fd) != 1) return vantrell::Err(tls_error("Could not attach the TLS session"));
  SSL_set_accept_state(session);
  Connection conn(Form::Tls, -1, std::move(pair));
  const auto until = handshake_limit.count() > 0 ? Clock::now() + handshake_limit : Clock::time_point::max();
  if (handshake_limit.count() > 0) conn.make_nonblocking();
  auto done = conn.flush_until(until);
  if (!done) return vantrell::Err(done.error());
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : form_(other.form_),
      fd_(other.fd_),
      tls_(std::move(other.tls_)),
      pending_(std::move(other.pending_)),
      held_(std::move(other.held_)),
      holding_(other.holding_),
      write_limit_(other.write_limit_),
      read_limit_(other.read_limit_),
      deadline_(other.deadline_),
      nonblocking_(other.nonblocking_),
      timed_out_(other.timed_out_),
      input_ended_(other.input_ended_),
      io_failed_(other.io_failed_) {
  other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close_now();
    form_ = other.form_;
    fd_ = other.fd_;
    tls_ = std::move(other.tls_);
    pending_ = std::move(other.pending_);
    held_ = std::move(other.held_);
    holding_ = other.holding_;
    write_limit_ = other.write_limit_;
    read_limit_ = other.read_limit_;
    deadline_ = other.deadline_;
    nonblocking_ = other.nonblocking_;
    timed_out_ = other.timed_out_;
    input_ended_ = other.input_ended_;
    io_failed_ = other.io_failed_;
    other.fd_ = -1;
  }
  return *this;
}

Connection::~Connection() { close_now(); }

void Connection::close_now() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  tls_.reset();
}

int Connection::fd() const {
  if (tls_) return tls_->fd;
  return fd_;
}

Connection::Clock::time_point Connection::op_deadline(std::chrono::milliseconds limit) const {
  if (limit.count() <= 0) return deadline_;
  return std::min(deadline_, Clock::now() + limit);
}

bool Connection::bounded() const {
  return write_limit_.count() > 0 || read_limit_.count() > 0 || deadline_ != Clock::time_point::max();
}

// OpenSSL reads and writes the TLS stream with plain read(2) and write(2):
// only a non-blocking socket lets a bounded operation stop waiting. The plain
// forms pass MSG_DONTWAIT instead and leave the socket's mode alone.
void Connection::make_nonblocking() {
  if (!tls_ || nonblocking_ || tls_->fd < 0) return;
  const int flags = ::fcntl(tls_->fd, F_GETFL);
  if (flags >= 0 && ::fcntl(tls_->fd, F_SETFL, flags | O_NONBLOCK) == 0) nonblocking_ = true;
}

void Connection::set_write_timeout(std::chrono::milliseconds limit) {
  write_limit_ = limit;
  if (limit.count() > 0) make_nonblocking();
}

void Connection::set_read_timeout(std::chrono::milliseconds limit) {
  read_limit_ = limit;
  if (limit.count() > 0) make_nonblocking();
}

void Connection::set_deadline(Clock::time_point deadline) {
  deadline_ = deadline;
  make_nonblocking();
}

void Connection::clear_deadline() { deadline_ = Clock::time_point::max(); }

vantrell::Error Connection::timeout_error(const char* what) {
  timed_out_ = true;
  VLOG_DEBUG(kTarget, "{} timed out", what);
  return vantrell::Error(fmt::format("{} timed out", what));
}

namespace {
constexpr std::string_view kTimedOut = " timed out";
}  // namespace

bool is_timeout(const vantrell::Error& e) {
  const std::string& m = e.message();
  return m.size() >= kTimedOut.size() && m.compare(m.size() - kTimedOut.size(), kTimedOut.size(), kTimedOut) == 0;
}

namespace {
vantrell::Error unusable() { return vantrell::Error("Terminal connection unusable after a timeout"); }
vantrell::Error input_gone() { return vantrell::Error("The terminal closed the connection"); }
}  // namespace

vantrell::Result<std::size_t> Connection::read(std::span<std::uint8_t> buf) {
  if (timed_out_) return vantrell::Err(unusable());
  if (input_ended_) return std::size_t{0};
  auto n = read_once(buf);
  if (n && *n == 0 && !buf.empty()) input_ended_ = true;
  if (!n && !timed_out_) io_failed_ = true;
  return n;
}

vantrell::Result<std::size_t> Connection::read_once(std::span<std::uint8_t> buf) {
  // The session may now wait for its user: what it logged so far goes out.
  vantrell::log::flush();
  const Clock::time_point until = op_deadline(read_limit_);
  if (tls_) {
    if (buf.empty()) return std::size_t{0};
    const int len = buf.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(buf.size());
    // A read may have to answer a renegotiation or send an alert: tls_call
    // guards against SIGPIPE.
    const TlsOutcome o = tls_call(tls_->ssl, tls_->fd, until, [&] { return SSL_read(tls_->ssl, buf.data(), len); });
    if (o.ret > 0) return static_cast<std::size_t>(o.ret);
    if (o.timed_out) return vantrell::Err(timeout_error("Terminal read"));
    if (o.ssl_error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    // An emulator that drops the TCP stream without close_notify has still
    // closed the stream: report it as the end, like the plain forms do.
    if (o.ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && o.saved_errno == 0) return std::size_t{0};
    if (o.ssl_error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return std::size_t{0};
    }
    return vantrell::Err(tls_failure(o, "TLS read failed"));
  }
  if (fd_ < 0) return vantrell::Err(io_error(EBADF));
  if (!bounded()) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return vantrell::Err(io_error(errno));
    return static_cast<std::size_t>(n);
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return vantrell::Err(io_error(errno));
    int err = 0;
    const Wait w = wait_fd(fd_, POLLIN, until, &err);
    if (w == Wait::TimedOut) return vantrell::Err(timeout_error("Terminal read"));
    if (w == Wait::Failed) return vantrell::Err(io_error(err));
  }
}

// One transfer, waiting for room at most until `until`. An interrupted
// transfer is repeated.
vantrell::Result<std::size_t> Connection::write_once(std::span<const std::uint8_t> data, Clock::time_point until) {
  if (timed_out_) return vantrell::Err(unusable());
  if (input_ended_) return vantrell::Err(input_gone());
  if (tls_) {
    if (data.empty()) return std::size_t{0};
    const int len = data.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data.size());
    const TlsOutcome o = tls_call(tls_->ssl, tls_->fd, until, [&] { return SSL_write(tls_->ssl, data.data(), len); });
    if (o.ret > 0) return static_cast<std::size_t>(o.ret);
    if (o.timed_out) return vantrell::Err(timeout_error("Terminal write"));
    return vantrell::Err(tls_failure(o, "TLS write failed"));
  }
  if (fd_ < 0) return vantrell::Err(io_error(EBADF));
  const int flags = bounded() ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL;
  for (;;) {
    ssize_t n = ::send(fd_, data.data(), data.size(), flags);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;  // nothing was taken: send again
    if (!bounded() || (errno != EAGAIN && errno != EWOULDBLOCK)) return vantrell::Err(io_error(errno));
    int err = 0;
    const Wait w = wait_fd(fd_, POLLOUT, until, &err);
    if (w == Wait::TimedOut) return vantrell::Err(timeout_error("Terminal write"));
    if (w == Wait::Failed) return vantrell::Err(io_error(err));
  }
}

vantrell::Result<std::size_t> Connection::write(std::span<const std::uint8_t> data) {
  return write_until(data, op_deadline(write_limit_));
}

vantrell::Result<std::size_t> Connection::write_until(std::span<const std::uint8_t> data, Clock::time_point until) {
  auto n = write_once(data, until);
  if (!n && !timed_out_) io_failed_ = true;
  return n;
}

vantrell::Result<void> Connection::flush_until(Clock::time_point until) {
  if (!tls_) return {};
  if (timed_out_) return vantrell::Err(unusable());
  if (!SSL_is_init_finished(tls_->ssl)) {
    const TlsOutcome o = tls_call(tls_->ssl, tls_->fd, until, [&] { return SSL_do_handshake(tls_->ssl); });
    if (o.timed_out) return vantrell::Err(timeout_error("TLS handshake"));
    if (o.ret != 1) return vantrell::Err(tls_failure(o, "TLS handshake failed"));
  }
  ERR_clear_error();
  BIO* wbio = SSL_get_wbio(tls_->ssl);
  if (wbio != nullptr && BIO_flush(wbio) != 1) return vantrell::Err(tls_error("TLS flush failed"));
  return {};
}

vantrell::Result<void> Connection::flush() { return flush_until(op_deadline(write_limit_)); }

vantrell::Result<void> Connection::write_all(std::span<const std::uint8_t> data) {
  if (holding_) {
    if (timed_out_) return vantrell::Err(unusable());
    if (input_ended_) return vantrell::Err(input_gone());
    if (io_failed_) return vantrell::Err("Terminal connection broken by an earlier failure");
    if (held_.size() + data.size() <= kMaxHeld) {
      held_.insert(held_.end(), data.begin(), data.end());
      return {};
    }
    if (auto sent = send_held(); !sent) return sent;
  }
  return write_now(data);
}

vantrell::Result<void> Connection::send_held() {
  if (held_.empty()) return {};
  std::vector<std::uint8_t> out = std::move(held_);
  held_.clear();
  return write_now(out);
}

vantrell::Result<void> Connection::write_now(std::span<const std::uint8_t> data) {
  // The bound covers the whole buffer: a peer that takes a byte now and then
  // cannot stretch it.
  const Clock::time_point until = op_deadline(write_limit_);
  while (!data.empty()) {
    auto n = write_until(data, until);
    if (!n) return vantrell::Err(n.error());
    if (*n == 0) return vantrell::Err("failed to write whole buffer");
    data = data.subspan(*n);
  }
  return {};
}

bool Connection::is_alive() {
  if (timed_out_ || input_ended_) return false;
  // For TLS, what the session still holds goes out first; the probe itself is
  // a zero-length send on the stream, since a TLS record cannot be empty. A
  // failed flush is not decisive (it may only have had to wait): the probe
  // tells a dead peer from a busy one.
  if (tls_) (void)flush();
  int fd = tls_ ? tls_->fd : fd_;
  if (fd < 0) return false;
  ssize_t n = ::send(fd, "", 0, MSG_NOSIGNAL);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  // A peer that still takes data may have ended its input all the same.
  // With nothing left unread here, a look at the stream tells: the end of
  // the stream is there, or bytes, or nothing yet. Bytes still held here or
  // in the TLS session are keys to come, whatever follows them.
  if (!pending_.empty() || (tls_ && SSL_pending(tls_->ssl) > 0)) return true;
  // Record bytes the TLS session has taken off the socket but not opened.
  if (tls_ && SSL_has_pending(tls_->ssl) == 1) return tls_input_open();
  char b;
  n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) {
    input_ended_ = true;
    return false;
  }
  if (n > 0 && tls_) return tls_input_open();
  return n > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Bytes on a TLS stream are records: keys, or the close_notify alert that
// ends the terminal's input as the end of the stream does over TCP. The
// records already there are taken in without waiting for more (a look, not
// a read: data stays for the next read).
bool Connection::tls_input_open() {
  const int fd = tls_->fd;
  int flags = -1;
  if (!nonblocking_) {
    flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) flags = -1;
  }
  ERR_clear_error();
  char b;
  int r, err, saved_errno;
  {
    SigpipeGuard guard;
    r = SSL_peek(tls_->ssl, &b, 1);
    saved_errno = errno;
    err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(tls_->ssl, r);
  }
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
  if (r > 0) return true;
  ERR_clear_error();
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // Part of a record, or a record without data: nothing is decided yet.
      return true;
    case SSL_ERROR_ZERO_RETURN:
      input_ended_ = true;
      return false;
    case SSL_ERROR_SYSCALL:
      if (saved_errno == 0) {
        input_ended_ = true;  // the stream ended without close_notify
        return false;
      }
      if (saved_errno == EINTR || saved_errno == EAGAIN) return true;
      io_failed_ = true;
      return false;
    default:
      io_failed_ = true;  // a record that does not decrypt: the session is broken
      return false;
  }
}

vantrell::Result<bool> Connection::negotiate_option(std::uint8_t verb, std::uint8_t expected,
                                                    std::uint8_t option) {
  const std::uint8_t msg[3] = {0xFF, verb, option};
  auto written = write_all(msg);
  if (!written) return vantrell::Err(written.error());
  VLOG_DEBUG(kTarget, "Sending: {}", std::vector<std::uint8_t>(msg, msg + 3));

  std::uint8_t reply[3] = {0, 0, 0};
  auto got = read(reply);
  if (!got) return vantrell::Err(got.error());
  VLOG_DEBUG(kTarget, "Reading: {}", std::vector<std::uint8_t>(reply, reply + 3));

  if (*got < 3) return vantrell::Err(TelnetError::negotiation_err().to_error());
  if (reply[0] != 0xFF) return vantrell::Err(TelnetError::unexpected_byte(255, reply[0]).to_error());
  if (reply[2] != option) return vantrell::Err(TelnetError::unexpected_byte(option, reply[2]).to_error());
  return reply[1] == expected;
}

// ---------------------------------------------------------------- TLS helper

void SslCtxDeleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

vantrell::Result<SslCtxPtr> make_server_tls_context(const std::string& cert_path,
                                                    const std::string& key_path) {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return vantrell::Err(tls_error("Could not create the TLS context"));
  // Emulators often drop the stream without close_notify; that is an ordinary
  // end of session, not an attack on a length-delimited protocol.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_path.c_str()) != 1)
    return vantrell::Err(tls_error(fmt::format("Could not load the certificate {}", cert_path).c_str()));
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_path.c_str(), SSL_FILETYPE_PEM) != 1)
    return vantrell::Err(tls_error(fmt::format("Could not load the private key {}", key_path).c_str()));
  if (SSL_CTX_check_private_key(ctx.get()) != 1)
    return vantrell::Err(tls_error("The private key does not match the certificate"));
  return ctx;
}

}  // namespace dorvane::telnet

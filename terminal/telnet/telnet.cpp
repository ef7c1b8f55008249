#include "terminal/telnet/telnet.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include <netinet/in.h>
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

// Outcome of one low-level transfer: a byte count, or an errno value.
struct Io {
  std::size_t n = 0;
  int err = 0;
};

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
  auto flushed = conn.flush();
  if (!flushed) return vantrell::Err(flushed.error());
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : form_(other.form_), fd_(other.fd_), tls_(std::move(other.tls_)), pending_(std::move(other.pending_)) {
  other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close_now();
    form_ = other.form_;
    fd_ = other.fd_;
    tls_ = std::move(other.tls_);
    pending_ = std::move(other.pending_);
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

namespace {

// A TLS call that did not complete, as an Io (errno kind) or an Error.
vantrell::Error tls_failure(SSL* ssl, int ret, const char* what, int* err_out) {
  int saved_errno = errno;
  int e = SSL_get_error(ssl, ret);
  *err_out = 0;
  switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      *err_out = EAGAIN;
      return io_error(EAGAIN);
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        if (saved_errno != 0) {
          *err_out = saved_errno;
          return io_error(saved_errno);
        }
        return vantrell::Error(fmt::format("{}: unexpected end of stream", what));
      }
      return tls_error(what);
    default:
      return tls_error(what);
  }
}

}  // namespace

vantrell::Result<std::size_t> Connection::read(std::span<std::uint8_t> buf) {
  if (tls_) {
    if (buf.empty()) return std::size_t{0};
    int len = buf.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(buf.size());
    ERR_clear_error();
    errno = 0;
    int ret;
    {
      SigpipeGuard guard;  // a read may have to answer a renegotiation or send an alert
      ret = SSL_read(tls_->ssl, buf.data(), len);
    }
    if (ret > 0) return static_cast<std::size_t>(ret);
    int e = SSL_get_error(tls_->ssl, ret);
    if (e == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    // An emulator that drops the TCP stream without close_notify has still
    // closed the stream: report it as the end, like the plain forms do.
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return std::size_t{0};
    if (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return std::size_t{0};
    }
    int err;
    return vantrell::Err(tls_failure(tls_->ssl, ret, "TLS read failed", &err));
  }
  if (fd_ < 0) return vantrell::Err(io_error(EBADF));
  ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return vantrell::Err(io_error(errno));
  return static_cast<std::size_t>(n);
}

namespace {

Io raw_write(int fd, SSL* ssl, std::span<const std::uint8_t> data, vantrell::Error* error) {
  Io io;
  if (ssl != nullptr) {
    if (data.empty()) return io;
    int len = data.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data.size());
    ERR_clear_error();
    errno = 0;
    int ret;
    {
      SigpipeGuard guard;
      ret = SSL_write(ssl, data.data(), len);
    }
    if (ret > 0) {
      io.n = static_cast<std::size_t>(ret);
      return io;
    }
    int err = 0;
    *error = tls_failure(ssl, ret, "TLS write failed", &err);
    io.err = err != 0 ? err : EIO;
    return io;
  }
  if (fd < 0) {
    io.err = EBADF;
    *error = io_error(EBADF);
    return io;
  }
  ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  if (n < 0) {
    io.err = errno;
    *error = io_error(errno);
    return io;
  }
  io.n = static_cast<std::size_t>(n);
  return io;
}

}  // namespace

vantrell::Result<std::size_t> Connection::write(std::span<const std::uint8_t> data) {
  vantrell::Error error;
  Io io = raw_write(tls_ ? tls_->fd : fd_, tls_ ? tls_->ssl : nullptr, data, &error);
  if (io.err != 0) return vantrell::Err(error);
  return io.n;
}

vantrell::Result<void> Connection::flush() {
  if (!tls_) return {};
  ERR_clear_error();
  errno = 0;
  SigpipeGuard guard;
  if (!SSL_is_init_finished(tls_->ssl)) {
    int ret = SSL_do_handshake(tls_->ssl);
    if (ret != 1) {
      int err;
      return vantrell::Err(tls_failure(tls_->ssl, ret, "TLS handshake failed", &err));
    }
  }
  BIO* wbio = SSL_get_wbio(tls_->ssl);
  if (wbio != nullptr && BIO_flush(wbio) != 1) return vantrell::Err(tls_error("TLS flush failed"));
  return {};
}

vantrell::Result<void> Connection::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    vantrell::Error error;
    Io io = raw_write(tls_ ? tls_->fd : fd_, tls_ ? tls_->ssl : nullptr, data, &error);
    if (io.err == EINTR) continue;
    if (io.err != 0) return vantrell::Err(error);
    if (io.n == 0) return vantrell::Err("failed to write whole buffer");
    data = data.subspan(io.n);
  }
  return {};
}

bool Connection::is_alive() {
  // For TLS, what the session still holds goes out first; the probe itself is
  // a zero-length send on the stream, since a TLS record cannot be empty. A
  // failed flush is not decisive (it may only have had to wait): the probe
  // tells a dead peer from a busy one.
  if (tls_) (void)flush();
  int fd = tls_ ? tls_->fd : fd_;
  if (fd < 0) return false;
  ssize_t n = ::send(fd, "", 0, MSG_NOSIGNAL);
  if (n >= 0) return true;
  return errno == EAGAIN || errno == EWOULDBLOCK;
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

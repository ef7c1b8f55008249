// The byte channel between the runtime and one 3270 terminal emulator.
//
// A Connection carries bytes only: it knows nothing of Telnet records and
// neither buffers nor reassembles (every read is one receive on the stream);
// it keeps output back only while the session asks it to (hold_output).
// It owns its socket, and for the TLS form its session; destroying the
// connection closes them.
//
// A peer must not be able to hold a session for ever: the host bounds how
// long a write may take, how long a read may wait for input, and (during the
// TLS handshake and the TN3270E negotiation) how long everything may take.
// An operation that runs out of time fails, and the connection is from then
// on unusable (a record may have been cut in the middle): every later read
// or write fails at once and is_alive() answers false, so the session ends
// as for a terminal that has gone.
//
// The end of the terminal's input is the terminal leaving, even when its
// side still takes data (a client that shut down only its sending side, or
// a proxy that passes such a half-close on): no key can come any more. Once
// a read has met the end of the stream, every later write fails and
// is_alive() answers false, so a program that answers "no input" with yet
// another screen cannot keep the session going.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/error.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace dorvane::telnet {

// The error of the Telnet layer. Where it leaves this module it becomes a
// vantrell::Error whose message is display().
class TelnetError {
 public:
  enum class Kind { UnexpectedByte, NegotiationErr };

  static TelnetError unexpected_byte(std::uint8_t expected, std::uint8_t received) {
    return TelnetError(Kind::UnexpectedByte, expected, received);
  }
  static TelnetError negotiation_err() { return TelnetError(Kind::NegotiationErr, 0, 0); }

  Kind kind() const { return kind_; }
  std::uint8_t expected() const { return expected_; }
  std::uint8_t received() const { return received_; }

  std::string display() const;
  std::string debug() const;
  vantrell::Error to_error() const { return vantrell::Error(display()); }

 private:
  TelnetError(Kind k, std::uint8_t e, std::uint8_t r) : kind_(k), expected_(e), received_(r) {}
  Kind kind_;
  std::uint8_t expected_;
  std::uint8_t received_;
};

class Connection {
 public:
  enum class Form { Unix, Tcp, Tls };

  // The host's constructors of the plain forms: they take ownership of a
  // connected stream socket. Tcp also sets TCP_NODELAY, because the runtime
  // writes several small records back to back (end of negotiation, then the
  // BIND-IMAGE record) and Nagle's algorithm would hold the second one back
  // until the emulator's delayed acknowledgement.
  static Connection Unix(int fd);
  static Connection Tcp(int fd);

  // The TLS form: pairs the server session with the accepted TCP stream and
  // drives the whole server handshake before returning. Takes ownership of
  // both `tcp_fd` and `session` whatever the outcome: on failure both are
  // released and no connection is made.
  static vantrell::Result<Connection> new_with_tls(int tcp_fd, SSL* session);
  // The same, with the whole handshake bounded by `handshake_limit` (zero:
  // no bound): a client that stays silent or stalls inside the handshake
  // makes it fail when the time is up.
  static vantrell::Result<Connection> new_with_tls(int tcp_fd, SSL* session,
                                                   std::chrono::milliseconds handshake_limit);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Form form() const { return form_; }
  // The underlying socket (for the host's and the tests' use: blocking mode,
  // timeouts); -1 for a moved-from connection.
  int fd() const;

  // Bounds on waiting (zero: none, the default). The write bound limits each
  // write, flush and write_all as a whole; the read bound limits how long a
  // read waits for the peer's next bytes. With a bound set the socket is
  // driven in non-blocking mode and waited for with poll(2).
  void set_write_timeout(std::chrono::milliseconds limit);
  void set_read_timeout(std::chrono::milliseconds limit);
  // A point in time after which every operation fails (it bounds the reads
  // and writes of the session start); lifted by clear_deadline().
  void set_deadline(std::chrono::steady_clock::time_point deadline);
  void clear_deadline();
  // Whether an operation ran out of time (the connection is then unusable).
  bool timed_out() const { return timed_out_; }

  // One receive into `buf` (at most its size). 0 means the peer has closed the
  // stream (its sending side at least); from then on reads give 0 and writes
  // fail. I/O errors are returned unchanged. Before it may wait, the log
  // records held in memory are written out (log::flush).
  vantrell::Result<std::size_t> read(std::span<std::uint8_t> buf);
  // One send; returns how many bytes were taken.
  vantrell::Result<std::size_t> write(std::span<const std::uint8_t> data);
  // Nothing for Unix and Tcp; for Tls sends what the session still holds.
  vantrell::Result<void> flush();
  // Repeats write until every byte is taken; an interrupted write is repeated
  // (over TLS too), a write that takes no byte fails.
  vantrell::Result<void> write_all(std::span<const std::uint8_t> data);
  // Output held back: while held, write_all keeps the bytes, in order,
  // instead of sending them (the session holds a transaction's screens
  // until its changes are committed). It fails at once, as a send would,
  // on a connection already unusable or whose terminal's input has ended.
  // send_held() writes what is kept in one write_all and forgets it, the
  // hold staying as it is; drop_held() only forgets it. What is kept never
  // passes kMaxHeld bytes (some 30 full screens): a write that would pass it
  // sends what is kept and itself at once, so a program that sends screen
  // after screen without waiting for input cannot fill the memory.
  static constexpr std::size_t kMaxHeld = std::size_t{1} << 16;
  void hold_output(bool hold) { holding_ = hold; }
  bool holding_output() const { return holding_; }
  vantrell::Result<void> send_held();
  void drop_held() { held_.clear(); }
  // Whether the peer is still there: it still takes data (a zero-length write
  // succeeds or would block) and its input has not ended (no read met the end
  // of the stream, and none would now with nothing left unread). False once
  // an operation has timed out.
  bool is_alive();
  // Whether a read has met the end of the terminal's input.
  bool input_ended() const { return input_ended_; }
  // Whether the terminal has gone by its own doing: its input ended, or a
  // read or write failed on the stream (a reset, a broken TLS session).
  // False for a connection that only ran out of time.
  bool peer_left() const { return !timed_out_ && (input_ended_ || io_failed_); }

  // One Telnet option exchange: sends IAC verb option, does ONE read of at most
  // 3 bytes and answers whether the reply's command equals `expected`.
  vantrell::Result<bool> negotiate_option(std::uint8_t verb, std::uint8_t expected,
                                          std::uint8_t option);

  // Bytes received but not consumed yet: the TN3270E record reader keeps here
  // what a read brought beyond the message it needed (the start of the next
  // record), so that it survives until the next RECEIVE. The connection itself
  // never looks at it.
  std::vector<std::uint8_t>& pending_input() { return pending_; }

 private:
  struct TlsPair;
  using Clock = std::chrono::steady_clock;
  Connection(Form form, int fd, std::unique_ptr<TlsPair> tls);
  void close_now();
  // is_alive() of a TLS stream with bytes waiting: whether they leave the
  // terminal's input open.
  bool tls_input_open();
  // The receive of read(), without its end-of-input bookkeeping.
  vantrell::Result<std::size_t> read_once(std::span<std::uint8_t> buf);
  // The end of an operation that may wait at most `limit` (zero: no limit),
  // also bounded by the connection's deadline; time_point::max() for none.
  Clock::time_point op_deadline(std::chrono::milliseconds limit) const;
  bool bounded() const;
  void make_nonblocking();
  vantrell::Result<std::size_t> write_until(std::span<const std::uint8_t> data, Clock::time_point until);
  // write_all without the hold.
  vantrell::Result<void> write_now(std::span<const std::uint8_t> data);
  // The transfer of write_until, without its failure bookkeeping.
  vantrell::Result<std::size_t> write_once(std::span<const std::uint8_t> data, Clock::time_point until);
  vantrell::Result<void> flush_until(Clock::time_point until);
  vantrell::Error timeout_error(const char* what);

  Form form_;
  int fd_ = -1;                    // Unix and Tcp
  std::unique_ptr<TlsPair> tls_;   // Tls: session, then the TCP stream
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> held_;
  bool holding_ = false;
  std::chrono::milliseconds write_limit_{0};
  std::chrono::milliseconds read_limit_{0};
  Clock::time_point deadline_ = Clock::time_point::max();
  bool nonblocking_ = false;
  bool timed_out_ = false;
  bool input_ended_ = false;
  bool io_failed_ = false;
};

// Whether `e` is the error of an operation that ran out of time (the
// connection's bounds, the TLS handshake's).
bool is_timeout(const vantrell::Error& e);

// Deleter for SSL_CTX handles created by make_server_tls_context.
struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Helper for the host: a TLS server configuration from a PEM certificate chain
// and its PEM private key. Sessions for new_with_tls come from SSL_new on it.
vantrell::Result<SslCtxPtr> make_server_tls_context(const std::string& cert_path,
                                                    const std::string& key_path);

}  // namespace dorvane::telnet

// The host's listeners and its accept loop: every accepted terminal gets a
// process of its own, which runs one session and ends (at the latest when
// the host ends, however it ends).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "config/lib.hpp"
#include "support/error.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace vantrell::host {

enum class ListenerKind { Tcp, Tls, Unix };

// A listening socket (non-blocking, close-on-exec). The destructor closes it
// and removes a Unix-domain socket's file.
class Listener {
 public:
  Listener(int fd, ListenerKind kind, std::string name, std::optional<std::filesystem::path> unix_path)
      : fd_(fd), kind_(kind), name_(std::move(name)), unix_path_(std::move(unix_path)) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  ListenerKind kind() const { return kind_; }
  // "127.0.0.1:3270", "[::1]:3270" or "unix:/path"
  const std::string& name() const { return name_; }
  // Closes the socket (and removes a Unix socket's file) now.
  void close();
  // Closes the descriptor only: what a session process does with the
  // listeners it inherited (the file belongs to the host).
  void close_fd_only();

 private:
  int fd_;
  ListenerKind kind_;
  std::string name_;
  std::optional<std::filesystem::path> unix_path_;
};

// TCP listener on `address` (numeric or a host name) and `port` (0: chosen by
// the system; the name then carries the port taken). `tls` only marks the
// kind; the handshake happens in the session process.
Result<Listener> listen_tcp(const std::string& address, std::uint16_t port, bool tls);
// Unix-domain listener; a stale socket file at `path` is replaced, any other
// kind of file is left alone and is an error. The socket file is created
// with `mode` (who may connect), never wider for a moment.
Result<Listener> listen_unix(const std::filesystem::path& path, unsigned mode = 0660);

// What every session receives: the tables and configuration read at start-up
// and, for TLS listeners, the server configuration.
struct SessionInputs {
  std::vector<vantrell_config::pct::Entry> pct;
  std::vector<vantrell_config::fct::Entry> fct;
  vantrell_config::Config config;
  SSL_CTX* tls = nullptr;  // owned by the caller
  // The folders of the data files, whose journals the host settles after a
  // session that may have died in its write-back.
  std::vector<std::string> data_folders;
};

// Writes what the journals of `folders` keep and is not in the files yet
// (and, with `checkpoint`, syncs the files and starts the journals over);
// false when one of them could not be settled (logged). `transactions`, when
// given, counts the transactions written.
bool settle_data_folders(const std::vector<std::string>& folders, bool checkpoint, size_t* transactions = nullptr);

// The bounds that keep a peer from holding a session, or the host, for ever
// (zero: no bound). See the host's options.
struct SessionLimits {
  std::chrono::milliseconds write_timeout{0};
  std::chrono::milliseconds tls_timeout{0};
  std::chrono::milliseconds negotiation_timeout{0};
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds keepalive{0};
  unsigned max_sessions = 0;  // 0: no limit
};

// The signals the host handles itself (SIGCHLD, SIGTERM, SIGINT, and SIGHUP
// unless the host was started with it ignored, as nohup does). They must
// be blocked before anything that can take a while, so that an early SIGTERM
// still gives a clean stop; run() reads them from a signalfd.
sigset_t host_signals();
void block_host_signals();

class Server {
 public:
  Server(std::vector<Listener> listeners, SessionInputs inputs, SessionLimits limits = {});

  // Accepts terminals until SIGTERM, SIGINT or SIGHUP; then stops accepting,
  // terminates the sessions still running (SIGTERM, then SIGKILL after a
  // grace period), reaps them and returns the exit status (0).
  int run();

 private:
  void accept_all(Listener& listener);
  void start_session(int fd, ListenerKind kind, const std::string& peer);
  // In the forked session process; `host` is the host's pid.
  [[noreturn]] void run_session(int fd, ListenerKind kind, pid_t host);
  void reap(bool stopping);
  void stop();
  // Settles the data folders in a process of its own, so that the host goes
  // on accepting while it waits for the files.
  void start_settler();

  std::vector<Listener> listeners_;
  SessionInputs inputs_;
  SessionLimits limits_;
  int signal_fd_ = -1;
  std::set<pid_t> sessions_;
  pid_t settler_ = -1;
  bool settle_again_ = false;
  std::chrono::steady_clock::time_point accept_paused_until_{};
};

}  // namespace vantrell::host

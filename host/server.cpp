#include "host/server.hpp"

// libcob's header uses size_t without including its definition.
#include <cstddef>
#include <libcob.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/ssl.h>

#include <fmt/format.h>

#include "host/log_sink.hpp"
#include "runtime/enq_deq.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/session.hpp"
#include "support/log.hpp"
#include "terminal/telnet/telnet.hpp"

namespace vantrell::host {

namespace {

constexpr const char* kTarget = "server";
// How long sessions get to end after SIGTERM before they are killed.
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

std::string errno_text(int err) { return std::strerror(err); }

std::string address_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "unix";
}

// TCP keep-alive: a peer that vanished without a word (a cable pulled, a
// machine gone) is noticed within about twice `idle` even while the session
// waits for it with no bound.
void set_keepalive(int fd, std::chrono::milliseconds idle) {
  const int one = 1;
  const int idle_s = static_cast<int>(std::max<std::int64_t>(1, idle.count() / 1000));
  const int interval = std::max(1, idle_s / 4);
  const int count = 4;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// What a session owes before a signal ends it: the ENQ resources it holds
// are system-wide. Async-signal-safe.
void end_on_signal(int) { enq_deq::release_all_held(); }

bool hangup_ignored() {
  // Read once, before anything installs a handler: nohup starts the host
  // with SIGHUP ignored.
  static const bool ignored = [] {
    struct sigaction old{};
    return ::sigaction(SIGHUP, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
  }();
  return ignored;
}

const char* stop_signal_name(std::uint32_t sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
  }
}

// cob_tidy closes the files the programs left open, and says so for each
// on standard error ("libcob: warning: implicit CLOSE of ..."), a line of
// its own outside the log. What it writes there is taken and logged as
// records instead. A memory file, not a pipe: however much it writes, it
// never waits for a reader.
void tidy_cobol_into_the_log() {
  flush_output();
  const int saved = ::dup(STDERR_FILENO);
  const int capture = ::memfd_create("cob_tidy", MFD_CLOEXEC);
  if (saved < 0 || capture < 0 || ::dup2(capture, STDERR_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    if (capture >= 0) ::close(capture);
    cob_tidy();
    return;
  }
  cob_tidy();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buf[4096];
  ::lseek(capture, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(capture, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(capture);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.starts_with("libcob: ")) line.remove_prefix(8);
    if (!line.empty()) VLOG_INFO("libcob", "{}", line);
    start = end + 1;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Makes a child of the host end when the host ends, however it ends: a host
// killed (SIGKILL, the OOM killer) or crashed must not leave sessions serving
// users that no host knows of, which a new host on the same port and root
// could neither stop nor settle after. The child gets SIGTERM, so it ends as
// when the host stops it: its log written out, its ENQ resources given back,
// its unended transaction left out of the files. `host` is the host's pid
// taken before the fork: a host that died before the signal was asked for
// has already handed the child to another parent, and the child ends now.
// Called while the host's signals are still blocked: a SIGTERM that comes
// meanwhile waits for the child's handlers.
void end_with_host(pid_t host) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != host) ::_exit(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Listeners

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kind_(other.kind_),
      name_(std::move(other.name_)),
      unix_path_(std::exchange(other.unix_path_, std::nullopt)) {}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ < 0) return;
  close_fd(fd_);
  if (unix_path_) ::unlink(unix_path_->c_str());
  unix_path_.reset();
}

void Listener::close_fd_only() {
  close_fd(fd_);
  unix_path_.reset();
}

Result<Listener> listen_tcp(const std::string& address, std::uint16_t port, bool tls) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Err(fmt::format("cannot resolve listen address {}: {}", address, gai_strerror(rc)));
  std::string last_error = "no address";
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno_text(errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      last_error = errno_text(errno);
      ::close(fd);
      continue;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return Listener(fd, tls ? ListenerKind::Tls : ListenerKind::Tcp,
                    address_text(reinterpret_cast<sockaddr*>(&bound)), std::nullopt);
  }
  freeaddrinfo(found);
  return Err(fmt::format("cannot listen on {}:{}: {}", address, port, last_error));
}

Result<Listener> listen_unix(const std::filesystem::path& path, unsigned mode) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof sa.sun_path) return Err(fmt::format("Unix socket path too long: {}", p));
  std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);

  // A socket file left by a host that did not stop cleanly is replaced; any
  // other file is not ours to remove.
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Err(fmt::format("{} exists and is not a socket", p));
    ::unlink(p.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(fmt::format("cannot create a Unix socket: {}", errno_text(errno)));
  // bind() creates the file with the permissions the umask leaves: with this
  // umask, exactly `mode`, from the first moment the socket accepts. The host
  // is still single-threaded here.
  const mode_t old_mask = ::umask(static_cast<mode_t>(~mode & 0777));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  const int bind_err = errno;
  ::umask(old_mask);
  if (!bound || ::listen(fd, SOMAXCONN) != 0) {
    const int err = bound ? errno : bind_err;
    ::close(fd);
    if (bound) ::unlink(p.c_str());
    return Err(fmt::format("cannot listen on {}: {}", p, errno_text(err)));
  }
  return Listener(fd, ListenerKind::Unix, "unix:" + p, path);
}

// ---------------------------------------------------------------------------
// Signals

sigset_t host_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // A hang-up of the terminal the host runs from stops it as SIGTERM does,
  // unless the host was started to outlive it (nohup).
  if (!hangup_ignored()) sigaddset(&set, SIGHUP);
  return set;
}

void block_host_signals() {
  const sigset_t set = host_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// ---------------------------------------------------------------------------
// Server

Server::Server(std::vector<Listener> listeners, SessionInputs inputs, SessionLimits limits)
    : listeners_(std::move(listeners)), inputs_(std::move(inputs)), limits_(limits) {}

int Server::run() {
  block_host_signals();
  const sigset_t set = host_signals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    VLOG_ERROR(kTarget, "cannot create the signal descriptor: {}", errno_text(errno));
    return 1;
  }

  bool stopping = false;
  while (!stopping) {
    // While accepting is paused the listeners are left out of the poll, so
    // that a pending connection does not wake the loop again at once.
    int timeout_ms = -1;
    const auto now = std::chrono::steady_clock::now();
    const bool paused = now < accept_paused_until_;
    if (paused)
      timeout_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(accept_paused_until_ - now).count() + 1);
    std::vector<pollfd> fds;
    fds.push_back(pollfd{signal_fd_, POLLIN, 0});
    log::flush();
    if (!paused)
      for (const auto& l : listeners_) fds.push_back(pollfd{l.fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      VLOG_ERROR(kTarget, "poll failed: {}", errno_text(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
          reap(false);
        } else if (!stopping) {
          VLOG_INFO(kTarget, "Received {}, stopping", stop_signal_name(info.ssi_signo));
          stopping = true;
        }
      }
    }
    if (stopping) break;
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) accept_all(listeners_[i - 1]);
  }
  stop();
  return 0;
}

void Server::accept_all(Listener& listener) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Blocking session sockets: the session reads and writes synchronously.
    int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      VLOG_WARN(kTarget, "accept on {} failed: {}", listener.name(), errno_text(err));
      // Out of descriptors or memory: the connection stays queued; try again
      // a little later instead of spinning on it.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
        accept_paused_until_ = std::chrono::steady_clock::now() + kAcceptPause;
      return;
    }
    const std::string who = listener.kind() == ListenerKind::Unix
                                ? listener.name()
                                : address_text(reinterpret_cast<sockaddr*>(&peer));
    if (limits_.max_sessions > 0 && sessions_.size() >= limits_.max_sessions) {
      // Closed before anything is sent: the peer sees the connection end.
      ::close(fd);
      VLOG_WARN(kTarget, "Refused the connection from {}: {} sessions are running, the most allowed",
                who, sessions_.size());
      continue;
    }
    start_session(fd, listener.kind(), who);
  }
}

void Server::start_session(int fd, ListenerKind kind, const std::string& peer) {
  // The session inherits the log buffer: it must start empty, or the host's
  // records would be written twice.
  log::flush();
  const pid_t host = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    VLOG_ERROR(kTarget, "cannot start a session for {}: fork failed: {}", peer, errno_text(errno));
    ::close(fd);
    return;
  }
  if (pid == 0) run_session(fd, kind, host);
  ::close(fd);
  sessions_.insert(pid);
  VLOG_INFO(kTarget, "Session {} started for {}", pid, peer);
}

void Server::run_session(int fd, ListenerKind kind, pid_t host) {
  end_with_host(host);
  // The session owns nothing of the host: not the listening sockets (a
  // session must not keep a port or a socket file alive after the host has
  // gone), not the signal descriptor.
  for (auto& l : listeners_) l.close_fd_only();
  close_fd(signal_fd_);
  // A hang-up or an interrupt of the terminal the host was started from
  // reaches every process of its group. The sessions leave both to the
  // host: it stops them itself when it stops (SIGTERM), and under nohup a
  // hang-up must not end them at all.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  // A session that crashes or is told to stop writes out the log records it
  // still holds, gives back its ENQ resources and ends by the signal, so
  // that the host tells a crash from an exit. The COBOL runtime's handler
  // never runs: it writes lines of its own to standard error, and the files
  // it would close hold only what an unended transaction did.
  install_crash_flush(&end_on_signal);
  enq_deq::install_exit_release();
  const sigset_t set = host_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);

  if (kind != ListenerKind::Unix && limits_.keepalive.count() > 0) set_keepalive(fd, limits_.keepalive);

  int status = 1;
  try {
    std::optional<dorvane::telnet::Connection> conn;
    switch (kind) {
      case ListenerKind::Tcp: conn.emplace(dorvane::telnet::Connection::Tcp(fd)); break;
      case ListenerKind::Unix: conn.emplace(dorvane::telnet::Connection::Unix(fd)); break;
      case ListenerKind::Tls: {
        SSL* session = SSL_new(inputs_.tls);
        if (session == nullptr) {
          ::close(fd);
          VLOG_ERROR(kTarget, "Session ended with error: cannot create a TLS session");
          break;
        }
        auto made = dorvane::telnet::Connection::new_with_tls(fd, session, limits_.tls_timeout);
        if (made) {
          conn.emplace(std::move(*made));
        } else if (dorvane::telnet::is_timeout(made.error())) {
          VLOG_ERROR(kTarget, "Session ended with error: TLS handshake failed: {}", made.error().full());
        } else {
          // A peer that leaves or speaks something else instead of TLS (a
          // load balancer's check, a port scan): nobody was served, nothing
          // failed here.
          VLOG_INFO(kTarget, "Session ended: TLS handshake failed: {}", made.error().full());
          status = 0;
        }
        break;
      }
    }
    if (conn) {
      conn->set_write_timeout(limits_.write_timeout);
      conn->set_read_timeout(limits_.idle_timeout);
      // Lifted by the session once the negotiation is over.
      if (limits_.negotiation_timeout.count() > 0)
        conn->set_deadline(std::chrono::steady_clock::now() + limits_.negotiation_timeout);
      auto result = vantrell::handle(std::move(*conn), std::move(inputs_.pct), std::move(inputs_.fct),
                                     std::move(inputs_.config));
      if (!result) {
        VLOG_ERROR(kTarget, "Session ended with error: {}", result.error().full());
      } else {
        if (vantrell::left_before_start())
          VLOG_INFO(kTarget, "Session ended: the terminal left before the TN3270E negotiation completed");
        else
          VLOG_INFO(kTarget, "Session ended: success");
        status = 0;
      }
    }
  } catch (const std::exception& e) {
    VLOG_ERROR(kTarget, "Session ended with error: {}", e.what());
  } catch (...) {
    VLOG_ERROR(kTarget, "Session ended with error: unknown failure");
  }
  // The session ends here on its own. A SIGTERM from a host that stops at
  // this moment must not end it halfway through closing its files. Held
  // off, the signal dies with the process.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  // _exit runs no exit hooks: ENQ resources a failed session still holds
  // are given back here.
  enq_deq::release_all_held();
  // Close what the programs left open (indexed files keep their records only
  // when closed).
  tidy_cobol_into_the_log();
  // Everything the session owes is now written out; the destructors of the
  // libraries the host loaded (TLS, database client, XML) have nothing to do
  // for this process but would cost every session their time.
  std::fflush(stdout);
  flush_output();
  ::_exit(status);
}

bool settle_data_folders(const std::vector<std::string>& folders, bool checkpoint, size_t* transactions) {
  bool ok = true;
  // Each failure is logged where its cause is known, once.
  for (const auto& folder : folders) ok = file_locks::settle_folder(folder, checkpoint, transactions).empty() && ok;
  return ok;
}

void Server::start_settler() {
  if (inputs_.data_folders.empty()) return;
  if (settler_ > 0) {
    settle_again_ = true;
    return;
  }
  settle_again_ = false;
  std::fflush(stdout);
  flush_output();
  const pid_t host = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    VLOG_ERROR(kTarget, "Cannot start settling the data folders: {}", errno_text(errno));
    return;
  }
  if (pid == 0) {
    // A settler cut short by the host's end leaves nothing wrong (settling
    // only redoes what the journal keeps, and doing it again is harmless);
    // the next host's start, or the next session that takes the files,
    // finishes it.
    end_with_host(host);
    for (auto& l : listeners_) l.close_fd_only();
    close_fd(signal_fd_);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    const bool ok = settle_data_folders(inputs_.data_folders, false);
    flush_output();
    ::_exit(ok ? 0 : 1);
  }
  settler_ = pid;
}

void Server::reap(bool stopping) {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid == settler_) {
      settler_ = -1;
      if (settle_again_ && !stopping) start_settler();
      continue;
    }
    sessions_.erase(pid);
    if (WIFEXITED(status)) {
      const int code = WEXITSTATUS(status);
      if (code == 0)
        VLOG_INFO(kTarget, "Session {} ended (exit status 0)", pid);
      else
        VLOG_WARN(kTarget, "Session {} ended (exit status {})", pid, code);
    } else if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      if (stopping && (sig == SIGTERM || sig == SIGKILL))
        VLOG_INFO(kTarget, "Session {} terminated (signal {})", pid, sig);
      else
        VLOG_ERROR(kTarget, "Session {} crashed (signal {}: {})", pid, sig, strsignal(sig));
    }
    // A session that did not end normally may have died in its write-back:
    // what it committed is written into the files now, not when a user next
    // takes one of them (a batch job might come first).
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !stopping) start_settler();
  }
}

void Server::stop() {
  for (auto& l : listeners_) l.close();
  if (!sessions_.empty()) {
    VLOG_INFO(kTarget, "Terminating {} session(s)", sessions_.size());
    for (pid_t pid : sessions_) ::kill(pid, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  reap(true);
  while (!sessions_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      VLOG_WARN(kTarget, "Killing {} session(s) that did not stop", sessions_.size());
      for (pid_t pid : sessions_) ::kill(pid, SIGKILL);
      for (pid_t pid : std::set<pid_t>(sessions_)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        sessions_.erase(pid);
      }
      break;
    }
    pollfd pfd{signal_fd_, POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
    signalfd_siginfo info;
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    reap(true);
  }
  close_fd(signal_fd_);
  if (settler_ > 0) {
    int status = 0;
    ::waitpid(settler_, &status, 0);
    settler_ = -1;
  }
  // No session runs now: the data files are synced and the journals start
  // over, so that batch jobs after the stop are never undone by them.
  settle_data_folders(inputs_.data_folders, true);
  VLOG_INFO(kTarget, "Host stopped");
}

}  // namespace vantrell::host

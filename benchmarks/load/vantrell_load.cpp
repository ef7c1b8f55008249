// vantrell-load: simulated 3270 users against a TN3270E host on loopback.
//
// Every user is a TCP connection of its own that negotiates TN3270E as s3270
// does, waits for the screen that unlocks the keyboard, and sends the keys of
// a scenario; a few threads, each with one epoll set, drive all users, so
// that thousands of users need no thread each. It reports transactions per
// second, the round-trip times of screens and the time from connect to the
// first screen. See the benchmark section of README.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/load/tn3270_stream.hpp"

namespace fs = std::filesystem;
using namespace vantrell::load;

namespace {

// Monotonic nanoseconds: all timestamps, deadlines and the timerfd in Worker::run use this clock,
// so their values compare directly.
int64_t now_ns() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ------------------------------------------------------------------ options

enum class Scenario { List, Update, Echo };

// Where the data files of started hosts lie. Every started host has a data
// file of its own; folder-each gives each host a data folder of its own (so
// a journal each), one-folder puts all of them in one folder (one journal).
enum class Layout { FolderEach, OneFolder };

// Filled by parse_options; threads is resolved there, and start_hosts and layout are resolved in
// main.
struct Options {
  Scenario scenario = Scenario::List;
  int users = 10;
  int threads = 0;  // 0: min(4, users)
  double think_ms = 0;
  double ramp_s = 2;
  double duration_s = 10;
  double timeout_s = 30;
  // main splits this evenly over the worker threads.
  double conn_rate = 0;       // new connections per second during the measured time
  int keys_per_session = 0;   // 0: one session per user for the whole run
  bool seq_zero = false;      // TN3270E header sequence numbers always 0
  std::vector<std::string> connect;  // ADDR:PORT of running hosts
  int start_hosts = 0;               // hosts to start, each on a root with its own data file
  // When given without --start-hosts and no --connect, main starts one host per user.
  std::optional<Layout> layout;      // given: one host per user unless --start-hosts says otherwise
  std::string host_binary = VANTRELL_LOAD_HOST_BINARY;
  std::string demo_root = VANTRELL_LOAD_DEMO_ROOT;
  std::string demo_loader = VANTRELL_LOAD_DEMO_LOADER;
  std::string host_log_level = "warn";
  std::vector<std::string> host_args;
  std::string host_log_dir;  // keep the hosts' logs here; default: in the temp root, removed
  std::string echo_server;   // run only an echo peer on ADDR:PORT
  bool fail_on_errors = false;
  int rounds = 0;  // stop each user after this many keys (0: duration only)
  // Passed to wait_events by every worker and by the echo peer.
  int spin_us = 0;  // poll this long before sleeping in epoll_wait
};

// epoll_wait that first polls for `spin_us` microseconds: on a busy machine
// the wake-up of a sleeping thread can take longer than the round trip
// measured, so the client's floor needs it (at the cost of a core a thread).
int wait_events(int ep, epoll_event* evs, int max, int spin_us) {
  // Spins with zero-timeout epoll_wait calls; any nonzero result, an error included, is returned
  // at once, and only after the spin window ends does it block.
  if (spin_us > 0) {
    const int64_t until = now_ns() + static_cast<int64_t>(spin_us) * 1000;
    do {
      const int n = ::epoll_wait(ep, evs, max, 0);
      if (n != 0) return n;
    } while (now_ns() < until);
  }
  return ::epoll_wait(ep, evs, max, -1);
}

void usage() {
  std::fputs(
      "usage: vantrell-load [options]\n"
      "  --scenario list|update|echo  keys to send (default list: PF8, PF8, CLEAR on the demo's list;\n"
      "                               update: ENTER an item id, change its quantity, ENTER to save;\n"
      "                               echo: ENTER against the echo peer)\n"
      "  --users N                    simulated terminals (default 10)\n"
      "  --threads N                  client threads, each with one epoll set (default min(4, users))\n"
      "  --think-ms MS                mean think time between screen and next key, uniform in\n"
      "                               [0.5, 1.5] x MS (default 0)\n"
      "  --ramp S                     users start spread over S seconds; not measured (default 2)\n"
      "  --duration S                 measured time after the ramp (default 10)\n"
      "  --rounds N                   each user stops after N keys (for quick checks)\n"
      "  --timeout S                  a screen not back in S seconds is an error (default 30)\n"
      "  --conn-rate R                also open R new connections per second while measuring; each waits\n"
      "                               for its first screen and closes\n"
      "  --keys-per-session N         users reconnect after N keys (default: never)\n"
      "  --seq zero|count             TN3270E header sequence numbers of the keys (default count, as s3270)\n"
      "  --connect ADDR:PORT          a running host (repeat for several; users go round-robin)\n"
      "  --start-hosts N              start N hosts, each on a copy of the demo root with a data file of\n"
      "                               its own (default 1 when no --connect and not echo; with\n"
      "                               --layout, one per user)\n"
      "  --layout folder-each|one-folder   where the started hosts' data files lie: a data folder\n"
      "                               each (the default) or all in one data folder, each file\n"
      "                               with a name of its own\n"
      "  --host-binary PATH, --demo-root DIR, --demo-loader PATH   what --start-hosts uses\n"
      "  --host-log-level LEVEL       --log-level of started hosts (default warn, as the host)\n"
      "  --host-arg ARG               one more argument for started hosts (repeatable)\n"
      "  --host-log-dir DIR           keep the started hosts' logs in DIR\n"
      "  --echo-server ADDR:PORT      run only the echo peer (port 0: chosen, printed)\n"
      "  --spin-us US                 poll US microseconds before sleeping (client threads and echo\n"
      "                               peer): a lower floor on a busy machine, a core each\n"
      "  --fail-on-errors             exit status 1 when any error happened\n",
      stderr);
}

// Every option except help and --fail-on-errors takes the following argument as its value. A bad
// scenario, seq or layout word, an unknown option or a missing value returns false, and main
// prints usage and exits with 2. Numbers go through atoi/atof, so text that is not a number reads
// as 0.
bool parse_options(int argc, char** argv, Options& o) {
  auto need = [&](int& i) -> const char* {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vantrell-load: %s needs a value\n", argv[i]);
      return nullptr;
    }
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    if (a == "-h" || a == "--help") {
      usage();
      std::exit(0);
    } else if (a == "--fail-on-errors") {
      o.fail_on_errors = true;
      continue;
    }
    // need advances i past the value, so the loop's ++i moves on to the next option.
    if (!(v = need(i))) return false;
    const std::string s = v;
    if (a == "--scenario") {
      if (s == "list") o.scenario = Scenario::List;
      else if (s == "update") o.scenario = Scenario::Update;
      else if (s == "echo") o.scenario = Scenario::Echo;
      else return false;
    } else if (a == "--users") o.users = std::atoi(v);
    else if (a == "--threads") o.threads = std::atoi(v);
    else if (a == "--think-ms") o.think_ms = std::atof(v);
    else if (a == "--ramp") o.ramp_s = std::atof(v);
    else if (a == "--duration") o.duration_s = std::atof(v);
    else if (a == "--rounds") o.rounds = std::atoi(v);
    else if (a == "--timeout") o.timeout_s = std::atof(v);
    else if (a == "--conn-rate") o.conn_rate = std::atof(v);
    else if (a == "--keys-per-session") o.keys_per_session = std::atoi(v);
    else if (a == "--seq") {
      if (s == "zero") o.seq_zero = true;
      else if (s == "count") o.seq_zero = false;
      else return false;
    } else if (a == "--connect") o.connect.push_back(s);
    else if (a == "--start-hosts") o.start_hosts = std::atoi(v);
    else if (a == "--layout") {
      if (s == "folder-each") o.layout = Layout::FolderEach;
      else if (s == "one-folder") o.layout = Layout::OneFolder;
      else return false;
    }
    else if (a == "--host-binary") o.host_binary = s;
    else if (a == "--demo-root") o.demo_root = s;
    else if (a == "--demo-loader") o.demo_loader = s;
    else if (a == "--host-log-level") o.host_log_level = s;
    else if (a == "--host-arg") o.host_args.push_back(s);
    else if (a == "--host-log-dir") o.host_log_dir = s;
    else if (a == "--echo-server") o.echo_server = s;
    else if (a == "--spin-us") o.spin_us = std::atoi(v);
    else {
      std::fprintf(stderr, "vantrell-load: unknown option %s\n", a.c_str());
      return false;
    }
  }
  // Only these fields are checked for sign; rounds, timeout, threads and keys-per-session are
  // taken as given.
  if (o.users < 0 || o.duration_s < 0 || o.ramp_s < 0 || o.think_ms < 0 || o.conn_rate < 0) return false;
  // Default thread count. Example: 10 users gives 4 threads, 2 users gives 2, 0 users still gives
  // 1.
  if (o.threads <= 0) o.threads = std::max(1, std::min(4, o.users));
  return true;
}

std::optional<sockaddr_in> parse_address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  const std::string host = text.substr(0, colon);
  if (::inet_pton(AF_INET, host.empty() ? "127.0.0.1" : host.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  const int port = std::atoi(text.c_str() + colon + 1);
  if (port < 0 || port > 65535) return std::nullopt;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// Turns off Nagle's algorithm so each small key, screen or negotiation record is sent at once; the
// round trips measured depend on this.
void set_nodelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends every byte or returns false. When a nonblocking socket's buffer is full, it waits up to
// one second in poll and tries again. A send of zero bytes or any other error returns false with
// errno left for the caller.
bool write_fully(int fd, const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

// Builds IAC SB TN3270E, the head bytes, the tail with each IAC doubled, then IAC SE. The head
// bytes are not escaped, so they must not contain IAC.
std::vector<uint8_t> subneg(std::initializer_list<uint8_t> head, std::span<const uint8_t> tail = {}) {
  std::vector<uint8_t> m = {IAC, SB, kOptTn3270e};
  m.insert(m.end(), head.begin(), head.end());
  for (uint8_t b : tail) {
    m.push_back(b);
    if (b == IAC) m.push_back(IAC);
  }
  m.push_back(IAC);
  m.push_back(SE);
  return m;
}

// --------------------------------------------------------------- echo peer

// A trivial TN3270E peer: negotiates as the host does and answers every
// inbound record at once with the same small screen. It shows the floor of
// the load client itself.
class EchoPeer {
 public:
  // With port 0 in sa, the kernel picks the port, and getsockname reads it back into port_. The
  // one reply screen is framed here once and reused for every answer.
  bool listen_on(const sockaddr_in& sa) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(lfd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lfd_, 4096) != 0)
      return false;
    sockaddr_in got{};
    socklen_t len = sizeof got;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&got), &len);
    port_ = ntohs(got.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Five zero TN3270E header bytes, then command 0xF5, which Screen::apply treats as an erase
    // write, then WCC 0xC3, whose 0x02 bit is set so the client sees the keyboard restored.
    std::vector<uint8_t> screen = {0x00, 0x00, 0x00, 0x00, 0x00, 0xF5, 0xC3, 0x11};
    // SBA to address 1 and a start field there, so the text lands from address 2 onward.
    const auto a = encode_address(1);
    screen.insert(screen.end(), a.begin(), a.end());
    screen.push_back(0x1D);
    screen.push_back(0x60);
    for (uint8_t b : to_ebcdic("VANTRELL LOAD ECHO PEER")) screen.push_back(b);
    screen_ = frame_record(screen);
    return true;
  }
  int port() const { return port_; }
  void run(int spin_us = 0);
  // Wakes run's epoll_wait through the pipe; run then closes every connection and returns. The
  // write's result is deliberately ignored.
  void stop() {
    const char c = 'x';
    if (::write(stop_pipe_[1], &c, 1) < 0) {
    }
  }

 private:
  // Owned through unique_ptr in run's map, so the pointer stored as epoll data keeps pointing at
  // the same Conn until erase.
  struct Conn {
    int fd;
    TelnetParser parser;
  };
  bool on_readable(Conn& c);
  int lfd_ = -1;
  int port_ = 0;
  // Read end watched by run; write end used by stop.
  int stop_pipe_[2] = {-1, -1};
  std::vector<uint8_t> screen_;
};

// Epoll data tells the sources apart: nullptr marks the listener, &stop_pipe_ the stop pipe, and
// anything else is a Conn. Watches are level-triggered, so unread input is reported again on the
// next wait.
void EchoPeer::run(int spin_us) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, lfd_, &ev);
  ev.data.ptr = &stop_pipe_;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, stop_pipe_[0], &ev);
  std::map<int, std::unique_ptr<Conn>> conns;
  epoll_event evs[256];
  for (;;) {
    const int n = wait_events(ep, evs, 256, spin_us);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.ptr == &stop_pipe_) {
        for (auto& [fd, c] : conns) ::close(fd);
        ::close(ep);
        ::close(lfd_);
        return;
      }
      if (evs[i].data.ptr == nullptr) {
        // The listener is nonblocking, so this drains every pending connection and stops when
        // accept4 fails with nothing left.
        for (;;) {
          const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) break;
          set_nodelay(fd);
          auto c = std::make_unique<Conn>();
          c->fd = fd;
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.ptr = c.get();
          ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
          // The peer opens negotiation at once by asking the client to DO TN3270E.
          write_fully(fd, {IAC, DO, kOptTn3270e});
          conns[fd] = std::move(c);
        }
        continue;
      }
      auto* c = static_cast<Conn*>(evs[i].data.ptr);
      // A closed connection, a read error, a WONT or a failed write removes the connection from
      // epoll, closes it and erases it, which frees the Conn.
      if (!on_readable(*c)) {
        const int fd = c->fd;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        conns.erase(fd);
      }
    }
  }
}

// Reads once, runs every complete event through the negotiation below and collects the replies in
// out, so all replies go out in one write. Returns false only on end of stream, a read error, a
// WONT verb or a failed write.
bool EchoPeer::on_readable(Conn& c) {
  uint8_t buf[65536];
  const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) return false;
  c.parser.feed({buf, static_cast<size_t>(got)});
  TelnetEvent ev;
  std::vector<uint8_t> out;
  while (c.parser.next(ev)) {
    switch (ev.kind) {
      case TelnetEvent::Kind::Verb:
        // Any WILL TN3270E is answered with the pair the client treats as SEND DEVICE-TYPE.
        if (ev.verb == WILL && ev.option == kOptTn3270e) {
          auto m = subneg({0x08, 0x02});
          out.insert(out.end(), m.begin(), m.end());
        } else if (ev.verb == WONT) {
          return false;
        }
        break;
      case TelnetEvent::Kind::SubNegotiation: {
        const auto& b = ev.body;
        // Subnegotiation bodies start with the option byte, so b[1] and b[2] are the two TN3270E
        // operation bytes.
        if (b.size() >= 3 && b[0] == kOptTn3270e && b[1] == 0x02 && b[2] == 0x07) {
          // Echoes the requested device type back, followed by 0x01 and the eight-character name
          // "ECHO0001".
          std::vector<uint8_t> tail(b.begin() + 3, b.end());
          const char* lu = "ECHO0001";
          tail.push_back(0x01);
          tail.insert(tail.end(), lu, lu + 8);
          auto m = subneg({0x02, 0x04}, tail);
          out.insert(out.end(), m.begin(), m.end());
        } else if (b.size() >= 3 && b[0] == kOptTn3270e && b[1] == 0x03 && b[2] == 0x07) {
          // Grants exactly the functions requested, then sends a record whose type byte is nonzero
          // (the client skips it as no screen) and the first screen.
          auto m = subneg({0x03, 0x04}, std::span<const uint8_t>(b).subspan(3));
          out.insert(out.end(), m.begin(), m.end());
          const uint8_t bind[] = {0x03, 0x00, 0x00, 0x00, 0x00};
          m = frame_record(bind);
          out.insert(out.end(), m.begin(), m.end());
          out.insert(out.end(), screen_.begin(), screen_.end());
        }
        break;
      }
      // Every inbound record, whatever its AID or fields, gets the same screen.
      case TelnetEvent::Kind::Record: out.insert(out.end(), screen_.begin(), screen_.end()); break;
      case TelnetEvent::Kind::None: break;
    }
  }
  // No replies means nothing to write and the connection stays open.
  return out.empty() || write_fully(c.fd, out);
}

// ----------------------------------------------------------------- results

struct Stats {
  // Nanoseconds from sending a key to its screen, kept only for screens in the measured window.
  std::vector<int64_t> round_trip_ns;
  std::vector<int64_t> first_screen_ns;       // users' sessions
  std::vector<int64_t> rate_first_screen_ns;  // connections of --conn-rate
  long transactions = 0;                      // in the measured time
  long transactions_all = 0;                  // ramp included
  long updates = 0;                           // update scenario: saves shown as UPDATED, measured
  long updates_all = 0;                       // ramp included
  long conflicts = 0;                         // update scenario: saves that met another user's
  long connects = 0;
  long rate_started = 0;
  std::map<std::string, long> errors;
  std::vector<std::string> error_samples;

  // Counts every error by kind; only the first 8 details are kept as samples.
  void error(const std::string& kind, const std::string& detail) {
    ++errors[kind];
    if (error_samples.size() < 8) error_samples.push_back(kind + ": " + detail);
  }
  // Appends samples and adds counters; the sample list stays capped at 8 overall, filled first
  // from this object's own samples.
  void merge(Stats&& o) {
    round_trip_ns.insert(round_trip_ns.end(), o.round_trip_ns.begin(), o.round_trip_ns.end());
    first_screen_ns.insert(first_screen_ns.end(), o.first_screen_ns.begin(), o.first_screen_ns.end());
    rate_first_screen_ns.insert(rate_first_screen_ns.end(), o.rate_first_screen_ns.begin(),
                                o.rate_first_screen_ns.end());
    transactions += o.transactions;
    transactions_all += o.transactions_all;
    updates += o.updates;
    updates_all += o.updates_all;
    conflicts += o.conflicts;
    connects += o.connects;
    rate_started += o.rate_started;
    for (auto& [k, v] : o.errors) errors[k] += v;
    for (auto& s : o.error_samples)
      if (error_samples.size() < 8) error_samples.push_back(s);
  }
};

// Expects an ascending vector and takes the element at p percent of its length, truncated.
// Example: 10 samples give index 5 for p50 and index 9 for both p90 and p99 (9.9 truncated).
double percentile_ms(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t idx = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()));
  if (idx >= sorted.size()) idx = sorted.size() - 1;
  return static_cast<double>(sorted[idx]) / 1e6;
}

// ------------------------------------------------------------------ client

// The demo's screens, as their first rows name them, and its message of a
// save that met another user's.
const std::string kListTitle = "INVENTORY LIST";
// Matched only against the first row of the screen text (see shows).
const std::string kDetailTitle = "ITEM DETAIL";
// Matched anywhere on the screen after an update save.
const std::string kChangedMeanwhile = "THE ITEM WAS CHANGED MEANWHILE";

// All three are now_ns values fixed in main and shared by every worker.
struct Timing {
  int64_t start;          // first user starts
  int64_t measure_from;   // end of the ramp
  int64_t measure_until;  // end of the run
};

// Drives its own users on one thread with one epoll set, a timerfd and a min-heap of timers. It
// shares nothing with other workers but the read-only Options, so its Stats are merged only after
// the thread has been joined. add_user and set_conn_rate must be called before run.
class Worker {
 public:
  // Each worker's generator is seeded from its index, so think times repeat from run to run for
  // the same thread count.
  Worker(const Options& o, std::vector<sockaddr_in> hosts, Timing t, int index)
      : o_(o), hosts_(std::move(hosts)), t_(t), index_(index), rng_(static_cast<unsigned>(index) * 7919u + 17u) {}

  // Hosts are assigned round-robin by user id. Example: with 3 hosts, users 0, 3, 6 share the
  // first host.
  void add_user(int id, int64_t start_at) {
    auto u = std::make_unique<User>();
    u->id = id;
    u->host = hosts_[static_cast<size_t>(id) % hosts_.size()];
    users_.push_back(std::move(u));
    schedule(start_at, users_.back().get(), Action::Start);
  }
  void set_conn_rate(double per_second) { rate_ = per_second; }
  void run();
  Stats& stats() { return stats_; }

 private:
  // Of these phases, only Connecting is tested by the code, to tell a connect completion apart
  // from data.
  enum class Phase { Idle, Connecting, Negotiating, Waiting, Thinking };
  enum class Action { Start, Key, Timeout, RateTick };
  struct User {
    int id = 0;
    sockaddr_in host{};
    int fd = -1;
    Phase phase = Phase::Idle;
    // A --conn-rate connection: it closes after its first screen and is never restarted.
    bool rate_conn = false;
    bool first = true;  // waiting for the session's first screen
    bool tn3270e = false;
    bool responses = false;
    TelnetParser parser;
    Screen screen;
    uint16_t seq = 0;
    long keys = 0;          // keys sent in this session
    long total_keys = 0;    // keys sent by this user
    long step = 0;          // position in the scenario
    bool recover = false;   // update scenario: last reply was not what it should be
    // Copied into every Timer when scheduled; run drops a timer whose copy no longer matches.
    // start, close_user, on_screen and send_key all bump it.
    uint64_t gen = 0;       // invalidates timers of an earlier state
    // on_readable stops handling buffered events once this changes, so events read before a fail
    // or reconnect never reach the new session.
    uint64_t session = 0;   // changes when the connection is closed or made
    bool finished = false;  // --rounds reached
    int64_t connect_at = 0, sent_at = 0;
    // What the screen after the key must show: `title` on its first row
    // and `expect` anywhere (either empty: anything).
    std::string title;
    std::string expect;
  };
  struct Timer {
    int64_t at;
    User* user;
    uint64_t gen;
    Action action;
    // Used with std::greater, so timers_ pops the earliest deadline first.
    bool operator>(const Timer& o) const { return at > o.at; }
  };

  // Rate ticks pass nullptr and carry gen 0; run handles them before looking at a user.
  void schedule(int64_t at, User* u, Action a) {
    timers_.push(Timer{at, u, u ? u->gen : 0, a});
  }
  void start(User& u);
  void close_user(User& u);
  void fail(User& u, const std::string& kind, const std::string& detail);
  void on_writable(User& u);
  void on_readable(User& u);
  void on_screen(User& u);
  void send_key(User& u);
  // Whether the screen shows `title` on its first row and `text` anywhere.
  static bool shows(const User& u, const std::string& title, const std::string& text) {
    return (title.empty() || u.screen.text(0, 0, Screen::kCols).find(title) != std::string::npos) &&
           (text.empty() || u.screen.contains(text));
  }
  bool send(User& u, const std::vector<uint8_t>& bytes);
  // Think time is uniform in [0.5, 1.5] times think_ms. Example: think_ms 10 gives 5 to 15 ms,
  // returned in nanoseconds.
  int64_t think() {
    if (o_.think_ms <= 0) return 0;
    std::uniform_real_distribution<double> d(0.5, 1.5);
    return static_cast<int64_t>(o_.think_ms * d(rng_) * 1e6);
  }

  const Options& o_;
  std::vector<sockaddr_in> hosts_;
  Timing t_;
  int index_;
  std::mt19937 rng_;
  int ep_ = -1;
  std::vector<std::unique_ptr<User>> users_;
  std::vector<std::unique_ptr<User>> rate_users_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  double rate_ = 0;
  long rate_next_ = 0;
  // run exits once this reaches zero after the measured window.
  long open_ = 0;          // connections open
  size_t finished_ = 0;    // users done with --rounds
  Stats stats_;
};

// Resets all per-session state and opens a nonblocking connection. The timeout scheduled here
// covers connect, negotiation and first screen together, since nothing bumps gen again until
// on_screen.
void Worker::start(User& u) {
  ++u.gen;
  ++u.session;
  u.parser = TelnetParser();
  u.screen = Screen();
  u.first = true;
  u.tn3270e = u.responses = false;
  u.seq = 0;
  u.keys = 0;
  u.step = 0;
  u.recover = false;
  u.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The socket failed, so open_ was not counted; close_user then sees fd -1 and does not decrement
  // it.
  if (u.fd < 0) {
    fail(u, "socket", std::strerror(errno));
    return;
  }
  ++open_;
  set_nodelay(u.fd);
  u.connect_at = now_ns();
  ++stats_.connects;
  const int r = ::connect(u.fd, reinterpret_cast<const sockaddr*>(&u.host), sizeof u.host);
  // On a nonblocking socket EINPROGRESS is normal; completion arrives later as EPOLLOUT and is
  // handled by on_writable.
  if (r != 0 && errno != EINPROGRESS) {
    fail(u, "connect", std::strerror(errno));
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT;
  ev.data.ptr = &u;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, u.fd, &ev);
  u.phase = Phase::Connecting;
  schedule(u.connect_at + static_cast<int64_t>(o_.timeout_s * 1e9), &u, Action::Timeout);
}

// Can be called when already closed. Bumping session and gen cancels pending timers and stops an
// on_readable loop in progress.
void Worker::close_user(User& u) {
  if (u.fd >= 0) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, u.fd, nullptr);
    ::close(u.fd);
    --open_;
  }
  u.fd = -1;
  ++u.session;
  u.phase = Phase::Idle;
  ++u.gen;
}

// Regular users retry 200 ms later, but only while the measured window is still open.
void Worker::fail(User& u, const std::string& kind, const std::string& detail) {
  stats_.error(kind, "user " + std::to_string(u.id) + ": " + detail);
  close_user(u);
  // A user that failed starts again shortly (not a connection of the rate).
  if (!u.rate_conn && now_ns() < t_.measure_until) schedule(now_ns() + 200'000'000, &u, Action::Start);
}

bool Worker::send(User& u, const std::vector<uint8_t>& bytes) {
  // Keys and negotiation replies are small: the socket buffer takes them
  // whole unless the peer has stopped reading, which write_fully bounds.
  if (!write_fully(u.fd, bytes)) {
    fail(u, "write", std::strerror(errno));
    return false;
  }
  return true;
}

// Completes a nonblocking connect using SO_ERROR, then watches input only, since level-triggered
// EPOLLOUT would otherwise be reported on every wait.
void Worker::on_writable(User& u) {
  if (u.phase != Phase::Connecting) return;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(u.fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    fail(u, "connect", std::strerror(err));
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &u;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, u.fd, &ev);
  u.phase = Phase::Negotiating;
}

void Worker::on_readable(User& u) {
  // Data and writability can arrive in one event that run hands only to this method, so a pending
  // connect is completed first; if that fails, fd is -1 and the method returns.
  if (u.phase == Phase::Connecting) on_writable(u);
  if (u.fd < 0) return;
  uint8_t buf[65536];
  const ssize_t got = ::recv(u.fd, buf, sizeof buf, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    fail(u, "closed", got == 0 ? "the host closed the connection" : std::strerror(errno));
    return;
  }
  u.parser.feed({buf, static_cast<size_t>(got)});
  // pending counts unparsed input plus the partial record, so a peer that never ends a record
  // costs at most about 1 MiB per user.
  if (u.parser.pending() > (1u << 20)) {
    fail(u, "protocol", "more than 1 MiB without an end of record");
    return;
  }
  TelnetEvent ev;
  const uint64_t session = u.session;
  while (u.session == session && u.parser.next(ev)) {
    switch (ev.kind) {
      case TelnetEvent::Kind::Verb:
        // Agrees only to DO TN3270E; any other DO gets WONT, and every WILL is refused with DONT.
        if (ev.verb == DO) send(u, {IAC, static_cast<uint8_t>(ev.option == kOptTn3270e ? WILL : WONT), ev.option});
        else if (ev.verb == WILL) send(u, {IAC, DONT, ev.option});
        break;
      case TelnetEvent::Kind::SubNegotiation: {
        const auto& b = ev.body;
        if (b.size() < 3 || b[0] != kOptTn3270e) break;
        if (b[1] == 0x08 && b[2] == 0x02) {  // SEND DEVICE-TYPE
          const std::string type = "IBM-3278-2-E";
          send(u, subneg({0x02, 0x07}, std::vector<uint8_t>(type.begin(), type.end())));
        } else if (b[1] == 0x02 && b[2] == 0x04) {  // DEVICE-TYPE IS: the functions wanted, as s3270
          send(u, subneg({0x03, 0x07}, std::vector<uint8_t>{0x00, 0x02, 0x04}));
        } else if (b[1] == 0x02 && b[2] == 0x06) {  // DEVICE-TYPE REJECT
          fail(u, "negotiation", "device type rejected");
        } else if (b[1] == 0x03 && b[2] == 0x07) {  // FUNCTIONS REQUEST
          // BIND-IMAGE, RESPONSES and SYSREQ of what is offered.
          std::vector<uint8_t> offered(b.begin() + 3, b.end()), wanted;
          for (uint8_t f : offered)
            if (f == 0x00 || f == 0x02 || f == 0x04) wanted.push_back(f);
          if (wanted == offered) {
            send(u, subneg({0x03, 0x04}, wanted));
            u.tn3270e = true;
            u.responses = std::find(wanted.begin(), wanted.end(), 0x02) != wanted.end();
          } else {
            send(u, subneg({0x03, 0x07}, wanted));
          }
        } else if (b[1] == 0x03 && b[2] == 0x04) {  // FUNCTIONS IS
          u.tn3270e = true;
          u.responses = std::find(b.begin() + 3, b.end(), 0x02) != b.end();
        }
        break;
      }
      case TelnetEvent::Kind::Record: {
        std::span<const uint8_t> data(ev.body);
        // In TN3270E mode each record starts with a five-byte header: type, two flag bytes, then a
        // two-byte sequence number. Shorter records are ignored; without TN3270E the whole record
        // is 3270 data.
        if (u.tn3270e) {
          if (data.size() < 5) break;
          const uint8_t type = data[0];
          if (type != 0x00) break;  // BIND-IMAGE, UNBIND, SSCP-LU data: no screen
          if (u.responses && data[2] == 0x02) {  // ALWAYS-RESPONSE: positive DEVICE-END
            // The response copies the record's sequence bytes so the host can match it to its
            // request.
            send(u, frame_record(std::vector<uint8_t>{0x02, 0x00, 0x00, data[3], data[4], 0x00}));
          }
          data = data.subspan(5);
        }
        // apply returns true only when the WCC restores the keyboard; other writes update the
        // image but count as no screen.
        if (u.screen.apply(data)) on_screen(u);
        break;
      }
      case TelnetEvent::Kind::None: break;
    }
  }
}

// Handles a screen that unlocked the keyboard: records timing, checks it against title and expect,
// then decides whether to stop, reconnect, think or send the next key.
void Worker::on_screen(User& u) {
  const int64_t now = now_ns();
  ++u.gen;  // the pending timeout no longer applies
  if (u.first) {
    u.first = false;
    (u.rate_conn ? stats_.rate_first_screen_ns : stats_.first_screen_ns).push_back(now - u.connect_at);
    if (u.rate_conn) {
      close_user(u);
      return;
    }
    u.title = o_.scenario == Scenario::Echo ? "" : kListTitle;
    u.expect.clear();
  } else {
    // A transaction is measured when its screen comes after the ramp and its key was sent before
    // the end. Example: a key sent 1 ms before measure_until whose screen returns 2 ms later still
    // counts.
    const bool measured = now >= t_.measure_from && u.sent_at < t_.measure_until;
    ++stats_.transactions_all;
    if (measured) {
      ++stats_.transactions;
      stats_.round_trip_ns.push_back(now - u.sent_at);
    }
    // A save counts as an update only when the screen shows the expected "ITEM <id> UPDATED"
    // message.
    if (shows(u, u.title, u.expect) && u.expect.find(" UPDATED") != std::string::npos) {
      ++stats_.updates_all;
      if (measured) ++stats_.updates;
    }
  }
  if (!shows(u, u.title, u.expect)) {
    if (o_.scenario == Scenario::Update && u.expect.find(" UPDATED") != std::string::npos &&
        shows(u, kDetailTitle, kChangedMeanwhile)) {
      // Another user saved the item since it was shown: the demo shows it
      // as it is now, and the user saves again. Not an error.
      ++stats_.conflicts;
      // step had moved to the next even value after the save; going back one makes send_key save
      // again from the detail screen now shown.
      --u.step;
    } else {
      stats_.error("screen", "user " + std::to_string(u.id) + " expected \"" + u.title + "\" and \"" + u.expect +
                                 "\", row 0: \"" + u.screen.text(0, 0, 80) + "\" message: \"" +
                                 u.screen.text(17, 0, 80) + u.screen.text(20, 0, 80) + "\"");
      // The next send_key goes back to the list instead of following the scenario.
      u.recover = true;
    }
  }
  // The user stops at the end of the window, or after --rounds keys; finished_ counts each user
  // once so run can stop early.
  if (now >= t_.measure_until || (o_.rounds > 0 && u.total_keys >= o_.rounds)) {
    if (!u.finished && o_.rounds > 0 && u.total_keys >= o_.rounds) {
      u.finished = true;
      ++finished_;
    }
    close_user(u);
    return;
  }
  // With --keys-per-session, the user reconnects once the session has sent that many keys.
  if (o_.keys_per_session > 0 && u.keys >= o_.keys_per_session) {
    close_user(u);
    start(u);
    return;
  }
  // Without think time the key goes out from inside this call; otherwise a Key timer sends it
  // later.
  const int64_t wait = think();
  if (wait == 0) {
    send_key(u);
  } else {
    u.phase = Phase::Thinking;
    schedule(now + wait, &u, Action::Key);
  }
}

// Builds one inbound record: the TN3270E header when negotiated, the AID byte, a cursor address,
// then SBA fields with EBCDIC text. It sets title and expect for the reply and schedules its
// timeout.
void Worker::send_key(User& u) {
  constexpr uint8_t kEnter = 0x7D, kClear = 0x6D, kPf8 = 0xF8, kPf12 = 0x7C;
  // The sequence number goes in big-endian order. Example: seq 258 gives 0x01, 0x02; as a uint16_t
  // it wraps after 65535.
  std::vector<uint8_t> rec = {0x00, 0x00, 0x00, static_cast<uint8_t>(u.seq >> 8), static_cast<uint8_t>(u.seq)};
  if (!u.tn3270e) rec.clear();
  auto cursor = [&](int row, int col) {
    const auto a = encode_address(row * Screen::kCols + col);
    rec.insert(rec.end(), a.begin(), a.end());
  };
  // Each field is an SBA order (0x11), its address, then the text in EBCDIC.
  auto field = [&](int row, int col, const std::string& text) {
    rec.push_back(0x11);
    cursor(row, col);
    const auto e = to_ebcdic(text);
    rec.insert(rec.end(), e.begin(), e.end());
  };
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // Keys go only to the screen they belong to, as a user's would: after a
  // wrong screen, back to the list first (PF12 cancels the detail screen,
  // CLEAR shows the list's first page).
  if (u.recover && o_.scenario != Scenario::Echo) {
    // From the detail screen PF12 is sent with the cursor at (6, 13); from anywhere else CLEAR is
    // sent alone. In the list scenario, after CLEAR the list's first page is expected.
    rec.push_back(shows(u, kDetailTitle, "") ? kPf12 : kClear);
    if (rec.back() == kPf12) cursor(6, 13);
    u.title = kListTitle;
    u.expect = o_.scenario == Scenario::List && rec.back() == kClear ? "000010 " : "";
    u.recover = false;
    u.step = 0;
  } else switch (o_.scenario) {
    case Scenario::Echo:
      rec.push_back(kEnter);
      cursor(0, 0);
      u.expect.clear();
      break;
    case Scenario::List: {
      // Pages of ten items: 000010-000100, 000110-000200, 000210-000250.
      static constexpr uint8_t kKeys[] = {kPf8, kPf8, kClear};
      static constexpr const char* kFirstItem[] = {"000110 ", "000210 ", "000010 "};
      // Steps cycle PF8, PF8, CLEAR, and each key expects the first item of the page it leads to;
      // only PF8 carries a cursor address.
      const uint8_t aid = kKeys[u.step % 3];
      rec.push_back(aid);
      if (aid != kClear) cursor(14, 18);
      u.title = kListTitle;
      u.expect = kFirstItem[u.step % 3];
      ++u.step;
      break;
    }
    case Scenario::Update:
      if (u.step % 2 == 0) {
        // The list: type an item id (25 items, 000010 to 000250) and ENTER.
        const int item = ((u.id * 7 + static_cast<int>(u.step / 2)) % 25 + 1) * 10;
        char id[8];
        std::snprintf(id, sizeof id, "%06d", item);
        rec.push_back(kEnter);
        cursor(14, 24);
        field(14, 18, id);
        u.title = kDetailTitle;
        u.expect = std::string("EDIT ITEM");
        ++u.step;
      } else {
        // The detail: a new quantity, name and price as shown, ENTER saves.
        std::string name = trim(u.screen.text(6, 13, 30));
        std::string price = trim(u.screen.text(10, 13, 8));
        if (name.empty()) name = "LOAD ITEM";
        if (price.empty()) price = "1.00";
        // Example: user 3 with 1 key sent so far gives qty 394; if the screen already shows 394,
        // 395 is sent instead.
        std::string qty = std::to_string((u.id * 131 + u.total_keys) % 99999);
        // A save with nothing changed writes nothing and is not reported
        // as UPDATED: the quantity must differ from the one shown.
        if (qty == trim(u.screen.text(8, 13, 5))) qty = std::to_string((std::stoi(qty) + 1) % 99999);
        rec.push_back(kEnter);
        cursor(10, 21);
        field(6, 13, name);
        field(8, 13, qty);
        field(10, 13, price);
        u.title = kListTitle;
        // The item id is read from row 4 of the detail screen, so the expected message names the
        // item actually shown.
        u.expect = "ITEM " + trim(u.screen.text(4, 13, 6)) + " UPDATED";
        ++u.step;
      }
      break;
  }
  if (!o_.seq_zero) ++u.seq;
  ++u.keys;
  ++u.total_keys;
  u.phase = Phase::Waiting;
  u.sent_at = now_ns();
  // Bumping gen before sending cancels any Key timer. If the send fails, fail has already closed
  // the user and scheduled its restart, so no timeout is added.
  ++u.gen;
  if (!send(u, frame_record(rec))) return;
  schedule(u.sent_at + static_cast<int64_t>(o_.timeout_s * 1e9), &u, Action::Timeout);
}

// Each loop fires due timers, checks the exit conditions, arms the timerfd for the next deadline,
// then waits and dispatches socket events. Epoll data nullptr marks the timerfd; any other value
// is a User.
void Worker::run() {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  const int tfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event tev{};
  tev.events = EPOLLIN;
  tev.data.ptr = nullptr;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, tfd, &tev);
  // The first rate connection starts at the end of the ramp.
  if (rate_ > 0) schedule(t_.measure_from, nullptr, Action::RateTick);
  epoll_event evs[512];
  int64_t armed = -1;
  for (;;) {
    int64_t now = now_ns();
    // Timers due now.
    while (!timers_.empty() && timers_.top().at <= now) {
      const Timer t = timers_.top();
      timers_.pop();
      if (t.action == Action::RateTick) {
        // A tick after the window is dropped without scheduling another, which ends the chain.
        if (now >= t_.measure_until) continue;
        auto u = std::make_unique<User>();
        // Negative ids keep rate connections apart from users in error details.
        u->id = -1 - static_cast<int>(rate_users_.size());
        u->rate_conn = true;
        u->host = hosts_[static_cast<size_t>(rate_next_++) % hosts_.size()];
        ++stats_.rate_started;
        rate_users_.push_back(std::move(u));
        start(*rate_users_.back());
        // Ticks are spaced from measure_from by count rather than from now, so lateness does not
        // build up. Example: rate 5 per worker puts ticks at 0, 200, 400 ms after the ramp.
        schedule(t_.measure_from + static_cast<int64_t>(static_cast<double>(rate_next_) * 1e9 / rate_), nullptr,
                 Action::RateTick);
        continue;
      }
      User& u = *t.user;
      // A stale timer from an earlier state of this user.
      if (t.gen != u.gen) continue;
      switch (t.action) {
        case Action::Start:
          if (now < t_.measure_until) start(u);
          break;
        case Action::Key:
          if (now >= t_.measure_until) close_user(u);
          else send_key(u);
          break;
        case Action::Timeout:
          fail(u, "timeout", u.first ? "no first screen" : "no screen after a key");
          break;
        case Action::RateTick: break;
      }
      now = now_ns();
    }
    // Exits when the window is over and no connection is open, when every user has finished
    // --rounds and no rate connections are running, or at timeout_s past the window.
    if (now >= t_.measure_until && open_ == 0) break;
    if (o_.rounds > 0 && rate_ <= 0 && finished_ == users_.size()) break;
    if (now >= t_.measure_until + static_cast<int64_t>(o_.timeout_s * 1e9)) break;
    // Users still waiting at the end get until the timeout for their screen.
    int64_t next = timers_.empty() ? now + 100'000'000 : timers_.top().at;
    if (now < t_.measure_until) next = std::min(next, t_.measure_until);
    else next = std::min(next, now + 100'000'000);
    if (next != armed) {
      itimerspec its{};
      // An all-zero it_value would disarm the timerfd, so the deadline is kept at least 1 ns.
      const int64_t at = std::max<int64_t>(next, 1);
      its.it_value.tv_sec = at / 1'000'000'000;
      its.it_value.tv_nsec = at % 1'000'000'000;
      ::timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr);
      armed = next;
    }
    const int n = wait_events(ep_, evs, 512, o_.spin_us);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.ptr == nullptr) {
        uint64_t expirations;
        if (::read(tfd, &expirations, sizeof expirations) < 0) {
        }
        // The one-shot timer has fired, so the next loop must arm it again even if the deadline is
        // unchanged.
        armed = -1;
        continue;
      }
      User& u = *static_cast<User*>(evs[i].data.ptr);
      // Skips events for a user closed earlier in the same batch. The User itself stays valid
      // because the unique_ptr vectors own it for the whole run.
      if (u.fd < 0) continue;
      // Errors and hang-ups go to on_readable, where recv reports them as a failure.
      if (evs[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) on_readable(u);
      else if (evs[i].events & EPOLLOUT) on_writable(u);
    }
  }
  // With --rounds, every user short of its keys counts as an error; all connections are closed
  // before the epoll set goes.
  for (auto& u : users_) {
    if (o_.rounds > 0 && !u->finished)
      stats_.error("unfinished", "user " + std::to_string(u->id) + " sent " + std::to_string(u->total_keys) +
                                     " of " + std::to_string(o_.rounds) + " keys");
    close_user(*u);
  }
  for (auto& u : rate_users_) {
    if (u->fd >= 0) stats_.error("timeout", "a rate connection had no first screen by the end");
    close_user(*u);
  }
  ::close(tfd);
  ::close(ep_);
}

// ------------------------------------------------------------------- hosts

struct StartedHost {
  // Set by fork; -1 until the host process exists.
  pid_t pid = -1;
  fs::path root;
  fs::path log;
  int port = 0;
};

// The records of a stopped host's log: every ERROR is an error of the run
// (a screen that came back can look right while the host failed to read the
// key that led to it), WARN records are counted apart.
void read_host_log(const fs::path& log, Stats& stats, long& warnings) {
  // Reads each line after its first space. Example: "T ERROR store: bad key" adds a host-log error
  // "store: bad key"; a line with no space is skipped.
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // "<time> LEVEL target: message"
    const auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(sp + 1);
    if (rest.rfind("ERROR ", 0) == 0) stats.error("host-log", std::string(rest.substr(6)));
    else if (rest.rfind("WARN ", 0) == 0) ++warnings;
  }
}

// Binds port 0 on loopback to learn a free port, then closes the socket so the host can bind that
// port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// A blocking connect to loopback; start_host calls it repeatedly until the host is listening.
bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// mkdtemp replaces the X's in place, so the path is read back from tmpl.
std::optional<fs::path> make_temp_folder() {
  char tmpl[] = "/tmp/vantrell-load-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::fprintf(stderr, "vantrell-load: cannot make a folder in /tmp: %s\n", std::strerror(errno));
    return std::nullopt;
  }
  return fs::path(tmpl);
}

// The demo's file control table with the inventory file renamed to `dsname`,
// so that hosts sharing one data folder each update a file of their own
// while the demo program keeps using its one file name.
std::optional<std::string> fct_with_dsname(const Options& o, const std::string& dsname) {
  const fs::path path = fs::path(o.demo_root) / "fct.json";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  static const std::regex kInventory(R"re(("dsname"\s*:\s*")INVENTORY("))re");
  const std::string table = text.str();
  const auto found = std::distance(std::sregex_iterator(table.begin(), table.end(), kInventory), {});
  if (!in || found != 1) {
    std::fprintf(stderr, "vantrell-load: %s has no one \"dsname\": \"INVENTORY\" to rename\n", path.c_str());
    return std::nullopt;
  }
  return std::regex_replace(table, kInventory, "$1" + dsname + "$2");
}

// A copy of the demo root (programs, maps and the program table shared; a
// data file of its own, INVnnnn, loaded with the sample items, in
// `data_folder`, or in a folder of its own when that is empty) and a host
// serving it.
std::optional<StartedHost> start_host(const Options& o, int index, const fs::path& data_folder) {
  StartedHost h;
  const auto root = make_temp_folder();
  if (!root) return std::nullopt;
  h.root = *root;
  const fs::path data = data_folder.empty() ? h.root / "data" : data_folder;
  fs::create_directories(data);
  char dsname[16];
  // Example: index 7 gives INV0007, whose data file is INV0007.dat.
  std::snprintf(dsname, sizeof dsname, "INV%04d", index);
  const auto fct = fct_with_dsname(o, dsname);
  if (!fct) {
    std::error_code ec;
    fs::remove_all(h.root, ec);
    return std::nullopt;
  }
  std::ofstream(h.root / "fct.json") << *fct;
  const std::string demo = o.demo_root;
  std::ofstream(h.root / "config.toml") << "program_folders = [\"" << demo << "/programs\"]\n"
                                        << "map_folder = \"" << demo << "/maps\"\n"
                                        << "job = \"DEMOJOB\"\napplid = \"DEMOAPP\"\n"
                                        << "pct_files = [\"" << demo << "/pct.json\"]\n"
                                        << "fct_files = [\"" << (h.root / "fct.json").string() << "\"]\n"
                                        << "[good_morning]\ntranid = \"DEMO\"\nprog = \"DEMOPGM\"\n"
                                        << "[files]\ndata_path = \"" << data.string() << "/\"\n"
                                        << "handler = \"bdb\"\n";
  const std::string load =
      o.demo_loader + " " + (data / (std::string(dsname) + ".dat")).string() + " > /dev/null";
  if (std::system(load.c_str()) != 0) {
    std::fprintf(stderr, "vantrell-load: %s failed\n", load.c_str());
    return std::nullopt;
  }
  h.port = free_port();
  const fs::path log = o.host_log_dir.empty()
                           ? h.root / "host.log"
                           : fs::path(o.host_log_dir) / ("host-" + std::to_string(index) + ".log");
  h.log = log;
  h.pid = ::fork();
  // In the child: stderr goes to the log, stdin and stdout to /dev/null; exit status 127 means
  // execv failed.
  if (h.pid == 0) {
    const int lfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nul = ::open("/dev/null", O_RDWR);
    if (lfd >= 0) ::dup2(lfd, 2);
    if (nul >= 0) {
      ::dup2(nul, 0);
      ::dup2(nul, 1);
    }
    std::vector<std::string> args = {o.host_binary, "--root", h.root.string(), "--listen",
                                     "127.0.0.1:" + std::to_string(h.port), "--log-level", o.host_log_level};
    args.insert(args.end(), o.host_args.begin(), o.host_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(o.host_binary.c_str(), argv.data());
    ::_exit(127);
  }
  const int64_t deadline = now_ns() + 30'000'000'000;
  while (!port_accepts(h.port)) {
    int st;
    // waitpid returning the pid means the host has already exited.
    if (::waitpid(h.pid, &st, WNOHANG) == h.pid || now_ns() > deadline) {
      std::fprintf(stderr, "vantrell-load: the host did not start; its log: %s\n", log.c_str());
      return std::nullopt;
    }
    ::usleep(20000);  // polling for the listener of a starting host
  }
  return h;
}

// SIGTERM first, then up to 1500 polls of 20 ms (30 s) before SIGKILL. keep_root lets main read
// the log before the root is removed.
void stop_host(StartedHost& h, bool keep_root) {
  if (h.pid > 0) {
    ::kill(h.pid, SIGTERM);
    int st;
    for (int i = 0; i < 1500 && ::waitpid(h.pid, &st, WNOHANG) == 0; ++i) ::usleep(20000);
    if (::waitpid(h.pid, &st, WNOHANG) == 0) {
      ::kill(h.pid, SIGKILL);
      ::waitpid(h.pid, &st, 0);
    }
  }
  std::error_code ec;
  if (!keep_root) fs::remove_all(h.root, ec);
}

// The first three fields of /proc/loadavg: the 1, 5 and 15 minute averages.
std::string loadavg() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// User plus system CPU time, in seconds.
double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Ignores SIGPIPE as a second guard besides MSG_NOSIGNAL. The order is: set up hosts, run the
// workers, stop the hosts and read their logs, then print the report.
int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  // Echo-server mode runs the peer in the foreground; nothing on this path calls stop.
  if (!o.echo_server.empty()) {
    auto sa = parse_address(o.echo_server);
    EchoPeer peer;
    if (!sa || !peer.listen_on(*sa)) {
      std::fprintf(stderr, "vantrell-load: cannot listen on %s\n", o.echo_server.c_str());
      return 2;
    }
    std::printf("echo peer listening on port %d\n", peer.port());
    std::fflush(stdout);
    peer.run(o.spin_us);
    return 0;
  }

  std::vector<sockaddr_in> hosts;
  std::vector<StartedHost> started;
  std::unique_ptr<EchoPeer> echo;
  std::thread echo_thread;
  for (const auto& c : o.connect) {
    auto sa = parse_address(c);
    if (!sa) {
      std::fprintf(stderr, "vantrell-load: bad address %s\n", c.c_str());
      return 2;
    }
    hosts.push_back(*sa);
  }
  // The echo scenario without --connect runs an in-process peer on a kernel-chosen loopback port,
  // in its own thread.
  if (hosts.empty() && o.scenario == Scenario::Echo) {
    echo = std::make_unique<EchoPeer>();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!echo->listen_on(sa)) return 2;
    sa.sin_port = htons(static_cast<uint16_t>(echo->port()));
    hosts.push_back(sa);
    echo_thread = std::thread([&] { echo->run(o.spin_us); });
  }
  // Defaults apply only when no host was given or set up by the echo peer: one host, or one host
  // per user when --layout was given.
  if (hosts.empty() && o.start_hosts == 0) o.start_hosts = o.layout ? std::max(1, o.users) : 1;
  const Layout layout = o.layout.value_or(Layout::FolderEach);
  fs::path shared_data;  // one-folder: the one data folder of all started hosts
  auto remove_shared_data = [&] {
    std::error_code ec;
    if (!shared_data.empty()) fs::remove_all(shared_data, ec);
  };
  // One-folder: a single temp folder holds every host's data file, each under its own INVnnnn
  // name.
  if (o.start_hosts > 0 && layout == Layout::OneFolder) {
    const auto folder = make_temp_folder();
    if (!folder) return 2;
    shared_data = *folder;
  }
  for (int i = 0; i < o.start_hosts; ++i) {
    auto h = start_host(o, i, shared_data);
    if (!h) {
      // If one host fails to start, the hosts already running are stopped and their roots removed
      // before exiting with 2.
      for (auto& s : started) stop_host(s, false);
      remove_shared_data();
      return 2;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(h->port));
    hosts.push_back(sa);
    started.push_back(*h);
  }

  // Child CPU already used by the reaped data loaders, subtracted later so only host time is
  // reported.
  rusage before_run{};
  ::getrusage(RUSAGE_CHILDREN, &before_run);  // the data loaders, already reaped
  const std::string load_before = loadavg();
  // The first user starts 50 ms after now; ramp and window follow. Example: ramp 2 and duration 10
  // give a window from t0 + 2 s to t0 + 12 s.
  const int64_t t0 = now_ns() + 50'000'000;
  Timing timing{t0, t0 + static_cast<int64_t>(o.ramp_s * 1e9),
                t0 + static_cast<int64_t>((o.ramp_s + o.duration_s) * 1e9)};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < o.threads; ++t) workers.push_back(std::make_unique<Worker>(o, hosts, timing, t));
  for (int u = 0; u < o.users; ++u) {
    // Users start evenly over the ramp. Example: 4 users over 2 s start at 0, 0.5, 1.0 and 1.5 s
    // after t0.
    const int64_t at = t0 + (o.users > 1 ? static_cast<int64_t>(o.ramp_s * 1e9 * u / o.users) : 0);
    // Users are dealt round-robin to workers, so user u runs on thread u % threads.
    workers[static_cast<size_t>(u % o.threads)]->add_user(u, at);
  }
  // Each worker opens its share of the rate. Example: 10 per second over 4 threads is 2.5 per
  // second each.
  if (o.conn_rate > 0)
    for (auto& w : workers) w->set_conn_rate(o.conn_rate / o.threads);
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->run(); });
  for (auto& t : threads) t.join();
  const int64_t t_end = now_ns();
  const std::string load_after = loadavg();

  Stats all;
  // Safe to move out only after every thread has been joined, since each worker writes its own
  // Stats.
  for (auto& w : workers) all.merge(std::move(w->stats()));

  // The echo peer is stopped only after the workers are done with it.
  if (echo) {
    echo->stop();
    echo_thread.join();
  }
  long host_warnings = 0;
  // Each host is stopped with its root kept so its log can be read, and only then removed.
  for (auto& s : started) {
    stop_host(s, true);
    read_host_log(s.log, all, host_warnings);
    std::error_code ec;
    fs::remove_all(s.root, ec);
  }
  remove_shared_data();
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);

  std::sort(all.round_trip_ns.begin(), all.round_trip_ns.end());
  std::sort(all.first_screen_ns.begin(), all.first_screen_ns.end());
  std::sort(all.rate_first_screen_ns.begin(), all.rate_first_screen_ns.end());
  // The measured seconds end at the run's end when that comes before measure_until, for example
  // when --rounds stops early; the 1e-9 floor avoids dividing by zero.
  const double measured =
      std::max(1e-9, static_cast<double>(std::min(t_end, timing.measure_until) - timing.measure_from) / 1e9);
  long errors = 0;
  for (auto& [k, v] : all.errors) errors += v;
  // Indexed by the Scenario value, so the order must match the enum.
  static const char* kNames[] = {"list", "update", "echo"};
  std::printf("scenario %s, users %d, threads %d, hosts %zu, think %.1f ms, ramp %.1f s, measured %.1f s\n",
              kNames[static_cast<int>(o.scenario)], o.users, o.threads, hosts.size(), o.think_ms, o.ramp_s,
              measured);
  if (!started.empty())
    std::printf("data files: %zu, %s\n", started.size(),
                layout == Layout::OneFolder ? "all in one folder" : "each in a folder of its own");
  std::printf("load average before %s, after %s\n", load_before.c_str(), load_after.c_str());
  std::printf("transactions %ld (%.1f/s)   all, ramp included: %ld   connects %ld\n", all.transactions,
              static_cast<double>(all.transactions) / measured, all.transactions_all, all.connects);
  if (o.scenario == Scenario::Update)
    std::printf("updates %ld (%.1f/s)   all, ramp included: %ld   saves that met another user's: %ld\n",
                all.updates, static_cast<double>(all.updates) / measured, all.updates_all, all.conflicts);
  const auto& rt = all.round_trip_ns;
  std::printf("round trip ms: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", percentile_ms(rt, 50),
              percentile_ms(rt, 90), percentile_ms(rt, 99), rt.empty() ? 0.0 : static_cast<double>(rt.back()) / 1e6);
  std::printf("first screen ms (users, n=%zu): p50 %.3f  p99 %.3f  max %.3f\n", all.first_screen_ns.size(),
              percentile_ms(all.first_screen_ns, 50), percentile_ms(all.first_screen_ns, 99),
              all.first_screen_ns.empty() ? 0.0 : static_cast<double>(all.first_screen_ns.back()) / 1e6);
  if (o.conn_rate > 0)
    std::printf("first screen ms (%.0f conn/s, %ld started, %zu done): p50 %.3f  p99 %.3f  max %.3f\n",
                o.conn_rate, all.rate_started, all.rate_first_screen_ns.size(),
                percentile_ms(all.rate_first_screen_ns, 50), percentile_ms(all.rate_first_screen_ns, 99),
                all.rate_first_screen_ns.empty() ? 0.0
                                                 : static_cast<double>(all.rate_first_screen_ns.back()) / 1e6);
  // Host CPU counts only after the hosts are reaped by stop_host, which is why children usage is
  // read after that.
  if (!started.empty()) {
    // Sessions are the hosts' children, reaped by them: their time is in the
    // hosts' children time, which reaches this process when it reaps a host.
    const double cpu = cpu_seconds(children) - cpu_seconds(before_run);
    std::printf("hosts' CPU (sessions included, whole run) %.2f s", cpu);
    if (all.transactions_all > 0)
      std::printf(", %.3f ms per transaction", cpu * 1e3 / static_cast<double>(all.transactions_all));
    std::printf(", %.1f ms per connection\n", cpu * 1e3 / static_cast<double>(std::max(1L, all.connects)));
  }
  if (!started.empty())
    std::printf("host log: %ld WARN records (ERROR records are among the errors)\n", host_warnings);
  else if (o.scenario != Scenario::Echo)
    std::printf("host log: not read (hosts given with --connect: check their logs)\n");
  std::printf("errors %ld", errors);
  for (auto& [k, v] : all.errors) std::printf("  %s %ld", k.c_str(), v);
  std::printf("\n");
  for (auto& s : all.error_samples) std::printf("  %s\n", s.c_str());
  // Exit status 1 only with --fail-on-errors and at least one error; argument errors exit earlier
  // with 2.
  return o.fail_on_errors && errors > 0 ? 1 : 0;
}

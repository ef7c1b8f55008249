// A whole terminal session in a child process, driven from the test.
//
// Link the test with the `vantrell` shared library (LIBS vantrell). A session
// is one process (the runtime state exists once per process and never
// resets), so every session runs in a forked child; the parent plays the 3270
// emulator.
//
//   using namespace vantrell::testing;
//   SessionSpec spec = SessionSpec::basic(PROGRAMS_DIR, "GOOD", "GOODMORN");
//   spec.pct = {pct_entry("NEXT", "NEXTPROG")};
//   spec.config.database = ...;                  // optional
//   Session s = Session::start(spec);            // Unix socketpair by default
//   Emulator& emu = s.emulator();                // already negotiated, BIND-IMAGE read
//   Record r = emu.read_record();                // next 3270 record (header + data)
//   ScreenModel screen; screen.apply(r);         // screen.row(0) -> text of row 1
//   emu.send_input(AID_ENTER, cursor, {{address(1, 0), "abc"}});
//   SessionEnd end = s.wait();                   // exit status, error text, log, stdout
//   EXPECT_EQ(end.exit_code, 0);
//   EXPECT_TRUE(end.has_log(log::Level::Info, "vantrell", "Transaction done"));
//
// Child side: builds the Connection (Unix end of a socketpair, or a TCP
// socket it accepts), puts the program folders on COB_LIBRARY_PATH (through
// Config::set_env, before cob_init), sends every log record at or below
// `spec.log_level` to a file, redirects stdout and stderr to files (file I/O
// dumps its records on stdout), calls vantrell::handle and exits with 0 on
// success or 1 on an error, whose message goes to a file. A program that runs
// ABEND SECTION ends the child with its own status.
//
// Real emulator: Session::start(spec, Transport::Tcp) makes the child accept
// one TCP connection on 127.0.0.1:s.port(); connect s3270 (tests/common/
// s3270.hpp) to it, or call s.connect_emulator() for the scripted emulator.
//
// Every wait has a timeout (default 60 s); the destructor kills a child still
// running and removes the session's temporary folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/lib.hpp"
#include "config/pct.hpp"
#include "runtime/session.hpp"
#include "support/log.hpp"
#include "terminal/telnet/telnet.hpp"
#include "terminal/terminal/data.hpp"
#include "tests/common/net.hpp"

namespace vantrell::testing {

// ---------------------------------------------------------------------------
// What the child runs.

inline vantrell_config::pct::Entry pct_entry(std::string_view tranid, std::string program) {
  vantrell_config::pct::Entry e;
  if (tranid.size() != 4) throw std::invalid_argument("a TRANSID has 4 bytes");
  std::memcpy(e.name.data(), tranid.data(), 4);
  e.group = "TESTGRP";
  e.programName = std::move(program);
  e.tranClass = "DFHTCL00";
  return e;
}

struct SessionSpec {
  vantrell_config::Config config;
  std::vector<vantrell_config::pct::Entry> pct;
  std::vector<vantrell_config::fct::Entry> fct;
  log::Level log_level = log::Level::Trace;
  // Runs in the child just before handle (chdir, setenv, extra set-up).
  std::function<void()> before_handle;

  // A configuration with one program folder, the good-morning transaction,
  // job "TESTJOB", no files, no database; map folder = program folder.
  static SessionSpec basic(std::string program_folder, std::string_view gm_tranid, std::string gm_prog) {
    SessionSpec s;
    s.config.table_sources.form = vantrell_config::Tables::Csd{};
    s.config.program_folders = {program_folder};
    s.config.map_folder = program_folder;
    if (gm_tranid.size() != 4) throw std::invalid_argument("a TRANSID has 4 bytes");
    std::memcpy(s.config.good_morning.tranid.data(), gm_tranid.data(), 4);
    s.config.good_morning.prog = std::move(gm_prog);
    s.config.job = "TESTJOB";
    return s;
  }
};

// ---------------------------------------------------------------------------
// How the child ended.

struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

struct SessionEnd {
  bool finished = false;   // false: the child did not end within the timeout (it was killed)
  bool exited = false;     // ended through exit (otherwise by a signal)
  int exit_code = -1;      // exit status when `exited`
  int signal = 0;          // terminating signal otherwise
  std::string error;       // the error message of handle (exit code 1), else empty
  std::string error_full;  // the same with its chain of causes
  std::string stdout_text;
  std::string stderr_text;
  std::vector<LogLine> log;

  bool has_log(log::Level level, std::string_view target, std::string_view message) const {
    for (const auto& l : log)
      if (l.level == level && l.target == target && l.message == message) return true;
    return false;
  }
  int count_log(std::string_view message) const {
    int n = 0;
    for (const auto& l : log)
      if (l.message == message) ++n;
    return n;
  }
  // Records whose message starts with `prefix`.
  std::vector<LogLine> find_prefix(std::string_view prefix) const {
    std::vector<LogLine> out;
    for (const auto& l : log)
      if (std::string_view(l.message).substr(0, prefix.size()) == prefix) out.push_back(l);
    return out;
  }
  // Every record as "LEVEL target: message" lines, for failure messages.
  std::string log_text() const {
    std::string out;
    for (const auto& l : log)
      out += std::string(log::level_name(l.level)) + " " + l.target + ": " + l.message + "\n";
    return out;
  }
};

// ---------------------------------------------------------------------------
// The scripted emulator.

// One unit read from the server: a 3270 record (TN3270E header + data, IAC
// doubling undone, without IAC EOR), a subnegotiation (IAC SB ... IAC SE, as
// sent) or a 3-byte option command.
struct Record {
  enum class Kind { Data, Sub, Command, Closed, Timeout } kind = Kind::Timeout;
  std::vector<uint8_t> bytes;

  // For Data: the bytes after the 5-byte header (command, WCC, orders...).
  std::vector<uint8_t> data() const {
    return bytes.size() > 5 ? std::vector<uint8_t>(bytes.begin() + 5, bytes.end()) : std::vector<uint8_t>{};
  }
};

inline constexpr uint8_t AID_ENTER = 0x7D;
inline constexpr uint8_t AID_CLEAR = 0x6D;
inline constexpr uint8_t AID_PF3 = 0xF3;

// The 12-bit buffer address of (row, column), 0-based, on an 80-column screen.
inline std::array<uint8_t, 2> address(int row, int column) {
  static constexpr uint8_t codes[64] = {
      0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
      0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
      0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
      0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
  const int a = row * 80 + column;
  return {codes[(a >> 6) & 0x3F], codes[a & 0x3F]};
}

// Decodes a 12-bit or 14-bit buffer address.
inline int decode_address(uint8_t b1, uint8_t b2) {
  if ((b1 & 0xC0) == 0) return ((b1 & 0x3F) << 8) | b2;  // 14-bit form
  return ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

struct InputField {
  std::array<uint8_t, 2> at;  // address(row, column) of the field's first character
  std::string text;           // Latin-1 text, translated to EBCDIC
};

class Emulator {
 public:
  explicit Emulator(int fd) : fd_(fd) {}
  ~Emulator() { close(); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  int fd() const { return fd_; }

  // The TN3270E negotiation as s3270 does it (WILL TN3270E, device type
  // IBM-3278-2-E, FUNCTIONS REQUEST 00 02 04 twice), then the BIND-IMAGE
  // record. Throws std::runtime_error with what went wrong.
  void negotiate(const std::string& device_type = "IBM-3278-2-E", int timeout_ms = 60000) {
    expect(Record::Kind::Command, {0xFF, 0xFD, 0x28}, timeout_ms);
    send_raw({0xFF, 0xFB, 0x28});
    expect(Record::Kind::Sub, {0xFF, 0xFA, 0x28, 0x08, 0x02, 0xFF, 0xF0}, timeout_ms);
    std::vector<uint8_t> dt = {0xFF, 0xFA, 0x28, 0x02, 0x07};
    dt.insert(dt.end(), device_type.begin(), device_type.end());
    dt.insert(dt.end(), {0xFF, 0xF0});
    send_raw(dt);
    Record is = next(timeout_ms);
    if (is.kind != Record::Kind::Sub || is.bytes.size() < 5 || is.bytes[3] != 0x02 || is.bytes[4] != 0x04)
      throw std::runtime_error("expected DEVICE-TYPE IS, got " + describe(is));
    send_raw({0xFF, 0xFA, 0x28, 0x03, 0x07, 0x00, 0x02, 0x04, 0xFF, 0xF0});
    expect(Record::Kind::Sub, {0xFF, 0xFA, 0x28, 0x03, 0x07, 0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xF0}, timeout_ms);
    send_raw({0xFF, 0xFA, 0x28, 0x03, 0x07, 0x00, 0x02, 0x04, 0xFF, 0xF0});
    expect(Record::Kind::Sub, {0xFF, 0xFA, 0x28, 0x03, 0x04, 0x00, 0x02, 0x04, 0xFF, 0xF0}, timeout_ms);
    expect(Record::Kind::Data, {0x03, 0x00, 0x00, 0x00, 0x00}, timeout_ms);
  }

  // The next unit from the server (Closed when it closed the stream).
  Record next(int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto r = parse()) return *r;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {Record::Kind::Timeout, {}};
      pollfd p{fd_, POLLIN, 0};
      const int pr = ::poll(&p, 1, static_cast<int>(left));
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) return {Record::Kind::Timeout, {}};
      uint8_t chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {Record::Kind::Closed, {}};
      in_.insert(in_.end(), chunk, chunk + n);
    }
  }

  // The next 3270 data record; throws if something else comes.
  Record read_record(int timeout_ms = 60000) {
    Record r = next(timeout_ms);
    if (r.kind != Record::Kind::Data) throw std::runtime_error("expected a 3270 record, got " + describe(r));
    return r;
  }

  void send_raw(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("emulator write failed");
      done += static_cast<size_t>(n);
    }
  }

  // An inbound 3270 record: header 00 00 00 00 00, AID, cursor address, then
  // for each field SBA, its address and its text in EBCDIC; IAC doubled; IAC EOR.
  void send_input(uint8_t aid, std::array<uint8_t, 2> cursor, const std::vector<InputField>& fields = {}) {
    std::vector<uint8_t> rec = {0x00, 0x00, 0x00, 0x00, 0x00, aid, cursor[0], cursor[1]};
    for (const auto& f : fields) {
      rec.push_back(0x11);
      rec.push_back(f.at[0]);
      rec.push_back(f.at[1]);
      for (unsigned char c : f.text) rec.push_back(dorvane::terminal::data::EBCDIC_OUT[c]);
    }
    std::vector<uint8_t> wire;
    for (uint8_t b : rec) {
      wire.push_back(b);
      if (b == 0xFF) wire.push_back(0xFF);
    }
    wire.push_back(0xFF);
    wire.push_back(0xEF);
    send_raw(wire);
  }

  // Closes the emulator's end (the peer goes away).
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static std::string describe(const Record& r) {
    static const char* names[] = {"Data", "Sub", "Command", "Closed", "Timeout"};
    std::string out = names[static_cast<int>(r.kind)];
    out += " [";
    for (size_t i = 0; i < r.bytes.size(); ++i) out += (i ? " " : "") + std::to_string(r.bytes[i]);
    return out + "]";
  }

 private:
  void expect(Record::Kind kind, const std::vector<uint8_t>& bytes, int timeout_ms) {
    Record r = next(timeout_ms);
    if (r.kind != kind || r.bytes != bytes) {
      Record want{kind, bytes};
      throw std::runtime_error("negotiation: expected " + describe(want) + ", got " + describe(r));
    }
  }

  // Takes one complete unit off the input buffer, if there is one.
  std::optional<Record> parse() {
    if (in_.empty()) return std::nullopt;
    if (in_[0] == 0xFF && in_.size() >= 2 && in_[1] != 0xFF && in_[1] != 0xEF) {
      if (in_[1] == 0xFA) {  // IAC SB ... IAC SE
        for (size_t i = 2; i + 1 < in_.size(); ++i)
          if (in_[i] == 0xFF && in_[i + 1] == 0xF0) return take(Record::Kind::Sub, i + 2, false);
        return std::nullopt;
      }
      if (in_.size() < 3) return std::nullopt;
      return take(Record::Kind::Command, 3, false);
    }
    if (in_[0] == 0xFF && in_.size() < 2) return std::nullopt;
    for (size_t i = 0; i + 1 < in_.size(); ++i) {
      if (in_[i] != 0xFF) continue;
      if (in_[i + 1] == 0xFF) {
        ++i;
        continue;
      }
      if (in_[i + 1] == 0xEF) return take(Record::Kind::Data, i + 2, true);
    }
    return std::nullopt;
  }

  Record take(Record::Kind kind, size_t n, bool data) {
    Record r{kind, {}};
    if (data) {
      for (size_t i = 0; i + 2 < n; ++i) {
        r.bytes.push_back(in_[i]);
        if (in_[i] == 0xFF) ++i;  // undo IAC doubling
      }
    } else {
      r.bytes.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    return r;
  }

  int fd_;
  std::vector<uint8_t> in_;
};

// A 24x80 screen that applies outbound records (Write, Erase/Write, Erase/
// Write Alternate; orders SF, SFE, SBA, IC, RA, EUA, SA, MF), for asserting
// on what the terminal would show. Field attributes show as blanks.
class ScreenModel {
 public:
  ScreenModel() { cells_.fill(' '); }

  void apply(const Record& r) {
    const std::vector<uint8_t> d = r.data();
    if (d.empty()) return;
    const uint8_t cmd = d[0];
    if (cmd == 0xF5 || cmd == 0x7E || cmd == 0x05 || cmd == 0x0D) cells_.fill(' ');
    if (cmd == 0x6F || cmd == 0x0F) return;  // Erase All Unprotected: no data
    size_t i = 2;  // command, WCC
    int pos = 0;
    while (i < d.size()) {
      const uint8_t b = d[i];
      if (b == 0x11 && i + 2 < d.size()) {  // SBA
        pos = decode_address(d[i + 1], d[i + 2]) % kCells;
        i += 3;
      } else if (b == 0x1D && i + 1 < d.size()) {  // SF
        cells_[pos] = ' ';
        pos = (pos + 1) % kCells;
        i += 2;
      } else if (b == 0x29 && i + 1 < d.size()) {  // SFE
        cells_[pos] = ' ';
        pos = (pos + 1) % kCells;
        i += 2 + 2 * static_cast<size_t>(d[i + 1]);
      } else if (b == 0x2C && i + 1 < d.size()) {  // MF
        i += 2 + 2 * static_cast<size_t>(d[i + 1]);
      } else if (b == 0x28) {  // SA
        i += 3;
      } else if (b == 0x13) {  // IC
        cursor_ = pos;
        ++i;
      } else if (b == 0x3C && i + 3 < d.size()) {  // RA
        const int to = decode_address(d[i + 1], d[i + 2]) % kCells;
        const char c = static_cast<char>(dorvane::terminal::data::EBCDIC_IN[d[i + 3]]);
        do {
          cells_[pos] = c;
          pos = (pos + 1) % kCells;
        } while (pos != to);
        i += 4;
      } else if (b == 0x12 && i + 2 < d.size()) {  // EUA
        pos = decode_address(d[i + 1], d[i + 2]) % kCells;
        i += 3;
      } else {
        cells_[pos] = static_cast<char>(dorvane::terminal::data::EBCDIC_IN[b]);
        pos = (pos + 1) % kCells;
        ++i;
      }
    }
  }

  // Row `r` (0-based), 80 characters.
  std::string row(int r) const { return std::string(cells_.data() + r * 80, 80); }
  std::string text() const {
    std::string out;
    for (int r = 0; r < 24; ++r) out += row(r) + "\n";
    return out;
  }
  int cursor() const { return cursor_; }

 private:
  static constexpr int kCells = 24 * 80;
  std::array<char, kCells> cells_;
  int cursor_ = 0;
};

// ---------------------------------------------------------------------------
// The session.

enum class Transport { Unix, Tcp };

class Session {
 public:
  // Forks the child that runs the session. With Transport::Unix the parent's
  // emulator is connected at once and has negotiated (unless `negotiate` is
  // false); with Transport::Tcp the child waits for one connection on port().
  static Session start(const SessionSpec& spec, Transport transport = Transport::Unix, bool negotiate = true) {
    Session s;
    char tmpl[] = "/tmp/vantrell-session-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    s.dir_ = tmpl;

    int pair[2] = {-1, -1};
    std::unique_ptr<TcpListener> listener;
    if (transport == Transport::Unix) {
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair failed");
    } else {
      listener = std::make_unique<TcpListener>();
      s.port_ = listener->port();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    s.pid_ = ::fork();
    if (s.pid_ < 0) throw std::runtime_error("fork failed");
    if (s.pid_ == 0) {
      int fd = -1;
      if (transport == Transport::Unix) {
        ::close(pair[0]);
        fd = pair[1];
      } else {
        fd = listener->accept(60000);
      }
      run_child(spec, transport, fd, s.dir_);  // never returns
    }
    if (transport == Transport::Unix) {
      ::close(pair[1]);
      s.emulator_ = std::make_unique<Emulator>(pair[0]);
      if (negotiate) s.emulator_->negotiate();
    }
    return s;
  }

  Session() = default;
  Session(Session&& o) noexcept { *this = std::move(o); }
  Session& operator=(Session&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(dir_, o.dir_);
    std::swap(port_, o.port_);
    std::swap(emulator_, o.emulator_);
    return *this;
  }
  ~Session() {
    emulator_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

  Emulator& emulator() {
    if (!emulator_) throw std::runtime_error("no emulator: use connect_emulator() with Transport::Tcp");
    return *emulator_;
  }

  // Tcp transport: connects the scripted emulator and negotiates.
  Emulator& connect_emulator(bool negotiate = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
    emulator_ = std::make_unique<Emulator>(fd);
    if (negotiate) emulator_->negotiate();
    return *emulator_;
  }

  // Waits for the child's end (killing it after `timeout_ms`) and collects
  // its outcome.
  SessionEnd wait(int timeout_ms = 60000) {
    SessionEnd end;
    if (pid_ <= 0) return end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        end.finished = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(5000);  // polling a child's exit; not a synchronisation sleep
    }
    pid_ = -1;
    if (end.finished) {
      end.exited = WIFEXITED(status);
      if (end.exited) end.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    }
    end.error = read_file(dir_ + "/error.txt");
    end.error_full = read_file(dir_ + "/error_full.txt");
    end.stdout_text = read_file(dir_ + "/stdout.txt");
    end.stderr_text = read_file(dir_ + "/stderr.txt");
    end.log = parse_log(read_file(dir_ + "/log.bin"));
    return end;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // Records in the log file: level, target and message separated by 0x1F,
  // each record ended by 0x1E (messages may hold line breaks).
  static std::vector<LogLine> parse_log(const std::string& raw) {
    std::vector<LogLine> out;
    size_t start = 0;
    while (start < raw.size()) {
      const size_t end = raw.find('\x1e', start);
      if (end == std::string::npos) break;
      const std::string rec = raw.substr(start, end - start);
      const size_t a = rec.find('\x1f');
      const size_t b = a == std::string::npos ? a : rec.find('\x1f', a + 1);
      if (b != std::string::npos)
        out.push_back({static_cast<log::Level>(std::stoi(rec.substr(0, a))), rec.substr(a + 1, b - a - 1),
                       rec.substr(b + 1)});
      start = end + 1;
    }
    return out;
  }

  static void write_text(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }

  [[noreturn]] static void run_child(const SessionSpec& spec, Transport transport, int fd, const std::string& dir) {
    const int out = ::open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    // Written with plain write(2) per record so that nothing is lost when a
    // program ends the process from inside the session (ABEND SECTION).
    static int log_fd = ::open((dir + "/log.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    log::set_sink([](log::Level l, std::string_view target, std::string_view message) {
      std::string rec = std::to_string(static_cast<int>(l));
      rec += '\x1f';
      rec += target;
      rec += '\x1f';
      rec += message;
      rec += '\x1e';
      (void)!::write(log_fd, rec.data(), rec.size());
    });
    log::set_max_level(spec.log_level);
    if (fd < 0) {
      write_text(dir + "/error.txt", "no terminal connection");
      ::_exit(1);
    }
    spec.config.set_env();
    if (spec.before_handle) spec.before_handle();
    auto conn = transport == Transport::Unix ? dorvane::telnet::Connection::Unix(fd)
                                             : dorvane::telnet::Connection::Tcp(fd);
    auto r = vantrell::handle(std::move(conn), spec.pct, spec.fct, spec.config);
    std::fflush(stdout);
    std::fflush(stderr);
    if (!r.ok()) {
      write_text(dir + "/error.txt", r.error().message());
      write_text(dir + "/error_full.txt", r.error().full());
      ::_exit(1);
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<Emulator> emulator_;
};

}  // namespace vantrell::testing

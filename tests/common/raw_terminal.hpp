// A scripted TN3270E terminal on a raw loopback socket: it negotiates as
// s3270 does and then sends records of its own making and reads the host's
// records byte for byte (s3270 can neither type every byte nor show the
// bytes it was sent).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/net.hpp"

namespace vantrell::testing {

class RawTerminal {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit RawTerminal(int port) : fd_(connect_loopback(port)) { set_receive_timeout(fd_, 30); }
  virtual ~RawTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Negotiates and waits for the first screen (after the BIND-IMAGE record),
  // which read_record() then gives.
  bool start() {
    if (!wait_for({0xFF, 0xFD, 0x28}) || !send({0xFF, 0xFB, 0x28})) return false;
    if (!wait_for({0xFF, 0xF0})) return false;  // SEND DEVICE-TYPE
    const std::string dev = "IBM-3278-2-E";
    Bytes req = {0xFF, 0xFA, 0x28, 0x02, 0x07};
    req.insert(req.end(), dev.begin(), dev.end());
    req.insert(req.end(), {0xFF, 0xF0});
    if (!send(req) || !wait_for({0xFF, 0xF0})) return false;  // DEVICE-TYPE IS
    const Bytes functions = {0xFF, 0xFA, 0x28, 0x03, 0x07, 0x00, 0x02, 0x04, 0xFF, 0xF0};
    if (!send(functions)) return false;
    // Answer the host's FUNCTIONS REQUEST alike until the BIND-IMAGE record.
    size_t answered = 0;
    while (count({0xFF, 0xEF}) < 1) {
      if (!receive()) return false;
      for (size_t n = count({0x28, 0x03, 0x07}); answered < n; ++answered)
        if (!send(functions)) return false;
    }
    const auto bind = std::search(got_.begin(), got_.end(), kEor.begin(), kEor.end());
    got_.erase(got_.begin(), bind + 2);
    return true;
  }

  bool send(const Bytes& bytes) { return write_bytes(bytes.data(), bytes.size()); }

  // The host's next record without its IAC EOR, with IAC IAC undone; none
  // when the host closes the connection or sends nothing for 30 s.
  std::optional<Bytes> read_record() {
    for (;;) {
      for (size_t i = 0; i + 1 < got_.size(); ++i) {
        if (got_[i] != 0xFF) continue;
        if (got_[i + 1] == 0xEF) {
          Bytes rec;
          for (size_t k = 0; k < i; ++k) {
            rec.push_back(got_[k]);
            if (got_[k] == 0xFF) ++k;
          }
          got_.erase(got_.begin(), got_.begin() + static_cast<std::ptrdiff_t>(i + 2));
          return rec;
        }
        ++i;  // IAC IAC
      }
      if (!receive()) return std::nullopt;
    }
  }

  // The terminal ends its input and goes on reading.
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the host closes the connection: the records it sent until
  // then; none if it is still open after `seconds` without a record, or
  // after sending more than `max_records`.
  std::optional<std::vector<Bytes>> records_until_closed(int seconds, size_t max_records = 50) {
    set_receive_timeout(fd_, seconds);
    std::vector<Bytes> records;
    while (records.size() <= max_records) {
      auto r = read_record();
      if (!r) break;
      records.push_back(std::move(*r));
    }
    if (!closed_) return std::nullopt;
    return records;
  }

 protected:
  // The stream under the Telnet bytes (a TLS session for a subclass).
  virtual bool write_bytes(const std::uint8_t* p, size_t n) {
    return ::send(fd_, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }
  // Some bytes, 0 at the end of the stream, -1 on failure (errno set).
  virtual ssize_t read_bytes(std::uint8_t* p, size_t n) { return ::recv(fd_, p, n, 0); }
  int fd() const { return fd_; }

 private:
  const Bytes kEor{0xFF, 0xEF};

  bool receive() {
    std::uint8_t chunk[4096];
    const ssize_t n = read_bytes(chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) closed_ = true;
    if (n <= 0) return false;
    got_.insert(got_.end(), chunk, chunk + n);
    return true;
  }
  size_t count(const Bytes& needle) const {
    size_t n = 0;
    for (auto it = got_.begin(); (it = std::search(it, got_.end(), needle.begin(), needle.end())) != got_.end();
         ++it)
      ++n;
    return n;
  }
  bool wait_for(const Bytes& needle) {
    while (count(needle) < 1)
      if (!receive()) return false;
    got_.clear();
    return true;
  }

  int fd_;
  Bytes got_;
  bool closed_ = false;
};

}  // namespace vantrell::testing

// In-process fixture for the map commands: the runtime state over one end of
// a socketpair (the test plays the terminal on the other end), a map folder in
// a temp dir, physical map files built byte by byte, argument blocks built as
// the translator would, and a log sink that keeps every record.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cics_api/records.hpp"
#include "runtime/state.hpp"
#include "tests/common/arg_block.hpp"
#include "support/log.hpp"
#include "terminal/terminal/data.hpp"

extern "C" int32_t VANTRELL_SEND_MAP(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
extern "C" int32_t VANTRELL_RECEIVE_MAP(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);

namespace maps_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Option codes of the two commands (positions in their option lists).
namespace send_opt {
inline constexpr int16_t ACCUM = 0, ALARM = 1, CURSOR_FLAG = 2, DATAONLY = 3, DEFAULT = 4, ERASE = 5,
                         ERASEAUP = 6, FREEKB = 7, FRSET = 8, MAPONLY = 9, PRINT = 10, NOFLUSH = 11,
                         TERMINAL = 12, WAIT = 13;
inline constexpr int16_t CURSOR = 0, FROM = 1, LENGTH = 2, MAP = 3, MAPSET = 4;
}  // namespace send_opt
namespace recv_opt {
inline constexpr int16_t ASIS = 0, TERMINAL = 1;
inline constexpr int16_t FROM = 0, INTO = 1, LENGTH = 2, MAP = 3, MAPSET = 4, SET = 5;
}  // namespace recv_opt

using Block = vantrell::testing::ArgBlock;

// Builder of physical map files: FF 88, attributes, controls, 7 name bytes,
// then field records.
struct MapFile {
  Bytes bytes;
  // `name` is written as given, up to 7 bytes, padded with `pad`.
  MapFile& map(const std::string& name, uint8_t attrs = 0, uint8_t ctrls = 0, char pad = '\0') {
    bytes.insert(bytes.end(), {0xFF, 0x88, attrs, ctrls});
    std::string n = name.substr(0, 7);
    n.resize(7, pad);
    bytes.insert(bytes.end(), n.begin(), n.end());
    return *this;
  }
  // A full field; `content` is its initial text and its length the field's size.
  MapFile& field(const std::string& name, uint8_t row, uint8_t col, const std::string& content, uint8_t flags,
                 std::vector<std::pair<uint8_t, uint8_t>> pairs = {}) {
    bytes.insert(bytes.end(), {0xFF, 0x29, 0x11});
    std::string n = name;
    n.resize(29, '\0');
    bytes.insert(bytes.end(), n.begin(), n.end());
    bytes.insert(bytes.end(), {row, col, static_cast<uint8_t>(content.size()), flags,
                               static_cast<uint8_t>(pairs.size())});
    for (auto [t, v] : pairs) bytes.insert(bytes.end(), {t, v});
    bytes.insert(bytes.end(), content.begin(), content.end());
    return *this;
  }
  MapFile& skip() {
    bytes.insert(bytes.end(), {0xFF, 0x29, 0x00});
    return *this;
  }
  void write(const fs::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

// Field flags of the map file.
inline constexpr uint8_t kWrite = 0x01, kSkip = 0x02, kNumeric = 0x08, kIntense = 0x10, kCursorHere = 0x40;

// One log record kept by the sink.
struct Record {
  vantrell::log::Level level;
  std::string target;
  std::string text;
};

inline std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
inline std::vector<Record>& log_records() {
  static std::vector<Record> r;
  return r;
}

// The terminal's end of the socketpair.
struct Terminal {
  int fd = -1;
  ~Terminal() {
    if (fd >= 0) ::close(fd);
  }
  void send(const Bytes& bytes) const {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // One outbound record up to and including IAC EOR, FF FF undoubled; empty
  // on timeout or close.
  Bytes read_record(int timeout_ms = 30000) const {
    Bytes out;
    bool iac = false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return {};
      uint8_t b;
      if (::recv(fd, &b, 1, 0) != 1) return {};
      if (iac) {
        iac = false;
        if (b == 0xEF) return out;
        if (b == 0xFF) out.push_back(0xFF);
        continue;
      }
      if (b == 0xFF) {
        iac = true;
        continue;
      }
      out.push_back(b);
    }
  }
  // Whether nothing is waiting on the terminal's side.
  bool quiet() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A field as the outbound record draws it.
struct DrawnField {
  unsigned address = 0;  // of the attribute byte
  uint8_t attribute = 0;
  std::vector<std::pair<uint8_t, uint8_t>> extended;  // SFE pairs after the attribute
  std::string text;                                   // through the inbound table
};
struct Drawn {
  uint8_t command = 0;
  uint8_t wcc = 0;
  std::vector<DrawnField> fields;
  std::optional<unsigned> cursor;
};

inline unsigned address_of(uint8_t b1, uint8_t b2) {
  auto rc = dorvane::terminal::data::decode_position(b1, b2);
  EXPECT_TRUE(rc.ok());
  return rc.ok() ? rc.value().first * 80u + rc.value().second : 0;
}

// Reads the orders of one outbound record (header, command, WCC, orders).
inline Drawn parse_outbound(const Bytes& r) {
  Drawn d;
  if (r.size() < 7) {
    ADD_FAILURE() << "record too short";
    return d;
  }
  d.command = r[5];
  d.wcc = r[6];
  size_t i = 7;
  unsigned sba = 0;
  while (i < r.size()) {
    const uint8_t b = r[i];
    if (b == 0x11 && i + 2 < r.size()) {
      sba = address_of(r[i + 1], r[i + 2]);
      i += 3;
    } else if (b == 0x13) {
      d.cursor = sba;
      ++i;
    } else if (b == 0x1D && i + 1 < r.size()) {
      d.fields.push_back({sba, r[i + 1], {}, {}});
      i += 2;
    } else if (b == 0x29 && i + 1 < r.size()) {
      DrawnField f{sba, 0, {}, {}};
      const size_t n = r[i + 1];
      i += 2;
      for (size_t k = 0; k < n && i + 1 < r.size(); ++k, i += 2) {
        if (r[i] == 0xC0)
          f.attribute = r[i + 1];
        else
          f.extended.emplace_back(r[i], r[i + 1]);
      }
      d.fields.push_back(f);
    } else {
      if (d.fields.empty()) {
        ADD_FAILURE() << "text before any field";
        return d;
      }
      d.fields.back().text += static_cast<char>(dorvane::terminal::data::EBCDIC_IN[b]);
      ++i;
    }
  }
  return d;
}

// Text in EBCDIC as the terminal sends it (letters, digits, blank).
inline Bytes ebcdic(const std::string& s) {
  Bytes out;
  for (unsigned char c : s) out.push_back(dorvane::terminal::data::EBCDIC_OUT[c]);
  return out;
}
inline Bytes sba(uint8_t row, uint8_t col) {
  auto a = dorvane::terminal::data::encode_position(row, col);
  return {0x11, a[0], a[1]};
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The session as the map commands see it. Each test case runs in its own
// process (ctest), because the runtime state can be created once per process.
class MapSession : public ::testing::Test {
 protected:
  fs::path root;
  fs::path map_folder;
  Terminal terminal;
  vantrell_DFHEIBLK eib = vantrell::new_eib();

  void SetUp() override {
    ASSERT_FALSE(vantrell::has_been_init()) << "run one test case per process (as ctest does)";
    char tmpl[] = "/tmp/vantrell-maps-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    map_folder = root / "maps";
    fs::create_directories(map_folder);
    {
      std::lock_guard<std::mutex> g(log_mutex());
      log_records().clear();
    }
    vantrell::log::set_sink([](vantrell::log::Level l, std::string_view t, std::string_view m) {
      std::lock_guard<std::mutex> g(log_mutex());
      log_records().push_back({l, std::string(t), std::string(m)});
    });
    vantrell::log::set_max_level(vantrell::log::Level::Debug);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Creates the runtime state; call once the map folder holds its files.
  void start() {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    terminal.fd = sv[1];
    vantrell_config::Config cfg;
    cfg.map_folder = map_folder.string();
    cfg.job = "MAPTEST";
    auto state = std::make_unique<vantrell::TaskState>(dorvane::telnet::Connection::Unix(sv[0]),
                                                       std::vector<vantrell_config::pct::Entry>{},
                                                       std::vector<vantrell_config::fct::Entry>{}, cfg);
    ASSERT_TRUE(vantrell::create_state(std::move(state)).ok());
  }

  static bool logged(std::string_view target, std::string_view text) {
    std::lock_guard<std::mutex> g(log_mutex());
    for (const auto& r : log_records())
      if (r.target == target && r.text == text) return true;
    return false;
  }
  static size_t count_logged(std::string_view target, std::string_view text) {
    std::lock_guard<std::mutex> g(log_mutex());
    size_t n = 0;
    for (const auto& r : log_records())
      if (r.target == target && r.text == text) ++n;
    return n;
  }
  static std::vector<Record> records() {
    std::lock_guard<std::mutex> g(log_mutex());
    return log_records();
  }

  // The response code as EIBRESP holds it.
  int32_t resp() const { return vantrell::eibresp(eib); }
};

}  // namespace maps_test

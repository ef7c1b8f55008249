// In-process fixture for the file commands: a temporary data folder, real
// indexed files made by a COBOL batch program, the runtime state of this
// process (one per test case: ctest runs each case in its own process), and
// the COBOL transaction program FCMD, which issues one command through the
// argument block exactly as translated code does, with the areas of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <libcob.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/lib.hpp"
#include "runtime/cics_api/records.hpp"
#include "runtime/state.hpp"
#include "tests/common/log_capture.hpp"

namespace vantrell::files_test {

using vantrell_config::fct::Entry;

// Option codes of the file commands (the translator's numbers).
namespace code {
inline constexpr int16_t FILE = 0, INTO = 1, FROM = 1, KEYLENGTH = 2, LENGTH = 3, REQID = 4, RIDFLD = 5, SET = 6,
                         SYSID = 7, TOKEN = 8;
inline constexpr int16_t REWRITE_LENGTH = 2, REWRITE_SYSID = 3, REWRITE_TOKEN = 4;
inline constexpr int16_t DELETE_NUMREC = 3;
inline constexpr int16_t FLAG_EQUAL = 0, FLAG_GENERIC = 1, FLAG_GTEQ = 2;
}  // namespace code

#pragma pack(push, 1)
// The request that FCMD turns into an argument block (its LINKAGE layout).
struct FcmdRequest {
  char entry[32];
  int32_t nflags;
  int16_t flagcodes[8];
  int32_t nargs;
  struct Arg {
    int16_t code;
    void* ptr;
    int32_t len;
  } args[12];
  int32_t result;
  int32_t jump;
};
#pragma pack(pop)

// One option of a command: its code, the address and the length the block
// gives for it.
struct Opt {
  int16_t code;
  void* ptr;
  int32_t len;
};

// A heap area of exactly its size, so that AddressSanitizer sees any access
// past it.
struct Buf {
  std::vector<uint8_t> bytes;
  explicit Buf(size_t n, char fill = '\0') : bytes(n, static_cast<uint8_t>(fill)) {}
  explicit Buf(const std::string& s) : bytes(s.begin(), s.end()) {}
  Opt as(int16_t code) { return {code, bytes.data(), static_cast<int32_t>(bytes.size())}; }
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// A 32-bit option item (LENGTH, KEYLENGTH) on the heap.
struct Num {
  std::unique_ptr<int32_t> v;
  explicit Num(int32_t x) : v(std::make_unique<int32_t>(x)) {}
  Opt as(int16_t code) { return {code, v.get(), 4}; }
};

struct Outcome {
  int32_t code;     // the response code (decoded from the big-endian result)
  int32_t eibresp;  // EIBRESP as stored
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) { *os << "{code " << o.code << ", EIBRESP " << o.eibresp << "}"; }
};
// An internal failure inside a command (a refused open among them) gives -1,
// in EIBRESP too.
inline constexpr Outcome PANIC{-1, -1};

inline std::string test_tmpdir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vtfiles-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Runs a program and returns its standard output (with `and_errors`, its
// standard error too); `status` gets the exit status (-1 when it did not exit
// normally).
inline std::string run_program(const std::vector<std::string>& argv, int* status = nullptr,
                               bool and_errors = false) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (and_errors) dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string cobol_dir() { return FILES_COBOL_DIR; }

// Creates or extends an indexed customer file: records first..first+count-1.
// Record n: key "K" + 7 digits, region "R00" + n mod 3 (alternate key with
// duplicates), name "NAME" + 7 digits padded to 20, then 48 dots.
inline void make_customers(const std::string& path, int first, int count) {
  int st = 0;
  const std::string out =
      run_program({cobol_dir() + "/mkcust", path, std::to_string(first), std::to_string(count)}, &st);
  ASSERT_EQ(st, 0) << out;
}

// The records of a customer file in key order, read by an independent COBOL
// batch program. A program that fails is a test failure, or, with `status`,
// its exit status there.
inline std::vector<std::string> dump_customers(const std::string& path, int* status = nullptr) {
  int st = 0;
  const std::string out = run_program({cobol_dir() + "/dumpcust", path}, &st);
  std::vector<std::string> recs;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(pos, nl - pos);
    if (line.rfind("REC:", 0) == 0) recs.push_back(line.substr(4));
    pos = nl + 1;
  }
  if (status != nullptr) {
    *status = st;
    return recs;
  }
  EXPECT_EQ(st, 0) << out;
  return recs;
}

inline std::string customer(int n) {
  char id[9];
  std::snprintf(id, sizeof id, "K%07d", n);
  char name[21];
  std::snprintf(name, sizeof name, "NAME%07d", n);
  std::string rec = std::string(id) + "R00" + std::to_string(n % 3) + name;
  rec.resize(32, ' ');
  rec += std::string(48, '.');
  return rec;
}

inline std::string key(int n) { return customer(n).substr(0, 8); }

// The customer file (80-byte records, key at 1 for 8, region at 9 for 4)
// and an alternate index over it by region.
inline Entry cust_entry(const std::string& name = "CUST", const std::string& dsname = "CUST") {
  Entry e;
  e.name = name;
  e.dsname = dsname;
  e.extension = "dat";
  e.tag = "Default";
  e.min_reclen = 80;
  e.max_reclen = 80;
  e.keyposition = 1;
  e.keylength = 8;
  return e;
}
inline Entry region_entry(const std::string& name = "CUSTREG", const std::string& base = "CUST") {
  Entry e;
  e.name = name;
  e.extension = "dat";
  e.basefile = base;
  e.keyposition = 9;
  e.keylength = 4;
  return e;
}

class FileTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir = test_tmpdir();
    data = dir + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static vantrell_config::Config config_for(std::optional<std::string> data_path,
                                            std::optional<vantrell_config::FileHandlerType> handler) {
    vantrell_config::Config cfg;
    cfg.files = vantrell_config::FileConfig{std::move(data_path), handler};
    return cfg;
  }
  vantrell_config::Config bdb_config() const { return config_for(data, vantrell_config::FileHandlerType::Bdb); }

  // Starts the COBOL runtime and creates this process's runtime state.
  void start(std::vector<Entry> fct, vantrell_config::Config cfg) {
    setenv("COB_LIBRARY_PATH", cobol_dir().c_str(), 1);
    cob_init(0, nullptr);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_fd = fds[1];
    auto st = std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]),
                                          std::vector<vantrell_config::pct::Entry>{}, std::move(fct), std::move(cfg));
    ASSERT_TRUE(create_state(std::move(st)).ok());
    eib = new_eib();
  }
  void start(std::vector<Entry> fct) { start(std::move(fct), bdb_config()); }

  // Issues one command through FCMD. `entry` is the entry point's name.
  Outcome call(const char* entry, std::vector<Opt> args, std::vector<int16_t> flags = {}) {
    FcmdRequest rq;
    std::memset(&rq, 0, sizeof rq);
    std::memset(rq.entry, ' ', sizeof rq.entry);
    std::memcpy(rq.entry, entry, std::strlen(entry));
    rq.nflags = static_cast<int32_t>(flags.size());
    for (size_t i = 0; i < flags.size(); ++i) rq.flagcodes[i] = flags[i];
    rq.nargs = static_cast<int32_t>(args.size());
    for (size_t i = 0; i < args.size(); ++i) rq.args[i] = {args[i].code, args[i].ptr, args[i].len};
    void* cob_args[2] = {&eib, &rq};
    cob_call("FCMD", 2, cob_args);
    last_jump = rq.jump;
    // Non-zero codes other than -2 come back in big-endian byte order.
    int32_t code = rq.result;
    if (code != 0 && code != -1 && code != -2) code = to_big_endian_value(code);
    return {code, eibresp(eib)};
  }

  // Shorthands for the common forms.
  Outcome read(const std::string& file, Buf& ridfld, Buf& into, int32_t length, std::vector<int16_t> flags = {}) {
    Buf f(file);
    Num len(length);
    return call("VANTRELL_READ", {f.as(code::FILE), into.as(code::INTO), len.as(code::LENGTH), ridfld.as(code::RIDFLD)},
                std::move(flags));
  }
  Outcome startbr(const std::string& file, Buf& ridfld, bool equal = false) {
    Buf f(file);
    return call("VANTRELL_STARTBR", {f.as(code::FILE), ridfld.as(code::RIDFLD)},
                equal ? std::vector<int16_t>{code::FLAG_EQUAL} : std::vector<int16_t>{});
  }
  Outcome browse(const char* entry, const std::string& file, Buf& into) {
    Buf f(file);
    Buf rid(std::string(8, ' '));
    Num len(80);
    return call(entry, {f.as(code::FILE), into.as(code::INTO), len.as(code::LENGTH), rid.as(code::RIDFLD)});
  }
  Outcome endbr(const std::string& file) {
    Buf f(file);
    return call("VANTRELL_ENDBR", {f.as(code::FILE)});
  }
  Outcome write(const std::string& file, const std::string& record) {
    Buf f(file), from(record), rid(record.substr(0, 8));
    return call("VANTRELL_WRITE_FILE", {f.as(code::FILE), from.as(code::FROM), rid.as(code::RIDFLD)});
  }

  std::string dir, data;
  int peer_fd = -1;
  vantrell_DFHEIBLK eib;
  int32_t last_jump = 0;
};

}  // namespace vantrell::files_test

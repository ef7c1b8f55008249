// Helpers of the temporary-storage, time, lock and system-command tests: the
// process-wide task state over a socket pair, and argument blocks built the
// way the translator fills them.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cics_api/mod.hpp"
#include "runtime/state.hpp"
#include "tests/common/arg_block.hpp"

namespace vantrell::ts_test {

// Creates the task state of this process (one per process: ctest runs each
// test case in a process of its own). The transaction ids "TSQ1" and "ABCD"
// are in the program control table.
inline void make_state(std::string job = "TSJOB", std::optional<std::string> applid = std::nullopt) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::vector<vantrell_config::pct::Entry> pct(2);
  std::memcpy(pct[0].name.data(), "TSQ1", 4);
  pct[0].programName = "TSPROG";
  std::memcpy(pct[1].name.data(), "ABCD", 4);
  pct[1].programName = "TSPROG";
  vantrell_config::Config config;
  config.job = std::move(job);
  config.applid = std::move(applid);
  auto st = std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]), std::move(pct),
                                        std::vector<vantrell_config::fct::Entry>{}, std::move(config));
  ASSERT_TRUE(create_state(std::move(st)).ok());
  // The peer end stays open for the life of the process, like a terminal.
  (void)fds[1];
}

using Block = vantrell::testing::ArgBlock;

// The response code as the program sees it in EIBRESP (the entry point returns
// non-zero codes in big-endian byte order).
inline int32_t resp_of(int32_t returned) { return returned == -2 ? -2 : to_big_endian_value(returned); }

using EntryPoint = int32_t (*)(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);

// Calls an entry point and gives the response code as a number.
inline int32_t call(EntryPoint ep, vantrell_DFHEIBLK& eib, Block& b) {
  const int32_t r = ep(&eib, b.get());
  // A failure inside a command leaves EIBRESP at the 0 stored before it ran.
  const bool failure_inside = resp_of(r) == -1 && eibresp(eib) == 0;
  if (!failure_inside) {
    EXPECT_EQ(eibresp(eib), resp_of(r)) << "EIBRESP and the returned code disagree";
  }
  return resp_of(r);
}

}  // namespace vantrell::ts_test

extern "C" {
int32_t VANTRELL_WRITEQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_READQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_DELETEQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_ENQ(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_DEQ(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_ASKTIME(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_FORMATTIME(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_GETMAIN(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_ASSIGN(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_INQUIRE_SYSTEM(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_INQUIRE_TRANSACTION(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_WRITE_OPERATOR(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_SIGNON(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_SIGNOFF(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_RETRIEVE(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
}

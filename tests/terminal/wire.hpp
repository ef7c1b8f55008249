// What the terminal tests build their scripted emulators from: byte
// strings, a connected socket pair and the TN3270E negotiation messages.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
#include "terminal/telnet/telnet.hpp"

namespace vantrell::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The server's connection and the emulator's end of a socket pair, both
// with a receive timeout so that a misbehaving side fails the test instead
// of hanging it.
struct Pair {
  dorvane::telnet::Connection conn;
  int peer;
};

inline Pair socket_pair() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  set_receive_timeout(sv[0], 30);
  set_receive_timeout(sv[1], 30);
  return {dorvane::telnet::Connection::Unix(sv[0]), sv[1]};
}

inline const Bytes kSendDeviceType = {0xFF, 0xFA, 0x28, 0x08, 0x02, 0xFF, 0xF0};

inline Bytes device_type_is(const std::string& type) {
  return cat({{0xFF, 0xFA, 0x28, 0x02, 0x04}, text(type), {0x01}, text("QUENTARO"), {0xFF, 0xF0}});
}
inline Bytes functions(std::uint8_t verb, const Bytes& codes) {
  return cat({{0xFF, 0xFA, 0x28, 0x03, verb}, codes, {0xFF, 0xF0}});
}

}  // namespace vantrell::testing

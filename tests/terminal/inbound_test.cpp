// Inbound Telnet and TN3270E traffic as real emulators and networks deliver
// it: records in pieces or several to a read, Telnet commands inside the data
// stream, records that are not key presses, and the negotiation variants RFC
// 2355 allows. A scripted peer on a socket pair plays the emulator.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
#include "tests/terminal/wire.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

using namespace dorvane;
using Bytes = std::vector<std::uint8_t>;
using telnet::Connection;
using terminal::data::AID;
using terminal::field::Field;
using terminal::screen::Screen;

namespace {

using vantrell::testing::cat;
using vantrell::testing::device_type_is;
using vantrell::testing::functions;
using vantrell::testing::kSendDeviceType;
using vantrell::testing::socket_pair;
using vantrell::testing::text;

// Sends `bytes` in pieces cut at `cuts`, pausing between them so that each
// piece arrives by itself.
void send_in_pieces(int fd, const Bytes& bytes, std::vector<std::size_t> cuts) {
  cuts.push_back(bytes.size());
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    if (to > from) {
      ASSERT_EQ(::send(fd, bytes.data() + from, to - from, MSG_NOSIGNAL), static_cast<ssize_t>(to - from));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    from = to;
  }
}

// A screen with a 5-position input field at (1, 0) and a 1-position one at
// (2, 0).
Screen two_fields() {
  Screen s;
  Field a;
  a.position = {1, 0};
  a.size = 5;
  a.write = true;
  s.add_field(a);
  Field b;
  b.position = {2, 0};
  b.size = 1;
  b.write = true;
  s.add_field(b);
  return s;
}

// ENTER with "3AB" typed into the first field and "X" into the second; the
// sequence number's low byte is an AID code (PF3), and an FF data byte
// travels doubled.
const Bytes kReply = {0x00, 0x00, 0x00, 0x00, 0xF3, 0x7D, 0xC1, 0xD3, 0x11, 0xC1, 0x50,
                      0xF3, 0xC1, 0xC2, 0xFF, 0xFF, 0x11, 0xC2, 0x60, 0xE7, 0xFF, 0xEF};

struct Outcome {
  AID aid = AID::None;
  std::string first, second;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << terminal::data::aid_name(o.aid) << " [" << o.first << "] [" << o.second << "]";
}

// The next record of the connection applied to a fresh screen.
vantrell::Result<Outcome> receive(Connection& conn) {
  auto rec = tn3270e::read_record(conn);
  if (!rec) return vantrell::Err(rec.error());
  Screen s = two_fields();
  auto r = s.read_buf(*rec);
  if (!r) return vantrell::Err(r.error());
  return Outcome{r->first, s.fields[0].content, s.fields[1].content};
}

const Outcome kExpected{AID::Enter, "3AB\xC2\x9F", "X"};

}  // namespace

TEST(InboundRecords, WholeReply) {
  auto [conn, peer] = socket_pair();
  send_in_pieces(peer, kReply, {});
  auto r = receive(conn);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, kExpected);
  EXPECT_TRUE(conn.pending_input().empty());
  ::close(peer);
}

TEST(InboundRecords, ReplySplitAtEveryPosition) {
  for (std::size_t cut = 1; cut < kReply.size(); ++cut) {
    auto [conn, peer] = socket_pair();
    std::thread sender([&, fd = peer] { send_in_pieces(fd, kReply, {cut}); });
    auto r = receive(conn);
    sender.join();
    ASSERT_TRUE(r.ok()) << "cut at " << cut << ": " << r.error().message();
    EXPECT_EQ(*r, kExpected) << "cut at " << cut;
    ::close(peer);
  }
  // And one byte at a time.
  auto [conn, peer] = socket_pair();
  std::vector<std::size_t> every;
  for (std::size_t k = 1; k < kReply.size(); ++k) every.push_back(k);
  std::thread sender([&, fd = peer] { send_in_pieces(fd, kReply, every); });
  auto r = receive(conn);
  sender.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, kExpected);
  ::close(peer);
}

// Two records in one read give two results; the second waits with the
// connection until it is asked for.
TEST(InboundRecords, TwoRecordsInOneRead) {
  auto [conn, peer] = socket_pair();
  const Bytes clear = {0x00, 0x00, 0x00, 0x00, 0x01, 0x6D, 0xFF, 0xEF};
  send_in_pieces(peer, cat({kReply, clear, {0x00, 0x00}}), {});
  auto first = receive(conn);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, kExpected);
  EXPECT_FALSE(conn.pending_input().empty());
  auto second = receive(conn);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->aid, AID::Clear);
  EXPECT_EQ(conn.pending_input(), (Bytes{0x00, 0x00}));  // the start of a third
  ::close(peer);
}

// Telnet commands inside the data stream are never data: IAC NOP (an
// emulator's keep-alive), IAC IP (s3270's ATTN), IAC AO (its SysReq), IAC AYT,
// IAC BRK, option commands and subnegotiations change nothing, wherever they
// stand: inside a record or between records.
TEST(InboundRecords, TelnetCommandsChangeNothing) {
  const std::pair<const char*, Bytes> commands[] = {
      {"NOP", {0xFF, 0xF1}},          {"IP", {0xFF, 0xF4}},           {"AO", {0xFF, 0xF5}},
      {"AYT", {0xFF, 0xF6}},          {"BRK", {0xFF, 0xF3}},          {"GA", {0xFF, 0xF9}},
      {"WILL", {0xFF, 0xFB, 0x00}},   {"DONT", {0xFF, 0xFE, 0x19}},   {"SB", {0xFF, 0xFA, 0x28, 0x03, 0xFF, 0xF0}},
  };
  // Positions: before the record, after the header, after the AID, inside
  // the first field's text, right before IAC EOR.
  const std::size_t positions[] = {0, 5, 6, 12, kReply.size() - 2};
  for (const auto& [name, cmd] : commands) {
    for (std::size_t at : positions) {
      Bytes stream = kReply;
      stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), cmd.begin(), cmd.end());
      auto [conn, peer] = socket_pair();
      send_in_pieces(peer, stream, {});
      auto r = receive(conn);
      ASSERT_TRUE(r.ok()) << name << " at " << at << ": " << r.error().message();
      EXPECT_EQ(*r, kExpected) << name << " at " << at;
      EXPECT_TRUE(conn.pending_input().empty()) << name << " at " << at;
      ::close(peer);
    }
  }
}

// Records that are not 3270-DATA (a response, SCS data, a record too short
// for a header) are not key presses: they are skipped.
TEST(InboundRecords, OtherDataTypesAreSkipped) {
  auto [conn, peer] = socket_pair();
  const Bytes response = {0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0xFF, 0xEF};
  const Bytes scs = {0x01, 0x00, 0x00, 0x00, 0x06, 0xF3, 0x7D, 0xFF, 0xEF};
  const Bytes shorty = {0x00, 0x7D, 0xFF, 0xEF};
  send_in_pieces(peer, cat({response, scs, shorty, kReply}), {});
  auto r = receive(conn);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, kExpected);
  ::close(peer);
}

TEST(InboundRecords, EndOfStreamAndOversizedRecords) {
  {
    auto [conn, peer] = socket_pair();
    send_in_pieces(peer, Bytes(kReply.begin(), kReply.end() - 2), {});
    ::shutdown(peer, SHUT_WR);
    auto r = tn3270e::read_record(conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "The terminal closed the connection");
    ::close(peer);
  }
  // A record that never ends: a clear error past the bound, and the bytes
  // are not kept; with plain data and with doubled FF bytes.
  for (std::uint8_t fill : {0x40, 0xFF}) {
    auto [conn, peer] = socket_pair();
    std::thread sender([fd = peer, fill] {
      const Bytes chunk(4096, fill);
      for (int k = 0; k < 10; ++k)
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    });
    auto r = tn3270e::read_record(conn);
    ASSERT_FALSE(r.ok()) << int(fill);
    EXPECT_EQ(r.error().message(), "Inbound message longer than 16384 bytes") << int(fill);
    EXPECT_TRUE(conn.pending_input().empty()) << int(fill);
    ::shutdown(peer, SHUT_RDWR);
    sender.join();
    ::close(peer);
  }
}

// take_message on its own: an incomplete message takes nothing and leaves
// the bytes; each complete one is taken whole.
TEST(InboundMessages, IncompleteMessagesWait) {
  const Bytes incomplete[] = {{0xFF}, {0xFF, 0xFB}, {0xFF, 0xFA, 0x28, 0x02}, {0xFF, 0xFA, 0x28, 0xFF},
                              {0x00, 0x7D}, {0x00, 0x7D, 0xFF}, {0x00, 0xFF, 0xFA, 0x01, 0xFF, 0xF0}};
  for (const auto& b : incomplete) {
    Bytes pending = b;
    auto m = tn3270e::take_message(pending);
    ASSERT_TRUE(m.ok()) << ::testing::PrintToString(b);
    EXPECT_FALSE(m->has_value()) << ::testing::PrintToString(b);
    EXPECT_EQ(pending, b);
  }
  Bytes pending = {0xFF, 0xFB, 0x28, 0xFF, 0xFA, 0x28, 0xFF, 0xFF, 0xFF, 0xF0, 0x41, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF};
  auto will = tn3270e::take_message(pending);
  ASSERT_TRUE(will.ok() && will->has_value());
  EXPECT_EQ((*will)->kind, tn3270e::Message::Kind::Command);
  EXPECT_EQ((*will)->option, 0x28);
  auto sb = tn3270e::take_message(pending);
  ASSERT_TRUE(sb.ok() && sb->has_value());
  EXPECT_EQ((*sb)->kind, tn3270e::Message::Kind::SubNegotiation);
  // Inside the subnegotiation, as in a record, a doubled IAC is one byte.
  EXPECT_EQ((*sb)->bytes, (Bytes{0xFF, 0xFA, 0x28, 0xFF, 0xFF, 0xF0}));
  auto rec = tn3270e::take_message(pending);
  ASSERT_TRUE(rec.ok() && rec->has_value());
  EXPECT_EQ((*rec)->kind, tn3270e::Message::Kind::Record);
  EXPECT_EQ((*rec)->bytes, (Bytes{0x41, 0xFF}));
  EXPECT_EQ(pending, (Bytes{0xFF}));
  // A limit is a limit on the bytes as received.
  Bytes big(100, 0x40);
  EXPECT_FALSE(tn3270e::take_message(big, 64).ok());
}

namespace {

const Bytes kDo = {0xFF, 0xFD, 0x28};
const Bytes kWill = {0xFF, 0xFB, 0x28};

// One emulator step: the bytes the server must send, then the reply, cut at
// the given positions.
struct Step {
  Bytes expect;
  Bytes reply;
  std::vector<std::size_t> cuts;
};

// Plays the steps; returns whether every expected message came.
bool play(int fd, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    Bytes got(s.expect.size());
    std::size_t have = 0;
    while (have < got.size()) {
      ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
    if (got != s.expect) return false;
    send_in_pieces(fd, s.reply, s.cuts);
  }
  return true;
}

struct Variant {
  const char* what;
  Bytes device_request;
  std::string type;
  Bytes second_functions;  // the emulator's answer to the server's REQUEST
  Bytes last_sent;         // the server's final message, none after IS
  tn3270e::EnabledFunctions result;
};

std::vector<Step> script(const Variant& v, std::size_t step_to_cut, std::size_t cut) {
  std::vector<Step> steps = {
      {kDo, kWill, {}},
      {kSendDeviceType, v.device_request, {}},
      {device_type_is(v.type), functions(0x07, {0x00, 0x02, 0x04}), {}},
      {functions(0x07, {0, 1, 2, 3, 4}), v.second_functions, {}},
  };
  if (!v.last_sent.empty()) steps.push_back({v.last_sent, {}, {}});
  if (step_to_cut < steps.size() && cut > 0 && cut < steps[step_to_cut].reply.size())
    steps[step_to_cut].cuts = {cut};
  return steps;
}

const Variant kVariants[] = {
    {"like s3270", cat({{0xFF, 0xFA, 0x28, 0x02, 0x07}, text("IBM-3278-4-E"), {0xFF, 0xF0}}), "IBM-3278-4-E",
     functions(0x07, {0x00, 0x02, 0x04}), functions(0x04, {0x00, 0x02, 0x04}), {true, false, true, false, true}},
    {"CONNECT a resource", cat({{0xFF, 0xFA, 0x28, 0x02, 0x07}, text("IBM-3278-4-E"), {0x01}, text("LU01"), {0xFF, 0xF0}}),
     "IBM-3278-4-E", functions(0x07, {0x00, 0x02}), functions(0x04, {0x00, 0x02}), {true, false, true, false, false}},
    {"ASSOCIATE a device", cat({{0xFF, 0xFA, 0x28, 0x02, 0x07}, text("IBM-3278-2"), {0x00}, text("PRT1"), {0xFF, 0xF0}}),
     "IBM-3278-2", functions(0x07, {}), functions(0x04, {}), {}},
    {"FUNCTIONS IS with the server's list", cat({{0xFF, 0xFA, 0x28, 0x02, 0x07}, text("IBM-3278-2-E"), {0xFF, 0xF0}}),
     "IBM-3278-2-E", functions(0x04, {0, 1, 2, 3, 4}), {}, {true, true, true, true, true}},
};

}  // namespace

TEST(NegotiationVariants, Complete) {
  for (const auto& v : kVariants) {
    auto [conn, peer] = socket_pair();
    bool played = false;
    std::thread emu([&, fd = peer] { played = play(fd, script(v, 99, 0)); });
    auto r = tn3270e::negotiate_tn3270e(conn);
    emu.join();
    ASSERT_TRUE(r.ok()) << v.what << ": " << r.error().message();
    EXPECT_TRUE(played) << v.what;
    EXPECT_EQ(*r, v.result) << v.what;
    ::close(peer);
  }
}

// Every reply of the negotiation cut at every position completes the same.
TEST(NegotiationVariants, RepliesSplitAtEveryPosition) {
  for (const auto& v : {kVariants[0], kVariants[3]}) {
    const auto whole = script(v, 99, 0);
    for (std::size_t step = 0; step < whole.size(); ++step) {
      for (std::size_t cut = 1; cut < whole[step].reply.size(); ++cut) {
        auto [conn, peer] = socket_pair();
        bool played = false;
        std::thread emu([&, fd = peer] { played = play(fd, script(v, step, cut)); });
        auto r = tn3270e::negotiate_tn3270e(conn);
        emu.join();
        ASSERT_TRUE(r.ok()) << v.what << " step " << step << " cut " << cut << ": " << r.error().message();
        EXPECT_TRUE(played) << v.what << " step " << step << " cut " << cut;
        EXPECT_EQ(*r, v.result) << v.what << " step " << step << " cut " << cut;
        ::close(peer);
      }
    }
  }
}

// Options the emulator offers besides TN3270E are refused as Telnet wants
// it, and keep-alives are skipped; the negotiation goes on.
TEST(NegotiationVariants, OtherOptionsAreRefused) {
  const Variant& v = kVariants[0];
  auto steps = script(v, 99, 0);
  steps[0].reply = cat({{0xFF, 0xF1}, {0xFF, 0xFB, 0x18}, kWill});
  steps.insert(steps.begin() + 1, Step{{0xFF, 0xFE, 0x18}, {}, {}});  // DONT TERMINAL-TYPE
  auto [conn, peer] = socket_pair();
  bool played = false;
  std::thread emu([&, fd = peer] { played = play(fd, steps); });
  auto r = tn3270e::negotiate_tn3270e(conn);
  emu.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(played);
  EXPECT_EQ(*r, v.result);
  ::close(peer);
}

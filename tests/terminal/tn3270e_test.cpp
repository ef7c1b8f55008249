/*
 * Tests the telnet Connection and TN3270E negotiation over real socket pairs: the code under test
 * runs on one end, while the other end is driven directly or by a ScriptedPeer thread that plays
 * the terminal emulator. read_some and read_to_end gather bytes against a deadline, so a server
 * that stalls ends a test instead of hanging it. Each table-driven case builds a fresh pair and
 * runs negotiate_option, negotiate_tn3270e or a send operation. It then replaces the Connection
 * with Connection::Unix(-1), so the peer sees end of stream before it is joined or read to the
 * end. Checks cover wire bytes, result values, error messages and captured log records.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/log_capture.hpp"
#include "tests/common/net.hpp"
#include "tests/terminal/wire.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

using namespace dorvane;
using Bytes = std::vector<std::uint8_t>;
using telnet::Connection;
using vantrell::log::Level;

namespace {

using vantrell::testing::cat;
using vantrell::testing::device_type_is;
using vantrell::testing::functions;
using vantrell::testing::kSendDeviceType;
using vantrell::testing::socket_pair;
using vantrell::testing::text;

// Reads up to `n` bytes from a raw socket, waiting at most `timeout_ms` in
// total; returns what arrived (fewer bytes on timeout or end of stream).
Bytes read_some(int fd, std::size_t n, int timeout_ms) {
  Bytes out;
  // One deadline covers the whole call: each poll gets only the time left, so several partial
  // arrivals cannot stretch the wait past timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buf[4096];
    // Asks only for what is still missing, so bytes beyond n stay in the socket for a later read;
    // with n = 3 and five bytes pending, three are returned and two remain.
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    // Zero means end of stream and a negative value an error; both end the loop with whatever was
    // gathered so far.
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Everything the peer receives until the other side closes.
Bytes read_to_end(int fd) { return read_some(fd, 1 << 20, 30000); }

void send_raw(int fd, const Bytes& b) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; the
  // assertion then fails and returns from this helper only, not from the calling test.
  ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}


// A scripted emulator: for each step it waits for exactly the bytes the
// server must send, then sends its reply (when there is one). Whatever the
// server sends after the script is collected until it closes the stream.
struct Step {
  // The exact bytes awaited; its size is also how many bytes are read, so anything the server
  // sends early beyond it is left for the next step.
  Bytes expect;
  // Empty means the emulator sends nothing and moves on to the next step.
  Bytes reply;
};

class ScriptedPeer {
 public:
  // The thread starts here and writes received and extra, so those members may be read only after
  // join has returned.
  ScriptedPeer(int fd, std::vector<Step> steps) : fd_(fd), steps_(std::move(steps)) {
    thread_ = std::thread([this] { run(); });
  }
  // Joining before closing means the thread never works on a closed descriptor; if the server side
  // is still open, this waits up to the read timeouts.
  ~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // Waits for the script to end (the server must have closed its side).
  void join() { thread_.join(); }

  // Has one entry per step reached, including a mismatching one, so it is shorter than the script
  // when the run stopped early.
  std::vector<Bytes> received;  // per step
  // Filled by the thread only after the script ends and its write side is shut down.
  Bytes extra;                  // after the script

 private:
  void run() {
    for (const auto& s : steps_) {
      // Reads exactly the expected length within 30 s; a shorter result means a timeout or end of
      // stream.
      Bytes got = read_some(fd_, s.expect.size(), 30000);
      received.push_back(got);
      // On a mismatch the step gets no reply and later steps are never reached.
      if (got != s.expect) break;
      if (!s.reply.empty()) ::send(fd_, s.reply.data(), s.reply.size(), MSG_NOSIGNAL);
    }
    // The emulator has nothing more to say: a server still waiting for a
    // reply sees the end of the stream.
    ::shutdown(fd_, SHUT_WR);
    // Catches whatever the server sends after the script, such as a reject record, until it
    // closes.
    extra = read_to_end(fd_);
  }
  // Owned by the peer and closed by its destructor.
  int fd_;
  std::vector<Step> steps_;
  std::thread thread_;
};

// DEVICE-TYPE REJECT REASON INV-DEVICE-TYPE: what a terminal of a type this
// system does not serve is told before the end.
const Bytes kRejectDeviceType = {0xFF, 0xFA, 0x28, 0x02, 0x06, 0x05, 0x04, 0xFF, 0xF0};
// The server's opening request and the emulator's agreement; 0x28 is the same option byte these
// tests pass to negotiate_option.
const Bytes kDoTn3270e = {0xFF, 0xFD, 0x28};
const Bytes kWillTn3270e = {0xFF, 0xFB, 0x28};

// An IAC in the type goes doubled, as inside every subnegotiation.
Bytes device_type_request(const std::string& type) {
  Bytes escaped;
  for (std::uint8_t b : text(type)) {
    escaped.push_back(b);
    // For example, a type "A\xFF" becomes 'A', 0xFF, 0xFF between the fixed head and the closing
    // pair.
    if (b == 0xFF) escaped.push_back(0xFF);
  }
  return cat({{0xFF, 0xFA, 0x28, 0x02, 0x07}, escaped, {0xFF, 0xF0}});
}

}  // namespace

TEST(NegotiateOption, Replies) {
  struct Case {
    const char* what;
    Bytes reply;
    bool ok;
    bool agreed;
    std::string message;
  };
  // WONT still counts as a successful negotiation, with agreed false; only a wrong byte or too few
  // bytes is an error, and the message gives the expected and received bytes in decimal.
  const Case cases[] = {
      {"WILL", {0xFF, 0xFB, 0x28}, true, true, ""},
      {"WONT", {0xFF, 0xFC, 0x28}, true, false, ""},
      {"other option", {0xFF, 0xFB, 0x18}, false, false, "Unexpected bytes: expecting 40, got 24"},
      {"no IAC", {0xFE, 0xFB, 0x28}, false, false, "Unexpected bytes: expecting 255, got 254"},
      {"short then closed", {0xFF, 0xFB}, false, false, "Negotiation Error"},
      {"closed", {}, false, false, "Negotiation Error"},
  };
  for (const auto& c : cases) {
    auto [conn, peer] = socket_pair();
    if (!c.reply.empty()) send_raw(peer, c.reply);
    ::shutdown(peer, SHUT_WR);
    // The peer's write side is already shut, so a short or missing reply yields end of stream
    // rather than a wait.
    auto r = conn.negotiate_option(0xFD, 0xFB, 0x28);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      EXPECT_EQ(*r, c.agreed) << c.what;
    } else {
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    // The request goes out in every case, including when the peer answers nothing.
    EXPECT_EQ(read_some(peer, 3, 5000), kDoTn3270e) << c.what;
    ::close(peer);
  }
}

TEST(NegotiateOption, OneReadOnlyAndLogs) {
  vantrell::testing::LogCapture logs;
  {
    // The late third byte stays in the stream for the next read.
    auto [conn, peer] = socket_pair();
    send_raw(peer, {0xFF, 0xFB});
    auto r = conn.negotiate_option(0xFD, 0xFB, 0x28);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Negotiation Error");
    EXPECT_EQ(logs.count(Level::Debug, "Sending: [255, 253, 40]"), 1);
    // The log shows the unfilled third byte as 0: the call read once, got two bytes and failed
    // rather than waiting for more.
    EXPECT_EQ(logs.count(Level::Debug, "Reading: [255, 251, 0]"), 1);
    // The late byte then comes back from a plain read, showing that the failed negotiation did not
    // consume it.
    send_raw(peer, {0x28});
    std::uint8_t b[8];
    auto n = conn.read(b);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(b[0], 0x28);
    ::close(peer);
  }
  {
    // Bytes beyond the first three are left for the next read.
    auto [conn, peer] = socket_pair();
    // Six bytes arrive together, yet only the first three are consumed.
    send_raw(peer, cat({kWillTn3270e, {0xFF, 0xFA, 0x28}}));
    auto r = conn.negotiate_option(0xFD, 0xFB, 0x28);
    ASSERT_TRUE(r.ok() && *r);
    std::uint8_t b[8];
    auto n = conn.read(b);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(Bytes(b, b + *n), (Bytes{0xFF, 0xFA, 0x28}));
    ::close(peer);
  }
}

TEST(Negotiation, LikeS3270) {
  vantrell::testing::LogCapture logs(Level::Info);
  auto [conn, peer] = socket_pair();
  // Option agreement and the device-type exchange come first, then two function rounds. The
  // emulator offers 0, 2, 4, and the server answers with its full set 0–4. The emulator then
  // narrows this to 0 and 2, which the server accepts with a 0x04 record.
  ScriptedPeer emu(peer, {
                             {kDoTn3270e, kWillTn3270e},
                             {kSendDeviceType, device_type_request("IBM-3278-2-E")},
                             {device_type_is("IBM-3278-2-E"), functions(0x07, {0x00, 0x02, 0x04})},
                             {functions(0x07, {0x00, 0x01, 0x02, 0x03, 0x04}), functions(0x07, {0x00, 0x02})},
                             {functions(0x04, {0x00, 0x02}), {}},
                         });
  auto r = tn3270e::negotiate_tn3270e(conn);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Functions 0 and 2 map to the first and third fields of EnabledFunctions.
  EXPECT_EQ(*r, (tn3270e::EnabledFunctions{true, false, true, false, false}));
  conn = Connection::Unix(-1);  // close our side so the peer sees the end
  // Joining must come before the checks, since received and extra are written by the peer thread.
  emu.join();
  EXPECT_EQ(emu.received.size(), 5u);
  EXPECT_TRUE(emu.extra.empty());
  EXPECT_EQ(logs.count(Level::Info, "Negotiated TN3270E option successfully."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Negotiating TN3270E functions."), 1);
  // One record is logged per function round, hence two.
  EXPECT_EQ(logs.count_prefix(Level::Info, "Function negotiated: NegotiationFunctions { bind_image: "), 2);
}

TEST(Negotiation, FunctionOutcomes) {
  struct Case {
    const char* what;
    Bytes first, second;
    Bytes last_sent;
    tn3270e::EnabledFunctions result;
  };
  // The server's first function answer is fixed at 0–4; each case varies the emulator's two
  // requests, and last_sent is the acceptance the server must then send. With 9 and 1 requested,
  // code 9 is dropped and only function 1 is enabled.
  const Case cases[] = {
      {"second reply empty", functions(0x07, {}), functions(0x07, {}), functions(0x04, {}), {}},
      {"unknown code ignored", functions(0x07, {0x09}), functions(0x07, {0x09, 0x01}), functions(0x04, {0x01}),
       {false, true, false, false, false}},
      {"all five", functions(0x07, {0, 1, 2, 3, 4}), functions(0x07, {0, 1, 2, 3, 4}),
       functions(0x04, {0, 1, 2, 3, 4}), {true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    vantrell::testing::LogCapture logs(Level::Warn);
    auto [conn, peer] = socket_pair();
    ScriptedPeer emu(peer, {
                               {kDoTn3270e, kWillTn3270e},
                               {kSendDeviceType, device_type_request("IBM-3278-4-E")},
                               {device_type_is("IBM-3278-4-E"), c.first},
                               {functions(0x07, {0, 1, 2, 3, 4}), c.second},
                               {c.last_sent, {}},
                           });
    auto r = tn3270e::negotiate_tn3270e(conn);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(*r, c.result) << c.what;
    conn = Connection::Unix(-1);
    emu.join();
    // The last step matched, so the server sent exactly the expected acceptance.
    EXPECT_EQ(emu.received.back(), c.last_sent) << c.what;
    EXPECT_TRUE(emu.extra.empty()) << c.what;
    if (std::string(c.what) == "unknown code ignored") {
      // Code 9 appears in both emulator requests, giving one warning per round.
      EXPECT_EQ(logs.count(Level::Warn, "Requested unknown function: 9"), 2);
    }
  }
}

TEST(Negotiation, DeviceTypes) {
  struct Case {
    std::string type;
    bool ok;
    std::string shown = type;  // in the error, as the terminal sent it (Latin-1 read as UTF-8)
  };
  // Acceptance depends on the exact text: lower case or 3279-2-E is refused, while 3278-2-E is
  // accepted in other tests; an empty type is refused too.
  const Case cases[] = {{"IBM-3287-1", true},
                        {"IBM-DYNAMIC", true},
                        {"ibm-3278-2", false},
                        {"IBM-3279-2-E", false},
                        {"", false},
                        {"IBM-\xFF\xFF-E", false, "IBM-\u00FF\u00FF-E"}};
  for (const auto& c : cases) {
    auto [conn, peer] = socket_pair();
    std::vector<Step> steps = {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, device_type_request(c.type)}};
    // Accepted types get one more step that awaits the DEVICE-TYPE IS echo with no reply, so the
    // server next meets end of stream while waiting for FUNCTIONS.
    if (c.ok) steps.push_back({device_type_is(c.type), {}});
    ScriptedPeer emu(peer, steps);
    auto r = tn3270e::negotiate_tn3270e(conn);
    conn = Connection::Unix(-1);
    emu.join();
    if (c.ok) {
      ASSERT_EQ(emu.received.size(), 3u) << c.type;
      EXPECT_EQ(emu.received[2], device_type_is(c.type)) << c.type;
      ASSERT_FALSE(r.ok());  // the peer closed instead of sending FUNCTIONS
      EXPECT_EQ(r.error().message(), "Error while negotiating Functions");
    } else {
      ASSERT_FALSE(r.ok()) << c.type;
      EXPECT_EQ(r.error().message(), "Unkonwn terminal type " + c.shown);
      // A refused type gets the reject record after the script and nothing more.
      EXPECT_EQ(emu.extra, kRejectDeviceType) << c.type;
    }
  }
}

TEST(Negotiation, Failures) {
  // A 600-byte type checks that the reply is gathered whole up to its closing pair and appears in
  // full in the error.
  Bytes long_reply = cat({{0xFF, 0xFA, 0x28, 0x02, 0x07}, Bytes(600, 'A'), {0xFF, 0xF0}});
  Bytes keep_alives;
  // This makes 40 keep-alive pairs, while the expected log says the server stopped after 32
  // commands.
  for (int k = 0; k < 40; ++k) keep_alives.insert(keep_alives.end(), {0xFF, 0xF1});
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string message;
    std::string log;  // an error record that must be there
    Bytes last = {};  // sent after the script, before the end
    bool left = false;  // the terminal left: no fault of the session, nothing at error
  };
  // Each case stops the script at a different point. message is the returned error, log an Error
  // record that must appear once, and last what the peer must receive after the script.
  const Case cases[] = {
      {"WONT", {{kDoTn3270e, {0xFF, 0xFC, 0x28}}}, "Could not negotiate TN3270E option",
       "The terminal refused TN3270E (WONT TN3270E): it cannot be served"},
      {"DONT", {{kDoTn3270e, {0xFF, 0xFE, 0x28}}}, "Could not negotiate TN3270E option",
       "The terminal refused TN3270E (DONT TN3270E): it cannot be served"},
      {"data instead of an answer", {{kDoTn3270e, {'h', 'i', 0xFF, 0xEF}}}, "Could not negotiate TN3270E option",
       "The terminal sent data instead of answering DO TN3270E: [104, 105]"},
      {"keep-alives instead of an answer", {{kDoTn3270e, keep_alives}}, "Could not negotiate TN3270E option",
       "The terminal sent 32 Telnet commands without answering the negotiation"},
      {"refused later",
       {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, {0xFF, 0xFC, 0x28}}},
       "Could not negotiate TN3270E option",
       "The terminal refused TN3270E during the negotiation (WONT TN3270E)"},
      {"device type without IAC SE",
       {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, {0xFF, 0xFA, 0x28, 0x02, 0x07, 'I', 'B', 'M'}}},
       "Error while negotiating Send",
       "",
       {},
       true},
      {"device type wrong start",
       {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, {0xFF, 0xFA, 0x28, 0x02, 0x04, 0xFF, 0xF0}}},
       "Error while negotiating Send",
       "Unexpected start of data stream: [255, 250, 40, 2, 4]"},
      {"device type reply too short",
       {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, {0xFF, 0xFA, 0x28, 0xFF, 0xF0}}},
       "Error while negotiating Send",
       "Unexpected start of data stream: [255, 250, 40, 255, 240]"},
      {"long reply is read whole",
       {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, long_reply}},
       "Unkonwn terminal type " + std::string(600, 'A'),
       "",
       kRejectDeviceType},
      {"peer closes during negotiation",
       {{kDoTn3270e, kWillTn3270e}, {kSendDeviceType, {}}},
       "Error while negotiating Send",
       "",
       {},
       true},
      {"functions expected",
       {{kDoTn3270e, kWillTn3270e},
        {kSendDeviceType, device_type_request("IBM-3278-2")},
        {device_type_is("IBM-3278-2"), {0xFF, 0xFA, 0x28, 0x02, 0x07, 0xFF, 0xF0}}},
       "Error while negotiating Functions",
       "Expected functions subnegotiation"},
      {"FUNCTIONS IS answer",
       {{kDoTn3270e, kWillTn3270e},
        {kSendDeviceType, device_type_request("IBM-3278-2")},
        {device_type_is("IBM-3278-2"), functions(0x07, {0x00})},
        {functions(0x07, {0, 1, 2, 3, 4}), functions(0x04, {0x00})}},
       "Error while negotiating Functions",
       "FUNCTIONS IS [0] does not match the functions requested [0, 1, 2, 3, 4]"},
      {"FUNCTIONS without IAC SE",
       {{kDoTn3270e, kWillTn3270e},
        {kSendDeviceType, device_type_request("IBM-3278-2")},
        {device_type_is("IBM-3278-2"), {0xFF, 0xFA, 0x28, 0x03, 0x07, 0x00, 0xFF}}},
       "Error while negotiating Functions",
       "",
       {},
       true},
  };
  for (const auto& c : cases) {
    vantrell::testing::LogCapture logs(Level::Error);
    auto [conn, peer] = socket_pair();
    ScriptedPeer emu(peer, c.steps);
    auto r = tn3270e::negotiate_tn3270e(conn);
    // peer_left is taken while the negotiating Connection still exists; it tells apart failures
    // caused by the terminal going away.
    const bool left = conn.peer_left();
    conn = Connection::Unix(-1);
    emu.join();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
    if (!c.log.empty()) {
      EXPECT_EQ(logs.count(Level::Error, c.log), 1) << c.what;
    }
    // When the terminal left, not a single Error-level record may appear.
    if (c.left) EXPECT_EQ(logs.count_prefix(Level::Error, ""), 0) << c.what;
    // Every scripted step must have been reached, so the server sent at least as many bytes as
    // each step awaited.
    EXPECT_EQ(emu.received.size(), c.steps.size()) << c.what;
    EXPECT_EQ(emu.extra, c.last) << c.what << ": nothing more may be sent";
  }
}

// A hostile emulator that answers every server message with random bytes:
// the negotiation ends in order, never beyond its buffer.
TEST(Negotiation, RandomReplies) {
  // A fixed seed makes every run draw the same 150 scripts.
  std::mt19937 rng(7);
  for (int iter = 0; iter < 150; ++iter) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // A short receive timeout on the server end keeps each blocking read brief, so a stalled
    // negotiation returns.
    vantrell::testing::set_receive_timeout(sv[0], 30);
    Connection conn = Connection::Unix(sv[0]);
    // Plausible prefixes make it past the early checks now and then.
    std::vector<Bytes> replies;
    // Three times in four the emulator agrees; otherwise it sends a random verb with the option
    // byte.
    replies.push_back(rng() % 4 ? kWillTn3270e : Bytes{0xFF, static_cast<std::uint8_t>(rng()), 0x28});
    for (int k = 0; k < 4; ++k) {
      Bytes r;
      switch (rng() % 3) {
        case 0: r = device_type_request(rng() % 2 ? "IBM-3278-2" : "x"); break;
        case 1: r = functions(0x07, {static_cast<std::uint8_t>(rng() % 6)}); break;
        default: r = Bytes{0xFF, 0xFA, 0x28};
      }
      std::size_t extra = rng() % 20;
      // Up to 19 random bytes are inserted at random positions; the next line cuts one reply in
      // five short, possibly to nothing.
      for (std::size_t e = 0; e < extra; ++e) r.insert(r.begin() + static_cast<long>(rng() % (r.size() + 1)), rng());
      if (rng() % 5 == 0) r.resize(rng() % (r.size() + 1));
      replies.push_back(r);
    }
    std::thread peer([&, fd = sv[1]] {
      for (const auto& r : replies) {
        std::uint8_t buf[1024];
        pollfd p{fd, POLLIN, 0};
        // A server that waits for the rest of a message sends nothing: then
        // the emulator gives up, as a real one would.
        if (::poll(&p, 1, 50) <= 0) break;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        // An empty reply ends the conversation, as does a server that stays silent for 50 ms.
        if (r.empty()) break;
        ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
      }
      ::shutdown(fd, SHUT_WR);
    });
    // The result is not checked: each random script only has to let the call return.
    auto r = tn3270e::negotiate_tn3270e(conn);
    (void)r;
    conn = Connection::Unix(-1);
    peer.join();
    ::close(sv[1]);
  }
}

TEST(Header, Bytes) {
  tn3270e::Header bind{};
  bind.data_type = tn3270e::kDataTypeBindImage;
  // A header is five bytes: data type, request flag, response flag, then the sequence number high
  // byte first, so 0x1234 gives 0x12, 0x34.
  EXPECT_EQ(bind.to_bytes(), (std::array<std::uint8_t, 5>{3, 0, 0, 0, 0}));
  tn3270e::Header h{};
  h.request_flag = true;
  h.response_flag.form = tn3270e::Header::ResponseFlag::Form::Response;
  h.response_flag.negative = true;
  h.seq_number = 0x1234;
  EXPECT_EQ(h.to_bytes(), (std::array<std::uint8_t, 5>{0, 1, 1, 0x12, 0x34}));
  h.response_flag = {tn3270e::Header::ResponseFlag::Form::Request, 0x02, false};
  // Brace-initialising the flag with 0x02 as its second member puts that value in byte 2.
  EXPECT_EQ(h.to_bytes()[2], 0x02);
}

TEST(SendOperations, RecordBytes) {
  using terminal::data::WriteControl;
  struct Case {
    const char* what;
    std::function<vantrell::Result<void>(Connection&)> op;
    Bytes expected;
    bool logged;  // records with data are logged
  };
  // The 0xFF in the data must be doubled on the wire, since a record ends with 0xFF 0xEF.
  const Bytes data = {0xC8, 0xFF, 0xC5};
  terminal::screen::Screen screen;
  terminal::field::Field f;
  f.position = {0, 0};
  f.write = true;
  f.content = "AB";
  screen.add_field(f);
  // Each record is a zero header, a command byte, a WCC byte, any payload, then 0xFF 0xEF. A WCC
  // with every flag set and 3 comes out as 0xFF and is doubled. The field at 0,0 holding "AB"
  // becomes an address, a field start with its attribute, and two characters.
  const Case cases[] = {
      {"erase", [](Connection& c) { return tn3270e::send_erase(c, {}); }, {0, 0, 0, 0, 0, 0xF5, 0x00, 0xFF, 0xEF}, false},
      {"WCC FF doubled",
       [](Connection& c) { return tn3270e::send_control(c, WriteControl{true, true, true, true, true, 3}); },
       {0, 0, 0, 0, 0, 0xF1, 0xFF, 0xFF, 0xFF, 0xEF}, false},
      {"erase unprotected",
       [](Connection& c) { return tn3270e::send_erase_unprotected(c, WriteControl{.reset_mdt = true}); },
       {0, 0, 0, 0, 0, 0x6F, 0x81, 0xFF, 0xEF}, false},
      {"erase/write with data, FF doubled",
       [&](Connection& c) { return tn3270e::send_erase_write(c, data, {}); },
       {0, 0, 0, 0, 0, 0xF5, 0x00, 0xC8, 0xFF, 0xFF, 0xC5, 0xFF, 0xEF}, true},
      {"write with empty data", [](Connection& c) { return tn3270e::send_write(c, Bytes{}, {}); },
       {0, 0, 0, 0, 0, 0xF1, 0x00, 0xFF, 0xEF}, true},
      {"screen write",
       [&](Connection& c) { return tn3270e::send_screen_write(c, screen, WriteControl{.keyboard_restore = true}); },
       {0, 0, 0, 0, 0, 0xF1, 0x82, 0x11, 0x40, 0x40, 0x1D, 0xC1, 0xC1, 0xC2, 0xFF, 0xEF}, true},
      {"screen erase/write", [&](Connection& c) { return tn3270e::send_screen_erase_write(c, screen, {}); },
       {0, 0, 0, 0, 0, 0xF5, 0x00, 0x11, 0x40, 0x40, 0x1D, 0xC1, 0xC1, 0xC2, 0xFF, 0xEF}, true},
  };
  for (const auto& c : cases) {
    vantrell::testing::LogCapture logs;
    auto [conn, peer] = socket_pair();
    auto r = c.op(conn);
    ASSERT_TRUE(r.ok()) << c.what;
    conn = Connection::Unix(-1);  // the record is all the peer gets
    EXPECT_EQ(read_to_end(peer), c.expected) << c.what;
    // Only operations that carry data, even empty data, log their payload, and exactly once.
    EXPECT_EQ(logs.count_prefix(Level::Debug, "Sending data: ["), c.logged ? 1 : 0) << c.what;
    ::close(peer);
  }
}

TEST(ConnectionIo, PeerGone) {
  {
    auto [conn, peer] = socket_pair();
    ::close(peer);
    std::uint8_t b[4];
    auto n = conn.read(b);
    ASSERT_TRUE(n.ok());
    // A closed Unix peer reads as zero bytes with success, not as an error.
    EXPECT_EQ(*n, 0u);
    const Bytes rec = {1, 2, 3};
    // Writing to the gone peer fails, yet flush still reports success.
    EXPECT_FALSE(conn.write_all(rec).ok());
    EXPECT_TRUE(conn.flush().ok());
  }
  {
    // A TCP connection reset by the peer is not alive; a live one is.
    vantrell::testing::TcpListener listener;
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int accepted = listener.accept(30000);
    ASSERT_GE(accepted, 0);
    Connection conn = Connection::Tcp(accepted);
    EXPECT_EQ(conn.form(), Connection::Form::Tcp);
    EXPECT_TRUE(conn.is_alive());
    // Lingering on with a zero timeout makes close reset the connection instead of ending it
    // normally.
    linger lg{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(client);  // sends RST
    std::uint8_t b[4];
    auto n = conn.read(b);  // observes the reset
    EXPECT_FALSE(n.ok());
    // After the read has seen the reset, the connection is no longer reported alive.
    EXPECT_FALSE(conn.is_alive());
  }
}

TEST(ConnectionIo, MoveKeepsSocket) {
  auto [conn, peer] = socket_pair();
  Connection moved = std::move(conn);
  // The moved-from Connection reports -1, while the moved one still writes on the original socket.
  EXPECT_EQ(conn.fd(), -1);
  const Bytes hello = {'h', 'i'};
  ASSERT_TRUE(moved.write_all(hello).ok());
  EXPECT_EQ(read_some(peer, 2, 5000), hello);
  ::close(peer);
}

// Server side of the Telnet TN3270E option as this system does it, the 5-byte
// TN3270E header, and the outbound 3270 records sent on a Connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "terminal/telnet/telnet.hpp"
#include "terminal/terminal/data.hpp"
#include "terminal/terminal/screen.hpp"

namespace dorvane::tn3270e {

using telnet::Connection;
using terminal::data::WriteControl;
using terminal::screen::Screen;

enum class SubNegotiationCommand : std::uint8_t {
  Associate = 0x00,
  Connect = 0x01,
  DeviceType = 0x02,
  Functions = 0x03,
  Is = 0x04,
  Reason = 0x05,
  Reject = 0x06,
  Request = 0x07,
  Send = 0x08,
};
std::string_view command_name(SubNegotiationCommand c);

// Reason code of a DEVICE-TYPE REJECT: the device type is not one this
// system serves.
inline constexpr std::uint8_t kReasonInvDeviceType = 0x04;

enum class NegotiationFunction : std::uint8_t {
  BindImage = 0,
  DataStreamCtl = 1,
  Responses = 2,
  ScsCtlCodes = 3,
  Sysreq = 4,
};
std::string_view function_name(NegotiationFunction f);

enum class NegotiationPhase : std::uint8_t {
  Unknown = 0,
  ClientRequest = 1,
  ServerRequest = 2,
  Discarded = 3,
  Enabled = 4,
};
std::string_view phase_name(NegotiationPhase p);
inline bool is_settled(NegotiationPhase p) {
  return p == NegotiationPhase::Discarded || p == NegotiationPhase::Enabled;
}
// The transition when the emulator names the function in a FUNCTIONS REQUEST.
NegotiationPhase update_after_receiving(NegotiationPhase p);

struct NegotiationFunctions {
  NegotiationPhase bind_image = NegotiationPhase::Unknown;
  NegotiationPhase data_stream_ctl = NegotiationPhase::Unknown;
  NegotiationPhase responses = NegotiationPhase::Unknown;
  NegotiationPhase scs_ctl_codes = NegotiationPhase::Unknown;
  NegotiationPhase sysreq = NegotiationPhase::Unknown;

  NegotiationPhase& at(std::uint8_t code);
  bool all_settled() const;
  // Codes of the functions in ServerRequest or Enabled, ascending.
  std::vector<std::uint8_t> to_bytes() const;
  std::string debug() const;
};

struct EnabledFunctions {
  bool bind_image = false;
  bool data_stream_ctl = false;
  bool responses = false;
  bool scs_ctl_codes = false;
  bool sysreq = false;

  std::string debug() const;
  bool operator==(const EnabledFunctions&) const = default;
};

enum class TerminalType {
  IBM_3278_2,
  IBM_3278_2_E,
  IBM_3278_3,
  IBM_3278_3_E,
  IBM_3278_4,
  IBM_3278_4_E,
  IBM_3278_5,
  IBM_3278_5_E,
  IBM_DYNAMIC,
};
std::string_view terminal_type_text(TerminalType t);

// A display model or the printer "IBM-3287-1".
struct DeviceType {
  bool printer = false;
  TerminalType terminal = TerminalType::IBM_3278_2;

  static vantrell::Result<DeviceType> parse(std::string_view text);
  std::string to_string() const;
};

// The device name given to every terminal.
inline constexpr std::string_view kDeviceName = "QUENTARO";

// The TN3270E message header that starts every record.
struct Header {
  // byte 2: a request-kind code as it is, or a response outcome.
  struct ResponseFlag {
    enum class Form { Request, Response } form = Form::Request;
    std::uint8_t request_code = 0;  // Form::Request
    bool negative = false;          // Form::Response: 0x00 positive, 0x01 negative

    std::uint8_t to_byte() const;
  };

  std::uint8_t data_type = 0;
  bool request_flag = false;
  ResponseFlag response_flag{};
  std::uint16_t seq_number = 0;

  std::array<std::uint8_t, 5> to_bytes() const;
};

inline constexpr std::uint8_t kDataType3270 = 0x00;
inline constexpr std::uint8_t kDataTypeBindImage = 0x03;

// The error of this module; it leaves as a vantrell::Error with display().
class Error {
 public:
  enum class Kind { NegotiationError, UnknownTerminalType, SubNegotiationError, NegotiationNotDone };

  static Error negotiation_error() { return Error(Kind::NegotiationError); }
  static Error unknown_terminal_type(std::string text) {
    Error e(Kind::UnknownTerminalType);
    e.text_ = std::move(text);
    return e;
  }
  static Error sub_negotiation_error(SubNegotiationCommand c) {
    Error e(Kind::SubNegotiationError);
    e.command_ = c;
    return e;
  }
  static Error negotiation_not_done(NegotiationFunction f) {
    Error e(Kind::NegotiationNotDone);
    e.function_ = f;
    return e;
  }

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  vantrell::Error to_error() const { return vantrell::Error(display()); }

 private:
  explicit Error(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  SubNegotiationCommand command_ = SubNegotiationCommand::Associate;
  NegotiationFunction function_ = NegotiationFunction::BindImage;
};

// One message the emulator sent, as the inbound reader takes it off the
// stream.
struct Message {
  enum class Kind {
    Record,          // data up to IAC EOR: `bytes` holds it with IAC IAC undone
    Command,         // IAC and one command byte (and, for WILL/WONT/DO/DONT, the option)
    SubNegotiation,  // IAC SB ... IAC SE: `bytes` holds the whole message as received
  };
  Kind kind = Kind::Record;
  std::uint8_t command = 0;  // Command
  std::uint8_t option = 0;   // Command with WILL, WONT, DO or DONT
  std::vector<std::uint8_t> bytes;
};

// Most bytes one inbound message may take on the wire. A reply of the
// largest screen (27 x 132) is a few kilobytes even with every byte doubled;
// past this the peer is not a terminal.
inline constexpr std::size_t kMaxInboundMessage = 16384;

// Takes the next complete message off the front of `pending`, removing its
// bytes. None when the bytes end inside a message (nothing is removed then).
// Telnet commands inside a record are dropped from it (IAC NOP silently,
// the others logged at debug). Fails when one message grows past `limit`.
vantrell::Result<std::optional<Message>> take_message(std::vector<std::uint8_t>& pending,
                                                      std::size_t limit = kMaxInboundMessage);

// The next whole message of the connection: from the bytes it keeps pending,
// reading more as long as none is complete. The end of the stream is an
// error.
vantrell::Result<Message> read_message(Connection& conn);

// The next inbound 3270-DATA record, TN3270E header first (at least the 5
// header bytes). Telnet commands between records are skipped, and so are
// records of other data types (responses, SCS data, ...): they are not key
// presses.
vantrell::Result<std::vector<std::uint8_t>> read_record(Connection& conn);

// The whole negotiation on a fresh connection.
vantrell::Result<EnabledFunctions> negotiate_tn3270e(Connection& conn);
// IAC SB TN3270E command data IAC SE as one write, then the emulator's next
// subnegotiation (Telnet commands in between are answered or skipped).
vantrell::Result<Message> subnegotiation(Connection& conn, std::span<const std::uint8_t> data,
                                         SubNegotiationCommand command);
// The function negotiation; `first` is the emulator's first FUNCTIONS
// message as received (IAC SB ... IAC SE).
vantrell::Result<EnabledFunctions> negotiate_functions(Connection& conn, std::span<const std::uint8_t> first);

// Outbound 3270 records: header 00 00 00 00 00, command, WCC, data; every FF
// doubled; IAC EOR at the end; one write_all.
inline constexpr std::uint8_t kCmdWrite = 0xF1;
inline constexpr std::uint8_t kCmdEraseWrite = 0xF5;
inline constexpr std::uint8_t kCmdEraseAllUnprotected = 0x6F;

vantrell::Result<void> send_data(Connection& conn, std::uint8_t command,
                                 std::optional<std::span<const std::uint8_t>> data,
                                 const WriteControl& wcc);
vantrell::Result<void> send_erase_write(Connection& conn, std::span<const std::uint8_t> data,
                                        const WriteControl& wcc);
vantrell::Result<void> send_write(Connection& conn, std::span<const std::uint8_t> data,
                                  const WriteControl& wcc);
vantrell::Result<void> send_screen_erase_write(Connection& conn, const Screen& screen,
                                               const WriteControl& wcc);
vantrell::Result<void> send_screen_write(Connection& conn, const Screen& screen,
                                         const WriteControl& wcc);
vantrell::Result<void> send_erase(Connection& conn, const WriteControl& wcc);
vantrell::Result<void> send_erase_unprotected(Connection& conn, const WriteControl& wcc);
vantrell::Result<void> send_control(Connection& conn, const WriteControl& wcc);

// The record bytes send_data writes (for tests and tracing tools).
std::vector<std::uint8_t> build_record(std::uint8_t command,
                                       std::optional<std::span<const std::uint8_t>> data,
                                       const WriteControl& wcc);

}  // namespace dorvane::tn3270e

/*
 * Runs the server side of a TN3270E session on a Connection: it frames inbound Telnet bytes into
 * messages, negotiates the option, device type and functions, and then reads and writes 3270
 * records. Inbound bytes flow from conn.read into conn.pending_input(), and take_message cuts one
 * Record, Command or SubNegotiation at a time off its front. The pending buffer keeps any partial
 * message between calls. negotiate_tn3270e must run first: DO TN3270E, then DEVICE-TYPE
 * SEND/REQUEST/IS, then negotiate_functions until all five functions are settled. After that,
 * read_record yields inbound 3270-DATA records, and the send_* functions build outbound records
 * through make_record, which doubles IAC bytes and ends each record with IAC EOR.
 */
#include "terminal/tn3270e/tn3270e.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"

namespace dorvane::tn3270e {

namespace {

constexpr const char* kTarget = "dorvane::tn3270e";
// Telnet command bytes from the Telnet standard; TN3270E is the option number the whole
// negotiation is about.
constexpr std::uint8_t IAC = 0xFF;
constexpr std::uint8_t SB = 0xFA;
constexpr std::uint8_t SE = 0xF0;
constexpr std::uint8_t DO = 0xFD;
constexpr std::uint8_t WILL = 0xFB;
constexpr std::uint8_t EOR = 0xEF;
constexpr std::uint8_t TN3270E = 0x28;

// Compares only the first prefix.size() bytes from msg.begin(); n is the caller's count of valid
// bytes, so a message shorter than the prefix is false rather than read past.
bool starts_with(std::span<const std::uint8_t> msg, std::size_t n, std::initializer_list<std::uint8_t> prefix) {
  if (n < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), msg.begin());
}


}  // namespace

// Names for logs and Error texts; a value outside the enum falls through the switch to "?".
std::string_view command_name(SubNegotiationCommand c) {
  switch (c) {
    case SubNegotiationCommand::Associate: return "Associate";
    case SubNegotiationCommand::Connect: return "Connect";
    case SubNegotiationCommand::DeviceType: return "DeviceType";
    case SubNegotiationCommand::Functions: return "Functions";
    case SubNegotiationCommand::Is: return "Is";
    case SubNegotiationCommand::Reason: return "Reason";
    case SubNegotiationCommand::Reject: return "Reject";
    case SubNegotiationCommand::Request: return "Request";
    case SubNegotiationCommand::Send: return "Send";
  }
  return "?";
}

std::string_view function_name(NegotiationFunction f) {
  switch (f) {
    case NegotiationFunction::BindImage: return "BindImage";
    case NegotiationFunction::DataStreamCtl: return "DataStreamCtl";
    case NegotiationFunction::Responses: return "Responses";
    case NegotiationFunction::ScsCtlCodes: return "ScsCtlCodes";
    case NegotiationFunction::Sysreq: return "Sysreq";
  }
  return "?";
}

std::string_view phase_name(NegotiationPhase p) {
  switch (p) {
    case NegotiationPhase::Unknown: return "Unknown";
    case NegotiationPhase::ClientRequest: return "ClientRequest";
    case NegotiationPhase::ServerRequest: return "ServerRequest";
    case NegotiationPhase::Discarded: return "Discarded";
    case NegotiationPhase::Enabled: return "Enabled";
  }
  return "?";
}

// The emulator naming a function moves Unknown to ClientRequest (it asked first) and ServerRequest
// to Enabled (it agrees with this side's proposal). ClientRequest and Enabled stay as they are,
// and Discarded stays with a warning.
NegotiationPhase update_after_receiving(NegotiationPhase p) {
  switch (p) {
    case NegotiationPhase::Unknown: return NegotiationPhase::ClientRequest;
    case NegotiationPhase::ServerRequest: return NegotiationPhase::Enabled;
    case NegotiationPhase::Discarded:
      VLOG_WARN(kTarget, "Received a function that was already discarded!");
      return p;
    default: return p;
  }
}

// Codes follow the NegotiationFunction order, 0 bind_image to 4 sysreq; any code above 3 lands on
// sysreq, and negotiate_functions only passes 0 to 4.
NegotiationPhase& NegotiationFunctions::at(std::uint8_t code) {
  switch (code) {
    case 0: return bind_image;
    case 1: return data_stream_ctl;
    case 2: return responses;
    case 3: return scs_ctl_codes;
    default: return sysreq;
  }
}

// The loop in negotiate_functions returns as soon as this holds, that is when every function is
// Discarded or Enabled.
bool NegotiationFunctions::all_settled() const {
  return is_settled(bind_image) && is_settled(data_stream_ctl) && is_settled(responses) &&
         is_settled(scs_ctl_codes) && is_settled(sysreq);
}

// Index in `phases` equals the function code, so the list comes out ascending. Example: bind_image
// Enabled, responses ServerRequest and the rest Discarded give {0, 2}. This list is both the body
// of the FUNCTIONS message sent and what an IS reply must repeat.
std::vector<std::uint8_t> NegotiationFunctions::to_bytes() const {
  std::vector<std::uint8_t> out;
  const NegotiationPhase phases[5] = {bind_image, data_stream_ctl, responses, scs_ctl_codes, sysreq};
  for (std::uint8_t code = 0; code < 5; ++code)
    if (phases[code] == NegotiationPhase::ServerRequest || phases[code] == NegotiationPhase::Enabled)
      out.push_back(code);
  return out;
}

std::string NegotiationFunctions::debug() const {
  return fmt::format(
      "NegotiationFunctions {{ bind_image: {}, data_stream_ctl: {}, responses: {}, scs_ctl_codes: {}, "
      "sysreq: {} }}",
      phase_name(bind_image), phase_name(data_stream_ctl), phase_name(responses), phase_name(scs_ctl_codes),
      phase_name(sysreq));
}

std::string EnabledFunctions::debug() const {
  return fmt::format(
      "EnabledFunctions {{ bind_image: {}, data_stream_ctl: {}, responses: {}, scs_ctl_codes: {}, sysreq: {} }}",
      bind_image, data_stream_ctl, responses, scs_ctl_codes, sysreq);
}

std::string_view terminal_type_text(TerminalType t) {
  switch (t) {
    case TerminalType::IBM_3278_2: return "IBM-3278-2";
    case TerminalType::IBM_3278_2_E: return "IBM-3278-2-E";
    case TerminalType::IBM_3278_3: return "IBM-3278-3";
    case TerminalType::IBM_3278_3_E: return "IBM-3278-3-E";
    case TerminalType::IBM_3278_4: return "IBM-3278-4";
    case TerminalType::IBM_3278_4_E: return "IBM-3278-4-E";
    case TerminalType::IBM_3278_5: return "IBM-3278-5";
    case TerminalType::IBM_3278_5_E: return "IBM-3278-5-E";
    case TerminalType::IBM_DYNAMIC: return "IBM-DYNAMIC";
  }
  return "?";
}

// Exact, case-sensitive match against the nine display texts, then the printer text, which sets
// printer and leaves terminal at its default since to_string ignores it then. Any other text,
// including one with trailing bytes, is an UnknownTerminalType error that carries the text.
vantrell::Result<DeviceType> DeviceType::parse(std::string_view text) {
  static constexpr TerminalType kAll[] = {
      TerminalType::IBM_3278_2, TerminalType::IBM_3278_2_E, TerminalType::IBM_3278_3,
      TerminalType::IBM_3278_3_E, TerminalType::IBM_3278_4, TerminalType::IBM_3278_4_E,
      TerminalType::IBM_3278_5, TerminalType::IBM_3278_5_E, TerminalType::IBM_DYNAMIC};
  for (auto t : kAll)
    if (terminal_type_text(t) == text) return DeviceType{false, t};
  if (text == "IBM-3287-1") return DeviceType{true, TerminalType::IBM_3278_2};
  return vantrell::Err(Error::unknown_terminal_type(std::string(text)).to_error());
}

// The inverse of parse, used as the type text in DEVICE-TYPE IS.
std::string DeviceType::to_string() const {
  return printer ? std::string("IBM-3287-1") : std::string(terminal_type_text(terminal));
}

// Request form passes the request code through unchanged; Response form gives 0x01 for negative
// and 0x00 for positive.
std::uint8_t Header::ResponseFlag::to_byte() const {
  if (form == Form::Request) return request_code;
  return negative ? 0x01 : 0x00;
}

// seq_number goes out big-endian in bytes 3 and 4: 0x0102 gives 0x01 then 0x02. request_flag is
// only ever 0x00 or 0x01.
std::array<std::uint8_t, 5> Header::to_bytes() const {
  return {data_type, static_cast<std::uint8_t>(request_flag ? 0x01 : 0x00), response_flag.to_byte(),
          static_cast<std::uint8_t>(seq_number >> 8), static_cast<std::uint8_t>(seq_number & 0xFF)};
}

// This is the text to_error() wraps; once converted, the kind and fields survive only inside this
// message.
std::string Error::display() const {
  switch (kind_) {
    case Kind::NegotiationError: return "Could not negotiate TN3270E option";
    case Kind::UnknownTerminalType: return "Unkonwn terminal type " + text_;
    case Kind::SubNegotiationError: return fmt::format("Error while negotiating {}", command_name(command_));
    case Kind::NegotiationNotDone:
      return fmt::format("Negotiation not done for function {}", function_name(function_));
  }
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::NegotiationError: return "NegotiationError";
    case Kind::UnknownTerminalType: return fmt::format("UnknownTerminalType(\"{}\")", text_);
    case Kind::SubNegotiationError: return fmt::format("SubNegotiationError({})", command_name(command_));
    case Kind::NegotiationNotDone: return fmt::format("NegotiationNotDone({})", function_name(function_));
  }
  return {};
}

namespace {

// Bytes handed to each conn.read call.
constexpr std::uint8_t NOP = 0xF1;
constexpr std::uint8_t WONT = 0xFC;
constexpr std::uint8_t DONT = 0xFE;
constexpr std::size_t kReadChunk = 4096;
// Telnet commands for other options, NOPs and the like that the negotiation
// steps over before it gives up on a peer that never answers the question.
constexpr int kMaxStrayMessages = 32;
// read_message returns this text at end of stream, and is_closed recognises that error only by
// comparing it, so the two uses must stay identical.
constexpr std::string_view kClosed = "The terminal closed the connection";

// WILL 0xFB, WONT 0xFC, DO 0xFD and DONT 0xFE are consecutive bytes.
bool is_option_verb(std::uint8_t b) { return b >= WILL && b <= DONT; }

std::string_view verb_name(std::uint8_t b) {
  switch (b) {
    case WILL: return "WILL";
    case WONT: return "WONT";
    case DO: return "DO";
    case DONT: return "DONT";
    default: return "?";
  }
}

// Where the IAC SE that ends the subnegotiation starting at `from` (the byte
// after IAC SB) ends, IAC IAC pairs stepped over; none while it is missing.
std::optional<std::size_t> subnegotiation_end(const std::vector<std::uint8_t>& p, std::size_t from) {
  // Every IAC skips its following byte, so IAC IAC data pairs never end the scan. Example: FF FA
  // 28 02 07 FF F0 from 2 finds IAC at 5 with SE at 6 and returns 7. A lone trailing IAC stops the
  // loop and gives none, so the caller waits for more bytes.
  std::size_t j = from;
  while (j + 1 < p.size()) {
    if (p[j] == IAC) {
      if (p[j + 1] == SE) return j + 2;
      j += 2;
      continue;
    }
    ++j;
  }
  return std::nullopt;
}

vantrell::Error too_long(std::size_t limit) {
  return vantrell::Error(fmt::format("Inbound message longer than {} bytes", limit));
}

bool is_closed(const vantrell::Error& e) { return e.message() == kClosed; }

// At most n bytes, or fewer when the buffer is shorter; used for log lines.
std::vector<std::uint8_t> head_of(const std::vector<std::uint8_t>& b, std::size_t n) {
  return std::vector<std::uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// The next message of the negotiation. Options other than TN3270E that the
// emulator offers or asks for are refused as Telnet wants it (DONT for WILL,
// WONT for DO); NOP and the other bare commands are skipped. Commands about
// TN3270E, subnegotiations and records go to the caller.
vantrell::Result<Message> next_negotiation_message(Connection& conn) {
  // Every message read counts, refused options included, so a peer gets at most 32 messages before
  // the negotiation fails.
  for (int stray = 0; stray < kMaxStrayMessages; ++stray) {
    auto m = read_message(conn);
    if (!m) return m;
    if (m->kind != Message::Kind::Command) return m;
    if (is_option_verb(m->command)) {
      // Any verb about TN3270E goes back to the caller, which decides whether it is agreement or
      // refusal.
      if (m->option == TN3270E) return m;
      VLOG_DEBUG(kTarget, "Refusing Telnet option {} ({} from the terminal)", m->option, verb_name(m->command));
      // Only WILL and DO get an answer. A WONT or DONT is a refusal that needs none, and answering
      // it could make both sides refuse each other in a loop.
      if (m->command == WILL || m->command == DO) {
        const std::uint8_t answer[] = {IAC, m->command == WILL ? DONT : WONT, m->option};
        auto w = conn.write_all(answer);
        if (!w) return vantrell::Err(w.error());
      }
      continue;
    }
    if (m->command != NOP) VLOG_DEBUG(kTarget, "Ignoring Telnet command {} during the negotiation", m->command);
  }
  VLOG_ERROR(kTarget, "The terminal sent {} Telnet commands without answering the negotiation", kMaxStrayMessages);
  return vantrell::Err(Error::negotiation_error().to_error());
}

// A message that is not the expected subnegotiation: the log line of the
// phase and its error. A refusal of TN3270E is said so in the log.
vantrell::Error wrong_answer(vantrell::Result<Message>& m, SubNegotiationCommand phase,
                             const char* start_log) {
  // A read error other than end of stream is passed back unchanged.
  if (!m) {
    if (!is_closed(m.error())) return m.error();
    // A terminal that leaves is no fault of the session (see peer_left).
    VLOG_DEBUG(kTarget, "The terminal closed the connection during the TN3270E negotiation");
    return Error::sub_negotiation_error(phase).to_error();
  }
  // Only a WONT or DONT TN3270E can arrive here, because next_negotiation_message skips other
  // commands and next_subnegotiation skips WILL and DO.
  if (m->kind == Message::Kind::Command) {
    VLOG_ERROR(kTarget, "The terminal refused TN3270E during the negotiation ({} TN3270E)", verb_name(m->command));
    return Error::negotiation_error().to_error();
  }
  // For a record or an unexpected subnegotiation, the first five bytes are logged, zero-padded
  // when shorter.
  if (start_log != nullptr) {
    std::vector<std::uint8_t> first = head_of(m->bytes, 5);
    first.resize(5, 0);
    VLOG_ERROR(kTarget, "{}{}", start_log, first);
  }
  return Error::sub_negotiation_error(phase).to_error();
}

// The next subnegotiation of the emulator; repeated WILL or DO TN3270E are
// skipped, WONT or DONT TN3270E end the negotiation.
vantrell::Result<Message> next_subnegotiation(Connection& conn) {
  // This budget is separate from the one in next_negotiation_message, so each repeat may itself
  // follow up to 31 stray messages.
  for (int repeated = 0; repeated < kMaxStrayMessages; ++repeated) {
    auto m = next_negotiation_message(conn);
    if (!m) return m;
    if (m->kind == Message::Kind::Command && (m->command == WILL || m->command == DO)) continue;
    return m;
  }
  VLOG_ERROR(kTarget, "The terminal sent {} Telnet commands without answering the negotiation", kMaxStrayMessages);
  return vantrell::Err(Error::negotiation_error().to_error());
}

// False for an error Result too, so callers send every failure through wrong_answer.
bool is_subnegotiation(vantrell::Result<Message>& m, std::initializer_list<std::uint8_t> prefix) {
  return m && m->kind == Message::Kind::SubNegotiation && starts_with(m->bytes, m->bytes.size(), prefix);
}

}  // namespace

vantrell::Result<std::optional<Message>> take_message(std::vector<std::uint8_t>& p, std::size_t limit) {
  const std::size_t n = p.size();
  // An empty buffer is simply nothing yet, not an error.
  if (n == 0) return std::optional<Message>();
  // More than limit bytes with no message complete fails, so a peer cannot grow the buffer without
  // bound.
  auto incomplete = [&]() -> vantrell::Result<std::optional<Message>> {
    if (n > limit) return vantrell::Err(too_long(limit));
    return std::optional<Message>();
  };
  // Bytes are removed only once a whole message is found, so an incomplete parse leaves `pending`
  // untouched for the next read.
  auto take = [&](Message m, std::size_t used) -> vantrell::Result<std::optional<Message>> {
    if (used > limit) return vantrell::Err(too_long(limit));
    p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(used));
    return std::optional<Message>(std::move(m));
  };

  // IAC IAC (escaped data) and IAC EOR (an empty record) fall through to the record loop below.
  if (p[0] == IAC) {
    if (n < 2) return incomplete();
    const std::uint8_t cmd = p[1];
    if (cmd == SB) {
      auto end = subnegotiation_end(p, 2);
      if (!end) return incomplete();
      // The bytes as the terminal meant them: an IAC of the data comes
      // doubled inside the subnegotiation, and counts once.
      Message m{Message::Kind::SubNegotiation, SB, 0, {p[0], p[1]}};
      m.bytes.reserve(*end);
      // Copies up to but not including the final IAC SE and undoubles IAC IAC. Example: FF FA 28
      // 03 FF FF FF F0 gives end 8 and bytes FF FA 28 03 FF FF F0, seven bytes from eight.
      for (std::size_t j = 2; j < *end - 2; ++j) {
        m.bytes.push_back(p[j]);
        if (p[j] == IAC && p[j + 1] == IAC) ++j;
      }
      m.bytes.insert(m.bytes.end(), {IAC, SE});
      return take(std::move(m), *end);
    }
    if (is_option_verb(cmd)) {
      if (n < 3) return incomplete();
      return take(Message{Message::Kind::Command, cmd, p[2], {}}, 3);
    }
    // Every other command (NOP and the like) is two bytes.
    if (cmd != IAC && cmd != EOR) return take(Message{Message::Kind::Command, cmd, 0, {}}, 2);
  }

  Message m{Message::Kind::Record, 0, 0, {}};
  std::size_t i = 0;
  while (true) {
    if (i >= n) return incomplete();
    const std::uint8_t b = p[i];
    if (b != IAC) {
      m.bytes.push_back(b);
      ++i;
      continue;
    }
    // A lone IAC at the end could still become IAC EOR, so the parser waits for more bytes.
    if (i + 1 >= n) return incomplete();
    const std::uint8_t c = p[i + 1];
    if (c == IAC) {
      m.bytes.push_back(IAC);
      i += 2;
    } else if (c == EOR) {
      i += 2;
      break;
    } else if (c == SB) {
      auto end = subnegotiation_end(p, i + 2);
      if (!end) return incomplete();
      // An embedded subnegotiation is consumed whole and dropped from the record.
      VLOG_DEBUG(kTarget, "Ignoring a subnegotiation of {} bytes inside a record", *end - i);
      i = *end;
    } else if (is_option_verb(c)) {
      if (i + 2 >= n) return incomplete();
      VLOG_DEBUG(kTarget, "Ignoring Telnet command {} {} inside a record", verb_name(c), p[i + 2]);
      i += 3;
    } else {
      if (c != NOP) VLOG_DEBUG(kTarget, "Ignoring Telnet command {} inside a record", c);
      i += 2;
    }
  }
  // `i` counts the IAC EOR, but the bytes exclude it. Example: 00 00 00 00 00 7D FF FF FF EF gives
  // the bytes 00×5 7D FF and takes 10.
  return take(std::move(m), i);
}

vantrell::Result<Message> read_message(Connection& conn) {
  auto& pending = conn.pending_input();
  // True at the start because the pending bytes may already hold a whole message left from an
  // earlier read.
  bool may_be_complete = true;
  while (true) {
    // Every message ends with a Telnet command (IAC EOR, IAC SE, or the
    // command itself), so bytes without an IAC cannot complete one: the
    // pending bytes are parsed again only when an IAC came in, and a peer
    // that trickles data does not make each byte cost a parse of them all.
    if (may_be_complete) {
      auto m = take_message(pending);
      if (!m) {
        // After a parse error the buffer is dropped, so the next call does not fail again on the
        // same bytes.
        pending.clear();
        return vantrell::Err(m.error());
      }
      if (*m) return std::move(**m);
    } else if (pending.size() > kMaxInboundMessage) {
      pending.clear();
      return vantrell::Err(fmt::format("Inbound message longer than {} bytes", kMaxInboundMessage));
    }
    std::array<std::uint8_t, kReadChunk> buf;
    auto got = conn.read(buf);
    if (!got) return vantrell::Err(got.error());
    // A zero-byte read means the peer closed the connection; it is reported with kClosed so that
    // is_closed can recognise it.
    if (*got == 0) return vantrell::Err(std::string(kClosed));
    // An IAC just before the new bytes may start a command they finish.
    const std::size_t from = pending.size() < 2 ? 0 : pending.size() - 2;
    pending.insert(pending.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
    may_be_complete = std::find(pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end(), IAC) != pending.end();
  }
}

// Loops until a usable record arrives; only read errors and the end of the stream leave early.
vantrell::Result<std::vector<std::uint8_t>> read_record(Connection& conn) {
  while (true) {
    auto m = read_message(conn);
    if (!m) return vantrell::Err(m.error());
    switch (m->kind) {
      case Message::Kind::Command:
        if (m->command != NOP) {
          if (is_option_verb(m->command))
            VLOG_DEBUG(kTarget, "Ignoring Telnet command {} {}", verb_name(m->command), m->option);
          else
            VLOG_DEBUG(kTarget, "Ignoring Telnet command {}", m->command);
        }
        continue;
      case Message::Kind::SubNegotiation:
        VLOG_DEBUG(kTarget, "Ignoring a subnegotiation of {} bytes", m->bytes.size());
        continue;
      case Message::Kind::Record:
        break;
    }
    // Shorter than the five-byte header, so the data type cannot be read.
    if (m->bytes.size() < 5) {
      VLOG_DEBUG(kTarget, "Ignoring a record of {} bytes, too short for a TN3270E header", m->bytes.size());
      continue;
    }
    // Byte 0 of the header is the data type; only 3270-DATA records reach the caller.
    if (m->bytes[0] != kDataType3270) {
      VLOG_DEBUG(kTarget, "Ignoring an inbound record of data type {:#04x}", m->bytes[0]);
      continue;
    }
    return std::move(m->bytes);
  }
}

// Sends IAC SB TN3270E, the command byte, the data and IAC SE. The reply may be a WONT or DONT
// command or a record as well as a subnegotiation, so callers check its kind.
vantrell::Result<Message> subnegotiation(Connection& conn, std::span<const std::uint8_t> data,
                                         SubNegotiationCommand command) {
  std::vector<std::uint8_t> msg = {IAC, SB, TN3270E, static_cast<std::uint8_t>(command)};
  msg.insert(msg.end(), data.begin(), data.end());
  msg.push_back(IAC);
  msg.push_back(SE);
  VLOG_DEBUG(kTarget, "Sending bytes {}", msg);
  auto written = conn.write_all(msg);
  if (!written) return vantrell::Err(written.error());
  auto got = next_subnegotiation(conn);
  if (got && got->kind != Message::Kind::Command) VLOG_DEBUG(kTarget, "Reading bytes: {}", got->bytes);
  return got;
}

vantrell::Result<EnabledFunctions> negotiate_functions(Connection& conn, std::span<const std::uint8_t> first) {
  // `phases` is the state of each function. `buf` is the emulator's latest FUNCTIONS message.
  // `last_sent` is the code list this side last sent; it stays empty until the first send, so an
  // IS arriving first fails the REQUEST check below.
  NegotiationFunctions phases;
  std::vector<std::uint8_t> buf(first.begin(), first.end());
  std::vector<std::uint8_t> last_sent;
  while (true) {
    // Builds the result from whichever functions ended Enabled; Discarded ones stay false.
    if (phases.all_settled()) {
      EnabledFunctions out;
      out.bind_image = phases.bind_image == NegotiationPhase::Enabled;
      out.data_stream_ctl = phases.data_stream_ctl == NegotiationPhase::Enabled;
      out.responses = phases.responses == NegotiationPhase::Enabled;
      out.scs_ctl_codes = phases.scs_ctl_codes == NegotiationPhase::Enabled;
      out.sysreq = phases.sysreq == NegotiationPhase::Enabled;
      return out;
    }
    const std::size_t n = buf.size();
    // FUNCTIONS IS repeating exactly the list this side requested is the
    // emulator's agreement (RFC 2355): those functions are enabled and
    // nothing more is said.
    if (!last_sent.empty() && starts_with(buf, n, {IAC, SB, TN3270E, 0x03, 0x04})) {
      // The listed codes lie between the five-byte prefix and the trailing IAC SE, with IAC
      // already undoubled by take_message.
      const std::vector<std::uint8_t> listed(buf.begin() + 5, buf.end() - 2);
      if (listed != last_sent) {
        VLOG_ERROR(kTarget, "FUNCTIONS IS {} does not match the functions requested {}", listed, last_sent);
        return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Functions).to_error());
      }
      // Functions in ServerRequest become Enabled and the others Discarded, which settles all
      // five, so the next pass returns.
      for (std::uint8_t code = 0; code < 5; ++code) {
        NegotiationPhase& p = phases.at(code);
        p = p == NegotiationPhase::ServerRequest ? NegotiationPhase::Enabled : NegotiationPhase::Discarded;
      }
      VLOG_INFO(kTarget, "Function negotiated: {}", phases.debug());
      continue;
    }
    // Only FUNCTIONS REQUEST is accepted from here on.
    if (!starts_with(buf, n, {IAC, SB, TN3270E, 0x03, 0x07})) {
      std::vector<std::uint8_t> head = head_of(buf, 5);
      head.resize(5, 0);
      VLOG_ERROR(kTarget, "Unexpected start of data stream: {}", head);
      return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Functions).to_error());
    }
    // Stops before the trailing IAC SE; codes above 4 are logged and skipped.
    for (std::size_t i = 5; i + 2 < n; ++i) {
      const std::uint8_t b = buf[i];
      if (b <= 4) {
        phases.at(b) = update_after_receiving(phases.at(b));
      } else {
        VLOG_WARN(kTarget, "Requested unknown function: {}", b);
      }
    }

    // This side's turn. Example: a first REQUEST {2, 4} leaves every function Unknown or
    // ClientRequest, so all five become ServerRequest and REQUEST 00 01 02 03 04 goes out. If the
    // emulator then answers REQUEST {2, 4}, functions 2 and 4 become Enabled and 0, 1 and 3
    // Discarded, and IS 02 04 is sent.
    for (std::uint8_t code = 0; code < 5; ++code) {
      NegotiationPhase& p = phases.at(code);
      if (p == NegotiationPhase::Unknown || p == NegotiationPhase::ClientRequest)
        p = NegotiationPhase::ServerRequest;
      else if (p == NegotiationPhase::ServerRequest)
        p = NegotiationPhase::Discarded;
    }
    VLOG_INFO(kTarget, "Function negotiated: {}", phases.debug());

    const bool settled = phases.all_settled();
    // IS when everything is settled; otherwise another REQUEST.
    std::vector<std::uint8_t> msg = {IAC, SB, TN3270E, 0x03, static_cast<std::uint8_t>(settled ? 0x04 : 0x07)};
    last_sent = phases.to_bytes();
    msg.insert(msg.end(), last_sent.begin(), last_sent.end());
    msg.push_back(IAC);
    msg.push_back(SE);
    VLOG_DEBUG(kTarget, "Sending bytes {}", msg);
    auto written = conn.write_all(msg);
    if (!written) return vantrell::Err(written.error());

    // Once settled, nothing more is read; the next pass returns the result.
    if (!settled) {
      auto got = next_subnegotiation(conn);
      if (!got || got->kind != Message::Kind::SubNegotiation)
        return vantrell::Err(wrong_answer(got, SubNegotiationCommand::Functions, nullptr));
      VLOG_DEBUG(kTarget, "Reading bytes: {}", got->bytes);
      buf = std::move(got->bytes);
    }
  }
}

// The order is fixed: DO TN3270E, then DEVICE-TYPE SEND, REQUEST and IS, then the FUNCTIONS
// exchange.
vantrell::Result<EnabledFunctions> negotiate_tn3270e(Connection& conn) {
  const std::uint8_t ask[] = {IAC, DO, TN3270E};
  VLOG_DEBUG(kTarget, "Sending: {}", std::vector<std::uint8_t>(std::begin(ask), std::end(ask)));
  if (auto w = conn.write_all(ask); !w) return vantrell::Err(w.error());
  auto answer = next_negotiation_message(conn);
  if (!answer) return vantrell::Err(answer.error());
  if (answer->kind != Message::Kind::Command) {
    VLOG_ERROR(kTarget, "The terminal sent data instead of answering DO TN3270E: {}", head_of(answer->bytes, 16));
    return vantrell::Err(Error::negotiation_error().to_error());
  }
  // Any verb other than WILL, including a DO TN3270E from the terminal, ends the session here.
  if (answer->command != WILL) {
    VLOG_ERROR(kTarget, "The terminal refused TN3270E ({} TN3270E): it cannot be served", verb_name(answer->command));
    return vantrell::Err(Error::negotiation_error().to_error());
  }
  VLOG_INFO(kTarget, "Negotiated TN3270E option successfully.");
  VLOG_INFO(kTarget, "Negotiating TN3270E functions.");

  // Sent as IAC SB TN3270E SEND DEVICE-TYPE IAC SE, since the command byte is Send and this data
  // byte is DEVICE-TYPE.
  const std::uint8_t send_device_type[] = {0x02};
  auto got = subnegotiation(conn, send_device_type, SubNegotiationCommand::Send);
  if (!is_subnegotiation(got, {IAC, SB, TN3270E, 0x02, 0x07}))
    return vantrell::Err(wrong_answer(got, SubNegotiationCommand::Send, "Unexpected start of data stream: "));

  // DEVICE-TYPE REQUEST <type> [CONNECT <resource> | ASSOCIATE <device>]:
  // the type is the text before CONNECT (0x01) or ASSOCIATE (0x00). Every
  // terminal gets this system's one device name whatever it asked for.
  const auto& req = got->bytes;
  std::string text;
  // Byte 5 is the first byte after IAC SB TN3270E DEVICE-TYPE REQUEST.
  std::size_t i = 5;
  for (; i + 2 < req.size(); ++i) {
    if (req[i] == 0x01 || req[i] == 0x00) break;
    terminal::field::append_latin1(text, req[i]);
  }
  // The requested resource name only goes to the log; it does not change the reply.
  if (i + 2 < req.size()) {
    std::string asked;
    for (std::size_t k = i + 1; k + 2 < req.size(); ++k) terminal::field::append_latin1(asked, req[k]);
    VLOG_INFO(kTarget, "The terminal asked to {} \"{}\"; it is given the device name {}",
              req[i] == 0x01 ? "connect to" : "associate with", asked, kDeviceName);
  }
  auto device = DeviceType::parse(text);
  if (!device) {
    // The terminal is told why before the session ends: DEVICE-TYPE REJECT
    // REASON INV-DEVICE-TYPE. Whether that write succeeds changes nothing.
    const std::vector<std::uint8_t> reject = {IAC, SB, TN3270E, 0x02 /* DEVICE-TYPE */, 0x06 /* REJECT */,
                                              0x05 /* REASON */, kReasonInvDeviceType, IAC, SE};
    VLOG_DEBUG(kTarget, "Sending bytes {}", reject);
    (void)conn.write_all(reject);
    return vantrell::Err(device.error());
  }

  // DEVICE-TYPE IS, the type text, CONNECT (0x01) and kDeviceName. The command byte DeviceType
  // makes the wire form IAC SB TN3270E 02 04 ... IAC SE.
  std::vector<std::uint8_t> data = {0x04};
  std::string type_text = device->to_string();
  data.insert(data.end(), type_text.begin(), type_text.end());
  data.push_back(0x01);
  data.insert(data.end(), kDeviceName.begin(), kDeviceName.end());
  got = subnegotiation(conn, data, SubNegotiationCommand::DeviceType);
  // The emulator's next step must be FUNCTIONS REQUEST; anything else fails as a Functions error.
  if (!is_subnegotiation(got, {IAC, SB, TN3270E, 0x03, 0x07})) {
    if (got && got->kind != Message::Kind::Command) VLOG_ERROR(kTarget, "Expected functions subnegotiation");
    return vantrell::Err(wrong_answer(got, SubNegotiationCommand::Functions, nullptr));
  }
  return negotiate_functions(conn, got->bytes);
}

namespace {

// The record; its bytes are logged unless they hold a dark field's data.
std::vector<std::uint8_t> make_record(std::uint8_t command, std::optional<std::span<const std::uint8_t>> data,
                                      const WriteControl& wcc, bool dark) {
  // A five-byte zero header (data type 3270-DATA, sequence 0), then the command and the WCC byte.
  // With no data, the record is just these and nothing is logged.
  std::vector<std::uint8_t> rec = {0x00, 0x00, 0x00, 0x00, 0x00, command, wcc.to_byte()};
  if (data) {
    rec.insert(rec.end(), data->begin(), data->end());
    if (dark)
      VLOG_DEBUG(kTarget, "Sending data: {} bytes of a screen with dark fields (not shown)", rec.size());
    else
      VLOG_DEBUG(kTarget, "Sending data: {}", rec);
  }
  std::vector<std::uint8_t> out;
  // The capacity guesses one doubled byte in eight plus the closing IAC EOR; vector growth covers
  // more.
  out.reserve(rec.size() + rec.size() / 8 + 2);
  for (auto b : rec) {
    out.push_back(b);
    // Every 0xFF byte, header and WCC included, is sent twice so the peer reads it as data, not as
    // a command.
    if (b == IAC) out.push_back(IAC);
  }
  out.push_back(IAC);
  out.push_back(EOR);
  return out;
}

// Only a hidden field that holds text makes the screen unfit for the log.
bool has_dark_field(const Screen& screen) {
  return std::any_of(screen.fields.begin(), screen.fields.end(),
                     [](const auto& f) { return f.hidden && !f.content.empty(); });
}

}  // namespace

std::vector<std::uint8_t> build_record(std::uint8_t command, std::optional<std::span<const std::uint8_t>> data,
                                       const WriteControl& wcc) {
  // Always logs the data, since it has no Screen to check for dark fields.
  return make_record(command, data, wcc, false);
}

vantrell::Result<void> send_data(Connection& conn, std::uint8_t command,
                                 std::optional<std::span<const std::uint8_t>> data, const WriteControl& wcc) {
  return conn.write_all(build_record(command, data, wcc));
}

vantrell::Result<void> send_erase_write(Connection& conn, std::span<const std::uint8_t> data,
                                        const WriteControl& wcc) {
  return send_data(conn, kCmdEraseWrite, data, wcc);
}

vantrell::Result<void> send_write(Connection& conn, std::span<const std::uint8_t> data, const WriteControl& wcc) {
  return send_data(conn, kCmdWrite, data, wcc);
}

vantrell::Result<void> send_screen_erase_write(Connection& conn, const Screen& screen, const WriteControl& wcc) {
  auto image = screen.to_bytes();
  // Goes to make_record directly so that a screen with dark fields is never logged.
  return conn.write_all(
      make_record(kCmdEraseWrite, std::span<const std::uint8_t>(image), wcc, has_dark_field(screen)));
}

vantrell::Result<void> send_screen_write(Connection& conn, const Screen& screen, const WriteControl& wcc) {
  auto image = screen.to_bytes();
  return conn.write_all(make_record(kCmdWrite, std::span<const std::uint8_t>(image), wcc, has_dark_field(screen)));
}

vantrell::Result<void> send_erase(Connection& conn, const WriteControl& wcc) {
  // Without data the record carries only the header, the command and the WCC.
  return send_data(conn, kCmdEraseWrite, std::nullopt, wcc);
}

vantrell::Result<void> send_erase_unprotected(Connection& conn, const WriteControl& wcc) {
  return send_data(conn, kCmdEraseAllUnprotected, std::nullopt, wcc);
}

// A Write with no data, so only the WCC's effects reach the terminal.
vantrell::Result<void> send_control(Connection& conn, const WriteControl& wcc) {
  return send_data(conn, kCmdWrite, std::nullopt, wcc);
}

}  // namespace dorvane::tn3270e

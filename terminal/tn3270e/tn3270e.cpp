#include "terminal/tn3270e/tn3270e.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"

namespace dorvane::tn3270e {

namespace {

constexpr const char* kTarget = "dorvane::tn3270e";
constexpr std::uint8_t IAC = 0xFF;
constexpr std::uint8_t SB = 0xFA;
constexpr std::uint8_t SE = 0xF0;
constexpr std::uint8_t DO = 0xFD;
constexpr std::uint8_t WILL = 0xFB;
constexpr std::uint8_t EOR = 0xEF;
constexpr std::uint8_t TN3270E = 0x28;
constexpr std::size_t kBufferSize = 512;

bool starts_with(std::span<const std::uint8_t> msg, std::size_t n, std::initializer_list<std::uint8_t> prefix) {
  if (n < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), msg.begin());
}

std::vector<std::uint8_t> first_bytes(std::span<const std::uint8_t> buf, std::size_t n) {
  return std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(n, buf.size())));
}

}  // namespace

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

NegotiationPhase& NegotiationFunctions::at(std::uint8_t code) {
  switch (code) {
    case 0: return bind_image;
    case 1: return data_stream_ctl;
    case 2: return responses;
    case 3: return scs_ctl_codes;
    default: return sysreq;
  }
}

bool NegotiationFunctions::all_settled() const {
  return is_settled(bind_image) && is_settled(data_stream_ctl) && is_settled(responses) &&
         is_settled(scs_ctl_codes) && is_settled(sysreq);
}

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

std::string DeviceType::to_string() const {
  return printer ? std::string("IBM-3287-1") : std::string(terminal_type_text(terminal));
}

std::uint8_t Header::ResponseFlag::to_byte() const {
  if (form == Form::Request) return request_code;
  return negative ? 0x01 : 0x00;
}

std::array<std::uint8_t, 5> Header::to_bytes() const {
  return {data_type, static_cast<std::uint8_t>(request_flag ? 0x01 : 0x00), response_flag.to_byte(),
          static_cast<std::uint8_t>(seq_number >> 8), static_cast<std::uint8_t>(seq_number & 0xFF)};
}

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

vantrell::Result<std::size_t> subnegotiation(Connection& conn, std::span<const std::uint8_t> data,
                                             SubNegotiationCommand command, std::span<std::uint8_t> buf) {
  std::vector<std::uint8_t> msg = {IAC, SB, TN3270E, static_cast<std::uint8_t>(command)};
  msg.insert(msg.end(), data.begin(), data.end());
  msg.push_back(IAC);
  msg.push_back(SE);
  VLOG_DEBUG(kTarget, "Sending bytes {}", msg);
  auto written = conn.write_all(msg);
  if (!written) return vantrell::Err(written.error());
  auto got = conn.read(buf);
  if (!got) return vantrell::Err(got.error());
  VLOG_DEBUG(kTarget, "Reading bytes: {}", first_bytes(buf, *got));
  return *got;
}

vantrell::Result<EnabledFunctions> negotiate_functions(Connection& conn, std::span<std::uint8_t> buf,
                                                       std::size_t received) {
  NegotiationFunctions phases;
  std::size_t n = std::min(received, buf.size());
  while (true) {
    if (phases.all_settled()) {
      EnabledFunctions out;
      out.bind_image = phases.bind_image == NegotiationPhase::Enabled;
      out.data_stream_ctl = phases.data_stream_ctl == NegotiationPhase::Enabled;
      out.responses = phases.responses == NegotiationPhase::Enabled;
      out.scs_ctl_codes = phases.scs_ctl_codes == NegotiationPhase::Enabled;
      out.sysreq = phases.sysreq == NegotiationPhase::Enabled;
      return out;
    }
    if (!starts_with(buf, n, {IAC, SB, TN3270E, 0x03, 0x07})) {
      VLOG_ERROR(kTarget, "Unexpected start of data stream: {}", first_bytes(buf, 5));
      return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Functions).to_error());
    }
    bool ended = false;
    for (std::size_t i = 5; i < n; ++i) {
      std::uint8_t b = buf[i];
      if (b == IAC && i + 1 < n && buf[i + 1] == SE) {
        ended = true;
        break;
      }
      if (b <= 4) {
        phases.at(b) = update_after_receiving(phases.at(b));
      } else {
        VLOG_WARN(kTarget, "Requested unknown function: {}", b);
      }
    }
    if (!ended) return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Functions).to_error());

    for (std::uint8_t code = 0; code < 5; ++code) {
      NegotiationPhase& p = phases.at(code);
      if (p == NegotiationPhase::Unknown || p == NegotiationPhase::ClientRequest)
        p = NegotiationPhase::ServerRequest;
      else if (p == NegotiationPhase::ServerRequest)
        p = NegotiationPhase::Discarded;
    }
    VLOG_INFO(kTarget, "Function negotiated: {}", phases.debug());

    const bool settled = phases.all_settled();
    std::vector<std::uint8_t> msg = {IAC, SB, TN3270E, 0x03, static_cast<std::uint8_t>(settled ? 0x04 : 0x07)};
    auto codes = phases.to_bytes();
    msg.insert(msg.end(), codes.begin(), codes.end());
    msg.push_back(IAC);
    msg.push_back(SE);
    VLOG_DEBUG(kTarget, "Sending bytes {}", msg);
    auto written = conn.write_all(msg);
    if (!written) return vantrell::Err(written.error());

    if (!settled) {
      auto got = conn.read(buf.first(std::min(buf.size(), kBufferSize)));
      if (!got) return vantrell::Err(got.error());
      n = *got;
      VLOG_DEBUG(kTarget, "Reading bytes: {}", first_bytes(buf, n));
    }
  }
}

vantrell::Result<EnabledFunctions> negotiate_tn3270e(Connection& conn) {
  auto agreed = conn.negotiate_option(DO, WILL, TN3270E);
  if (!agreed) return vantrell::Err(agreed.error());
  if (!*agreed) return vantrell::Err(Error::negotiation_error().to_error());
  VLOG_INFO(kTarget, "Negotiated TN3270E option successfully.");
  VLOG_INFO(kTarget, "Negotiating TN3270E functions.");

  std::vector<std::uint8_t> buf(kBufferSize, 0);
  const std::uint8_t send_device_type[] = {0x02};
  auto got = subnegotiation(conn, send_device_type, SubNegotiationCommand::Send, buf);
  if (!got) return vantrell::Err(got.error());
  std::size_t n = *got;

  if (!starts_with(buf, n, {IAC, SB, TN3270E, 0x02, 0x07})) {
    VLOG_ERROR(kTarget, "Unexpected start of data stream: {}", first_bytes(buf, 5));
    return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Send).to_error());
  }
  // n >= 5 here, so the last two bytes exist.
  if (buf[n - 2] != IAC || buf[n - 1] != SE) {
    VLOG_ERROR(kTarget, "Unexpected end of data stream: {}", std::vector<std::uint8_t>{buf[n - 2], buf[n - 1]});
    return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Send).to_error());
  }
  // Bytes 5 .. n-3, Latin-1; with n == 5 or 6 the text is empty (the final
  // IAC SE overlaps the REQUEST header).
  std::string text;
  for (std::size_t i = 5; i + 2 < n; ++i) terminal::field::append_latin1(text, buf[i]);
  auto device = DeviceType::parse(text);
  if (!device) return vantrell::Err(device.error());

  std::vector<std::uint8_t> data = {0x04};
  std::string type_text = device->to_string();
  data.insert(data.end(), type_text.begin(), type_text.end());
  data.push_back(0x01);
  data.insert(data.end(), kDeviceName.begin(), kDeviceName.end());
  got = subnegotiation(conn, data, SubNegotiationCommand::DeviceType, buf);
  if (!got) return vantrell::Err(got.error());
  n = *got;
  if (!starts_with(buf, n, {IAC, SB, TN3270E, 0x03, 0x07})) {
    VLOG_ERROR(kTarget, "Expected functions subnegotiation");
    return vantrell::Err(Error::sub_negotiation_error(SubNegotiationCommand::Functions).to_error());
  }
  return negotiate_functions(conn, buf, n);
}

std::vector<std::uint8_t> build_record(std::uint8_t command, std::optional<std::span<const std::uint8_t>> data,
                                       const WriteControl& wcc) {
  std::vector<std::uint8_t> rec = {0x00, 0x00, 0x00, 0x00, 0x00, command, wcc.to_byte()};
  if (data) {
    rec.insert(rec.end(), data->begin(), data->end());
    VLOG_DEBUG(kTarget, "Sending data: {}", rec);
  }
  std::vector<std::uint8_t> out;
  out.reserve(rec.size() + rec.size() / 8 + 2);
  for (auto b : rec) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
  }
  out.push_back(IAC);
  out.push_back(EOR);
  return out;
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
  return send_data(conn, kCmdEraseWrite, std::span<const std::uint8_t>(image), wcc);
}

vantrell::Result<void> send_screen_write(Connection& conn, const Screen& screen, const WriteControl& wcc) {
  auto image = screen.to_bytes();
  return send_data(conn, kCmdWrite, std::span<const std::uint8_t>(image), wcc);
}

vantrell::Result<void> send_erase(Connection& conn, const WriteControl& wcc) {
  return send_data(conn, kCmdEraseWrite, std::nullopt, wcc);
}

vantrell::Result<void> send_erase_unprotected(Connection& conn, const WriteControl& wcc) {
  return send_data(conn, kCmdEraseAllUnprotected, std::nullopt, wcc);
}

vantrell::Result<void> send_control(Connection& conn, const WriteControl& wcc) {
  return send_data(conn, kCmdWrite, std::nullopt, wcc);
}

}  // namespace dorvane::tn3270e

#include "host/options.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace vantrell::host {

namespace {

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535)
    return Err(fmt::format("invalid port \"{}\": expected a number from 0 to 65535", text));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<std::pair<std::string, std::uint16_t>> parse_listen(std::string_view text) {
  std::string_view address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Err(fmt::format("invalid listen address \"{}\": expected [ADDR]:PORT", text));
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return Err(fmt::format("invalid listen address \"{}\": expected ADDR:PORT", text));
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (address.empty()) return Err(fmt::format("invalid listen address \"{}\": the address is empty", text));
  auto p = parse_port(port);
  if (!p) return Err(p.error());
  return std::pair<std::string, std::uint16_t>(std::string(address), *p);
}

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options o;
  bool listen_given = false;
  bool address_or_port_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    static constexpr std::string_view kWithValue[] = {"--listen",   "--address", "--port",     "--unix",
                                                      "--tls-cert", "--tls-key", "--root",     "--log-level"};
    bool known = false;
    for (auto k : kWithValue) known = known || name == k;
    if (!known) return Err(fmt::format("unknown option \"{}\" (see --help)", arg));
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) return Err(fmt::format("option {} needs a value", name));
      value = args[++i];
    }

    if (name == "--listen") {
      auto l = parse_listen(value);
      if (!l) return Err(l.error());
      o.address = l->first;
      o.port = l->second;
      listen_given = true;
    } else if (name == "--address") {
      if (value.empty()) return Err("option --address needs a non-empty value");
      o.address = std::string(value);
      address_or_port_given = true;
    } else if (name == "--port") {
      auto p = parse_port(value);
      if (!p) return Err(p.error());
      o.port = *p;
      address_or_port_given = true;
    } else if (name == "--unix") {
      if (value.empty()) return Err("option --unix needs a non-empty path");
      o.unix_path = std::filesystem::path(value);
    } else if (name == "--tls-cert") {
      o.tls_cert = std::string(value);
    } else if (name == "--tls-key") {
      o.tls_key = std::string(value);
    } else if (name == "--root") {
      if (value.empty()) return Err("option --root needs a non-empty path");
      o.root = std::filesystem::path(value);
    } else if (name == "--log-level") {
      if (!log::parse_level(value, o.log_level))
        return Err(fmt::format("invalid log level \"{}\": expected error, warn, info, debug, trace or off", value));
    }
  }
  if (listen_given && address_or_port_given)
    return Err("--listen cannot be combined with --address or --port");
  if (o.tls_cert.has_value() != o.tls_key.has_value())
    return Err("--tls-cert and --tls-key must be given together");
  return o;
}

std::string usage(std::string_view program) {
  return fmt::format(
      "Usage: {} [OPTIONS]\n"
      "Serves the transactions of a configuration root to 3270 terminal emulators\n"
      "(TN3270E), one process per terminal session.\n"
      "\n"
      "Options:\n"
      "  --listen ADDR:PORT   TCP address to accept terminals on (default {}:{};\n"
      "                       an IPv6 address is written [ADDR]:PORT; port 0 lets\n"
      "                       the system choose, the log shows the port taken)\n"
      "  --address ADDR       the TCP address alone (default {})\n"
      "  --port PORT          the TCP port alone (default {})\n"
      "  --tls-cert FILE      serve TLS on the TCP listener with this PEM certificate\n"
      "                       chain (requires --tls-key)\n"
      "  --tls-key FILE       the PEM private key of the certificate\n"
      "  --unix PATH          also accept terminals on this Unix-domain socket\n"
      "  --root DIR           configuration root (directory with config.toml); by\n"
      "                       default the root named by\n"
      "                       $HOME/.cache/vantrell/cobol_roots/CURRENT\n"
      "  --log-level LEVEL    error, warn, info (default), debug, trace or off\n"
      "  -h, --help           show this text\n",
      program, kDefaultAddress, kDefaultPort, kDefaultAddress, kDefaultPort);
}

}  // namespace vantrell::host

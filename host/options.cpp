/*
 * Turns the host's command-line arguments into Options, checking each value as it is read: ports,
 * counts, octal modes, durations in seconds with at most three decimals, and listen addresses
 * written ADDR:PORT or [ADDR]:PORT. parse_options walks the arguments once, taking an option's
 * value after '=' or from the next argument, so a repeated option simply overwrites the earlier
 * one. Combinations of options are checked only after the loop, so their order on the command line
 * does not matter. usage builds the help text from the kDefault constants, with durations shown
 * through seconds_text.
 */
#include "host/options.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace vantrell::host {

namespace {

// The whole text must be digits: std::from_chars takes no sign or leading space, and `ptr != end`
// refuses trailing characters. Empty text is refused on its own test, and "70000" parses but fails
// the bound; "0" is accepted.
Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535)
    return Err(fmt::format("invalid port \"{}\": expected a number from 0 to 65535", text));
  return static_cast<std::uint16_t>(value);
}

// Same checks as parse_port, with a lower bound instead of 65535; a number too large for unsigned
// makes from_chars report out of range and is refused. With min 1, "0" fails.
Result<unsigned> parse_count(std::string_view name, std::string_view text, unsigned min) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min)
    return Err(fmt::format("invalid value \"{}\" for {}: expected a whole number of at least {}", text, name, min));
  return value;
}

// Whole seconds print without a fraction (30000 ms gives "30"); any other value goes through a
// double, so 500 ms gives "0.5".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

Result<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  // Whole seconds, then at most three decimals: no floating point, so "0.1"
  // is exactly 100 ms and nothing overflows.
  const auto bad = [&] {
    return Err(fmt::format("invalid duration \"{}\": expected seconds, such as 30 or 0.5", text));
  };
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Refuses both "" (no dot, so whole and frac are empty) and "." alone; ".5" and "5" pass this
  // test.
  if (whole.empty() && frac.empty()) return bad();
  std::uint64_t secs = 0;
  if (!whole.empty()) {
    auto [ptr, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), secs);
    // A sign, a space or a value past the range of uint64 makes from_chars fail or stop early, and
    // either refuses the text.
    if (ec != std::errc() || ptr != whole.data() + whole.size()) return bad();
  }
  // A dot needs one to three digits after it: "5." and "0.1234" are refused.
  if (dot != std::string_view::npos && (frac.empty() || frac.size() > 3)) return bad();
  std::uint64_t ms = 0;
  // Always three steps, so missing decimals count as zeros: for "1.25" ms goes 2, 25, 250, and the
  // result is 1 * 1000 + 250 = 1250 ms.
  for (size_t i = 0; i < 3; ++i) {
    ms *= 10;
    if (i < frac.size()) {
      if (frac[i] < '0' || frac[i] > '9') return bad();
      ms += static_cast<std::uint64_t>(frac[i] - '0');
    }
  }
  // A week is far more than any of these bounds needs; past it the arithmetic
  // of deadlines could overflow.
  if (secs > 7 * 24 * 3600) return bad();
  // secs is at most 604800 here, so secs * 1000 + ms stays below 605 million and fits int64
  // without loss.
  return std::chrono::milliseconds(static_cast<std::int64_t>(secs * 1000 + ms));
}

// Splits the text into address and port, the port going through parse_port and its error returned
// unchanged.
Result<std::pair<std::string, std::uint16_t>> parse_listen(std::string_view text) {
  std::string_view address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The bracketed form must be followed at once by ':' and then the port: "[::1]" and "[::1]x23"
    // are refused, "[::1]:3270" gives address "::1" and port "3270".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Err(fmt::format("invalid listen address \"{}\": expected [ADDR]:PORT", text));
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Without brackets the last colon splits, so "host:23" gives "host" and "23", and "::1:23"
    // gives address "::1".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return Err(fmt::format("invalid listen address \"{}\": expected ADDR:PORT", text));
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Catches ":23" and "[]:23"; an empty port such as "host:" is refused by parse_port instead.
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
    // These two take no value; "--help=x" is split at '=' below and then refused as unknown, since
    // "--help" is not among the options with a value.
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    if (arg == "--settle") {
      o.settle = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Only options starting with "--" are split at '=': "--port=23" gives name "--port" and value
    // "23", and "--port=" gives an empty value that each option's own check then judges.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    static constexpr std::string_view kWithValue[] = {
        "--listen",        "--address",          "--port",         "--unix",         "--unix-mode",
        "--tls-cert",      "--tls-key",          "--root",         "--log-level",    "--write-timeout",
        "--tls-timeout",   "--negotiation-timeout", "--idle-timeout", "--keepalive",  "--lock-wait",
        "--max-sessions"};
    bool known = false;
    for (auto k : kWithValue) known = known || name == k;
    // Covers any argument not listed, a stray value among them.
    if (!known) return Err(fmt::format("unknown option \"{}\" (see --help)", arg));
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) return Err(fmt::format("option {} needs a value", name));
      // The next argument is taken as the value whatever it looks like: in "--root --settle",
      // "--settle" becomes the root path.
      value = args[++i];
    }

    if (name == "--listen") {
      auto l = parse_listen(value);
      if (!l) return Err(l.error());
      // --listen sets address and port together; mixing it with --address or --port is refused
      // only after the loop.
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
    } else if (name == "--unix-mode") {
      unsigned mode = 0;
      const char* end = value.data() + value.size();
      // Parsed in base 8, so "0660" and "660" both give 0660; a digit 8 or 9 stops the parse and
      // the text is refused.
      auto [ptr, ec] = std::from_chars(value.data(), end, mode, 8);
      if (value.empty() || ec != std::errc() || ptr != end || mode > 0777)
        return Err(fmt::format("invalid mode \"{}\" for --unix-mode: expected octal permissions such as 0660", value));
      o.unix_mode = mode;
    } else if (name == "--max-sessions") {
      auto n = parse_count(name, value, 1);
      if (!n) return Err(n.error());
      o.max_sessions = *n;
    } else if (name == "--write-timeout" || name == "--tls-timeout" || name == "--negotiation-timeout" ||
               name == "--idle-timeout" || name == "--keepalive" || name == "--lock-wait") {
      auto d = parse_seconds(value);
      if (!d) return Err(fmt::format("option {}: {}", name, d.error().message()));
      if (name == "--write-timeout") o.write_timeout = *d;
      if (name == "--tls-timeout") o.tls_timeout = *d;
      if (name == "--negotiation-timeout") o.negotiation_timeout = *d;
      if (name == "--idle-timeout") o.idle_timeout = *d;
      if (name == "--keepalive") o.keepalive = *d;
      // The other durations may be 0, which turns their bound off; only the lock wait requires a
      // value above 0.
      if (name == "--lock-wait") {
        // A wait without end could join two sessions that wait for each other.
        if (d->count() == 0) return Err("option --lock-wait: the wait for a data file needs a bound above 0");
        o.lock_wait = *d;
      }
    } else if (name == "--log-level") {
      if (!log::parse_level(value, o.log_level))
        return Err(fmt::format("invalid log level \"{}\": expected error, warn, info, debug, trace or off", value));
    }
  }
  // Tested here, after every argument, so "--port 23 --listen a:1" and the reverse order are both
  // refused.
  if (listen_given && address_or_port_given)
    return Err("--listen cannot be combined with --address or --port");
  // Either both files or neither: one alone is refused.
  if (o.tls_cert.has_value() != o.tls_key.has_value())
    return Err("--tls-cert and --tls-key must be given together");
  return o;
}

// The placeholders are filled in order, the address and port twice each (for --listen, then
// --address and --port), the Unix mode as four octal digits and every duration through
// seconds_text.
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
      "  --unix-mode MODE     file mode of the Unix socket, octal (default {:04o}:\n"
      "                       owner and group may connect)\n"
      "  --log-level LEVEL    error, warn (default), info, debug, trace or off;\n"
      "                       info logs every command, to follow sessions\n"
      "\n"
      "Bounds (durations in seconds, fractions allowed; 0 turns a bound off):\n"
      "  --write-timeout S    a write to a terminal that cannot finish within S\n"
      "                       fails and ends the session (default {})\n"
      "  --tls-timeout S      time for the TLS handshake (default {})\n"
      "  --negotiation-timeout S\n"
      "                       time for the TN3270E negotiation (default {})\n"
      "  --idle-timeout S     end a session whose terminal sends nothing for S\n"
      "                       while the session waits for it (default {}: off)\n"
      "  --keepalive S        TCP keep-alive: probe a connection idle for S\n"
      "                       (default {})\n"
      "  --lock-wait S        how long a command waits for a data file that\n"
      "                       another session holds (default {}; above 0)\n"
      "  --max-sessions N     sessions at once; a connection past them is closed\n"
      "                       at once (default {})\n"
      "  --settle             write into the data files what their folders'\n"
      "                       journals keep (after a crash), sync them, say\n"
      "                       what was done, and exit without serving: run it\n"
      "                       before batch jobs; refused (exit 1) while a host\n"
      "                       serves the root\n"
      "  -h, --help           show this text\n",
      program, kDefaultAddress, kDefaultPort, kDefaultAddress, kDefaultPort, kDefaultUnixMode,
      seconds_text(kDefaultWriteTimeout), seconds_text(kDefaultTlsTimeout), seconds_text(kDefaultNegotiationTimeout),
      seconds_text(kDefaultIdleTimeout), seconds_text(kDefaultKeepalive), seconds_text(kDefaultLockWait),
      kDefaultMaxSessions);
}

}  // namespace vantrell::host

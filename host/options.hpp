// Command line of vantrell-host.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/log.hpp"

namespace vantrell::host {

inline constexpr std::string_view kDefaultAddress = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 3270;

// Defaults of the bounds that keep a peer from holding a session or the
// host. A zero duration turns a bound off.
inline constexpr std::chrono::milliseconds kDefaultWriteTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultTlsTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultNegotiationTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{0};
inline constexpr std::chrono::milliseconds kDefaultKeepalive{60'000};
inline constexpr std::chrono::milliseconds kDefaultLockWait{30'000};
inline constexpr unsigned kDefaultMaxSessions = 2000;
inline constexpr unsigned kDefaultUnixMode = 0660;

struct Options {
  // TCP listener: terminals connect here (over TLS when a certificate is given).
  std::string address{kDefaultAddress};
  std::uint16_t port = kDefaultPort;
  // Optional Unix-domain listener, in addition to TCP.
  std::optional<std::filesystem::path> unix_path;
  // Both or neither: PEM certificate chain and PEM private key.
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  // Explicit configuration root; the current root (CURRENT) when absent.
  std::optional<std::filesystem::path> root;
  // File mode of the Unix-domain socket: who may connect to it.
  unsigned unix_mode = kDefaultUnixMode;
  // Warnings and errors only: records of every command (info) are for
  // following sessions, and at a steady load would fill a disk.
  log::Level log_level = log::Level::Warn;
  // How long one write to a terminal may take.
  std::chrono::milliseconds write_timeout = kDefaultWriteTimeout;
  // How long the TLS handshake may take, from the accept.
  std::chrono::milliseconds tls_timeout = kDefaultTlsTimeout;
  // How long the TN3270E negotiation may take, from its start.
  std::chrono::milliseconds negotiation_timeout = kDefaultNegotiationTimeout;
  // How long a terminal may send nothing while the session waits for it.
  std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout;
  // Idle time of a TCP connection before keep-alive probes start.
  std::chrono::milliseconds keepalive = kDefaultKeepalive;
  // How long a command waits for a data file that another session holds.
  std::chrono::milliseconds lock_wait = kDefaultLockWait;
  // Sessions running at once; a connection past it is closed at once.
  unsigned max_sessions = kDefaultMaxSessions;
  bool help = false;
  // Write what the data folders' journals keep, sync the files, say what
  // was done, and exit (for an operator; refused while a host serves the
  // root).
  bool settle = false;

  bool tls() const { return tls_cert.has_value(); }
};

// Parses the arguments after the program name. Every option takes its value
// either as the next argument or after "=" (--port=2323).
Result<Options> parse_options(std::span<const std::string_view> args);

// Splits "ADDR:PORT"; ADDR may be a bracketed IPv6 literal ("[::1]:3270").
Result<std::pair<std::string, std::uint16_t>> parse_listen(std::string_view text);

// A duration given in seconds, with an optional fraction ("10", "0.5").
Result<std::chrono::milliseconds> parse_seconds(std::string_view text);

std::string usage(std::string_view program);

}  // namespace vantrell::host

// Command line of vantrell-host.
#pragma once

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
  log::Level log_level = log::Level::Info;
  bool help = false;

  bool tls() const { return tls_cert.has_value(); }
};

// Parses the arguments after the program name. Every option takes its value
// either as the next argument or after "=" (--port=2323).
Result<Options> parse_options(std::span<const std::string_view> args);

// Splits "ADDR:PORT"; ADDR may be a bracketed IPv6 literal ("[::1]:3270").
Result<std::pair<std::string, std::uint16_t>> parse_listen(std::string_view text);

std::string usage(std::string_view program);

}  // namespace vantrell::host

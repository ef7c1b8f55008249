// vantrell-host: accepts 3270 terminal emulators and runs one session of
// libvantrell per terminal, each in a process of its own.
#include <csignal>
#include <cstddef>  // libcob's header uses size_t without including its definition
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <libcob.h>

#include "config/fresh.hpp"
#include "config/lib.hpp"
#include "host/log_sink.hpp"
#include "host/options.hpp"
#include "host/server.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio.hpp"
#include "support/log.hpp"
#include "terminal/telnet/telnet.hpp"

namespace {

constexpr const char* kTarget = "server";

using vantrell_config::fresh::FreshConfigInner;

vantrell::Result<FreshConfigInner> load_configuration(const vantrell::host::Options& opts) {
  if (opts.root) return FreshConfigInner::load_from(*opts.root);
  auto current = FreshConfigInner::load_current();
  if (!current) return vantrell::Err(current.error());
  if (!*current)
    return vantrell::Err(fmt::format(
        "no current configuration root: {} does not name a directory with a config.toml (or give one with --root DIR)",
        (vantrell_config::fresh::root_location() / "CURRENT").string()));
  return std::move(**current);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto opts = vantrell::host::parse_options(args);
  if (!opts) {
    std::fprintf(stderr, "vantrell-host: %s\n", opts.error().message().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(vantrell::host::usage("vantrell-host").c_str(), stdout);
    return 0;
  }

  // Before anything slow: a SIGTERM from now on means a clean stop.
  vantrell::host::block_host_signals();
  std::signal(SIGPIPE, SIG_IGN);
  vantrell::host::install_stderr_sink(opts->log_level);
  vantrell::host::buffer_stdout();
  vantrell::file_locks::set_wait_limit(opts->lock_wait);

  auto loaded = load_configuration(*opts);
  if (!loaded) {
    VLOG_ERROR(kTarget, "Cannot load the configuration: {}", loaded.error().full());
    return 1;
  }
  VLOG_INFO(kTarget, "Configuration: {}", loaded->config_file.string());
  // Sessions inherit the environment: the COBOL runtime they start finds the
  // programs through COB_LIBRARY_PATH.
  loaded->config.set_env();
  // Every session runs COBOL: the runtime is started once, here (after the
  // search path is set), and each forked session inherits it started; the
  // session's own cob_init then finds it so and returns at once.
  cob_init(0, nullptr);
  // The COBOL runtime has just put its handlers on the signals that end a
  // process; the host's own take their place (they write out the log and
  // let the signal end the process, without the runtime's lines).
  vantrell::host::install_crash_flush();
  auto tables = loaded->config.load_tables();
  if (!tables) {
    VLOG_ERROR(kTarget, "Cannot read the resource tables: {}", tables.error().full());
    return 1;
  }
  VLOG_INFO(kTarget, "Resource tables: {} transaction(s), {} file(s)", tables->pct.size(), tables->fct.size());

  // What the journals of the data folders keep from before (sessions that
  // died in their write-back, a machine that went down) goes into the files
  // before anyone uses them.
  std::vector<std::string> folders = vantrell::fileio::data_folders(loaded->config, tables->fct);
  if (opts->settle) {
    const bool ok = vantrell::host::settle_data_folders(folders, true);
    if (ok) VLOG_INFO(kTarget, "Settled {} data folder(s).", folders.size());
    vantrell::host::flush_output();
    return ok ? 0 : 1;
  }
  vantrell::host::settle_data_folders(folders, true);

  dorvane::telnet::SslCtxPtr tls;
  if (opts->tls()) {
    auto ctx = dorvane::telnet::make_server_tls_context(*opts->tls_cert, *opts->tls_key);
    if (!ctx) {
      VLOG_ERROR(kTarget, "Cannot set up TLS: {}", ctx.error().full());
      return 1;
    }
    tls = std::move(*ctx);
  }

  std::vector<vantrell::host::Listener> listeners;
  auto tcp = vantrell::host::listen_tcp(opts->address, opts->port, opts->tls());
  if (!tcp) {
    VLOG_ERROR(kTarget, "{}", tcp.error().full());
    return 1;
  }
  listeners.push_back(std::move(*tcp));
  if (opts->unix_path) {
    auto unix_listener = vantrell::host::listen_unix(*opts->unix_path, opts->unix_mode);
    if (!unix_listener) {
      VLOG_ERROR(kTarget, "{}", unix_listener.error().full());
      return 1;
    }
    listeners.push_back(std::move(*unix_listener));
  }
  for (const auto& l : listeners)
    VLOG_INFO(kTarget, "Listening on {}{}", l.name(),
              l.kind() == vantrell::host::ListenerKind::Tls ? " (TLS)" : "");

  vantrell::host::SessionInputs inputs{std::move(tables->pct), std::move(tables->fct),
                                       std::move(loaded->config), tls.get(), std::move(folders)};
  vantrell::host::SessionLimits limits;
  limits.write_timeout = opts->write_timeout;
  limits.tls_timeout = opts->tls_timeout;
  limits.negotiation_timeout = opts->negotiation_timeout;
  limits.idle_timeout = opts->idle_timeout;
  limits.keepalive = opts->keepalive;
  limits.max_sessions = opts->max_sessions;
  vantrell::host::Server server(std::move(listeners), std::move(inputs), limits);
  return server.run();
}

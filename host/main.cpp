// vantrell-host: accepts 3270 terminal emulators and runs one session of
// libvantrell per terminal, each in a process of its own.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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
#include "host/root_lock.hpp"
#include "host/server.hpp"
#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/session.hpp"
#include "support/log.hpp"
#include "terminal/telnet/telnet.hpp"

namespace {

constexpr const char* kTarget = "server";

using vantrell_config::fresh::FreshConfigInner;

// The configuration, or why not, naming the file it could not read.
vantrell::Result<FreshConfigInner> load_configuration(const vantrell::host::Options& opts) {
  if (opts.root) {
    auto loaded = FreshConfigInner::load_from(*opts.root);
    if (!loaded)
      return vantrell::Err(fmt::format("{}: {}", (*opts.root / "config.toml").string(), loaded.error().full()));
    return loaded;
  }
  const std::string current_file = (vantrell_config::fresh::root_location() / "CURRENT").string();
  auto current = FreshConfigInner::load_current();
  if (!current) return vantrell::Err(fmt::format("the root named by {}: {}", current_file, current.error().full()));
  if (!*current)
    return vantrell::Err(fmt::format(
        "no current configuration root: {} does not name a directory with a config.toml (or give one with --root DIR)",
        current_file));
  return std::move(**current);
}

// Whether this process may go on with the root: a host never serves a root
// that is being settled, and a settle never runs beside a host of its root.
bool may_use_root(const std::filesystem::path& root, bool settle) {
  using vantrell::host::RootHold;
  const vantrell::host::RootLock lock = vantrell::host::lock_root(root, settle);
  switch (lock.hold) {
    case RootHold::Had:
      return true;
    case RootHold::ServedByHost:
      VLOG_ERROR(kTarget,
                 "Cannot settle the root '{}': a host serves it (or a session of one still runs). Stop the host "
                 "instead: it settles the data folders as it stops.",
                 root.string());
      return false;
    case RootHold::Settling:
      if (settle)
        VLOG_ERROR(kTarget, "Cannot settle the root '{}': another settle runs on it (or a program holds its folder "
                   "locked).", root.string());
      else
        VLOG_ERROR(kTarget, "Cannot serve the root '{}': it is being settled (vantrell-host --settle, or a program "
                   "that holds its folder locked). Start the host once that has ended.", root.string());
      return false;
    case RootHold::Failed:
      if (settle) {
        VLOG_ERROR(kTarget, "Cannot settle the root: {}", lock.error);
        return false;
      }
      // Serving does not depend on it; only a settle would not see this host.
      VLOG_WARN(kTarget, "Cannot mark the root as served ({}): vantrell-host --settle cannot tell that this host "
                "runs.", lock.error);
      return true;
  }
  return false;
}

// Whether `folder` is a folder; logs why not.
bool folder_there(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  const int err = errno;
  if (::stat(folder.c_str(), &st) == 0)
    VLOG_ERROR(kTarget, "Cannot settle the data folder '{}': it is not a folder.", folder);
  else if (err == ENOENT)
    VLOG_ERROR(kTarget, "Cannot settle the data folder '{}': it does not exist (is data_path in the configuration "
               "right?).", folder);
  else
    VLOG_ERROR(kTarget, "Cannot settle the data folder '{}': {}", folder, std::strerror(err));
  return false;
}

// What `--settle` does: every data folder settled and its journal started
// over, and what it did said on standard output. 0, or 1 when a folder could
// not be settled (it does not exist, its journal could not be read or
// finished, or the settle said at error that its files may be inconsistent:
// a damaged journal) or a journal of the earlier format is left (logged).
int settle_only(const std::vector<std::string>& folders) {
  // Counted whatever the log level: the exit status says what the records
  // would.
  vantrell::host::count_error_records();
  bool ok = true;
  size_t total = 0;
  for (const auto& folder : folders) {
    size_t transactions = 0;
    const size_t errors_before = vantrell::host::error_records();
    const bool settled = folder_there(folder) &&
                         vantrell::host::settle_data_folders({folder}, true, &transactions) &&
                         vantrell::host::error_records() == errors_before;
    if (settled) {
      std::printf("Settled the data folder %s: %zu transaction(s) written from its journal.\n", folder.c_str(),
                  transactions);
      total += transactions;
    } else {
      ok = false;
    }
    const auto old = vantrell::file_journal::report_old_journals(folder);
    if (!old.error.empty())
      VLOG_ERROR(kTarget, "Cannot look for journals of the earlier format in '{}': {}", folder, old.error);
    ok = ok && old.error.empty() && old.data_files.empty();
  }
  if (ok) std::printf("Settled %zu data folder(s); %zu transaction(s) written.\n", folders.size(), total);
  std::fflush(stdout);
  vantrell::host::flush_output();
  return ok ? 0 : 1;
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
  if (!may_use_root(vantrell::host::root_folder(loaded->config_file), opts->settle)) return 1;
  // Sessions inherit the environment: the COBOL runtime they start finds the
  // programs through COB_LIBRARY_PATH.
  loaded->config.set_env();
  // Every session runs COBOL: the runtime is started once, here (after the
  // search path is set), and each forked session inherits it started; the
  // session's own start then finds it so and returns at once. The signals
  // that ask a process to end keep their actions.
  vantrell::start_cobol_runtime();
  // The COBOL runtime has just put its handlers on the crash signals; the
  // host's own take their place (they write out the log and let the signal
  // end the process, without the runtime's lines).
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
  if (opts->settle) return settle_only(folders);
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

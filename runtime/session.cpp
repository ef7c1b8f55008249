#include "runtime/session.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <iterator>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <libcob.h>

#include "config/deserializers.hpp"
#include "gixsql/gixsql.h"
#include "runtime/cics_api/records.hpp"
#include "runtime/enq_deq.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/runner.hpp"
#include "runtime/state.hpp"
#include "runtime/terminating_signals.hpp"
#include "support/log.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

namespace vantrell {
namespace {

namespace de = vantrell_config::deserializers;

// A character field of the SQLCA: its bytes up to the first NUL, at most its
// full width.
std::string sqlca_chars(const char* field, size_t width) {
  const void* nul = std::memchr(field, 0, width);
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : width;
  return de::quoted(std::string_view(field, n));
}

std::string sqlca_debug(const sqlca_t& ca) {
  return fmt::format(
      "sqlca_t {{ sqlcaid: {}, sqlabc: {}, sqlcode: {}, sqlrm: sqlrm_t {{ sqlerrml: {}, sqlerrmc: {} }}, "
      "sqlrp: {}, sqlrd: [{}], sqlwarn: {}, sqlstate: {} }}",
      sqlca_chars(ca.sqlcaid, sizeof ca.sqlcaid), ca.sqlabc, ca.sqlcode, ca.sqlrm.sqlerrml,
      sqlca_chars(ca.sqlrm.sqlerrmc, sizeof ca.sqlrm.sqlerrmc), sqlca_chars(ca.sqlrp, sizeof ca.sqlrp),
      fmt::join(ca.sqlrd, ", "), sqlca_chars(ca.sqlwarn, sizeof ca.sqlwarn),
      sqlca_chars(ca.sqlstate, sizeof ca.sqlstate));
}

// One statement of the unit of work; its outcome is deliberately not examined
// (the session has no way to act on a failed BEGIN or COMMIT).
void execute(sqlca_t& ca, const char* statement) {
  char text[16];
  std::strncpy(text, statement, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  VLOG_DEBUG("sql", "Executing: {}", text);
  GIXSQLStartSQL();
  GIXSQLExec(&ca, nullptr, 0, text);
  GIXSQLEndSQL();
}

// The text of a failed UTF-8 decoding of `bytes`, or nothing when they are
// valid UTF-8.
std::optional<std::string> utf8_failure(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    size_t need;
    uint32_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= bytes.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      const uint32_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += need + 1;
  }
  return std::nullopt;
}

const vantrell_config::pct::Entry* find_transaction(const std::vector<vantrell_config::pct::Entry>& pct,
                                                    const std::array<uint8_t, 4>& tranid) {
  for (const auto& e : pct)
    if (std::memcmp(e.name.data(), tranid.data(), 4) == 0) return &e;
  return nullptr;
}

// Held ENQ semaphores and GETMAIN areas belong to one transaction.
void release_transaction_resources() {
  release_held_semaphores();
  with_allocs_done([](std::vector<GetmainArea>& areas) {
    auto taken = std::move(areas);
    areas.clear();
  });
}

// A user who closes the emulator between two screens ends the session as
// PF3 would: the transactions so far are complete, nothing failed. The
// session may be waiting for the next key inside the next transaction's
// first RECEIVE; that transaction's program then leaves (-2) without a
// screen of its own (see RECEIVE MAP), and the session ends here the same way.
bool terminal_left() {
  const bool gone = terminal_gone();
  if (gone) VLOG_INFO("vantrell", "The terminal has left: the session ends");
  return gone;
}

// The end of a transaction's hold on its screens. A screen tells the user
// what the transaction did ("ITEM ... UPDATED"), so none reaches the
// terminal before the changes are committed: SEND MAP, SEND TEXT and SEND
// CONTROL only keep their records, and they are written here, in order,
// once the data files' commit and the SQL COMMIT are done (`committed`).
// A transaction whose changes were not all kept (a failed write-back, a
// program that failed) shows none of them: the session ends on it. A
// session killed before this point has sent nothing of the transaction.
// The hold is lifted earlier only where the program asks for it: at a
// RECEIVE, which must show the screen it waits on, and at a SEND with WAIT.
// False when the screens could not be written (the session then ends as for
// a terminal that has left).
bool show_screens(bool committed) {
  auto sent = with_connection([&](dorvane::telnet::Connection& c) -> Result<void> {
    c.hold_output(false);
    if (!committed) {
      c.drop_held();
      return {};
    }
    auto r = c.send_held();
    if (!r.ok() && c.peer_left()) {
      VLOG_DEBUG("vantrell", "The terminal left before the transaction's screens were sent: {}",
                r.error().message());
      return {};
    }
    return r;
  });
  if (!sent.ok()) VLOG_ERROR("vantrell", "Could not send the transaction's screens: {}", sent.error().message());
  return sent.ok();
}

bool left_at_start = false;

// A terminal that leaves before the negotiation is over (a load balancer's
// check connects and closes, or resets) was never served: nothing failed,
// and the session ends without a word above debug. Any other failure of the
// start is the session's error.
Result<void> start_failed(const dorvane::telnet::Connection& conn, const Error& error) {
  if (!conn.peer_left()) return Err(error);
  left_at_start = true;
  VLOG_DEBUG("vantrell", "The terminal left during the TN3270E negotiation: {}", error.full());
  return {};
}

Result<void> run_session(dorvane::telnet::Connection conn, std::vector<vantrell_config::pct::Entry> pct,
                         std::vector<vantrell_config::fct::Entry> fct, vantrell_config::Config config) {
  auto enabled = dorvane::tn3270e::negotiate_tn3270e(conn);
  if (!enabled.ok()) return start_failed(conn, enabled.error());
  VLOG_TRACE("vantrell", "Enabled functions: {}", enabled.value().debug());

  dorvane::tn3270e::Header bind;
  bind.data_type = dorvane::tn3270e::kDataTypeBindImage;
  const auto header = bind.to_bytes();
  std::array<uint8_t, 7> record{};
  std::memcpy(record.data(), header.data(), header.size());
  record[5] = 0xFF;  // IAC
  record[6] = 0xEF;  // EOR
  VLOG_DEBUG("vantrell", "Sending bytes: [{}]", fmt::join(record, ", "));
  if (auto w = conn.write_all(record); !w.ok()) return start_failed(conn, w.error());
  conn.clear_deadline();  // the start is over: from here on only the per-operation bounds apply

  VLOG_INFO("vantrell", "TN3270E Negotiated, starting application");
  VLOG_INFO("libcob", "Initializing COBOL runtime.");
  start_cobol_runtime();
  VLOG_INFO("libcob", "Initialized COBOL runtime.");
  // A key that waits for a data file another session holds stops waiting
  // when its user leaves.
  file_locks::set_leave_check(&terminal_gone);
  // ENQ resources are system-wide: a session ending by exit or signal must
  // not leave them held for every other session.
  enq_deq::install_exit_release();

  // Present whenever the configuration names a database, connected or not:
  // BEGIN and COMMIT are issued either way.
  std::optional<sqlca_t> sqlca;
  if (config.database) {
    const auto& db = *config.database;
    VLOG_INFO("sql", "Connecting to database");
    const std::string source = fmt::format("pgsql://{}:{}/{}", db.server, db.port, db.db_name);
    VLOG_INFO("vantrell", "Connecting to: {}", source);
    sqlca.emplace();
    std::memset(&*sqlca, 0, sizeof(sqlca_t));
    const int rc = GIXSQLConnect(&*sqlca, const_cast<char*>(source.data()), static_cast<int>(source.size()),
                                 nullptr, 0, const_cast<char*>(db.db_name.data()),
                                 static_cast<int>(db.db_name.size()), const_cast<char*>(db.user.data()),
                                 static_cast<int>(db.user.size()), const_cast<char*>(db.password.data()),
                                 static_cast<int>(db.password.size()));
    if (rc == 1) {
      VLOG_ERROR("sql", "Failed to connect to sql server: {}", sqlca_debug(*sqlca));
    } else {
      VLOG_INFO("sql", "Connected to database");
    }
  }

  vantrell_DFHEIBLK eib = new_eib();
  const auto good_morning = config.good_morning;
  if (auto created = create_state(std::make_unique<TaskState>(std::move(conn), std::move(pct), fct, config));
      !created.ok())
    return created;
  VLOG_INFO("vantrell", "Vantrell initalized");
  (void)has_been_init();

  std::string program = good_morning.prog;
  std::memcpy(eib.EIBTRNID, good_morning.tranid.data(), 4);
  VLOG_INFO("TODO", "Something about the TERMIDs");
  std::memcpy(eib.EIBTRMID, "TRM1", 4);
  eib.EIBAID = 0x27;
  std::optional<std::vector<uint8_t>> commarea;

  for (;;) {
    (void)has_been_init();
    with_return_info([](std::optional<ReturnInfo>& info) { info.reset(); });
    with_terminal_replied([](bool& replied) { replied = false; });
    // The transaction's screens wait for its commit (see show_screens).
    with_connection([](dorvane::telnet::Connection& c) { c.hold_output(true); });
    if (sqlca) execute(*sqlca, "BEGIN;");

    std::optional<std::span<uint8_t>> area;
    if (commarea) area = std::span<uint8_t>(*commarea);
    const int32_t r = run_prog(program, eib, area);

    // The data files are written back before the SQL work is committed: a
    // write-back that fails takes the SQL work back with it, and the session
    // ends, as the user was told of changes that are not all kept.
    // A terminating signal (the host's stop) that comes during the write-back
    // waits for its end: a transaction committed to the journal is written
    // into its files by this session, not left to a settle.
    Result<void> written = [] {
      const TerminatingSignalsHeld held;
      return fileio::write_back();
    }();
    if (sqlca) {
      if (!written.ok())
        execute(*sqlca, "ROLLBACK;");
      else if (r == 0)
        execute(*sqlca, "COMMIT;");
    }
    // The screens go as soon as what they report is kept; the locks are
    // still held (as they were when a SEND wrote at once), so the user does
    // not wait for their release.
    const bool shown = show_screens(written.ok() && r == 0);
    // The file locks go after the COMMIT (another session sees the file and
    // the SQL work together), and before the ENQ resources that may guard
    // the files.
    fileio::release_files();
    release_transaction_resources();
    log::flush();  // the transaction's records reach their file in one piece
    VLOG_TRACE("CMD RETURN", "Return done with queue deletion, and ");
    if (!written.ok()) {
      VLOG_ERROR("vantrell", "Transaction's changes not kept: {}", written.error().full());
      return Err(written.error());
    }
    if (r != 0) {
      // -2 is what the terminal commands give when the terminal has gone; a
      // program that leaves on it passes it on.
      if (r == -2 && terminal_left()) return {};
      return Err(VantrellError::program_finished_abnormally(r).to_error());
    }
    if (!shown) return {};  // the terminal is gone or no longer takes screens

    const std::optional<ReturnInfo> next =
        with_return_info([](std::optional<ReturnInfo>& info) { return std::optional<ReturnInfo>(info); });
    if (!next) {
      VLOG_INFO("vantrell", "Transaction done");
      return {};
    }
    VLOG_DEBUG("vantrell", "Got return info: {}", next->debug_text());

    const auto& table = get_tables().pct;
    const bool is_good_morning = std::memcmp(next->tranid.data(), good_morning.tranid.data(), 4) == 0;
    const auto* entry = find_transaction(table, next->tranid);
    if (is_good_morning && entry == nullptr) {
      VLOG_WARN("server", "Running default transaction (first one found in PCT)");
      if (table.empty()) return Err(VantrellError::no_table_found().to_error());
      const auto& first = table.front();
      std::memcpy(eib.EIBTRNID, first.name.data(), 4);
      program = first.programName;
      commarea.reset();
    } else {
      std::memcpy(eib.EIBTRNID, next->tranid.data(), 4);
      const std::string_view tranid(reinterpret_cast<const char*>(next->tranid.data()), 4);
      if (entry == nullptr) {
        if (auto bad = utf8_failure(tranid)) return Err(*bad);
        VLOG_ERROR("runner", "Could not find table for transaction: {}", tranid);
        return Err(VantrellError::invalid_transaction(std::string(tranid)).to_error());
      }
      program = entry->programName;
      commarea = next->commarea;
    }

    VLOG_INFO("vantrell", "Program finished with code: {}", r);
    if (terminal_left()) return {};
  }
}

}  // namespace

bool left_before_start() { return left_at_start; }

bool terminal_gone() {
  if (detail::STATE.load() == nullptr) return false;
  return !with_connection([](dorvane::telnet::Connection& c) { return c.is_alive(); });
}

void start_cobol_runtime() {
  if (cob_is_initialized()) return;
  // libcob puts a handler of its own on the signals that ask a process to
  // end, which closes files and frees memory inside the handler: a SIGTERM
  // that lands in the middle of a cache sync or of the allocator hangs or
  // crashes the process. Those signals keep the actions they had; held off
  // meanwhile, one that comes during the start reaches that action.
  static constexpr int kAsked[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
  struct sigaction before[std::size(kAsked)];
  sigset_t asked, previous;
  sigemptyset(&asked);
  for (size_t i = 0; i < std::size(kAsked); ++i) {
    sigaddset(&asked, kAsked[i]);
    sigaction(kAsked[i], nullptr, &before[i]);
  }
  pthread_sigmask(SIG_BLOCK, &asked, &previous);
  cob_init(0, nullptr);
  for (size_t i = 0; i < std::size(kAsked); ++i) sigaction(kAsked[i], &before[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void release_held_semaphores() {
  with_locks_held([](std::map<std::string, named_posix_semaphores::Semaphore>& held) {
    auto taken = std::move(held);
    held.clear();
    for (auto& [name, sem] : taken) {
      try {
        enq_deq::give_back(sem);
      } catch (const InternalFailure&) {
        // One failed post or close must not keep the others held.
      }
    }
  });
}

Result<void> handle(dorvane::telnet::Connection conn, std::vector<vantrell_config::pct::Entry> pct,
                    std::vector<vantrell_config::fct::Entry> fct, vantrell_config::Config config) {
  try {
    Result<void> ended = run_session(std::move(conn), std::move(pct), std::move(fct), std::move(config));
    fileio::close_files();
    return ended;
  } catch (const std::exception& e) {
    // Only a broken invariant gets here (commands never fail across their
    // entry points); the host gets an error value, not an exception. The
    // transaction it broke off is over: its ENQ resources are given back
    // now, not whenever the host ends the process.
    enq_deq::release_all_held();
    return Err(Error("Internal failure", Error(e.what())));
  } catch (...) {
    enq_deq::release_all_held();
    return Err("Internal failure");
  }
}

}  // namespace vantrell

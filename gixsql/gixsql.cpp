// The GixSQL stand-in over libpq. Connection parameters go to libpq as
// keyword/value pairs (never as a conninfo string built from user text), so a
// value can never smuggle in another parameter; the password is handed to
// libpq only and is never copied into the SQLCA or any text.
#include "gixsql/gixsql.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The one connection of the process (the session's).
PGconn* g_conn = nullptr;

constexpr int32_t kConnectFailed = -402;
constexpr int32_t kNoConnection = -220;
constexpr int32_t kStatementFailed = -400;

void copy_padded(char* dst, size_t width, std::string_view src) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, src.data(), std::min(width, src.size()));
}

void reset(sqlca_t* st) {
  std::memset(st, 0, sizeof *st);
  copy_padded(st->sqlcaid, sizeof st->sqlcaid, "SQLCA");
  st->sqlabc = static_cast<int32_t>(sizeof(sqlca_t));
  std::memcpy(st->sqlstate, "00000", 5);
}

// Records a failure: code, SQLSTATE and the first 70 bytes of the message
// (without libpq's trailing line breaks).
void fail(sqlca_t* st, int32_t code, std::string_view sqlstate, std::string_view message) {
  if (st == nullptr) return;
  reset(st);
  st->sqlcode = code;
  std::memcpy(st->sqlstate, "HY000", 5);
  if (sqlstate.size() == 5) std::memcpy(st->sqlstate, sqlstate.data(), 5);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  const size_t n = std::min(message.size(), sizeof st->sqlrm.sqlerrmc);
  std::memcpy(st->sqlrm.sqlerrmc, message.data(), n);
  st->sqlrm.sqlerrml = static_cast<int16_t>(n);
}

std::string_view view(const void* p, int len) {
  if (p == nullptr || len <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(len)};
}

// libpq starts its connection errors with where it tried ("connection to
// server at "host", port N failed: "); the reason after it is what fits in
// the 70 bytes of sqlerrmc.
std::string_view connect_reason(const char* message) {
  std::string_view m = message ? message : "";
  constexpr std::string_view where = "connection to server";
  constexpr std::string_view failed = "failed: ";
  if (m.substr(0, where.size()) == where) {
    const size_t at = m.find(failed);
    if (at != std::string_view::npos) m.remove_prefix(at + failed.size());
  }
  return m;
}

struct DataSource {
  std::string host;
  std::string port;
  std::string db;
};

// "pgsql://host[:port][/db]"; the host may be a bracketed IPv6 address.
bool parse_data_source(std::string_view text, DataSource& out) {
  constexpr std::string_view scheme = "pgsql://";
  if (text.substr(0, scheme.size()) != scheme) return false;
  text.remove_prefix(scheme.size());
  const size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  if (slash != std::string_view::npos) out.db = std::string(text.substr(slash + 1));
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return true;
}

}  // namespace

extern "C" {

int GIXSQLConnect(sqlca_t* st, void* data_source, int data_source_tl, void* /*connection_id*/,
                  int /*connection_id_tl*/, void* dbname, int dbname_tl, void* username, int username_tl,
                  void* password, int password_tl) {
  try {
    if (st != nullptr) reset(st);
    DataSource ds;
    if (!parse_data_source(view(data_source, data_source_tl), ds)) {
      fail(st, kConnectFailed, "08001", "invalid data source (expected pgsql://server:port/db)");
      return GIXSQL_RESULT_FAILED;
    }
    if (ds.db.empty()) ds.db = std::string(view(dbname, dbname_tl));
    const std::string user(view(username, username_tl));
    const std::string pass(view(password, password_tl));

    const char* keys[8];
    const char* values[8];
    int n = 0;
    auto add = [&](const char* k, const std::string& v) {
      if (v.empty()) return;
      keys[n] = k;
      values[n] = v.c_str();
      ++n;
    };
    add("host", ds.host);
    add("port", ds.port);
    add("dbname", ds.db);
    add("user", user);
    add("password", pass);
    // A server that never answers must not hang the session start.
    static const std::string timeout = "10";
    add("connect_timeout", timeout);
    keys[n] = nullptr;
    values[n] = nullptr;

    // expand_dbname = 0: the database name is a name, never a conninfo text.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (conn == nullptr) {
      fail(st, kConnectFailed, "08001", "out of memory");
      return GIXSQL_RESULT_FAILED;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
      fail(st, kConnectFailed, "08001", connect_reason(PQerrorMessage(conn)));
      PQfinish(conn);
      return GIXSQL_RESULT_FAILED;
    }
    if (g_conn != nullptr) PQfinish(g_conn);
    g_conn = conn;
    return GIXSQL_RESULT_SUCCESS;
  } catch (...) {
    fail(st, kConnectFailed, "08001", "internal failure");
    return GIXSQL_RESULT_FAILED;
  }
}

int GIXSQLStartSQL(void) { return GIXSQL_RESULT_SUCCESS; }
int GIXSQLEndSQL(void) { return GIXSQL_RESULT_SUCCESS; }

int GIXSQLExec(sqlca_t* st, void* /*connection_id*/, int /*connection_id_tl*/, char* query) {
  try {
    if (st != nullptr) reset(st);
    if (g_conn == nullptr) {
      fail(st, kNoConnection, "08003", "no connection");
      return GIXSQL_RESULT_FAILED;
    }
    if (query == nullptr) {
      fail(st, kStatementFailed, "42601", "no statement");
      return GIXSQL_RESULT_FAILED;
    }
    PGresult* res = PQexec(g_conn, query);
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
      fail(st, kStatementFailed, state ? state : "", res ? PQresultErrorMessage(res) : PQerrorMessage(g_conn));
      PQclear(res);
      return GIXSQL_RESULT_FAILED;
    }
    if (st != nullptr) {
      const char* rows = PQcmdTuples(res);
      int32_t count = 0;
      if (rows != nullptr) std::from_chars(rows, rows + std::strlen(rows), count);
      st->sqlrd[2] = count;
    }
    PQclear(res);
    return GIXSQL_RESULT_SUCCESS;
  } catch (...) {
    fail(st, kStatementFailed, "HY000", "internal failure");
    return GIXSQL_RESULT_FAILED;
  }
}

}  // extern "C"

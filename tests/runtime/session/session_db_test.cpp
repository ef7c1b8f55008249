// The database unit of work of a session against a real PostgreSQL server:
// "BEGIN;" and "COMMIT;" around each transaction, no COMMIT after a non-zero
// return, "ROLLBACK;" from ABEND SECTION, a failed connect that is logged
// while the session goes on, and a password that appears in no log.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sys/wait.h>
#include <unistd.h>

#include "gixsql/gixsql.h"
#include "tests/common/session_harness.hpp"
#include "tests/runtime/session/postgres_server.hpp"

namespace vantrell::testing {
namespace {

using log::Level;
using Statements = std::vector<std::string>;

constexpr const char* kPassword = "Vt-s3cret-PW-7781";

// One server for the whole test binary (started on first use).
PostgresServer& server() {
  static std::unique_ptr<PostgresServer> s = std::make_unique<PostgresServer>(kPassword);
  return *s;
}

vantrell_config::DatabaseConfig database(int port, std::string password) {
  vantrell_config::DatabaseConfig db;
  db.server = "127.0.0.1";
  db.port = static_cast<uint16_t>(port);
  db.user = "postgres";
  db.password = std::move(password);
  db.db_name = "postgres";
  return db;
}

struct SessionRun {
  SessionEnd end;
  Statements statements;  // what the server logged during the session
};

SessionRun run_session(const std::string& program, vantrell_config::DatabaseConfig db, std::function<void()> env = {}) {
  SessionSpec spec = SessionSpec::basic(SESSION_COBOL_DIR, "GOOD", program);
  spec.config.database = std::move(db);
  spec.pct = {pct_entry("NEXT", "SHOWCA")};
  spec.before_handle = std::move(env);
  const size_t before = server().log().size();
  Session s = Session::start(spec);
  SessionRun r;
  r.end = s.wait();
  r.statements = PostgresServer::statements(server().log().substr(before));
  return r;
}

void expect_no_secret(const SessionRun& r, const std::string& secret) {
  EXPECT_EQ(r.end.log_text().find(secret), std::string::npos) << r.end.log_text();
  EXPECT_EQ(r.end.stdout_text.find(secret), std::string::npos);
  EXPECT_EQ(r.end.stderr_text.find(secret), std::string::npos);
  EXPECT_EQ(r.end.error_full.find(secret), std::string::npos);
}

TEST(SessionDatabase, UnitOfWorkAroundEachTransaction) {
  ASSERT_TRUE(PostgresServer::binaries_present()) << "install postgresql-15 (scripts/setup.sh)";
  const int port = server().port();

  {
    SCOPED_TRACE("two transactions, both commit");
    SessionRun r = run_session("RETTO", database(port, kPassword), [] { ::setenv("VT_NEXT_TRANSID", "NEXT", 1); });
    EXPECT_EQ(r.end.exit_code, 0) << r.end.error << "\n" << r.end.log_text();
    EXPECT_EQ(r.statements, (Statements{"BEGIN;", "COMMIT;", "BEGIN;", "COMMIT;"}));
    EXPECT_TRUE(r.end.has_log(Level::Info, "sql", "Connecting to database"));
    EXPECT_TRUE(r.end.has_log(Level::Info, "vantrell", "Connecting to: pgsql://127.0.0.1:" + std::to_string(port) + "/postgres"));
    EXPECT_TRUE(r.end.has_log(Level::Info, "sql", "Connected to database")) << r.end.log_text();
    expect_no_secret(r, kPassword);
  }
  {
    SCOPED_TRACE("a program returning 12: no COMMIT");
    SessionRun r = run_session("RET12", database(port, kPassword));
    EXPECT_EQ(r.end.error, "Program finished with code: 12");
    EXPECT_EQ(r.statements, (Statements{"BEGIN;"}));
    expect_no_secret(r, kPassword);
  }
  {
    SCOPED_TRACE("ABEND SECTION rolls back and ends the process");
    SessionRun r = run_session("ABSECT", database(port, kPassword), [] { ::setenv("VT_ABSECT_RET", "3", 1); });
    EXPECT_TRUE(r.end.exited);
    EXPECT_EQ(r.end.exit_code, 3);
    EXPECT_EQ(r.statements, (Statements{"BEGIN;", "ROLLBACK;"}));
    expect_no_secret(r, kPassword);
  }
  {
    SCOPED_TRACE("a wrong password: logged, and the session goes on");
    const std::string wrong = "Not-The-Pw-5512";
    SessionRun r = run_session("GOODMORN", database(port, wrong));
    EXPECT_EQ(r.end.exit_code, 0) << r.end.error;
    const auto failed = r.end.find_prefix("Failed to connect to sql server: sqlca_t { ");
    ASSERT_EQ(failed.size(), 1u) << r.end.log_text();
    EXPECT_EQ(failed[0].target, "sql");
    EXPECT_NE(failed[0].message.find("sqlcode: -402"), std::string::npos) << failed[0].message;
    EXPECT_NE(failed[0].message.find("password authentication failed"), std::string::npos) << failed[0].message;
    EXPECT_TRUE(r.end.has_log(Level::Info, "vantrell", "Transaction done"));
    EXPECT_TRUE(r.statements.empty());
    expect_no_secret(r, wrong);
    expect_no_secret(r, kPassword);
  }
  EXPECT_EQ(server().log().find(kPassword), std::string::npos);
}

TEST(SessionDatabase, RefusedConnectionIsLoggedAndTheSessionGoesOn) {
  // Nothing listens on a port that was just freed.
  const int port = PostgresServer::free_port();
  SessionSpec spec = SessionSpec::basic(SESSION_COBOL_DIR, "GOOD", "GOODMORN");
  spec.config.database = database(port, kPassword);
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  EXPECT_EQ(end.exit_code, 0) << end.error;
  const auto failed = end.find_prefix("Failed to connect to sql server: ");
  ASSERT_EQ(failed.size(), 1u) << end.log_text();
  EXPECT_EQ(failed[0].level, Level::Error);
  EXPECT_EQ(failed[0].message.rfind("Failed to connect to sql server: sqlca_t { sqlcaid: \"SQLCA   \", sqlabc: 136, "
                                    "sqlcode: -402, sqlrm: sqlrm_t { sqlerrml: ",
                                    0),
            0u)
      << failed[0].message;
  EXPECT_NE(failed[0].message.find("sqlstate: \"08001\""), std::string::npos) << failed[0].message;
  EXPECT_NE(end.stdout_text.find("GOODMORN trnid=GOOD"), std::string::npos);
  // The database still counts as in use: the transaction is bracketed as ever.
  EXPECT_TRUE(end.has_log(Level::Debug, "sql", "Executing: BEGIN;")) << end.log_text();
  EXPECT_TRUE(end.has_log(Level::Debug, "sql", "Executing: COMMIT;")) << end.log_text();
  EXPECT_TRUE(end.has_log(Level::Info, "vantrell", "Transaction done"));
  EXPECT_EQ(end.log_text().find(kPassword), std::string::npos);
}

// A session connects as its user to its database when the two names differ:
// a role with no database of its name, a database named after no role.
TEST(SessionDatabase, SessionConnectsAsItsUserToItsDatabase) {
  ASSERT_TRUE(PostgresServer::binaries_present()) << "install postgresql-15 (scripts/setup.sh)";
  const int port = server().port();
  const std::string clerk_password = "Vt-clerk-PW-2290";
  {
    const std::string p = std::to_string(port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {"127.0.0.1", p.c_str(), "postgres", kPassword, "postgres", nullptr};
    PGconn* admin = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    for (const std::string sql : {std::string("SET log_statement = 'none'"),  // the role's password stays out of the log
                                  "CREATE ROLE vt_clerk LOGIN PASSWORD '" + clerk_password + "'",
                                  std::string("CREATE DATABASE vt_stock OWNER vt_clerk")}) {
      PGresult* res = PQexec(admin, sql.c_str());
      EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(res);
      PQclear(res);
    }
    PQfinish(admin);
  }
  vantrell_config::DatabaseConfig db = database(port, clerk_password);
  db.user = "vt_clerk";
  db.db_name = "vt_stock";
  SessionRun r = run_session("GOODMORN", db);
  EXPECT_EQ(r.end.exit_code, 0) << r.end.error << "\n" << r.end.log_text();
  EXPECT_TRUE(r.end.has_log(Level::Info, "vantrell", "Connecting to: pgsql://127.0.0.1:" + std::to_string(port) + "/vt_stock"));
  EXPECT_TRUE(r.end.has_log(Level::Info, "sql", "Connected to database")) << r.end.log_text();
  EXPECT_EQ(r.statements, (Statements{"BEGIN;", "COMMIT;"}));
  expect_no_secret(r, clerk_password);
}

// The SQL layer's connect puts each name where it belongs: a database whose
// name is no role's, under a user that is no database's name.
TEST(SessionDatabase, ConnectUsesTheUserAndTheDatabaseNamedForThem) {
  ASSERT_TRUE(PostgresServer::binaries_present()) << "install postgresql-15 (scripts/setup.sh)";
  const int port = server().port();
  struct Case {
    const char* name;
    std::string source;  // with or without the database in it
  } cases[] = {{"database from its argument", "pgsql://127.0.0.1:" + std::to_string(port)},
               {"database from the data source", "pgsql://127.0.0.1:" + std::to_string(port) + "/template1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child: the layer keeps one process-wide connection, which the
    // sessions forked by the other tests must not inherit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlca_t ca;
      std::string db = "template1", user = "postgres", pw = kPassword;
      if (GIXSQLConnect(&ca, const_cast<char*>(c.source.data()), static_cast<int>(c.source.size()), nullptr, 0,
                        db.data(), static_cast<int>(db.size()), user.data(), static_cast<int>(user.size()), pw.data(),
                        static_cast<int>(pw.size())) != 0)
        ::_exit(2);
      char check[] =
          "DO $$ BEGIN IF current_database() <> 'template1' OR current_user <> 'postgres' THEN "
          "RAISE EXCEPTION 'wrong names'; END IF; END $$;";
      ::_exit(GIXSQLExec(&ca, nullptr, 0, check) == 0 ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: connect failed, 3: connected under the wrong names";
  }
}

}  // namespace
}  // namespace vantrell::testing

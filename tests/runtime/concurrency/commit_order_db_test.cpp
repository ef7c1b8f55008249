// A transaction's data files and its SQL work reach the other sessions
// together, against a real PostgreSQL server: a session that waited for a
// data file that another session changed, together with an SQL row, sees
// that row once it has the file.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/runtime/concurrency/conc_fixture.hpp"
#include "tests/runtime/session/postgres_server.hpp"

namespace vantrell::conc_test {
namespace {

using vantrell::testing::PostgresServer;

constexpr const char* kPassword = "Vt-order-5520";
// The advisory lock that holds the first session's COMMIT back.
constexpr int kGate = 4711;

// The test's own connection to the server (libpq).
class Admin {
 public:
  explicit Admin(int port) {
    const std::string p = std::to_string(port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {"127.0.0.1", p.c_str(), "postgres", kPassword, "postgres", nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~Admin() { PQfinish(conn_); }
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // The first column of the first row ("" when there is none).
  std::string query(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const std::string why = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(sql + ": " + why);
    }
    std::string out = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
  }

 private:
  PGconn* conn_ = nullptr;
};

// Whether some process waits in the kernel for a lock on one of the files
// `inodes` (a blocked request shows in /proc/locks as "N: -> KIND ... MAJ:MIN:INO").
bool lock_waited_for(const std::vector<ino_t>& inodes) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string id, arrow, kind, advisory, mode, who, file;
    words >> id >> arrow >> kind >> advisory >> mode >> who >> file;
    if (arrow != "->") continue;
    for (ino_t ino : inodes) {
      const std::string at = ":" + std::to_string(ino);
      if (file.size() >= at.size() && file.compare(file.size() - at.size(), at.size(), at) == 0) return true;
    }
  }
  return false;
}

SessionSpec sqltx_spec(const std::string& data, int port, const char* mode) {
  SessionSpec spec = SessionSpec::basic(CONC_COBOL_DIR, "SQLT", "SQLTX");
  spec.fct = {files_test::cust_entry(), files_test::region_entry()};
  spec.config.files = vantrell_config::FileConfig{data, vantrell_config::FileHandlerType::Bdb};
  vantrell_config::DatabaseConfig db;
  db.server = "127.0.0.1";
  db.port = static_cast<uint16_t>(port);
  db.user = "postgres";
  db.password = kPassword;
  db.db_name = "postgres";
  spec.config.database = db;
  spec.log_level = log::Level::Info;
  spec.before_handle = [mode] { ::setenv("SQLTX_MODE", mode, 1); };
  return spec;
}

// The first session's COMMIT is held back (a deferred trigger waits for an
// advisory lock the test holds) while the second session asks for the data
// file. If the first session let its files go before its COMMIT, the second
// would get the file and read the SQL table without the first one's change.
TEST(CommitOrder, ASessionThatGetsTheFileSeesTheSqlWorkOfItsLastHolder) {
  ASSERT_TRUE(PostgresServer::binaries_present()) << "install postgresql-15 (scripts/setup.sh)";
  PostgresServer server(kPassword);
  Admin admin(server.port());
  admin.query("CREATE TABLE stock (qty integer)");
  admin.query("INSERT INTO stock VALUES (0)");
  admin.query("CREATE TABLE seen (qty integer)");
  admin.query(
      "CREATE FUNCTION gate() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_advisory_xact_lock(" +
      std::to_string(kGate) + "); RETURN NULL; END $$");
  admin.query(
      "CREATE CONSTRAINT TRIGGER gate AFTER UPDATE ON stock DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION gate()");
  admin.query("SELECT pg_advisory_lock(" + std::to_string(kGate) + ")");

  const std::string dir = files_test::test_tmpdir();
  const std::string data = dir + "/";
  files_test::make_customers(data + "CUST.dat", 1, 3);

  Session writer = Session::start(sqltx_spec(data, server.port(), "W"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  // Its transaction is over but for the COMMIT, which waits at the gate.
  const std::string at_gate = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " +
                              std::to_string(kGate) + " AND NOT granted";
  while (admin.query(at_gate) != "1" && in_time()) ::usleep(5000);  // polling the server, not a synchronisation sleep
  ASSERT_EQ(admin.query(at_gate), "1") << "the first session's COMMIT never reached the gate";

  // The data file and its side file (the queue for it).
  std::vector<ino_t> inodes;
  for (const char* name : {"CUST.dat", "CUST.dat.lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((data + name).c_str(), &st), 0) << name;
    inodes.push_back(st.st_ino);
  }

  Session reader = Session::start(sqltx_spec(data, server.port(), "R"));
  // Either it queues for the file (the first session still holds it), or it
  // got the file at once and has finished its transaction.
  while (!lock_waited_for(inodes) && admin.query("SELECT count(*) FROM seen") == "0" && in_time())
    ::usleep(5000);  // polling the kernel's lock table and the server, not a synchronisation sleep
  admin.query("SELECT pg_advisory_unlock(" + std::to_string(kGate) + ")");

  const SessionEnd w = writer.wait(60000);
  const SessionEnd r = reader.wait(60000);
  ASSERT_TRUE(w.finished && r.finished);
  EXPECT_EQ(w.exit_code, 0) << end_text(w);
  EXPECT_EQ(r.exit_code, 0) << end_text(r);
  EXPECT_NE(r.stdout_text.find("SQLTX R FILE  000000000 SQL  000000000"), std::string::npos) << end_text(r);
  EXPECT_EQ(admin.query("SELECT string_agg(qty::text, ',') FROM seen"), "1")
      << "the second session had the file before the first one's SQL work was committed";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::conc_test

// A transaction whose data-file changes cannot be written back (the file may
// not grow: a file size limit on the session process) against a real
// PostgreSQL server: the SQL work is rolled back, not committed, the file is
// named in the log, and the session ends with an error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>

#include "tests/runtime/concurrency/conc_fixture.hpp"
#include "tests/runtime/session/postgres_server.hpp"

namespace vantrell::conc_test {
namespace {

using vantrell::testing::PostgresServer;

TEST(WriteBack, AFailedWriteBackRollsTheSqlWorkBackAndEndsTheSession) {
  ASSERT_TRUE(PostgresServer::binaries_present()) << "install postgresql-15 (scripts/setup.sh)";
  PostgresServer server("Vt-wb-4471");
  const std::string dir = files_test::test_tmpdir();
  const std::string data = dir + "/";
  files_test::make_customers(data + "CUST.dat", 1, 3);
  struct stat st {};
  ASSERT_EQ(::stat((data + "CUST.dat").c_str(), &st), 0);
  const rlim_t limit = static_cast<rlim_t>(st.st_size);

  SessionSpec spec = conc_spec(data, 1, 1, "FILL");
  spec.log_level = log::Level::Error;  // the log file stays under the limit
  vantrell_config::DatabaseConfig db;
  db.server = "127.0.0.1";
  db.port = static_cast<uint16_t>(server.port());
  db.user = "postgres";
  db.password = "Vt-wb-4471";
  db.db_name = "postgres";
  spec.config.database = db;
  auto set_env = spec.before_handle;
  spec.before_handle = [set_env, limit] {
    set_env();
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  };
  const size_t before = server.log().size();
  Session s = Session::start(spec);
  const SessionEnd end = s.wait(120000);
  ASSERT_TRUE(end.finished);
  ASSERT_TRUE(end.exited) << end_text(end);
  EXPECT_EQ(end.exit_code, 1) << end_text(end);
  const std::string prefix = "Writing back file 'CUST' (" + data + "CUST.dat) failed: ";
  EXPECT_EQ(end.error.rfind(prefix, 0), 0u) << end_text(end);
  EXPECT_EQ(end.find_prefix(prefix).size(), 1u) << end_text(end);
  EXPECT_EQ(PostgresServer::statements(server.log().substr(before)),
            (std::vector<std::string>{"BEGIN;", "ROLLBACK;"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::conc_test

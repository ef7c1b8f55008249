// The GixSQL stand-in without a server: statements without a connection and
// malformed or unreachable data sources fail cleanly in the SQLCA, and the
// password never reaches it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gixsql/gixsql.h"

namespace {

// The message field is not NUL-terminated, so its length comes from sqlerrml; this relies on
// sqlerrml being within the field's size.
std::string errmc(const sqlca_t& ca) { return std::string(ca.sqlrm.sqlerrmc, ca.sqlrm.sqlerrml); }
// The SQLSTATE is always five characters with no terminator, so exactly five bytes are copied.
std::string state(const sqlca_t& ca) { return std::string(ca.sqlstate, 5); }

// The database and user are fixed to "postgres", and the fourth pair is null with length zero.
// Every text is passed with an explicit length, so none needs a terminator.
int connect(sqlca_t& ca, const std::string& source, const std::string& password) {
  std::string db = "postgres", user = "postgres";
  return GIXSQLConnect(&ca, const_cast<char*>(source.data()), static_cast<int>(source.size()), nullptr, 0, db.data(),
                       static_cast<int>(db.size()), user.data(), static_cast<int>(user.size()),
                       const_cast<char*>(password.data()), static_cast<int>(password.size()));
}

TEST(GixSql, ExecWithoutConnectionFailsInTheSqlca) {
  sqlca_t ca;
  // Filling every byte with 0x5A means that each field checked below must have been written by
  // GIXSQLExec, not left over from before.
  std::memset(&ca, 0x5A, sizeof ca);
  char stmt[] = "BEGIN;";
  // StartSQL and EndSQL succeed even without a connection; only the Exec between them fails.
  EXPECT_EQ(GIXSQLStartSQL(), GIXSQL_RESULT_SUCCESS);
  EXPECT_EQ(GIXSQLExec(&ca, nullptr, 0, stmt), GIXSQL_RESULT_FAILED);
  EXPECT_EQ(GIXSQLEndSQL(), GIXSQL_RESULT_SUCCESS);
  EXPECT_EQ(ca.sqlcode, -220);
  EXPECT_EQ(state(ca), "08003");
  EXPECT_EQ(errmc(ca), "no connection");
  EXPECT_EQ(ca.sqlabc, 136);
  EXPECT_EQ(std::string(ca.sqlcaid, 8), "SQLCA   ");
  // A null SQLCA or statement is refused, not dereferenced.
  EXPECT_EQ(GIXSQLExec(nullptr, nullptr, 0, stmt), GIXSQL_RESULT_FAILED);
  EXPECT_EQ(GIXSQLExec(&ca, nullptr, 0, nullptr), GIXSQL_RESULT_FAILED);
}

TEST(GixSql, MalformedDataSourcesAreRefused) {
  // Each source breaks a different rule: it is empty, has the wrong scheme, has no host, has no
  // host before the port, has a non-numeric port, has a port above 65535, has a negative port, has
  // an unclosed bracket, or has text after the bracket.
  const char* sources[] = {"",
                           "postgres://127.0.0.1:5432/db",
                           "pgsql://",
                           "pgsql://:5432/db",
                           "pgsql://127.0.0.1:port/db",
                           "pgsql://127.0.0.1:99999/db",
                           "pgsql://127.0.0.1:-1/db",
                           "pgsql://[::1/db",
                           "pgsql://[::1]x/db"};
  for (const char* src : sources) {
    SCOPED_TRACE(src);
    sqlca_t ca;
    EXPECT_EQ(connect(ca, src, "pw"), GIXSQL_RESULT_FAILED);
    EXPECT_EQ(ca.sqlcode, -402);
    EXPECT_EQ(state(ca), "08001");
  }
  // Absent texts (null pointers, negative lengths) are refused too.
  sqlca_t ca;
  // A null source with a non-zero length, and a database length of -1.
  EXPECT_EQ(GIXSQLConnect(&ca, nullptr, 10, nullptr, 0, nullptr, -1, nullptr, 0, nullptr, 0), GIXSQL_RESULT_FAILED);
}

TEST(GixSql, UnreachableServerFailsWithoutThePassword) {
  // Binding to port zero lets the OS pick a free loopback port. Reading it back and then closing
  // the socket leaves a port with no listener, so the connect is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nothing listens there now
  const std::string secret = "Sekr1t-PW-9932";
  sqlca_t ca;
  EXPECT_EQ(connect(ca, "pgsql://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/postgres", secret),
            GIXSQL_RESULT_FAILED);
  EXPECT_EQ(ca.sqlcode, -402);
  EXPECT_GT(ca.sqlrm.sqlerrml, 0);
  EXPECT_LE(ca.sqlrm.sqlerrml, 70);
  // The whole SQLCA is scanned as raw bytes, including anything past sqlerrml.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ca), sizeof ca).find(secret), std::string::npos);
  // Still no connection afterwards.
  char stmt[] = "COMMIT;";
  // The failed connect left no connection behind, so this fails exactly like the first test.
  EXPECT_EQ(GIXSQLExec(&ca, nullptr, 0, stmt), GIXSQL_RESULT_FAILED);
  EXPECT_EQ(ca.sqlcode, -220);
}

}  // namespace

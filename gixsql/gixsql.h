/* A small stand-in for the GixSQL runtime: the four calls and the SQL
 * communication area that libvantrell uses for the database unit of work,
 * over PostgreSQL's libpq. One connection per process: the session's. */
#ifndef VANTRELL_GIXSQL_H
#define VANTRELL_GIXSQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlrm_t {
  int16_t sqlerrml;   /* length of the text in sqlerrmc */
  char sqlerrmc[70];  /* error text, not NUL-terminated when full */
} sqlrm_t;

typedef struct sqlca_t {
  char sqlcaid[8];
  int32_t sqlabc;
  int32_t sqlcode;    /* 0 success, negative failure */
  sqlrm_t sqlrm;
  char sqlrp[8];
  int32_t sqlrd[6];
  char sqlwarn[8];
  char sqlstate[5];   /* SQLSTATE of the last statement, "00000" on success */
} sqlca_t;

/* Results of the calls. */
#define GIXSQL_RESULT_SUCCESS 0
#define GIXSQL_RESULT_FAILED 1

/* Connects to the data source "pgsql://server:port/db" (texts given as
 * pointer and length, not terminated; a null pointer or a length <= 0 means
 * absent). The connection name is not used: the process has one connection,
 * and a second connect replaces the first. The database of the data source
 * wins over `dbname`, which serves when the data source names none.
 * Returns GIXSQL_RESULT_FAILED and fills the SQLCA when the data source is
 * malformed or the server refuses. */
int GIXSQLConnect(sqlca_t* st, void* data_source, int data_source_tl, void* connection_id,
                  int connection_id_tl, void* dbname, int dbname_tl, void* username, int username_tl,
                  void* password, int password_tl);

/* Brackets each statement. */
int GIXSQLStartSQL(void);
int GIXSQLEndSQL(void);

/* Runs the NUL-terminated statement on the process's connection (the
 * connection name is not used). Without a connection, or when the statement
 * fails, returns GIXSQL_RESULT_FAILED with the SQLCA filled. */
int GIXSQLExec(sqlca_t* st, void* connection_id, int connection_id_tl, char* query);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define GIXSQL_STATIC_ASSERT static_assert
#else
#define GIXSQL_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
GIXSQL_STATIC_ASSERT(sizeof(sqlrm_t) == 72, "sqlrm_t size");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlabc) == 8, "sqlabc");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlcode) == 12, "sqlcode");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlrm) == 16, "sqlrm");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlrp) == 88, "sqlrp");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlrd) == 96, "sqlrd");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlwarn) == 120, "sqlwarn");
GIXSQL_STATIC_ASSERT(offsetof(sqlca_t, sqlstate) == 128, "sqlstate");
GIXSQL_STATIC_ASSERT(sizeof(sqlca_t) == 136, "sqlca_t size");
#undef GIXSQL_STATIC_ASSERT

#endif

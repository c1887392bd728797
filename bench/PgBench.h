#pragma once

// The benchmark on a PostgreSQL server: where the server is (--pghost, a
// socket folder, --pgport, --pguser, --pgdb), person tables made on it, the
// apply's plan and check read with libpq, the floor (libpq alone) and the
// whole run on the server.

#include "BenchCommon.h"

#include <string>

struct pg_conn;

namespace bench {

struct PgTarget {
    std::string host, port, user, dbname;
    static PgTarget fromArgs(const Args& args);
};

// True when the measurement runs on the server (--driver postgres).
bool onPostgres(const Args& args);

// A libpq connection through the socket; failures end the process.
pg_conn* pgConnect(const PgTarget& t);

// planApply / verifyApply on the server's person table.
ApplyPlan planApplyPg(const PgTarget& t, const std::string& kind, int count);
void verifyApplyPg(const PgTarget& t, const ApplyPlan& plan);

// The same, on the file or the server the arguments name.
ApplyPlan planApplyFor(const Args& args, const std::string& kind, int count);
void verifyApplyFor(const Args& args, const ApplyPlan& plan);

// The floor on the server: the person table read and written with libpq's
// prepared statements and nothing above them.
int runPgFloor(const Args& args);

// The whole run on the server that PERSONS_PG_HOST / PERSONS_PG_PORT /
// PERSONS_PG_USER name (bench/run starts a throwaway one).
int runPgDriver(const Args& args, const char* self);

} // namespace bench

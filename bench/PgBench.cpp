/*
 * Measures person tables on PostgreSQL and writes the comparison as Markdown. runPgDriver is the
 * parent: for each size it builds a base database, copies it, starts one child process per
 * measurement, restores the table after writes and hands the collected figures to PgReport.
 * runPgFloor is one kind of child, doing the same reads and applies with libpq alone. Applies are
 * planned before the timing and verified after it, through planApplyPg and verifyApplyPg. Parent
 * and child share no memory: arguments and a config file go in, and a RESULT line comes back,
 * which measureOnce parses.
 */
#include "PgBench.h"

#include "PersonGenerator.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback = {})
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// Owns a result for the length of a scope. It must not be copied, since both copies would clear
// the same PGresult.
struct Result {
    PGresult* r;
    ~Result() { PQclear(r); }
};

// Runs one statement with its parameters sent as text, leaving their types to the server. The
// caller owns the returned result and must clear it, either with PQclear or by wrapping it in
// Result. A parameter cannot be NULL here, and COPY cannot go through it, because its copy
// statuses count as failures.
PGresult* execOrFail(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {})
{
    std::vector<const char*> vals;
    for (const auto& p : params)
        vals.push_back(p.c_str());
    PGresult* r = PQexecParams(c, sql.c_str(), int(vals.size()), nullptr, vals.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        // The message belongs to the result, so it is copied before PQclear frees it.
        const std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        fail("postgres: " + sql + ": " + msg);
    }
    return r;
}

// Reads the first column of the first row as a number. No row and NULL both give 0, which
// planApplyPg and keepRows take to mean that there is no such key. That works because
// makePersonDatabase numbers its rows from 1.
int64_t scalar(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {})
{
    Result r{execOrFail(c, sql, params)};
    if (PQntuples(r.r) == 0 || PQgetisnull(r.r, 0, 0))
        return 0;
    return std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
}

} // namespace

PgTarget PgTarget::fromArgs(const Args& a)
{
    // An argument wins over the environment, which wins over the built-in value. The host has no
    // built-in value, and runPgDriver refuses to start when it is empty.
    return {a.get("pghost", envOr("PERSONS_PG_HOST")), a.get("pgport", envOr("PERSONS_PG_PORT", "5432")),
            a.get("pguser", envOr("PERSONS_PG_USER", "postgres")), a.get("pgdb", "postgres")};
}

bool onPostgres(const Args& args) { return args.get("driver", "sqlite") == "postgres"; }

// Opens a connection that the caller must end with PQfinish. The client encoding is fixed to UTF8
// because the statements and the marker hold Cyrillic text in that encoding.
pg_conn* pgConnect(const PgTarget& t)
{
    const char* kw[] = {"host", "port", "user", "dbname", "client_encoding", nullptr};
    const char* val[] = {t.host.c_str(), t.port.c_str(), t.user.c_str(), t.dbname.c_str(), "UTF8", nullptr};
    // The last argument, 0, has the database name taken literally instead of being expanded as a
    // connection string.
    PGconn* c = PQconnectdbParams(kw, val, 0);
    if (PQstatus(c) != CONNECTION_OK)
        fail("postgres: cannot connect to " + t.dbname + ": " + PQerrorMessage(c));
    // Notices are dropped, such as the one DROP DATABASE IF EXISTS sends when there is nothing to
    // drop. In a child they would otherwise mix with the output that measureOnce collects.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

// Records what the table looks like before an apply, so that verifyApplyPg can tell afterwards
// what was written. It must run before the changes are made.
ApplyPlan planApplyPg(const PgTarget& t, const std::string& kind, int count)
{
    PGconn* c = pgConnect(t);
    ApplyPlan plan;
    plan.kind = kind;
    plan.count = count;
    // The process id sets the rows written by this process apart from those of another run, so
    // verification can count by surname.
    plan.marker = "Бенчмарков-" + std::to_string(getpid());
    plan.firstKey = scalar(c, "SELECT min(soc_nom) FROM chelovek");
    plan.maxKeyBefore = scalar(c, "SELECT max(soc_nom) FROM chelovek");
    // The offset is count - 1, so for 1000 changes this is the 1000th smallest key. A table with
    // fewer rows gives no row, hence 0.
    plan.lastKey = scalar(c, "SELECT soc_nom FROM chelovek ORDER BY soc_nom LIMIT 1 OFFSET $1",
                          {std::to_string(count - 1)});
    PQfinish(c);
    // An insert does not work on existing rows, so a table shorter than count is accepted for it.
    if (kind != "insert" && plan.lastKey == 0)
        fail("the table has fewer than " + std::to_string(count) + " rows");
    return plan;
}

// Counts the effect of an apply over a new connection, which sees committed rows and nothing of an
// open transaction. Changed rows are looked for between the planned first and last key, inserted
// ones after the former largest key.
void verifyApplyPg(const PgTarget& t, const ApplyPlan& plan)
{
    PGconn* c = pgConnect(t);
    const std::string a = std::to_string(plan.firstKey), b = std::to_string(plan.lastKey);
    int64_t n = 0;
    // The last branch counts deletions as what is gone from the range: of 1000 planned, 3 rows
    // still there give 997, which does not match the plan.
    if (plan.kind == "modify")
        n = scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom BETWEEN $1 AND $2 AND famil = $3",
                   {a, b, plan.marker});
    else if (plan.kind == "insert")
        n = scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom > $1 AND famil = $2",
                   {std::to_string(plan.maxKeyBefore), plan.marker});
    else
        n = plan.count - scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom BETWEEN $1 AND $2", {a, b});
    PQfinish(c);
    if (n != plan.count)
        fail("the apply of " + std::to_string(plan.count) + " " + plan.kind + " changes wrote " + std::to_string(n));
}

// Plan and verification pick the back end from the same arguments. A plan made for one driver must
// be verified with that driver, since its keys belong to that database.
ApplyPlan planApplyFor(const Args& args, const std::string& kind, int count)
{
    return onPostgres(args) ? planApplyPg(PgTarget::fromArgs(args), kind, count)
                            : planApply(args.need("db"), kind, count);
}

void verifyApplyFor(const Args& args, const ApplyPlan& plan)
{
    if (onPostgres(args))
        verifyApplyPg(PgTarget::fromArgs(args), plan);
    else
        verifyApply(args.need("db"), plan);
}

// ---- the floor ---------------------------------------------------------------------

namespace {

// The key comes first: the floor's "next" takes the first stored value of the screen as the key to
// start from.
const char* const kColumns = "soc_nom, famil, imya, otchest, kod_predp, dolgnost, kod_addresa, zan";

// A screen of rows as text, the way a program that shows them would hold them.
size_t holdRows(PGresult* r, std::vector<std::string>& screen)
{
    screen.clear();
    for (int i = 0; i < PQntuples(r); ++i)
        for (int c = 0; c < PQnfields(r); ++c)
            screen.emplace_back(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c)));
    // The count is rows, while screen holds one string per field: 20 rows of 8 columns would leave
    // 160 strings.
    return size_t(PQntuples(r));
}

void prepareOrFail(PGconn* c, const char* name, const std::string& sql)
{
    // No parameter types are given, so the server infers them from the columns they are compared
    // with or stored in.
    PGresult* r = PQprepare(c, name, sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        fail(std::string("floor: prepare ") + name + ": " + PQresultErrorMessage(r));
    PQclear(r);
}

// Runs a prepared statement with text parameters and gives the result to the caller to clear. An
// empty string is sent as NULL, so this cannot carry an empty text value.
PGresult* runPrepared(PGconn* c, const char* name, const std::vector<std::string>& params)
{
    std::vector<const char*> vals;
    for (const auto& p : params)
        vals.push_back(p.empty() ? nullptr : p.c_str());
    PGresult* r = PQexecPrepared(c, name, int(vals.size()), vals.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail(std::string("floor: ") + name + ": " + PQresultErrorMessage(r));
    return r;
}

} // namespace

// Measures one operation done with bare libpq. What lies between r.start() and r.stop() is the
// figure, so connecting counts in the two "open" operations and is left out of the others.
// Preparing statements, loading the rows to change, closing and verifying stay outside the timing.
int runPgFloor(const Args& args)
{
    const PgTarget t = PgTarget::fromArgs(args);
    const std::string op = args.need("op");
    const std::string screenSql = std::string("SELECT ") + kColumns + " FROM chelovek ";
    std::vector<std::string> screen;
    Region r;
    ApplyPlan plan;
    if (op == "open" || op == "open-last") {
        // The clock starts before the connection is made, because connecting is part of what
        // opening costs.
        r.start();
        PGconn* c = pgConnect(t);
        {
            Result res{execOrFail(c, screenSql + "ORDER BY soc_nom LIMIT " + std::to_string(kFloorScreen))};
            holdRows(res.r, screen);
        }
        // Open, then straight to the end: the last screen read as "last" reads it.
        if (op == "open-last") {
            Result res{execOrFail(c, screenSql + "ORDER BY soc_nom DESC LIMIT " + std::to_string(kFloorScreen))};
            holdRows(res.r, screen);
        }
        r.stop();
        PQfinish(c);
    } else {
        // The other operations begin with a connection and a first screen already held, as in a
        // program whose window is open, and neither is timed.
        PGconn* c = pgConnect(t);
        {
            Result res{execOrFail(c, screenSql + "ORDER BY soc_nom LIMIT " + std::to_string(kFloorScreen))};
            holdRows(res.r, screen);
        }
        if (op == "last") {
            prepareOrFail(c, "last", screenSql + "ORDER BY soc_nom DESC LIMIT " + std::to_string(kFloorScreen));
            r.start();
            Result res{runPrepared(c, "last", {})};
            holdRows(res.r, screen);
            r.stop();
        } else if (op == "next") {
            // Stepping goes by key instead of by offset, so a step does not have to count past the
            // rows before it. From key 1 the statement returns the first row with a larger key,
            // which then becomes the next parameter.
            prepareOrFail(c, "next", screenSql + "WHERE soc_nom > $1 ORDER BY soc_nom LIMIT 1");
            std::string key = screen.at(0);
            const int steps = int(args.number("steps", kSteps));
            r.start();
            for (int i = 0; i < steps; ++i) {
                Result res{runPrepared(c, "next", {key})};
                // The start row is already held, so a run of N steps needs N + 1 rows. The driver
                // lowers --steps for small tables to keep to this.
                if (PQntuples(res.r) != 1)
                    fail("floor: ran out of rows");
                key = PQgetvalue(res.r, 0, 0);
                screen.assign(1, key);
            }
            r.stop();
        } else if (op == "middle") {
            prepareOrFail(c, "ends", "SELECT min(soc_nom), max(soc_nom) FROM chelovek");
            prepareOrFail(c, "from", screenSql + "WHERE soc_nom >= $1 ORDER BY soc_nom LIMIT "
                                         + std::to_string(kFloorScreen));
            r.start();
            Result ends{runPrepared(c, "ends", {})};
            const int64_t lo = std::strtoll(PQgetvalue(ends.r, 0, 0), nullptr, 10);
            const int64_t hi = std::strtoll(PQgetvalue(ends.r, 0, 1), nullptr, 10);
            // The middle is taken between the two end keys, not by counting rows: keys 1 to 1000
            // give 1 + 999 / 2 = 500. Comparing with >= still finds a screen when that exact key
            // is missing. Asking for the ends is part of the timed work.
            Result res{runPrepared(c, "from", {std::to_string(lo + (hi - lo) / 2)})};
            holdRows(res.r, screen);
            r.stop();
        } else if (op == "apply") {
            const std::string kind = args.need("kind");
            const int count = int(args.number("count", 1000));
            // The plan reads the table's keys as they are before the timed changes, so it has to
            // stay ahead of them.
            plan = planApplyPg(t, kind, count);
            // The rows as a program that shows them holds them: a changed row
            // is written with its own values in the six columns the user did
            // not change, as ours writes it.
            std::vector<std::vector<std::string>> rows;
            // PQgetvalue returns an empty string for NULL, so the flags are needed to send a NULL
            // back as NULL.
            std::vector<std::vector<bool>> nulls;
            {
                // The order by key makes these the same first rows whose range the plan holds. The
                // key is column 0, and columns 1 to 6 follow the order of parameters $2 to $7 of
                // the update.
                Result res{execOrFail(c, "SELECT soc_nom, otchest, kod_predp, dolgnost, kod_addresa, zan, imya "
                                         "FROM chelovek ORDER BY soc_nom LIMIT $1",
                                      {std::to_string(count)})};
                for (int i = 0; i < PQntuples(res.r); ++i) {
                    rows.emplace_back();
                    nulls.emplace_back();
                    for (int col = 0; col < 7; ++col) {
                        rows.back().emplace_back(PQgetvalue(res.r, i, col));
                        nulls.back().push_back(PQgetisnull(res.r, i, col) != 0);
                    }
                }
            }
            // The values of change i, in the order of its statement's parameters.
            std::vector<const char*> vals;
            // Fills the one shared vector and returns a reference to it, so the values are good
            // until the next call. The pointers lead into rows and plan.marker, which must not
            // change while changes are being sent.
            auto valuesOf = [&](int i) -> const std::vector<const char*>& {
                vals.clear();
                const auto& row = rows.at(size_t(i));
                const auto& isNull = nulls.at(size_t(i));
                auto v = [&](int col) { return isNull[size_t(col)] ? nullptr : row[size_t(col)].c_str(); };
                // The key goes last for the update because its WHERE uses $8. An insert sets the
                // surname to the marker and leaves the other six columns NULL. The order must
                // follow the statements prepared below.
                if (kind == "modify")
                    vals = {plan.marker.c_str(), v(1), v(2), v(3), v(4), v(5), v(6), v(0)};
                else if (kind == "insert")
                    vals = {plan.marker.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
                else
                    vals = {v(0)};
                return vals;
            };
            const bool pipelined = args.get("pipeline", "no") == "yes";
            // The statements UpdateSQL1 holds, in the server's dialect.
            prepareOrFail(c, "modify", "UPDATE chelovek SET famil = $1, otchest = $2, kod_predp = $3, dolgnost = $4, "
                                       "kod_addresa = $5, zan = $6, imya = $7 WHERE soc_nom = $8");
            prepareOrFail(c, "insert", "INSERT INTO chelovek (famil, otchest, kod_predp, dolgnost, kod_addresa, zan, "
                                       "imya) VALUES ($1, $2, $3, $4, $5, $6, $7)");
            prepareOrFail(c, "delete", "DELETE FROM chelovek WHERE soc_nom = $1");
            // A kind other than modify or insert is treated as a delete, which matches the last
            // branch of valuesOf and of verifyApplyPg.
            const char* stmt = kind == "modify" ? "modify" : kind == "insert" ? "insert" : "delete";
            r.start();
            if (!pipelined) {
                // Each statement waits for its answer before the next is sent.
                PQclear(execOrFail(c, "BEGIN"));
                for (int i = 0; i < count; ++i) {
                    const auto& v = valuesOf(i);
                    PGresult* res = PQexecPrepared(c, stmt, int(v.size()), v.data(), nullptr, nullptr, 0);
                    // The status is checked inside the timed loop, since a failed statement would
                    // leave the transaction aborted.
                    if (PQresultStatus(res) != PGRES_COMMAND_OK)
                        fail(std::string("floor: ") + stmt + ": " + PQresultErrorMessage(res));
                    PQclear(res);
                }
                PQclear(execOrFail(c, "COMMIT"));
            } else {
                // Everything sent in one pipeline, the answers read after: the
                // least the wire allows for one transaction of these changes.
                if (!PQenterPipelineMode(c))
                    fail(std::string("floor: pipeline mode: ") + PQerrorMessage(c));
                // The send calls return 1 when the statement was queued, which says nothing of
                // whether the server accepted it. That shows up when the answers are read.
                auto send = [&](bool ok) {
                    if (!ok)
                        fail(std::string("floor: send: ") + PQerrorMessage(c));
                };
                // libpq does not allow its waiting calls, such as PQexec, in pipeline mode, so
                // BEGIN and COMMIT are also queued with a send call.
                send(PQsendQueryParams(c, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0));
                for (int i = 0; i < count; ++i) {
                    const auto& v = valuesOf(i);
                    send(PQsendQueryPrepared(c, stmt, int(v.size()), v.data(), nullptr, nullptr, 0));
                }
                send(PQsendQueryParams(c, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0));
                // The sync marks the end of the pipeline and flushes what is still buffered.
                send(PQpipelineSync(c));
                // count + 2 answers, each followed by its NULL, then the sync's.
                for (int i = 0; i < count + 2; ++i) {
                    PGresult* res = PQgetResult(c);
                    // For 1000 changes 1002 answers are read, with number 0 for BEGIN and 1001 for
                    // COMMIT. After an error the server skips the rest up to the sync, so the
                    // first bad answer is the one that names the cause.
                    if (!res || PQresultStatus(res) != PGRES_COMMAND_OK)
                        fail(std::string("floor: pipelined answer ") + std::to_string(i) + ": "
                             + (res ? PQresultErrorMessage(res) : PQerrorMessage(c)));
                    PQclear(res);
                    // The NULL that closes a statement's answers has to be consumed before the
                    // next PQgetResult can return the next statement's.
                    if (PQgetResult(c) != nullptr)
                        fail("floor: a second answer to one statement");
                }
                PGresult* sync = PQgetResult(c);
                if (!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC)
                    fail("floor: no pipeline sync");
                PQclear(sync);
                // Leaving pipeline mode works when nothing is left to read, so it follows the
                // sync's answer.
                PQexitPipelineMode(c);
            }
            r.stop();
        } else {
            fail("floor: unknown --op " + op);
        }
        PQfinish(c);
    }
    // Verification follows the timing and the COMMIT, and comes before the figure is printed.
    if (op == "apply")
        verifyApplyPg(t, plan);
    printResult(r);
    return 0;
}

// ---- the run ---------------------------------------------------------------------

namespace {

// The servers a run measures on: the tests' one, started with fsync off,
// where every figure is measured; and one with fsync, synchronous_commit
// and full_page_writes on, as a user runs a server, where the applies are
// measured again.
enum Server { kFsyncOff = 0, kFsyncOn = 1 };
// These texts end up in the figure names and in the report, which also explains them in its prose.
const char* serverName(int server) { return server == kFsyncOn ? "fsync on" : "fsync off"; }

// Who is measured, under which label in the results:
//   ours-table, ours-query     Table1 / Query1 on the server
//   ours-...-nowatch           the same with the stale mark's question switched off
//   sqlite-table, sqlite-query the same on the SQLite run's cached person file
//   peer, peer-each            the peer applying in one transaction / committing each change
//   floor                      libpq alone
//   peer-write                 the peer's write alone, without the reload of its table
//   floor-pipelined            libpq alone, every statement of the apply in one pipeline
struct PgTask {
    // The label names the result in AllFigures, and PgReport looks it up by the same text. Its
    // prefix also chooses the database, through onSqlite, so renaming one can change what is
    // measured.
    std::string label;
    std::string who, dataset, op, kind, commits;
    int reps = 0;
    std::string extra;  // more arguments of the measurement
    // It stands last with a default, so the lists that build read tasks can leave it out and get
    // the first server.
    int server = kFsyncOff;
    bool onSqlite() const { return label.rfind("sqlite-", 0) == 0; }
    // Making pending changes leaves them pending: nothing reaches the table.
    bool writes() const { return op == "apply"; }
};

// An apply's figure on one of the servers.
std::string applyFigure(const std::string& kind, int server)
{
    // For modify this gives "apply-modify" or "apply-modify/fsync-on". figureName takes the name
    // apart again by the dash and the slash, so the two must change together.
    return "apply-" + kind + (server == kFsyncOn ? "/fsync-on" : "");
}

// Collects the runs of one label in one figure. Times are added for successful runs, and an error
// text marks the task as failed, after which the driver starts no further runs of it. Times from
// before the failure stay and still give a median.
struct Measured {
    std::vector<double> ms;
    std::vector<double> statements;  // per step, where the measurement counted them
    // The highest peak among the successful runs, not their median.
    double rssMb = 0;
    std::string error;
    std::optional<double> median() const
    {
        if (ms.empty())
            return std::nullopt;
        // Sorts a copy, because the driver prints ms.back() as the latest run's time.
        auto v = ms;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // An odd count takes the middle value and an even one the mean of the middle two: 1, 2, 3,
        // 4 give 2.5.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    // Without a successful run there is no memory figure, so that the initial 0 does not get into
    // a ratio.
    std::optional<double> mb() const { return ms.empty() ? std::nullopt : std::optional<double>(rssMb); }
    std::optional<double> statementsPerStep() const
    {
        if (statements.empty())
            return std::nullopt;
        auto v = statements;
        std::sort(v.begin(), v.end());
        // With an even count this is the upper of the middle two, not their mean: 1.0 and 1.2 give
        // 1.2.
        return v[v.size() / 2];
    }
};

// Makes one shell word of the text, because the command goes through popen. A quote inside closes
// the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quoteArg(const std::string& s)
{
    std::string out = "'";
    for (char ch : s)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Runs one measurement in a process of its own, ended if it takes longer
// than `timeoutSeconds`, and reads its RESULT line.
bool measureOnce(const std::string& cmd, int timeoutSeconds, double& ms, double& rssMb, std::string& error,
                 double* statements = nullptr)
{
    // timeout sends a KILL ten seconds after its first signal if the process has not ended by
    // then. Error output is merged into the pipe, so that a failing child's last words can be
    // reported.
    const std::string timed = "timeout --kill-after=10 " + std::to_string(timeoutSeconds) + " " + cmd + " 2>&1";
    FILE* p = ::popen(timed.c_str(), "r");
    if (!p) {
        error = "cannot start the measurement";
        return false;
    }
    std::string out;
    char buf[4096];
    // The output is read to its end before pclose, so a child that writes a lot does not block on
    // a full pipe.
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int status = ::pclose(p);
    const size_t at = out.find("RESULT ms=");
    // A figure counts when the process ended with status 0 and printed its RESULT line. One
    // without the other is a failure.
    if (status != 0 || at == std::string::npos) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // timeout exits with 124 when the time ran out, and 137 is the status after a KILL.
        if (code == 124 || code == 137)
            error = "no result within " + std::to_string(timeoutSeconds) + " s, ended. ";
        else if (code > 128)
            error = "killed by signal " + std::to_string(code - 128) + ". ";
        else if (code == 255 || code < 0)
            error = "ended abnormally. ";
        // Its last words, on one line.
        std::string tail = out.size() > 300 ? out.substr(out.size() - 300) : out;
        // The text ends up in a Markdown list and in a table row, where a line break or a bar
        // would break the layout.
        for (auto& ch : tail)
            if (ch == '\n' || ch == '|')
                ch = ' ';
        // The error is never left empty on this path, which the driver relies on: it takes a
        // non-empty error as the sign to stop repeating the task.
        error += tail.empty() ? "no output" : tail;
        return false;
    }
    // The offsets 10, 7 and 20 are the lengths of the search texts, so a renamed field needs its
    // offset changed too. Searching from the RESULT line on skips anything alike in earlier
    // output.
    ms = std::strtod(out.c_str() + at + 10, nullptr);
    const size_t rss = out.find("rss_kb=", at);
    rssMb = rss == std::string::npos ? 0 : std::strtod(out.c_str() + rss + 7, nullptr) / 1024.0;
    if (statements) {
        // -1 means that the measurement reported no count. The driver drops it, since 0 is a
        // possible count.
        const size_t st = out.find("statements_per_step=", at);
        *statements = st == std::string::npos ? -1 : std::strtod(out.c_str() + st + 20, nullptr);
    }
    return true;
}

// A person table of `rows` rows in a database of its own, made on the
// server from a series: the demo table's columns, surnames and posts from
// short lists, every tenth status empty.
void makePersonDatabase(const PgTarget& admin, const std::string& dbname, int64_t rows)
{
    // Creating and dropping databases cannot run inside a transaction, so each goes as a statement
    // of its own over the administrative connection. The name is inserted unquoted and must be a
    // plain lower-case identifier. template0 permits an encoding other than the server's default.
    PGconn* a = pgConnect(admin);
    PQclear(execOrFail(a, "DROP DATABASE IF EXISTS " + dbname));
    PQclear(execOrFail(a, "CREATE DATABASE " + dbname + " TEMPLATE template0 ENCODING 'UTF8'"));
    PQfinish(a);
    PgTarget t = admin;
    t.dbname = dbname;
    PGconn* c = pgConnect(t);
    PQclear(execOrFail(c, "CREATE TABLE chelovek (soc_nom bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                          "famil text NOT NULL, imya text, otchest text, kod_predp bigint, dolgnost text, "
                          "kod_addresa bigint, zan text)"));
    // The values follow from i, so both servers get the same rows. PostgreSQL arrays count from 1,
    // hence 1 + i % n. Row 10 becomes Сидоров-10, Дмитрий, Николаевич, 110, инженер, 10 and a NULL
    // status.
    PQclear(execOrFail(
        c, "INSERT INTO chelovek (soc_nom, famil, imya, otchest, kod_predp, dolgnost, kod_addresa, zan) "
           "OVERRIDING SYSTEM VALUE SELECT i, "
           "(ARRAY['Иванов','Петрова','Сидоров','Кузнецова','Смирнов','Попова','Васильев','Соколова'])[1 + i % 8] "
           "|| '-' || i, "
           "(ARRAY['Иван','Мария','Алексей','Елена','Дмитрий','Ольга'])[1 + i % 6], "
           "(ARRAY['Петрович','Сергеевна','Николаевич','Ивановна'])[1 + i % 4], 100 + i % 50, "
           "(ARRAY['инженер','бухгалтер','начальник отдела','техник','экономист'])[1 + i % 5], i % 10000, "
           "CASE WHEN i % 10 = 0 THEN NULL ELSE 'штатный' END FROM generate_series(1, $1::bigint) i",
        {std::to_string(rows)}));
    // Rows inserted with explicit keys do not advance the identity's sequence. Without this the
    // first insert of an apply would be given key 1, which is taken.
    PQclear(execOrFail(c, "SELECT setval(pg_get_serial_sequence('chelovek', 'soc_nom'), $1::bigint)",
                       {std::to_string(rows)}));
    // Statistics and the visibility map are brought up to date in the base, so the copies made
    // from it begin with both. VACUUM cannot run inside a transaction.
    PQclear(execOrFail(c, "VACUUM ANALYZE chelovek"));
    // The connection must be gone before the base serves as a template, because CREATE DATABASE
    // refuses a template that others are connected to.
    PQfinish(c);
}

// The rows every measured write can touch, kept so that they can be put
// back without copying the whole database: an apply changes or deletes rows
// among the first `count` by key and inserts rows after the largest key.
struct KeptRows {
    int64_t lastKey = 0;  // the key of the last kept row
    int64_t rows = 0;     // how many were kept
    int64_t maxKey = 0;   // the table's largest key
    std::string copyText; // the kept rows in COPY's text format
};

// Reads the part of the table that the writes can change into memory. It has to run on a freshly
// copied database, before the first measurement, because what it finds is what putRowsBack will
// restore and check against.
KeptRows keepRows(const PgTarget& t, int64_t count)
{
    PGconn* c = pgConnect(t);
    KeptRows k;
    // The same offset as in planApplyPg, so with the same count the kept range ends where the
    // plan's range ends.
    k.lastKey = scalar(c, "SELECT soc_nom FROM chelovek ORDER BY soc_nom LIMIT 1 OFFSET $1",
                       {std::to_string(count - 1)});
    k.maxKey = scalar(c, "SELECT max(soc_nom) FROM chelovek");
    // A table smaller than the largest write is kept whole.
    if (k.lastKey == 0)
        k.lastKey = k.maxKey;
    // Counted over the range instead of taken from count, since a short table holds fewer rows.
    k.rows = scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom <= $1", {std::to_string(k.lastKey)});
    // COPY takes no parameters, so the key is written into the text. It goes through PQexec
    // because execOrFail would treat the copy status as an error.
    PGresult* r = PQexec(c, ("COPY (SELECT * FROM chelovek WHERE soc_nom <= " + std::to_string(k.lastKey)
                             + " ORDER BY soc_nom) TO STDOUT").c_str());
    if (PQresultStatus(r) != PGRES_COPY_OUT)
        fail(std::string("postgres: keeping rows: ") + PQresultErrorMessage(r));
    PQclear(r);
    char* buf = nullptr;
    int n;
    // PQgetCopyData returns the length of a row, -1 at the end and -2 on an error. The buffer is
    // allocated by libpq for each row and has to be freed with PQfreemem.
    while ((n = PQgetCopyData(c, &buf, 0)) > 0) {
        k.copyText.append(buf, size_t(n));
        PQfreemem(buf);
    }
    if (n == -2)
        fail(std::string("postgres: keeping rows: ") + PQerrorMessage(c));
    // Takes the statement's final result, so that the connection is finished with the COPY.
    PQclear(PQgetResult(c));
    PQfinish(c);
    return k;
}

// Puts the kept rows back in one transaction: the rows among them and after
// the largest key are deleted, the kept ones copied in, the key's numbering
// set back; then checks that the table holds what it held.
void putRowsBack(const PgTarget& t, const KeptRows& k)
{
    PGconn* c = pgConnect(t);
    const std::string last = std::to_string(k.lastKey), max = std::to_string(k.maxKey);
    PQclear(execOrFail(c, "BEGIN"));
    // The first rows are deleted even if they were merely changed, since COPY adds whole rows and
    // a key still present would be a duplicate. With 10M rows and 1000 kept, keys 1 to 1000 and
    // those above 10000000 go, and the rows between are not touched.
    PQclear(execOrFail(c, "DELETE FROM chelovek WHERE soc_nom <= $1 OR soc_nom > $2", {last, max}));
    PGresult* r = PQexec(c, "COPY chelovek FROM STDIN");
    if (PQresultStatus(r) != PGRES_COPY_IN)
        fail(std::string("postgres: putting rows back: ") + PQresultErrorMessage(r));
    PQclear(r);
    // Sends the rows exactly as COPY TO gave them, NULL marks and escapes included. Ending the
    // copy is what lets the server finish the statement.
    if (PQputCopyData(c, k.copyText.data(), int(k.copyText.size())) != 1 || PQputCopyEnd(c, nullptr) != 1)
        fail(std::string("postgres: putting rows back: ") + PQerrorMessage(c));
    // Errors in the data, such as a duplicate key, are reported in this result and not by the send
    // calls.
    r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        fail(std::string("postgres: putting rows back: ") + PQresultErrorMessage(r));
    PQclear(r);
    // Sets the numbering so that the next insert gets maxKey + 1, as the first measured one did.
    PQclear(execOrFail(c, "SELECT setval(pg_get_serial_sequence('chelovek', 'soc_nom'), $1::bigint)", {max}));
    PQclear(execOrFail(c, "COMMIT"));
    // A check of counts and the largest key, not of contents. It runs after the COMMIT, so a
    // mismatch is reported with the rows already written.
    if (scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom <= $1", {last}) != k.rows
        || scalar(c, "SELECT max(soc_nom) FROM chelovek") != k.maxKey)
        fail("postgres: the table was not put back as it was");
    PQfinish(c);
}

std::string serverVersion(const PgTarget& admin)
{
    PGconn* c = pgConnect(admin);
    const int v = PQserverVersion(c);
    PQfinish(c);
    // The server's number carries the major version in front and the minor version in its last
    // four digits.
    return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

// Keeps about three significant digits: 123.4 is printed as 123, 12.34 as 12.3 and 1.234 as 1.23.
// A missing value becomes a dash.
std::string fmt(std::optional<double> v)
{
    if (!v)
        return "—";
    char b[32];
    if (*v >= 100)
        std::snprintf(b, sizeof b, "%.0f", *v);
    else if (*v >= 10)
        std::snprintf(b, sizeof b, "%.1f", *v);
    else
        std::snprintf(b, sizeof b, "%.2f", *v);
    return b;
}

std::string ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0)
        return "—";
    char buf[32];
    const double r = *a / *b;
    std::snprintf(buf, sizeof buf, r < 0.01 ? "%.4f" : r < 0.1 ? "%.3f" : "%.2f", r);
    return buf;
}

// Serves both as the list of reads to measure and as the row order of the report's tables. A new
// entry must be an operation the measuring children know.
const std::vector<std::string> kReads{"open", "last", "open-last", "middle", "next"};
const std::vector<std::string> kKinds{"modify", "insert", "delete"};
constexpr int64_t k1k = 1000, k1M = 1000000, k10M = 10000000;
// The changes of every measured apply.
constexpr int kApplyCount = 1000;

// Turns a figure's key into the text of the report. The 1000 in these texts is written out, so it
// has to be changed by hand along with kApplyCount or the number of steps.
std::string figureName(const std::string& figure)
{
    if (figure == "open-last")
        return "open, then last";
    if (figure == "middle")
        return "scroll bar to middle";
    if (figure == "next")
        return "1000 x next";
    if (figure.rfind("apply-", 0) == 0) {
        // In "apply-insert/fsync-on" the slash is at 12, so 6 characters from position 6 give
        // "insert". Without a slash the rest of the name is the kind and the server is the first
        // one.
        const size_t slash = figure.find('/');
        const bool on = slash != std::string::npos;
        return "apply 1000 " + figure.substr(6, on ? slash - 6 : std::string::npos) + ", "
            + serverName(on ? kFsyncOn : kFsyncOff);
    }
    return figure;
}

// size -> figure -> label -> measured
using AllFigures = std::map<int64_t, std::map<std::string, std::map<std::string, Measured>>>;

// Renders the collected figures. It holds references to the sizes and the results, which must
// outlive it, and does no measuring: a figure that was not taken shows up as missing instead of
// stopping the report.
struct PgReport {
    const std::vector<int64_t>& sizes;
    AllFigures& all;
    std::vector<int> servers;  // those the applies ran on

    // Looks up level by level with find. Indexing the maps would create empty entries, and the
    // report must be able to tell a task that was not run from one that failed.
    const Measured* find(int64_t rows, const std::string& figure, const std::string& label) const
    {
        auto s = all.find(rows);
        if (s == all.end())
            return nullptr;
        auto f = s->second.find(figure);
        if (f == s->second.end())
            return nullptr;
        auto l = f->second.find(label);
        return l == f->second.end() ? nullptr : &l->second;
    }
    std::optional<double> ms(int64_t rows, const std::string& figure, const std::string& label) const
    {
        const Measured* m = find(rows, figure, label);
        return m ? m->median() : std::nullopt;
    }
    std::optional<double> mb(int64_t rows, const std::string& figure, const std::string& label) const
    {
        const Measured* m = find(rows, figure, label);
        return m ? m->mb() : std::nullopt;
    }
    bool has(int64_t rows) const { return std::find(sizes.begin(), sizes.end(), rows) != sizes.end(); }
    // A figure's time as the table shows it: the median, "failed" (the
    // reason is listed under the table) or "not run".
    std::string cell(int64_t rows, const std::string& figure, const std::string& label) const
    {
        // "failed" appears when no run succeeded. If some did before an error, the median of those
        // is shown and the error is still listed under the table.
        const Measured* m = find(rows, figure, label);
        if (!m)
            return "not run";
        if (m->ms.empty())
            return m->error.empty() ? "not run" : "failed";
        return fmt(m->median());
    }
    std::string failure(int64_t rows, const std::string& figure, const std::string& label) const
    {
        const Measured* m = find(rows, figure, label);
        return m && m->ms.empty() && !m->error.empty() ? m->error : std::string();
    }

    std::string table(int64_t rows) const
    {
        // The header has nine columns. Each row below has to fill or leave empty the same number,
        // or the figures slide under the wrong heading.
        std::ostringstream md;
        md << "| figure | ours | ours on SQLite | server / SQLite | peer | peer, each commit | floor | ours / peer "
              "| ours / floor |\n";
        md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const auto& op : kReads) {
            const auto t = ms(rows, op, "ours-table"), q = ms(rows, op, "ours-query"), p = ms(rows, op, "peer"),
                       fl = ms(rows, op, "floor");
            const auto tm = mb(rows, op, "ours-table"), qm = mb(rows, op, "ours-query"), pm = mb(rows, op, "peer");
            // Two of the reads are measured on SQLite as well. For the others both cells stay
            // empty.
            std::string sqlite, vsSqlite;
            if (op == "open" || op == "last") {
                const auto st = ms(rows, op, "sqlite-table"), sq = ms(rows, op, "sqlite-query");
                sqlite = cell(rows, op, "sqlite-table") + " / " + cell(rows, op, "sqlite-query") + " ("
                    + fmt(mb(rows, op, "sqlite-table")) + " / " + fmt(mb(rows, op, "sqlite-query")) + " MB)";
                vsSqlite = ratio(t, st) + " / " + ratio(q, sq);
            }
            std::string perStep;
            // Shown where the measurement reported a count, with Table1's before the slash and
            // Query1's after it.
            if (const Measured* mt = find(rows, op, "ours-table"); mt && mt->statementsPerStep()) {
                const Measured* mq = find(rows, op, "ours-query");
                perStep = "; statements per step " + fmt(mt->statementsPerStep()) + " / "
                    + fmt(mq ? mq->statementsPerStep() : std::nullopt);
            }
            // Pairs in a cell are Table1 / Query1, and so are the pairs of ratios. The column for
            // the peer committing each change stays empty, since a read commits nothing.
            md << "| " << figureName(op) << " | " << cell(rows, op, "ours-table") << " / "
               << cell(rows, op, "ours-query") << " (" << fmt(tm) << " / " << fmt(qm) << " MB" << perStep << ") | "
               << sqlite << " | "
               << vsSqlite << " | " << cell(rows, op, "peer") << (pm ? " (" + fmt(pm) + " MB)" : std::string())
               << " | | " << cell(rows, op, "floor") << " | " << ratio(t, p) << " / " << ratio(q, p) << " (memory "
               << ratio(tm, pm) << " / " << ratio(qm, pm) << ") | " << ratio(t, fl) << " / " << ratio(q, fl) << " |\n";
        }
        // The row appears if at least one of the two was started. Its ratio is watch on over watch
        // off, so a value above 1 is what the watching costs.
        if (find(rows, "next", "ours-table-nowatch") || find(rows, "next", "ours-query-nowatch")) {
            const auto t = ms(rows, "next", "ours-table-nowatch"), q = ms(rows, "next", "ours-query-nowatch");
            md << "| 1000 x next, watch off | "
               << cell(rows, "next", "ours-table-nowatch") << " / " << cell(rows, "next", "ours-query-nowatch")
               << " (watch on / off: " << ratio(ms(rows, "next", "ours-table"), t) << " / "
               << ratio(ms(rows, "next", "ours-query"), q) << ") | | | | | | | |\n";
        }
        if (find(rows, "idle", "ours-table")) {
            md << "| idle, CPU time (watch on; watch off) | " << cell(rows, "idle", "ours-table") << " / "
               << cell(rows, "idle", "ours-query") << "; " << cell(rows, "idle", "ours-table-nowatch") << " / "
               << cell(rows, "idle", "ours-query-nowatch") << " | | | | | | | |\n";
        }
        for (int server : servers)
            for (const auto& k : kKinds) {
                // Each kind and server gives two rows with the same figure of ours, set against
                // different references: the pipelined floor with the reloading peer, then the
                // waiting floor with the peer's bare write.
                const std::string figure = applyFigure(k, server);
                const auto q = ms(rows, figure, "ours-query"), p = ms(rows, figure, "peer"),
                           pw = ms(rows, figure, "peer-write"), fl = ms(rows, figure, "floor"),
                           fp = ms(rows, figure, "floor-pipelined");
                // The headline: against the floor that sends the whole apply in one pipeline.
                md << "| " << figureName(figure) << " (floor: one pipeline; peer: reloading its table) | "
                   << cell(rows, figure, "ours-query") << " | | | " << cell(rows, figure, "peer") << " | "
                   << (server == kFsyncOff ? cell(rows, figure, "peer-each") : std::string()) << " | "
                   << cell(rows, figure, "floor-pipelined") << " | " << ratio(q, p) << " | " << ratio(q, fp) << " |\n";
                md << "| " << figureName(figure) << " (floor: waiting for each answer; peer: its write alone) | "
                   << cell(rows, figure, "ours-query") << " | | | " << cell(rows, figure, "peer-write") << " | | "
                   << cell(rows, figure, "floor") << " | " << ratio(q, pw) << " | " << ratio(q, fl) << " |\n";
            }
        if (find(rows, "pending", "ours-query")) {
            const auto q = ms(rows, "pending", "ours-query"), sq = ms(rows, "pending", "sqlite-query");
            md << "| make 100 000 pending changes | " << cell(rows, "pending", "ours-query") << " ("
               << fmt(mb(rows, "pending", "ours-query")) << " MB) | " << cell(rows, "pending", "sqlite-query") << " ("
               << fmt(mb(rows, "pending", "sqlite-query")) << " MB) | " << ratio(q, sq) << " | | | | | |\n";
        }
        md << "\n";
        // The blank line ends the Markdown table, so that the list after it is not read as another
        // row. The map's order makes the list alphabetical by figure and label.
        for (const auto& [figure, byLabel] : all.at(rows))
            for (const auto& [label, m] : byLabel)
                if (!m.error.empty())
                    md << "- " << figureName(figure) << ", " << label << ": failed: " << m.error << "\n";
        return md.str();
    }

    // One line per target: what it asks, met or missed, and the figures.
    std::string targets() const
    {
        std::ostringstream o;
        // A target has three outcomes. An empty optional stands for "not measured", so a missing
        // figure is not counted as met or missed.
        auto line = [&](const std::string& what, std::optional<bool> met, const std::string& figures) {
            o << "| " << what << " | " << (met ? (*met ? "met" : "**missed**") : "not measured") << " | " << figures
              << " |\n";
        };
        // Tests a <= b * factor, with the factor as the allowed multiple of the reference. With
        // 1/20 and a peer at 2000 ms the limit is 100 ms.
        auto le = [](std::optional<double> a, std::optional<double> b, double factor) -> std::optional<bool> {
            if (!a || !b)
                return std::nullopt;
            return *a <= *b * factor;
        };
        // If either half is unknown the whole is unknown, even when the other half was missed.
        auto both = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
            if (!a || !b)
                return std::nullopt;
            return *a && *b;
        };
        o << "| target | result | figures (ratio = ours / reference) |\n|---|---|---|\n";
        // Needs at least one size, because both iterators are dereferenced.
        const int64_t small = *std::min_element(sizes.begin(), sizes.end()),
                      big = *std::max_element(sizes.begin(), sizes.end());
        for (const char* who : {"table", "query"}) {
            const std::string name = std::string(who) == "table" ? "Table1" : "Query1";
            const std::string ours = std::string("ours-") + who, onSqlite = std::string("sqlite-") + who;
            for (const char* op : {"open", "last"}) {
                // Flat: the largest table within 2 x the smallest, in time and memory.
                if (big > small) {
                    std::string figures;
                    for (int64_t rows : sizes)
                        figures += sizeLabel(rows) + " " + fmt(ms(rows, op, ours)) + " ms " + fmt(mb(rows, op, ours))
                            + " MB; ";
                    // Compares the two ends of the range. The sizes between them are printed in
                    // the figures but do not decide the result.
                    const auto t = ms(big, op, ours), t0 = ms(small, op, ours);
                    const auto m = mb(big, op, ours), m0 = mb(small, op, ours);
                    figures += sizeLabel(big) + " / " + sizeLabel(small) + ": time " + ratio(t, t0) + ", memory "
                        + ratio(m, m0);
                    line(name + " " + op + " flat from " + sizeLabel(small) + " to " + sizeLabel(big) + ": "
                             + sizeLabel(big) + " within 2 x " + sizeLabel(small) + " (time and memory)",
                         both(le(t, t0, 2.0), le(m, m0, 2.0)), figures);
                }
                // Within 2 x the same figure on SQLite, at every size.
                std::optional<bool> met = true;
                std::string figures, missedAt;
                for (int64_t rows : sizes) {
                    const auto pg = ms(rows, op, ours), sq = ms(rows, op, onSqlite);
                    // A size without both figures makes the target "not measured" for now, and a
                    // miss is noted by its size so that it is not lost.
                    const auto ok = le(pg, sq, 2.0);
                    if (!ok)
                        met = std::nullopt;
                    else if (!*ok) {
                        if (met)
                            met = false;
                        missedAt += (missedAt.empty() ? "" : ", ") + sizeLabel(rows);
                    }
                    figures += sizeLabel(rows) + ": " + fmt(pg) + " / " + fmt(sq) + " ms = " + ratio(pg, sq)
                        + " (memory " + ratio(mb(rows, op, ours), mb(rows, op, onSqlite)) + "); ";
                }
                // A miss outweighs a missing figure. If 1k was not measured and 1M missed, met is
                // still empty here, and this turns it into a miss, as one failing size is enough.
                if (!missedAt.empty())
                    met = false;
                // Takes off the "; " that the loop left after the last size.
                figures.resize(figures.size() - 2);
                line(name + " " + op + " within 2 x the same on SQLite, at every size", met,
                     (missedAt.empty() ? std::string() : "missed at " + missedAt + ". ") + "server / SQLite: "
                         + figures);
            }
            // "last" against the peer, with "open, then last" beside it.
            for (int64_t rows : {k1M, k10M}) {
                if (!has(rows))
                    continue;
                const auto t = ms(rows, "last", ours), p = ms(rows, "last", "peer");
                const auto m = mb(rows, "last", ours), pm = mb(rows, "last", "peer");
                const auto ot = ms(rows, "open-last", ours), op = ms(rows, "open-last", "peer");
                const auto om = mb(rows, "open-last", ours), opm = mb(rows, "open-last", "peer");
                std::string figures = "last: " + fmt(t) + " ms " + fmt(m) + " MB, peer " + fmt(p) + " ms " + fmt(pm)
                    + " MB; time / peer " + ratio(t, p) + ", memory / peer " + ratio(m, pm)
                    + ". Open, then last: " + fmt(ot) + " ms " + fmt(om) + " MB, peer " + fmt(op) + " ms " + fmt(opm)
                    + " MB; time / peer " + ratio(ot, op) + ", memory / peer " + ratio(om, opm);
                // If the peer has no figure the target reads "not measured", so the reason is put
                // beside it.
                const std::string peerFailed = failure(rows, "last", "peer");
                if (!peerFailed.empty())
                    figures += ". The peer failed: " + peerFailed;
                line(name + " last at " + sizeLabel(rows) + ": <= 1/20 of the peer's time, <= 1/5 of its memory",
                     both(le(t, p, 1.0 / 20), le(m, pm, 1.0 / 5)), figures);
            }
        }
        // Open against the floor's connect and first page.
        for (int64_t rows : sizes)
            for (const char* who : {"table", "query"}) {
                const std::string name = std::string(who) == "table" ? "Table1" : "Query1";
                const auto t = ms(rows, "open", std::string("ours-") + who), fl = ms(rows, "open", "floor");
                // Without a figure of ours the line is left out. With ours and no floor it appears
                // as "not measured".
                if (t)
                    line(name + " open at " + sizeLabel(rows) + ": <= 1.3 x the floor's connect and first page",
                         le(t, fl, 1.3), fmt(t) + " ms; / floor " + ratio(t, fl));
            }
        // Browsing: against the peer, and one statement per step.
        for (int64_t rows : sizes)
            for (const char* who : {"table", "query"}) {
                const std::string name = std::string(who) == "table" ? "Table1" : "Query1";
                const Measured* m = find(rows, "next", std::string("ours-") + who);
                const auto t = ms(rows, "next", std::string("ours-") + who), p = ms(rows, "next", "peer");
                if (!t)
                    continue;
                const auto per = m ? m->statementsPerStep() : std::nullopt;
                // Both the time and the count must hold. A run that reported no statement count
                // leaves the target "not measured", however fast it was.
                line(name + " 1000 x next at " + sizeLabel(rows) + ": <= 0.3 of the peer, one statement per step",
                     both(le(t, p, 0.3), per ? std::optional<bool>(*per <= 1.0) : std::nullopt),
                     fmt(t) + " ms; / peer " + ratio(t, p) + "; statements per step " + fmt(per));
            }
        // The applies against the floor that sends them in one pipeline, on each server.
        for (int server : servers)
            for (int64_t rows : sizes)
                for (const auto& k : kKinds) {
                    const std::string figure = applyFigure(k, server);
                    const auto q = ms(rows, figure, "ours-query"), p = ms(rows, figure, "peer"),
                               pw = ms(rows, figure, "peer-write"), pe = ms(rows, figure, "peer-each"),
                               fl = ms(rows, figure, "floor"), fp = ms(rows, figure, "floor-pipelined");
                    if (!q)
                        continue;
                    std::string figures = fmt(q) + " ms; / the pipelined floor " + ratio(q, fp)
                        + "; / the floor waiting for each answer " + ratio(q, fl) + "; / the peer reloading its table "
                        + ratio(q, p) + "; / the peer's write alone " + ratio(q, pw);
                    // The peer committing each change is measured on the first server, so the
                    // other has no such ratio to show.
                    if (server == kFsyncOff)
                        figures += "; / the peer committing each change " + ratio(q, pe);
                    // The verdict rests on the pipelined floor, where 40 ms would allow 60 ms. The
                    // other ratios are there to read.
                    line("Query1 " + figureName(figure) + " at " + sizeLabel(rows) + ": <= 1.5 x the pipelined floor",
                         le(q, fp, 1.5), figures);
                }
        for (int64_t rows : sizes) {
            const auto q = ms(rows, "pending", "ours-query"), sq = ms(rows, "pending", "sqlite-query");
            const auto qm = mb(rows, "pending", "ours-query"), sqm = mb(rows, "pending", "sqlite-query");
            // These limits are fixed amounts and not multiples of another figure, so they are
            // passed as the reference with a factor of 1. The SQLite figures are printed beside
            // them and do not affect the result.
            if (q)
                line("Query1 make 100 000 pending changes at " + sizeLabel(rows) + ": <= 30 s on the server, <= 150 MB",
                     both(le(q, 30000.0, 1.0), le(qm, 150.0, 1.0)),
                     fmt(q) + " ms, " + fmt(qm) + " MB; on SQLite in the same run " + fmt(sq) + " ms, " + fmt(sqm)
                         + " MB");
        }
        return o.str();
    }
};

// Every heading one level down, for the section in the SQLite run's file.
std::string demoted(const std::string& text)
{
    // "## Targets" becomes "### Targets". getline drops the line ends, so they are added again.
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out += (l.rfind("#", 0) == 0 ? "#" + l : l) + "\n";
    return out;
}

} // namespace

// Runs the whole comparison and returns 0 once the report is written. For each size it goes
// through making the base, copying it, measuring in rounds and dropping both databases, so the
// servers hold the tables of one size at a time. The results gather in all, and the report is
// rendered after the last size.
int runPgDriver(const Args& args, const char* self)
{
    const bool quick = args.has("quick");
    const PgTarget admin = PgTarget::fromArgs(args);
    if (admin.host.empty())
        fail("postgres: no server (PERSONS_PG_HOST); bench/run --driver postgres starts one");
    // --quick changes the defaults, so sizes or repetitions given as arguments still apply with
    // it.
    const auto sizes = parseSizes(args.get("sizes", quick ? "1k,1M" : "1k,100k,1M,10M"));
    const int reps = int(args.number("reps", quick ? 3 : 7));
    const int applyReps = int(args.number("apply-reps", quick ? 3 : 7));
    // Making 100 000 pending changes takes some seconds (on the server, tens).
    const int pendingReps = int(args.number("pending-reps", quick ? 1 : 7));
    // The peer's reads at 10M rows each load the whole table (some gigabytes,
    // half a minute): fewer runs. Its applies there reload it after every
    // apply: only on request.
    const int peerReps10M = std::max(1, std::min(reps, int(args.number("peer-10m-reps", 2))));
    const bool peerApply10M = args.has("peer-10m");
    const int timeout = int(args.number("timeout", 900));
    // From this size up a template copy of the database takes seconds (at
    // 10M rows 1-2 s with fsync off, 4-5 s with it on, after each of some
    // hundred writes): only the rows the writes touch are put back.
    const int64_t rowRestoreFrom = args.number("row-restore-from", k10M);
    // The window left alone this long (CPU time), at the largest size up to
    // 1M rows; 0: not measured.
    const int idleSeconds = int(args.number("idle-seconds", 0));
    // The sizes "make 100 000 pending changes" is measured at; empty: every
    // size from 1M rows up.
    const std::vector<int64_t> pendingSizes =
        args.has("pending-sizes") ? parseSizes(args.get("pending-sizes")) : std::vector<int64_t>{};
    // The largest size not above 1M: from 1k, 100k, 1M and 10M it picks 1M. If all sizes are
    // larger, the smallest is used.
    int64_t idleSize = 0;
    for (int64_t rows : sizes)
        if (rows <= k1M)
            idleSize = std::max(idleSize, rows);
    if (idleSize == 0)
        idleSize = *std::min_element(sizes.begin(), sizes.end());
    const std::string results = args.get("results", "bench/RESULTS-postgres.md");
    const std::string mainResults = args.get("main-results");
    const std::string cache = cacheDir(args);
    // The second server, with fsync on, that bench/run starts beside the first.
    std::optional<PgTarget> durable;
    // The second server joins when its host is set and --no-fsync-on is absent. It is reached with
    // the user and administrative database of the first.
    if (!args.has("no-fsync-on") && !envOr("PERSONS_PG_DURABLE_HOST").empty())
        durable = PgTarget{envOr("PERSONS_PG_DURABLE_HOST"), envOr("PERSONS_PG_DURABLE_PORT", "5432"), admin.user,
                           admin.dbname};
    std::vector<int> servers{kFsyncOff};
    if (durable)
        servers.push_back(kFsyncOn);
    // Reads durable without testing it, so kFsyncOn may be passed only when it is in servers.
    auto target = [&](int server) { return server == kFsyncOn ? *durable : admin; };

    // The process id keeps two runs on one machine from writing over each other's config files.
    const std::string workDir = std::filesystem::temp_directory_path() / ("persons-pgbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(workDir);
    const std::string config = workDir + "/aliases.ini";
    const std::string durableConfig = workDir + "/aliases-fsync-on.ini";
    const std::string sqliteConfig = workDir + "/aliases-sqlite.ini";
    ::setenv("DBENGINE_CONFIG", config.c_str(), 1);

    const auto started = std::chrono::steady_clock::now();
    // The SQLite run's files, made once and cached; ours is measured on them
    // in this run too, so that the server's figures have theirs beside them.
    std::map<int64_t, std::string> sqliteTables;
    // Missing files are generated here, before the measuring starts, so that making them does not
    // fall between the rounds.
    for (int64_t rows : sizes)
        sqliteTables[rows] = cachedTable(cache, rows);

    AllFigures all;
    // How long one restore took, by size and server.
    std::map<int64_t, std::map<int, std::vector<double>>> restoreMs;
    std::map<int64_t, std::map<int, double>> makeSeconds, copyMs;
    std::vector<std::pair<std::string, double>> phases;  // each size's minutes
    for (int64_t rows : sizes) {
        const auto sizeStarted = std::chrono::steady_clock::now();
        // Lower case: the name is written unquoted, which folds it.
        std::string dbname = "persons_" + sizeLabel(rows);
        for (auto& ch : dbname)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const std::string base = dbname + "_base";
        std::fprintf(stderr, "==> making %s (%lld rows) on %s\n", base.c_str(), (long long)rows,
                     durable ? "both servers at once" : "the server");
        {
            // The same table on both servers, made side by side.
            std::vector<std::thread> makers;
            // The server is captured by value because the loop variable moves on while the thread
            // runs. The rest is captured by reference, so the threads are joined before the block
            // ends.
            for (int server : servers)
                makers.emplace_back([&, server] {
                    const auto t0 = std::chrono::steady_clock::now();
                    makePersonDatabase(target(server), base, rows);
                    makeSeconds[rows][server] =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                });
            for (auto& m : makers)
                m.join();
        }
        // The measured database, a copy of the base made anew after every
        // measurement that writes (or, for the largest tables, the same
        // database with the rows the write touched put back): each finds the
        // table as the first did.
        const bool byRows = rows >= rowRestoreFrom;
        std::map<int, KeptRows> kept;
        auto copyBase = [&](int server) {
            PGconn* a = pgConnect(target(server));
            // FORCE ends sessions that are still connected, such as that of a measurement that was
            // killed. DROP DATABASE would otherwise refuse.
            PQclear(execOrFail(a, "DROP DATABASE IF EXISTS " + dbname + " WITH (FORCE)"));
            // Needs the base to have no connections, which is why makePersonDatabase closes its
            // own.
            PQclear(execOrFail(a, "CREATE DATABASE " + dbname + " TEMPLATE " + base + " STRATEGY FILE_COPY"));
            PQfinish(a);
        };
        // Brings the measured table back to its starting state after a write, records how long
        // that took for the report and returns the time in milliseconds. By rows it depends on
        // kept, which is filled right after the first copy.
        auto restore = [&](int server) {
            const auto t0 = std::chrono::steady_clock::now();
            if (byRows) {
                PgTarget t = target(server);
                t.dbname = dbname;
                putRowsBack(t, kept.at(server));
            } else {
                copyBase(server);
            }
            const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            restoreMs[rows][server].push_back(took);
            return took;
        };
        for (int server : servers) {
            const auto t0 = std::chrono::steady_clock::now();
            copyBase(server);
            // The first copy is timed on its own, so it does not count among the restores.
            copyMs[rows][server] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (byRows) {
                PgTarget t = target(server);
                t.dbname = dbname;
                // Keeps as many rows as an apply changes. Raising the count of the applies alone
                // would leave changed rows behind.
                kept[server] = keepRows(t, kApplyCount);
            }
        }
        for (int server : servers) {
            // The files are rewritten for each size because the database name changes with it. The
            // stream closes at the end of the loop body, so the file is complete before a child
            // reads it.
            std::ofstream cfg(server == kFsyncOn ? durableConfig : config);
            const PgTarget t = target(server);
            cfg << "[Lab 2 v2]\ndriver = postgres\nhost = " << t.host << "\nport = " << t.port
                << "\ndbname = " << dbname << "\nuser = " << t.user << "\n";
        }
        {
            std::ofstream cfg(sqliteConfig);
            cfg << "[Lab 2 v2]\ndriver = sqlite\ndatabase = " << sqliteTables[rows] << "\n";
        }
        const bool huge = rows >= k10M;
        const int peerReads = huge ? peerReps10M : reps;
        const bool withPeerApply = !huge || peerApply10M;
        // One group per figure; the rounds interleave them.
        std::vector<std::vector<PgTask>> groups;
        for (const auto& op : kReads) {
            std::vector<PgTask> g;
            // The fields are label, who, dataset, op, kind, commits, reps and extra arguments. An
            // empty dataset, kind or commits leaves that argument out of the command.
            g.push_back({"ours-table", "ours", "table", op, "", "", reps, ""});
            g.push_back({"ours-query", "ours", "query", op, "", "", reps, ""});
            if (op == "open" || op == "last") {
                g.push_back({"sqlite-table", "ours", "table", op, "", "", reps, ""});
                g.push_back({"sqlite-query", "ours", "query", op, "", "", reps, ""});
            }
            // The steps without the idle question whether the table changed.
            if (op == "next") {
                g.push_back({"ours-table-nowatch", "ours", "table", op, "", "", reps, " --watch off"});
                g.push_back({"ours-query-nowatch", "ours", "query", op, "", "", reps, " --watch off"});
            }
            // At 10M rows this may be fewer runs than the others get. Those tasks drop out of the
            // later rounds.
            g.push_back({"peer", "peer", "", op, "", "", peerReads, ""});
            g.push_back({"floor", "floor", "", op, "", "", reps, ""});
            groups.push_back(g);
        }
        // The window left alone, with the question and without it (on request, at one size).
        if (idleSeconds > 0 && rows == idleSize) {
            std::vector<PgTask> g;
            const std::string secs = " --seconds " + std::to_string(idleSeconds);
            for (const char* who : {"table", "query"}) {
                g.push_back({std::string("ours-") + who, "ours", who, "idle", "", "", reps, secs});
                g.push_back({std::string("ours-") + who + "-nowatch", "ours", who, "idle", "", "", reps,
                             secs + " --watch off"});
            }
            groups.push_back(g);
        }
        // Each apply on both servers in one group, so that their runs
        // interleave as those of one server do.
        for (const auto& k : kKinds) {
            std::vector<PgTask> g;
            for (int server : servers) {
                g.push_back({"ours-query", "ours", "query", "apply", k, "", applyReps, "", server});
                // Where the peer does not apply, its cells in the report read "not run".
                if (withPeerApply) {
                    g.push_back({"peer", "peer", "", "apply", k, "one", applyReps, "", server});
                    g.push_back({"peer-write", "peer", "", "apply", k, "one", applyReps, " --reload no", server});
                    // A commit per change: seconds with fsync on, and nothing the
                    // other figures do not show.
                    if (server == kFsyncOff)
                        g.push_back({"peer-each", "peer", "", "apply", k, "each", applyReps, "", server});
                }
                g.push_back({"floor", "floor", "", "apply", k, "", applyReps, "", server});
                g.push_back({"floor-pipelined", "floor", "", "apply", k, "", applyReps, " --pipeline yes", server});
            }
            groups.push_back(g);
        }
        if (pendingSizes.empty() ? rows >= k1M
                                 : std::find(pendingSizes.begin(), pendingSizes.end(), rows) != pendingSizes.end()) {
            groups.push_back({{"ours-query", "ours", "query", "pending", "", "", pendingReps, " --count 100000"},
                              {"sqlite-query", "ours", "query", "pending", "", "", pendingReps, " --count 100000"}});
        }
        // The longest task sets the number of rounds, and one with fewer repetitions is skipped
        // once it has had them.
        int rounds = 0;
        for (const auto& g : groups)
            for (const auto& t : g)
                rounds = std::max(rounds, t.reps);
        for (int round = 0; round < rounds; ++round) {
            for (const auto& g : groups) {
                // Whoever goes first in a figure turns with the rounds.
                for (size_t i = 0; i < g.size(); ++i) {
                    // In a group of six, round index 2 goes through 2, 3, 4, 5, 0, 1. The
                    // advantage or cost of going first is thus spread over the tasks.
                    const PgTask& task = g[(i + size_t(round)) % g.size()];
                    if (round >= task.reps)
                        continue;
                    const std::string figure = task.op == "apply" ? applyFigure(task.kind, task.server) : task.op;
                    // Indexing creates the entry before the first run, so a task whose first run
                    // fails is still in the report.
                    Measured& m = all[rows][figure][task.label];
                    // After one failure the task is not tried again. This keeps one that hits the
                    // time limit from using it up in each round.
                    if (!m.error.empty())
                        continue;
                    std::string sqliteCopy;
                    std::string cmd;
                    if (task.onSqlite()) {
                        std::string db = sqliteTables[rows];
                        if (task.writes()) {
                            // A fresh copy in WAL mode, as the SQLite run makes it.
                            sqliteCopy = workDir + "/write.db";
                            for (const char* ext : {"", "-wal", "-shm"})
                                std::filesystem::remove(sqliteCopy + ext);
                            std::filesystem::copy_file(db, sqliteCopy);
                            db = sqliteCopy;
                            std::ofstream cfg(workDir + "/aliases-write.ini");
                            cfg << "[Lab 2 v2]\ndriver = sqlite\ndatabase = " << db << "\n";
                        }
                        // env sets the config file for this child alone, over the value this
                        // process exported. The program path and the database path are quoted
                        // because the shell splits the command.
                        cmd = "env DBENGINE_CONFIG="
                            + quoteArg(task.writes() ? workDir + "/aliases-write.ini" : sqliteConfig) + " "
                            + quoteArg(self) + " measure --who " + task.who + " --db " + quoteArg(db);
                    } else {
                        const PgTarget t = target(task.server);
                        cmd = "env DBENGINE_CONFIG=" + quoteArg(task.server == kFsyncOn ? durableConfig : config)
                            + " " + quoteArg(self) + " measure --who " + task.who + " --driver postgres --pghost "
                            + quoteArg(t.host) + " --pgport " + t.port + " --pguser " + quoteArg(t.user)
                            + " --pgdb " + dbname + " --db " + dbname;
                    }
                    cmd += " --op " + task.op + " --rows " + std::to_string(rows);
                    if (!task.dataset.empty())
                        cmd += " --dataset " + task.dataset;
                    if (!task.kind.empty())
                        cmd += " --kind " + task.kind + " --count " + std::to_string(kApplyCount);
                    // A table smaller than the steps is stepped to its last row.
                    if (task.op == "next")
                        cmd += " --steps " + std::to_string(std::min<int64_t>(kSteps, rows - 1));
                    if (!task.commits.empty())
                        cmd += " --commits " + task.commits;
                    cmd += task.extra;
                    // The count starts at -1, so a child that reports none adds nothing to the
                    // list.
                    double ms = 0, mb = 0, statements = -1;
                    if (measureOnce(cmd, timeout, ms, mb, m.error, &statements)) {
                        m.ms.push_back(ms);
                        m.rssMb = std::max(m.rssMb, mb);
                        if (statements >= 0)
                            m.statements.push_back(statements);
                    }
                    if (!sqliteCopy.empty())
                        for (const char* ext : {"", "-wal", "-shm"})
                            std::filesystem::remove(sqliteCopy + ext);
                    std::string restored;
                    // The restore follows a failed or timed-out write as well, since part of it
                    // may have been committed. It runs outside the child, so it does not enter the
                    // figure.
                    if (task.writes() && !task.onSqlite())
                        restored = "(restored in " + fmt(restore(task.server)) + " ms) ";
                    std::fprintf(stderr, "    %-4s round %d %-21s %-16s %s ms %s MB %s%s\n", sizeLabel(rows).c_str(),
                                 round + 1, figure.c_str(), task.label.c_str(),
                                 m.ms.empty() ? "—" : fmt(m.ms.back()).c_str(), fmt(m.mb()).c_str(),
                                 restored.c_str(), m.error.empty() ? "" : m.error.c_str());
                }
            }
        }
        // The next size starts on servers without this one's tables.
        for (int server : servers) {
            // The copy is dropped with FORCE, the base without: nothing is expected to be
            // connected to a base once it has been built.
            PGconn* a = pgConnect(target(server));
            PQclear(execOrFail(a, "DROP DATABASE IF EXISTS " + dbname + " WITH (FORCE)"));
            PQclear(execOrFail(a, "DROP DATABASE IF EXISTS " + base));
            PQfinish(a);
        }
        phases.emplace_back(sizeLabel(rows),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - sizeStarted).count() / 60.0);
    }
    // The config files are removed after the last child has read them.
    std::filesystem::remove_all(workDir);
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;

    const PgReport report{sizes, all, servers};
    std::ostringstream md;
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", minutes);
    md << "# Benchmark on PostgreSQL\n\n";
    md << "Run " << runDate() << " with `./bench/run --driver postgres" << (quick ? " --quick" : "") << "`, "
       << took << " minutes (";
    // The same buffer is used again for each size, after the total was written to the stream.
    for (size_t i = 0; i < phases.size(); ++i) {
        std::snprintf(took, sizeof took, "%.1f", phases[i].second);
        md << (i ? ", " : "") << phases[i].first << ": " << took;
    }
    md << "): " << (quick ? "a quick run, " : "a full run, ") << reps
       << (reps == 1 ? " run per read, " : " runs per read, ") << applyReps << " per apply; the median.";
    // The extra sentence about the peer's repetitions appears when 10M rows are among the sizes,
    // which is where peerReps10M applies.
    if (std::find(sizes.begin(), sizes.end(), k10M) != sizes.end())
        md << " At 10M rows the peer's reads are run " << peerReps10M
           << (peerReps10M == 1 ? " time" : " times") << " each (each loads the whole table)"
           << (peerApply10M ? ", its applies as many times as ours"
                            : "; its applies there are left out (each reloads the 10M rows after it; "
                              "`--peer-10m` adds them)")
           << ".";
    md << "\n\nMachine:\n\n" << machineText() << "- PostgreSQL " << serverVersion(admin)
       << ", a throwaway server on the same machine, reached through its socket, started with fsync, "
          "synchronous_commit and full_page_writes off, as the tests start it (\"fsync off\")";
    if (durable)
        md << "; the applies also on a second throwaway server beside it with the three on, as a user runs a "
              "server (\"fsync on\": every COMMIT waits for its flush to the machine's disk)";
    md << "\n\n";
    md << "Each figure in a process of its own. Times in ms; memory is the process's peak (ru_maxrss) in MB. Ours "
          "is Table1 / Query1 in a TDBGrid; \"ours on SQLite\" is the same, in the same run, on the SQLite run's "
          "person file of the same size, and \"server / SQLite\" the ratio of the two. The peer is QSqlTableModel "
          "(OnManualSubmit) in a QTableView over Qt's QPSQL, applying in one transaction (\"peer, each commit\": "
          "without it); the floor is libpq's statements alone.\n\n"
          "- open: connecting, the data set's open (the peer: select) and the first painted screen.\n"
          "- last: from the first screen to the painted last screen. QPSQL reads the whole result at the peer's "
          "select, so the peer's \"last\" costs next to nothing and its cost is in its open.\n"
          "- open, then last: from connecting to the painted last screen, in one process: what a user who opens "
          "the table and goes to its end waits for.\n"
          "- scroll bar to middle, 1000 x next: as in the SQLite run.\n"
          "- apply 1000 kind: 1000 pending changes made untimed, then their apply and one turn of the event loop "
          "(the window paints what the apply changed). Two floors: the one that sends the whole apply (BEGIN, the "
          "1000 statements, COMMIT) in one pipeline and reads the answers after, the headline; and the one that "
          "waits for each answer before it sends the next statement. Both bind the values ours binds (a changed "
          "row's own values in the columns the user left alone). The peer reloads its table after its submit "
          "(QSqlTableModel's select()); \"its write alone\" is the same apply without that select. Each apply "
          "is measured on the server with fsync off and, where the run has it, on the one with fsync on (there "
          "without the peer committing each change).\n"
          "- make 100 000 pending changes: as in the SQLite run, on the server and, beside it, on the SQLite file.\n"
          "- statements per step: in \"1000 x next\", the answers ours waited for from the server (each the rows "
          "of one statement), as its connection counts them, divided by the steps.\n"
          "- 1000 x next, watch off: ours' steps with the data set's once-a-second question whether its table "
          "changed (the stale mark; on the server the session listens for the table's change notices) switched "
          "off, beside the same steps with it.\n"
          "- idle, CPU time (run with --idle-seconds N, at one size): the window left alone after the open with "
          "its event loop running for N seconds; the CPU time the process spent meanwhile, with the question and "
          "without it.\n\n"
          "How the runs were made: interleaved round by round (each round runs every figure once, each in a process "
          "of its own, and who goes first within a figure turns with the rounds; an apply's runs on both servers "
          "are one figure's); every SQLite file is in WAL mode before any program opens it. After every "
          "measurement that writes, the table is restored: ";
    {
        std::string copied, byRows;
        // Splits the sizes by the same threshold that the measuring loop used, so the text
        // describes the way each was really restored. A size equal to the threshold is restored by
        // rows.
        for (int64_t rows : sizes) {
            std::string& list = rows >= rowRestoreFrom ? byRows : copied;
            list += (list.empty() ? "" : ", ") + sizeLabel(rows);
        }
        if (!copied.empty())
            md << "at " << copied << " rows the database is made anew from a template copy of the table made at "
                  "the start (DROP DATABASE, then CREATE DATABASE ... TEMPLATE ... STRATEGY FILE_COPY)"
               << (byRows.empty() ? "" : "; ");
        if (!byRows.empty())
            md << "at " << byRows << " rows, where such a copy takes seconds, the rows the write touched are put "
                  "back instead, in one transaction: every write changes or deletes rows among the first "
               << kApplyCount << " by key or inserts rows after the largest key, so the rows there are deleted, the "
                  "first " << kApplyCount << " rows as the table held them at the start are copied back in and the "
                  "key's numbering is set back, then the range's count and the largest key are checked. The table "
                  "then holds the same rows as before; where they lie in its pages differs (the old versions stay "
                  "as dead rows; at 10M rows they stay far below autovacuum's thresholds, so no vacuum starts during the "
                  "run). One more difference between the two ways: after a template copy the server's buffer cache "
                  "holds none of the new database's pages (they come from the system's file cache at first touch), "
                  "after rows put back it holds the pages they went to";
        md << ". Making pending changes writes nothing and restores nothing. " << machineLoadNote() << "\n\n";
    }
    md << "The tables were made (once per size and server, from a series), copied from their template and restored "
          "in:\n\n";
    for (int64_t rows : sizes)
        for (int server : servers) {
            // Sorted as a copy. The value shown is the middle one, or the upper of the two middle
            // ones for an even count, and a size without restores shows dashes.
            auto v = restoreMs[rows][server];
            std::sort(v.begin(), v.end());
            md << "- " << sizeLabel(rows) << ", " << serverName(server) << ": made in "
               << fmt(makeSeconds[rows][server]) << " s, one template copy " << fmt(copyMs[rows][server])
               << " ms; one restore (" << (rows >= rowRestoreFrom ? "rows put back" : "template copy") << ") "
               << (v.empty() ? "—" : fmt(v[v.size() / 2])) << " ms (the median of " << v.size() << ", the longest "
               << (v.empty() ? "—" : fmt(v.back())) << " ms)\n";
        }
    md << "\n";
    for (int64_t rows : sizes)
        md << "## " << sizeLabel(rows) << " rows\n\n" << report.table(rows) << "\n";
    md << "## Targets\n\n" << report.targets() << "\n";
    // The text is rendered once, so the console, the results file and the section in the other
    // file carry the same figures.
    const std::string text = md.str();
    std::fputs(text.c_str(), stdout);
    {
        std::ofstream out(results);
        out << text;
    }
    std::fprintf(stderr, "==> results written to %s\n", results.c_str());
    // The same tables in the SQLite run's results file, as its section.
    if (!mainResults.empty()) {
        const std::string section =
            std::string(kServerSectionBegin) + "\n\n" + demoted(text) + kServerSectionEnd + "\n";
        // The old contents are read and merged before the stream below opens the same path, since
        // opening it for writing empties the file.
        const std::string merged = withServerSection(readText(mainResults), section);
        std::ofstream out(mainResults);
        out << merged;
        std::fprintf(stderr, "==> and into %s, between its server-run markers\n", mainResults.c_str());
    }
    return 0;
}

} // namespace bench

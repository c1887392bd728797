// How a server connection learns that other users changed the tables its
// data sets show, without holding up the window: the notifications of the
// trigger that `dbengine watch` installs are read off the connection's socket
// with no question to the server; a table without that trigger has its
// statistics counters asked, every two seconds while idle, with a bounded wait.

#include "ErrorText.h"
#include "PostgresConnection.h"
#include "SqlParams.h"

#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>

namespace engine {

namespace {

constexpr int kAskTimeoutMs = 2000;
constexpr int64_t kStatsIntervalMs = 2000;
// A session reports its statistics when it goes idle after a commit, at
// most once a second: for a few seconds after this connection's own write,
// a counter that moves may be that write's, and is not taken for another
// user's change.
constexpr int64_t kOwnStatsSettleMs = 3000;

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

} // namespace

std::vector<std::string> PostgresConnection::drv_changeWatchSql(const std::string& table)
{
    // The channel and the table's name are the catalog's and the engine's
    // own, never a user's text; the table's name is quoted as a name.
    const std::string channel = std::string("'") + changeChannel + "'";
    return {
        "CREATE OR REPLACE FUNCTION persons_notify_change() RETURNS trigger LANGUAGE plpgsql AS $body$\n"
        "BEGIN\n"
        "    PERFORM pg_notify(" + channel + ", TG_TABLE_NAME);\n"
        "    RETURN NULL;\n"
        "END\n"
        "$body$",
        "CREATE OR REPLACE TRIGGER persons_changes AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "
            + quoteIdentifier(table) + " FOR EACH STATEMENT EXECUTE FUNCTION persons_notify_change()",
    };
}

bool PostgresConnection::askBounded(const std::string& sql, const std::vector<std::string>& params, pg_result*& res,
                                    int timeoutMs)
{
    res = nullptr;
    if (lost_ || transaction_ != Transaction::None || PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE
        || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF || PQisBusy(conn_) || !putOff_.empty())
        return false;
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back(p.c_str());
    if (!PQsendQueryParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        return false;
    countRoundTrip();
    const int64_t deadline = nowMs() + timeoutMs;
    pg_result* last = nullptr;
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0)
            break;
        if (flushed == 0 && !PQisBusy(conn_)) {
            pg_result* r = PQgetResult(conn_);
            if (!r) {
                res = last;
                return res != nullptr;
            }
            PQclear(last);
            last = r;
            continue;
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0)
            break;
        pollfd fd{PQsocket(conn_), short(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        if (::poll(&fd, 1, int(left)) < 0 && errno != EINTR)
            break;
        if (!PQconsumeInput(conn_))
            break;
    }
    // Not answered in time: the session is given up rather than waited for,
    // and made again by the next action. The question wrote nothing.
    PQclear(last);
    lost_ = true;
    return false;
}

void PostgresConnection::drv_pollChanges(const std::vector<std::string>& tables, bool atRead)
{
    // A read must not cost a question more; the idle polls ask.
    if (atRead || lost_ || PQstatus(conn_) != CONNECTION_OK)
        return;
    // A new session heard nothing of what happened while there was none.
    if (watchGeneration_ != generation_) {
        if (watchGeneration_ != 0)
            noteChangedElsewhere({});
        watchGeneration_ = generation_;
        listening_ = false;
        watched_.clear();
    }
    // A session listens from its first idle poll on, a second at most
    // after the data set's read; its start costs no round trip for it.
    pg_result* res = nullptr;
    if (!listening_) {
        if (!askBounded(std::string("LISTEN ") + quoteIdentifier(changeChannel), {}, res, kAskTimeoutMs))
            return;
        listening_ = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
    }
    for (const std::string& table : tables) {
        WatchedTable& w = watched_[table];
        if (w.known)
            continue;
        const char* sql =
            "SELECT c.oid::text, EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid AND t.tgname = 'persons_changes'), "
            "(SELECT s.n_tup_ins + s.n_tup_upd + s.n_tup_del FROM pg_stat_user_tables s WHERE s.relid = c.oid) "
            "FROM pg_class c WHERE lower(c.relname) = $1 AND c.relkind IN ('r', 'p') AND pg_table_is_visible(c.oid) "
            "LIMIT 1";
        if (!askBounded(sql, {table}, res, kAskTimeoutMs))
            return;
        w.known = true;
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
            w.oid = PQgetvalue(res, 0, 0);
            w.notifies = std::string(PQgetvalue(res, 0, 1)) == "t" && listening_;
            if (!PQgetisnull(res, 0, 2))
                w.counter = std::stoll(PQgetvalue(res, 0, 2));
            w.ownWrites = ownWrites(table);
            // A write of this connection before this first look may not be
            // in the counter yet.
            if (w.ownWrites > 0)
                w.settleUntilMs = nowMs() + kOwnStatsSettleMs;
        }
        PQclear(res);
    }

    // Notifications that arrived with earlier answers, and those waiting on
    // the socket now; this connection's own writes are known already.
    if (PQisBusy(conn_) || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF)
        return;
    PQconsumeInput(conn_);
    const int self = PQbackendPID(conn_);
    while (PGnotify* n = PQnotifies(conn_)) {
        if (n->be_pid != self && std::string(n->relname) == changeChannel)
            noteChangedElsewhere(lower(n->extra));
        PQfreemem(n);
    }

    // Tables without the trigger: their counters, now and then.
    const int64_t now = nowMs();
    if (lastStatsPollMs_ >= 0 && now - lastStatsPollMs_ < kStatsIntervalMs)
        return;
    bool asked = false;
    for (auto& [table, w] : watched_) {
        if (w.notifies || w.oid.empty())
            continue;
        asked = true;
        if (!askBounded("SELECT n_tup_ins + n_tup_upd + n_tup_del FROM pg_stat_user_tables WHERE relid = $1::oid",
                        {w.oid}, res, kAskTimeoutMs))
            return;
        std::optional<int64_t> counter;
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 && !PQgetisnull(res, 0, 0))
            counter = std::stoll(PQgetvalue(res, 0, 0));
        PQclear(res);
        const uint64_t own = ownWrites(table);
        if (own != w.ownWrites) {
            w.ownWrites = own;
            w.settleUntilMs = now + kOwnStatsSettleMs;
        }
        if (counter && w.counter && *counter != *w.counter && now >= w.settleUntilMs)
            noteChangedElsewhere(table);
        w.counter = counter;
    }
    if (asked)
        lastStatsPollMs_ = now;
}

} // namespace engine

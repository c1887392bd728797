#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "PostgresInternal.h"
#include "SqlParams.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <optional>
#include <cstring>

// The transaction on the server: statements run one by one or several in one
// pipeline round trip, the savepoints put off to travel with the next query,
// the table's key sequence asked for the key of a row that a statement did
// not return, and the outcome of a COMMIT that the connection broke during.

namespace engine {

using namespace pg;

namespace {

// The savepoint behind which the table's key sequence is asked, and the question.
const std::string kKeySavepoint = "persons_insert_key";
const char* const kCurrvalSql = "SELECT currval(pg_get_serial_sequence($1, $2))";

} // namespace

pg_result* PostgresConnection::run(const std::string& sql, const std::vector<const char*>& params)
{
    ensureConnected();
    if (putOff_.empty())
        countRoundTrip();
    PGresult* r = putOff_.empty()
        ? runOne([&] {
              return PQsendQueryParams(conn_, sql.c_str(), int(params.size()), nullptr, params.data(), nullptr,
                                       nullptr, 0);
          })
        : exchange({[&] {
              return PQsendQueryParams(conn_, sql.c_str(), int(params.size()), nullptr, params.data(), nullptr,
                                       nullptr, 0);
          }})[0];
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        raise(r);
    return r;
}

pg_result* PostgresConnection::runPrepared(const std::string& name, const std::vector<const char*>& values,
                                           const std::vector<int>& lengths, const std::vector<int>& formats)
{
    auto send = [&] {
        return PQsendQueryPrepared(conn_, name.c_str(), int(values.size()), values.data(), lengths.data(),
                                   formats.data(), 0);
    };
    // What was put off travels with the statement, in one round trip.
    if (putOff_.empty())
        countRoundTrip();
    PGresult* r = putOff_.empty() ? runOne(send) : exchange({send})[0];
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        raise(r);
    return r;
}

std::vector<pg_result*> PostgresConnection::exchange(const std::vector<std::function<int()>>& sends)
{
    ensureConnected();
    std::vector<std::string> before;
    before.swap(putOff_);
    const size_t expected = before.size() + sends.size();
    std::vector<PGresult*> results;
    results.reserve(expected);
    auto clearAll = [&] {
        for (PGresult* r : results)
            PQclear(r);
        results.clear();
    };
    bool queued = PQenterPipelineMode(conn_) == 1;
    for (const std::string& cmd : before)
        queued = queued && PQsendQueryParams(conn_, cmd.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    for (const auto& send : sends)
        queued = queued && send() == 1;
    queued = queued && PQpipelineSync(conn_) == 1;
    countRoundTrip();
    if (queued) {
        // Each query's result is followed by a null one; the sync point ends
        // the lot. A connection that breaks ends it early.
        bool lastWasNull = false;
        while (true) {
            PGresult* r = nullptr;
            try {
                r = awaitResult();
            } catch (...) {
                clearAll();
                throw;
            }
            if (!r) {
                if (lastWasNull || PQstatus(conn_) == CONNECTION_BAD)
                    break;
                lastWasNull = true;
                continue;
            }
            lastWasNull = false;
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                break;
            }
            results.push_back(r);
        }
    }
    const bool left = PQpipelineStatus(conn_) == PQ_PIPELINE_OFF || PQexitPipelineMode(conn_) == 1;
    if (!left || results.size() != expected || PQstatus(conn_) == CONNECTION_BAD) {
        // The session is in a state nobody can tell: it is given up, as a
        // lost one is. A result with the server's text, if one came, says
        // best what happened.
        std::string why = trimMessage(PQerrorMessage(conn_));
        for (PGresult* r : results)
            if (PQresultStatus(r) == PGRES_FATAL_ERROR) {
                why = trimMessage(PQresultErrorMessage(r));
                break;
            }
        clearAll();
        lost(why.empty() ? "the server's answers to a pipeline did not arrive" : why);
    }
    for (size_t i = 0; i < before.size(); ++i) {
        if (PQresultStatus(results[i]) != PGRES_COMMAND_OK) {
            PGresult* why = results[i];
            results[i] = nullptr;
            clearAll();
            raise(why);
        }
        PQclear(results[i]);
    }
    results.erase(results.begin(), results.begin() + std::ptrdiff_t(before.size()));
    return results;
}

void PostgresConnection::forgetTransaction() { putOff_.clear(); }

bool PostgresConnection::mayPutOff() const
{
    return !lost_ && transaction_ != Transaction::Lost && PQstatus(conn_) == CONNECTION_OK
        && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
}

void PostgresConnection::drv_savepoint(const std::string& name)
{
    const std::string sql = "SAVEPOINT " + quoteIdentifier(name);
    if (mayPutOff())
        putOff_.push_back(sql);
    else
        drv_exec(sql);
}

void PostgresConnection::drv_releaseSavepoint(const std::string& name)
{
    const std::string sql = "RELEASE SAVEPOINT " + quoteIdentifier(name);
    if (mayPutOff())
        putOff_.push_back(sql);
    else
        drv_exec(sql);
}

void PostgresConnection::drv_rollbackToSavepoint(const std::string& name) { drv_exec("ROLLBACK TO SAVEPOINT " + quoteIdentifier(name)); }

void PostgresConnection::drv_exec(const std::string& sql)
{
    if (sql == "COMMIT") {
        commitTransaction();
        return;
    }
    if (sql == "ROLLBACK") {
        // Whatever waited to be sent belonged to the transaction now undone.
        forgetTransaction();
        const bool wasLost = transaction_ == Transaction::Lost;
        transaction_ = Transaction::None;
        // The server rolled a lost one back when the session ended.
        if (wasLost)
            return;
    }
    PGresult* r = run(sql);
    const char* n = PQcmdTuples(r);
    if (n && *n)
        changes_ = std::strtoll(n, nullptr, 10);
    PQclear(r);
}

std::string PostgresConnection::transactionStatus(const std::string& xid)
{
    PGresult* r = run("SELECT pg_xact_status($1::xid8)", {xid.c_str()});
    ResultGuard g{r};
    return PQntuples(r) && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : std::string();
}

void PostgresConnection::commitTransaction()
{
    const bool wasLost = transaction_ == Transaction::Lost;
    transaction_ = Transaction::None;
    if (wasLost)
        throw EDBEngineError(ErrorKind::ConnectionLost, lostText_);
    // Should the COMMIT's answer be lost, only the server can tell afterwards
    // whether it was written: the transaction's id is what to ask about, and
    // the answer is trusted only from the same cluster (system identifier)
    // on the same timeline, or from a new timeline that branched off after
    // this point of the WAL. A transaction in which a statement failed can
    // only be rolled back, which its COMMIT does: there is nothing to ask.
    Doubt kept;
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
        PGresult* r = run("SELECT pg_current_xact_id_if_assigned()::text, "
                          "(SELECT system_identifier FROM pg_control_system())::text, "
                          "pg_current_wal_insert_lsn()::text, substr(pg_walfile_name(pg_current_wal_insert_lsn()), 1, 8), "
                          "pg_postmaster_start_time()::text");
        ResultGuard g{r};
        if (PQntuples(r) && !PQgetisnull(r, 0, 0)) {
            kept.xid = PQgetvalue(r, 0, 0);
            kept.system = PQgetvalue(r, 0, 1);
            kept.lsn = PQgetvalue(r, 0, 2);
            kept.timeline = PQgetvalue(r, 0, 3);
            kept.started = PQgetvalue(r, 0, 4);
        }
    }
    ensureConnected();
    // What waited went with that question; in a transaction that failed,
    // whose COMMIT can only roll it back, it is dropped.
    forgetTransaction();
    countRoundTrip();
    PGresult* r = nullptr;
    try {
        r = runOne([&] { return PQsendQuery(conn_, "COMMIT"); });
    } catch (const EDBEngineError& e) {
        const std::string what = e.what();
        // Returns only when the server says the COMMIT was written.
        commitLost(std::move(kept), what.rfind("The database server did not answer", 0) == 0
                                        ? what
                                        : "The connection to the database server was lost during COMMIT ("
                                            + lostText(nullptr) + ")");
        return;
    }
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK) {
        const std::string state = PQresultErrorField(r, PG_DIAG_SQLSTATE) ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : "";
        if (PQstatus(conn_) != CONNECTION_BAD && !isLostState(state))
            raise(r);  // a deferred constraint, a serialization failure: nothing was written
        const std::string msg = lostText(r);
        PQclear(r);
        lost_ = true;
        commitLost(std::move(kept), "The connection to the database server was lost during COMMIT (" + msg + ")");
        return;
    }
    const std::string status = PQcmdStatus(r);
    PQclear(r);
    // A COMMIT of a transaction in which a statement failed ends it with a
    // rollback and says so only in its command status.
    if (status == "ROLLBACK")
        throw EDBEngineError(ErrorKind::Other, "The transaction was rolled back by the server; nothing was written");
}

void PostgresConnection::commitLost(Doubt kept, const std::string& what)
{
    if (kept.xid.empty())
        throw EDBEngineError(ErrorKind::ConnectionLost, what + "; the transaction had written nothing");
    kept.ticket = ++doubtCounter_;
    doubts_.push_back(kept);
    // The next connection is tried at once; ensureConnected asks about the
    // COMMIT before anything else, and when the server is not back yet the
    // next action asks again.
    try {
        ensureConnected();
    } catch (const EDBEngineError&) {
    }
    Doubt& d = doubts_.back();
    if (d.outcome == CommitOutcome::Written) {
        doubts_.pop_back();
        return;
    }
    if (d.outcome == CommitOutcome::NotWritten) {
        doubts_.pop_back();
        throw EDBEngineError(ErrorKind::ConnectionLost, what + "; the server did not write the changes");
    }
    if (d.why.empty())
        d.why = "the server could not be reached again";
    lastDoubt_ = d.ticket;
    throw EDBEngineError(ErrorKind::OutcomeUnknown,
                         what + "; whether the changes were written is not known yet (" + d.why
                             + "): they are held in doubt and not run again until the server can tell");
}

namespace {

// A WAL position as the server writes it, "16/B374D848".
uint64_t lsnValue(const std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return 0;
    return (std::strtoull(text.substr(0, slash).c_str(), nullptr, 16) << 32)
        | std::strtoull(text.substr(slash + 1).c_str(), nullptr, 16);
}

// pg_control_checkpoint()'s next_xid, "epoch:xid", as one 64-bit id.
uint64_t fullXid(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::strtoull(text.c_str(), nullptr, 10);
    return (std::strtoull(text.substr(0, colon).c_str(), nullptr, 10) << 32)
        | std::strtoull(text.substr(colon + 1).c_str(), nullptr, 10);
}

} // namespace

void PostgresConnection::resolve(Doubt& d)
{
    PGresult* where = run("SELECT (SELECT system_identifier FROM pg_control_system())::text, "
                          "substr(pg_walfile_name(pg_current_wal_insert_lsn()), 1, 8), pg_postmaster_start_time()::text, "
                          "c.next_xid, c.checkpoint_time < pg_postmaster_start_time() + interval '5 s' "
                          "FROM pg_control_checkpoint() c");
    const std::string system = PQgetvalue(where, 0, 0), timeline = PQgetvalue(where, 0, 1),
                      started = PQgetvalue(where, 0, 2), nextXid = PQgetvalue(where, 0, 3);
    const bool checkpointOfTheStart = PQgetvalue(where, 0, 4)[0] == 't';
    PQclear(where);
    if (system != d.system) {
        d.why = "the server that now serves the alias is another database cluster, which knows nothing of it";
        return;
    }
    // The server's answer about the transaction id: "committed", "aborted",
    // "in progress", empty when it no longer remembers it, or "future" when
    // it has not handed out that id yet.
    std::string status;
    {
        const char* xid[] = {d.xid.c_str()};
        PGresult* r = runOne(
            [&] { return PQsendQueryParams(conn_, "SELECT pg_xact_status($1::xid8)", 1, nullptr, xid, nullptr, nullptr, 0); });
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            status = PQntuples(r) && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : "";
        else if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
                 primary && std::strstr(primary, "in the future"))
            status = "future";
        else
            raise(r);
        PQclear(r);
    }
    auto trust = [&] {
        if (status == "committed")
            d.outcome = CommitOutcome::Written;
        else if (status == "aborted")
            d.outcome = CommitOutcome::NotWritten;
        else if (status == "in progress")
            d.why = "the server is still finishing the transaction";
        else
            d.why = "the server no longer remembers the transaction";
    };
    if (timeline == d.timeline) {
        // The same server running since: an id is never handed out twice.
        // An id it has not handed out yet it never committed (a commit
        // record, once written, keeps the id's first use with it).
        if (status == "future") {
            d.outcome = CommitOutcome::NotWritten;
            return;
        }
        if (started == d.started || status != "committed") {
            trust();
            return;
        }
        // Restarted since: after a crash that lost the transaction's WAL the
        // server may have handed the same id to another transaction. Unless
        // the checkpoint of its start (its shutdown checkpoint, or the one
        // that ends crash recovery; written in the seconds around the
        // start, whole seconds only, and no regular one comes that soon)
        // had passed the id: then the id's first use survived.
        if (checkpointOfTheStart && fullXid(nextXid) > std::strtoull(d.xid.c_str(), nullptr, 10)) {
            trust();
            return;
        }
        d.why = "the server restarted after a crash, and its word about the transaction id may be about a later "
                "transaction that got the same id";
        return;
    }
    // A new timeline: another server took over (a failover), or this one was
    // restored. An id it had not handed out when it took over was never
    // committed on it; one it had is about the same transaction only when
    // the new timeline branched off after the transaction had written.
    if (status == "future") {
        d.outcome = CommitOutcome::NotWritten;
        return;
    }
    const std::string file = "pg_wal/" + timeline + ".history";
    const char* fileParam[] = {file.c_str()};
    PGresult* h = runOne(
        [&] { return PQsendQueryParams(conn_, "SELECT pg_read_file($1)", 1, nullptr, fileParam, nullptr, nullptr, 0); });
    if (PQresultStatus(h) != PGRES_TUPLES_OK || PQntuples(h) != 1) {
        PQclear(h);
        d.why = "the server took over on timeline " + timeline
            + ", and where it branched off cannot be read (the user needs pg_read_server_files)";
        return;
    }
    const std::string history = PQgetvalue(h, 0, 0);
    PQclear(h);
    // Each line: the parent timeline, the WAL position where the child
    // branched off, a reason.
    const unsigned long ours = std::strtoul(d.timeline.c_str(), nullptr, 16);
    std::optional<uint64_t> branchedAt;
    size_t start = 0;
    while (start < history.size()) {
        size_t end = history.find('\n', start);
        if (end == std::string::npos)
            end = history.size();
        const std::string line = history.substr(start, end - start);
        start = end + 1;
        char* rest = nullptr;
        const unsigned long parent = std::strtoul(line.c_str(), &rest, 10);
        if (rest == line.c_str() || parent != ours)
            continue;
        while (*rest == ' ' || *rest == '\t')
            ++rest;
        std::string lsn;
        while (*rest && *rest != ' ' && *rest != '\t')
            lsn += *rest++;
        branchedAt = lsnValue(lsn);
    }
    if (!branchedAt) {
        d.why = "the server is on timeline " + timeline + ", which did not branch off the transaction's";
        return;
    }
    if (*branchedAt <= lsnValue(d.lsn)) {
        d.outcome = CommitOutcome::NotWritten;
        return;
    }
    trust();
}

void PostgresConnection::resolveDoubts() noexcept
{
    for (Doubt& d : doubts_) {
        if (d.outcome != CommitOutcome::InDoubt)
            continue;
        try {
            resolve(d);
        } catch (const std::exception& e) {
            d.why = std::string("asking the server failed: ") + e.what();
        }
    }
}

CommitOutcome PostgresConnection::drv_commitOutcome(uint64_t ticket, std::string* why)
{
    for (auto it = doubts_.begin(); it != doubts_.end(); ++it) {
        if (it->ticket != ticket)
            continue;
        if (it->outcome == CommitOutcome::InDoubt) {
            try {
                ensureConnected();
                if (it->outcome == CommitOutcome::InDoubt)
                    resolve(*it);
            } catch (const std::exception& e) {
                it->why = std::string("the server could not be asked: ") + e.what();
            }
        }
        const CommitOutcome out = it->outcome;
        if (why)
            *why = it->why;
        if (out != CommitOutcome::InDoubt)
            doubts_.erase(it);
        return out;
    }
    return CommitOutcome::InDoubt;
}

std::optional<int64_t> PostgresConnection::drv_lastNumberedKey(const TableInfo& table, bool)
{
    // The value the table's key sequence gave last in this session, whatever
    // statement drew it (a trigger's, a function's). A session that has not
    // drawn from it yet makes the server refuse currval (55000): no key is
    // known then, as for a table without a sequence. A refusal inside the
    // apply's transaction would end that transaction, so the question is
    // asked behind a savepoint there.
    const auto [tableName, column] = keyColumnOf(table);
    ensureConnected();
    const bool inTransaction = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
    if (inTransaction)
        drv_savepoint(kKeySavepoint);
    const char* params[] = {tableName.c_str(), column.c_str()};
    PGresult* r =
        exchange({[&] { return PQsendQueryParams(conn_, kCurrvalSql, 2, nullptr, params, nullptr, nullptr, 0); }})[0];
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const bool unused = state && std::string(state) == "55000";
        if (inTransaction && PQstatus(conn_) == CONNECTION_OK) {
            drv_rollbackToSavepoint(kKeySavepoint);
            drv_releaseSavepoint(kKeySavepoint);
        }
        if (unused) {
            PQclear(r);
            return std::nullopt;
        }
        raise(r);
    }
    ResultGuard g{r};
    if (inTransaction)
        drv_releaseSavepoint(kKeySavepoint);
    if (PQntuples(r) == 0 || PQgetisnull(r, 0, 0))
        return std::nullopt;
    return std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
}

void PostgresConnection::drv_keyWritten(const TableInfo& table, int64_t key)
{
    // A key typed by the user may lie beyond the key sequence: the sequence
    // moves past it, so that a later row that takes the sequence's next value
    // does not collide with this one.
    const auto [tableName, column] = keyColumnOf(table);
    const std::string k = std::to_string(key);
    PGresult* r = run("SELECT setval(s, $3::bigint) FROM (SELECT pg_get_serial_sequence($1, $2)::regclass AS s) q "
                      "WHERE s IS NOT NULL AND $3::bigint > COALESCE(pg_sequence_last_value(s), 0)",
                      {tableName.c_str(), column.c_str(), k.c_str()});
    PQclear(r);
}

// ---- queued runs: an apply's statements in one pipeline ----

void PostgresConnection::drv_beginQueue()
{
    ensureConnected();
    sent_.clear();
    queuedRuns_.clear();
    inPipeline_ = false;
}

void PostgresConnection::enterQueuePipeline()
{
    if (inPipeline_)
        return;
    if (PQenterPipelineMode(conn_) != 1)
        lost(trimMessage(PQerrorMessage(conn_)));
    inPipeline_ = true;
    std::vector<std::string> before;
    before.swap(putOff_);
    for (const std::string& cmd : before) {
        if (PQsendQueryParams(conn_, cmd.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
            lost(trimMessage(PQerrorMessage(conn_)));
        sent_.push_back({Sent::Kind::Command, queuedRuns_.size()});
    }
}

void PostgresConnection::drv_queue(Statement& s)
{
    auto* q = dynamic_cast<pg::QueueableStatement*>(&s);
    // A statement of another kind runs at once, after the answers so far.
    if (!q) {
        drainQueuePipeline();
        Connection::QueuedRun run;
        if (queuedRuns_.empty() || (queuedRuns_.back().ran && !queuedRuns_.back().error)) {
            run.ran = true;
            try {
                StatementReset guard(s);
                for (bool first = true; s.step(); first = false)
                    if (first)
                        for (int c = 0; c < s.columnCount(); ++c)
                            run.row.push_back(s.column(c));
                run.changes = changes_;
            } catch (const EDBEngineError& e) {
                if (e.kind() == ErrorKind::ConnectionLost)
                    throw;
                run.error = std::current_exception();
            }
        }
        queuedRuns_.push_back(std::move(run));
        return;
    }
    // A run after one that is known to have failed is not sent; in the
    // pipeline, the server skips what follows a failure by itself.
    if (!inPipeline_ && !queuedRuns_.empty() && (!queuedRuns_.back().ran || queuedRuns_.back().error)) {
        queuedRuns_.push_back({});
        return;
    }
    if (!q->preparedInSession() && !inPipeline_)
        q->prepareNow();
    enterQueuePipeline();
    bool sent = true;
    if (!q->preparedInSession()) {
        sent = q->sendPrepare() == 1;
        sent_.push_back({Sent::Kind::Command, queuedRuns_.size()});
    }
    sent = sent && q->sendRun() == 1;
    sent_.push_back({Sent::Kind::Run, queuedRuns_.size()});
    Connection::QueuedRun run;
    run.ran = true;
    queuedRuns_.push_back(std::move(run));
    if (!sent)
        drainQueuePipeline();  // the connection broke: the reading says so
}

void PostgresConnection::drainQueuePipeline()
{
    if (!inPipeline_)
        return;
    inPipeline_ = false;
    std::vector<PGresult*> results;
    results.reserve(sent_.size());
    const bool synced = PQpipelineSync(conn_) == 1;
    countRoundTrip();
    if (synced) {
        // Each answer is followed by a null result; the sync point ends the lot.
        bool lastWasNull = false;
        while (true) {
            PGresult* r = nullptr;
            try {
                r = awaitResult();
            } catch (...) {
                for (PGresult* got : results)
                    PQclear(got);
                sent_.clear();
                throw;
            }
            if (!r) {
                if (lastWasNull || PQstatus(conn_) == CONNECTION_BAD)
                    break;
                lastWasNull = true;
                continue;
            }
            lastWasNull = false;
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                break;
            }
            results.push_back(r);
        }
    }
    const bool left = PQpipelineStatus(conn_) == PQ_PIPELINE_OFF || PQexitPipelineMode(conn_) == 1;
    if (!synced || !left || results.size() != sent_.size() || PQstatus(conn_) == CONNECTION_BAD) {
        std::string why = trimMessage(PQerrorMessage(conn_));
        for (PGresult* r : results) {
            if (PQresultStatus(r) == PGRES_FATAL_ERROR && why.empty())
                why = trimMessage(PQresultErrorMessage(r));
            PQclear(r);
        }
        sent_.clear();
        lost(why.empty() ? "the server's answers to a pipeline did not arrive" : why);
    }
    // A command's failure (a savepoint's, a preparation's) is the failure of
    // the run it was sent for.
    std::exception_ptr commandError;
    for (size_t i = 0; i < results.size(); ++i) {
        PGresult* r = results[i];
        const Sent& what = sent_[i];
        Connection::QueuedRun* run = what.run < queuedRuns_.size() ? &queuedRuns_[what.run] : nullptr;
        const auto st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_ABORTED) {
            if (what.kind == Sent::Kind::Run && run && !run->error) {
                run->ran = false;
                run->error = commandError;
                commandError = nullptr;
            }
            PQclear(r);
            continue;
        }
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            std::exception_ptr error;
            try {
                raise(r);  // clears it
            } catch (...) {
                error = std::current_exception();
            }
            if (what.kind == Sent::Kind::Command)
                commandError = error;
            else if (run)
                run->error = commandError ? commandError : error;
            if (what.kind == Sent::Kind::Run)
                commandError = nullptr;
            continue;
        }
        if (what.kind == Sent::Kind::Run && run) {
            if (commandError) {
                run->error = commandError;
                commandError = nullptr;
            } else {
                if (const char* n = PQcmdTuples(r); n && *n)
                    run->changes = std::strtoll(n, nullptr, 10);
                if (PQntuples(r) > 0)
                    for (int c = 0; c < PQnfields(r); ++c)
                        run->row.push_back(pg::valueAt(r, 0, c));
                changes_ = run->changes;
            }
        }
        PQclear(r);
    }
    // A command that failed with no run after it: the last run carries it.
    if (commandError && !queuedRuns_.empty() && !queuedRuns_.back().error)
        queuedRuns_.back().error = commandError;
    sent_.clear();
}

std::vector<Connection::QueuedRun> PostgresConnection::drv_endQueue()
{
    drainQueuePipeline();
    std::vector<QueuedRun> out;
    out.swap(queuedRuns_);
    return out;
}

int64_t PostgresConnection::drv_changes() { return changes_; }

bool PostgresConnection::drv_inTransaction()
{
    return transaction_ == Transaction::Lost || (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE);
}

void PostgresConnection::drv_begin()
{
    drv_exec("BEGIN");
    transaction_ = Transaction::Open;
}

} // namespace engine

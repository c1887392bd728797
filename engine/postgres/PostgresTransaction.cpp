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
// not return. The COMMIT and its outcome are in PostgresCommit.cpp.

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

void PostgresConnection::readToSync(std::vector<pg_result*>& results)
{
    // Each query's result is followed by a null one; the sync point ends the
    // lot. A connection that breaks ends it early: the caller sees that in the
    // count of results and the connection's status.
    bool lastWasNull = false;
    while (true) {
        PGresult* r = awaitResult();
        if (!r) {
            if (lastWasNull || PQstatus(conn_) == CONNECTION_BAD)
                return;
            lastWasNull = true;
            continue;
        }
        lastWasNull = false;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            return;
        }
        results.push_back(r);
    }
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
        try {
            readToSync(results);
        } catch (...) {
            clearAll();
            throw;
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

void PostgresConnection::forgetTransaction()
{
    putOff_.clear();
    commitQuestion_.reset();
}

bool PostgresConnection::beginPutOff() const { return !putOff_.empty() && putOff_.front() == "BEGIN"; }

bool PostgresConnection::mayPutOff() const
{
    return !lost_ && transaction_ != Transaction::Lost && PQstatus(conn_) == CONNECTION_OK
        && (PQtransactionStatus(conn_) == PQTRANS_INTRANS || beginPutOff());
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
        // Whatever waited to be sent belonged to the transaction now undone;
        // a transaction whose BEGIN is still waiting never reached the server.
        const bool neverSent = beginPutOff();
        forgetTransaction();
        const bool wasLost = transaction_ == Transaction::Lost;
        transaction_ = Transaction::None;
        // The server rolled a lost one back when the session ended.
        if (wasLost || neverSent)
            return;
    }
    PGresult* r = run(sql);
    const char* n = PQcmdTuples(r);
    if (n && *n)
        changes_ = std::strtoll(n, nullptr, 10);
    PQclear(r);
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
    const bool inTransaction = PQtransactionStatus(conn_) == PQTRANS_INTRANS || beginPutOff();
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

std::string PostgresConnection::drv_lockedFetchManySql(const KeyedSelect& s)
{
    // The rows are locked in the key index's order, whatever order the keys
    // come in, so that two applies that hold some of the same rows wait for
    // each other instead of each holding what the other waits for.
    const std::string key = drv_rowKey(s.table);
    return "SELECT " + key + ", " + s.selectList + " FROM " + quoteIdentifier(s.table.name) + " WHERE "
        + (s.where.empty() ? std::string() : "(" + s.where + "\n) AND ") + key + " = ANY($1::bigint[]) ORDER BY " + key
        + " FOR UPDATE";
}

Value PostgresConnection::drv_keyList(const std::vector<int64_t>& keys)
{
    std::string text = "{";
    for (size_t i = 0; i < keys.size(); ++i)
        text += (i ? "," : "") + std::to_string(keys[i]);
    return Value::text(text + "}");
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
        runQueuedNow(s, queuedRuns_);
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
        try {
            readToSync(results);
        } catch (...) {
            for (PGresult* got : results)
                PQclear(got);
            sent_.clear();
            throw;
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
        if (what.kind == Sent::Kind::CommitQuestion) {
            // Unanswered (the transaction failed before it), the COMMIT asks again.
            if (st == PGRES_TUPLES_OK) {
                commitQuestion_ = doubtFrom(r);
                commitQuestionAt_ = roundTrips();
            }
            PQclear(r);
            continue;
        }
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
                run->rows.resize(size_t(PQntuples(r)));
                for (int row = 0; row < PQntuples(r); ++row) {
                    run->rows[size_t(row)].reserve(size_t(PQnfields(r)));
                    for (int c = 0; c < PQnfields(r); ++c)
                        run->rows[size_t(row)].push_back(pg::valueAt(r, row, c));
                }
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
    // What the COMMIT needs to know beforehand travels with the changes.
    if (inPipeline_ && transaction_ == Transaction::Open) {
        if (PQsendQueryParams(conn_, kCommitQuestionSql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
            lost(trimMessage(PQerrorMessage(conn_)));
        sent_.push_back({Sent::Kind::CommitQuestion, queuedRuns_.size()});
    }
    drainQueuePipeline();
    std::vector<QueuedRun> out;
    out.swap(queuedRuns_);
    return out;
}

int64_t PostgresConnection::drv_changes() { return changes_; }

bool PostgresConnection::drv_inTransaction()
{
    return transaction_ == Transaction::Lost || beginPutOff()
        || (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE);
}

void PostgresConnection::drv_begin()
{
    // A session that the server ended while it stood idle is found before
    // the transaction begins, and the transaction begins on a new one.
    ensureConnected();
    if (transaction_ == Transaction::None && PQtransactionStatus(conn_) == PQTRANS_IDLE && putOff_.empty()) {
        // BEGIN travels with the transaction's first statement.
        putOff_.push_back("BEGIN");
    } else {
        drv_exec("BEGIN");
    }
    transaction_ = Transaction::Open;
}

} // namespace engine

#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "PostgresInternal.h"
#include "SqlParams.h"

#include <libpq-fe.h>

#include <cstdlib>

// The transaction on the server: statements run one by one or several in one
// pipeline round trip, the savepoints put off to travel with the next query,
// the key of a new row asked beside the statement that adds it, and the
// outcome of a COMMIT that the connection broke during.

namespace engine {

using namespace pg;

namespace {

// The savepoint behind which the key of a new row is asked, and the question.
const std::string kKeySavepoint = "persons_insert_key";
const char* const kCurrvalSql = "SELECT currval(pg_get_serial_sequence($1, $2))";
// The same, with the sequence's oid beside the key, for the first question of a transaction.
const char* const kFindSequenceSql =
    "SELECT currval(s), s::oid::text FROM (SELECT pg_get_serial_sequence($1, $2)::regclass AS s) q";
const char* const kCurrvalOfSql = "SELECT currval($1::oid::regclass)";
const char* const kCurrvalStatement = "persons_currval";

} // namespace

pg_result* PostgresConnection::run(const std::string& sql, const std::vector<const char*>& params)
{
    ensureConnected();
    settleKeyAnswer();
    PGresult* r = putOff_.empty()
        ? PQexecParams(conn_, sql.c_str(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0)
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
    settleKeyAnswer();
    std::optional<KeyQuestion> ask;
    ask.swap(keyQuestion_);
    auto send = [&] {
        return PQsendQueryPrepared(conn_, name.c_str(), int(values.size()), values.data(), lengths.data(),
                                   formats.data(), 0);
    };
    PGresult* r = nullptr;
    const std::optional<std::string>* sequence = nullptr;
    if (ask) {
        const auto known = keySequences_.find(keySequenceName(*ask));
        if (known != keySequences_.end())
            sequence = &known->second;
        // A table without a key sequence has no key to ask about.
        if (sequence && !*sequence)
            ask.reset();
    }
    if (ask && mayPutOff()) {
        // The key of the row the statement adds travels with it. The first
        // time in a transaction it is asked behind a savepoint of its own: a
        // table whose sequence the statement did not use makes the server
        // refuse currval, which must not end the transaction. Once the
        // sequence has answered it answers again (the table's lock keeps it
        // from being dropped meanwhile), and the savepoint is left out.
        if (sequence) {
            // The question is prepared once a session, with its first use.
            const char* oid[] = {(*sequence)->c_str()};
            const bool prepare = currvalPrepared_ != generation_;
            std::vector<std::function<int()>> sends{send};
            if (prepare)
                sends.push_back([&] { return PQsendPrepare(conn_, kCurrvalStatement, kCurrvalOfSql, 1, nullptr); });
            sends.push_back(
                [&] { return PQsendQueryPrepared(conn_, kCurrvalStatement, 1, oid, nullptr, nullptr, 0); });
            std::vector<PGresult*> rs = exchange(sends);
            r = rs[0];
            if (prepare) {
                if (PQresultStatus(rs[1]) == PGRES_COMMAND_OK)
                    currvalPrepared_ = generation_;
                PQclear(rs[1]);
            }
            keyAnswer_ = rs.back();
            keyAnswerGuarded_ = false;
        } else {
            const std::string savepoint = "SAVEPOINT " + quoteIdentifier(kKeySavepoint);
            const char* params[] = {ask->table.c_str(), ask->column.c_str()};
            std::vector<PGresult*> rs = exchange({
                send,
                [&] { return PQsendQueryParams(conn_, savepoint.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0); },
                [&] { return PQsendQueryParams(conn_, kFindSequenceSql, 2, nullptr, params, nullptr, nullptr, 0); },
            });
            r = rs[0];
            if (PQresultStatus(rs[1]) == PGRES_COMMAND_OK) {
                keyAnswer_ = rs[2];
                keyAnswerGuarded_ = true;
            } else {
                PQclear(rs[2]);
            }
            PQclear(rs[1]);
        }
        // Not run when the statement failed.
        if (keyAnswer_ && PQresultStatus(keyAnswer_) == PGRES_PIPELINE_ABORTED)
            dropKeyAnswer();
        if (keyAnswer_)
            keyAnswerFor_ = ask;
    } else {
        r = putOff_.empty() ? PQexecPrepared(conn_, name.c_str(), int(values.size()), values.data(), lengths.data(),
                                             formats.data(), 0)
                            : exchange({send})[0];
    }
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        raise(r);
    return r;
}

std::vector<pg_result*> PostgresConnection::exchange(const std::vector<std::function<int()>>& sends)
{
    ensureConnected();
    settleKeyAnswer();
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
    if (queued) {
        // Each query's result is followed by a null one; the sync point ends
        // the lot. A connection that breaks ends it early.
        bool lastWasNull = false;
        while (true) {
            PGresult* r = PQgetResult(conn_);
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

void PostgresConnection::settleKeyAnswer()
{
    if (!keyAnswer_)
        return;
    // Nobody asked for the key: its savepoint goes, and with it the
    // refusal that currval may have left the transaction in.
    if (!keyAnswerGuarded_) {
        // Nothing to undo; a refusal there (which a sequence that answered
        // before does not give) fails the next statement.
        dropKeyAnswer();
        return;
    }
    const std::string name = quoteIdentifier(kKeySavepoint);
    std::vector<std::string> first;
    if (PQresultStatus(keyAnswer_) != PGRES_TUPLES_OK)
        first.push_back("ROLLBACK TO SAVEPOINT " + name);
    first.push_back("RELEASE SAVEPOINT " + name);
    putOff_.insert(putOff_.begin(), first.begin(), first.end());
    dropKeyAnswer();
}

void PostgresConnection::forgetTransaction()
{
    putOff_.clear();
    keyQuestion_.reset();
    dropKeyAnswer();
    keySequences_.clear();
}

void PostgresConnection::dropKeyAnswer()
{
    PQclear(keyAnswer_);
    keyAnswer_ = nullptr;
    keyAnswerFor_.reset();
}

bool PostgresConnection::mayPutOff() const
{
    return !lost_ && !brokenTransaction_ && PQstatus(conn_) == CONNECTION_OK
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
        inTransaction_ = false;
        commitTransaction();
        return;
    }
    if (sql == "ROLLBACK") {
        // Whatever waited to be sent belonged to the transaction now undone.
        forgetTransaction();
        inTransaction_ = false;
        if (brokenTransaction_) {
            // The server rolled it back when the session ended.
            brokenTransaction_ = false;
            return;
        }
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
    if (brokenTransaction_) {
        brokenTransaction_ = false;
        throw EDBEngineError(ErrorKind::ConnectionLost,
                             "The connection to the database server was lost (" + lostWhy_ + ")");
    }
    // The transaction's id, if it wrote anything: should the connection break
    // during the COMMIT, only the server can tell afterwards whether it was
    // written, and this is what to ask it about.
    std::string xid;
    // A transaction in which a statement failed can only be rolled back,
    // which its COMMIT does: there is nothing to ask about.
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
        PGresult* r = run("SELECT pg_current_xact_id_if_assigned()::text");
        ResultGuard g{r};
        if (PQntuples(r) && !PQgetisnull(r, 0, 0))
            xid = PQgetvalue(r, 0, 0);
    }
    ensureConnected();
    // What waited went with that question; in a transaction that failed,
    // whose COMMIT can only roll it back, it is dropped.
    forgetTransaction();
    PGresult* r = PQexec(conn_, "COMMIT");
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK) {
        const std::string state = PQresultErrorField(r, PG_DIAG_SQLSTATE) ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : "";
        if (PQstatus(conn_) != CONNECTION_BAD && !isLostState(state))
            raise(r);  // a deferred constraint, a serialization failure: nothing was written
        const std::string msg = trimMessage(PQresultErrorMessage(r));
        PQclear(r);
        lost_ = true;
        if (xid.empty())
            throw EDBEngineError(ErrorKind::ConnectionLost,
                                 "The connection to the database server was lost (" + msg + ")");
        std::string outcome;
        try {
            outcome = transactionStatus(xid);
        } catch (const EDBEngineError& e) {
            throw EDBEngineError(ErrorKind::OutcomeUnknown,
                                 "The connection to the database server was lost during COMMIT (" + msg
                                     + "); whether the changes were written could not be found out (" + e.what()
                                     + "): they are kept as pending; check the table before applying them again");
        }
        if (outcome == "committed")
            return;  // written: the server finished the COMMIT before the connection broke
        if (outcome == "aborted")
            throw EDBEngineError(ErrorKind::ConnectionLost,
                                 "The connection to the database server was lost during COMMIT (" + msg
                                     + "); the server did not write the changes");
        throw EDBEngineError(ErrorKind::OutcomeUnknown,
                             "The connection to the database server was lost during COMMIT (" + msg
                                 + "); whether the changes were written could not be found out (the server reports \""
                                 + outcome + "\"): they are kept as pending; check the table before applying them again");
    }
    const std::string status = PQcmdStatus(r);
    PQclear(r);
    // A COMMIT of a transaction in which a statement failed ends it with a
    // rollback and says so only in its command status.
    if (status == "ROLLBACK")
        throw EDBEngineError(ErrorKind::Other, "The transaction was rolled back by the server; nothing was written");
}

int64_t PostgresConnection::drv_lastInsertKey()
{
    // The key the engine's own INSERT ... RETURNING gave; 0 when the last
    // insert returned none and the table is not known.
    return insertedKey_.value_or(0);
}

int64_t PostgresConnection::drv_lastInsertKeyOf(const TableInfo& table)
{
    const std::string key = drv_rowKey(table);
    std::string column;
    for (const auto& c : table.columns)
        if (c.primaryKey)
            column = c.name;
    const std::string tableName = quoteIdentifier(table.name);
    if (insertedKey_) {
        // A key typed by the user may lie beyond the key sequence: advance the
        // sequence past it, so that a later insert that takes the sequence's
        // next value does not collide with this row.
        const std::string k = std::to_string(*insertedKey_);
        PGresult* r = run("SELECT setval(s, $3::bigint) FROM (SELECT pg_get_serial_sequence($1, $2)::regclass AS s) q "
                          "WHERE s IS NOT NULL AND $3::bigint > COALESCE(pg_sequence_last_value(s), 0)",
                          {tableName.c_str(), column.c_str(), k.c_str()});
        PQclear(r);
        return *insertedKey_;
    }
    if (keyAnswer_ && keyAnswerFor_ && keyAnswerFor_->table == tableName && keyAnswerFor_->column == column)
        return takeKeyAnswer();
    {
        const auto known = keySequences_.find(keySequenceName({tableName, column}));
        if (known != keySequences_.end() && !known->second)
            return 0;
    }
    // An insert of the user's own statement: the key the table's own sequence
    // gave in this session, which no trigger's sequence can have moved.
    // A statement that wrote to another table leaves the sequence unused in
    // this session, and the server refuses currval (55000): then no key is
    // known, as for a table without a sequence. A refusal inside the apply's
    // transaction would end that transaction, so the question is asked
    // behind a savepoint there.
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
            return 0;
        }
        raise(r);
    }
    ResultGuard g{r};
    if (inTransaction)
        drv_releaseSavepoint(kKeySavepoint);
    if (PQntuples(r) == 0 || PQgetisnull(r, 0, 0))
        return 0;
    return std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
}

void PostgresConnection::drv_willAskInsertKey(const TableInfo& table)
{
    std::string column;
    for (const auto& c : table.columns)
        if (c.primaryKey)
            column = c.name;
    keyQuestion_ = KeyQuestion{quoteIdentifier(table.name), column};
}

int64_t PostgresConnection::takeKeyAnswer()
{
    PGresult* r = keyAnswer_;
    const KeyQuestion asked = *keyAnswerFor_;
    keyAnswer_ = nullptr;
    keyAnswerFor_.reset();
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        const bool row = PQntuples(r) == 1;
        const int64_t key = !row || PQgetisnull(r, 0, 0) ? 0 : std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
        if (row && PQnfields(r) == 2)
            keySequences_[keySequenceName(asked)] =
                PQgetisnull(r, 0, 1) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, 0, 1));
        PQclear(r);
        if (keyAnswerGuarded_)
            drv_releaseSavepoint(kKeySavepoint);
        return key;
    }
    if (!keyAnswerGuarded_)
        raise(r);
    // The refusal ended nothing but the savepoint's part of the transaction.
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const bool unused = state && std::string(state) == "55000";
    try {
        drv_rollbackToSavepoint(kKeySavepoint);
        drv_releaseSavepoint(kKeySavepoint);
    } catch (...) {
        PQclear(r);
        throw;
    }
    if (unused) {
        PQclear(r);
        return 0;
    }
    raise(r);
}

int64_t PostgresConnection::drv_changes() { return changes_; }

bool PostgresConnection::drv_inTransaction()
{
    return brokenTransaction_ || (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE);
}

void PostgresConnection::drv_begin()
{
    drv_exec("BEGIN");
    inTransaction_ = true;
}

} // namespace engine

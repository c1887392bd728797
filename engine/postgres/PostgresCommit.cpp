#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "PostgresInternal.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <optional>
#include <cstring>

// The outcome of a COMMIT: the session's system, timeline and transaction id
// kept before it is sent, and, when its answer was lost, the question on the
// next connection whether that transaction committed, with the rules that say
// when the server's answer can be trusted and when the changes stay in doubt.

namespace engine {

using namespace pg;

std::string PostgresConnection::transactionStatus(const std::string& xid)
{
    PGresult* r = run("SELECT pg_xact_status($1::xid8)", {xid.c_str()});
    ResultGuard g{r};
    return PQntuples(r) && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : std::string();
}

const char* const PostgresConnection::kCommitQuestionSql =
    "SELECT pg_current_xact_id_if_assigned()::text, (SELECT system_identifier FROM pg_control_system())::text, "
    "pg_current_wal_insert_lsn()::text, substr(pg_walfile_name(pg_current_wal_insert_lsn()), 1, 8), "
    "pg_postmaster_start_time()::text";

PostgresConnection::Doubt PostgresConnection::doubtFrom(const pg_result* r)
{
    Doubt d;
    // No id: the transaction has written nothing.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) && PQnfields(r) == 5 && !PQgetisnull(r, 0, 0)) {
        d.xid = PQgetvalue(r, 0, 0);
        d.system = PQgetvalue(r, 0, 1);
        d.lsn = PQgetvalue(r, 0, 2);
        d.timeline = PQgetvalue(r, 0, 3);
        d.started = PQgetvalue(r, 0, 4);
    }
    return d;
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
    // A transaction whose BEGIN never left sent nothing: there is nothing to commit.
    if (beginPutOff()) {
        forgetTransaction();
        return;
    }
    Doubt kept;
    if (commitQuestion_ && commitQuestionAt_ == roundTrips() && putOff_.empty())
        kept = *commitQuestion_;
    else if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
        PGresult* r = run(kCommitQuestionSql);
        ResultGuard g{r};
        kept = doubtFrom(r);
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

} // namespace engine

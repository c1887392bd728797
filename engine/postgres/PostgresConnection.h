#pragma once

#include "Connection.h"
#include "Drivers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace engine {

struct AliasConfig;

// How to reach a PostgreSQL server, as libpq's keyword/value pairs, with the
// engine's own settings beside them. Built from an alias by fromAlias; the
// values are passed to libpq one by one, never pasted into a connection string.
struct PostgresParams {
    std::vector<std::pair<std::string, std::string>> keywords;
    int busyTimeoutMs = 2000;
    // How long the driver waits for any answer of the server before it
    // gives the connection up (the alias's answer_timeout).
    int answerTimeoutSeconds = 30;
    static constexpr int maxAnswerTimeoutSeconds = 86400;
    // The alias itself says sslmode = disable: an unencrypted connection to a
    // remote host is then what the user asked for.
    bool sslDisabledByAlias = false;

    // The alias's keys and values have been checked by the configuration;
    // a password key is refused all the same (ConfigMalformed naming
    // `configPath` and the line), so that none can reach libpq.
    static PostgresParams fromAlias(const AliasConfig& alias, const std::string& configPath);
};

// The postgres driver: one libpq connection per alias. Statements are
// prepared once on the server and run with their values bound as text
// parameters whose types the server infers. A connection that the server or
// the network dropped is noticed at the statement that fails ("The connection
// to the database server was lost (...)") and made again at the next action;
// every statement prepared before that is prepared again, which the
// connection's generation count tells it.
class PostgresConnection final : public Connection {
public:
    // Connects; throws EDBEngineError: Login (the server wants a password that
    // libpq has not got, or refused it), DatabaseMissing, ServerUnreachable,
    // and ConfigMalformed for an unencrypted connection to a remote host.
    static std::shared_ptr<PostgresConnection> open(const std::string& alias, PostgresParams params);
    // Begins to connect without waiting; the pending connection's finish()
    // waits (within connect_timeout) and then throws what open would. Null
    // where the connecting is left to open: a list of several hosts, or a
    // start that failed at once.
    static std::unique_ptr<PendingConnection> start(const std::string& alias, PostgresParams params);
    // The connection `c` that libpq has made: judged (an unencrypted remote
    // host is refused) and taken over, or finished.
    static std::shared_ptr<PostgresConnection> connected(const std::string& alias, PostgresParams params, pg_conn* c);
    ~PostgresConnection() override;

    pg_conn* handle() const { return conn_; }
    // True while the connection lives. A statement may outlive its connection
    // (an update object keeps its prepared statements); it asks this before it
    // touches the connection again.
    std::shared_ptr<const bool> lifetime() const { return alive_; }
    // Grows by one each time the connection is made again.
    uint64_t generation() const { return generation_; }
    // Makes the connection again when it was lost. Throws ConnectionLost
    // when the server cannot be reached.
    void ensureConnected();
    // The server's process serving this connection (for pg_terminate_backend in tests).
    int backendPid() const;

    // Turns a failed result into the engine's error: the one place where
    // SQLSTATEs become kinds and texts. Clears `res`.
    [[noreturn]] void raise(pg_result* res);
    // Runs one statement with text parameters (nullptr for NULL) and returns
    // its result, which the caller clears; an error is raised.
    pg_result* run(const std::string& sql, const std::vector<const char*>& params = {});
    // The same for a statement prepared under `name`.
    pg_result* runPrepared(const std::string& name, const std::vector<const char*>& values,
                           const std::vector<int>& lengths, const std::vector<int>& formats);
    // Sends the commands put off so far, then the queries that `sends` queue
    // (each a libpq PQsend... call returning its success), in one round trip
    // through libpq's pipeline mode, and returns the queries' results in
    // their order, for the caller to check and clear. A query after one that
    // failed is not run (its result is PGRES_PIPELINE_ABORTED). A put-off
    // command that failed is raised; a broken connection is raised as lost.
    std::vector<pg_result*> exchange(const std::vector<std::function<int()>>& sends);
    // Sends one query (`send`, a libpq PQsend... call) and returns its
    // result, for the caller to check and clear. Waits at most the alias's
    // answer_timeout: then the query is cancelled, the connection closed,
    // and ConnectionLost says so. A broken connection is raised as lost.
    pg_result* runOne(const std::function<int()>& send);
    void noteChanges(int64_t n) { changes_ = n; }
    std::string nextStatementName() { return "e" + std::to_string(++statementCounter_); }
    // A statement of this connection waited for an answer of its own.
    void noteRoundTrip() { countRoundTrip(); }
    int busyTimeoutMs() const { return params_.busyTimeoutMs; }
    // What the server knows of the transaction `xid` (pg_xact_status):
    // "committed", "aborted", "in progress", or empty when it is too old.
    std::string transactionStatus(const std::string& xid);

protected:
    std::unique_ptr<Statement> drv_prepare(const std::string& sql) override;
    std::unique_ptr<Statement> drv_prepareWithFirstRun(const std::string& sql) override;
    void drv_check(const std::string& sql) override;
    void drv_exec(const std::string& sql) override;
    std::optional<int64_t> drv_lastNumberedKey(const TableInfo& table, bool insertsIntoTable) override;
    void drv_keyWritten(const TableInfo& table, int64_t key) override;
    void drv_beginQueue() override;
    void drv_queue(Statement& s) override;
    std::vector<QueuedRun> drv_endQueue() override;
    std::string drv_rowKey(const TableInfo& table) override;
    std::string drv_rowKeyColumn(const TableInfo& table) override;
    std::string drv_parameter(int n) override;
    std::string drv_lockedFetchSql(const KeyedSelect& select) override { return drv_fetchSql(select) + " FOR UPDATE"; }
    std::string drv_lockedFetchManySql(const KeyedSelect& select) override;
    Value drv_keyList(const std::vector<int64_t>& keys) override;
    int64_t drv_changes() override;
    TableInfo drv_tableInfo(const std::string& name) override;
    TableInfo drv_checkedTableInfo(const std::string& sql, const std::string& name) override;
    bool drv_inTransaction() override;
    void drv_begin() override;
    void drv_savepoint(const std::string& name) override;
    void drv_releaseSavepoint(const std::string& name) override;
    void drv_rollbackToSavepoint(const std::string& name) override;
    ParsedSql drv_parseParameters(const std::string& sql) const override;
    uint64_t drv_lastCommitInDoubt() const override { return lastDoubt_; }
    CommitOutcome drv_commitOutcome(uint64_t ticket, std::string* why) override;
    const std::vector<std::string_view>& drv_notLiveClauses() const override;
    // PostgresChangeWatch.cpp: the trigger's notifications, else the table's
    // statistics; a reconnect counts as a change of every table.
    void drv_pollChanges(const std::vector<std::string>& tables, bool atRead) override;

    // The trigger that announces each committed change of `table` on
    // changeChannel, with the table's name as the payload.
    std::vector<std::string> drv_changeWatchSql(const std::string& table) override;

public:
    static constexpr const char* changeChannel = "persons_changes";

private:
    // One question of the change watch, run only while the session is idle
    // (no transaction, no query, no pipeline) and waited for at most
    // `timeoutMs`; false when it could not be asked or was not answered in
    // time (the session is then given up, to be made again by the next
    // action). `res` receives the result, for the caller to clear.
    bool askBounded(const std::string& sql, const std::vector<std::string>& params, pg_result*& res, int timeoutMs);
    struct WatchedTable {
        bool known = false;      // asked about once in this session
        bool notifies = false;   // the trigger is there: its notifications tell
        std::string oid;
        std::optional<int64_t> counter;  // n_tup_ins + n_tup_upd + n_tup_del
        uint64_t ownWrites = 0;          // this connection's writes when the counter was read
        int64_t settleUntilMs = 0;       // own writes may still move the counter until then
    };
    std::map<std::string, WatchedTable> watched_;
    uint64_t watchGeneration_ = 0;  // the session the watch last saw
    bool listening_ = false;        // LISTEN has been sent in that session
    int64_t lastStatsPollMs_ = -1;

private:
    PostgresConnection(const std::string& alias, std::string where, PostgresParams params, pg_conn* conn);
    // Session settings that a new server session needs: the lock timeout.
    void configureSession();
    // The connection is given up: ConnectionLost with "...was lost (why)",
    // or with `text` when one is given.
    [[noreturn]] void lost(const std::string& why, const std::string& text = {});
    // The next result of the query sent, waited for on the socket within
    // the answer bound; null when the query has given all its results.
    pg_result* awaitResult();
    // Reads a pipeline's answers into `results` up to its sync point, or until
    // the connection breaks; what was read is the caller's to clear.
    void readToSync(std::vector<pg_result*>& results);
    // The answer did not come within the bound.
    [[noreturn]] void giveUp();
    // Why the connection broke, in one text: the server's word when it ended
    // the session, else libpq's (once, where libpq doubled it).
    std::string lostText(const pg_result* res) const;
    // A COMMIT whose answer was lost, and what the server says of it.
    struct Doubt {
        uint64_t ticket = 0;
        std::string xid, system, timeline, lsn, started;  // as the server wrote them before the COMMIT
        CommitOutcome outcome = CommitOutcome::InDoubt;
        std::string why;                         // why it is still in doubt
    };
    // Holds the COMMIT in doubt, asks at once, and throws what is known:
    // returns when it was written.
    void commitLost(Doubt kept, const std::string& what);
    void resolve(Doubt& d);
    // Asks the server about every COMMIT in doubt; done on each new
    // connection before anything else runs on it.
    void resolveDoubts() noexcept;
    std::vector<Doubt> doubts_;
    uint64_t doubtCounter_ = 0;
    uint64_t lastDoubt_ = 0;
    // The server's own word when it ended the session (57P01 and the like),
    // which a notice brings while the connection stands idle.
    std::string endedWhy_;
    // COMMIT, with its outcome found out from the server when the connection
    // breaks during it.
    void commitTransaction();
    // The question whose answer says, should the COMMIT's answer be lost,
    // what to ask about it afterwards (see commitTransaction), and that
    // answer as it came with the last pipeline of the transaction: good for
    // the COMMIT only while nothing was sent after it (the round trip it came
    // in is the connection's last).
    static const char* const kCommitQuestionSql;
    static Doubt doubtFrom(const pg_result* answer);
    std::optional<Doubt> commitQuestion_;
    uint64_t commitQuestionAt_ = 0;
    // Savepoints and their releases inside a transaction wait here, to
    // travel with the next query instead of costing a round trip each: an
    // apply sends a change's statement together with the release of the
    // change before it and its own savepoint. Only commands whose failure can
    // be reported at that next query go here.
    bool mayPutOff() const;
    // BEGIN waits in putOff_, to travel with the transaction's first statement.
    bool beginPutOff() const;

    std::vector<std::string> putOff_;
    // What was kept for the transaction that ended or was lost.
    void forgetTransaction();

    // A queue of runs (beginQueue .. endQueue): what was sent into the
    // pipeline, in order, for the answers to be matched to. A command (a
    // put-off savepoint command, a statement's preparation) answers for the
    // run after it.
    struct Sent {
        enum class Kind { Command, Run, CommitQuestion } kind;
        size_t run = 0;
    };
    std::vector<Sent> sent_;
    std::vector<QueuedRun> queuedRuns_;
    bool inPipeline_ = false;
    void enterQueuePipeline();
    // Ends the pipeline: reads every answer sent so far into queuedRuns_.
    void drainQueuePipeline();

    PostgresParams params_;
    pg_conn* conn_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    uint64_t generation_ = 1;
    uint64_t statementCounter_ = 0;
    int64_t changes_ = 0;
    bool lost_ = false;
    // The transaction the engine began, as far as libpq cannot tell it: while
    // the session lives, PQtransactionStatus is what the driver asks; once
    // the session is lost, libpq knows nothing of it, and a transaction that
    // was open (Lost) must be rolled back before anything runs again.
    enum class Transaction { None, Open, Lost };
    Transaction transaction_ = Transaction::None;
    std::string lostText_;  // the text the statements of a Lost transaction fail with
};

// The driver table's entry (Drivers.cpp): the keys of a postgres alias,
// their values' check, and the connecting.
DriverInfo postgresDriver();

} // namespace engine

// An apply of cached updates on a server that fails: the replicated pair of
// ./test (a primary with its synchronous standby) failed over while the
// window is idle, during the apply's statements and during its COMMIT; a
// server process frozen during an apply; and on one server the faults a
// session meets (ended by the server, a fast or an immediate restart, a cut
// connection) at every point of an apply: before it begins, in each of its
// statements, in its COMMIT before and after the commit record. Every case
// ends with each change in the table exactly once.

#include "../db/DbTestSupport.h"
#include "PersonDatabase.h"
#include "PgPair.h"
#include "PgTestUtil.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace dbtest;
using engine::ErrorKind;

// The error of an apply that met a fault: a lost connection said once, or
// the COMMIT held in doubt; none when the apply landed.
struct FaultError {
    std::optional<ErrorKind> kind;
    std::string text;
};

FaultError applyMeetingFault(db::TQuery& q)
{
    try {
        q.applyUpdates();
        return {};
    } catch (const engine::EDBEngineError& e) {
        return {e.kind(), e.what()};
    }
}

class PairPersons : public PersonDatabase {
protected:
    void SetUp() override
    {
        PersonDatabase::SetUp();
        if (skipped())
            return;
        PERSONS_REQUIRE_PG_PAIR();
        pair = *pgpair::Pair::configured();
        pair.fresh();
    }

    // The alias "Lab 2 v2" as `section` says, with the person table made
    // anew through it.
    void useAlias(const std::string& section)
    {
        engine::Connection::closeAll();
        testutil::writeAliasConfig(dir, section);
        admin::createPersonTableForAlias("Lab 2 v2");
        engine::Connection::closeAll();
    }
    static std::string settings(const std::string& extra = {})
    {
        // Long enough for a statement that waits on the fault's lock.
        return "busy_timeout = 60000\nanswer_timeout = 20\nconnect_timeout = 3\n" + extra;
    }

    std::string value(char node, const std::string& sql) const
    {
        pgtest::RawPg c(pair.node(node), pgpair::Pair::database);
        return c.value(sql);
    }
    void exec(char node, const std::string& sql) const
    {
        pgtest::RawPg c(pair.node(node), pgpair::Pair::database);
        c.execScript(sql);
    }

    // The apply of every case: a changed row, a new row and a deleted row,
    // sent in this order.
    void makeChanges(db::TQuery& q)
    {
        change(q, "Иванов", "Imya", u"Иоанн"_s);
        addRow(q, u"Орлов"_s);
        moveTo(q, "Сидоров");
        q.remove();
        ASSERT_EQ(q.pending().size(), 3u);
    }
    void expectEachChangeOnce(char node)
    {
        EXPECT_EQ(value(node, "SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
        EXPECT_EQ(value(node, "SELECT count(*) FROM chelovek WHERE famil = 'Орлов'"), "1");
        EXPECT_EQ(value(node, "SELECT count(*) FROM chelovek WHERE famil = 'Сидоров'"), "0");
        EXPECT_EQ(value(node, "SELECT count(*) FROM chelovek"), "12");
    }
    void expectNoChange(char node)
    {
        EXPECT_EQ(value(node, "SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иван");
        EXPECT_EQ(value(node, "SELECT count(*) FROM chelovek WHERE famil = 'Орлов'"), "0");
        EXPECT_EQ(value(node, "SELECT count(*) FROM chelovek"), "12");
    }

    // Statements of the apply that wait, on the server, for a lock the test
    // holds: at the statement of the kind named in fault_at ('INSERT',
    // 'UPDATE', 'DELETE'), or, for 'COMMIT', inside the COMMIT before its
    // record is written (a deferred constraint trigger).
    void holdAt(char node, const std::string& what)
    {
        exec(node, "CREATE TABLE fault_at (what text);"
                   "CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF EXISTS (SELECT 1 FROM fault_at WHERE what = TG_OP) THEN PERFORM pg_advisory_xact_lock(7); "
                   "END IF; RETURN COALESCE(NEW, OLD); END $$;"
                   "CREATE TRIGGER hold BEFORE INSERT OR UPDATE OR DELETE ON chelovek FOR EACH ROW "
                   "EXECUTE FUNCTION hold();"
                   "CREATE FUNCTION hold_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF EXISTS (SELECT 1 FROM fault_at WHERE what = 'COMMIT') THEN PERFORM pg_advisory_xact_lock(7); "
                   "END IF; RETURN NULL; END $$;"
                   "CREATE CONSTRAINT TRIGGER hold_commit AFTER INSERT OR UPDATE OR DELETE ON chelovek "
                   "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION hold_commit();"
                   "INSERT INTO fault_at VALUES ('"
                       + what + "')");
    }
    // The COMMIT waits after its record is written, until the standby has
    // replayed it, which it does not while its replay is paused.
    void synchronousCommit(const std::string& mode)
    {
        pgtest::RawPg a(pair.node('a'), "postgres");
        a.exec("ALTER SYSTEM SET synchronous_commit = " + mode);
        a.exec("SELECT pg_reload_conf()");
    }
    void pauseStandbyReplay()
    {
        synchronousCommit("remote_apply");
        pgtest::RawPg b(pair.node('b'), "postgres");
        b.exec("SELECT pg_wal_replay_pause()");
    }
    void resumeStandbyReplay()
    {
        pgtest::RawPg b(pair.node('b'), "postgres");
        if (b.value("SELECT pg_is_in_recovery()") == "t")
            b.exec("SELECT pg_wal_replay_resume()");
    }
    void waitUntilGone(char node, int pid)
    {
        for (int i = 0; i < 500 && pid; ++i) {
            try {
                if (value(node, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "0")
                    return;
            } catch (const std::exception&) {
                // The server is still starting.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid)
            ADD_FAILURE() << "server process " << pid << " did not end";
    }

    // The apply once more, after a fault: it must land what is left, each change once.
    void applyTheRest(db::TQuery& q)
    {
        reported.texts.clear();
        if (q.updatesPending()) {
            EXPECT_NO_THROW(q.applyUpdates());
        }
        EXPECT_FALSE(q.updatesPending());
        EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    }

    // The apply of `q`, during which the primary stops at once and the
    // standby is promoted, as soon as a session of the apply waits on
    // `waitEvent` ("advisory": the lock the test holds; "SyncRep": the
    // standby's replay of the COMMIT).
    FaultError applyFailingOverAt(db::TQuery& q, const char* waitEvent)
    {
        std::thread fault([&] {
            EXPECT_NE(pgpair::waitForSession(pair.node('a'), pgpair::Pair::database, waitEvent), 0);
            pair.ctl('a', {"stop", "-m", "immediate"});
            pair.ctl('b', {"promote"});
        });
        const FaultError e = applyMeetingFault(q);
        fault.join();
        return e;
    }

    pgpair::Pair pair = {};
};

void expectOneText(const FaultError& e)
{
    const std::string& t = e.text;
    EXPECT_TRUE(t.rfind("The connection to the database server was lost", 0) == 0
                || t.rfind("The database server did not answer within", 0) == 0)
        << t;
    const std::string closed = "server closed the connection unexpectedly";
    const auto first = t.find(closed);
    EXPECT_TRUE(first == std::string::npos || t.find(closed, first + 1) == std::string::npos) << t;
}

// ---- failover on the pair ------------------------------------------------------

class Failover : public PairPersons, public ::testing::WithParamInterface<std::string> {};

TEST_P(Failover, WhileIdleTheNextApplyLandsOnTheNewPrimary)
{
    synchronousCommit(GetParam());
    useAlias(pair.aliasSection("Lab 2 v2", settings()));
    db::TQuery& q = openProgramQuery();
    makeChanges(q);
    pair.ctl('a', {"stop", "-m", "immediate"});
    pair.ctl('b', {"promote"});
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    expectEachChangeOnce('b');
}

TEST_P(Failover, DuringTheStatementsTheApplyWritesNothingAndTheNextLandsOnTheNewPrimary)
{
    synchronousCommit(GetParam());
    useAlias(pair.aliasSection("Lab 2 v2", settings()));
    holdAt('a', "INSERT");
    db::TQuery& q = openProgramQuery();
    makeChanges(q);
    pgtest::RawPg holder(pair.node('a'), pgpair::Pair::database);
    holder.exec("SELECT pg_advisory_lock(7)");
    const FaultError e = applyFailingOverAt(q, "advisory");
    EXPECT_EQ(e.kind, ErrorKind::ConnectionLost) << e.text;
    expectOneText(e);
    EXPECT_EQ(q.pending().size(), 3u);
    expectNoChange('b');
    applyTheRest(q);
    expectEachChangeOnce('b');
}

INSTANTIATE_TEST_SUITE_P(SynchronousCommit, Failover, ::testing::Values("on", "remote_apply"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

TEST_F(PairPersons, FailoverDuringTheCommitAfterItsRecordIsResolvedAsWrittenOnTheNewPrimary)
{
    useAlias(pair.aliasSection("Lab 2 v2", settings()));
    db::TQuery& q = openProgramQuery();
    makeChanges(q);
    pauseStandbyReplay();
    // The standby has the commit record; promoted, it replays it.
    const FaultError e = applyFailingOverAt(q, "SyncRep");
    // Asked at once, the new primary may not have taken over yet: then the
    // changes are in doubt, shown so, and the next apply asks again.
    if (e.kind) {
        EXPECT_EQ(e.kind, ErrorKind::OutcomeUnknown) << e.text;
        EXPECT_EQ(q.pending().size(), 3u);
        ASSERT_EQ(q.pending().inOrder().size(), 3u);
        EXPECT_TRUE(q.inDoubt(q.pending().inOrder()[0]));
    }
    applyTheRest(q);
    expectEachChangeOnce('b');
}

TEST_F(PairPersons, FailoverDuringTheCommitBeforeItsRecordIsResolvedAsNotWrittenOnTheNewPrimary)
{
    useAlias(pair.aliasSection("Lab 2 v2", settings()));
    holdAt('a', "COMMIT");
    db::TQuery& q = openProgramQuery();
    makeChanges(q);
    pgtest::RawPg holder(pair.node('a'), pgpair::Pair::database);
    holder.exec("SELECT pg_advisory_lock(7)");
    const FaultError e = applyFailingOverAt(q, "advisory");
    ASSERT_TRUE(e.kind);
    EXPECT_TRUE(*e.kind == ErrorKind::ConnectionLost || *e.kind == ErrorKind::OutcomeUnknown) << e.text;
    EXPECT_EQ(q.pending().size(), 3u);
    expectNoChange('b');
    applyTheRest(q);
    expectEachChangeOnce('b');
}

// A user who may not read the server's files cannot learn where the new
// timeline branched off: a COMMIT lost across a failover stays in doubt,
// the apply refuses to run its changes and names them, and the user takes
// them back.
TEST_F(PairPersons, CommitLostAcrossAFailoverStaysInDoubtForAUserWhoCannotReadTheHistory)
{
    exec('a', "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'clerk') THEN CREATE ROLE clerk "
              "LOGIN; END IF; END $$");
    useAlias(pair.aliasSection("Lab 2 v2", settings()));
    exec('a', "ALTER TABLE chelovek OWNER TO clerk");
    engine::Connection::closeAll();
    std::string section = pair.aliasSection("Lab 2 v2", settings());
    const std::string owner = "user = " + pair.node('a').user + "\n";
    section.replace(section.find(owner), owner.size(), "user = clerk\n");
    testutil::writeAliasConfig(dir, section);
    db::TQuery& q = openProgramQuery();
    makeChanges(q);
    pauseStandbyReplay();
    const FaultError e = applyFailingOverAt(q, "SyncRep");
    ASSERT_EQ(e.kind, ErrorKind::OutcomeUnknown) << e.text;
    ASSERT_EQ(q.pending().inOrder().size(), 3u);
    for (const db::TPendingChange* c : q.pending().inOrder())
        EXPECT_TRUE(q.inDoubt(c));
    const auto refusal = testutil::thrown<db::EDatabaseError>([&] { q.applyUpdates(); });
    const std::string refused = refusal ? refusal->what() : "";
    EXPECT_NE(refused.find("3 changes are in doubt"), std::string::npos) << refused;
    EXPECT_NE(refused.find("pg_read_server_files"), std::string::npos) << refused;
    EXPECT_NE(refused.find("the change of row 1, the new row"), std::string::npos) << refused;
    EXPECT_NE(refused.find("the deletion of row 3"), std::string::npos) << refused;
    EXPECT_EQ(q.pending().size(), 3u);
    // The new primary holds them: the user looks, and takes them back.
    expectEachChangeOnce('b');
    q.cancelUpdates();
    EXPECT_FALSE(q.updatesPending());
    expectEachChangeOnce('b');
}

TEST_F(PairPersons, FrozenServerProcessDuringAnApplyIsGivenUpAfterTheBound)
{
    useAlias(pair.aliasSection("Lab 2 v2", "busy_timeout = 60000\nanswer_timeout = 2\n"));
    holdAt('a', "INSERT");
    db::TQuery& q = openProgramQuery();
    makeChanges(q);
    pgtest::RawPg holder(pair.node('a'), pgpair::Pair::database);
    holder.exec("SELECT pg_advisory_lock(7)");
    std::unique_ptr<pgpair::Frozen> frozen;
    int pid = 0;
    std::thread fault([&] {
        pid = pgpair::waitForSession(pair.node('a'), pgpair::Pair::database, "advisory");
        if (pid)
            frozen = std::make_unique<pgpair::Frozen>(pid);
    });
    const FaultError e = applyMeetingFault(q);
    fault.join();
    EXPECT_EQ(e.kind, ErrorKind::ConnectionLost);
    EXPECT_EQ(e.text, "The database server did not answer within 2 s; the connection was closed");
    EXPECT_EQ(q.pending().size(), 3u);
    frozen.reset();
    holder.exec("SELECT pg_advisory_unlock(7)");
    waitUntilGone('a', pid);
    expectNoChange('a');
    applyTheRest(q);
    expectEachChangeOnce('a');
}

// ---- the faults of one server ------------------------------------------------

enum class Fault { Terminate, RestartFast, RestartImmediate, SocketCut };
enum class Point { BeforeBegin, InUpdate, InInsert, InDelete, InCommitBeforeItsRecord, InCommitAfterItsRecord };

const char* faultName(Fault f)
{
    switch (f) {
    case Fault::Terminate: return "Terminate";
    case Fault::RestartFast: return "RestartFast";
    case Fault::RestartImmediate: return "RestartImmediate";
    case Fault::SocketCut: return "SocketCut";
    }
    return "";
}
const char* pointName(Point p)
{
    switch (p) {
    case Point::BeforeBegin: return "BeforeBegin";
    case Point::InUpdate: return "InUpdate";
    case Point::InInsert: return "InInsert";
    case Point::InDelete: return "InDelete";
    case Point::InCommitBeforeItsRecord: return "InCommitBeforeItsRecord";
    case Point::InCommitAfterItsRecord: return "InCommitAfterItsRecord";
    }
    return "";
}

class OneServerFault : public PairPersons, public ::testing::WithParamInterface<std::tuple<Fault, Point>> {};

TEST_P(OneServerFault, EndsWithEachChangeOnce)
{
    const auto [fault, point] = GetParam();
    std::unique_ptr<pgpair::SocketProxy> proxy;
    if (fault == Fault::SocketCut) {
        proxy = std::make_unique<pgpair::SocketProxy>(pair.node('a'));
        useAlias("[Lab 2 v2]\ndriver = postgres\nhost = " + proxy->folder() + "\nport = " + pair.node('a').port
                 + "\ndbname = " + pgpair::Pair::database + "\nuser = " + pair.node('a').user + "\n" + settings());
    } else {
        useAlias(pair.aliasSectionOn('a', "Lab 2 v2", settings()));
    }
    const bool inStatement = point == Point::InUpdate || point == Point::InInsert || point == Point::InDelete;
    if (inStatement || point == Point::InCommitBeforeItsRecord)
        holdAt('a', point == Point::InUpdate ? "UPDATE"
                    : point == Point::InInsert ? "INSERT"
                    : point == Point::InDelete ? "DELETE"
                                               : "COMMIT");
    db::TQuery& q = openProgramQuery();
    makeChanges(q);

    int pid = 0;
    auto doFault = [&] {
        switch (fault) {
        case Fault::Terminate: exec('a', "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"); break;
        case Fault::RestartFast: pair.ctl('a', {"restart", "-m", "fast"}); break;
        case Fault::RestartImmediate: pair.ctl('a', {"restart", "-m", "immediate"}); break;
        case Fault::SocketCut: proxy->cut(); break;
        }
    };
    if (point == Point::BeforeBegin) {
        pid = std::stoi(value('a', "SELECT pid FROM pg_stat_activity WHERE datname = 'persons' AND pid <> "
                                   "pg_backend_pid() AND backend_type = 'client backend' LIMIT 1"));
        doFault();
        waitUntilGone('a', pid);
        // The next action finds the session gone and runs on a new one.
        q.applyUpdates();
        EXPECT_FALSE(q.updatesPending());
        expectEachChangeOnce('a');
        return;
    }

    std::unique_ptr<pgtest::RawPg> holder;
    if (point == Point::InCommitAfterItsRecord) {
        pauseStandbyReplay();
    } else {
        holder = std::make_unique<pgtest::RawPg>(pair.node('a'), pgpair::Pair::database);
        holder->exec("SELECT pg_advisory_lock(7)");
    }
    std::thread faulting([&] {
        pid = pgpair::waitForSession(pair.node('a'), pgpair::Pair::database,
                                     point == Point::InCommitAfterItsRecord ? "SyncRep" : "advisory");
        EXPECT_NE(pid, 0);
        doFault();
    });
    const FaultError e = applyMeetingFault(q);
    faulting.join();
    if (e.kind)
        expectOneText(e);
    if (inStatement) {
        EXPECT_EQ(e.kind, ErrorKind::ConnectionLost) << e.text;
        EXPECT_EQ(q.pending().size(), 3u);
    }
    // What the server process does after the fault (a cut connection leaves
    // it running until it finds the socket gone) ends before the next action.
    holder.reset();
    resumeStandbyReplay();
    waitUntilGone('a', pid);
    if (inStatement)
        expectNoChange('a');
    applyTheRest(q);
    expectEachChangeOnce('a');
}

INSTANTIATE_TEST_SUITE_P(
    EachFaultAtEachPoint, OneServerFault,
    ::testing::Combine(::testing::Values(Fault::Terminate, Fault::RestartFast, Fault::RestartImmediate, Fault::SocketCut),
                       ::testing::Values(Point::BeforeBegin, Point::InUpdate, Point::InInsert, Point::InDelete,
                                         Point::InCommitBeforeItsRecord, Point::InCommitAfterItsRecord)),
    [](const ::testing::TestParamInfo<std::tuple<Fault, Point>>& i) {
        return std::string(faultName(std::get<0>(i.param))) + "_" + pointName(std::get<1>(i.param));
    });

// ---- a real failover manager -------------------------------------------------------

// The patroni cluster of ./test (tools/patroni.sh): the leader is killed
// while the program's apply waits in the server; the apply writes nothing,
// and once patroni has promoted the other node the apply lands there, each
// change once.
class PatroniPersons : public PersonDatabase {
protected:
    void SetUp() override
    {
        PersonDatabase::SetUp();
        if (skipped())
            return;
        if (std::getenv("PERSONS_PATRONI_DIR") == nullptr)
            GTEST_SKIP() << "no patroni cluster configured (PERSONS_PATRONI_DIR); ./test starts one";
        const std::string hosts = std::getenv("PERSONS_PATRONI_HOSTS"), ports = std::getenv("PERSONS_PATRONI_PORTS");
        nodes[0] = {hosts.substr(0, hosts.find(',')), ports.substr(0, ports.find(',')), "postgres"};
        nodes[1] = {hosts.substr(hosts.find(',') + 1), ports.substr(ports.find(',') + 1), "postgres"};
        alias = "[Lab 2 v2]\ndriver = postgres\nhost = " + hosts + "\nport = " + ports
            + "\ndbname = persons\nuser = postgres\nbusy_timeout = 60000\nanswer_timeout = 20\nconnect_timeout = 3\n";
    }
    // The node that takes writes now, or -1.
    int leader() const
    {
        for (int i = 0; i < 2; ++i) {
            try {
                pgtest::RawPg c(nodes[i], "postgres");
                if (c.value("SELECT pg_is_in_recovery()") == "f")
                    return i;
            } catch (const std::exception&) {
            }
        }
        return -1;
    }
    pgtest::Server nodes[2];
    std::string alias;
};

TEST_F(PatroniPersons, LeaderKilledDuringAnApplyTheApplyLandsOnTheNewLeaderOnce)
{
    const int first = leader();
    ASSERT_GE(first, 0);
    {
        pgtest::RawPg c(nodes[first], "postgres");
        c.exec("DROP DATABASE IF EXISTS persons WITH (FORCE)");
        c.exec("CREATE DATABASE persons TEMPLATE template0 ENCODING 'UTF8'");
    }
    testutil::writeAliasConfig(dir, alias);
    admin::createPersonTableForAlias("Lab 2 v2");
    engine::Connection::closeAll();
    pgtest::RawPg setup(nodes[first], "persons");
    setup.execScript("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "IF TG_OP = 'INSERT' THEN PERFORM pg_advisory_xact_lock(7); END IF; RETURN NEW; END $$;"
                     "CREATE TRIGGER hold BEFORE INSERT ON chelovek FOR EACH ROW EXECUTE FUNCTION hold()");

    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    addRow(q, u"Орлов"_s);
    setup.exec("SELECT pg_advisory_lock(7)");
    std::thread kill([&] {
        EXPECT_NE(pgpair::waitForSession(nodes[first], "persons", "advisory"), 0);
        const auto r = testutil::runProcess({"bash", "-c", "source \"$0\" && source \"$1\" && persons_patroni_kill_leader",
                                             PERSONS_PGSERVER_SCRIPT, PERSONS_PATRONI_SCRIPT});
        EXPECT_EQ(r.exitCode, 0) << r.describe();
    });
    const FaultError e = applyMeetingFault(q);
    kill.join();
    EXPECT_EQ(e.kind, ErrorKind::ConnectionLost) << e.text;
    EXPECT_EQ(q.pending().size(), 2u);

    // Until patroni has promoted the standby no server takes writes: each
    // try says so and keeps every change. Bounded by patroni's ttl and more.
    bool landed = false;
    for (int tries = 0; tries < 60 && !landed; ++tries) {
        try {
            q.applyUpdates();
            landed = true;
        } catch (const engine::EDBEngineError& again) {
            EXPECT_EQ(again.kind(), ErrorKind::ConnectionLost) << again.what();
            EXPECT_EQ(q.pending().size(), 2u);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    ASSERT_TRUE(landed);
    EXPECT_FALSE(q.updatesPending());
    const int second = leader();
    ASSERT_EQ(second, 1 - first);
    pgtest::RawPg check(nodes[second], "persons");
    EXPECT_EQ(check.value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
    EXPECT_EQ(check.value("SELECT count(*) FROM chelovek WHERE famil = 'Орлов'"), "1");
    EXPECT_EQ(check.value("SELECT count(*) FROM chelovek"), "13");
}

} // namespace

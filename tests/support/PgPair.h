#pragma once

// The replicated pair that ./test starts beside the single server
// (tools/pgserver.sh: node a the primary, node b its synchronous standby),
// and the faults the tests do to it: a node stopped, restarted or promoted,
// a server process frozen, a connection cut between the program and the
// server. Without a pair (PERSONS_PGHA_DIR unset, as when a test binary is
// run by hand) the tests that need it are skipped with a message saying so.

#include "PgTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pgpair {

// Skips the current test when there is no pair.
#define PERSONS_REQUIRE_PG_PAIR()                                                                           \
    do {                                                                                                    \
        if (!pgpair::Pair::configured())                                                                    \
            GTEST_SKIP() << "no replicated PostgreSQL pair configured (PERSONS_PGHA_DIR); ./test starts one"; \
    } while (0)

class Pair {
public:
    // The pair of this run, or nullopt.
    static std::optional<Pair> configured();

    // A node by its name, 'a' or 'b', as a server to connect to.
    pgtest::Server node(char name) const;
    // The database the tests use on the pair.
    static constexpr const char* database = "persons";

    // Makes sure a is a primary with b its synchronous standby and the
    // database there, empty of tables; builds the pair anew when an earlier
    // test failed it over or stopped a node.
    void fresh() const;
    // pg_ctl for a node: {"restart", "-m", "immediate"}, {"stop", "-m", "immediate"}, {"promote"}.
    // Waits for it (-w). Throws with pg_ctl's output when it fails.
    void ctl(char name, const std::vector<std::string>& args) const;
    // An alias section on both nodes, a first (host = A,B, port = P,Q),
    // with `extra` lines after it.
    std::string aliasSection(const std::string& alias, const std::string& extra = {}) const;
    // The same on one node only.
    std::string aliasSectionOn(char name, const std::string& alias, const std::string& extra = {}) const;
    // Which node takes writes now ('a', 'b'), or 0 when none answers.
    char primary() const;

private:
    std::string dir_, user_;
    std::string ports_[2];
};

// Waits (bounded) until some session of `dbname` on `server` is in
// pg_stat_activity with the given wait event (or, with an empty event, is
// running a statement whose text starts with `query`), and returns its pid;
// 0 when none came within `seconds`.
int waitForSession(const pgtest::Server& server, const std::string& dbname, const std::string& waitEvent,
                   const std::string& query = {}, int seconds = 20);

// Freezes a server process (SIGSTOP) until thaw or the object goes.
class Frozen {
public:
    explicit Frozen(int pid);
    ~Frozen();
    void thaw();

private:
    int pid_;
};

// A socket folder that passes connections on to a node's socket and can cut
// them all at once (both directions shut, as a network that drops does), or
// that accepts connections and never answers. It serves the node's port
// number, so an alias names the folder as host and the node's port.
class SocketProxy {
public:
    enum class Mode { Forward, Silent };
    SocketProxy(const pgtest::Server& to, Mode mode = Mode::Forward);
    ~SocketProxy();
    SocketProxy(const SocketProxy&) = delete;
    SocketProxy& operator=(const SocketProxy&) = delete;

    const std::string& folder() const { return dir_.path(); }
    // Shuts every connection passed on so far.
    void cut();

private:
    void serve();

    testutil::TempDir dir_;
    pgtest::Server to_;
    Mode mode_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::pair<int, int>> links_;
    std::vector<int> silent_;
    std::thread thread_;
};

} // namespace pgpair

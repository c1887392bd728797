#pragma once

// The throwaway PostgreSQL server that ./test starts (tools/pgserver.sh):
// where it is, a fresh database on it for one test, dropped afterwards, and a
// raw libpq connection beside the engine's to set up, inspect, lock or end
// sessions. Without a server (PERSONS_PG_HOST unset, as when a test binary
// is run by hand) the server tests are skipped with a message saying so;
// ./test always starts one.

#include "TestUtil.h"
#include "Value.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace pgtest {

struct Server {
    std::string host;  // the socket folder
    std::string port;
    std::string user;  // the cluster's owner, trusted on the socket
};

// The server of this run, or nullopt when none is configured.
std::optional<Server> server();

// Skips the current test when there is no server.
#define PERSONS_REQUIRE_PG_SERVER()                                                                    \
    do {                                                                                               \
        if (!pgtest::server())                                                                         \
            GTEST_SKIP() << "no PostgreSQL server configured (PERSONS_PG_HOST); ./test starts one";    \
    } while (0)

// A raw libpq connection (through the socket, as the owner unless `user` is
// given). Failures throw std::runtime_error with the server's text.
class RawPg {
public:
    explicit RawPg(const std::string& dbname, const std::string& user = {});
    // The same on another server (a node of the replicated pair).
    RawPg(const Server& where, const std::string& dbname);
    ~RawPg();
    RawPg(const RawPg&) = delete;
    RawPg& operator=(const RawPg&) = delete;

    void exec(const std::string& sql, const testutil::Params& params = {});
    // Several statements separated by ';', without parameters.
    void execScript(const std::string& sql);
    std::vector<testutil::Row> query(const std::string& sql, const testutil::Params& params = {});
    // Rows as text, NULL as "NULL".
    std::vector<std::vector<std::string>> queryText(const std::string& sql, const testutil::Params& params = {});
    std::string value(const std::string& sql, const testutil::Params& params = {});
    pg_conn* handle() const { return conn_; }

private:
    pg_conn* conn_ = nullptr;
};

// A new, empty database for one test, dropped (with any session still on
// it) when the object goes.
class TempDatabase {
public:
    TempDatabase();
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    const std::string& name() const { return name_; }
    // The alias section of a postgres alias on this database through the
    // socket folder; `extra` lines ("key = value\n") are added at the end.
    std::string aliasSection(const std::string& alias, const std::string& extra = {}) const;
    // The same alias reaching the server over TCP on 127.0.0.1.
    std::string tcpAliasSection(const std::string& alias, const std::string& user,
                                const std::string& extra = {}) const;
    // writeAliasConfig with aliasSection.
    std::string useAlias(const testutil::TempDir& dir, const std::string& alias = "Lab 2 v2",
                         const std::string& extra = {}) const;
    RawPg& raw();

private:
    std::string name_;
    std::unique_ptr<RawPg> raw_;
};

// A random text fit for a throwaway role's password: it lives only in memory.
std::string randomSecret();

} // namespace pgtest

/*
 * Reaches a PostgreSQL server named by environment variables and gives a test its own database
 * there. TempDatabase uses a short RawPg session on the postgres database to create its database
 * and another to drop it; raw() opens a longer one inside the new database. exec, queryText and
 * value all run through RawPg::query, which binds parameters and turns server errors into
 * exceptions. The alias sections carry the same server settings to the engine in its configuration
 * format.
 */
#include "PgTestUtil.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace pgtest {

namespace {

// getenv gives null for an unset variable, which std::string must not be built from; unset and
// empty look the same to callers.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A null gives an empty text here, but query sends a null pointer for it, so the server can tell
// it from an empty string.
std::string textOf(const engine::Value& v)
{
    switch (v.type()) {
    case engine::Value::Type::Null: return {};
    case engine::Value::Type::Integer: return std::to_string(v.asInteger());
    case engine::Value::Type::Float: return v.toDisplay();
    default: return v.bytes();
    }
}

} // namespace

std::optional<Server> server()
{
    if (env("PERSONS_PG_HOST").empty() || env("PERSONS_PG_PORT").empty())
        return std::nullopt;
    return Server{env("PERSONS_PG_HOST"), env("PERSONS_PG_PORT"),
                  env("PERSONS_PG_USER").empty() ? std::string("postgres") : env("PERSONS_PG_USER")};
}

namespace {
const Server& configured()
{
    // Read once, on first use, so later changes to the environment reach server() but not the
    // connections opened through here.
    static const std::optional<Server> s = server();
    if (!s)
        throw std::runtime_error("no PostgreSQL server configured");
    return *s;
}
} // namespace

RawPg::RawPg(const std::string& dbname, const std::string& user)
    : RawPg(Server{configured().host, configured().port, user.empty() ? configured().user : user}, dbname)
{
}

RawPg::RawPg(const Server& s, const std::string& dbname)
{
    // The two arrays run in parallel and end at the nullptr. The final 0 of the call keeps a
    // dbname from being expanded as a connection string.
    const char* kw[] = {"host", "port", "dbname", "user", "client_encoding", "connect_timeout", nullptr};
    const char* val[] = {s.host.c_str(), s.port.c_str(), dbname.c_str(), s.user.c_str(), "UTF8", "10", nullptr};
    conn_ = PQconnectdbParams(kw, val, 0);
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish. The destructor
        // does not run when the constructor throws, so the connection is released here.
        const std::string msg = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw std::runtime_error("cannot connect to the test server: " + msg);
    }
    // Drops notices, such as the one for DROP DATABASE IF EXISTS on an absent database, which
    // libpq otherwise prints to stderr.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

RawPg::~RawPg() { PQfinish(conn_); }

std::vector<testutil::Row> RawPg::query(const std::string& sql, const testutil::Params& params)
{
    std::vector<std::string> texts;
    std::vector<const char*> vals;
    // vals keeps pointers into these strings; without the reserve, growth could move them and
    // leave the earlier pointers dangling.
    texts.reserve(params.size());
    for (const auto& p : params) {
        texts.push_back(textOf(p));
        vals.push_back(p.isNull() ? nullptr : texts.back().c_str());
    }
    PGresult* r = PQexecParams(conn_, sql.c_str(), int(vals.size()), nullptr, vals.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error("test server: " + sql + ": " + msg);
    }
    std::vector<testutil::Row> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        testutil::Row row;
        // Results arrive in text format, so an integer column holding 5 becomes the text value
        // "5", and only NULL keeps its own type.
        for (int c = 0; c < PQnfields(r); ++c)
            row.push_back(PQgetisnull(r, i, c) ? engine::Value::null()
                                               : engine::Value::text(std::string(PQgetvalue(r, i, c),
                                                                                 size_t(PQgetlength(r, i, c)))));
        rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
}

void RawPg::exec(const std::string& sql, const testutil::Params& params) { query(sql, params); }

void RawPg::execScript(const std::string& sql)
{
    // PQexec accepts several statements in one string, which PQexecParams refuses; the result
    // checked is that of the last statement run.
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error("test server: " + sql + ": " + msg);
    }
    PQclear(r);
}

std::vector<std::vector<std::string>> RawPg::queryText(const std::string& sql, const testutil::Params& params)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& row : query(sql, params)) {
        std::vector<std::string> r;
        for (const auto& v : row)
            r.push_back(v.isNull() ? "NULL" : v.bytes());
        out.push_back(std::move(r));
    }
    return out;
}

std::string RawPg::value(const std::string& sql, const testutil::Params& params)
{
    const auto rows = queryText(sql, params);
    // No row, two rows or two columns all throw; a single NULL passes and comes back as "NULL".
    if (rows.size() != 1 || rows[0].size() != 1)
        throw std::runtime_error("test server: " + sql + " did not return one value");
    return rows[0][0];
}

TempDatabase::TempDatabase()
{
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter the databases within
    // one: the second in process 4711 is t_4711_2.
    name_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    RawPg admin("postgres");
    // A database left by an earlier process with the same id would make CREATE fail. The two
    // statements go separately because neither may run inside a transaction block.
    admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    admin.exec("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
}

TempDatabase::~TempDatabase()
{
    raw_.reset();
    try {
        RawPg admin("postgres");
        admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the whole test program, so a failed drop is
        // recorded as a test failure instead.
        ADD_FAILURE() << e.what();
    }
}

std::string TempDatabase::aliasSection(const std::string& alias, const std::string& extra) const
{
    const auto s = server();
    return "[" + alias + "]\ndriver = postgres\nhost = " + s->host + "\nport = " + s->port + "\ndbname = " + name_
        + "\nuser = " + s->user + "\n" + extra;
}

std::string TempDatabase::tcpAliasSection(const std::string& alias, const std::string& user,
                                          const std::string& extra) const
{
    const auto s = server();
    return "[" + alias + "]\ndriver = postgres\nhost = 127.0.0.1\nport = " + s->port + "\ndbname = " + name_
        + "\nuser = " + user + "\n" + extra;
}

std::string TempDatabase::useAlias(const testutil::TempDir& dir, const std::string& alias,
                                   const std::string& extra) const
{
    return testutil::writeAliasConfig(dir, aliasSection(alias, extra));
}

RawPg& TempDatabase::raw()
{
    // Opened on the first call, so a test that never asks for it holds no extra session on the
    // database.
    if (!raw_)
        raw_ = std::make_unique<RawPg>(name_);
    return *raw_;
}

std::string randomSecret()
{
    std::random_device rd;
    std::mt19937_64 g(rd());
    static const char* chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < 24; ++i)
        s += chars[g() % 62];
    return s;
}

} // namespace pgtest

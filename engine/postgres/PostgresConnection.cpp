#include "PostgresConnection.h"

#include "Config.h"
#include "Drivers.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "LoginPrompt.h"
#include "PostgresInternal.h"
#include "PostgresWait.h"
#include "SqlParams.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>

// Reaching the server: the alias's keys as libpq's parameters, the choice of
// encryption, the login prompt's loop, and making a lost connection again.

namespace engine {

using namespace pg;

namespace {

// A socket folder, the loopback names and addresses: hosts where an
// unencrypted connection never leaves the machine.
bool isLocalHost(const std::string& host)
{
    if (host.empty() || host[0] == '/' || host[0] == '@')
        return true;
    const std::string h = lowerAscii(host);
    if (h == "localhost" || h == "::1" || h == "[::1]")
        return true;
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    return false;
}

std::vector<std::string> splitHosts(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string envOr(const char* name, const std::string& fallback = {})
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

const std::string* findKey(const PostgresParams& p, const std::string& key)
{
    for (const auto& [k, v] : p.keywords)
        if (k == key)
            return &v;
    return nullptr;
}

// What libpq makes of the keys together with its environment variables and
// the service file, without connecting: the value libpq would use for `key`.
std::string resolvedByLibpq(const PostgresParams& p, const std::string& key)
{
    std::vector<const char*> kw, val;
    for (const auto& [k, v] : p.keywords) {
        kw.push_back(k.c_str());
        val.push_back(v.c_str());
    }
    kw.push_back(nullptr);
    val.push_back(nullptr);
    // PQconnectStartParams only starts: the service file and the
    // environment are read, the options are settled, and PQfinish ends it
    // before any login.
    PGconn* c = PQconnectStartParams(kw.data(), val.data(), 0);
    std::string out;
    if (c) {
        if (PQconninfoOption* opts = PQconninfo(c)) {
            for (PQconninfoOption* o = opts; o->keyword; ++o)
                if (key == o->keyword && o->val)
                    out = o->val;
            PQconninfoFree(opts);
        }
        PQfinish(c);
    }
    return out;
}

} // namespace

namespace {

std::shared_ptr<Connection> openPostgres(const AliasConfig& a, const Config& config)
{
    auto conn = PostgresConnection::open(a.name, PostgresParams::fromAlias(a, config.path()));
    // On a server other users are the rule: their changes are not overwritten unasked.
    conn->setChangedRows(changedRowsOf(a, ChangedRows::Refuse));
    return conn;
}

// openPostgres, begun now and finished when the connection is first needed.
class StartedPostgres final : public PendingConnection {
public:
    StartedPostgres(std::unique_ptr<PendingConnection> started, ChangedRows changedRows)
        : started_(std::move(started)), changedRows_(changedRows)
    {
    }
    std::shared_ptr<Connection> finish() override
    {
        auto conn = started_->finish();
        conn->setChangedRows(changedRows_);
        return conn;
    }

private:
    std::unique_ptr<PendingConnection> started_;
    ChangedRows changedRows_;
};

std::unique_ptr<PendingConnection> startPostgres(const AliasConfig& a, const Config& config) noexcept
{
    try {
        auto started = PostgresConnection::start(a.name, PostgresParams::fromAlias(a, config.path()));
        if (!started)
            return nullptr;
        return std::make_unique<StartedPostgres>(std::move(started), changedRowsOf(a, ChangedRows::Refuse));
    } catch (...) {
        return nullptr;
    }
}

// A whole number of `text` alone, within [low, high].
std::optional<long long> wholeNumber(const std::string& text, long long low, long long high)
{
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end || n < low || n > high)
        return std::nullopt;
    return n;
}

std::vector<std::string> commaList(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto b = item.find_first_not_of(' ');
        const auto e = item.find_last_not_of(' ');
        out.push_back(b == std::string::npos ? std::string() : item.substr(b, e - b + 1));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

std::string oneOf(const std::string& key, const std::string& value, const std::vector<std::string>& words)
{
    std::string list;
    for (const auto& w : words) {
        if (value == w)
            return {};
        list += (list.empty() ? "" : ", ") + w;
    }
    return key + " must be one of " + list + ", not \"" + quotedValue(value) + "\"";
}

std::string checkPostgresValue(const std::string& key, const std::string& value)
{
    if (key == "password")
        return "a password does not belong in the alias file; put it in ~/.pgpass (or the file that passfile "
               "names), or let the program ask for it";
    if (key == "port") {
        for (const std::string& port : commaList(value))
            if (!wholeNumber(port, 1, 65535))
                return "port must be a port number from 1 to 65535 (one for each host, separated by commas), not \""
                    + quotedValue(port) + "\"";
        return {};
    }
    // libpq takes 0 or less for no limit at all.
    if (key == "connect_timeout" && !wholeNumber(value, 2, 2147483647))
        return "connect_timeout must be a number of seconds from 2 to 2147483647, not \"" + quotedValue(value) + "\"";
    if (key == "answer_timeout" && !wholeNumber(value, 1, PostgresParams::maxAnswerTimeoutSeconds))
        return "answer_timeout must be a number of seconds from 1 to "
            + std::to_string(PostgresParams::maxAnswerTimeoutSeconds) + ", not \"" + quotedValue(value) + "\"";
    if (key == "sslmode")
        return oneOf(key, value, {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"});
    if (key == "target_session_attrs")
        return oneOf(key, value, {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"});
    if (key == "keepalives")
        return oneOf(key, value, {"0", "1"});
    if ((key == "keepalives_idle" || key == "tcp_user_timeout") && !wholeNumber(value, 0, 2147483647))
        return key + " must be a whole number from 0 to 2147483647, not \"" + quotedValue(value) + "\"";
    if (key == "busy_timeout")
        return busyTimeoutProblem(value);
    if (key == "changed_rows")
        return changedRowsProblem(value);
    return {};
}

std::string checkPostgresTogether(const std::map<std::string, std::string>& options, std::string& key)
{
    const auto port = options.find("port");
    if (port == options.end())
        return {};
    const auto host = options.find("host");
    const size_t hosts = host == options.end() ? 1 : commaList(host->second).size();
    const size_t ports = commaList(port->second).size();
    if (ports == 1 || ports == hosts)
        return {};
    key = "port";
    return "port names " + std::to_string(ports) + " ports for " + std::to_string(hosts)
        + (hosts == 1 ? " host" : " hosts") + ": give one port for all hosts, or one for each";
}

} // namespace

DriverInfo postgresDriver()
{
    // libpq's own keys, passed on as they are, and the engine's
    // busy_timeout, answer_timeout and changed_rows.
    // "password" is listed only to be refused with a text that says where
    // a password belongs.
    return {"postgres",
            {"driver", "host", "port", "dbname", "user", "service", "sslmode", "sslrootcert", "connect_timeout",
             "keepalives", "keepalives_idle", "tcp_user_timeout", "application_name", "passfile",
             "target_session_attrs", "busy_timeout", "answer_timeout", "changed_rows", "password"},
            checkPostgresValue,
            checkPostgresTogether,
            openPostgres,
            startPostgres};
}
PostgresParams PostgresParams::fromAlias(const AliasConfig& alias, const std::string& configPath)
{
    // The configuration has judged every key and value by the driver table
    // (postgresDriver above): what is left beside the engine's own keys is
    // libpq's. A password never reaches libpq from the file.
    PostgresParams p;
    for (const auto& [key, value] : alias.options) {
        // changed_rows is the engine's own, for the data sets; libpq never hears of it.
        if (key == "driver" || key == "changed_rows")
            continue;
        if (key == "password")
            throw EDBEngineError(ErrorKind::ConfigMalformed,
                                 configPath + ":" + std::to_string(alias.lineOf(key)) + ": alias \"" + alias.name
                                     + "\": a password does not belong in the alias file; put it in ~/.pgpass "
                                       "(or the file that passfile names), or let the program ask for it");
        if (key == "busy_timeout") {
            p.busyTimeoutMs = parseBusyTimeout(value).value_or(p.busyTimeoutMs);
            continue;
        }
        if (key == "answer_timeout") {
            p.answerTimeoutSeconds = std::atoi(value.c_str());
            continue;
        }
        std::string v = value;
        if (key == "passfile" || key == "sslrootcert")
            v = v.rfind("~/", 0) == 0 ? envOr("HOME") + v.substr(1) : v;
        p.keywords.emplace_back(key, v);
        if (key == "sslmode" && lowerAscii(value) == "disable")
            p.sslDisabledByAlias = true;
    }
    // libpq waits for ever by default, and the window has one thread.
    // PGCONNECT_TIMEOUT of 0 or less (or 1, which libpq takes as 2) is no
    // limit at all, or not the one meant.
    if (!findKey(p, "connect_timeout") && std::atoi(envOr("PGCONNECT_TIMEOUT", "0").c_str()) < 2)
        p.keywords.emplace_back("connect_timeout", "10");
    p.keywords.emplace_back("client_encoding", "UTF8");
    // The session's settings travel in the startup packet, not in a round
    // trip of their own after it: libpq's options, after whatever options
    // the service file or PGOPTIONS give (which the keyword would replace).
    {
        std::string options;
        if (findKey(p, "service") || !envOr("PGSERVICE").empty() || !envOr("PGOPTIONS").empty())
            options = resolvedByLibpq(p, "options");
        options += (options.empty() ? "" : " ") + std::string("-c lock_timeout=") + std::to_string(p.busyTimeoutMs);
        p.keywords.emplace_back("options", options);
    }
    // Of several servers, the one that takes writes, unless the alias says
    // otherwise: a standby would refuse the first change.
    if (const std::string* host = findKey(p, "host");
        host && splitHosts(*host).size() > 1 && !findKey(p, "target_session_attrs")
        && envOr("PGTARGETSESSIONATTRS").empty())
        p.keywords.emplace_back("target_session_attrs", "read-write");

    // Encryption where nobody chose: the alias, then the service, then
    // PGSSLMODE decide; failing all three, a remote TCP host gets verify-full
    // when a root certificate is there to verify it with, else require.
    if (!findKey(p, "sslmode") && envOr("PGSSLMODE").empty()) {
        const std::string* host = findKey(p, "host");
        const std::string hosts = host ? *host : (findKey(p, "service") ? resolvedByLibpq(p, "host") : envOr("PGHOST"));
        const std::string fromService = findKey(p, "service") ? resolvedByLibpq(p, "sslmode") : std::string();
        bool remote = false;
        for (const auto& h : splitHosts(hosts))
            remote = remote || !isLocalHost(h);
        if (remote && (fromService.empty() || fromService == "prefer")) {
            const std::string* root = findKey(p, "sslrootcert");
            const bool haveRoot = (root && fileExists(*root)) || fileExists(envOr("PGSSLROOTCERT"))
                || fileExists(envOr("HOME") + "/.postgresql/root.crt");
            p.keywords.emplace_back("sslmode", haveRoot ? "verify-full" : "require");
        }
    }
    return p;
}

namespace {

// One connection attempt with the alias's keywords; the login prompt's user
// and password, when there are answers, go beside them as keyword values of
// their own. libpq keeps its own copy of the password inside the connection
// (for PQreset); nothing else holds it once the caller clears its Secret.
PGconn* connectWith(const PostgresParams& params, const std::optional<std::string>& user, const Secret* password,
                    bool startOnly = false)
{
    std::vector<const char*> kw, val;
    for (const auto& [k, v] : params.keywords) {
        if (user && k == "user")
            continue;
        kw.push_back(k.c_str());
        val.push_back(v.c_str());
    }
    if (user) {
        kw.push_back("user");
        val.push_back(user->c_str());
    }
    if (password) {
        kw.push_back("password");
        val.push_back(password->data());
    }
    kw.push_back(nullptr);
    val.push_back(nullptr);
    return startOnly ? PQconnectStartParams(kw.data(), val.data(), 0) : PQconnectdbParams(kw.data(), val.data(), 0);
}

// The server refused the password it was given (a wrong one), as opposed to
// a password that was right for a database or role that is not there.
bool passwordRefused(PGconn* c, const std::string& msg)
{
    return PQconnectionUsedPassword(c) && msg.find("authentication failed") != std::string::npos;
}

// Where a connection goes, as a person reads it: "host:port/dbname".
std::string serverOf(PGconn* c)
{
    return std::string(PQhost(c) ? PQhost(c) : "") + ":" + (PQport(c) ? PQport(c) : "") + "/" + (PQdb(c) ? PQdb(c) : "");
}

// libpq reads a password file only when nobody but its owner may read it, and
// says so on standard error alone, where the user of a window never looks.
// Empty when the connection's password file was not ignored for that.
std::string ignoredPassFileHint(PGconn* c)
{
    std::string file;
    if (PQconninfoOption* opts = PQconninfo(c)) {
        for (const PQconninfoOption* o = opts; o->keyword; ++o)
            if (std::string_view(o->keyword) == "passfile" && o->val)
                file = o->val;
        PQconninfoFree(opts);
    }
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "The password file " + quotedPath(file) + " was not read: its mode is " + mode
        + ", and it is read only with mode 0600 (chmod 600 " + quotedPath(file) + ")";
}

} // namespace

namespace {

// The seconds libpq would give one host to answer: the alias's
// connect_timeout, else PGCONNECT_TIMEOUT (fromAlias sees that one or the
// other is there, at least 2).
int connectSeconds(const PostgresParams& p)
{
    const std::string* t = findKey(p, "connect_timeout");
    return std::max(2, std::atoi(t ? t->c_str() : envOr("PGCONNECT_TIMEOUT", "10").c_str()));
}

// How libpq names the server it could not reach in time.
std::string timedOutText(PGconn* c)
{
    const std::string host = PQhost(c) ? PQhost(c) : "", port = PQport(c) ? PQport(c) : "";
    if (host.empty() || host[0] == '/' || host[0] == '@')
        return "connection to server on socket \"" + (host.empty() ? std::string("/tmp") : host) + "/.s.PGSQL." + port
            + "\" failed: timeout expired";
    const std::string addr = PQhostaddr(c) ? PQhostaddr(c) : "";
    return "connection to server at \"" + host + "\"" + (addr.empty() || addr == host ? "" : " (" + addr + ")")
        + ", port " + port + " failed: timeout expired";
}

// A connection to one server, begun at once and waited for only when the
// program first needs it. Made when the connection would take the program
// no further than that (the session's settings travel in the startup
// packet): the window is built while the server starts its session.
class PendingPostgres final : public PendingConnection {
public:
    PendingPostgres(std::string alias, PostgresParams params, PGconn* c)
        : alias_(std::move(alias)), params_(std::move(params)), c_(c),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(connectSeconds(params_)))
    {
    }
    ~PendingPostgres() override { PQfinish(c_); }

    std::shared_ptr<Connection> finish() override
    {
        PGconn* c = std::exchange(c_, nullptr);
        if (pgwait::untilConnected(c, deadline_) == pgwait::Waited::TimedOut) {
            const std::string why = timedOutText(c);
            PQfinish(c);
            throw EDBEngineError(ErrorKind::ServerUnreachable,
                                 "Cannot connect to the database server for alias \"" + alias_ + "\": " + why);
        }
        if (PQstatus(c) == CONNECTION_OK)
            return PostgresConnection::connected(alias_, std::move(params_), c);
        // Refused, or a password is wanted: the connecting that waits says
        // which, in its own words, and asks for the password where it may.
        PQfinish(c);
        return PostgresConnection::open(alias_, std::move(params_));
    }

private:
    std::string alias_;
    PostgresParams params_;
    PGconn* c_;
    pgwait::Deadline deadline_;
};

} // namespace

std::unique_ptr<PendingConnection> PostgresConnection::start(const std::string& alias, PostgresParams params)
{
    // A list of hosts is left to libpq's own connecting, which gives each
    // host its connect_timeout before it tries the next one.
    const std::string* host = findKey(params, "host");
    const std::string hosts = host ? *host : (findKey(params, "service") ? resolvedByLibpq(params, "host") : envOr("PGHOST"));
    if (splitHosts(hosts).size() > 1)
        return nullptr;
    PGconn* c = connectWith(params, std::nullopt, nullptr, true);
    if (!c || PQstatus(c) == CONNECTION_BAD) {
        PQfinish(c);
        return nullptr;
    }
    pgwait::advanceConnecting(c);
    return std::make_unique<PendingPostgres>(alias, std::move(params), c);
}

std::shared_ptr<PostgresConnection> PostgresConnection::open(const std::string& alias, PostgresParams params)
{
    // Asked for only when libpq finds no password of its own (~/.pgpass, a
    // passfile, PGPASSWORD) or the server refused the one it had.
    std::optional<std::string> user;
    Secret password;
    bool answered = false;
    int asked = 0;
    PGconn* c = nullptr;
    while (true) {
        c = connectWith(params, user, answered ? &password : nullptr);
        password.clear();
        if (!c)
            throw EDBEngineError(ErrorKind::ServerUnreachable,
                                 "Cannot connect to the database server for alias \"" + alias + "\": out of memory");
        if (PQstatus(c) == CONNECTION_OK)
            break;
        const std::string msg = trimMessage(PQerrorMessage(c));
        const bool needsPassword = PQconnectionNeedsPassword(c);
        const bool refused = passwordRefused(c, msg);
        if (needsPassword || refused) {
            LoginPrompt* prompt = loginPrompt();
            const std::string hint = ignoredPassFileHint(c);
            if (!prompt || asked >= kLoginAttempts) {
                PQfinish(c);
                if (needsPassword && asked == 0)
                    throw EDBEngineError(ErrorKind::Login,
                                         "Login failed for alias \"" + alias + "\": the server asks for a password"
                                             + (hint.empty() ? "" : ". " + hint));
                throw EDBEngineError(ErrorKind::Login, "Login failed for alias \"" + alias + "\": " + msg);
            }
            LoginRequest request;
            request.alias = alias;
            request.user = PQuser(c) ? PQuser(c) : "";
            request.server = serverOf(c);
            request.hint = hint;
            // The first question comes without a complaint; later ones say
            // why the answer before was not good enough.
            if (asked > 0 || refused)
                request.error = msg;
            request.attempt = ++asked;
            PQfinish(c);
            c = nullptr;
            auto answer = prompt->ask(request);
            if (!answer)
                throw EDBEngineError(ErrorKind::Login,
                                     "Login failed for alias \"" + alias + "\": the login was cancelled");
            user = std::move(answer->user);
            // The answer's buffer itself changes hands: no byte of it stays
            // in the answer, and the one copy is wiped after the attempt.
            password = std::move(answer->password);
            answered = true;
            continue;
        }
        PQfinish(c);
        if (msg.find("database \"") != std::string::npos && msg.find("\" does not exist") != std::string::npos)
            throw EDBEngineError(ErrorKind::DatabaseMissing,
                                 "Database not found for alias \"" + alias + "\": " + msg);
        if (msg.find("authentication failed") != std::string::npos || msg.find("no pg_hba.conf entry") != std::string::npos
            || msg.find("role \"") != std::string::npos)
            throw EDBEngineError(ErrorKind::Login, "Login failed for alias \"" + alias + "\": " + msg);
        throw EDBEngineError(ErrorKind::ServerUnreachable,
                             "Cannot connect to the database server for alias \"" + alias + "\": " + msg);
    }
    return connected(alias, std::move(params), c);
}

std::shared_ptr<PostgresConnection> PostgresConnection::connected(const std::string& alias, PostgresParams params,
                                                                  pg_conn* c)
{
    // Each host of a list is judged on its own: the one reached must be
    // local, or encrypted, or the alias must have turned encryption off.
    const std::string host = PQhost(c) ? PQhost(c) : "";
    if (!isLocalHost(host) && !PQsslInUse(c) && !params.sslDisabledByAlias) {
        PQfinish(c);
        throw EDBEngineError(ErrorKind::ConfigMalformed,
                             "Alias \"" + alias + "\": the connection to " + host
                                 + " is not encrypted; set sslmode (require or verify-full) so that it is, "
                                   "or sslmode = disable to allow it");
    }
    const std::string where = host + ":" + (PQport(c) ? PQport(c) : "") + "/" + (PQdb(c) ? PQdb(c) : "");
    std::shared_ptr<PostgresConnection> conn(new PostgresConnection(alias, where, std::move(params), c));
    conn->configureSession();
    return conn;
}

PostgresConnection::PostgresConnection(const std::string& alias, std::string where, PostgresParams params,
                                       pg_conn* conn)
    : Connection(alias, std::move(where)), params_(std::move(params)), conn_(conn)
{
    // The server's notices ("... does not exist, skipping") are not errors
    // and have nowhere to go in a window; but a session the server ends while
    // the connection stands idle is told only this way.
    PQsetNoticeReceiver(
        conn_,
        [](void* self, const PGresult* notice) {
            const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
            if (state && isLostState(state)) {
                auto* c = static_cast<PostgresConnection*>(self);
                const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
                c->endedWhy_ = trimMessage(primary ? primary : PQresultErrorMessage(notice));
            }
        },
        this);
    PQsetnonblocking(conn_, 1);
}

PostgresConnection::~PostgresConnection()
{
    *alive_ = false;
    PQfinish(conn_);
}

int PostgresConnection::backendPid() const { return PQbackendPID(conn_); }

void PostgresConnection::configureSession()
{
    // A row locked by another connection ends in the Locked error after the
    // alias's busy timeout instead of a window that waits for ever. The
    // startup options set it already where the parameters carry them.
    for (const auto& [k, v] : params_.keywords)
        if (k == "options" && v.find("lock_timeout=") != std::string::npos)
            return;
    countRoundTrip();
    const std::string set = "SET lock_timeout = " + std::to_string(params_.busyTimeoutMs);
    PGresult* r = runOne([&] { return PQsendQuery(conn_, set.c_str()); });
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        raise(r);
    PQclear(r);
}

void PostgresConnection::ensureConnected()
{
    // The statements of a transaction that the lost session took with it
    // fail until the transaction is rolled back: a new session must not run
    // the rest of them as if the first part had been written.
    if (transaction_ == Transaction::Lost)
        throw EDBEngineError(ErrorKind::ConnectionLost, lostText_);
    // Between two actions the server may have ended the session (a restart,
    // a failover, an administrator): that is found out here, before anything
    // is sent, and the action runs on a new connection.
    if (!lost_ && PQtransactionStatus(conn_) == PQTRANS_IDLE && putOff_.empty()
        && (!pgwait::idleConnectionUsable(conn_) || !endedWhy_.empty()))
        lost_ = true;
    if (!lost_ && PQstatus(conn_) == CONNECTION_OK)
        return;
    // A transaction begun on the broken session goes with it, even one whose
    // BEGIN had not left yet: its statements must not run on a new one.
    if (transaction_ == Transaction::Open)
        lost(lostText(nullptr));
    // Through the alias's whole host list again, to whichever server takes
    // writes now. libpq bounds each host's try by connect_timeout.
    PQreset(conn_);
    endedWhy_.clear();
    if (PQstatus(conn_) != CONNECTION_OK)
        throw EDBEngineError(ErrorKind::ConnectionLost,
                             "The connection to the database server was lost (" + trimMessage(PQerrorMessage(conn_))
                                 + "); it could not be made again");
    PQsetnonblocking(conn_, 1);
    lost_ = false;
    forgetTransaction();
    ++generation_;
    configureSession();
    resolveDoubts();
}

PGresult* PostgresConnection::awaitResult()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(params_.answerTimeoutSeconds);
    switch (pgwait::untilResult(conn_, deadline)) {
    case pgwait::Waited::Ready: break;
    case pgwait::Waited::TimedOut: giveUp();
    case pgwait::Waited::Broken: lost(lostText(nullptr));
    }
    return PQgetResult(conn_);
}

PGresult* PostgresConnection::runOne(const std::function<int()>& send)
{
    if (send() != 1)
        lost(lostText(nullptr));
    // A single query gives one result, then none; an error result comes
    // before the end all the same.
    PGresult* first = awaitResult();
    while (PGresult* more = awaitResult())
        PQclear(more);
    if (!first)
        lost(lostText(nullptr));
    return first;
}

void PostgresConnection::giveUp()
{
    pgwait::cancelInBackground(conn_);
    // Closed at once: the server ends the session (rolling back what it had
    // not committed) when it sees the socket gone, and libpq reads the
    // connection as broken from now on.
    if (PQsocket(conn_) >= 0)
        ::shutdown(PQsocket(conn_), SHUT_RDWR);
    lost("", "The database server did not answer within " + std::to_string(params_.answerTimeoutSeconds)
                 + " s; the connection was closed");
}

std::string PostgresConnection::lostText(const PGresult* res) const
{
    // The server's own word, when it said why it ended the session, says it best.
    if (!endedWhy_.empty())
        return endedWhy_;
    if (res)
        if (const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY))
            return trimMessage(primary);
    // libpq repeats a text when it meets the same failure twice in one
    // query; once is enough.
    std::string why = trimMessage(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
    // libpq's texts gathered while the connection broke: the server's
    // message (with its severity), then libpq's own words about the closed
    // socket. The first says why.
    if (why.rfind("FATAL:  ", 0) == 0)
        why.erase(0, 8);
    for (const char* tail : {"; server closed the connection unexpectedly", "; invalid socket", "; no connection to the server"})
        if (const size_t at = why.find(tail); at != std::string::npos && at > 0)
            why.erase(at);
    const std::string head = why.substr(0, std::min<size_t>(why.size(), 40));
    if (const size_t again = head.empty() ? std::string::npos : why.find(head, 1); again != std::string::npos) {
        why.erase(again);
        while (!why.empty() && (why.back() == ';' || why.back() == ' '))
            why.pop_back();
    }
    return why.empty() ? std::string("the server's answer did not arrive") : why;
}

void PostgresConnection::lost(const std::string& why, const std::string& text)
{
    lost_ = true;
    forgetTransaction();
    const std::string said = text.empty() ? "The connection to the database server was lost (" + why + ")" : text;
    if (transaction_ != Transaction::None) {
        transaction_ = Transaction::Lost;
        lostText_ = said;
    }
    throw EDBEngineError(ErrorKind::ConnectionLost, said);
}

} // namespace engine

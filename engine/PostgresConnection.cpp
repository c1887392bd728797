#include "PostgresConnection.h"

#include "Config.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "LoginPrompt.h"
#include "SqlParams.h"
#include "SqliteConnection.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace engine {

namespace {

// The type OIDs of the built-in types the driver turns into numbers or blobs
// (pg_type.h); every other type is read as its text.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701;

std::string lowerAscii(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string trimMessage(const char* m)
{
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    // libpq's multi-line texts read as one line in a message box.
    for (size_t p; (p = s.find('\n')) != std::string::npos;) {
        size_t e = p + 1;
        while (e < s.size() && (s[e] == '\t' || s[e] == ' '))
            ++e;
        s.replace(p, e - p, "; ");
    }
    return s;
}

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

// A lost connection: libpq says so, or the server ended the session.
bool isLostState(const std::string& state)
{
    return state == "57P01" || state == "57P02" || state == "57P03" || state.rfind("08", 0) == 0;
}

// The column type as the catalog names it, for the common built-in types.
std::string typeName(Oid oid)
{
    switch (oid) {
    case kBool: return "boolean";
    case kBytea: return "bytea";
    case kInt8: return "bigint";
    case kInt2: return "smallint";
    case kInt4: return "integer";
    case kOid: return "oid";
    case 25: return "text";
    case 1043: return "character varying";
    case 1042: return "character";
    case kFloat4: return "real";
    case kFloat8: return "double precision";
    case 1700: return "numeric";
    case 1082: return "date";
    case 1114: return "timestamp without time zone";
    case 1184: return "timestamp with time zone";
    default: return {};
    }
}

// The server writes a float as digits with a point, or NaN, Infinity and
// -Infinity; read in the C locale's way whatever the process's locale is.
double parseServerReal(const char* p, int len)
{
    double v = 0;
    const char* end = p + len;
    if (std::from_chars(p, end, v).ec == std::errc())
        return v;
    return std::strtod(p, nullptr);
}

// The savepoint behind which the key of a new row is asked, and the question.
const std::string kKeySavepoint = "persons_insert_key";
const char* const kCurrvalSql = "SELECT currval(pg_get_serial_sequence($1, $2))";
// The same, with the sequence's oid beside the key, for the first question of a transaction.
const char* const kFindSequenceSql =
    "SELECT currval(s), s::oid::text FROM (SELECT pg_get_serial_sequence($1, $2)::regclass AS s) q";
const char* const kCurrvalOfSql = "SELECT currval($1::oid::regclass)";
const char* const kCurrvalStatement = "persons_currval";

struct ResultGuard {
    PGresult* r;
    ~ResultGuard() { PQclear(r); }
};

class PostgresStatement final : public Statement {
public:
    PostgresStatement(PostgresConnection& c, std::string sql)
        : conn_(c), alive_(c.lifetime()), sql_(std::move(sql))
    {
        prepareOnServer();
    }
    ~PostgresStatement() override
    {
        PQclear(result_);
        // Dropped from the server too, unless the session it belonged to is gone.
        if (*alive_ && generation_ == conn_.generation() && PQstatus(conn_.handle()) == CONNECTION_OK
            && PQtransactionStatus(conn_.handle()) == PQTRANS_IDLE) {
            const std::string dealloc = "DEALLOCATE " + quoteIdentifier(name_);
            PQclear(PQexec(conn_.handle(), dealloc.c_str()));
        }
    }

    const std::string& sql() const override { return sql_; }
    int parameterCount() const override { return int(values_.size()); }

    void bind(int index, const Value& v) override
    {
        if (index < 1 || index > int(values_.size()))
            throw EDBEngineError(ErrorKind::Misuse, "Parameter " + std::to_string(index) + " is out of range for \""
                                                        + quotedValue(sql_) + "\" (it has "
                                                        + std::to_string(values_.size()) + ")");
        Slot& s = values_[size_t(index - 1)];
        s.null = false;
        s.format = 0;
        switch (v.type()) {
        case Value::Type::Null: s.null = true; s.text.clear(); break;
        case Value::Type::Integer: s.text = std::to_string(v.asInteger()); break;
        // The shortest digits that read back as the same double, with a
        // point whatever the C locale (the application sets the user's).
        case Value::Type::Float: s.text = realText(v.asFloat()); break;
        case Value::Type::Text:
            s.text = v.bytes();
            // A NUL byte would end a text parameter early and store a shorter
            // value; sent as raw bytes, the server refuses it with its own text.
            if (s.text.find('\0') != std::string::npos)
                s.format = 1;
            break;
        case Value::Type::Blob: {
            static const char* hex = "0123456789abcdef";
            s.text = "\\x";
            s.text.reserve(2 + v.bytes().size() * 2);
            for (unsigned char b : v.bytes()) {
                s.text += hex[b >> 4];
                s.text += hex[b & 15];
            }
            break;
        }
        }
    }

    void clearBindings() override
    {
        for (auto& s : values_) {
            s.null = true;
            s.text.clear();
            s.format = 0;
        }
    }

    bool step() override
    {
        if (!result_) {
            execute();
            row_ = 0;
        } else {
            ++row_;
        }
        return row_ < PQntuples(result_);
    }

    void reset() noexcept override
    {
        PQclear(result_);
        result_ = nullptr;
        row_ = -1;
    }

    int columnCount() const override { return int(columns_.size()); }
    std::string columnName(int c) const override { return columns_.at(size_t(c)).name; }
    std::string columnDeclType(int c) const override { return typeName(columns_.at(size_t(c)).type); }

    Value column(int c) const override
    {
        if (!result_ || row_ < 0 || row_ >= PQntuples(result_) || c < 0 || c >= PQnfields(result_)
            || PQgetisnull(result_, row_, c))
            return Value::null();
        const char* p = PQgetvalue(result_, row_, c);
        const int len = PQgetlength(result_, row_, c);
        switch (PQftype(result_, c)) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid: return Value::integer(std::strtoll(p, nullptr, 10));
        case kFloat4:
        case kFloat8: return Value::real(parseServerReal(p, len));
        case kBool: return Value::integer(p[0] == 't' ? 1 : 0);
        case kBytea: {
            size_t n = 0;
            unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &n);
            Value v = Value::blob(std::string(reinterpret_cast<const char*>(raw), n));
            PQfreemem(raw);
            return v;
        }
        default: return Value::text(std::string(p, size_t(len)));
        }
    }

private:
    struct Slot {
        std::string text;
        bool null = true;
        int format = 0;
    };
    struct Column {
        std::string name;
        Oid type = 0;
    };

    void checkAlive() const
    {
        if (!*alive_)
            throw EDBEngineError(ErrorKind::Misuse, "The statement \"" + quotedValue(sql_) + "\" outlived its connection");
    }

    void prepareOnServer()
    {
        checkAlive();
        conn_.ensureConnected();
        name_ = conn_.nextStatementName();
        // The statement and the description of its parameters and columns in one round trip.
        pg_conn* c = conn_.handle();
        std::vector<PGresult*> both = conn_.exchange({
            [&] { return PQsendPrepare(c, name_.c_str(), sql_.c_str(), 0, nullptr); },
            [&] { return PQsendDescribePrepared(c, name_.c_str()); },
        });
        if (PQresultStatus(both[0]) != PGRES_COMMAND_OK) {
            PQclear(both[1]);
            conn_.raise(both[0]);
        }
        PQclear(both[0]);
        PGresult* r = both[1];
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            conn_.raise(r);
        ResultGuard g{r};
        if (values_.empty())
            values_.resize(size_t(PQnparams(r)));
        columns_.clear();
        for (int i = 0; i < PQnfields(r); ++i)
            columns_.push_back({PQfname(r, i), PQftype(r, i)});
        generation_ = conn_.generation();
    }

    void execute()
    {
        checkAlive();
        conn_.ensureConnected();
        // The server forgot every prepared statement with the session it lost.
        if (generation_ != conn_.generation())
            prepareOnServer();
        std::vector<const char*> vals(values_.size());
        std::vector<int> lens(values_.size()), fmts(values_.size());
        for (size_t i = 0; i < values_.size(); ++i) {
            vals[i] = values_[i].null ? nullptr : values_[i].text.c_str();
            lens[i] = int(values_[i].text.size());
            fmts[i] = values_[i].format;
        }
        result_ = conn_.runPrepared(name_, vals, lens, fmts);
        const char* n = PQcmdTuples(result_);
        if (n && *n)
            conn_.noteChanges(std::strtoll(n, nullptr, 10));
        if (std::strncmp(PQcmdStatus(result_), "INSERT", 6) == 0) {
            const bool keyBack = PQntuples(result_) == 1 && PQnfields(result_) >= 1 && !PQgetisnull(result_, 0, 0)
                && (PQftype(result_, 0) == kInt8 || PQftype(result_, 0) == kInt4 || PQftype(result_, 0) == kInt2);
            conn_.noteInsertedKey(keyBack ? std::optional<int64_t>(std::strtoll(PQgetvalue(result_, 0, 0), nullptr, 10))
                                          : std::nullopt);
        }
    }

    PostgresConnection& conn_;
    std::shared_ptr<const bool> alive_;
    std::string sql_;
    std::string name_;
    uint64_t generation_ = 0;
    std::vector<Slot> values_;
    std::vector<Column> columns_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

} // namespace

PostgresParams PostgresParams::fromAlias(const AliasConfig& alias, const std::string& configPath)
{
    // The configuration has judged every key and value by the driver table
    // (engine/Drivers.cpp): what is left beside the engine's own keys is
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
            p.busyTimeoutMs = SqliteConnection::parseBusyTimeout(value).value_or(p.busyTimeoutMs);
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
    if (!findKey(p, "connect_timeout") && envOr("PGCONNECT_TIMEOUT").empty())
        p.keywords.emplace_back("connect_timeout", "10");
    p.keywords.emplace_back("client_encoding", "UTF8");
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
PGconn* connectWith(const PostgresParams& params, const std::optional<std::string>& user, const Secret* password)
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
    return PQconnectdbParams(kw.data(), val.data(), 0);
}

// The server refused the password it was given (a wrong one), as opposed to
// a password that was right for a database or role that is not there.
bool passwordRefused(PGconn* c, const std::string& msg)
{
    return PQconnectionUsedPassword(c) && msg.find("authentication failed") != std::string::npos;
}

} // namespace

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
            if (!prompt || asked >= kLoginAttempts) {
                PQfinish(c);
                if (needsPassword && asked == 0)
                    throw EDBEngineError(ErrorKind::Login,
                                         "Login failed for alias \"" + alias + "\": the server asks for a password");
                throw EDBEngineError(ErrorKind::Login, "Login failed for alias \"" + alias + "\": " + msg);
            }
            LoginRequest request;
            request.alias = alias;
            request.user = PQuser(c) ? PQuser(c) : "";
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
    // The server's notices ("... does not exist, skipping") are not errors
    // and have nowhere to go in a window.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    std::shared_ptr<PostgresConnection> conn(new PostgresConnection(alias, where, std::move(params), c));
    conn->configureSession();
    return conn;
}

PostgresConnection::PostgresConnection(const std::string& alias, std::string where, PostgresParams params,
                                       pg_conn* conn)
    : Connection(alias, std::move(where)), params_(std::move(params)), conn_(conn)
{
}

PostgresConnection::~PostgresConnection()
{
    *alive_ = false;
    PQclear(keyAnswer_);
    PQfinish(conn_);
}

int PostgresConnection::backendPid() const { return PQbackendPID(conn_); }

void PostgresConnection::configureSession()
{
    // A row locked by another connection ends in the Locked error after the
    // alias's busy timeout instead of a window that waits for ever.
    PGresult* r = PQexec(conn_, ("SET lock_timeout = " + std::to_string(params_.busyTimeoutMs)).c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        raise(r);
    PQclear(r);
}

void PostgresConnection::ensureConnected()
{
    // The statements of a transaction that the lost session took with it
    // fail until the transaction is rolled back: a new session must not run
    // the rest of them as if the first part had been written.
    if (brokenTransaction_)
        throw EDBEngineError(ErrorKind::ConnectionLost,
                             "The connection to the database server was lost (" + lostWhy_ + ")");
    if (!lost_ && PQstatus(conn_) == CONNECTION_OK)
        return;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
        throw EDBEngineError(ErrorKind::ConnectionLost,
                             "The connection to the database server was lost ("
                                 + trimMessage(PQerrorMessage(conn_)) + "); it could not be made again");
    lost_ = false;
    forgetTransaction();
    ++generation_;
    configureSession();
}

void PostgresConnection::lost(const std::string& why)
{
    lost_ = true;
    forgetTransaction();
    if (inTransaction_) {
        brokenTransaction_ = true;
        lostWhy_ = why;
    }
    throw EDBEngineError(ErrorKind::ConnectionLost, "The connection to the database server was lost (" + why + ")");
}

void PostgresConnection::raise(pg_result* res)
{
    const std::string state = res && PQresultErrorField(res, PG_DIAG_SQLSTATE)
        ? PQresultErrorField(res, PG_DIAG_SQLSTATE)
        : std::string();
    std::string msg = trimMessage(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
    if (const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr) {
        msg = trimMessage(primary);
        if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL))
            msg += " (" + trimMessage(detail) + ")";
    }
    PQclear(res);
    if (PQstatus(conn_) == CONNECTION_BAD || isLostState(state))
        lost(msg);
    auto err = [&](ErrorKind kind, const std::string& text) {
        EDBEngineError e(kind, text);
        e.withSqlState(state);
        return e;
    };
    if (state == "23505")
        throw err(ErrorKind::KeyViolation, "Key violation: " + msg);
    if (state == "23502")
        throw err(ErrorKind::RequiredField, "Field value required: " + msg);
    if (state == "22P02" || state == "22003" || state == "22001" || state == "22021" || state == "22P05"
        || state == "22007" || state == "22008")
        throw err(ErrorKind::ValueDoesNotFit, "Value does not fit the column: " + msg);
    if (state == "23514" || state == "23503" || state == "23P01" || state.rfind("23", 0) == 0)
        throw err(ErrorKind::Constraint, "Constraint violated: " + msg);
    if (state == "55P03" || state == "40P01" || state == "40001")
        throw err(ErrorKind::Locked, "The record is locked or was changed by another user (" + msg
                                         + "); try again when it has finished");
    if (state == "42P01")
        throw err(ErrorKind::TableMissing, "Table not found: " + msg);
    if (state == "42501" || state == "25006")
        throw err(ErrorKind::ReadOnly, "The database " + databasePath() + " is read-only for this user (" + msg + ")");
    if (state.rfind("42", 0) == 0)
        throw err(ErrorKind::Syntax, msg);
    throw err(ErrorKind::Other, msg);
}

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

std::unique_ptr<Statement> PostgresConnection::drv_prepare(const std::string& sql)
{
    return std::make_unique<PostgresStatement>(*this, sql);
}

void PostgresConnection::drv_check(const std::string& sql)
{
    // The unnamed statement, which the next one replaces: nothing is left
    // on the server to drop afterwards.
    PGresult* r = exchange({[&] { return PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr); }})[0];
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        raise(r);
    PQclear(r);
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

std::string PostgresConnection::drv_parameter(int n) { return "$" + std::to_string(n); }

std::string PostgresConnection::drv_rowKey(const TableInfo& table)
{
    // A primary key of one integer column: it orders the rows and finds them.
    const ColumnInfo* key = nullptr;
    int keyColumns = 0;
    for (const ColumnInfo& c : table.columns) {
        if (!c.primaryKey)
            continue;
        ++keyColumns;
        const std::string t = lowerAscii(c.declType);
        if (t == "bigint" || t == "integer" || t == "smallint")
            key = &c;
    }
    if (keyColumns == 1 && key)
        return quoteIdentifier(key->name);
    throw EDBEngineError(ErrorKind::ReadOnly,
                         "The table " + table.name + " has no key that finds its rows: it needs a primary key of "
                             + "one integer column (smallint, integer or bigint)");
}

std::string PostgresConnection::drv_insertSql(const TableInfo& table, const std::vector<std::string>& columns,
                                              const std::string& returning)
{
    // Every insert returns its key, which the statement notes for lastInsertKey.
    if (!returning.empty())
        return Connection::drv_insertSql(table, columns, returning);
    return Connection::drv_insertSql(table, columns, {}) + " RETURNING " + drv_rowKey(table);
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

ParsedSql PostgresConnection::drv_parseParameters(const std::string& sql) const
{
    return parsePostgresParameters(sql);
}

TableInfo PostgresConnection::drv_tableInfo(const std::string& name)
{
    // The name as unquoted SQL names it: to_regclass('chelovek') folds ASCII
    // letters to lower case and looks along the search path. It is given as
    // one quoted name, so that a dot or a quote in it stays part of the name.
    const std::string folded = quoteIdentifier(lowerAscii(name));
    TableInfo info;
    // The table and its columns in one question: a row for the table even
    // when it has no columns, none when there is no such table.
    PGresult* cols = run("SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                         "pg_get_expr(d.adbin, d.adrelid), a.attidentity <> '', "
                         "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
                         "AND a.attnum = ANY (i.indkey)) "
                         "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
                         "AND NOT a.attisdropped "
                         "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                         "WHERE c.oid = to_regclass($1) ORDER BY a.attnum",
                         {folded.c_str()});
    ResultGuard gc{cols};
    if (PQntuples(cols) == 0)
        throw EDBEngineError(ErrorKind::TableMissing,
                             "Table not found: " + name + " (no table " + lowerAscii(name) + " on " + databasePath()
                                 + ")");
    info.name = PQgetvalue(cols, 0, 0);
    for (int i = 0; i < PQntuples(cols); ++i) {
        if (PQgetisnull(cols, i, 1))
            continue;  // a table without columns
        ColumnInfo col;
        col.name = PQgetvalue(cols, i, 1);
        col.declType = PQgetvalue(cols, i, 2);
        col.notNull = PQgetvalue(cols, i, 3)[0] == 't';
        // A column that numbers itself (an identity column, or a serial
        // one whose default takes the next value of its sequence) is left to
        // the server at the insert, as SQLite's rowid is: evaluating it when
        // a row is started would use up a number for every row begun.
        const bool identity = PQgetvalue(cols, i, 5)[0] == 't';
        const std::string dflt = PQgetisnull(cols, i, 4) ? std::string() : PQgetvalue(cols, i, 4);
        const bool numbersItself = identity || dflt.find("nextval(") != std::string::npos;
        col.hasDefault = !dflt.empty() && !numbersItself;
        if (col.hasDefault)
            col.defaultSql = dflt;
        col.primaryKey = PQgetvalue(cols, i, 6)[0] == 't';
        info.columns.push_back(std::move(col));
    }
    return info;
}

} // namespace engine

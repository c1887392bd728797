#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "ErrorText.h"
#include "PostgresInternal.h"
#include "SqlParams.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

// Statements prepared on the server, their values bound as text, and their
// results read back as the engine's values.

namespace engine {

using namespace pg;

namespace {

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

class PostgresStatement final : public Statement, public QueueableStatement {
public:
    // Prepared at once, or (`withFirstRun`) together with its first run, in
    // the same round trip: its description and any error of its text then
    // come with that run, or with the first question about its columns.
    PostgresStatement(PostgresConnection& c, std::string sql, bool withFirstRun = false)
        : conn_(c), alive_(c.lifetime()), sql_(std::move(sql)), growsBindings_(withFirstRun)
    {
        if (!withFirstRun)
            prepareOnServer();
    }
    ~PostgresStatement() override
    {
        PQclear(result_);
        // Dropped from the server too, unless the session it belonged to is gone.
        if (*alive_ && generation_ == conn_.generation() && PQstatus(conn_.handle()) == CONNECTION_OK
            && PQtransactionStatus(conn_.handle()) == PQTRANS_IDLE) {
            const std::string dealloc = "DEALLOCATE " + quoteIdentifier(name_);
            conn_.noteRoundTrip();
            try {
                PQclear(conn_.runOne([&] { return PQsendQuery(conn_.handle(), dealloc.c_str()); }));
            } catch (const EDBEngineError&) {
                // The session is gone, and the statement with it.
            }
        }
    }

    const std::string& sql() const override { return sql_; }
    int parameterCount() const override { return int(values_.size()); }

    // A text's bytes go straight into its parameter, as bind's copy of a value's do.
    void bindBytesUnchanging(int index, bool blob, std::string_view bytes) override
    {
        if (blob || index < 1 || index > int(values_.size())) {
            Statement::bindBytesUnchanging(index, blob, bytes);
            return;
        }
        Slot& s = values_[size_t(index - 1)];
        s.null = false;
        s.text.assign(bytes);
        s.format = s.text.find('\0') != std::string::npos ? 1 : 0;
    }

    void bind(int index, const Value& v) override
    {
        // Before its description the statement takes the values it is given;
        // the server counts them at the run.
        if (growsBindings_ && !described_ && index >= 1 && index > int(values_.size()))
            values_.resize(size_t(index));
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

    int columnCount() const override { return int(described().size()); }
    std::string columnName(int c) const override { return described().at(size_t(c)).name; }
    std::string columnDeclType(int c) const override { return typeName(described().at(size_t(c)).type); }

    Value column(int c) const override
    {
        if (!result_ || row_ < 0 || row_ >= PQntuples(result_))
            return Value::null();
        return valueAt(result_, row_, c);
    }

    bool preparedInSession() const override { return *alive_ && generation_ == conn_.generation(); }
    void prepareNow() override { prepareOnServer(); }
    int sendPrepare() override
    {
        checkAlive();
        // Its description is known from the first preparation: only the
        // statement is made again in the new session.
        generation_ = conn_.generation();
        return PQsendPrepare(conn_.handle(), name_.c_str(), sql_.c_str(), 0, nullptr);
    }
    int sendRun() override
    {
        checkAlive();
        const Parameters p = parameters();
        return PQsendQueryPrepared(conn_.handle(), name_.c_str(), int(p.values.size()), p.values.data(),
                                   p.lengths.data(), p.formats.data(), 0);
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
    // The bound values as libpq takes them, pointing into values_.
    struct Parameters {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
    };
    Parameters parameters() const
    {
        Parameters p;
        p.values.reserve(values_.size());
        p.lengths.reserve(values_.size());
        p.formats.reserve(values_.size());
        for (const Slot& v : values_) {
            p.values.push_back(v.null ? nullptr : v.text.c_str());
            p.lengths.push_back(int(v.text.size()));
            p.formats.push_back(v.format);
        }
        return p;
    }

    // The columns, asked of the server when no run has described them yet.
    const std::vector<Column>& described() const
    {
        if (!described_)
            const_cast<PostgresStatement*>(this)->prepareOnServer();
        return columns_;
    }

    // The columns as a result's own row description gives them.
    void describeFrom(const PGresult* r)
    {
        columns_.clear();
        for (int i = 0; i < PQnfields(r); ++i)
            columns_.push_back({PQfname(r, i), PQftype(r, i)});
        described_ = true;
    }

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
        if (values_.empty() || !described_)
            values_.resize(size_t(PQnparams(r)));
        describeFrom(r);
        generation_ = conn_.generation();
    }

    // Prepares the statement and runs it in one round trip (the pipeline's
    // preparation, then the run with the values bound now).
    PGresult* prepareAndRun()
    {
        name_ = conn_.nextStatementName();
        generation_ = conn_.generation();
        std::vector<PGresult*> both = conn_.exchange({
            [&] { return PQsendPrepare(conn_.handle(), name_.c_str(), sql_.c_str(), 0, nullptr); },
            [&] { return sendRun(); },
        });
        if (PQresultStatus(both[0]) != PGRES_COMMAND_OK) {
            // The session has no statement of that name: the next run prepares again.
            generation_ = 0;
            PQclear(both[1]);
            conn_.raise(both[0]);
        }
        PQclear(both[0]);
        const auto st = PQresultStatus(both[1]);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            conn_.raise(both[1]);
        describeFrom(both[1]);
        return both[1];
    }

    void execute()
    {
        checkAlive();
        conn_.ensureConnected();
        // Not prepared yet, or the server forgot every prepared statement
        // with the session it lost: prepared again with this run.
        if (generation_ != conn_.generation()) {
            result_ = prepareAndRun();
        } else {
            const Parameters p = parameters();
            result_ = conn_.runPrepared(name_, p.values, p.lengths, p.formats);
        }
        const char* n = PQcmdTuples(result_);
        if (n && *n)
            conn_.noteChanges(std::strtoll(n, nullptr, 10));
    }

    PostgresConnection& conn_;
    std::shared_ptr<const bool> alive_;
    std::string sql_;
    std::string name_;
    uint64_t generation_ = 0;
    bool growsBindings_ = false;
    bool described_ = false;
    std::vector<Slot> values_;
    std::vector<Column> columns_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

} // namespace

Value pg::valueAt(const pg_result* r, int row, int c)
{
    if (c < 0 || c >= PQnfields(r) || PQgetisnull(r, row, c))
        return Value::null();
    const char* p = PQgetvalue(r, row, c);
    const int len = PQgetlength(r, row, c);
    switch (PQftype(r, c)) {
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

std::unique_ptr<Statement> PostgresConnection::drv_prepare(const std::string& sql)
{
    return std::make_unique<PostgresStatement>(*this, sql);
}

std::unique_ptr<Statement> PostgresConnection::drv_prepareWithFirstRun(const std::string& sql)
{
    return std::make_unique<PostgresStatement>(*this, sql, true);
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

} // namespace engine

#include "PgBench.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

std::string envOr(const char* name, const std::string& fallback = {})
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

struct Result {
    PGresult* r;
    ~Result() { PQclear(r); }
};

PGresult* execOrFail(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {})
{
    std::vector<const char*> vals;
    for (const auto& p : params)
        vals.push_back(p.c_str());
    PGresult* r = PQexecParams(c, sql.c_str(), int(vals.size()), nullptr, vals.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        fail("postgres: " + sql + ": " + msg);
    }
    return r;
}

int64_t scalar(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {})
{
    Result r{execOrFail(c, sql, params)};
    if (PQntuples(r.r) == 0 || PQgetisnull(r.r, 0, 0))
        return 0;
    return std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
}

} // namespace

PgTarget PgTarget::fromArgs(const Args& a)
{
    return {a.get("pghost", envOr("PERSONS_PG_HOST")), a.get("pgport", envOr("PERSONS_PG_PORT", "5432")),
            a.get("pguser", envOr("PERSONS_PG_USER", "postgres")), a.get("pgdb", "postgres")};
}

bool onPostgres(const Args& args) { return args.get("driver", "sqlite") == "postgres"; }

pg_conn* pgConnect(const PgTarget& t)
{
    const char* kw[] = {"host", "port", "user", "dbname", "client_encoding", nullptr};
    const char* val[] = {t.host.c_str(), t.port.c_str(), t.user.c_str(), t.dbname.c_str(), "UTF8", nullptr};
    PGconn* c = PQconnectdbParams(kw, val, 0);
    if (PQstatus(c) != CONNECTION_OK)
        fail("postgres: cannot connect to " + t.dbname + ": " + PQerrorMessage(c));
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

ApplyPlan planApplyPg(const PgTarget& t, const std::string& kind, int count)
{
    PGconn* c = pgConnect(t);
    ApplyPlan plan;
    plan.kind = kind;
    plan.count = count;
    plan.marker = "Бенчмарков-" + std::to_string(getpid());
    plan.firstKey = scalar(c, "SELECT min(soc_nom) FROM chelovek");
    plan.maxKeyBefore = scalar(c, "SELECT max(soc_nom) FROM chelovek");
    plan.lastKey = scalar(c, "SELECT soc_nom FROM chelovek ORDER BY soc_nom LIMIT 1 OFFSET $1",
                          {std::to_string(count - 1)});
    PQfinish(c);
    if (kind != "insert" && plan.lastKey == 0)
        fail("the table has fewer than " + std::to_string(count) + " rows");
    return plan;
}

void verifyApplyPg(const PgTarget& t, const ApplyPlan& plan)
{
    PGconn* c = pgConnect(t);
    const std::string a = std::to_string(plan.firstKey), b = std::to_string(plan.lastKey);
    int64_t n = 0;
    if (plan.kind == "modify")
        n = scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom BETWEEN $1 AND $2 AND famil = $3",
                   {a, b, plan.marker});
    else if (plan.kind == "insert")
        n = scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom > $1 AND famil = $2",
                   {std::to_string(plan.maxKeyBefore), plan.marker});
    else
        n = plan.count - scalar(c, "SELECT count(*) FROM chelovek WHERE soc_nom BETWEEN $1 AND $2", {a, b});
    PQfinish(c);
    if (n != plan.count)
        fail("the apply of " + std::to_string(plan.count) + " " + plan.kind + " changes wrote " + std::to_string(n));
}

ApplyPlan planApplyFor(const Args& args, const std::string& kind, int count)
{
    return onPostgres(args) ? planApplyPg(PgTarget::fromArgs(args), kind, count)
                            : planApply(args.need("db"), kind, count);
}

void verifyApplyFor(const Args& args, const ApplyPlan& plan)
{
    if (onPostgres(args))
        verifyApplyPg(PgTarget::fromArgs(args), plan);
    else
        verifyApply(args.need("db"), plan);
}

// ---- the floor ---------------------------------------------------------------------

namespace {

const char* const kColumns = "soc_nom, famil, imya, otchest, kod_predp, dolgnost, kod_addresa, zan";

// A screen of rows as text, the way a program that shows them would hold them.
size_t holdRows(PGresult* r, std::vector<std::string>& screen)
{
    screen.clear();
    for (int i = 0; i < PQntuples(r); ++i)
        for (int c = 0; c < PQnfields(r); ++c)
            screen.emplace_back(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c)));
    return size_t(PQntuples(r));
}

void prepareOrFail(PGconn* c, const char* name, const std::string& sql)
{
    PGresult* r = PQprepare(c, name, sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        fail(std::string("floor: prepare ") + name + ": " + PQresultErrorMessage(r));
    PQclear(r);
}

PGresult* runPrepared(PGconn* c, const char* name, const std::vector<std::string>& params)
{
    std::vector<const char*> vals;
    for (const auto& p : params)
        vals.push_back(p.empty() ? nullptr : p.c_str());
    PGresult* r = PQexecPrepared(c, name, int(vals.size()), vals.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail(std::string("floor: ") + name + ": " + PQresultErrorMessage(r));
    return r;
}

} // namespace

int runPgFloor(const Args& args)
{
    const PgTarget t = PgTarget::fromArgs(args);
    const std::string op = args.need("op");
    const std::string screenSql = std::string("SELECT ") + kColumns + " FROM chelovek ";
    std::vector<std::string> screen;
    Region r;
    ApplyPlan plan;
    if (op == "open") {
        r.start();
        PGconn* c = pgConnect(t);
        Result res{execOrFail(c, screenSql + "ORDER BY soc_nom LIMIT " + std::to_string(kFloorScreen))};
        holdRows(res.r, screen);
        r.stop();
        PQfinish(c);
    } else {
        PGconn* c = pgConnect(t);
        {
            Result res{execOrFail(c, screenSql + "ORDER BY soc_nom LIMIT " + std::to_string(kFloorScreen))};
            holdRows(res.r, screen);
        }
        if (op == "last") {
            prepareOrFail(c, "last", screenSql + "ORDER BY soc_nom DESC LIMIT " + std::to_string(kFloorScreen));
            r.start();
            Result res{runPrepared(c, "last", {})};
            holdRows(res.r, screen);
            r.stop();
        } else if (op == "next") {
            prepareOrFail(c, "next", screenSql + "WHERE soc_nom > $1 ORDER BY soc_nom LIMIT 1");
            std::string key = screen.at(0);
            const int steps = int(args.number("steps", kSteps));
            r.start();
            for (int i = 0; i < steps; ++i) {
                Result res{runPrepared(c, "next", {key})};
                if (PQntuples(res.r) != 1)
                    fail("floor: ran out of rows");
                key = PQgetvalue(res.r, 0, 0);
                screen.assign(1, key);
            }
            r.stop();
        } else if (op == "middle") {
            prepareOrFail(c, "ends", "SELECT min(soc_nom), max(soc_nom) FROM chelovek");
            prepareOrFail(c, "from", screenSql + "WHERE soc_nom >= $1 ORDER BY soc_nom LIMIT "
                                         + std::to_string(kFloorScreen));
            r.start();
            Result ends{runPrepared(c, "ends", {})};
            const int64_t lo = std::strtoll(PQgetvalue(ends.r, 0, 0), nullptr, 10);
            const int64_t hi = std::strtoll(PQgetvalue(ends.r, 0, 1), nullptr, 10);
            Result res{runPrepared(c, "from", {std::to_string(lo + (hi - lo) / 2)})};
            holdRows(res.r, screen);
            r.stop();
        } else if (op == "apply") {
            const std::string kind = args.need("kind");
            const int count = int(args.number("count", 1000));
            plan = planApplyPg(t, kind, count);
            std::vector<std::string> keys;
            {
                Result res{execOrFail(c, "SELECT soc_nom FROM chelovek ORDER BY soc_nom LIMIT $1",
                                      {std::to_string(count)})};
                for (int i = 0; i < PQntuples(res.r); ++i)
                    keys.emplace_back(PQgetvalue(res.r, i, 0));
            }
            // The statements UpdateSQL1 holds, in the server's dialect.
            prepareOrFail(c, "modify", "UPDATE chelovek SET famil = $1, otchest = $2, kod_predp = $3, dolgnost = $4, "
                                       "kod_addresa = $5, zan = $6, imya = $7 WHERE soc_nom = $8");
            prepareOrFail(c, "insert", "INSERT INTO chelovek (famil, otchest, kod_predp, dolgnost, kod_addresa, zan, "
                                       "imya) VALUES ($1, $2, $3, $4, $5, $6, $7)");
            prepareOrFail(c, "delete", "DELETE FROM chelovek WHERE soc_nom = $1");
            r.start();
            PQclear(execOrFail(c, "BEGIN"));
            for (int i = 0; i < count; ++i) {
                PGresult* res = nullptr;
                if (kind == "modify")
                    res = runPrepared(c, "modify", {plan.marker, "", "", "", "", "", "", keys.at(size_t(i))});
                else if (kind == "insert")
                    res = runPrepared(c, "insert", {plan.marker, "", "", "", "", "", ""});
                else
                    res = runPrepared(c, "delete", {keys.at(size_t(i))});
                PQclear(res);
            }
            PQclear(execOrFail(c, "COMMIT"));
            r.stop();
        } else {
            fail("floor: unknown --op " + op);
        }
        PQfinish(c);
    }
    if (op == "apply")
        verifyApplyPg(t, plan);
    printResult(r);
    return 0;
}

// ---- the run ---------------------------------------------------------------------

namespace {

struct PgTask {
    std::string label;  // "ours-table", "ours-query", "peer", "peer-each", "floor"
    std::string who, dataset, op, kind, commits;
};

struct Measured {
    std::vector<double> ms;
    double rssMb = 0;
    std::string error;
    std::optional<double> median() const
    {
        if (ms.empty())
            return std::nullopt;
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

std::string sizeLabel(int64_t rows)
{
    if (rows >= 1000000 && rows % 1000000 == 0)
        return std::to_string(rows / 1000000) + "M";
    if (rows >= 1000 && rows % 1000 == 0)
        return std::to_string(rows / 1000) + "k";
    return std::to_string(rows);
}

std::vector<int64_t> parseSizes(const std::string& text)
{
    std::vector<int64_t> out;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');) {
        int64_t mul = 1;
        if (!item.empty() && (item.back() == 'k' || item.back() == 'K'))
            mul = 1000;
        if (!item.empty() && (item.back() == 'M' || item.back() == 'm'))
            mul = 1000000;
        if (mul != 1)
            item.pop_back();
        out.push_back(std::stoll(item) * mul);
    }
    return out;
}

std::string quoteArg(const std::string& s)
{
    std::string out = "'";
    for (char ch : s)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Runs one measurement in a process of its own and reads its RESULT line.
bool measureOnce(const std::string& cmd, double& ms, double& rssMb, std::string& error)
{
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        error = "cannot start the measurement";
        return false;
    }
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int status = ::pclose(p);
    const size_t at = out.find("RESULT ms=");
    if (status != 0 || at == std::string::npos) {
        error = out.substr(0, 300);
        for (auto& ch : error)
            if (ch == '\n')
                ch = ' ';
        return false;
    }
    ms = std::strtod(out.c_str() + at + 10, nullptr);
    const size_t rss = out.find("rss_kb=", at);
    rssMb = rss == std::string::npos ? 0 : std::strtod(out.c_str() + rss + 7, nullptr) / 1024.0;
    return true;
}

// A person table of `rows` rows in a database of its own, made on the
// server from a series: the demo table's columns, surnames and posts from
// short lists, every tenth status empty.
void makePersonDatabase(const PgTarget& admin, const std::string& dbname, int64_t rows)
{
    PGconn* a = pgConnect(admin);
    PQclear(execOrFail(a, "DROP DATABASE IF EXISTS " + dbname));
    PQclear(execOrFail(a, "CREATE DATABASE " + dbname + " TEMPLATE template0 ENCODING 'UTF8'"));
    PQfinish(a);
    PgTarget t = admin;
    t.dbname = dbname;
    PGconn* c = pgConnect(t);
    PQclear(execOrFail(c, "CREATE TABLE chelovek (soc_nom bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                          "famil text NOT NULL, imya text, otchest text, kod_predp bigint, dolgnost text, "
                          "kod_addresa bigint, zan text)"));
    PQclear(execOrFail(
        c, "INSERT INTO chelovek (soc_nom, famil, imya, otchest, kod_predp, dolgnost, kod_addresa, zan) "
           "OVERRIDING SYSTEM VALUE SELECT i, "
           "(ARRAY['Иванов','Петрова','Сидоров','Кузнецова','Смирнов','Попова','Васильев','Соколова'])[1 + i % 8] "
           "|| '-' || i, "
           "(ARRAY['Иван','Мария','Алексей','Елена','Дмитрий','Ольга'])[1 + i % 6], "
           "(ARRAY['Петрович','Сергеевна','Николаевич','Ивановна'])[1 + i % 4], 100 + i % 50, "
           "(ARRAY['инженер','бухгалтер','начальник отдела','техник','экономист'])[1 + i % 5], i % 10000, "
           "CASE WHEN i % 10 = 0 THEN NULL ELSE 'штатный' END FROM generate_series(1, $1::bigint) i",
        {std::to_string(rows)}));
    PQclear(execOrFail(c, "SELECT setval(pg_get_serial_sequence('chelovek', 'soc_nom'), $1::bigint)",
                       {std::to_string(rows)}));
    PQclear(execOrFail(c, "VACUUM ANALYZE chelovek"));
    PQfinish(c);
}

std::string fmt(std::optional<double> v)
{
    if (!v)
        return "—";
    char b[32];
    if (*v >= 100)
        std::snprintf(b, sizeof b, "%.0f", *v);
    else if (*v >= 10)
        std::snprintf(b, sizeof b, "%.1f", *v);
    else
        std::snprintf(b, sizeof b, "%.2f", *v);
    return b;
}

std::string ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0)
        return "—";
    char buf[32];
    const double r = *a / *b;
    std::snprintf(buf, sizeof buf, r < 0.01 ? "%.4f" : "%.2f", r);
    return buf;
}

} // namespace

int runPgDriver(const Args& args, const char* self)
{
    const bool quick = args.has("quick");
    const PgTarget admin = PgTarget::fromArgs(args);
    if (admin.host.empty())
        fail("postgres: no server (PERSONS_PG_HOST); bench/run --driver postgres starts one");
    const auto sizes = parseSizes(args.get("sizes", quick ? "1k,1M" : "1k,100k,1M,10M"));
    const int reps = int(args.number("reps", quick ? 3 : 5));
    const int applyReps = int(args.number("apply-reps", quick ? 3 : 5));
    const bool peer10m = args.has("peer-10m");
    const std::string results = args.get("results", "bench/RESULTS-postgres.md");

    const std::string workDir = std::filesystem::temp_directory_path() / ("persons-pgbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(workDir);
    const std::string config = workDir + "/aliases.ini";
    ::setenv("DBENGINE_CONFIG", config.c_str(), 1);

    const std::vector<std::string> reads{"open", "last", "middle", "next"};
    const std::vector<std::string> kinds{"modify", "insert", "delete"};
    // size -> figure -> label -> measured
    std::map<int64_t, std::map<std::string, std::map<std::string, Measured>>> all;

    for (int64_t rows : sizes) {
        // Lower case: the name is written unquoted, which folds it.
        std::string dbname = "persons_" + sizeLabel(rows);
        for (auto& ch : dbname)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::fprintf(stderr, "==> making %s (%lld rows)\n", dbname.c_str(), (long long)rows);
        makePersonDatabase(admin, dbname, rows);
        {
            std::ofstream cfg(config);
            cfg << "[Lab 2 v2]\ndriver = postgres\nhost = " << admin.host << "\nport = " << admin.port
                << "\ndbname = " << dbname << "\nuser = " << admin.user << "\n";
        }
        const bool withPeer = rows < 10000000 || peer10m;
        std::vector<PgTask> tasks;
        for (const auto& op : reads) {
            tasks.push_back({"ours-table", "ours", "table", op, "", ""});
            tasks.push_back({"ours-query", "ours", "query", op, "", ""});
            if (withPeer)
                tasks.push_back({"peer", "peer", "", op, "", ""});
            tasks.push_back({"floor", "floor", "", op, "", ""});
        }
        for (const auto& k : kinds) {
            tasks.push_back({"ours-query", "ours", "query", "apply", k, ""});
            if (withPeer) {
                tasks.push_back({"peer", "peer", "", "apply", k, "one"});
                tasks.push_back({"peer-each", "peer", "", "apply", k, "each"});
            }
            tasks.push_back({"floor", "floor", "", "apply", k, ""});
        }
        for (const PgTask& task : tasks) {
            const std::string figure = task.op == "apply" ? "apply-" + task.kind : task.op;
            Measured& m = all[rows][figure][task.label];
            const int n = task.op == "apply" ? applyReps : reps;
            for (int i = 0; i < n && m.error.empty(); ++i) {
                std::string cmd = quoteArg(self) + " measure --who " + task.who + " --driver postgres --pghost "
                    + quoteArg(admin.host) + " --pgport " + admin.port + " --pguser " + quoteArg(admin.user)
                    + " --pgdb " + dbname + " --db " + dbname + " --op " + task.op + " --rows "
                    + std::to_string(rows);
                if (!task.dataset.empty())
                    cmd += " --dataset " + task.dataset;
                if (!task.kind.empty())
                    cmd += " --kind " + task.kind + " --count 1000";
                // A table smaller than the steps is stepped to its last row.
                if (task.op == "next")
                    cmd += " --steps " + std::to_string(std::min<int64_t>(kSteps, rows - 1));
                if (!task.commits.empty())
                    cmd += " --commits " + task.commits;
                double ms = 0, mb = 0;
                if (measureOnce(cmd, ms, mb, m.error)) {
                    m.ms.push_back(ms);
                    m.rssMb = std::max(m.rssMb, mb);
                }
            }
            std::fprintf(stderr, "    %-4s %-10s %-12s %s ms %s\n", sizeLabel(rows).c_str(), figure.c_str(),
                         task.label.c_str(), fmt(m.median()).c_str(), m.error.empty() ? "" : m.error.c_str());
        }
        // The next size starts on a server without this one's table.
        PGconn* a = pgConnect(admin);
        PQclear(execOrFail(a, "DROP DATABASE IF EXISTS " + dbname));
        PQfinish(a);
    }
    std::filesystem::remove_all(workDir);

    // The table: each figure's median in ms (peak memory in MB after the
    // reads), ours as Table1 / Query1, with the ratios the targets are put in.
    std::ostringstream md;
    md << "# Benchmark on PostgreSQL\n\n";
    md << (quick ? "A quick run (" : "A full run (") << reps << " runs per read, " << applyReps
       << " per apply; the median). Each figure in a process of its own, on a throwaway PostgreSQL 15 server on "
          "the same machine (socket, fsync off). Times in ms; memory is the process's peak in MB. Ours is Table1 / "
          "Query1 in a TDBGrid; the peer is QSqlTableModel (OnManualSubmit) in a QTableView over Qt's QPSQL, "
          "applying in one transaction (peer, each commit: without it); the floor is libpq's prepared statements "
          "alone.\n\n";
    for (int64_t rows : sizes) {
        auto& f = all[rows];
        md << "## " << sizeLabel(rows) << " rows\n\n";
        md << "| figure | ours | peer | peer, each commit | floor | ours / peer | ours / floor |\n";
        md << "|---|---:|---:|---:|---:|---:|---:|\n";
        for (const auto& op : reads) {
            auto& row = f[op];
            const auto t = row["ours-table"].median(), q = row["ours-query"].median(), p = row["peer"].median(),
                       fl = row["floor"].median();
            md << "| " << op << " | " << fmt(t) << " / " << fmt(q) << " (" << fmt(row["ours-query"].rssMb)
               << " MB) | " << fmt(p) << " (" << fmt(row["peer"].rssMb) << " MB) | | " << fmt(fl) << " | "
               << ratio(t, p) << " / " << ratio(q, p) << " (memory " << ratio(row["ours-query"].rssMb, row["peer"].rssMb)
               << ") | " << ratio(t, fl) << " / " << ratio(q, fl) << " |\n";
        }
        for (const auto& k : kinds) {
            auto& row = f["apply-" + k];
            const auto q = row["ours-query"].median(), p = row["peer"].median(), pe = row["peer-each"].median(),
                       fl = row["floor"].median();
            md << "| apply 1000 " << k << " | " << fmt(q) << " | " << fmt(p) << " | " << fmt(pe) << " | " << fmt(fl)
               << " | " << ratio(q, p) << " | " << ratio(q, fl) << " |\n";
        }
        md << "\n";
        for (auto& [figure, byLabel] : f)
            for (auto& [label, m] : byLabel)
                if (!m.error.empty())
                    md << "- " << figure << ", " << label << ": failed: " << m.error << "\n";
        md << "\n";
    }
    const std::string text = md.str();
    std::fputs(text.c_str(), stdout);
    std::ofstream out(results);
    out << text;
    std::fprintf(stderr, "==> results written to %s\n", results.c_str());
    return 0;
}

} // namespace bench

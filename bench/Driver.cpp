// The driver: makes (or reuses) the person tables, runs every measurement in
// a child process of its own (peak memory only grows within a process), and
// reports each figure's median beside the peer's and the floor's.
#include "Runs.h"

#include "BenchCommon.h"
#include "PersonGenerator.h"

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace bench {

namespace {

// ---- what is measured ---------------------------------------------------------

// The labels' endings of the second ways (see Task::mode).
const char* const kFullRepaint = ", full repaint each step";
const char* const kPerCommit = ", peer commits each change";
const char* const kWriteAlone = ", peer's write alone";
const char* const kPainted = ", painted after each change";
const char* const kWatchOff = ", watch off";

// The label of the figure that a second way is compared with: ours and the
// floor are measured once, under the plain label.
std::string baseLabel(const std::string& label)
{
    for (const char* end : {kPerCommit, kWriteAlone}) {
        const std::string e = end;
        if (label.size() > e.size() && label.compare(label.size() - e.size(), e.size(), e) == 0)
            return label.substr(0, label.size() - e.size());
    }
    return label;
}

// 100000 as "100 000".
std::string countLabel(int count)
{
    std::string d = std::to_string(count);
    for (int at = int(d.size()) - 3; at > 0; at -= 3)
        d.insert(size_t(at), " ");
    return d;
}

struct Task {
    int64_t rows = 0;
    std::string who;   // table, query, peer, floor
    std::string op;    // open, last, next, middle, scan, apply, pending, idle
    std::string kind;  // apply: modify, insert, delete
    int count = 0;     // apply: number of changes; idle: seconds
    // The second way of a figure, shown in a row of its own: "repaint" (next:
    // every step forced into a full repaint, on both sides), "commits" (the
    // peer's apply without a transaction, a commit per change), "write" (the
    // peer's apply without the reload of its table that follows it) or
    // "painted" (pending changes, the window painting after each) or
    // "nowatch" (next, idle: the data set never asks whether its table
    // changed, to show what the asking costs).
    std::string mode;

    // Making pending changes leaves them pending: nothing reaches the table.
    bool writes() const { return op == "apply"; }
    std::string opLabel() const
    {
        if (op == "apply")
            return "apply " + std::to_string(count) + " " + kind
                + (mode == "commits" ? kPerCommit : mode == "write" ? kWriteAlone : "");
        if (op == "pending")
            return "make " + countLabel(count) + " pending changes" + (mode == "painted" ? kPainted : "");
        if (op == "next")
            return std::string("1000 x next") + (mode == "repaint" ? kFullRepaint : mode == "nowatch" ? kWatchOff : "");
        if (op == "idle")
            return "idle " + std::to_string(count) + " s, CPU time" + (mode == "nowatch" ? kWatchOff : "");
        if (op == "middle")
            return "scroll bar to middle";
        if (op == "scan")
            return "full scan";
        return op;
    }
    std::string key() const { return std::to_string(rows) + "|" + who + "|" + opLabel(); }
};

struct Sample {
    double ms = 0;
    double mb = 0;
    double unpaintedMs = -1;  // an apply's time before the grid's paint; -1 when not reported
    int rows = -1;            // next: the rows on screen; -1 when not reported
    double firstTenthMs = -1; // pending: the first and the last tenth of the changes
    double lastTenthMs = -1;
};

struct Figure {
    std::vector<Sample> samples;
    int failures = 0;
    std::optional<double> ms() const { return median([](const Sample& s) { return s.ms; }); }
    std::optional<double> mb() const { return median([](const Sample& s) { return s.mb; }); }
    // The rows on screen, when every sample reported the same number.
    std::optional<int> rows() const
    {
        if (samples.empty() || samples.front().rows < 0)
            return std::nullopt;
        for (const auto& s : samples)
            if (s.rows != samples.front().rows)
                return std::nullopt;
        return samples.front().rows;
    }
    std::optional<double> firstTenthMs() const
    {
        if (samples.empty() || samples.front().firstTenthMs < 0)
            return std::nullopt;
        return median([](const Sample& s) { return s.firstTenthMs; });
    }
    std::optional<double> lastTenthMs() const
    {
        if (samples.empty() || samples.front().lastTenthMs < 0)
            return std::nullopt;
        return median([](const Sample& s) { return s.lastTenthMs; });
    }
    std::optional<double> unpaintedMs() const
    {
        for (const auto& s : samples)
            if (s.unpaintedMs < 0)
                return std::nullopt;
        return median([](const Sample& s) { return s.unpaintedMs; });
    }

private:
    std::optional<double> median(const std::function<double(const Sample&)>& f) const
    {
        if (samples.empty())
            return std::nullopt;
        std::vector<double> v;
        for (const auto& s : samples)
            v.push_back(f(s));
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // An even count takes the mean of the middle two: 1, 2, 3 and 10 give 2.5. With two quick
        // runs the median is therefore their mean.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

struct Settings {
    std::vector<int64_t> sizes;
    // The machine is shared and noisy: seven runs at least per figure, so
    // that the median stands on more than one or two quiet moments.
    int reps = 7;
    // An apply of 1000 changes lasts a few milliseconds, of which the one
    // commit's flush to disk is a large and noisy part.
    int applyReps = 7;
    // The peer's slowest figures (an apply that commits each change on its
    // own, a second way beside the main one); a quick run runs them less.
    int slowReps = 7;
    // The peer's "last" and middle jump at 10M rows read the whole table (or
    // half of it) into memory, about 5 GB and half a minute: only on request.
    bool peerLastAt10M = false;
    bool callgrind = true;
    bool quick = false;
    // From this size up a fresh copy of the file for every write (a gigabyte
    // at 10M rows, 2-3 s, some hundred times) gives way to putting back the
    // rows the write touched, on one copy made at the start.
    int64_t rowRestoreFrom = 10000000;
    // The window left alone this long, with and without the question whether
    // its table changed; 0: not measured.
    int idleSeconds = 0;
    // The sizes "make N pending changes" is measured at; empty: every size
    // from 1M rows up (it takes 80 000 of the table's rows).
    std::vector<int64_t> pendingSizes;
    std::string resultsPath;
    std::string cacheDir;
    // A temporary folder of this run for alias files, writable copies, logs and callgrind's
    // output.
    fs::path work;
    std::string self;
    int timeoutSeconds = 900;
};

// The size the idle figures are measured at: the largest of the run up to
// 1M rows (the question asked does not read the table).
int64_t idleSize(const Settings& s)
{
    int64_t best = 0;
    for (int64_t rows : s.sizes)
        if (rows <= 1000000)
            best = std::max(best, rows);
    return best ? best : *std::min_element(s.sizes.begin(), s.sizes.end());
}

bool pendingAt(const Settings& s, int64_t rows)
{
    if (s.pendingSizes.empty())
        return rows >= 1000000;
    return std::find(s.pendingSizes.begin(), s.pendingSizes.end(), rows) != s.pendingSizes.end();
}

std::vector<Task> plan(const Settings& s)
{
    std::vector<Task> out;
    for (int64_t rows : s.sizes) {
        for (const char* op : {"open", "last", "next", "middle"}) {
            for (const char* who : {"table", "query", "peer", "floor"}) {
                if (std::string(who) == "peer" && rows >= 10000000 && !s.peerLastAt10M
                    && (std::string(op) == "last" || std::string(op) == "middle"))
                    continue;
                out.push_back({rows, who, op, {}, 0, {}});
            }
        }
        for (const char* who : {"table", "query", "peer"})
            out.push_back({rows, who, "next", {}, 0, "repaint"});
        // What the idle question whether the table changed costs: the steps
        // without it beside the steps with it, and (on request, at one size)
        // the window left alone for some seconds, with and without it.
        for (const char* who : {"table", "query"})
            out.push_back({rows, who, "next", {}, 0, "nowatch"});
        if (s.idleSeconds > 0 && rows == idleSize(s))
            for (const char* who : {"table", "query"})
                for (const char* mode : {"", "nowatch"})
                    out.push_back({rows, who, "idle", {}, s.idleSeconds, mode});
        out.push_back({rows, "floor", "scan", {}, 0, {}});
        for (int count : {1000, 10000}) {
            for (const char* kind : {"modify", "insert", "delete"}) {
                if (std::string(kind) != "insert" && count > rows)
                    continue;
                for (const char* who : {"query", "peer", "floor"})
                    out.push_back({rows, who, "apply", kind, count, {}});
                // The peer committing each change, and its write without the
                // reload of the table, beside the 1000-change figures; for
                // 10 000 changes they cost minutes and show nothing new.
                if (count == 1000) {
                    out.push_back({rows, "peer", "apply", kind, count, "commits"});
                    out.push_back({rows, "peer", "apply", kind, count, "write"});
                }
            }
        }
        // A user making many changes before one apply: 100 000 through the
        // data set's own operations, and 10 000 with the window painting
        // after each. They take 80 000 of the table's rows.
        if (pendingAt(s, rows)) {
            out.push_back({rows, "query", "pending", {}, 100000, {}});
            out.push_back({rows, "query", "pending", {}, 10000, "painted"});
        }
    }
    return out;
}

// With the defaults a plain figure runs 3 times, an apply of 1000 changes 5 times, the peer's
// committing way twice and an apply of 10 000 changes 3 times.
int repsFor(const Settings& s, const Task& m)
{
    if (m.op != "apply")
        return s.reps;
    if (m.mode == "commits")
        return s.slowReps;
    // The larger of the two, so that a raised --reps of 10 is not cut back to 5 for the applies.
    if (m.count < 10000)
        return std::max(s.reps, s.applyReps);
    return s.reps;
}

// The tasks of one round. Write measurements follow each other on one file,
// so whoever goes first after the copy could gain or pay for it: the order of
// ours, the peer and the floor within each apply turns with every round.
std::vector<Task> inRoundOrder(const std::vector<Task>& tasks, int round)
{
    std::vector<Task> out;
    for (size_t i = 0; i < tasks.size();) {
        size_t j = i;
        // The mode is not compared, so the peer's committing way turns together with its group. At
        // a task that is no apply the loop does not move, and j == i marks it as one to copy
        // unchanged.
        while (j < tasks.size() && tasks[j].op == "apply" && tasks[j].rows == tasks[i].rows
               && tasks[j].kind == tasks[i].kind && tasks[j].count == tasks[i].count)
            ++j;
        if (j == i) {
            out.push_back(tasks[i++]);
            continue;
        }
        const size_t n = j - i;
        // For query, peer, peer committing and floor, round 0 keeps that order and round 1 gives
        // peer, peer committing, floor, query. The remainder brings round 4 of such a group back
        // to the first order.
        for (size_t k = 0; k < n; ++k)
            out.push_back(tasks[i + (k + size_t(round)) % n]);
        i = j;
    }
    return out;
}

// ---- running one measurement ------------------------------------------------------

struct ChildResult {
    bool ok = false;
    double ms = 0;
    long rssKb = 0;
    double unpaintedMs = -1;
    int rows = -1;
    double firstTenthMs = -1;
    double lastTenthMs = -1;
    std::string error;
    std::string stdoutText;
};

ChildResult runChild(const Settings& s, const std::vector<std::string>& argv, const std::string& config,
                     const std::string& logPath)
{
    ChildResult res;
    int out[2];
    if (pipe(out) != 0)
        fail("pipe: " + std::string(std::strerror(errno)));
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 2);
            close(log);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DBENGINE_CONFIG", config.c_str(), 1);
        // An alarm survives exec: a measurement that hangs is ended.
        alarm(unsigned(s.timeoutSeconds));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        res.stdoutText.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto at = res.stdoutText.find("RESULT ");
    if (exited && at != std::string::npos) {
        double ms = 0;
        long rss = 0;
        if (std::sscanf(res.stdoutText.c_str() + at, "RESULT ms=%lf rss_kb=%ld", &ms, &rss) == 2) {
            res.ok = true;
            res.ms = ms;
            res.rssKb = rss;
            if (const auto u = res.stdoutText.find("unpainted_ms=", at); u != std::string::npos)
                res.unpaintedMs = std::atof(res.stdoutText.c_str() + u + 13);
            if (const auto u = res.stdoutText.find(" rows=", at); u != std::string::npos)
                res.rows = std::atoi(res.stdoutText.c_str() + u + 6);
            if (const auto u = res.stdoutText.find(" first_tenth_ms=", at); u != std::string::npos)
                res.firstTenthMs = std::atof(res.stdoutText.c_str() + u + 16);
            if (const auto u = res.stdoutText.find(" last_tenth_ms=", at); u != std::string::npos)
                res.lastTenthMs = std::atof(res.stdoutText.c_str() + u + 15);
            return res;
        }
    }
    if (WIFSIGNALED(status))
        res.error = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    else
        res.error = "exit code " + std::to_string(WEXITSTATUS(status));
    // The child's last words are in its log.
    std::ifstream in(logPath);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    if (!last.empty())
        res.error += ": " + last;
    return res;
}

// Writes the settings file that runChild() hands to the child through DBENGINE_CONFIG, pointing
// its one section at `db`. A later call with the same name overwrites the file, which works
// because children run one after another. The stream closes on return, so the text is in the file
// before the child starts.
std::string aliasConfig(const Settings& s, const std::string& db, const std::string& name)
{
    const fs::path p = s.work / ("aliases-" + name + ".ini");
    std::ofstream out(p);
    out << "[Lab 2 v2]\ndriver = sqlite\ndatabase = " << db << "\n";
    return p.string();
}

// Puts the file in WAL journal mode, as the engine keeps it, before any
// measured program opens it: otherwise whoever opens it first pays for the
// switch.
void inWal(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail("cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_stmt* st = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (mode != "wal")
        fail(path + " could not be put in WAL journal mode (it is in \"" + mode + "\")");
}

// A fresh copy of the table for each measurement that writes, in WAL mode and
// flushed to disk: otherwise the first commit pays for writing the whole
// copy, and a measurement would find the rows an earlier one wrote.
std::string freshCopy(const Settings& s, const std::string& source, int64_t rows)
{
    const fs::path dst = s.work / ("write-" + std::to_string(rows) + ".db");
    for (const char* ext : {"", "-wal", "-shm"})
        fs::remove(dst.string() + ext);
    fs::copy_file(source, dst);
    inWal(dst.string());
    // The copy and its folder flushed, and nothing else: a sync() of the
    // whole machine waits for every other program's writes as well (seconds,
    // on a machine where others build).
    for (const fs::path& p : {dst, dst.parent_path()}) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    return dst.string();
}

// The rows every measured write can touch, kept in a file of their own so
// that they can be put back: an apply changes or deletes rows among the first
// `count` by key and inserts rows after the largest key.
struct KeptRows {
    std::string file;     // the kept rows, as table "kept"
    int64_t lastKey = 0;  // the key of the last kept row
    int64_t rows = 0;
    int64_t maxKey = 0;
    int64_t sequence = 0; // the key numbering's last number
};

class Sqlite {
public:
    explicit Sqlite(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail("cannot open " + path + ": " + sqlite3_errmsg(db_));
    }
    ~Sqlite() { sqlite3_close(db_); }
    void exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            fail(sql + ": " + msg);
        }
    }
    int64_t scalar(const std::string& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            fail(sql + ": " + sqlite3_errmsg(db_));
        const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        return v;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string sqlText(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

KeptRows keepRows(const Settings& s, const std::string& db, int64_t rows, int count)
{
    KeptRows k;
    k.file = (s.work / ("kept-" + std::to_string(rows) + ".db")).string();
    fs::remove(k.file);
    Sqlite c(db);
    k.lastKey = c.scalar("SELECT Soc_nom FROM Chelovek ORDER BY Soc_nom LIMIT 1 OFFSET " + std::to_string(count - 1));
    k.maxKey = c.scalar("SELECT max(Soc_nom) FROM Chelovek");
    // A table smaller than the largest write is kept whole.
    if (k.lastKey == 0)
        k.lastKey = k.maxKey;
    k.rows = c.scalar("SELECT count(*) FROM Chelovek WHERE Soc_nom <= " + std::to_string(k.lastKey));
    k.sequence = c.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'Chelovek'");
    c.exec("ATTACH " + sqlText(k.file) + " AS kept");
    c.exec("CREATE TABLE kept.kept AS SELECT * FROM main.Chelovek WHERE Soc_nom <= " + std::to_string(k.lastKey)
           + " ORDER BY Soc_nom");
    c.exec("DETACH kept");
    return k;
}

// Puts the kept rows back in one transaction (the rows among them and after
// the largest key deleted, the kept ones inserted, the numbering set back),
// checks that the table holds what it held, and empties the WAL into the
// file, so that the next program finds the file as a fresh copy leaves it.
void putRowsBack(const std::string& db, const KeptRows& k)
{
    Sqlite c(db);
    const std::string last = std::to_string(k.lastKey), max = std::to_string(k.maxKey);
    c.exec("ATTACH " + sqlText(k.file) + " AS kept");
    c.exec("BEGIN");
    c.exec("DELETE FROM main.Chelovek WHERE Soc_nom <= " + last + " OR Soc_nom > " + max);
    c.exec("INSERT INTO main.Chelovek SELECT * FROM kept.kept ORDER BY Soc_nom");
    c.exec("UPDATE main.sqlite_sequence SET seq = " + std::to_string(k.sequence) + " WHERE name = 'Chelovek'");
    c.exec("COMMIT");
    c.exec("DETACH kept");
    if (c.scalar("SELECT count(*) FROM Chelovek WHERE Soc_nom <= " + last) != k.rows
        || c.scalar("SELECT max(Soc_nom) FROM Chelovek") != k.maxKey
        || c.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'Chelovek'") != k.sequence)
        fail(db + ": the table was not put back as it was");
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::vector<std::string> childArgs(const Settings& s, const Task& m, const std::string& db)
{
    std::vector<std::string> a = {s.self, "measure"};
    if (m.who == "table" || m.who == "query") {
        a.insert(a.end(), {"--who", "ours", "--dataset", m.who});
    } else {
        a.insert(a.end(), {"--who", m.who});
    }
    a.insert(a.end(), {"--op", m.op, "--db", db, "--rows", std::to_string(m.rows)});
    if (m.op == "apply")
        a.insert(a.end(), {"--kind", m.kind, "--count", std::to_string(m.count)});
    // A table smaller than the steps is stepped to its last row.
    if (m.op == "next")
        a.insert(a.end(), {"--steps", std::to_string(std::min<int64_t>(kSteps, m.rows - 1))});
    if (m.mode == "repaint")
        a.insert(a.end(), {"--paint", "repaint"});
    if (m.mode == "nowatch")
        a.insert(a.end(), {"--watch", "off"});
    if (m.op == "idle")
        a.insert(a.end(), {"--seconds", std::to_string(m.count)});
    if (m.mode == "commits")
        a.insert(a.end(), {"--commits", "each"});
    if (m.mode == "write")
        a.insert(a.end(), {"--reload", "no"});
    if (m.op == "pending")
        a.insert(a.end(), {"--count", std::to_string(m.count)});
    if (m.mode == "painted")
        a.insert(a.end(), {"--paint", "each"});
    return a;
}

// ---- the report ------------------------------------------------------------------------

std::string fmtMs(std::optional<double> v)
{
    if (!v)
        return "–";
    char b[32];
    if (*v < 1)
        std::snprintf(b, sizeof b, "%.3f", *v);
    else if (*v < 10)
        std::snprintf(b, sizeof b, "%.2f", *v);
    else if (*v < 100)
        std::snprintf(b, sizeof b, "%.1f", *v);
    else
        std::snprintf(b, sizeof b, "%.0f", *v);
    return b;
}

std::string fmtMb(std::optional<double> v)
{
    if (!v)
        return "–";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", *v);
    return b;
}

// Small ratios get more decimals so that they do not shrink to zero: 0.005 is shown as 0.0050,
// 0.25 as 0.250 and 12.3 as 12. A reference of zero gives a dash instead of a division.
std::string fmtRatio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0)
        return "–";
    const double r = *a / *b;
    char buf[32];
    if (r < 0.01)
        std::snprintf(buf, sizeof buf, "%.4f", r);
    else if (r < 1)
        std::snprintf(buf, sizeof buf, "%.3f", r);
    else if (r < 10)
        std::snprintf(buf, sizeof buf, "%.2f", r);
    else
        std::snprintf(buf, sizeof buf, "%.0f", r);
    return buf;
}

// Joins Table1's and Query1's ratio for one cell, as in "0.250 / 0.310". For the applies, which
// Table1 does not take part in, Query1's stands alone; two dashes become one.
std::string pair(const std::string& a, const std::string& b)
{
    if (a == "–")
        return b;
    if (b == "–")
        return a;
    return a + " / " + b;
}

struct Report {
    const Settings& s;
    std::map<std::string, Figure>& figures;

    const Figure* find(int64_t rows, const std::string& who, const std::string& label) const
    {
        auto it = figures.find(std::to_string(rows) + "|" + who + "|" + label);
        // A figure whose runs all failed has an entry but no samples; it is treated like one that
        // was not measured.
        return it == figures.end() || it->second.samples.empty() ? nullptr : &it->second;
    }
    std::optional<double> ms(int64_t rows, const std::string& who, const std::string& label) const
    {
        const Figure* f = find(rows, who, label);
        return f ? f->ms() : std::nullopt;
    }
    std::optional<double> mb(int64_t rows, const std::string& who, const std::string& label) const
    {
        const Figure* f = find(rows, who, label);
        return f ? f->mb() : std::nullopt;
    }

    // The rows on screen in "1000 x next", when ours (Table1 or Query1) and
    // the peer's view showed the same number in every run.
    std::optional<int> rowsOnScreen(int64_t rows, const std::string& who) const
    {
        const Figure* ours = find(rows, who, "1000 x next");
        const Figure* peer = find(rows, "peer", "1000 x next");
        // Both sides must have a number and the numbers must agree. Painting fewer rows would be
        // less work, so times from unlike screens would say nothing.
        if (!ours || !peer || !ours->rows() || ours->rows() != peer->rows())
            return std::nullopt;
        return ours->rows();
    }

    std::vector<std::string> labels() const
    {
        std::vector<std::string> l = {"open", "last", "1000 x next", std::string("1000 x next") + kFullRepaint,
                                      std::string("1000 x next") + kWatchOff, "scroll bar to middle", "full scan"};
        if (s.idleSeconds > 0) {
            const std::string idle = "idle " + std::to_string(s.idleSeconds) + " s, CPU time";
            l.push_back(idle);
            l.push_back(idle + kWatchOff);
        }
        for (int count : {1000, 10000})
            for (const char* kind : {"modify", "insert", "delete"}) {
                l.push_back("apply " + std::to_string(count) + " " + kind);
                l.push_back("apply " + std::to_string(count) + " " + kind + kWriteAlone);
                l.push_back("apply " + std::to_string(count) + " " + kind + kPerCommit);
            }
        l.push_back("make 100 000 pending changes");
        l.push_back(std::string("make 10 000 pending changes") + kPainted);
        return l;
    }

    std::string table() const
    {
        std::ostringstream o;
        o << "| rows | operation | Table1 ms | Query1 ms | peer ms | floor ms | ours/peer | ours/floor "
             "| Table1 MB | Query1 MB | peer MB | floor MB | ours/peer MB |\n";
        o << "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (int64_t rows : s.sizes) {
            for (const auto& label : labels()) {
                // A second way of the peer's is set beside our one figure.
                const std::string ourLabel = baseLabel(label);
                const auto t = ms(rows, "table", ourLabel), q = ms(rows, "query", ourLabel),
                           p = ms(rows, "peer", label), f = ms(rows, "floor", ourLabel);
                // Without the peer's second figure the row would just repeat our numbers from the
                // plain one.
                if (!p && label != ourLabel)
                    continue;
                if (!t && !q && !p && !f)
                    continue;
                const auto tm = mb(rows, "table", ourLabel), qm = mb(rows, "query", ourLabel),
                           pm = mb(rows, "peer", label), fm = mb(rows, "floor", ourLabel);
                o << "| " << sizeLabel(rows) << " | " << label << " | " << fmtMs(t) << " | " << fmtMs(q) << " | "
                  << fmtMs(p) << " | " << fmtMs(f) << " | " << pair(fmtRatio(t, p), fmtRatio(q, p)) << " | "
                  << pair(fmtRatio(t, f), fmtRatio(q, f)) << " | " << fmtMb(tm) << " | " << fmtMb(qm) << " | "
                  << fmtMb(pm) << " | " << fmtMb(fm) << " | " << pair(fmtRatio(tm, pm), fmtRatio(qm, pm)) << " |\n";
            }
        }
        return o.str();
    }

    // One line per target of the benchmark's issue: what was asked, the
    // figures, and whether they meet it.
    std::string targets() const
    {
        std::ostringstream o;
        // A target whose sizes were not run this time (a quick run) is left out.
        auto line = [&](const std::string& what, std::optional<bool> met, const std::string& figures,
                        bool present = true) {
            if (!present)
                return;
            o << "| " << what << " | " << (met ? (*met ? "met" : "**missed**") : "not measured") << " | "
              << figures << " |\n";
        };
        auto le = [](std::optional<double> a, std::optional<double> b, double factor) -> std::optional<bool> {
            if (!a || !b)
                return std::nullopt;
            return *a <= *b * factor;
        };
        auto both = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
            if (!a || !b)
                return std::nullopt;
            return *a && *b;
        };
        auto ratio = [](std::optional<double> a, std::optional<double> b) { return fmtRatio(a, b); };
        o << "| target | result | figures (ratio = ours / reference) |\n|---|---|---|\n";
        const int64_t k1 = 1000, m1 = 1000000, m10 = 10000000;
        for (const char* who : {"table", "query"}) {
            const std::string name = std::string(who) == "table" ? "Table1" : "Query1";
            for (int64_t rows : {m1, m10}) {
                const auto ours = ms(rows, who, "open"), peer = ms(rows, "peer", "open"), small = ms(k1, who, "open");
                line(name + " open at " + sizeLabel(rows) + ": no slower than the peer, within 1.5 x ours at 1k",
                     both(le(ours, peer, 1.0), le(ours, small, 1.5)),
                     fmtMs(ours) + " ms; / peer " + ratio(ours, peer) + "; / ours at 1k " + ratio(ours, small),
                     ours.has_value());
            }
            for (const char* op : {"last", "scroll bar to middle"}) {
                const auto ours = ms(m1, who, op), peer = ms(m1, "peer", op);
                const auto oursMb = mb(m1, who, op), peerMb = mb(m1, "peer", op);
                line(name + " " + op + " at 1M: <= 1/20 of the peer's time, <= 1/5 of its memory",
                     both(le(ours, peer, 1.0 / 20), le(oursMb, peerMb, 1.0 / 5)),
                     fmtMs(ours) + " ms, " + fmtMb(oursMb) + " MB; time / peer " + ratio(ours, peer)
                         + ", memory / peer " + ratio(oursMb, peerMb),
                     ours.has_value());
                const auto big = ms(m10, who, op), bigMb = mb(m10, who, op);
                line(name + " " + op + " at 10M: within 2 x ours at 1M (time and memory)",
                     both(le(big, ours, 2.0), le(bigMb, oursMb, 2.0)),
                     fmtMs(big) + " ms, " + fmtMb(bigMb) + " MB; / ours at 1M " + ratio(big, ours) + " and "
                         + ratio(bigMb, oursMb),
                     big.has_value());
            }
            for (int64_t rows : s.sizes) {
                // As the window lives it: the main target at 1M and 10M rows.
                const std::string label = "1000 x next";
                const auto ours = ms(rows, who, label), peer = ms(rows, "peer", label);
                if (!ours || !peer)
                    continue;
                const bool big = rows >= m1;
                const auto onScreen = rowsOnScreen(rows, who);
                line(name + " 1000 x next at " + sizeLabel(rows) + ", the event loop's paint: "
                         + (big ? "<= 0.3 of the peer" : "no slower than the peer"),
                     both(le(ours, peer, big ? 0.3 : 1.0), onScreen ? std::optional<bool>(true) : std::nullopt),
                     fmtMs(ours) + " ms; / peer " + ratio(ours, peer) + "; rows on screen: "
                         + (onScreen ? std::to_string(*onScreen) + " on both" : std::string("**not the same**")));
                const std::string full = label + kFullRepaint;
                const auto oursFull = ms(rows, who, full), peerFull = ms(rows, "peer", full);
                if (oursFull && peerFull)
                    line(name + " 1000 x next at " + sizeLabel(rows) + ", full repaint each step: no slower than the peer",
                         le(oursFull, peerFull, 1.0), fmtMs(oursFull) + " ms; / peer " + ratio(oursFull, peerFull));
            }
        }
        for (int64_t rows : s.sizes) {
            for (const char* kind : {"modify", "insert", "delete"}) {
                const std::string label = std::string("apply 1000 ") + kind;
                const auto ours = ms(rows, "query", label), peer = ms(rows, "peer", label),
                           perCommit = ms(rows, "peer", label + kPerCommit), floor = ms(rows, "floor", label),
                           writeAlone = ms(rows, "peer", label + kWriteAlone);
                if (!ours)
                    continue;
                const Figure* f = find(rows, "query", label);
                const auto unpainted = f ? f->unpaintedMs() : std::nullopt;
                const std::string figures = fmtMs(ours) + " ms; / floor " + ratio(ours, floor)
                    + "; / peer in one transaction, reloading its table " + ratio(ours, peer)
                    + "; / the peer's write alone " + ratio(ours, writeAlone) + "; / peer committing each change "
                    + ratio(ours, perCommit)
                    + (unpainted ? "; before the grid's paint " + fmtMs(unpainted) + " ms, / floor " + ratio(unpainted, floor)
                                 : std::string());
                if (rows >= m1)
                    line("Query1 " + label + " at " + sizeLabel(rows)
                             + ": <= 1.2 x the floor, with what the window paints after it",
                         le(ours, floor, 1.2), figures);
                else
                    line("Query1 " + label + " at " + sizeLabel(rows)
                             + ": <= 3 x the floor, <= 1/10 of the peer committing each change",
                         both(le(ours, floor, 3.0), le(ours, perCommit, 0.1)), figures);
            }
        }
        for (int64_t rows : s.sizes) {
            const std::string label = "make 100 000 pending changes";
            const auto t = ms(rows, "query", label), m = mb(rows, "query", label);
            const Figure* f = find(rows, "query", label);
            const auto painted = ms(rows, "query", std::string("make 10 000 pending changes") + kPainted);
            if (!t)
                continue;
            std::string figures = fmtMs(t) + " ms, " + fmtMb(m) + " MB";
            if (f && f->firstTenthMs() && f->lastTenthMs())
                figures += "; the first 10 000 changes " + fmtMs(f->firstTenthMs()) + " ms, the last 10 000 "
                    + fmtMs(f->lastTenthMs()) + " ms";
            if (painted)
                figures += "; 10 000 with the window painting after each: " + fmtMs(painted) + " ms";
            line("Query1 make 100 000 pending changes at " + sizeLabel(rows) + ": <= 15 s, <= 150 MB",
                 both(le(t, 15000.0, 1.0), le(m, 150.0, 1.0)), figures);
        }
        // Memory with 10 000 pending changes: the same at every table size.
        for (const char* kind : {"modify", "insert", "delete"}) {
            const std::string label = std::string("apply 10000 ") + kind;
            std::optional<double> lo, hi;
            std::string figures;
            for (int64_t rows : s.sizes) {
                const auto m = mb(rows, "query", label);
                if (!m)
                    continue;
                lo = lo ? std::min(*lo, *m) : *m;
                hi = hi ? std::max(*hi, *m) : *m;
                figures += (figures.empty() ? "" : ", ") + sizeLabel(rows) + ": " + fmtMb(m) + " MB";
            }
            std::optional<bool> met;
            if (lo && hi && figures.find(',') != std::string::npos)
                met = *hi - *lo <= std::max(8.0, *lo * 0.15);
            line(std::string("Query1 memory with 10 000 pending ") + kind
                     + ": grows with the changes, not with the rows",
                 met, figures, !figures.empty());
        }
        return o.str();
    }
};

// ---- callgrind -----------------------------------------------------------------------------

struct CallgrindRow {
    std::string who, label;
    std::optional<long long> ir;
    std::string error;
};

// Reads the instruction count from callgrind's output file. If several matching lines occur the
// last one counts; a file without one, or one that can't be opened, gives no value.
std::optional<long long> readTotals(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::optional<long long> v;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            v = std::atoll(line.c_str() + line.find(':') + 1);
    }
    return v;
}

bool haveValgrind()
{
    return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

std::vector<CallgrindRow> runCallgrind(const Settings& s, int64_t rows, const std::string& table)
{
    std::vector<CallgrindRow> out;
    std::vector<Task> tasks;
    for (const char* op : {"open", "last", "next"})
        for (const char* who : {"table", "query", "peer", "floor"})
            tasks.push_back({rows, who, op, {}, 0, {}});
    for (const char* kind : {"modify", "insert", "delete"})
        for (const char* who : {"query", "peer", "floor"})
            tasks.push_back({rows, who, "apply", kind, 1000, {}});
    int i = 0;
    std::string copy;
    for (const Task& m : tasks) {
        ++i;
        if (m.writes())
            copy = freshCopy(s, table, rows);
        const std::string& db = m.writes() ? copy : table;
        const std::string config = aliasConfig(s, db, "callgrind");
        const std::string outFile = (s.work / ("callgrind-" + std::to_string(i) + ".out")).string();
        std::vector<std::string> argv = {"valgrind", "--tool=callgrind", "--instr-atstart=no",
                                         "--callgrind-out-file=" + outFile};
        const auto rest = childArgs(s, m, db);
        argv.insert(argv.end(), rest.begin(), rest.end());
        std::fprintf(stderr, "bench: callgrind %s %s %s ...", sizeLabel(rows).c_str(), m.who.c_str(),
                     m.opLabel().c_str());
        const ChildResult r = runChild(s, argv, config, (s.work / "callgrind.log").string());
        CallgrindRow row{m.who, m.opLabel(), std::nullopt, {}};
        if (r.ok)
            row.ir = readTotals(outFile);
        else
            row.error = r.error;
        std::fprintf(stderr, " %s\n", row.ir ? (std::to_string(*row.ir / 1000000) + " M instructions").c_str()
                                             : ("failed: " + row.error).c_str());
        out.push_back(row);
    }
    return out;
}

std::string callgrindTable(const std::vector<CallgrindRow>& rows, int64_t size)
{
    std::map<std::string, std::map<std::string, std::optional<long long>>> byLabel;
    // A map sorts its keys, which would put the applies first. This list keeps the labels in the
    // order in which they were measured.
    std::vector<std::string> order;
    for (const auto& r : rows) {
        if (!byLabel.count(r.label))
            order.push_back(r.label);
        byLabel[r.label][r.who] = r.ir;
    }
    auto fmt = [](std::optional<long long> v) {
        if (!v)
            return std::string("–");
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", double(*v) / 1e6);
        return std::string(b);
    };
    auto ratio = [](std::optional<long long> a, std::optional<long long> b) {
        return fmtRatio(a ? std::optional<double>(double(*a)) : std::nullopt,
                        b ? std::optional<double>(double(*b)) : std::nullopt);
    };
    std::ostringstream o;
    o << "Instructions (millions, callgrind's Ir) of the measured part alone, at " << sizeLabel(size)
      << " rows. They do not depend on the machine's load, so a change of design shows here first; the flush "
         "of a commit to disk costs time but few instructions.\n\n";
    o << "| operation | Table1 | Query1 | peer | floor | ours/peer | ours/floor |\n|---|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& label : order) {
        auto& m = byLabel[label];
        // Looks before it reads, because operator[] alone would add an empty entry for a party
        // that has no such task, like Table1 in the applies.
        auto get = [&](const char* who) { return m.count(who) ? m[who] : std::nullopt; };
        o << "| " << label << " | " << fmt(get("table")) << " | " << fmt(get("query")) << " | " << fmt(get("peer"))
          << " | " << fmt(get("floor")) << " | " << pair(ratio(get("table"), get("peer")), ratio(get("query"), get("peer")))
          << " | " << pair(ratio(get("table"), get("floor")), ratio(get("query"), get("floor"))) << " |\n";
    }
    return o.str();
}


} // namespace

int runDriver(const Args& args, const char* self)
{
    Settings s;
    s.quick = args.has("quick");
    s.sizes = args.has("sizes") ? parseSizes(args.get("sizes"))
              : s.quick         ? std::vector<int64_t>{1000, 100000, 1000000}
                                : std::vector<int64_t>{1000, 100000, 1000000, 10000000};
    s.reps = int(args.number("reps", s.quick ? 3 : 7));
    s.applyReps = int(args.number("apply-reps", s.quick ? 3 : 7));
    s.slowReps = int(args.number("slow-reps", s.quick ? 2 : 7));
    s.peerLastAt10M = args.has("peer-10m");
    s.rowRestoreFrom = args.number("row-restore-from", s.rowRestoreFrom);
    s.idleSeconds = int(args.number("idle-seconds", 0));
    if (args.has("pending-sizes"))
        s.pendingSizes = parseSizes(args.get("pending-sizes"));
    s.callgrind = s.quick ? args.has("callgrind") : !args.has("no-callgrind");
    s.resultsPath = args.get("results");
    s.self = fs::canonical(fs::path(self)).string();
    s.cacheDir = cacheDir(args);
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/persons-bench-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        fail("mkdtemp " + base + ": " + std::strerror(errno));
    s.work = buf.data();

    const auto started = std::chrono::steady_clock::now();
    std::map<int64_t, std::string> tables;
    for (int64_t rows : s.sizes) {
        tables[rows] = cachedTable(s.cacheDir, rows);
        inWal(tables[rows]);
    }

    const std::vector<Task> tasks = plan(s);
    std::map<std::string, Figure> figures;
    size_t total = 0;
    int rounds = 0;
    for (const Task& m : tasks) {
        total += size_t(repsFor(s, m));
        rounds = std::max(rounds, repsFor(s, m));
    }
    size_t done = 0;
    const std::string log = (s.work / "children.log").string();
    // How long a fresh copy and a restore took, by size.
    std::map<int64_t, std::vector<double>> restoreMs;
    std::map<int64_t, double> copyMs;
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    // How long each size's rounds took, and the instruction counts, in minutes.
    std::vector<std::pair<std::string, double>> phases;
    for (int64_t rows : s.sizes) {
        const auto sizeStarted = Clock::now();
        // The largest tables: one copy, the touched rows put back after each write.
        const bool byRows = rows >= s.rowRestoreFrom;
        std::string copy;
        KeptRows kept;
        {
            const auto t0 = Clock::now();
            copy = freshCopy(s, tables[rows], rows);
            copyMs[rows] = msSince(t0);
        }
        if (byRows) {
            int most = 0;
            for (const Task& m : tasks)
                if (m.rows == rows && m.writes())
                    most = std::max(most, m.count);
            if (most > 0)
                kept = keepRows(s, copy, rows, most);
        }
        bool written = false;
        for (int rep = 0; rep < rounds; ++rep) {
            for (const Task& m : inRoundOrder(tasks, rep)) {
                if (m.rows != rows || rep >= repsFor(s, m))
                    continue;
                ++done;
                if (m.writes() && written) {
                    const auto t0 = Clock::now();
                    if (byRows)
                        putRowsBack(copy, kept);
                    else
                        copy = freshCopy(s, tables[rows], rows);
                    restoreMs[rows].push_back(msSince(t0));
                }
                if (m.writes())
                    written = true;
                const std::string& db = m.writes() ? copy : tables[rows];
                const std::string config = aliasConfig(s, db, "run");
                const ChildResult r = runChild(s, childArgs(s, m, db), config, log);
                Figure& f = figures[m.key()];
                if (r.ok) {
                    f.samples.push_back({r.ms, double(r.rssKb) / 1024.0, r.unpaintedMs, r.rows, r.firstTenthMs, r.lastTenthMs});
                    std::fprintf(stderr, "[%3zu/%zu] %-4s %-5s %-22s %10.3f ms %6.0f MB\n", done, total,
                                 sizeLabel(rows).c_str(), m.who.c_str(), m.opLabel().c_str(), r.ms,
                                 double(r.rssKb) / 1024.0);
                } else {
                    ++f.failures;
                    std::fprintf(stderr, "[%3zu/%zu] %-4s %-5s %-22s FAILED %s\n", done, total,
                                 sizeLabel(rows).c_str(), m.who.c_str(), m.opLabel().c_str(), r.error.c_str());
                }
            }
        }
        phases.emplace_back(sizeLabel(rows), msSince(sizeStarted) / 60000.0);
    }

    std::vector<CallgrindRow> cg;
    const int64_t cgRows = std::count(s.sizes.begin(), s.sizes.end(), 1000000) ? 1000000 : s.sizes.back();
    if (s.callgrind) {
        if (haveValgrind()) {
            const auto t0 = Clock::now();
            cg = runCallgrind(s, cgRows, tables[cgRows]);
            phases.emplace_back("the instruction counts", msSince(t0) / 60000.0);
        } else
            std::fprintf(stderr, "bench: valgrind not found, no instruction counts\n");
    }

    Report report{s, figures};
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;
    std::ostringstream md;
    md << "# Benchmark results\n\n";
    md << "Run " << runDate() << " with `./bench/run" << (s.quick ? " --quick" : "") << "`: each figure the median of "
       << s.reps << " runs (" << std::max(s.reps, s.applyReps) << " for the 1000-change applies, "
       << s.slowReps << " for the peer's 1000-change applies committing each change), " << std::fixed;
    md.precision(1);
    md << minutes << " minutes (";
    for (size_t i = 0; i < phases.size(); ++i)
        md << (i ? ", " : "") << phases[i].first << ": " << phases[i].second;
    md << ").\n\nMachine:\n\n" << machineText() << "\n";
    md << "Times in milliseconds; memory is the process's peak resident set (ru_maxrss) in MB after the "
          "operation, each figure measured in a process of its own. \"ours\" is Table1 / Query1 (a single value is "
          "Query1's). The peer is QSqlTableModel (OnManualSubmit) in a QTableView on Qt's QSQLITE driver, given the "
          "grid's font, row height and column widths so that both paint the same screen; the floor is the sqlite3 C "
          "API alone, painting nothing.\n\n"
          "- open: connection, data set (the peer: select) and the first painted screen. Floor: open the file, read "
          "the first ten rows by key.\n"
          "- last: from the first screen to the painted last screen (the peer fetches to the end). Floor: the last ten "
          "rows by key.\n"
          "- 1000 x next: the step, then one turn of the event loop, in which Qt paints what the step invalidated "
          "and nothing more (999 steps at 1k rows); the peer moves its current index one row down the same way. Both "
          "show the same number of whole rows, checked in every run and given in the targets. \"full repaint each "
          "step\": the same steps, each followed by a forced repaint() of the whole grid or view. \"watch off\": "
          "ours' steps with the data set's once-a-second question whether its table changed (the stale mark) "
          "switched off, so that the difference is what the question costs. Floor: one row by key per step, the "
          "statement reset between steps.\n"
          "- idle N s, CPU time (run with --idle-seconds N, at one size): the window left alone after the open "
          "with its event loop running for N seconds; the figure is the CPU time the process spent meanwhile, "
          "with the stale mark's question and without it (\"watch off\").\n"
          "- scroll bar to middle: our grid's scroll bar set to its middle (the peer fetches to the middle row and "
          "scrolls there). Floor: the key range, then ten rows from the middle key.\n"
          "- full scan: the floor reading every row, for scale.\n"
          "- apply N kind: N pending changes made through the data set (the peer: setData, insertRows, removeRows), "
          "untimed; then the apply and one turn of the event loop, in which the window paints what the apply "
          "changed. All three write the seven columns of UpdateSQL1's statements "
          "(the peer's model is told to write all seven, not only the changed one). Ours and the floor run in one "
          "transaction; the peer wraps submitAll() in transaction() and commit(), as Qt's own cached-table example "
          "does, and submitAll() then selects its table again (the peer's row, reloading its table). \"peer's write "
          "alone\": the same without that select. \"peer commits each change\": the peer's submitAll() without the "
          "transaction, so that each change is committed on its own.\n"
          "- make N pending changes: Query1 in its grid, from the first row on, as a user goes: of every five changes "
          "three edits (edit, a surname, post, next row), a delete and a new row inserted; \"painted after each "
          "change\": the event loop turns after each change and the window paints. The targets give the time of the "
          "first and the last tenth of the changes.\n\n"
          "How the runs were made: the measurements are interleaved, round by round (each round runs every figure "
          "once, each in a process of its own; the order of ours, the peer and the floor within an apply turns with "
          "the rounds); every file, copy or not, is in WAL journal mode before any measured program opens it. "
          "Every measurement that writes finds the table as the first did: ";
    {
        std::string copied, byRows;
        for (int64_t rows : s.sizes) {
            std::string& list = rows >= s.rowRestoreFrom ? byRows : copied;
            list += (list.empty() ? "" : ", ") + sizeLabel(rows);
        }
        if (!copied.empty())
            md << "at " << copied << " rows it gets a fresh copy of the table's file" << (byRows.empty() ? "" : "; ");
        if (!byRows.empty())
            md << "at " << byRows << " rows, where a copy of the file takes seconds, the writes run on one copy "
                  "made at the start and the rows a write touched are put back after it, in one transaction: every "
                  "write changes or deletes rows among the first 10 000 by key or inserts rows after the largest "
                  "key, so the rows there are deleted, the first 10 000 rows as the file held them at the start are "
                  "inserted again and the key's numbering is set back; then the range's count, the largest key and "
                  "the numbering are checked, and the WAL is emptied into the file. The table then holds the same "
                  "rows as before, not the same pages byte for byte";
        md << ". Making pending changes writes nothing, so it runs on the cached file itself. " << machineLoadNote()
           << "\n\n";
        md << "A fresh copy of the file and a restore took:\n\n";
        for (int64_t rows : s.sizes) {
            auto v = restoreMs[rows];
            std::sort(v.begin(), v.end());
            char line[256];
            std::snprintf(line, sizeof line, "- %s: a copy %.0f ms; one restore (%s) %s ms (the median of %zu)\n",
                          sizeLabel(rows).c_str(), copyMs[rows],
                          rows >= s.rowRestoreFrom ? "rows put back" : "a fresh copy",
                          v.empty() ? "—" : std::to_string(int(std::lround(v[v.size() / 2]))).c_str(), v.size());
            md << line;
        }
        md << "\n";
    }
    md << report.table() << "\n";
    md << "## Targets\n\n" << report.targets() << "\n";
    if (!cg.empty())
        md << "## Instruction counts\n\n" << callgrindTable(cg, cgRows) << "\n";
    int failures = 0;
    for (const auto& [k, f] : figures)
        failures += f.failures;
    if (failures)
        md << "**" << failures << " measurement(s) failed**; see the log in " << log << ".\n";

    std::printf("%s", md.str().c_str());
    if (!s.resultsPath.empty()) {
        // The server run's section, written by the other run, stays as it was.
        const std::string kept = serverSection(readText(s.resultsPath));
        const std::string text = kept.empty() ? md.str() : withServerSection(md.str(), kept);
        std::ofstream out(s.resultsPath);
        out << text;
        std::fprintf(stderr, "bench: results written to %s\n", s.resultsPath.c_str());
    }
    if (!failures && !args.has("keep"))
        fs::remove_all(s.work);
    else
        std::fprintf(stderr, "bench: work folder kept: %s\n", s.work.c_str());
    return failures ? 1 : 0;
}

} // namespace bench

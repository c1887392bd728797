/*
 * Supplies what the measuring processes and the driver share: command arguments, the timed region
 * and its RESULT line, paint counting, checks of written rows, and the text pieces of the results
 * file. A measurement brackets its work with a Region and hands it to printResult, whose line the
 * driver parses from the child's output. For writes, planApply must run before the change and
 * verifyApply after it, since the second compares the table with the keys noted by the first.
 * Errors go to fail(), which ends the process, so callers need no error path of their own.
 */
#include "BenchCommon.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <QEvent>
#include <QPaintEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <sqlite3.h>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

#ifdef PERSONS_BENCH_HAVE_CALLGRIND
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace bench {

// Parsing starts at argv[first], so the caller decides how many leading words are not options.
// When a key is given twice the last value wins.
Args::Args(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--")
            fail("unexpected argument: " + std::string(arg));
        const std::string_view a = arg.substr(2);
        if (auto eq = a.find('='); eq != std::string_view::npos)
            values_.insert_or_assign(std::string(a.substr(0, eq)), std::string(a.substr(eq + 1)));
        else if (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--")
            values_.insert_or_assign(std::string(a), std::string(argv[++i]));
        else
            values_.insert_or_assign(std::string(a), std::string("1"));
    }
}

std::string Args::get(const std::string& key, const std::string& fallback) const
{
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

std::string Args::need(const std::string& key) const
{
    auto it = values_.find(key);
    if (it == values_.end())
        fail("missing --" + key);
    return it->second;
}

// The fallback applies only to a key that is absent. A value that is not a number, or is too large
// for the type, ends the run instead of silently measuring with the default.
int64_t Args::number(const std::string& key, int64_t fallback) const
{
    auto it = values_.find(key);
    if (it == values_.end())
        return fallback;
    try {
        return std::stoll(it->second);
    } catch (const std::exception&) {
        fail("--" + key + " is not a number: " + it->second);
    }
}

// Instrumentation is switched on before the clock is read and, in stop(), switched off after it,
// so the switching itself stays out of the wall time.
void Region::start()
{
    CALLGRIND_START_INSTRUMENTATION;
    t0_ = std::chrono::steady_clock::now();
}

void Region::stop()
{
    t1_ = std::chrono::steady_clock::now();
    CALLGRIND_STOP_INSTRUMENTATION;
}

double Region::milliseconds() const
{
    return std::chrono::duration<double, std::milli>(t1_ - t0_).count() - leftOutMs_;
}

double Region::millisecondsToMark() const
{
    // Without a mark(), tm_ still holds the clock's epoch, which lies before t0_, and so does a
    // mark left from before start(). Both give -1, which makes printResult omit the figure.
    if (tm_ < t0_)
        return -1;
    return std::chrono::duration<double, std::milli>(tm_ - t0_).count() - leftOutMs_;
}

long peakRssKb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void printResult(const Region& r, int rowsOnScreen, const std::string& extra)
{
    // The driver scans "RESULT ms=... rss_kb=..." as one pattern, so these two fields must stay
    // first and in this order. The later ones are looked up by name, with their leading space for
    // \" rows=\".
    std::printf("RESULT ms=%.4f rss_kb=%ld", r.milliseconds(), peakRssKb());
    if (r.millisecondsToMark() >= 0)
        std::printf(" unpainted_ms=%.4f", r.millisecondsToMark());
    if (rowsOnScreen >= 0)
        std::printf(" rows=%d", rowsOnScreen);
    std::printf("%s\n", extra.c_str());
    std::fflush(stdout);
}

void paintNow(QWidget* grid)
{
    // repaint() paints before it returns, whereas update() would only queue a paint for the event
    // loop, possibly after the region had ended.
    grid->repaint();
}

namespace {

int paints = 0;

// Sees every event before its receiver; counts paints, lets everything through.
class PaintCounter final : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            // PERSONS_BENCH_PAINTS=N lists the first N paints: what was painted, and where.
            static const int show = qEnvironmentVariableIntValue("PERSONS_BENCH_PAINTS");
            // The variable is read once, at the first paint. Unset it gives 0, and since the count
            // is already at least 1 here, nothing is listed.
            if (paints <= show) {
                const QRect r = static_cast<QPaintEvent*>(e)->region().boundingRect();
                std::fprintf(stderr, "paint %d: %s %s %d,%d %dx%d\n", paints, o->metaObject()->className(),
                             qPrintable(o->objectName()), r.x(), r.y(), r.width(), r.height());
            }
        }
        // Returning true would swallow the event, and the widgets would no longer be painted.
        return false;
    }
};

} // namespace

void countPaints()
{
    static PaintCounter counter;
    // Installed on the application object, the filter sees events for all its widgets, so the
    // application must exist by now. The counter is static because Qt keeps only a pointer to it.
    qApp->installEventFilter(&counter);
}

int paintAsLived()
{
    // The difference leaves out paints from earlier steps. It stays 0 unless countPaints() was
    // called first.
    const int before = paints;
    QCoreApplication::processEvents();
    return paints - before;
}

// The message goes to stderr because stdout carries the RESULT line; the driver quotes the last
// non-empty line of the child's log as the error. std::exit does not unwind the stack, so
// destructors of local objects do not run.
void fail(const std::string& message)
{
    std::fprintf(stderr, "persons_bench: %s\n", message.c_str());
    std::exit(2);
}

const std::vector<std::string>& modifySqlLines()
{
    static const std::vector<std::string> lines = {
        "update chelovek", "set", "  Famil = :Famil,", "  Otchest = :Otchest,", "  Kod_predp = :Kod_predp,",
        "  Dolgnost = :Dolgnost,", "  Kod_addresa = :Kod_addresa,", "  Zan = :Zan,", "  Imya = :Imya", "where",
        "  Soc_nom = :OLD_Soc_nom",
    };
    return lines;
}

const std::vector<std::string>& insertSqlLines()
{
    // Soc_nom is missing from the columns, so the table numbers new rows itself. verifyApply
    // relies on those numbers lying above the largest earlier key.
    static const std::vector<std::string> lines = {
        "insert into chelovek",
        "  (Famil, Otchest, Kod_predp, Dolgnost, Kod_addresa, Zan, Imya)",
        "values",
        "  (:Famil, :Otchest, :Kod_predp, :Dolgnost, :Kod_addresa, :Zan, :Imya)",
    };
    return lines;
}

const std::vector<std::string>& deleteSqlLines()
{
    static const std::vector<std::string> lines = {"delete from chelovek", "where", "  Soc_nom = :OLD_Soc_nom"};
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) {
        if (!s.empty())
            s += '\n';
        s += l;
    }
    return s;
}

namespace {

// A side connection for the checks around a measurement; it only reads.
class Probe {
public:
    explicit Probe(const std::string& path)
    {
        // Without SQLITE_OPEN_CREATE a mistyped path is an error rather than a new, empty
        // database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("cannot open " + path + ": " + sqlite3_errmsg(db_));
    }
    ~Probe() { sqlite3_close(db_); }
    // Integers bind to ?1.., and `text`, when given, to the parameter after them.
    int64_t scalar(const std::string& sql, std::initializer_list<int64_t> ints = {}, const char* text = nullptr)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            fail("probe: " + std::string(sqlite3_errmsg(db_)));
        // SQLite numbers parameters from 1. After the loop, i is the number following the last
        // integer, which is where the text belongs.
        int i = 1;
        for (int64_t v : ints)
            sqlite3_bind_int64(s, i++, v);
        if (text)
            sqlite3_bind_text(s, i, text, -1, SQLITE_STATIC);
        // No row gives 0, and so does NULL, such as min(rowid) of an empty table. planApply uses
        // this 0 to recognise a missing row.
        int64_t v = 0;
        if (sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace

ApplyPlan planApply(const std::string& dbPath, const std::string& kind, int count)
{
    Probe p(dbPath);
    ApplyPlan plan;
    plan.kind = kind;
    plan.count = count;
    plan.marker = "Бенчмарков-" + std::to_string(getpid());
    plan.firstKey = p.scalar("SELECT min(rowid) FROM Chelovek");
    plan.maxKeyBefore = p.scalar("SELECT max(rowid) FROM Chelovek");
    // The key is found by position, so gaps in the numbering do no harm: for a count of 1000 the
    // offset is 999, and exactly 1000 rows lie between firstKey and lastKey. Inserts need no
    // existing rows, hence their exception below.
    plan.lastKey = p.scalar("SELECT rowid FROM Chelovek ORDER BY rowid LIMIT 1 OFFSET ?1", {count - 1});
    if (kind != "insert" && plan.lastKey == 0)
        fail("the table has fewer than " + std::to_string(count) + " rows");
    return plan;
}

void verifyApply(const std::string& dbPath, const ApplyPlan& plan)
{
    Probe p(dbPath);
    int64_t n = 0;
    if (plan.kind == "modify")
        n = p.scalar("SELECT count(*) FROM Chelovek WHERE rowid BETWEEN ?1 AND ?2 AND Famil = ?3",
                     {plan.firstKey, plan.lastKey}, plan.marker.c_str());
    else if (plan.kind == "insert")
        n = p.scalar("SELECT count(*) FROM Chelovek WHERE rowid > ?1 AND Famil = ?2", {plan.maxKeyBefore},
                     plan.marker.c_str());
    else
        n = plan.count - p.scalar("SELECT count(*) FROM Chelovek WHERE rowid BETWEEN ?1 AND ?2",
                                  {plan.firstKey, plan.lastKey});
    if (n != plan.count)
        fail("the apply of " + std::to_string(plan.count) + " " + plan.kind + " changes wrote " + std::to_string(n));
}

// Only whole multiples are shortened, so no label hides a remainder: 1500000 becomes "1500k", and
// 1500 stays "1500".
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
    std::vector<int64_t> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        const std::string given = item;
        int64_t mult = 1;
        if (!item.empty() && (item.back() == 'k' || item.back() == 'K'))
            mult = 1000, item.pop_back();
        else if (!item.empty() && (item.back() == 'm' || item.back() == 'M'))
            mult = 1000000, item.pop_back();
        size_t used = 0;
        int64_t n = 0;
        try {
            n = std::stoll(item, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole item must be consumed: "1.5M" loses its suffix, stoll then stops after one of
        // the three characters of "1.5", and the item is refused. Empty items, as in "1k,,2k",
        // fail too. The message shows `given`, as the suffix is already cut from `item`.
        if (used == 0 || used != item.size() || n <= 0)
            fail("--sizes: not a size: " + given);
        v.push_back(n * mult);
    }
    if (v.empty())
        fail("--sizes: no sizes given");
    return v;
}

std::string cacheDir(const Args& args)
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CACHE_HOME counts as unset. With no HOME either, the folder is
    // /tmp/.cache/persons-bench.
    return args.get("cache", xdg && *xdg ? std::string(xdg) + "/persons-bench"
                                         : std::string(home ? home : "/tmp") + "/.cache/persons-bench");
}

namespace {

// Where the section starts and just past its end line; npos when `text` has
// no whole section.
std::pair<size_t, size_t> sectionBounds(const std::string& text)
{
    const size_t begin = text.find(kServerSectionBegin);
    if (begin == std::string::npos)
        return {std::string::npos, std::string::npos};
    size_t end = text.find(kServerSectionEnd, begin);
    if (end == std::string::npos)
        return {std::string::npos, std::string::npos};
    end += std::string_view(kServerSectionEnd).size();
    // The line break belongs to the section, so that cutting it out and putting it back neither
    // loses nor adds a line.
    if (end < text.size() && text[end] == '\n')
        ++end;
    return {begin, end};
}

} // namespace

std::string serverSection(const std::string& text)
{
    const auto [begin, end] = sectionBounds(text);
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

std::string withServerSection(const std::string& text, const std::string& section)
{
    const auto [begin, end] = sectionBounds(text);
    // Text on both sides of the old section is kept. A begin marker without an end marker after it
    // counts as no section, and the new one is then appended.
    if (begin != std::string::npos)
        return text.substr(0, begin) + section + text.substr(end);
    if (text.empty())
        return section;
    // Either ending leaves one blank line before the section. The empty text is handled above
    // because back() needs at least one character.
    return text + (text.back() == '\n' ? "\n" : "\n\n") + section;
}

namespace {

std::string firstMatch(const char* file, const char* prefix)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) {
            auto colon = line.find(':');
            // "MemTotal:   16 kB" yields "16 kB", while a line without a colon is returned whole,
            // its key included. A file that cannot be opened ends up at "unknown", like one with
            // no matching line.
            std::string v = colon == std::string::npos ? line : line.substr(colon + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "unknown";
}

} // namespace

std::string machineText()
{
    std::ostringstream o;
    o << "- cores (nproc): " << sysconf(_SC_NPROCESSORS_ONLN) << "\n";
    o << "- CPU: " << firstMatch("/proc/cpuinfo", "model name") << "\n";
    o << "- memory: " << firstMatch("/proc/meminfo", "MemTotal") << "\n";
    o << "- system: " << firstMatch("/etc/os-release", "PRETTY_NAME=") << "\n";
    // SQLite's version is asked of the library in use, while Qt's is the one this code was
    // compiled against.
    o << "- SQLite " << sqlite3_libversion() << ", Qt " << QT_VERSION_STR << "\n";
    return o.str();
}

std::string runDate()
{
    char b[64];
    const std::time_t t = std::time(nullptr);
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    return b;
}

std::string machineLoadNote()
{
    const char* note = std::getenv("PERSONS_BENCH_LOAD_NOTE");
    if (note && *note)
        return std::string(note) + " The ratios within one run are what counts.";
    return "What else the machine ran meanwhile is not known: the ratios within one run are what counts.";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    // For a missing file nothing is copied and only the stream's error state is set, so str()
    // still returns an empty string. The driver's first run, with no results file yet, depends on
    // this.
    o << in.rdbuf();
    return o.str();
}

} // namespace bench

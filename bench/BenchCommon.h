#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QWidget;

namespace bench {

// The arguments of one command as key=value pairs ("--rows 1000" and
// "--rows=1000" both work); a bare "--flag" has the value "1".
class Args {
public:
    Args(int argc, char** argv, int first);
    bool has(const std::string& key) const { return values_.count(key) != 0; }
    std::string get(const std::string& key, const std::string& fallback = {}) const;
    // The value, or a failure naming the missing argument.
    std::string need(const std::string& key) const;
    int64_t number(const std::string& key, int64_t fallback) const;

private:
    std::map<std::string, std::string> values_;
};

// The measured part of one measurement: wall time, and under callgrind the
// instructions of exactly this part (the process runs with instrumentation
// off until here, so start-up and set-up cost neither time nor counts).
class Region {
public:
    void start();
    // Notes the time of a point inside the region (the end of the work before
    // the paint), reported beside the region's own time.
    void mark() { tm_ = std::chrono::steady_clock::now(); }
    void stop();
    // A part of the region that its figure leaves out (it is measured in
    // another figure), taken from both times.
    void leaveOut(double ms) { leftOutMs_ += ms; }
    double milliseconds() const;
    // Until mark(); negative when there was none.
    double millisecondsToMark() const;

private:
    std::chrono::steady_clock::time_point t0_, tm_, t1_;
    double leftOutMs_ = 0;
};

// The process's peak resident memory so far, in KiB (ru_maxrss only grows,
// which is why every figure is measured in a process of its own).
long peakRssKb();

// Every measurement ends by printing one line that the driver reads:
//   RESULT ms=<time of the region> rss_kb=<peak> [unpainted_ms=<time to the mark>] [rows=<rows on screen>]
// rowsOnScreen < 0 leaves the rows out; `extra` (" key=value ...") is added
// to the line as it is.
void printResult(const Region& r, int rowsOnScreen = -1, const std::string& extra = {});

// Repaints the whole grid synchronously: every visible cell, the headers and
// the scroll bars, whatever the operation changed.
void paintNow(QWidget* grid);

// What the window does after a user's step: the event loop runs once, and Qt
// paints what the step invalidated and nothing else (a view that scrolled
// blits its pixels and paints only the rows that came in; an item view first
// lays out what its model told it). Returns the number of widget paint events
// it took, so that a run can show that something was painted.
int paintAsLived();

// Counts the paint events that reach any widget, for paintAsLived().
void countPaints();

[[noreturn]] void fail(const std::string& message);

// The rows per screen that the floor reads: more than the person grids show
// at their form size (four), so the floor never reads less than a screen.
inline constexpr int kFloorScreen = 10;
inline constexpr int kSteps = 1000;

// The statements that write the query's changes, line by line, exactly as the
// form's UpdateSQL1 holds them.
const std::vector<std::string>& modifySqlLines();
const std::vector<std::string>& insertSqlLines();
const std::vector<std::string>& deleteSqlLines();
std::string joinLines(const std::vector<std::string>& lines);

// Checks, after a measurement and outside its region, that an apply really
// wrote what it was given: `count` changes of `kind` ("modify", "insert",
// "delete") on the first rows (keys firstKey..lastKey) or after maxKeyBefore.
// Every changed or inserted row gets the surname `marker`, which names the
// process, so that rows written by an earlier measurement on the same file
// are not counted.
struct ApplyPlan {
    std::string kind;
    int count = 0;
    std::string marker;
    int64_t firstKey = 0;
    int64_t lastKey = 0;
    int64_t maxKeyBefore = 0;
};
// The keys of the first `count` rows and the largest key, read with sqlite3.
ApplyPlan planApply(const std::string& dbPath, const std::string& kind, int count);
void verifyApply(const std::string& dbPath, const ApplyPlan& plan);

// A table size as the results name it: 1k, 100k, 1M, 10M.
std::string sizeLabel(int64_t rows);
// "1k,100k,1M" as row counts; a bad item ends the run with a message.
std::vector<int64_t> parseSizes(const std::string& text);

// Where the SQLite person tables are kept between runs: --cache, else
// $XDG_CACHE_HOME/persons-bench, else ~/.cache/persons-bench.
std::string cacheDir(const Args& args);

// The server run's tables live in the SQLite run's results file too, between
// these two lines; either run rewrites only its own part of the file.
inline constexpr const char* kServerSectionBegin = "<!-- the server run's results: begin -->";
inline constexpr const char* kServerSectionEnd = "<!-- the server run's results: end -->";
// The server run's section of `text`, markers included; empty when it has none.
std::string serverSection(const std::string& text);
// `text` with its server run's section replaced by `section` (which has its
// markers), or with `section` appended when `text` has none.
std::string withServerSection(const std::string& text, const std::string& section);
// The machine a run measured on, as a list (cores, CPU, memory, system,
// SQLite's and Qt's versions), and the time of the run.
std::string machineText();
std::string runDate();
// What the results say of other work on the machine while the run went on:
// PERSONS_BENCH_LOAD_NOTE when the one who runs it says, else that nothing is known.
std::string machineLoadNote();

// The file's text; empty when it does not exist.
std::string readText(const std::string& path);

} // namespace bench

// The floor: what the sqlite3 C library costs with nothing above it. Each
// operation reads or writes what the user's action needs and nothing more,
// and keeps what it reads (as text) so that nothing is optimised away.
#include "Runs.h"

#include "BenchCommon.h"

#include <sqlite3.h>
#include <string>
#include <vector>

namespace bench {

namespace {

// Times bare sqlite3 calls for one chosen user action: opening a database, reading the first,
// last, next or middle rows, scanning a table, or applying a batch of changes. runFloor picks the
// action from its arguments, and each branch places the Region's start and stop itself, which
// decides what counts as cost. The connection class owns the database handle and each statement
// prepared through it, so statements must not be used after it goes out of scope. Rows read are
// collected in a list that is checked at the end, while a batch of changes is checked row by row
// and again by verifyApply.
class Floor {
public:
    explicit Floor(const std::string& path)
    {
        // Without SQLITE_OPEN_CREATE a wrong path is an error instead of a new empty database.
        // NOMUTEX drops the connection's own locking, so only one thread at a time may use it.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            fail("cannot open " + path + ": " + sqlite3_errmsg(db_));
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Floor()
    {
        // Statements go first, because sqlite3_close refuses with SQLITE_BUSY while any statement
        // is still unfinalized.
        for (sqlite3_stmt* s : owned_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // The returned statement belongs to this object; callers reset it but must not finalize it, or
    // the destructor would do so a second time.
    sqlite3_stmt* prepare(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &s, nullptr) != SQLITE_OK)
            fail("floor: " + std::string(sqlite3_errmsg(db_)) + " in " + sql);
        owned_.push_back(s);
        return s;
    }
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(std::string("floor: ") + sqlite3_errmsg(db_));
    }
    void step(sqlite3_stmt* s)
    {
        const int rc = sqlite3_step(s);
        // A write ends in SQLITE_DONE, while a query with a row to give returns SQLITE_ROW; both
        // count as success here.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            fail("floor: " + std::string(sqlite3_errmsg(db_)));
    }
    int64_t changes() { return sqlite3_changes64(db_); }

    // Steps `s` to its end, keeping each row's values as text; returns the
    // last row's first column (its key).
    int64_t readRows(sqlite3_stmt* s, std::vector<std::string>& keep)
    {
        int64_t key = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            key = sqlite3_column_int64(s, 0);
            const int n = sqlite3_column_count(s);
            for (int c = 0; c < n; ++c) {
                // The text must be fetched before its byte count, since this call may convert the
                // value and the count is that of the converted form. A NULL column gives a null
                // pointer and is kept as an empty string.
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                keep.emplace_back(t ? t : "", size_t(sqlite3_column_bytes(s, c)));
            }
        }
        if (rc != SQLITE_DONE)
            fail("floor: " + std::string(sqlite3_errmsg(db_)));
        // The reset ends the read and lets the caller bind new values. With no rows the returned
        // key stays 0.
        sqlite3_reset(s);
        return key;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> owned_;
};

// The rowid comes first because readRows returns column 0 as the key. The strict comparison lets
// that key be passed straight back to get the following row.
const char* kAfter = "SELECT rowid, * FROM Chelovek WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";

int bindIndex(sqlite3_stmt* s, const char* name)
{
    const int i = sqlite3_bind_parameter_index(s, name);
    // SQLite numbers parameters from 1 and returns 0 for an unknown name. The name must include
    // its leading colon.
    if (i == 0)
        fail(std::string("floor: no parameter ") + name);
    return i;
}

void bindText(sqlite3_stmt* s, int i, const std::string& t)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may change or die after the
    // call.
    sqlite3_bind_text(s, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
}

// The same statements, and the same values, that the query's apply sends.
void apply(Floor& f, const ApplyPlan& plan, Region& r)
{
    std::vector<int64_t> keys;
    {
        // The keys are gathered before the clock starts, so finding the rows is not part of the
        // measured cost.
        sqlite3_stmt* k = f.prepare("SELECT rowid FROM Chelovek ORDER BY rowid LIMIT ?1");
        sqlite3_bind_int(k, 1, plan.count);
        while (sqlite3_step(k) == SQLITE_ROW)
            keys.push_back(sqlite3_column_int64(k, 0));
        sqlite3_reset(k);
    }
    const std::string& marker = plan.marker;
    if (plan.kind == "modify") {
        sqlite3_stmt* s = f.prepare(joinLines(modifySqlLines()));
        const int famil = bindIndex(s, ":Famil"), otch = bindIndex(s, ":Otchest"), kp = bindIndex(s, ":Kod_predp"),
                  dolg = bindIndex(s, ":Dolgnost"), ka = bindIndex(s, ":Kod_addresa"), zan = bindIndex(s, ":Zan"),
                  imya = bindIndex(s, ":Imya"), old = bindIndex(s, ":OLD_Soc_nom");
        // The row's other values, as the pending change carries them.
        sqlite3_stmt* read = f.prepare("SELECT Imya, Otchest, Kod_predp, Dolgnost, Kod_addresa, Zan FROM Chelovek "
                                       "WHERE rowid >= ?1 ORDER BY rowid LIMIT ?2");
        struct Old {
            std::string imya, otch, dolg, zan;
            int64_t kp, ka;
        };
        std::vector<Old> olds;
        olds.reserve(keys.size());
        // Starting at the first key with the same order and limit makes olds[i] describe the row
        // keys[i].
        sqlite3_bind_int64(read, 1, keys.front());
        sqlite3_bind_int(read, 2, plan.count);
        auto text = [&](int c) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(read, c));
            return std::string(t ? t : "");
        };
        // The members follow the struct's order, not the query's: columns 0, 1, 3 and 5 are text,
        // 2 and 4 are integers.
        while (sqlite3_step(read) == SQLITE_ROW)
            olds.push_back({text(0), text(1), text(3), text(5), sqlite3_column_int64(read, 2),
                            sqlite3_column_int64(read, 4)});
        sqlite3_reset(read);
        r.start();
        // IMMEDIATE takes the write lock here, so waiting for another writer happens at this point
        // and not midway. One transaction around the loop means one commit for the whole batch.
        f.exec("BEGIN IMMEDIATE");
        for (size_t i = 0; i < keys.size(); ++i) {
            const Old& o = olds[i];
            bindText(s, famil, marker);
            bindText(s, imya, o.imya);
            bindText(s, otch, o.otch);
            sqlite3_bind_int64(s, kp, o.kp);
            bindText(s, dolg, o.dolg);
            sqlite3_bind_int64(s, ka, o.ka);
            bindText(s, zan, o.zan);
            sqlite3_bind_int64(s, old, keys[i]);
            f.step(s);
            // A statement must be reset before the next pass can bind to it again.
            sqlite3_reset(s);
            // An update whose key matches no row still ends in SQLITE_DONE, so only the change
            // count reveals it.
            if (f.changes() != 1)
                fail("floor: update failed");
        }
        f.exec("COMMIT");
    } else if (plan.kind == "insert") {
        sqlite3_stmt* s = f.prepare(joinLines(insertSqlLines()));
        const int famil = bindIndex(s, ":Famil"), otch = bindIndex(s, ":Otchest"), kp = bindIndex(s, ":Kod_predp"),
                  dolg = bindIndex(s, ":Dolgnost"), ka = bindIndex(s, ":Kod_addresa"), zan = bindIndex(s, ":Zan"),
                  imya = bindIndex(s, ":Imya");
        r.start();
        f.exec("BEGIN IMMEDIATE");
        for (int i = 0; i < plan.count; ++i) {
            bindText(s, famil, marker);
            // Only :Famil carries a value, the marker; the other columns are bound as NULL.
            sqlite3_bind_null(s, imya);
            sqlite3_bind_null(s, otch);
            sqlite3_bind_null(s, kp);
            sqlite3_bind_null(s, dolg);
            sqlite3_bind_null(s, ka);
            sqlite3_bind_null(s, zan);
            f.step(s);
            sqlite3_reset(s);
            if (f.changes() != 1)
                fail("floor: insert failed");
        }
        f.exec("COMMIT");
    } else {
        // Any kind other than modify or insert ends up here.
        sqlite3_stmt* s = f.prepare(joinLines(deleteSqlLines()));
        const int old = bindIndex(s, ":OLD_Soc_nom");
        r.start();
        f.exec("BEGIN IMMEDIATE");
        for (int64_t k : keys) {
            sqlite3_bind_int64(s, old, k);
            f.step(s);
            sqlite3_reset(s);
            if (f.changes() != 1)
                fail("floor: delete failed");
        }
        f.exec("COMMIT");
    }
    r.stop();
}

} // namespace

int runFloor(const Args& args)
{
    const std::string path = args.need("db");
    const std::string op = args.need("op");
    std::vector<std::string> keep;
    Region r;
    if (op == "open") {
        // Here the clock starts before the connection exists, so opening the file is counted; the
        // other operations open it first. Closing falls after the stop.
        r.start();
        Floor f(path);
        sqlite3_stmt* s = f.prepare(kAfter);
        sqlite3_bind_int64(s, 1, INT64_MIN);
        sqlite3_bind_int(s, 2, kFloorScreen);
        f.readRows(s, keep);
        r.stop();
    } else if (op == "last") {
        Floor f(path);
        r.start();
        sqlite3_stmt* s = f.prepare("SELECT rowid, * FROM Chelovek ORDER BY rowid DESC LIMIT ?1");
        sqlite3_bind_int(s, 1, kFloorScreen);
        f.readRows(s, keep);
        r.stop();
    } else if (op == "next") {
        // One row per step, the statement reset between steps: nothing stays
        // open between two user actions, the rule the engine also keeps.
        Floor f(path);
        sqlite3_stmt* s = f.prepare(kAfter);
        const int steps = int(args.number("steps", kSteps));
        r.start();
        // The smallest integer sorts before any ordinary key, so the first step finds the first
        // row. With rowids 1, 2, 3 the later steps bind 1 and then 2.
        int64_t key = INT64_MIN;
        for (int i = 0; i < steps; ++i) {
            keep.clear();
            sqlite3_bind_int64(s, 1, key);
            sqlite3_bind_int(s, 2, 1);
            key = f.readRows(s, keep);
        }
        r.stop();
    } else if (op == "middle") {
        Floor f(path);
        r.start();
        // Two separate subqueries let SQLite find each end by a direct seek; min and max in one
        // SELECT would scan the table.
        sqlite3_stmt* range = f.prepare("SELECT (SELECT min(rowid) FROM Chelovek), (SELECT max(rowid) FROM Chelovek)");
        f.step(range);
        const int64_t lo = sqlite3_column_int64(range, 0), hi = sqlite3_column_int64(range, 1);
        sqlite3_reset(range);
        sqlite3_stmt* s = f.prepare(kAfter);
        // Halving the distance avoids adding two large rowids. The final -1 offsets the strict
        // comparison: for 1 to 1000 it binds 1 + 499 - 1 = 499, so reading starts at rowid 500.
        sqlite3_bind_int64(s, 1, lo + (hi - lo) / 2 - 1);
        sqlite3_bind_int(s, 2, kFloorScreen);
        f.readRows(s, keep);
        r.stop();
    } else if (op == "scan") {
        Floor f(path);
        r.start();
        sqlite3_stmt* s = f.prepare("SELECT * FROM Chelovek");
        size_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < 8; ++c) {
                // Asking for the text forces the conversion, so the bytes added next are those of
                // the text form.
                sqlite3_column_text(s, c);
                bytes += size_t(sqlite3_column_bytes(s, c));
            }
        sqlite3_reset(s);
        r.stop();
        keep.push_back(std::to_string(bytes));
    } else if (op == "apply") {
        const ApplyPlan plan = planApply(path, args.need("kind"), int(args.number("count", 1000)));
        {
            // This scope closes the connection before verifyApply looks at the database.
            Floor f(path);
            apply(f, plan, r);
        }
        verifyApply(path, plan);
    } else {
        fail("floor: unknown --op " + op);
    }
    // An apply keeps no rows, so it is exempt from this check.
    if (keep.empty() && op != "apply")
        fail("floor: read nothing");
    printResult(r);
    return 0;
}

} // namespace bench

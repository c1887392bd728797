// SQLite abandons the apply's whole transaction by itself: a NOT NULL
// constraint whose conflict clause is ROLLBACK, a trigger that raises
// ROLLBACK, a disk that fills up in the middle of a statement. The user sees
// exactly one box with the engine's own text and that nothing was written,
// then the apply ends silently; every change stays pending, and a later apply
// lands each exactly once.

#include "FaultTestSupport.h"

#include <iostream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace faulttest;
using namespace Qt::Literals::StringLiterals;

namespace {

const std::string kNothingWritten =
    "\nNothing was written: the database rolled the whole apply back, and every change is still pending.";

class AutoRollback : public ProgramDataSets {
protected:
    // Three pending changes: a modify, a delete and an insert.
    db::TQuery& queryWithThreeChanges()
    {
        db::TQuery& q = openProgramQuery();
        change(q, "Иванов", "Imya", u"Иоанн"_s);
        moveTo(q, "Попова");
        q.remove();
        addRow(q, u"Орлов"_s);
        return q;
    }
    static std::vector<TUpdateKind> kinds(const db::TQuery& q)
    {
        std::vector<TUpdateKind> out;
        for (const auto* c : q.pending().inOrder())
            out.push_back(c->kind);
        return out;
    }
    void expectAbandoned(db::TQuery& q, const Texts& before, const std::vector<std::string>& pending,
                         const std::string& engineText)
    {
        EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); }));
        ASSERT_EQ(reported.texts.size(), 1u) << (reported.texts.empty() ? "" : reported.texts[1]);
        EXPECT_EQ(reported.texts[0], engineText + kNothingWritten);
        EXPECT_FALSE(reported.isDatabaseError[0]);
        EXPECT_EQ(fileRows(), before);
        EXPECT_EQ(pendingChanges(q), pending);
        EXPECT_FALSE(q.connection()->inTransaction());
    }
    // After the cause is mended, one more apply writes every change once.
    void expectLandsOnce(db::TQuery& q)
    {
        reported.texts.clear();
        q.applyUpdates();
        EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
        EXPECT_FALSE(q.updatesPending());
        EXPECT_EQ(testutil::queryText(dbPath, "SELECT Imya FROM Chelovek WHERE Famil = 'Иванов'"), (Texts{{"Иоанн"}}));
        EXPECT_EQ(testutil::queryText(dbPath, "SELECT count(*) FROM Chelovek WHERE Famil = 'Попова'"), (Texts{{"0"}}));
        EXPECT_EQ(testutil::queryText(dbPath, "SELECT count(*) FROM Chelovek WHERE Famil = 'Орлов'"), (Texts{{"1"}}));
        EXPECT_EQ(fileCount(), 12);
        // And nothing is left to land twice.
        q.applyUpdates();
        EXPECT_EQ(fileCount(), 12);
    }
};

TEST_F(AutoRollback, NotNullWithConflictClauseRollback)
{
    testutil::execScript(dbPath,
                         "ALTER TABLE Chelovek RENAME TO Demo;"
                         "CREATE TABLE Chelovek (Soc_nom INTEGER PRIMARY KEY AUTOINCREMENT, Famil TEXT NOT NULL,"
                         " Imya TEXT, Otchest TEXT, Kod_predp INTEGER, Dolgnost TEXT, Kod_addresa INTEGER,"
                         " Zan TEXT NOT NULL ON CONFLICT ROLLBACK DEFAULT 'штатный');"
                         "INSERT INTO Chelovek SELECT Soc_nom, Famil, Imya, Otchest, Kod_predp, Dolgnost, Kod_addresa,"
                         " coalesce(Zan, 'штатный') FROM Demo; DROP TABLE Demo");
    db::TQuery& q = queryWithThreeChanges();
    // The status has a default, so the field lets it be cleared; the table
    // refuses the NULL that the update statement then writes.
    change(q, "Петрова", "Zan", QString());
    const Texts before = fileRows();
    const std::vector<std::string> pending = pendingChanges(q);
    ASSERT_EQ(pending.size(), 4u);

    expectAbandoned(q, before, pending, "Field value required: NOT NULL constraint failed: Chelovek.Zan");

    change(q, "Петрова", "Zan", u"штатный"_s);
    expectLandsOnce(q);
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Zan FROM Chelovek WHERE Famil = 'Петрова'"), (Texts{{"штатный"}}));
}

TEST_F(AutoRollback, TriggerRaisingRollback)
{
    testutil::execScript(dbPath, "CREATE TRIGGER Nobody_leaves BEFORE DELETE ON Chelovek"
                                 " BEGIN SELECT RAISE(ROLLBACK, 'Увольнение запрещено приказом № 5'); END");
    db::TQuery& q = queryWithThreeChanges();
    const Texts before = fileRows();
    const std::vector<std::string> pending = pendingChanges(q);
    ASSERT_EQ(kinds(q), (std::vector<TUpdateKind>{TUpdateKind::ukModify, TUpdateKind::ukDelete, TUpdateKind::ukInsert}));

    expectAbandoned(q, before, pending, "Constraint violated: Увольнение запрещено приказом № 5");
    // Again, as long as the cause stays.
    reported.texts.clear();
    reported.isDatabaseError.clear();
    expectAbandoned(q, before, pending, "Constraint violated: Увольнение запрещено приказом № 5");

    testutil::execSql(dbPath, "DROP TRIGGER Nobody_leaves");
    expectLandsOnce(q);
}

// A full disk: SQLite may roll back the statement only or the whole
// transaction. Either way the report says what happened, and what the file
// holds agrees with it.
class DiskFull : public AutoRollback {
protected:
    // Pending changes whose values do not fit in what is left.
    db::TQuery& queryThatFillsTheDisk()
    {
        db::TQuery& q = openProgramQuery();
        change(q, "Иванов", "Imya", u"Иоанн"_s);
        for (int i = 0; i < 6; ++i) {
            q.insert();
            q.fieldByName("Famil").setAsString(u"Орлов"_s);
            q.fieldByName("Zan").setAsString(QString(60000, QChar(u'ж')));
            q.post();
        }
        return q;
    }
    // The outcome, checked against the file; returns which it was.
    std::string expectTruthfulOutcome(db::TQuery& q, const Texts& before, size_t pendingBefore,
                                      const std::string& full)
    {
        std::optional<std::string> thrownText;
        bool aborted = false;
        try {
            q.applyUpdates();
        } catch (const db::EAbort&) {
            aborted = true;
        } catch (const engine::EDBEngineError& e) {
            thrownText = e.what();
        }
        EXPECT_FALSE(q.connection()->inTransaction());
        std::string outcome;
        if (thrownText) {
            // COMMIT failed: the apply's error is the one box.
            outcome = "the commit failed and nothing was written";
            EXPECT_EQ(*thrownText, full + kNothingWritten);
            EXPECT_TRUE(reported.texts.empty());
            EXPECT_EQ(fileRows(), before);
            EXPECT_EQ(q.pending().size(), pendingBefore);
        } else if (reported.texts.size() == 1 && reported.texts[0] == full + kNothingWritten) {
            EXPECT_TRUE(aborted);
            outcome = "SQLite rolled the whole transaction back";
            EXPECT_EQ(fileRows(), before);
            EXPECT_EQ(q.pending().size(), pendingBefore);
        } else {
            // Only the failing statement: the changes before it are written,
            // it and those after it wait, each exactly once in one place.
            outcome = "SQLite rolled back the failing statement only";
            EXPECT_TRUE(aborted);
            EXPECT_EQ(reported.texts, std::vector<std::string>{full});
            const size_t written = pendingBefore - q.pending().size();
            EXPECT_GE(written, 1u);
            EXPECT_EQ(testutil::queryText(dbPath, "SELECT Imya FROM Chelovek WHERE Famil = 'Иванов'"),
                      (Texts{{"Иоанн"}}));
            EXPECT_EQ(size_t(fileCount()), 12 + written - 1);
        }
        std::cout << "[ outcome  ] " << outcome << std::endl;
        RecordProperty("outcome", outcome);
        return outcome;
    }
};

TEST_F(DiskFull, ThroughTheMaximalPageCount)
{
    db::TQuery& q = queryThatFillsTheDisk();
    const Texts before = fileRows();
    const size_t pendingBefore = q.pending().size();
    sqlite3* db = handle(q);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const int pages = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pages + 40)).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    expectTruthfulOutcome(q, before, pendingBefore, "I/O error on the database " + dbPath + ": database or disk is full");

    ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr), SQLITE_OK);
    reported.texts.clear();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(fileCount(), 18);
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT count(*) FROM Chelovek WHERE Famil = 'Орлов'"), (Texts{{"6"}}));
}

// A real file system that fills up: a small tmpfs, where mounting works
// (as root, or where the test may mount).
TEST_F(DiskFull, OnASmallTmpfs)
{
    testutil::TempDir mnt;
    if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt.path()};

    // The person database moves onto the small file system.
    engine::Connection::closeAll();
    const std::string small = mnt.file("persons.db");
    testutil::makePersonDatabase(small);
    dbPath = small;
    testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", dbPath) + "busy_timeout = 100\n");
    db::TQuery& q = queryThatFillsTheDisk();
    const Texts before = fileRows();
    const size_t pendingBefore = q.pending().size();
    // Leave about 150 KB free: less than the new rows need.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(mnt.path().c_str(), &fs), 0);
    const long long freeBytes = (long long)fs.f_bavail * (long long)fs.f_frsize;
    testutil::writeFile(mnt.file("filler"), std::string(size_t(std::max(0LL, freeBytes - 150 * 1024)), 'x'));

    expectTruthfulOutcome(q, before, pendingBefore,
                          "I/O error on the database " + dbPath + ": database or disk is full");

    ::unlink(mnt.file("filler").c_str());
    reported.texts.clear();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(fileCount(), 18);
    engine::Connection::closeAll();
    dataSets.clear();
}

} // namespace

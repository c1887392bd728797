// The database file deleted, moved or replaced by another program while the
// program has it open. What is written then would never reach the file at
// the path, so every write on that connection is refused with an error that
// names the path, and the data sets keep what the user typed and what the
// buffer holds. Each fault is done in WAL mode and in rollback-journal mode.

#include "FaultTestSupport.h"

#include <cstdio>
#include <unistd.h>

using namespace faulttest;
using namespace Qt::Literals::StringLiterals;

namespace {

enum class Fault { UnlinkFile, UnlinkFileWalAndShm, RenameAnotherOver, RenameAway };

struct MovedCase {
    const char* name;
    Fault fault;
    bool wal;
};

void PrintTo(const MovedCase& c, std::ostream* os) { *os << c.name; }

class MovedDatabase : public ProgramDataSets, public ::testing::WithParamInterface<MovedCase> {
protected:
    std::string movedError() const
    {
        return "The database file " + dbPath
            + " was moved, deleted or replaced while the program had it open: nothing was written to it, and "
              "nothing will be until the program is started again";
    }

    // Opens Table1 with the file in the case's journal mode. The engine
    // switches a file to WAL; a reader of another program holding the file
    // keeps it in rollback-journal mode, as a file system without shared
    // memory would.
    db::TTable& openTable()
    {
        db::TTable& t = makeTable();
        if (GetParam().wal) {
            t.open();
        } else {
            testutil::execSql(dbPath, "PRAGMA journal_mode=DELETE");
            testutil::RawDb reader(dbPath);
            reader.exec("BEGIN");
            reader.query("SELECT count(*) FROM Chelovek");
            t.open();
            reader.exec("COMMIT");
        }
        EXPECT_EQ(testutil::queryValue(dbPath, "PRAGMA journal_mode"),
                  Value::text(GetParam().wal ? "wal" : "delete"));
        return t;
    }

    void doFault()
    {
        switch (GetParam().fault) {
        case Fault::UnlinkFile:
            ASSERT_EQ(::unlink(dbPath.c_str()), 0);
            break;
        case Fault::UnlinkFileWalAndShm:
            ASSERT_EQ(::unlink(dbPath.c_str()), 0);
            for (const char* suffix : {"-wal", "-shm", "-journal"})
                ::unlink((dbPath + suffix).c_str());
            break;
        case Fault::RenameAnotherOver:
            testutil::makePersonDatabase(dir.file("other.db"), false);
            ASSERT_EQ(std::rename(dir.file("other.db").c_str(), dbPath.c_str()), 0);
            break;
        case Fault::RenameAway:
            ASSERT_EQ(std::rename(dbPath.c_str(), dir.file("moved.db").c_str()), 0);
            for (const char* suffix : {"-wal", "-shm"})
                std::rename((dbPath + suffix).c_str(), (dir.file("moved.db") + suffix).c_str());
            break;
        }
    }

    // What is at the path and at the moved file's new place now.
    Texts filesNow() const
    {
        Texts out;
        for (const std::string& path : {dbPath, dir.file("moved.db")}) {
            if (!testutil::fileExists(path)) {
                out.push_back({path + ": (none)"});
                continue;
            }
            for (auto row : testutil::queryText(path, "SELECT * FROM Chelovek ORDER BY Soc_nom"))
                out.push_back(row);
        }
        return out;
    }
};

TEST_P(MovedDatabase, EveryWriteIsRefusedNamingThePathAndNothingIsLost)
{
    db::TTable& t = openTable();
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    addRow(q, u"Орлов"_s);
    const std::vector<std::string> pending = pendingChanges(q);
    ASSERT_EQ(pending.size(), 2u);
    t.first();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петренко"_s);

    doFault();
    const Texts files = filesNow();

    // Twice each: the refusal holds for every later write, not only the first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(expectEngineError([&] { t.post(); }, ErrorKind::IO), movedError());
        EXPECT_EQ(t.state(), db::TDataSetState::dsEdit);
        EXPECT_EQ(famil(t), "Петренко");

        EXPECT_EQ(expectEngineError([&] { q.applyUpdates(); }, ErrorKind::IO), movedError());
        EXPECT_EQ(pendingChanges(q), pending);
        EXPECT_TRUE(q.updatesPending());
        EXPECT_FALSE(q.connection()->inTransaction());
        EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
        EXPECT_EQ(filesNow(), files);
    }

    // A delete and a new row in the table section are refused the same way.
    t.cancel();
    EXPECT_EQ(expectEngineError([&] { t.remove(); }, ErrorKind::IO), movedError());
    EXPECT_EQ(t.state(), db::TDataSetState::dsBrowse);
    t.insert();
    t.fieldByName("Famil").setAsString(u"Новиков"_s);
    EXPECT_EQ(expectEngineError([&] { t.post(); }, ErrorKind::IO), movedError());
    EXPECT_EQ(t.state(), db::TDataSetState::dsInsert);
    EXPECT_EQ(filesNow(), files);

    // Reading goes on from the file that was opened.
    t.cancel();
    t.first();
    EXPECT_EQ(famil(t), "Иванов");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MovedDatabase,
    ::testing::Values(MovedCase{"WalUnlinkFile", Fault::UnlinkFile, true},
                      MovedCase{"WalUnlinkFileWalAndShm", Fault::UnlinkFileWalAndShm, true},
                      MovedCase{"WalRenameAnotherDatabaseOver", Fault::RenameAnotherOver, true},
                      MovedCase{"WalRenameAway", Fault::RenameAway, true},
                      MovedCase{"RollbackJournalUnlinkFile", Fault::UnlinkFile, false},
                      MovedCase{"RollbackJournalUnlinkFileAndJournal", Fault::UnlinkFileWalAndShm, false},
                      MovedCase{"RollbackJournalRenameAnotherDatabaseOver", Fault::RenameAnotherOver, false},
                      MovedCase{"RollbackJournalRenameAway", Fault::RenameAway, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a fault, the check lets every write through, and a file replaced
// by a copy of itself is still another file.
TEST_F(ProgramDataSets, AFileInPlaceIsWrittenAndACopyRenamedOverItIsNot)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петренко"_s);
    t.post();
    EXPECT_EQ(fileFamil(1), "Петренко");

    testutil::execSql(dbPath, "PRAGMA wal_checkpoint(TRUNCATE)");
    testutil::writeFile(dir.file("copy.db"), testutil::readFile(dbPath));
    ASSERT_EQ(std::rename(dir.file("copy.db").c_str(), dbPath.c_str()), 0);
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петров"_s);
    const std::string text = expectEngineError([&] { t.post(); }, ErrorKind::IO);
    EXPECT_NE(text.find(dbPath + " was moved, deleted or replaced"), std::string::npos) << text;
    EXPECT_EQ(fileFamil(1), "Петренко");
}

} // namespace

// Files the unprivileged user may not write: a read-only database file, and a
// database in a folder where no journal can be made. Run as that user (root
// ignores file modes). Each write is refused with an error naming the file;
// the table section keeps the edit, the query section its whole buffer, and
// the file is unchanged.

#include "FaultTestSupport.h"

#include <sys/stat.h>

using namespace faulttest;
using namespace Qt::Literals::StringLiterals;

namespace {

// One row of the table: the modes put on the database file and its folder, and the error that both
// a direct post and an apply must then give.
struct FileModeCase {
    const char* name;
    mode_t fileMode;
    mode_t folderMode;
    ErrorKind kind;
    std::string text;  // {db} stands for the database's path
    std::string applySuffix = {};  // what the apply's box adds to it
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the
// struct.
void PrintTo(const FileModeCase& c, std::ostream* os) { *os << c.name; }

class FileModes : public ::testing::TestWithParam<FileModeCase> {};

TEST_P(FileModes, WritesAreRefusedNamingTheFileAndNothingIsLost)
{
    const FileModeCase c = GetParam();
    testutil::withFileModes(
        [&](const std::string& dir) {
            // The folder starts out writable because the database has yet to be created in it; the
            // mode under test comes last.
            ASSERT_EQ(::mkdir((dir + "/data").c_str(), 0755), 0);
            const std::string db = testutil::makePersonDatabase(dir + "/data/persons.db");
            // In DELETE mode SQLite creates a rollback journal beside the database for a write,
            // which is what makes the folder's mode matter.
            testutil::execSql(db, "PRAGMA journal_mode=DELETE");
            // The alias holds a relative path while the expected errors hold the full one, so the
            // engine has to resolve it before naming the file.
            testutil::writeFile(dir + "/aliases.ini",
                                testutil::aliasSection("Lab 2 v2", "data/persons.db") + "busy_timeout = 100\n");
            ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), 0644), 0);
            // chmod sets the modes exactly, whereas those given at creation are cut by the umask.
            ASSERT_EQ(::chmod(db.c_str(), c.fileMode), 0);
            ASSERT_EQ(::chmod((dir + "/data").c_str(), c.folderMode), 0);
        },
        [&](const std::string& dir) {
            ::setenv("DBENGINE_CONFIG", (dir + "/aliases.ini").c_str(), 1);
            engine::Connection::closeAll();
            const std::string db = dir + "/data/persons.db";
            std::string expected = c.text;
            // Each text must contain {db}: if find returned npos, replace would throw
            // std::out_of_range. With dir "/tmp/a" the text begins "The database
            // /tmp/a/data/persons.db is read-only".
            expected.replace(expected.find("{db}"), 4, db);
            const Texts before = testutil::queryText(db, "SELECT * FROM Chelovek ORDER BY Soc_nom");
            {
                // The table has no cached updates, so post itself meets the refusal, and the
                // record must stay in edit state with the typed surname.
                db::TTable t;
                t.setObjectName(u"Table1"_s);
                t.setDatabaseName(u"Lab 2 v2"_s);
                t.setTableName(u"Chelovek.DB"_s);
                t.open();
                t.edit();
                t.fieldByName("Famil").setAsString(u"Иванченко"_s);
                EXPECT_EQ(expectEngineError([&] { t.post(); }, c.kind), expected);
                EXPECT_EQ(t.state(), db::TDataSetState::dsEdit);
                EXPECT_EQ(t.fieldByName("Famil").asString(), u"Иванченко"_s);

                db::TQuery q;
                q.setObjectName(u"Query1"_s);
                q.setDatabaseName(u"Lab 2 v2"_s);
                q.setSql({u"Select * FROM Chelovek"_s});
                q.setRequestLive(true);
                // With cached updates the two posts below only fill the buffer and succeed; the
                // file is first written to in applyUpdates.
                q.setCachedUpdates(true);
                db::TUpdateSQL u;
                u.setObjectName(u"UpdateSQL1"_s);
                u.setModifySQL(modifyLines());
                u.setInsertSQL(insertLines());
                u.setDeleteSQL(deleteLines());
                q.setUpdateObject(&u);
                q.open();
                q.edit();
                q.fieldByName("Imya").setAsString(u"Иоанн"_s);
                q.post();
                q.insert();
                q.fieldByName("Famil").setAsString(u"Орлов"_s);
                q.post();
                // The first change fails: one box with the engine's error,
                // then the silent abort; nothing is written.
                std::vector<std::string> shown;
                db::setErrorReporter([&](const std::exception& e) { shown.push_back(e.what()); });
                // The second round shows that a refused apply leaves both changes pending and no
                // transaction open, so it can be repeated with the same result.
                for (int attempt = 1; attempt <= 2; ++attempt) {
                    SCOPED_TRACE(attempt);
                    shown.clear();
                    EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); }));
                    EXPECT_EQ(shown, std::vector<std::string>{expected + c.applySuffix});
                    EXPECT_EQ(q.pending().size(), 2u);
                    EXPECT_FALSE(q.connection()->inTransaction());
                }
                // The reporter holds a reference to shown, so it is removed before that vector
                // goes out of scope.
                db::setErrorReporter({});
            }
            engine::Connection::closeAll();
            EXPECT_EQ(testutil::queryText(db, "SELECT * FROM Chelovek ORDER BY Soc_nom"), before);
            // WAL mode is recorded in the database file, so a switch to it would show here even
            // after the connections are closed.
            EXPECT_EQ(testutil::queryValue(db, "PRAGMA journal_mode"), Value::text("delete"));
        });
}

// The kind is ReadOnly in all three rows; only the text tells a file that refuses writing (0444)
// from a writable one (0666) whose 0555 folder admits no journal.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileModes,
    ::testing::Values(
        FileModeCase{"ReadOnlyFile", 0444, 0755, ErrorKind::ReadOnly,
                     "The database {db} is read-only (attempt to write a readonly database)"},
        FileModeCase{"ReadOnlyFileInAReadOnlyFolder", 0444, 0555, ErrorKind::ReadOnly,
                     "The database {db} is read-only (attempt to write a readonly database)"},
        FileModeCase{"WritableFileInAFolderWithoutRoomForAJournal", 0666, 0555, ErrorKind::ReadOnly,
                     "The database {db} is read-only here: its folder does not let the program make the journal or "
                     "shared-memory file beside it (attempt to write a readonly database)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

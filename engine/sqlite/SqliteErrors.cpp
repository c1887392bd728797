#include "SqliteConnection.h"

#include "EDBEngineError.h"
#include "ErrorText.h"

#include <sqlite3.h>

// The one place where SQLite's result codes become the engine's kinds and texts.

namespace engine {

void SqliteConnection::raiseFor(sqlite3* db, int rc, const std::string& path)
{
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    const int primary = ext & 0xff;
    // SQLite's text may quote a name or a token of the statement, which may
    // hold a line break or be of any size.
    const std::string msg = quotedValue(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), 1000);
    const std::string shown = quotedPath(path);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw EDBEngineError(ErrorKind::Locked,
                             "The database " + shown + " is locked by another program (" + msg
                                 + "); try again when it has finished",
                             ext);
    case SQLITE_CONSTRAINT:
        switch (ext) {
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_ROWID:
            throw EDBEngineError(ErrorKind::KeyViolation, "Key violation: " + msg, ext);
        case SQLITE_CONSTRAINT_NOTNULL:
            throw EDBEngineError(ErrorKind::RequiredField, "Field value required: " + msg, ext);
        case SQLITE_CONSTRAINT_DATATYPE:
            throw EDBEngineError(ErrorKind::ValueDoesNotFit, "Value does not fit the column: " + msg, ext);
        default:
            throw EDBEngineError(ErrorKind::Constraint, "Constraint violated: " + msg, ext);
        }
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        throw EDBEngineError(ErrorKind::ValueDoesNotFit, "Value does not fit the column: " + msg, ext);
    case SQLITE_READONLY:
        // The file itself may be writable: what refuses is its folder, where
        // SQLite must create the journal (or, in WAL mode, the shared memory
        // file) beside it.
        if (ext == SQLITE_READONLY_DIRECTORY)
            throw EDBEngineError(ErrorKind::ReadOnly,
                                 "The database " + path
                                     + " is read-only here: its folder does not let the program make the journal or "
                                       "shared-memory file beside it ("
                                     + msg + ")",
                                 ext);
        throw EDBEngineError(ErrorKind::ReadOnly,
                             "The database " + shown + " is read-only (" + msg + ")", ext);
    case SQLITE_NOTADB:
        throw EDBEngineError(ErrorKind::NotADatabase,
                             "The file " + shown + " is not a database (" + msg + ")", ext);
    case SQLITE_CORRUPT:
        throw EDBEngineError(ErrorKind::IO, "The database " + shown + " is damaged (" + msg + ")", ext);
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
        throw EDBEngineError(ErrorKind::IO, "I/O error on the database " + shown + ": " + msg, ext);
    case SQLITE_MISUSE:
        throw EDBEngineError(ErrorKind::Misuse, msg, ext);
    case SQLITE_ERROR:
        if (msg.rfind("no such table", 0) == 0)
            throw EDBEngineError(ErrorKind::TableMissing, "Table not found: " + quotedValue(msg.substr(15)), ext);
        throw EDBEngineError(ErrorKind::Syntax, msg, ext);
    default:
        throw EDBEngineError(ErrorKind::Other, msg, ext);
    }
}

void SqliteConnection::raise(int rc) const
{
    // In rollback-journal mode SQLite notices a moved file by itself.
    if (sqlite3_extended_errcode(db_) == SQLITE_READONLY_DBMOVED)
        raiseMoved();
    raiseFor(db_, rc, databasePath());
}

} // namespace engine

/*
 * Turns a failed libpq result into the engine's typed exception. The text is built first, then the
 * result is freed, then a dead connection is handled, and last the SQLSTATE picks the error kind.
 * Exact codes are tested before the class prefixes that would also match them, so the order of the
 * tests matters.
 */
#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "PostgresInternal.h"

#include <libpq-fe.h>

// The one place where the server's SQLSTATEs become the engine's kinds and texts.

namespace engine {

namespace pg {

// Null gives an empty string. Trailing newlines go first, so no "; " is left dangling at the end.
std::string trimMessage(const char* m)
{
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    // libpq's multi-line texts read as one line in a message box.
    for (size_t p; (p = s.find('\n')) != std::string::npos;) {
        // The indent after a newline goes with it: "a\n\tb" becomes "a; b".
        size_t e = p + 1;
        while (e < s.size() && (s[e] == '\t' || s[e] == ' '))
            ++e;
        s.replace(p, e - p, "; ");
    }
    return s;
}

bool isLostState(const std::string& state)
{
    // rfind at position 0 is a prefix test, so the whole class 08 counts.
    return state == "57P01" || state == "57P02" || state == "57P03" || state.rfind("08", 0) == 0;
}

} // namespace pg

using namespace pg;

// Takes ownership of res, which may be null; the connection's own message then serves as the text.
void PostgresConnection::raise(pg_result* res)
{
    const std::string state = res && PQresultErrorField(res, PG_DIAG_SQLSTATE)
        ? PQresultErrorField(res, PG_DIAG_SQLSTATE)
        : std::string();
    std::string msg = trimMessage(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
    // The primary field lacks the "ERROR:" prefix of the full message, so it is preferred when
    // present.
    if (const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr) {
        msg = trimMessage(primary);
        if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL))
            msg += " (" + trimMessage(detail) + ")";
    }
    // State and text are copies by now; the fields read above die with the result.
    PQclear(res);
    if (PQstatus(conn_) == CONNECTION_BAD || isLostState(state))
        lost(endedWhy_.empty() ? msg : endedWhy_);
    auto err = [&](ErrorKind kind, const std::string& text) {
        EDBEngineError e(kind, text);
        e.withSqlState(state);
        return e;
    };
    if (state == "23505")
        throw err(ErrorKind::KeyViolation, "Key violation: " + msg);
    if (state == "23502")
        throw err(ErrorKind::RequiredField, "Field value required: " + msg);
    if (state == "22P02" || state == "22003" || state == "22001" || state == "22021" || state == "22P05"
        || state == "22007" || state == "22008")
        throw err(ErrorKind::ValueDoesNotFit, "Value does not fit the column: " + msg);
    // 23505 and 23502 must be caught earlier, or this prefix would take them.
    if (state == "23514" || state == "23503" || state == "23P01" || state.rfind("23", 0) == 0)
        throw err(ErrorKind::Constraint, "Constraint violated: " + msg);
    if (state == "55P03" || state == "40P01" || state == "40001")
        throw err(ErrorKind::Locked, "The record is locked or was changed by another user (" + msg
                                         + "); try again when it has finished");
    if (state == "42P01")
        throw err(ErrorKind::TableMissing, "Table not found: " + msg);
    if (state == "42501" || state == "25006")
        throw err(ErrorKind::ReadOnly, "The database " + databasePath() + " is read-only for this user (" + msg + ")");
    // What remains of class 42, after 42P01 and 42501 above.
    if (state.rfind("42", 0) == 0)
        throw err(ErrorKind::Syntax, msg);
    // An empty state, as from a null result, matches no test and ends here.
    throw err(ErrorKind::Other, msg);
}

} // namespace engine

#pragma once

// What the server driver's files share among themselves; nothing outside
// engine/postgres/ includes this.

#include "Connection.h"

#include <libpq-fe.h>

#include <string>
#include <utility>

namespace engine::pg {

// The type OIDs of the built-in types the driver turns into numbers or blobs
// (pg_type.h); every other type is read as its text.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701;

inline std::string lowerAscii(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// libpq's text of an error, on one line.
std::string trimMessage(const char* m);

// A lost connection: libpq says so, or the server ended the session.
bool isLostState(const std::string& state);

// A statement prepared on the server that a queue of runs can send in a
// pipeline: it is prepared in the connection's session or not, and sends
// its preparation and its run with the values bound now (each a libpq
// PQsend... call, returning its success).
class QueueableStatement {
public:
    virtual ~QueueableStatement() = default;
    virtual bool preparedInSession() const = 0;
    // Prepares it now, in a round trip of its own (outside a pipeline).
    virtual void prepareNow() = 0;
    virtual int sendPrepare() = 0;
    virtual int sendRun() = 0;
};
// The table's quoted name and its key column, as pg_get_serial_sequence takes them.
std::pair<std::string, std::string> keyColumnOf(const TableInfo& table);

// Column c of row `row` of a result as the engine's value: whole numbers,
// floats and bytea as such, every other type as its text.
Value valueAt(const pg_result* r, int row, int c);

struct ResultGuard {
    PGresult* r;
    ~ResultGuard() { PQclear(r); }
};

} // namespace engine::pg

#pragma once

#include <stdexcept>
#include <string>

namespace engine {

// What went wrong, independent of the driver that noticed it. Callers branch
// on the kind; the text is for people.
enum class ErrorKind {
    ConfigMissing,     // the configuration file does not exist
    ConfigUnreadable,  // it exists but cannot be read
    ConfigMalformed,   // a line that is neither a section, a key = value nor a comment
    AliasUnknown,
    DriverUnknown,
    DatabaseMissing,   // the database file named by the alias does not exist
    NotADatabase,
    TableMissing,
    TableName,         // a table file name with an ending this engine does not keep
    Locked,            // another program holds the lock past the busy timeout
    KeyViolation,
    RequiredField,     // NOT NULL
    ValueDoesNotFit,   // wrong type for a STRICT column, or too large
    Constraint,        // CHECK, FOREIGN KEY and other constraints
    ReadOnly,
    IO,
    Syntax,            // SQL the engine refuses to prepare
    Misuse,
    Login,             // the database server refused the login or wants a password
    ServerUnreachable, // no connection to the database server could be made
    ConnectionLost,    // the connection to the server broke; the next action makes it again
    OutcomeUnknown,    // it broke during a COMMIT, and the server could not say whether it committed
    Other,
};

const char* errorKindName(ErrorKind kind);

// The engine's one error type. It carries the engine's text, a kind, and the
// native result code of the driver (0 where the engine itself found the fault).
// A text of unbounded size is cut in its middle (boundedMessage).
class EDBEngineError : public std::runtime_error {
public:
    EDBEngineError(ErrorKind kind, const std::string& text, int nativeCode = 0);

    ErrorKind kind() const noexcept { return kind_; }
    int nativeCode() const noexcept { return nativeCode_; }
    // The server's five-character SQLSTATE, where the driver has one.
    const std::string& sqlState() const noexcept { return sqlState_; }
    EDBEngineError& withSqlState(std::string state)
    {
        sqlState_ = std::move(state);
        return *this;
    }
    // The code address at which the error was raised, for the last-resort report.
    const void* address() const noexcept { return address_; }

private:
    ErrorKind kind_;
    int nativeCode_;
    std::string sqlState_;
    const void* address_;
};

} // namespace engine

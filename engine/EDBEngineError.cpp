/*
 * Turns error kinds into short names and builds the engine's exception, which records the kind,
 * the native code and the place it was raised from.
 */
#include "EDBEngineError.h"

#include "ErrorText.h"

namespace engine {

const char* errorKindName(ErrorKind kind)
{
    // There is no default label, so a compiler can warn when a new kind lacks a name. The return
    // after the switch serves values outside the enumeration.
    switch (kind) {
    case ErrorKind::ConfigMissing: return "configuration missing";
    case ErrorKind::ConfigUnreadable: return "configuration unreadable";
    case ErrorKind::ConfigMalformed: return "configuration malformed";
    case ErrorKind::AliasUnknown: return "alias unknown";
    case ErrorKind::DriverUnknown: return "driver unknown";
    case ErrorKind::DatabaseMissing: return "database missing";
    case ErrorKind::NotADatabase: return "not a database";
    case ErrorKind::TableMissing: return "table missing";
    case ErrorKind::TableName: return "table name";
    case ErrorKind::Locked: return "locked";
    case ErrorKind::KeyViolation: return "key violation";
    case ErrorKind::RequiredField: return "required field";
    case ErrorKind::ValueDoesNotFit: return "value does not fit";
    case ErrorKind::Constraint: return "constraint";
    case ErrorKind::ReadOnly: return "read-only";
    case ErrorKind::IO: return "I/O";
    case ErrorKind::Syntax: return "syntax";
    case ErrorKind::Misuse: return "misuse";
    case ErrorKind::Login: return "login";
    case ErrorKind::ServerUnreachable: return "server unreachable";
    case ErrorKind::ConnectionLost: return "connection lost";
    case ErrorKind::OutcomeUnknown: return "outcome unknown";
    case ErrorKind::Other: return "other";
    }
    return "other";
}

EDBEngineError::EDBEngineError(ErrorKind kind, const std::string& text, int nativeCode)
    : std::runtime_error(boundedMessage(text))
    , kind_(kind)
    , nativeCode_(nativeCode)
    , address_(__builtin_extract_return_addr(__builtin_return_address(0)))
{
}

} // namespace engine

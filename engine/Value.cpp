#include "Value.h"

#include <cstdio>

namespace engine {

std::string Value::toDisplay() const
{
    switch (type()) {
    case Type::Null: return {};
    case Type::Integer: return std::to_string(asInteger());
    case Type::Float: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", asFloat());
        return buf;
    }
    case Type::Text: return bytes();
    case Type::Blob: return "(BLOB)";
    }
    return {};
}

} // namespace engine

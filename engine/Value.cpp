#include "Value.h"

#include <charconv>
#include <string_view>

namespace engine {

std::string Value::toDisplay() const
{
    switch (type()) {
    case Type::Null: return {};
    case Type::Integer: return std::to_string(asInteger());
    case Type::Float: return realText(asFloat());
    case Type::Text: return bytes();
    case Type::Blob: return "(BLOB)";
    }
    return {};
}

std::string realText(double v)
{
    // The shortest digits that read back as the same double, with "." whatever
    // the process's C locale says. to_chars alone writes 1000000 as "1e+06";
    // people read plain decimals, so the digits are placed around the point
    // by hand wherever that stays readable.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc())
        return {};
    const std::string_view sci(buf, size_t(end - buf));
    const size_t e = sci.find('e');
    if (e == std::string_view::npos)  // inf or nan
        return std::string(sci);
    int exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    if (exponent < -7 || exponent >= 21)
        return std::string(sci);
    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out.append(digits, 0, size_t(exponent) + 1);
        out += '.';
        out.append(digits, size_t(exponent) + 1);
    }
    return out;
}

} // namespace engine

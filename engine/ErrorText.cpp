#include "ErrorText.h"

#include <cstdint>
#include <vector>

namespace engine {

namespace {

// One character of the text as it is shown: a run of bytes copied as they
// are, or the visible form of a control character or a stray byte.
using Shown = std::vector<std::string>;

// The length of a well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string hexByte(unsigned char b)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("\\x") + digits[b >> 4] + digits[b & 0xF];
}

Shown visible(std::string_view s)
{
    Shown out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            out.push_back(hexByte(b));
            ++i;
            continue;
        }
        if (n == 1 && (b < 0x20 || b == 0x7F)) {
            switch (b) {
            case 0: out.emplace_back("\\0"); break;
            case '\n': out.emplace_back("\\n"); break;
            case '\r': out.emplace_back("\\r"); break;
            case '\t': out.emplace_back("\\t"); break;
            default: out.push_back(hexByte(b)); break;
            }
        } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // The C1 controls, U+0080 to U+009F.
            static const char digits[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(s[i + 1]);
            out.push_back(std::string("\\u00") + digits[c >> 4] + digits[c & 0xF]);
        } else if (n == 3 && b == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            // The line and paragraph separators break a message like \n does.
            out.emplace_back(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        } else {
            out.emplace_back(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string join(const Shown& chars, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += chars[i];
    return out;
}

const char* const ellipsis = "\xE2\x80\xA6";  // …

} // namespace

std::string quotedValue(std::string_view text, size_t maxChars)
{
    const Shown chars = visible(text);
    if (chars.size() <= maxChars)
        return join(chars, 0, chars.size());
    return join(chars, 0, maxChars) + ellipsis;
}

std::string quotedPath(std::string_view path, size_t maxChars)
{
    const Shown chars = visible(path);
    if (chars.size() <= maxChars || maxChars < 2)
        return join(chars, 0, chars.size());
    // The end names the file, so it keeps the larger part.
    const size_t head = maxChars / 3;
    const size_t tail = maxChars - head - 1;
    return join(chars, 0, head) + ellipsis + join(chars, chars.size() - tail, chars.size());
}

std::string boundedMessage(std::string_view text, size_t maxChars)
{
    // A message keeps its line breaks; only a long one is cut, in the middle.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const size_t n = utf8Length(text, i);
        i += n ? n : 1;
    }
    if (starts.size() <= maxChars || maxChars < 2)
        return std::string(text);
    const size_t head = maxChars / 2;
    const size_t tail = maxChars - head - 1;
    return std::string(text.substr(0, starts[head])) + ellipsis
        + std::string(text.substr(starts[starts.size() - tail]));
}

std::string serverWords(std::string_view text)
{
    constexpr std::string_view frame = "connection to server ";
    constexpr std::string_view failed = " failed: ";
    if (text.substr(0, frame.size()) == frame)
        if (const auto at = text.find(failed); at != std::string_view::npos)
            text.remove_prefix(at + failed.size());
    for (const std::string_view severity : {std::string_view("FATAL:"), std::string_view("ERROR:")})
        if (text.substr(0, severity.size()) == severity) {
            text.remove_prefix(severity.size());
            while (!text.empty() && text.front() == ' ')
                text.remove_prefix(1);
        }
    return std::string(text);
}

} // namespace engine

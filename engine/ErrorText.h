#pragma once

#include <string>
#include <string_view>

namespace engine {

// Text quoted inside an error message. Whatever the user typed or a file
// holds may be of any size and hold any bytes, and a message box shows all
// of it: so control characters are made visible (a NUL as \0, a line break
// as \n, others as \xHH or \u0085) instead of ending or breaking the
// message, bytes that are not UTF-8 show as \xHH, and a long text is cut
// with "…". Lengths count characters, not bytes, and a cut never splits one.

// A value: its first `maxChars` characters, then "…".
std::string quotedValue(std::string_view text, size_t maxChars = 80);

// A file path: its start and its end (where the file's name stands), with
// "…" between them when it is longer than `maxChars` characters.
std::string quotedPath(std::string_view path, size_t maxChars = 160);

// A whole message, bounded the same way as a path: errors built from texts
// of any size (the engine's own, say, that quote a statement) stay readable.
std::string boundedMessage(std::string_view text, size_t maxChars = 2000);

// The server's own words in libpq's text of a failed connection, without the
// frame libpq puts around them: where it tried ("connection to server at
// "db" (192.0.2.7), port 5432 failed: ") and the severity ("FATAL:  "), for
// a person who is shown the server apart. Other texts come back as they are.
std::string serverWords(std::string_view libpqText);

} // namespace engine

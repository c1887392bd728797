#pragma once

#include <cstddef>
#include <string>

// The pieces of SQL text that every dialect's parser reads alike; each
// driver's dialect (engine/sqlite/, engine/postgres/) builds on them.

namespace engine {

// A letter, digit, underscore or non-ASCII byte: what a ":name" parameter and
// an unquoted word are made of.
bool isNameChar(unsigned char c);

// Copies a quoted run starting at sql[i] (the opening character) up to and
// including its closing character; a doubled closing character stays inside.
// Returns where the run ended.
size_t skipQuoted(const std::string& sql, size_t i, char close, std::string& out);

// A parameter marker of the dialect's own at sql[at, end) in a text whose
// parameters are named: it would stand for the same value as one of the
// markers made from the names, or shift them all, so the text is refused
// with a Syntax error naming it and where it stands.
[[noreturn]] void refuseOwnMarker(const std::string& sql, size_t at, size_t end);
// The end of the run of digits that starts at sql[i] (i itself when there is none).
size_t digitsEnd(const std::string& sql, size_t i);

} // namespace engine

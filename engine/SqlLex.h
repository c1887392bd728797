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

} // namespace engine

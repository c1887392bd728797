#pragma once

#include <stdexcept>
#include <string>

namespace admin {

// A failure of an administration step (a file that cannot be written, a
// database that would be overwritten, an argument the engine cannot store).
// The text names the file or value concerned and is meant for people.
// Failures the engine itself reports, such as a configuration file it cannot
// parse, stay engine::EDBEngineError.
class AdminError : public std::runtime_error {
public:
    explicit AdminError(const std::string& text);
};

} // namespace admin

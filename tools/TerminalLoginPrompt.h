#pragma once

#include "LoginPrompt.h"

#include <memory>
#include <string>

namespace admin {

// Asks for a server's password on the controlling terminal (/dev/tty), with
// the terminal's echo off while it is typed, so that a command run by a
// person can log in where libpq finds no password of its own. The password
// goes to the engine as a Secret and nowhere else: it is not echoed, not
// printed and not kept.
class TerminalLoginPrompt : public engine::LoginPrompt {
public:
    // The prompt on the process's terminal, or null when it has none (a
    // script, a service, a pipe): then nobody can be asked.
    static std::unique_ptr<TerminalLoginPrompt> open();
    ~TerminalLoginPrompt() override;

    std::optional<engine::LoginAnswer> ask(const engine::LoginRequest& request) override;

private:
    explicit TerminalLoginPrompt(int fd) : fd_(fd) {}
    int fd_;
};

// The password file that libpq reads for an alias: its passfile key, else
// $PGPASSFILE, else ~/.pgpass.
std::string passFileFor(const std::string& aliasPassfile);

} // namespace admin

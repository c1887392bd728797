#include "TerminalLoginPrompt.h"

#include "ErrorText.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace admin {

namespace {

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// One line from the terminal, without its line end; nullopt at the end of
// input (Ctrl+D on an empty line) or on a read error.
std::optional<std::string> readLine(int fd, bool secret)
{
    std::string line;
    // Room enough that the line never moves to a larger buffer, leaving a
    // copy of what was typed behind; a move of the string then hands over
    // this buffer itself.
    line.reserve(1024);
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (secret && !line.empty())
                explicit_bzero(line.data(), line.size());
            return std::nullopt;
        }
        if (c == '\n' || c == '\r')
            return line;
        line.push_back(c);
    }
}

// The terminal's echo is off while the password is typed, and on again
// whatever happens, Ctrl+C included.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        quiet.c_lflag |= ICANON;
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        if (active_) {
            restoreFd = fd_;
            restoreState = saved_;
            struct sigaction sa {};
            sa.sa_handler = &EchoOff::onSignal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGINT, &sa, &oldInt_);
            ::sigaction(SIGTERM, &sa, &oldTerm_);
        }
    }
    ~EchoOff()
    {
        if (!active_)
            return;
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        restoreFd = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static void onSignal(int sig)
    {
        if (restoreFd >= 0)
            ::tcsetattr(restoreFd, TCSAFLUSH, &restoreState);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    static inline volatile sig_atomic_t restoreFd = -1;
    static inline termios restoreState{};

    int fd_;
    termios saved_{};
    bool active_ = false;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

} // namespace

std::unique_ptr<TerminalLoginPrompt> TerminalLoginPrompt::open()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TerminalLoginPrompt>(new TerminalLoginPrompt(fd));
}

TerminalLoginPrompt::~TerminalLoginPrompt() { ::close(fd_); }

std::optional<engine::LoginAnswer> TerminalLoginPrompt::ask(const engine::LoginRequest& request)
{
    if (!request.error.empty())
        writeAll(fd_, engine::serverWords(request.error) + "\n");
    if (!request.hint.empty())
        writeAll(fd_, request.hint + "\n");
    engine::LoginAnswer answer;
    answer.user = request.user;
    if (request.user.empty()) {
        writeAll(fd_, "User name for the server " + request.server + " (alias \"" + request.alias + "\"): ");
        auto user = readLine(fd_, false);
        if (!user)
            return std::nullopt;
        answer.user = *user;
    }
    std::optional<std::string> password;
    {
        // The echo goes off before the question shows, so that nothing typed
        // in answer to it is ever echoed.
        EchoOff quiet(fd_);
        writeAll(fd_, "Password for " + answer.user + " on the server " + request.server + " (alias \""
                          + request.alias + "\"): ");
        password = readLine(fd_, true);
    }
    // The line end typed was not echoed.
    writeAll(fd_, "\n");
    if (!password)
        return std::nullopt;
    answer.password = engine::Secret(std::move(*password));
    return answer;
}

std::string passFileFor(const std::string& aliasPassfile)
{
    if (!aliasPassfile.empty())
        return aliasPassfile;
    if (const char* env = std::getenv("PGPASSFILE"); env && *env)
        return env;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.pgpass";
}

} // namespace admin

// The program as a test build: the same start-up and window, but its message
// boxes and login questions answer by themselves and are written to standard
// output, so that a test can run it as a child process and read what a user
// would have seen.
//
// The login answers come from the file that PERSONS_AUTOANSWER_LOGINS names,
// one answer a line: "USER<TAB>PASSWORD", or "cancel". The file is read and
// removed at once, so that no password stays on disk while the program runs.
// After a login question was answered, the program ends by itself once its
// window is up ("STARTED ..."), so that a test sees a successful start too.
#include "PersonsMain.h"
#include "TLoginDialogs.h"
#include "TMessageBoxes.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int visibleWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

class PrintingBoxes final : public ui::TMessageBoxes {
public:
    Button show(const Box& box) override
    {
        std::printf("BOX title=[%s] visible_windows=%d\n%s\nEND BOX\n", qUtf8Printable(box.title), visibleWindows(),
                    qUtf8Printable(box.text));
        std::fflush(stdout);
        if (box.defaultButton != QMessageBox::NoButton)
            return box.defaultButton;
        return QMessageBox::Ok;
    }
};

// Answers login questions from the answers file; with no answer left, cancels.
class FileLogins final : public ui::TLoginDialogs {
public:
    explicit FileLogins(const char* path)
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            answers_.push_back(line);
        in.close();
        ::unlink(path);
    }
    ~FileLogins() override
    {
        for (auto& a : answers_)
            std::fill(a.begin(), a.end(), '\0');
    }

    std::optional<engine::LoginAnswer> ask(const engine::LoginRequest& request) override
    {
        std::printf("LOGIN alias=[%s] user=[%s] attempt=%d visible_windows=%d\nerror=[%s]\nEND LOGIN\n",
                    request.alias.c_str(), request.user.c_str(), request.attempt, visibleWindows(),
                    request.error.c_str());
        std::fflush(stdout);
        // Runs once the event loop does, that is only after a start-up that succeeded.
        QTimer::singleShot(0, [] {
            std::printf("STARTED visible_windows=%d\n", visibleWindows());
            std::fflush(stdout);
            QApplication::quit();
        });
        if (answers_.empty())
            return std::nullopt;
        std::string line = std::move(answers_.front());
        answers_.pop_front();
        const size_t tab = line.find('\t');
        if (line == "cancel" || tab == std::string::npos)
            return std::nullopt;
        engine::LoginAnswer answer;
        answer.user = line.substr(0, tab);
        answer.password = engine::Secret(line.substr(tab + 1));
        std::fill(line.begin(), line.end(), '\0');
        return answer;
    }

private:
    std::deque<std::string> answers_;
};

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<ui::TLoginDialogs> logins;
    if (const char* path = std::getenv("PERSONS_AUTOANSWER_LOGINS"))
        logins = std::make_unique<FileLogins>(path);
    const int code = personsMain(argc, argv, std::make_unique<PrintingBoxes>(), std::move(logins));
    std::printf("EXIT %d\n", code);
    return code;
}

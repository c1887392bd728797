// The program as a test build: the same start-up and window, but its message
// boxes answer by themselves and are written to standard output, so that a
// test can run it as a child process and read what a user would have seen.
#include "PersonsMain.h"
#include "TMessageBoxes.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>

namespace {

class PrintingBoxes final : public ui::TMessageBoxes {
public:
    Button show(const Box& box) override
    {
        int visibleWindows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            visibleWindows += w->isVisible() ? 1 : 0;
        std::printf("BOX title=[%s] visible_windows=%d\n%s\nEND BOX\n", qUtf8Printable(box.title), visibleWindows,
                    qUtf8Printable(box.text));
        std::fflush(stdout);
        if (box.defaultButton != QMessageBox::NoButton)
            return box.defaultButton;
        return QMessageBox::Ok;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int code = personsMain(argc, argv, std::make_unique<PrintingBoxes>());
    std::printf("EXIT %d\n", code);
    return code;
}

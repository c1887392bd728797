#pragma once

#include <QMessageBox>
#include <QString>
#include <utility>
#include <vector>

namespace ui {

// Where the application's message boxes go: the error report, questions such
// as "Delete record?", the start-up failure. The program shows real modal
// boxes (TModalMessageBoxes); a test puts in one that answers by itself.
class TMessageBoxes {
public:
    enum class Icon { Error, Warning, Question, Information };
    using Button = QMessageBox::StandardButton;
    using Buttons = QMessageBox::StandardButtons;

    struct Box {
        QString title;
        QString text; // plain text; "\n" breaks lines
        Icon icon = Icon::Information;
        Buttons buttons = QMessageBox::Ok;
        // NoButton: the first of the buttons.
        Button defaultButton = QMessageBox::NoButton;
        // Captions of buttons that say more than the standard ones ("Discard"
        // as "Закрыть без применения"); the others keep theirs.
        std::vector<std::pair<Button, QString>> captions;
    };

    virtual ~TMessageBoxes();

    // Shows the box and returns the button pressed. Escape answers with
    // Cancel or No when the box has one, with the only button when it has
    // one button.
    virtual Button show(const Box& box) = 0;
};

} // namespace ui

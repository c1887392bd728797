#include "TModalMessageBoxes.h"

#include <QApplication>
#include <QPushButton>

namespace ui {

namespace {
QMessageBox::Icon qtIcon(TMessageBoxes::Icon icon)
{
    switch (icon) {
    case TMessageBoxes::Icon::Error: return QMessageBox::Critical;
    case TMessageBoxes::Icon::Warning: return QMessageBox::Warning;
    case TMessageBoxes::Icon::Question: return QMessageBox::Question;
    case TMessageBoxes::Icon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}
} // namespace

TMessageBoxes::Button TModalMessageBoxes::show(const Box& box)
{
    QMessageBox mb(qtIcon(box.icon), box.title, box.text, box.buttons, QApplication::activeWindow());
    // An error text with a "<" in it is still an error text, not markup.
    mb.setTextFormat(Qt::PlainText);
    for (const auto& [button, caption] : box.captions)
        if (QAbstractButton* b = mb.button(button))
            b->setText(caption);
    if (box.defaultButton != QMessageBox::NoButton)
        mb.setDefaultButton(box.defaultButton);
    if (mb.button(QMessageBox::Cancel))
        mb.setEscapeButton(QMessageBox::Cancel);
    else if (mb.button(QMessageBox::No))
        mb.setEscapeButton(QMessageBox::No);
    mb.exec();
    const Button pressed = mb.standardButton(mb.clickedButton());
    if (pressed != QMessageBox::NoButton)
        return pressed;
    // Closed by the window system without a button: the escape answer.
    if (QAbstractButton* escape = mb.escapeButton())
        return mb.standardButton(escape);
    return QMessageBox::NoButton;
}

} // namespace ui

#pragma once

#include "TControl.h"
#include "TDataSource.h"

#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>

class QToolButton;


namespace ui {

// A bar of ten buttons that run the data set operation of the same name:
// first, prior, next, last, insert, delete, edit, post, cancel, refresh. The
// buttons take no focus, so a value typed into a grid cell or edit box stays
// where it is until the operation asks the control to hand it over. They are
// enabled by the data set's state and position.
class TDBNavigator : public QWidget, public TControl {
    Q_OBJECT
    T_CONTROL_PROPERTIES
    T_WINCONTROL_PROPERTIES
    Q_PROPERTY(db::TDataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(bool ConfirmDelete READ confirmDelete WRITE setConfirmDelete)
    Q_PROPERTY(QStringList VisibleButtons READ visibleButtons WRITE setVisibleButtons)

public:
    enum Button { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
    Q_ENUM(Button)
    static constexpr int ButtonCount = 10;

    Q_INVOKABLE explicit TDBNavigator(QObject* owner = nullptr);
    ~TDBNavigator() override;

    db::TDataSource* dataSource() const;
    void setDataSource(db::TDataSource* ds);
    bool confirmDelete() const { return confirmDelete_; }
    void setConfirmDelete(bool on) { confirmDelete_ = on; }
    QStringList visibleButtons() const;
    void setVisibleButtons(const QStringList& names);

    QToolButton* button(Button b) const { return buttons_[size_t(b)]; }
    // The button that the arrow keys are on: Space presses it. A screen
    // reader hears it as the focused one while the navigator has the keyboard.
    Button focusedButton() const { return Button(focused_); }
    // What a click on the button does (also what the keyboard's Space does
    // on the focused button).
    void btnClick(Button b);
    // Enables the buttons by the data set's state and position.
    void updateButtons();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    class Link;
    class FocusMark;
    void layoutButtons();
    void updateAccessibleName();
    // Puts the dotted mark on the button that Space would press.
    void placeFocusMark();
    // Tells a screen reader that the accessible focus is on that button now,
    // and no longer on `previous` (-1: none).
    void announceFocusedButton(int previous);

    std::unique_ptr<Link> link_;
    std::array<QToolButton*, ButtonCount> buttons_{};
    std::array<bool, ButtonCount> visible_{};
    bool confirmDelete_ = true;
    int focused_ = 0;
    FocusMark* focusMark_ = nullptr;
};

} // namespace ui

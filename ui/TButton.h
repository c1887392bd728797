#pragma once

#include "TControl.h"
#include "TNotifyEvent.h"

#include <QPushButton>

namespace ui {

// A push button that runs its OnClick handler when clicked (mouse, Space, or
// Enter while it has the focus). An error of the handler goes to the
// application's error report.
class TButton : public QPushButton, public TControl {
    Q_OBJECT
    T_CONTROL_PROPERTIES
    T_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ text WRITE setCaption)
    Q_PROPERTY(ui::TNotifyEvent OnClick READ onClick WRITE setOnClick)
    Q_PROPERTY(bool Default READ isDefault WRITE setDefault)

public:
    Q_INVOKABLE explicit TButton(QObject* owner = nullptr);

    void setCaption(const QString& caption) { setText(caption); }
    TNotifyEvent onClick() const { return onClick_; }
    void setOnClick(const TNotifyEvent& handler) { onClick_ = handler; }

private:
    TNotifyEvent onClick_;
};

} // namespace ui

#include "TButton.h"

#include "TApplication.h"

namespace ui {

TButton::TButton(QObject* owner)
    : QPushButton(qobject_cast<QWidget*>(owner))
    , TControl(this)
{
    // A focused button answers Enter as well as Space, as buttons of the
    // window system the layout comes from do; outside a dialog Qt's do not.
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, [this] { guarded([this] { onClick_(this); }); });
    applyLayout();
}

} // namespace ui

#include "TLabel.h"

#include <QFontMetrics>

namespace ui {

TLabel::TLabel(QObject* owner)
    : QLabel(qobject_cast<QWidget*>(owner))
    , TControl(this)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    applyLayout();
}

void TLabel::setCaption(const QString& caption)
{
    setText(caption);
    updateAutoSize();
}

void TLabel::setAutoSize(bool on)
{
    autoSize_ = on;
    updateAutoSize();
}

std::optional<QSize> TLabel::autoSize() const
{
    if (!autoSize_)
        return std::nullopt;
    // The text's own extent: QLabel's size hint is capped at a share of the
    // screen and would cut a long separator line.
    return QFontMetrics(font()).size(0, text());
}

} // namespace ui

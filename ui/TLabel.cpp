#include "TLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>

namespace ui {

namespace {

// A caption of one character repeated, that character "-" or "_", draws a
// line across the window: there is nothing in it to read.
bool isSeparatorLine(const QString& caption)
{
    if (caption.size() < 2 || (caption[0] != QLatin1Char('-') && caption[0] != QLatin1Char('_')))
        return false;
    return caption.count(caption[0]) == caption.size();
}

// What a screen reader is told of a label: its text, or for a line only that
// it is a separator. Asked anew on every call, as the caption may change.
class LabelAccessible final : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override
    {
        return isSeparatorLine(label()->text()) ? QAccessible::Separator : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString caption = label()->text();
            return isSeparatorLine(caption) ? QString() : caption;
        }
        return QAccessibleWidget::text(t);
    }

private:
    QLabel* label() const { return static_cast<QLabel*>(object()); }
};

QAccessibleInterface* labelAccessible(const QString&, QObject* object)
{
    if (auto* label = qobject_cast<TLabel*>(object))
        return new LabelAccessible(label);
    return nullptr;
}

} // namespace

TLabel::TLabel(QObject* owner)
    : QLabel(qobject_cast<QWidget*>(owner))
    , TControl(this)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&labelAccessible);
        return true;
    }();
    (void)factoryInstalled;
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

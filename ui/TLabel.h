#pragma once

#include "TControl.h"

#include <QLabel>

namespace ui {

// A static text. With AutoSize (the default) its Width and Height are those
// of its text in its font, whatever the description says; the text is plain,
// never rich text, and takes no focus.
class TLabel : public QLabel, public TControl {
    Q_OBJECT
    T_CONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ text WRITE setCaption)
    Q_PROPERTY(bool AutoSize READ isAutoSize WRITE setAutoSize)

public:
    Q_INVOKABLE explicit TLabel(QObject* owner = nullptr);

    void setCaption(const QString& caption);
    bool isAutoSize() const { return autoSize_; }
    void setAutoSize(bool on);

protected:
    std::optional<QSize> autoSize() const override;

private:
    bool autoSize_ = true;
};

} // namespace ui

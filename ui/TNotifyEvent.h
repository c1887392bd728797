#pragma once

#include <QMetaType>
#include <QPointer>
#include <QString>
#include <optional>

class QObject;

namespace ui {

// A handler bound to a component's event: a method of the receiver (the
// form) taking the component that fires it, found by name through the
// meta-object system, e.g. void Button1Click(QObject* Sender) declared as a
// slot or Q_INVOKABLE.
class TNotifyEvent {
public:
    TNotifyEvent() = default;

    // The receiver's method of this name and signature (QObject*), if it has one.
    static std::optional<TNotifyEvent> bind(QObject* receiver, const QString& methodName);
    // The signature a handler must have, for messages.
    static QString signature(const QString& methodName);

    explicit operator bool() const { return receiver_ && methodIndex_ >= 0; }
    QObject* receiver() const { return receiver_; }
    QString methodName() const;

    // Runs the handler with sender as its argument. An exception of the
    // handler reaches the caller: the call does not pass through Qt's own
    // code, so the caller can catch it (see guarded()).
    void operator()(QObject* sender) const;

    friend bool operator==(const TNotifyEvent& a, const TNotifyEvent& b)
    {
        return a.receiver_ == b.receiver_ && a.methodIndex_ == b.methodIndex_;
    }

private:
    TNotifyEvent(QObject* receiver, int methodIndex);

    QPointer<QObject> receiver_;
    int methodIndex_ = -1;
};

} // namespace ui

Q_DECLARE_METATYPE(ui::TNotifyEvent)

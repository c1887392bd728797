#include "TNotifyEvent.h"

#include <QMetaMethod>
#include <QObject>

namespace ui {

TNotifyEvent::TNotifyEvent(QObject* receiver, int methodIndex)
    : receiver_(receiver)
    , methodIndex_(methodIndex)
{
}

QString TNotifyEvent::signature(const QString& methodName)
{
    return methodName + QStringLiteral("(QObject* Sender)");
}

std::optional<TNotifyEvent> TNotifyEvent::bind(QObject* receiver, const QString& methodName)
{
    if (!receiver)
        return std::nullopt;
    const QMetaObject* mo = receiver->metaObject();
    const QByteArray wanted = methodName.toUtf8() + "(QObject*)";
    int index = mo->indexOfMethod(wanted.constData());
    if (index < 0) {
        // Pascal names ignore case; a description may write Button1click.
        for (int i = 0; i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodSignature().compare(wanted, Qt::CaseInsensitive) == 0) {
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        return std::nullopt;
    const QMetaMethod m = mo->method(index);
    if (m.methodType() != QMetaMethod::Slot && m.methodType() != QMetaMethod::Method)
        return std::nullopt;
    return TNotifyEvent(receiver, index);
}

QString TNotifyEvent::methodName() const
{
    if (!receiver_ || methodIndex_ < 0)
        return {};
    return QString::fromLatin1(receiver_->metaObject()->method(methodIndex_).name());
}

void TNotifyEvent::operator()(QObject* sender) const
{
    if (!*this)
        return;
    // Straight into the receiver's moc-generated dispatcher: unlike
    // QMetaMethod::invoke this puts no frame of Qt's own between the caller
    // and a handler that throws.
    QObject* arg = sender;
    void* args[] = {nullptr, &arg};
    receiver_->qt_metacall(QMetaObject::InvokeMetaMethod, methodIndex_, args);
}

} // namespace ui

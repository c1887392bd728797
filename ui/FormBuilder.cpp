/*
 * Builds the objects of a form under an existing root from its parsed description, finding
 * classes, properties and methods through Qt's meta-object system. The first pass creates the
 * components depth first and writes their plain values, while references to components and event
 * handlers are only collected, since they may name something further down. The second pass
 * resolves these by name, and the third tells the components that loading is over. All passes
 * share the list of created objects, the table of names and the list of open links. Errors go
 * through one function that does not return, so the first one ends the build.
 */
#include "FormBuilder.h"

#include "TFormReader.h"
#include "TNotifyEvent.h"

#include <QHash>
#include <QMetaEnum>
#include <QMetaObject>
#include <QMetaProperty>
#include <QVariant>
#include <QWidget>
#include <limits>
#include <vector>

namespace ui::form {

// "ui::TEdit" has its last colon at index 3, so the name starts at 4 and is "TEdit". Without a
// colon lastIndexOf() gives -1, and the whole name stays.
QString stripNamespace(const char* className)
{
    const QString name = QString::fromLatin1(className);
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

namespace {

// A capital first letter marks the properties a description may set. Qt's own, such as objectName,
// start with a small letter and stay out of reach.
bool isPublished(const QMetaProperty& p)
{
    const char* name = p.name();
    return name && name[0] >= 'A' && name[0] <= 'Z';
}

// The exact spelling goes first, so it wins where two names differ only in case. When nothing
// fits, the result is an invalid property, which callers test with isValid().
QMetaProperty findProperty(const QObject* object, const QString& name)
{
    const QMetaObject* mo = object->metaObject();
    const int exact = mo->indexOfProperty(name.toLatin1().constData());
    if (exact >= 0 && isPublished(mo->property(exact)))
        return mo->property(exact);
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (isPublished(p) && name.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0)
            return p;
    }
    return {};
}

bool holdsObject(const QMetaProperty& p) { return p.metaType().flags().testFlag(QMetaType::PointerToQObject); }

bool holdsEvent(const QMetaProperty& p) { return p.metaType() == QMetaType::fromType<TNotifyEvent>(); }

// Calls a method that takes no argument, when the class has one; straight
// into the moc-generated dispatcher, so that an exception of the method
// reaches the reader's caller without passing through Qt's own code.
void invokeIfPresent(QObject* object, const char* signature)
{
    const int index = object->metaObject()->indexOfMethod(signature);
    if (index < 0)
        return;
    // Slot 0 is for the return value; null means that it is not wanted. The signature has to be in
    // Qt's normalized form, without blanks, or the method is not found.
    void* args[] = {nullptr};
    object->qt_metacall(QMetaObject::InvokeMetaMethod, index, args);
}

// A variant of the property's own type holding the integer (enumerations and flags).
QVariant integerOfType(QMetaType type, qint64 value)
{
    // QVariant copies as many bytes as the type has from the address it gets, so the integer has
    // to be held in a variable of just that size. Enumerations may be declared with 1, 2, 4 or 8
    // bytes.
    switch (type.sizeOf()) {
    case 1: {
        const qint8 v = qint8(value);
        return QVariant(type, &v);
    }
    case 2: {
        const qint16 v = qint16(value);
        return QVariant(type, &v);
    }
    case 4: {
        const qint32 v = qint32(value);
        return QVariant(type, &v);
    }
    case 8: return QVariant(type, &value);
    }
    QVariant v(value);
    v.convert(type);
    return v;
}

// Serves for one build() only, as its lists are not cleared. It keeps references to the root and
// to the error sink, so both have to outlive it.
class Builder {
public:
    Builder(QObject& root, const Errors& errors)
        : root_(root)
        , errors_(errors)
    {
    }

    void build(const Object& description)
    {
        // Checked before anything on the root is touched.
        checkRootClass(description);
        if (!description.name.isEmpty())
            root_.setObjectName(description.name);
        // The root is entered like a component, so links can name it, and as the first entry it
        // gets its loaded() call first.
        addComponent(&root_, description);
        // Called before the first property is written, so that a component can tell values being
        // loaded from later changes. create() keeps the same order.
        invokeIfPresent(&root_, "loading()");
        for (const Property& p : description.properties)
            setProperty(&root_, description, p);
        for (const Object& child : description.children)
            create(child, &root_);

        // Pass 2: every component exists now.
        for (const Link& link : links_)
            resolve(link);

        // Pass 3.
        for (QObject* o : created_)
            invokeIfPresent(o, "loaded()");
    }

private:
    // A reference put off until pass 2. The path to the property has been followed already, so
    // target is the object that holds it, and where is kept for the error text.
    struct Link {
        QObject* target;
        QMetaProperty property;
        Value value;
        QString where;
    };

    [[noreturn]] void fail(Place at, const QString& where, const QString& message) const
    {
        errors_.fail(at, where, message);
    }

    static QString className(const QObject* o) { return stripNamespace(o->metaObject()->className()); }
    static QString className(const QMetaObject* mo) { return stripNamespace(mo->className()); }

    // The description may name the root's class or one of its base classes, so a derived form can
    // load a description written for its base.
    void checkRootClass(const Object& d) const
    {
        for (const QMetaObject* mo = root_.metaObject(); mo; mo = mo->superClass()) {
            if (d.className.compare(className(mo), Qt::CaseInsensitive) == 0)
                return;
        }
        fail(d.classAt, d.name,
             QStringLiteral("the description is of class %1, the form is a %2").arg(d.className, className(&root_)));
    }

    // Names are compared without regard to case, so "Button1" and "button1" collide. Components
    // without a name are not entered in the table but still get their loaded() call.
    void addComponent(QObject* o, const Object& d)
    {
        if (!d.name.isEmpty()) {
            const QString key = d.name.toLower();
            if (names_.contains(key))
                fail(d.at, d.name, QStringLiteral("a component of this name exists already"));
            names_.insert(key, o);
        }
        created_.push_back(o);
    }

    void create(const Object& d, QObject* container)
    {
        const QString what = d.name.isEmpty() ? d.className : d.name;
        const QMetaObject* mo = TFormReader::findClass(d.className);
        if (!mo)
            fail(d.classAt, what, QStringLiteral("unknown class %1").arg(d.className));
        // The root is the owner even of nested components.
        QObject* o = mo->newInstance(Q_ARG(QObject*, &root_));
        if (!o)
            fail(d.classAt, what,
                 QStringLiteral("class %1 has no Q_INVOKABLE constructor %1(QObject* owner)").arg(d.className));

        // Controls become children of the container they are described in, or of the root when
        // that container is not a widget. Other components stay with the root at whatever depth
        // they stand.
        if (auto* w = qobject_cast<QWidget*>(o)) {
            QWidget* place = qobject_cast<QWidget*>(container);
            if (!place)
                place = qobject_cast<QWidget*>(&root_);
            if (!place) {
                // Deleted by hand because fail() does not return and no widget has taken it over.
                delete o;
                fail(d.classAt, what, QStringLiteral("a control needs a form to be placed on"));
            }
            // Skipped when the parent is right already, since QWidget::setParent() hides the
            // widget and resets its window flags.
            if (w->parentWidget() != place)
                w->setParent(place);
        } else if (o->parent() != &root_) {
            o->setParent(&root_);
        }
        o->setObjectName(d.name);
        addComponent(o, d);
        // Done before the component's properties and children, so the form's field is set by the
        // time their setters run.
        setField(o, d);

        invokeIfPresent(o, "loading()");
        for (const Property& p : d.properties)
            setProperty(o, d, p);
        for (const Object& child : d.children)
            create(child, o);
    }

    // The root's property named after the component, if it has one: a form's field.
    void setField(QObject* o, const Object& d)
    {
        if (d.name.isEmpty())
            return;
        const QMetaProperty field = findProperty(&root_, d.name);
        // A form need not have a field for each component, and a property of another kind that
        // shares the name is left alone.
        if (!field.isValid() || !holdsObject(field))
            return;
        const QString where = className(&root_) + QLatin1Char('.') + d.name;
        const QMetaObject* wanted = field.metaType().metaObject();
        if (wanted && !o->metaObject()->inherits(wanted))
            fail(d.classAt, where,
                 QStringLiteral("the field is for a %1, the component is a %2").arg(className(wanted), d.className));
        // The variant is built with the field's own pointer type, from the address of the pointer;
        // QVariant::fromValue(o) would hold a plain QObject*.
        if (!field.write(&root_, QVariant(field.metaType(), &o)))
            fail(d.at, where, QStringLiteral("the field cannot be set"));
    }

    void setProperty(QObject* object, const Object& d, const Property& p)
    {
        const QString component = d.name.isEmpty() ? d.className : d.name;
        QObject* target = object;
        QString where = component;
        for (qsizetype i = 0; i < p.path.size(); ++i) {
            const QString& part = p.path.at(i);
            where += QLatin1Char('.') + part;
            const QMetaProperty prop = findProperty(target, part);
            if (!prop.isValid())
                fail(p.at, where, QStringLiteral("class %1 has no property %2").arg(className(target), part));
            // For "SQL.Strings" the path has two parts. At i = 0 the property SQL is a string list
            // and the next part is "Strings", so the value goes to SQL itself; a string list is no
            // object that the path could lead into.
            const bool last = i + 1 == p.path.size();
            // "SQL.Strings = (...)": the lines of the string list SQL.
            const bool lines = i + 2 == p.path.size() && prop.metaType() == QMetaType::fromType<QStringList>()
                && p.path.at(i + 1).compare(QLatin1String("Strings"), Qt::CaseInsensitive) == 0;
            if (last || lines) {
                if (lines)
                    where += QLatin1Char('.') + p.path.at(i + 1);
                assign(target, prop, p.value, where);
                return;
            }
            if (!holdsObject(prop))
                fail(p.at, where, QStringLiteral("%1 has no properties of its own").arg(part));
            // References are only written in pass 2, so a path can lead through an object the
            // component set by itself, but not through one that this description links.
            QObject* inner = prop.read(target).value<QObject*>();
            if (!inner)
                fail(p.at, where, QStringLiteral("%1 is not set").arg(part));
            target = inner;
        }
    }

    void assign(QObject* target, const QMetaProperty& prop, const Value& v, const QString& where)
    {
        if (!prop.isWritable())
            fail(v.at, where, QStringLiteral("the property is read-only"));
        if (holdsEvent(prop)) {
            if (v.kind != Value::Ident)
                fail(v.at, where, QStringLiteral("expected the name of a method, found %1").arg(describe(v)));
            // Only the name is noted here; whether the root has such a method is found out in
            // resolve().
            links_.push_back({target, prop, v, where});
            return;
        }
        if (holdsObject(prop)) {
            if (v.kind != Value::Ident)
                fail(v.at, where, QStringLiteral("expected the name of a component, found %1").arg(describe(v)));
            links_.push_back({target, prop, v, where});
            return;
        }
        const QVariant value = convert(prop, v, where);
        if (!prop.write(target, value))
            fail(v.at, where, QStringLiteral("the value %1 cannot be set").arg(describe(v)));
    }

    [[noreturn]] void expected(const Value& v, const QString& where, const QString& what) const
    {
        fail(v.at, where, QStringLiteral("expected %1, found %2").arg(what, describe(v)));
    }

    qint64 enumValue(const QMetaEnum& e, const Value& key, const QString& where) const
    {
        bool ok = false;
        // keyToValue() minds the case, so the loop below tries again without it. An exact match
        // wins.
        int value = e.keyToValue(key.text.toLatin1().constData(), &ok);
        if (!ok) {
            for (int i = 0; i < e.keyCount(); ++i) {
                if (key.text.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
                    value = e.value(i);
                    ok = true;
                    break;
                }
            }
        }
        if (!ok)
            fail(key.at, where, QStringLiteral("%1 is not a value of %2").arg(key.text, QLatin1String(e.name())));
        return value;
    }

    QVariant convert(const QMetaProperty& prop, const Value& v, const QString& where) const
    {
        const QMetaType type = prop.metaType();
        // Asked before isEnumType(), which is true for flags as well; the other way round a set
        // [...] would be refused.
        if (prop.isFlagType()) {
            const QMetaEnum e = prop.enumerator();
            if (v.kind == Value::Integer)
                return integerOfType(type, v.integer);
            if (v.kind != Value::Set)
                expected(v, where, QStringLiteral("a set [...] of %1").arg(QLatin1String(e.name())));
            // The values of the items are joined by OR: items worth 1 and 4 give 5, and an empty
            // set gives 0.
            qint64 bits = 0;
            for (const Value& item : v.items) {
                if (item.kind == Value::Integer)
                    bits |= item.integer;
                else
                    bits |= enumValue(e, item, where);
            }
            return integerOfType(type, bits);
        }
        if (prop.isEnumType()) {
            const QMetaEnum e = prop.enumerator();
            if (v.kind == Value::Integer)
                return integerOfType(type, v.integer);
            if (v.kind != Value::Ident)
                expected(v, where, QStringLiteral("a value of %1").arg(QLatin1String(e.name())));
            return integerOfType(type, enumValue(e, v, where));
        }

        switch (type.id()) {
        case QMetaType::Bool:
            if (v.kind == Value::Ident && v.text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
                return true;
            if (v.kind == Value::Ident && v.text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
                return false;
            // expected() does not return, so this does not run on into the next case.
            expected(v, where, QStringLiteral("True or False"));
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong: {
            if (v.kind != Value::Integer)
                expected(v, where, QStringLiteral("an integer"));
            QVariant value(v.integer);
            const bool fits = type.id() == QMetaType::LongLong
                || (type.id() == QMetaType::Int && v.integer >= std::numeric_limits<int>::min()
                    && v.integer <= std::numeric_limits<int>::max())
                || (type.id() != QMetaType::Int && v.integer >= 0);
            // The converted value is read back and compared, which catches one that the type cut
            // down: 70000 put into 16 unsigned bits would come back as 4464.
            if (!fits || !value.convert(type) || value.value<qint64>() != v.integer)
                fail(v.at, where, QStringLiteral("%1 is out of range").arg(v.integer));
            return value;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            if (v.kind == Value::Integer)
                return double(v.integer);
            if (v.kind == Value::Real)
                return v.real;
            expected(v, where, QStringLiteral("a number"));
        case QMetaType::QString:
            if (v.kind == Value::String || v.kind == Value::Ident)
                return v.text;
            expected(v, where, QStringLiteral("a string"));
        case QMetaType::QStringList: {
            if (v.kind != Value::List && v.kind != Value::Set)
                expected(v, where, QStringLiteral("a list of strings ('...' '...')"));
            QStringList list;
            for (const Value& item : v.items) {
                if (item.kind != Value::String && item.kind != Value::Ident)
                    fail(item.at, where, QStringLiteral("expected a string, found %1").arg(describe(item)));
                list << item.text;
            }
            return list;
        }
        case QMetaType::QVariant:
            return natural(v);
        default:
            break;
        }
        // A type of the component's own: whatever conversion it registered.
        QVariant value = natural(v);
        if (!value.convert(type))
            expected(v, where, QStringLiteral("a value of type %1").arg(QLatin1String(type.name())));
        return value;
    }

    // The value in the type it was written in, for properties that take any type or bring their
    // own conversion.
    static QVariant natural(const Value& v)
    {
        switch (v.kind) {
        case Value::Integer: return v.integer;
        case Value::Real: return v.real;
        case Value::String:
        case Value::Ident: return v.text;
        case Value::Set:
        case Value::List: {
            QStringList list;
            for (const Value& item : v.items)
                list << item.text;
            return list;
        }
        }
        return {};
    }

    void resolve(const Link& link)
    {
        const Value& v = link.value;
        if (holdsEvent(link.property)) {
            // Handlers are looked up on the root, whichever component the event belongs to.
            const std::optional<TNotifyEvent> handler = TNotifyEvent::bind(&root_, v.text);
            if (!handler)
                fail(v.at, link.where,
                     QStringLiteral("%1 has no method %2").arg(className(&root_), TNotifyEvent::signature(v.text)));
            if (!link.property.write(link.target, QVariant::fromValue(*handler)))
                fail(v.at, link.where, QStringLiteral("the handler cannot be set"));
            return;
        }
        QObject* component = nullptr;
        // "nil" leaves component null, and this null is written below, which clears the reference.
        if (v.text.compare(QLatin1String("nil"), Qt::CaseInsensitive) != 0) {
            // Lower case, as addComponent() enters the names. The class is compared before
            // writing, so that the message can name both classes.
            component = names_.value(v.text.toLower());
            if (!component)
                fail(v.at, link.where, QStringLiteral("no component named %1").arg(v.text));
            const QMetaObject* wanted = link.property.metaType().metaObject();
            if (wanted && !component->metaObject()->inherits(wanted))
                fail(v.at, link.where,
                     QStringLiteral("%1 is a %2, not a %3").arg(v.text, className(component), className(wanted)));
        }
        if (!link.property.write(link.target, QVariant(link.property.metaType(), &component)))
            fail(v.at, link.where, QStringLiteral("%1 cannot be set").arg(v.text));
    }

    QObject& root_;
    const Errors& errors_;
    // In order of creation, the root first and a container before its children; loaded() is called
    // in this order. The objects belong to their Qt parents.
    std::vector<QObject*> created_;
    QHash<QString, QObject*> names_;
    std::vector<Link> links_;
};

} // namespace

// A failure leaves the root partly built: nothing made up to then is taken back, and the new
// components stay its children.
void buildForm(QObject& root, const Object& description, const Errors& errors)
{
    Builder(root, errors).build(description);
}

} // namespace ui::form

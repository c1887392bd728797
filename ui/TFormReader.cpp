#include "TFormReader.h"

#include "FormBuilder.h"
#include "TButton.h"
#include "TLabel.h"

#include <QHash>
#include <QIODevice>
#include <QMetaObject>

// The reader in three steps of their own: FormLexer (the text as tokens),
// FormParser (the tokens as a tree), FormBuilder (the tree as components).

namespace ui {

using form::stripNamespace;

namespace {

// A static inside a function, made on first use, so that registerClass works even when called
// during the start-up of other files. Keys are in lower case, which makes class names match in any
// case.
QHash<QString, const QMetaObject*>& registry()
{
    static QHash<QString, const QMetaObject*> classes = [] {
        QHash<QString, const QMetaObject*> h;
        for (const QMetaObject* mo : {&TLabel::staticMetaObject, &TButton::staticMetaObject})
            h.insert(stripNamespace(mo->className()).toLower(), mo);
        return h;
    }();
    return classes;
}

} // namespace

// Keeps the address, so the meta-object must last as long as the program reads descriptions, as a
// class's staticMetaObject does. A class whose name is known already, apart from case and
// namespace, replaces the earlier one.
void TFormReader::registerClass(const QMetaObject& metaObject)
{
    registry().insert(stripNamespace(metaObject.className()).toLower(), &metaObject);
}

// Null for an unknown class, which Builder::create turns into an error.
const QMetaObject* TFormReader::findClass(const QString& name) { return registry().value(name.toLower()); }

void TFormReader::read(QObject& root, const QString& description, const QString& sourceName)
{
    const form::Errors errors(sourceName);
    form::buildForm(root, form::parseForm(description, errors), errors);
}

// Reads from the device's current position to its end, so it must be open for reading. If nothing
// comes, the parser fails because it finds no 'object'.
void TFormReader::read(QObject& root, QIODevice& device, const QString& sourceName)
{
    read(root, QString::fromUtf8(device.readAll()), sourceName);
}

} // namespace ui

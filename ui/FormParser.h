#pragma once

// The form description read into a tree of objects with their properties,
// each with its place in the text; nothing is created yet.

#include "FormLexer.h"

#include <QList>
#include <QStringList>

#include <vector>

namespace ui::form {

struct Value {
    enum Kind { Integer, Real, String, Ident, Set, List } kind = Integer;
    qint64 integer = 0;
    double real = 0;
    QString text;
    QList<Value> items;
    Place at;
};

QString describe(const Value& v);

struct Property {
    QStringList path; // "Font.Height" is {Font, Height}
    Value value;
    Place at;
};

struct Object {
    QString name;
    QString className;
    Place at;      // of the keyword "object"
    Place classAt; // of the class name
    std::vector<Property> properties;
    std::vector<Object> children;
};

// The whole description: one object, with nothing after its "end".
Object parseForm(const QString& text, const Errors& errors);

} // namespace ui::form

/*
 * Builds a tree of components on an existing root object from a text description. The text goes
 * through Lexer and Parser into a tree of Object, which Builder turns into live objects through
 * Qt's meta-objects. The whole text is parsed before the first component is made, so a syntax
 * error leaves the root untouched; an error while building leaves what was made so far in place.
 * Builder sets plain values first, writes references to components and handlers once all
 * components exist, and calls loaded() last. Errors found on the way end in Errors::fail, which
 * throws EReadError with the position.
 */
#include "TFormReader.h"

#include "EReadError.h"
#include "TButton.h"
#include "TLabel.h"
#include "TNotifyEvent.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QMetaEnum>
#include <QMetaObject>
#include <QMetaProperty>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <cstring>
#include <limits>
#include <vector>

namespace ui {

namespace {

// "ui::TLabel" gives "TLabel". Without a colon lastIndexOf returns -1, so the name is taken from
// 0, whole.
QString stripNamespace(const char* className)
{
    const QString name = QString::fromLatin1(className);
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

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

// ---------------------------------------------------------------------------
// The text

struct Place {
    // The Lexer counts both from 1. A column is one QChar, so a tab counts as one.
    int line = 0;
    int column = 0;
};

// Keywords have no kind of their own: they come as Ident, and the Parser tells them apart by their
// text.
enum class TokenKind { End, Ident, Integer, Real, String, Symbol };

// kind says which of the other fields is meaningful. A fresh token is End, which is what
// Lexer::next returns when the text is used up.
struct Token {
    TokenKind kind = TokenKind::End;
    QString text; // an identifier's name, a string's value, a symbol
    qint64 integer = 0;
    double real = 0;
    Place at;
};

// The words that follow "found" in the parser's messages.
QString describe(const Token& t)
{
    switch (t.kind) {
    case TokenKind::End: return QStringLiteral("end of text");
    case TokenKind::Ident: return QStringLiteral("identifier %1").arg(t.text);
    case TokenKind::Integer: return QStringLiteral("number %1").arg(t.integer);
    case TokenKind::Real: return QStringLiteral("number %1").arg(t.real);
    case TokenKind::String: return QStringLiteral("string '%1'").arg(t.text);
    case TokenKind::Symbol: return QStringLiteral("'%1'").arg(t.text);
    }
    return {};
}

// The one place where an error gets its wording and is thrown. Lexer, Parser and Builder keep
// references to it, so it has to outlive them; read() holds it on its stack.
class Errors {
public:
    explicit Errors(QString source)
        : source_(std::move(source))
    {
    }

    // "Unit1.form, line 3, column 9: Button1.OnClick: message"
    [[noreturn]] void fail(Place at, const QString& where, const QString& message) const
    {
        QString text;
        if (!source_.isEmpty())
            text += source_ + QStringLiteral(", ");
        text += QStringLiteral("line %1, column %2: ").arg(at.line).arg(at.column);
        if (!where.isEmpty())
            text += where + QStringLiteral(": ");
        text += message;
        throw EReadError(text.toStdString(), at.line, at.column);
    }

private:
    QString source_;
};

// Cuts the text into tokens, one for each call of next(). It keeps a reference to the text and no
// copy, so the text must live as long as the Lexer.
class Lexer {
public:
    Lexer(const QString& text, const Errors& errors)
        : s_(text)
        , errors_(errors)
    {
        // A byte order mark is neither blank nor letter, so it would otherwise become a Symbol,
        // and the parser would refuse the text at its first token.
        if (s_.startsWith(QChar(0xFEFF)))
            advance();
    }

    Token next()
    {
        skipBlanks();
        Token t;
        // Taken after the blanks, so that messages point at the token itself. At the end of the
        // text every further call gives End again.
        t.at = {line_, column_};
        if (pos_ >= s_.size())
            return t;
        const QChar c = s_.at(pos_);
        if (c.isLetter() || c == QLatin1Char('_')) {
            t.kind = TokenKind::Ident;
            while (pos_ < s_.size() && (s_.at(pos_).isLetterOrNumber() || s_.at(pos_) == QLatin1Char('_')))
                t.text += advance();
        } else if (c.isDigit() || c == QLatin1Char('$')
                   || ((c == QLatin1Char('-') || c == QLatin1Char('+')) && startsNumber(pos_ + 1))) {
            readNumber(t);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            readString(t);
        } else {
            t.kind = TokenKind::Symbol;
            // Any other character becomes a Symbol of its own; whether it has a place in the
            // syntax is left to the Parser.
            t.text = advance();
        }
        return t;
    }

private:
    // Decides whether a sign belongs to a number: "-5" is one Integer, while "- 5" begins with a
    // Symbol. The plus between two quoted strings stays a Symbol too, since a quote and no digit
    // follows it.
    bool startsNumber(qsizetype i) const
    {
        return i < s_.size() && (s_.at(i).isDigit() || s_.at(i) == QLatin1Char('$'));
    }

    // Everything that reads on goes through here, which keeps line_ and column_ in step with pos_.
    // The caller must have checked that pos_ is inside the text.
    QChar advance()
    {
        const QChar c = s_.at(pos_++);
        if (c == QLatin1Char('\n')) {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return c;
    }

    void skipBlanks()
    {
        // There is no syntax for remarks; a brace comes out as a Symbol, which parseValue refuses
        // as binary data.
        while (pos_ < s_.size()) {
            const QChar c = s_.at(pos_);
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                advance();
            else
                break;
        }
    }

    // Called on a digit, on $, or on a sign that startsNumber has approved, so after the sign
    // there is still a character to look at.
    void readNumber(Token& t)
    {
        QString digits;
        bool negative = false;
        if (s_.at(pos_) == QLatin1Char('-') || s_.at(pos_) == QLatin1Char('+'))
            negative = advance() == QLatin1Char('-');
        bool ok = false;
        if (s_.at(pos_) == QLatin1Char('$')) {
            advance();
            while (pos_ < s_.size() && isHexDigit(s_.at(pos_)))
                digits += advance();
            if (digits.isEmpty())
                errors_.fail(t.at, {}, QStringLiteral("expected hexadecimal digits after $"));
            t.kind = TokenKind::Integer;
            // $FF gives 255. Digits that go beyond a signed 64-bit number leave ok false, which is
            // reported below.
            t.integer = digits.toLongLong(&ok, 16);
        } else {
            while (pos_ < s_.size() && s_.at(pos_).isDigit())
                digits += advance();
            // A point counts as part of the number if a digit follows: "1.5" is a Real, while "1."
            // is the Integer 1 and a Symbol.
            const bool fraction =
                pos_ + 1 < s_.size() && s_.at(pos_) == QLatin1Char('.') && s_.at(pos_ + 1).isDigit();
            if (fraction) {
                digits += advance();
                while (pos_ < s_.size() && s_.at(pos_).isDigit())
                    digits += advance();
            }
            // An e right after the digits is taken as an exponent and makes the number a Real even
            // without a point: "2e3" is 2000.0. "2e" and "2e-" fail for want of digits.
            const bool exponent = pos_ < s_.size() && (s_.at(pos_) == QLatin1Char('e') || s_.at(pos_) == QLatin1Char('E'));
            if (exponent) {
                digits += advance();
                if (pos_ < s_.size() && (s_.at(pos_) == QLatin1Char('-') || s_.at(pos_) == QLatin1Char('+')))
                    digits += advance();
                const qsizetype before = digits.size();
                while (pos_ < s_.size() && s_.at(pos_).isDigit())
                    digits += advance();
                if (digits.size() == before)
                    errors_.fail(t.at, {}, QStringLiteral("expected the digits of an exponent"));
            }
            if (fraction || exponent) {
                t.kind = TokenKind::Real;
                t.real = digits.toDouble(&ok);
            } else {
                t.kind = TokenKind::Integer;
                t.integer = digits.toLongLong(&ok);
            }
        }
        if (!ok)
            errors_.fail(t.at, {}, QStringLiteral("number out of range"));
        // The sign comes after the range check, so integers run from -9223372036854775807 to
        // 9223372036854775807. The field that the kind does not use is 0, and negating it does no
        // harm.
        if (negative) {
            t.integer = -t.integer;
            t.real = -t.real;
        }
    }

    static bool isHexDigit(QChar c)
    {
        return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    }

    // Quoted parts and #codes written next to each other make one string.
    void readString(Token& t)
    {
        t.kind = TokenKind::String;
        // Goes on as long as the next character opens another part, with no blank between.
        // 'It''s'#33 gives It's! because the doubled quote stands for one quote and #33 is the
        // exclamation mark.
        while (pos_ < s_.size()) {
            const QChar c = s_.at(pos_);
            if (c == QLatin1Char('\'')) {
                // A string may not run past its line. The error names the opening quote, since the
                // end of the line would tell little about where the mistake began.
                const Place open{line_, column_};
                advance();
                for (;;) {
                    if (pos_ >= s_.size() || s_.at(pos_) == QLatin1Char('\n') || s_.at(pos_) == QLatin1Char('\r'))
                        errors_.fail(open, {}, QStringLiteral("unterminated string"));
                    const QChar d = advance();
                    if (d == QLatin1Char('\'')) {
                        if (pos_ < s_.size() && s_.at(pos_) == QLatin1Char('\'')) {
                            t.text += advance();
                            continue;
                        }
                        break;
                    }
                    t.text += d;
                }
            } else if (c == QLatin1Char('#')) {
                const Place hash{line_, column_};
                advance();
                QString digits;
                int base = 10;
                if (pos_ < s_.size() && s_.at(pos_) == QLatin1Char('$')) {
                    advance();
                    base = 16;
                }
                while (pos_ < s_.size() && (base == 16 ? isHexDigit(s_.at(pos_)) : s_.at(pos_).isDigit()))
                    digits += advance();
                bool ok = false;
                const uint code = digits.toUInt(&ok, base);
                // No digits at all also leave ok false, so a lone # fails here. 0x10FFFF is the
                // last code of Unicode.
                if (!ok || code > 0x10FFFF)
                    errors_.fail(hash, {}, QStringLiteral("expected a character code after #"));
                // Codes above 0xFFFF become two QChars, a surrogate pair, which a plain
                // QChar(code) could not hold.
                t.text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            } else {
                break;
            }
        }
    }

    const QString& s_;
    const Errors& errors_;
    qsizetype pos_ = 0;
    int line_ = 1;
    int column_ = 1;
};

// ---------------------------------------------------------------------------
// The tree

struct Value {
    // kind picks the fields that count: integer, real, or text for String and Ident. Set and List
    // use items, whose elements are Values again, so lists can nest.
    enum Kind { Integer, Real, String, Ident, Set, List } kind = Integer;
    qint64 integer = 0;
    double real = 0;
    QString text;
    QList<Value> items;
    Place at;
};

QString describe(const Value& v)
{
    switch (v.kind) {
    case Value::Integer: return QStringLiteral("number %1").arg(v.integer);
    case Value::Real: return QStringLiteral("number %1").arg(v.real);
    case Value::String: return QStringLiteral("string '%1'").arg(v.text);
    case Value::Ident: return QStringLiteral("identifier %1").arg(v.text);
    case Value::Set: return QStringLiteral("a set [...]");
    case Value::List: return QStringLiteral("a list (...)");
    }
    return {};
}

// path has at least one part. The place of the name and that of the value are kept apart, so that
// an unknown property and a wrong value are each reported where they stand.
struct Property {
    QStringList path; // "Font.Height" is {Font, Height}
    Value value;
    Place at;
};

struct Object {
    // Empty when the description gives a class alone, as in "object TLabel".
    QString name;
    QString className;
    Place at;      // of the keyword "object"
    Place classAt; // of the class name
    // Properties and children are stored apart, so how they were mixed in the text is lost;
    // Builder sets an object's properties before it makes the children.
    std::vector<Property> properties;
    std::vector<Object> children;
};

// Recursive descent with one token of look-ahead. current_ is the token not yet used: a parse
// method starts with it on the first token of its construct and leaves it on the one after the
// last. fail() reports at current_, so it has to be called before the offending token is taken.
class Parser {
public:
    Parser(const QString& text, const Errors& errors)
        : lexer_(text, errors)
        , errors_(errors)
    {
        // A faulty first token already throws here, from the constructor.
        current_ = lexer_.next();
    }

    Object parseDescription()
    {
        Object root = parseObject();
        // One description holds one root object; a second object after its end is refused.
        if (current_.kind != TokenKind::End)
            fail(QStringLiteral("expected end of text after the last 'end', found %1").arg(describe(current_)));
        return root;
    }

private:
    [[noreturn]] void fail(const QString& message) const { errors_.fail(current_.at, {}, message); }

    // Reads the following token at once, so a lexical error there is thrown before the caller gets
    // the token it asked for.
    Token take()
    {
        Token t = current_;
        current_ = lexer_.next();
        return t;
    }

    // Ignores case, so End and END close an object as well.
    bool atKeyword(const char* word) const
    {
        return current_.kind == TokenKind::Ident && current_.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    // Words of the syntax, never a value: a value left out before "end" is an error.
    bool atReservedWord() const
    {
        return atKeyword("object") || atKeyword("end") || atKeyword("inherited") || atKeyword("inline");
    }

    bool atSymbol(char symbol) const
    {
        return current_.kind == TokenKind::Symbol && current_.text == QLatin1Char(symbol);
    }

    Token expectIdent(const QString& what)
    {
        if (current_.kind != TokenKind::Ident)
            fail(QStringLiteral("expected %1, found %2").arg(what, describe(current_)));
        return take();
    }

    void expectSymbol(char symbol)
    {
        if (!atSymbol(symbol))
            fail(QStringLiteral("expected '%1', found %2").arg(QLatin1Char(symbol)).arg(describe(current_)));
        take();
    }

    Object parseObject()
    {
        if (atKeyword("inherited") || atKeyword("inline"))
            fail(QStringLiteral("inherited forms are not supported"));
        if (!atKeyword("object"))
            fail(QStringLiteral("expected 'object', found %1").arg(describe(current_)));
        Object o;
        o.at = take().at;
        const Token first = expectIdent(QStringLiteral("a component name"));
        // Both "object Button1: TButton" and "object TButton" are allowed, and only the colon
        // tells whether the first identifier was a name or already the class.
        if (atSymbol(':')) {
            take();
            o.name = first.text;
            const Token cls = expectIdent(QStringLiteral("a class name"));
            o.className = cls.text;
            o.classAt = cls.at;
        } else {
            o.className = first.text;
            o.classAt = first.at;
        }
        for (;;) {
            if (atKeyword("end")) {
                take();
                return o;
            }
            // inherited and inline go to parseObject as well, whose first check then reports them
            // as unsupported instead of as odd property names.
            if (atKeyword("object") || atKeyword("inherited") || atKeyword("inline")) {
                o.children.push_back(parseObject());
            } else if (current_.kind == TokenKind::Ident) {
                o.properties.push_back(parseProperty());
            } else if (current_.kind == TokenKind::End) {
                // A missing 'end' shows only when the text runs out, so the message adds the line
                // where the object began. If an inner object lacks its end, it uses up the outer
                // one's, and the outer object is the one named.
                fail(QStringLiteral("expected 'end' of object %1 (line %2), found end of text")
                         .arg(o.name.isEmpty() ? o.className : o.name)
                         .arg(o.at.line));
            } else {
                fail(QStringLiteral("expected a property, 'object' or 'end', found %1").arg(describe(current_)));
            }
        }
    }

    // The caller has seen an Ident, so the first name is taken unchecked. "Font.Height = -11"
    // gives the path {Font, Height} and the Integer -11.
    Property parseProperty()
    {
        Property p;
        const Token name = take();
        p.at = name.at;
        p.path << name.text;
        while (atSymbol('.')) {
            take();
            p.path << expectIdent(QStringLiteral("a property name after '.'")).text;
        }
        expectSymbol('=');
        p.value = parseValue();
        return p;
    }

    Value parseValue()
    {
        Value v;
        v.at = current_.at;
        switch (current_.kind) {
        case TokenKind::Integer:
            v.kind = Value::Integer;
            v.integer = take().integer;
            return v;
        case TokenKind::Real:
            v.kind = Value::Real;
            v.real = take().real;
            return v;
        case TokenKind::String:
            v.kind = Value::String;
            v.text = take().text;
            // A long string is written in parts: 'first part' + 'second part'.
            while (atSymbol('+')) {
                take();
                if (current_.kind != TokenKind::String)
                    fail(QStringLiteral("expected a string after '+', found %1").arg(describe(current_)));
                v.text += take().text;
            }
            return v;
        case TokenKind::Ident:
            if (atReservedWord())
                fail(QStringLiteral("expected a value, found %1").arg(describe(current_)));
            v.kind = Value::Ident;
            v.text = take().text;
            // A dotted name stays one Ident value with its points in the text.
            while (atSymbol('.')) {
                take();
                v.text += QLatin1Char('.') + expectIdent(QStringLiteral("a name after '.'")).text;
            }
            return v;
        case TokenKind::Symbol:
            break;
        case TokenKind::End:
            fail(QStringLiteral("expected a value, found end of text"));
        }
        if (atSymbol('[')) {
            take();
            v.kind = Value::Set;
            // Elements are separated by commas. [] is an empty set, and a comma before the closing
            // bracket fails because an element must follow it.
            if (!atSymbol(']')) {
                for (;;) {
                    if (current_.kind != TokenKind::Ident && current_.kind != TokenKind::Integer)
                        fail(QStringLiteral("expected an element of the set, found %1").arg(describe(current_)));
                    v.items.push_back(parseValue());
                    if (atSymbol(']'))
                        break;
                    expectSymbol(',');
                }
            }
            take();
            return v;
        }
        if (atSymbol('(')) {
            take();
            v.kind = Value::List;
            // List elements stand side by side without commas: ('a' 'b') has two, while ('a' +
            // 'b') has one, ab, because parseValue joins the parts first.
            while (!atSymbol(')')) {
                if (current_.kind == TokenKind::End)
                    fail(QStringLiteral("expected ')' closing the list of line %1, found end of text").arg(v.at.line));
                v.items.push_back(parseValue());
            }
            take();
            return v;
        }
        if (atSymbol('<'))
            fail(QStringLiteral("collections (<item ... end>) are not supported"));
        if (atSymbol('{'))
            fail(QStringLiteral("binary data ({...}) is not supported"));
        fail(QStringLiteral("expected a value, found %1").arg(describe(current_)));
    }

    Lexer lexer_;
    const Errors& errors_;
    Token current_;
};

// ---------------------------------------------------------------------------
// The components

bool isPublished(const QMetaProperty& p)
{
    // A capital first letter sets the properties meant for descriptions apart from Qt's own, such
    // as objectName or enabled, which a description therefore cannot reach.
    const char* name = p.name();
    return name && name[0] >= 'A' && name[0] <= 'Z';
}

// Tries the exact name first and then scans without regard to case, where the first match in index
// order wins. The result is invalid when nothing matches, which callers test with isValid().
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

// True both for a part of the object, such as a form's Font, and for a reference to another
// component. setProperty steps through such a property in a dotted path, and assign treats one at
// the end as a link.
bool holdsObject(const QMetaProperty& p) { return p.metaType().flags().testFlag(QMetaType::PointerToQObject); }

bool holdsEvent(const QMetaProperty& p) { return p.metaType() == QMetaType::fromType<TNotifyEvent>(); }

// Calls a method that takes no argument, when the class has one; straight
// into the moc-generated dispatcher, so that an exception of the method
// reaches the reader's caller without passing through Qt's own code.
void invokeIfPresent(QObject* object, const char* signature)
{
    // The signature must be in Qt's normalised form, and moc must know the method, as a slot or
    // Q_INVOKABLE for example; otherwise the call is quietly left out.
    const int index = object->metaObject()->indexOfMethod(signature);
    if (index < 0)
        return;
    // Slot 0 is where a return value would go; null drops it.
    void* args[] = {nullptr};
    object->qt_metacall(QMetaObject::InvokeMetaMethod, index, args);
}

// A variant of the property's own type holding the integer (enumerations and flags).
QVariant integerOfType(QMetaType type, qint64 value)
{
    // QVariant copies as many bytes as the type has from the address it gets, so the number must
    // first be in a variable of just that size. Pointing at the 64-bit value would pick the wrong
    // bytes on a big-endian machine.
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

// Serves for one description: created_, names_ and links_ fill up during build() and are not
// cleared.
class Builder {
public:
    Builder(QObject& root, const Errors& errors)
        : root_(root)
        , errors_(errors)
    {
    }

    void build(const Object& description)
    {
        // The root exists already, so its class is checked instead of looked up. From there on it
        // is treated like the other components: named, told loading(), and given its own
        // properties before the children are made.
        checkRootClass(description);
        if (!description.name.isEmpty())
            root_.setObjectName(description.name);
        // Registers the root first, so links can name the form itself, a child cannot take its
        // name, and its loaded() runs before those of its children.
        addComponent(&root_, description);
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
    // A property whose value is a name, kept until pass 2. It carries the value and the path for
    // the message, so that a late error still points at the right place in the text.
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

    void checkRootClass(const Object& d) const
    {
        // Walks up the base classes, so a description of class TForm also fits a root derived from
        // TForm.
        for (const QMetaObject* mo = root_.metaObject(); mo; mo = mo->superClass()) {
            if (d.className.compare(className(mo), Qt::CaseInsensitive) == 0)
                return;
        }
        fail(d.classAt, d.name,
             QStringLiteral("the description is of class %1, the form is a %2").arg(d.className, className(&root_)));
    }

    void addComponent(QObject* o, const Object& d)
    {
        if (!d.name.isEmpty()) {
            // Button1 and button1 count as the same name. A component without a name can't be the
            // target of a link, but it still goes into created_ and gets its loaded() call.
            const QString key = d.name.toLower();
            if (names_.contains(key))
                fail(d.at, d.name, QStringLiteral("a component of this name exists already"));
            names_.insert(key, o);
        }
        created_.push_back(o);
    }

    // Makes one component and, after its own properties are set, its children by recursion. Each
    // gets the root as its owner, while container is the object it is nested in and decides where
    // a control is placed.
    void create(const Object& d, QObject* container)
    {
        const QString what = d.name.isEmpty() ? d.className : d.name;
        const QMetaObject* mo = TFormReader::findClass(d.className);
        if (!mo)
            fail(d.classAt, what, QStringLiteral("unknown class %1").arg(d.className));
        // Gives null unless the class has an invokable constructor that takes a QObject*.
        QObject* o = mo->newInstance(Q_ARG(QObject*, &root_));
        if (!o)
            fail(d.classAt, what,
                 QStringLiteral("class %1 has no Q_INVOKABLE constructor %1(QObject* owner)").arg(d.className));

        if (auto* w = qobject_cast<QWidget*>(o)) {
            // A control nested in something that is no widget is placed on the root instead.
            QWidget* place = qobject_cast<QWidget*>(container);
            if (!place)
                place = qobject_cast<QWidget*>(&root_);
            if (!place) {
                // With no widget as root, the control may have been left without a parent to
                // delete it, so it is deleted before the error is thrown.
                delete o;
                fail(d.classAt, what, QStringLiteral("a control needs a form to be placed on"));
            }
            // QWidget::setParent hides the widget, so it is called just when the parent really
            // differs.
            if (w->parentWidget() != place)
                w->setParent(place);
        } else if (o->parent() != &root_) {
            // A component that is no widget belongs to the root however deep it is nested, and is
            // deleted with it.
            o->setParent(&root_);
        }
        o->setObjectName(d.name);
        addComponent(o, d);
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
        // No such property, or one that holds no object, is no error: a component named Caption on
        // a TForm is simply not stored, since Caption is a string.
        const QMetaProperty field = findProperty(&root_, d.name);
        if (!field.isValid() || !holdsObject(field))
            return;
        const QString where = className(&root_) + QLatin1Char('.') + d.name;
        // The write below takes the pointer as it is, so the class is compared first. When Qt
        // knows no meta-object for the type there is nothing to compare with.
        const QMetaObject* wanted = field.metaType().metaObject();
        if (wanted && !o->metaObject()->inherits(wanted))
            fail(d.classAt, where,
                 QStringLiteral("the field is for a %1, the component is a %2").arg(className(wanted), d.className));
        // QVariant copies the value found at the given address, and here the value is the pointer,
        // hence &o and not o.
        if (!field.write(&root_, QVariant(field.metaType(), &o)))
            fail(d.at, where, QStringLiteral("the field cannot be set"));
    }

    // Follows the path from object to object and assigns at its last part. For Font.Height the
    // first round reads the TFont behind Font and makes it the target, and the second assigns
    // Height on it.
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
            const bool last = i + 1 == p.path.size();
            // "SQL.Strings = (...)": the lines of the string list SQL.
            const bool lines = i + 2 == p.path.size() && prop.metaType() == QMetaType::fromType<QStringList>()
                && p.path.at(i + 1).compare(QLatin1String("Strings"), Qt::CaseInsensitive) == 0;
            // Both names of "SQL.Strings" are used up here, so the value goes to SQL itself.
            if (last || lines) {
                if (lines)
                    where += QLatin1Char('.') + p.path.at(i + 1);
                assign(target, prop, p.value, where);
                return;
            }
            if (!holdsObject(prop))
                fail(p.at, where, QStringLiteral("%1 has no properties of its own").arg(part));
            // The inner object has to exist by now. References are written in pass 2, so a path
            // cannot lead through one that this same description sets.
            QObject* inner = prop.read(target).value<QObject*>();
            if (!inner)
                fail(p.at, where, QStringLiteral("%1 is not set").arg(part));
            target = inner;
        }
    }

    // Plain values are converted and written at once. Handlers and references go into links_
    // because the component they name may come later in the text; here just their form is checked.
    void assign(QObject* target, const QMetaProperty& prop, const Value& v, const QString& where)
    {
        if (!prop.isWritable())
            fail(v.at, where, QStringLiteral("the property is read-only"));
        if (holdsEvent(prop)) {
            if (v.kind != Value::Ident)
                fail(v.at, where, QStringLiteral("expected the name of a method, found %1").arg(describe(v)));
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
        // The exact key is tried first, then the keys in order without regard to case.
        bool ok = false;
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
        // Flags are asked for before enumerations, because Qt counts a flag type as an enumeration
        // too and a set would then be refused.
        if (prop.isFlagType()) {
            const QMetaEnum e = prop.enumerator();
            if (v.kind == Value::Integer)
                return integerOfType(type, v.integer);
            if (v.kind != Value::Set)
                expected(v, where, QStringLiteral("a set [...] of %1").arg(QLatin1String(e.name())));
            // For a font's Style, [fsBold, fsUnderline] gives 1 | 4 = 5, and [] gives 0, which
            // clears the style. Numbers may stand among the names.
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
            // A number is taken as it is, without looking for a key of that value: Charset = 204
            // is the same as RUSSIAN_CHARSET.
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
            // expected() does not return, so control cannot run on into the next case.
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
            // A number that does not fit must be reported and not cut. Converting 70000 to an
            // unsigned short would leave 4464, and reading the result back as 64 bits shows the
            // difference.
            QVariant value(v.integer);
            const bool fits = type.id() == QMetaType::LongLong
                || (type.id() == QMetaType::Int && v.integer >= std::numeric_limits<int>::min()
                    && v.integer <= std::numeric_limits<int>::max())
                || (type.id() != QMetaType::Int && v.integer >= 0);
            if (!fits || !value.convert(type) || value.value<qint64>() != v.integer)
                fail(v.at, where, QStringLiteral("%1 is out of range").arg(v.integer));
            return value;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            // A whole number may be written without a point where a real one is wanted.
            if (v.kind == Value::Integer)
                return double(v.integer);
            if (v.kind == Value::Real)
                return v.real;
            expected(v, where, QStringLiteral("a number"));
        case QMetaType::QString:
            // A single word needs no quotes here: Arial and 'Arial' give the same text.
            if (v.kind == Value::String || v.kind == Value::Ident)
                return v.text;
            expected(v, where, QStringLiteral("a string"));
        case QMetaType::QStringList: {
            // The bracket form is accepted too, so a list of names such as VisibleButtons can be
            // written as [nbFirst, nbPrior].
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

    // The value in the type it was written in, for properties that take any variant and as the
    // start of a registered conversion.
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

    // Runs after the last component is made, so the order of components in the text does not
    // matter to links.
    void resolve(const Link& link)
    {
        const Value& v = link.value;
        if (holdsEvent(link.property)) {
            // Handlers are looked up on the root, not on the component that has the event.
            const std::optional<TNotifyEvent> handler = TNotifyEvent::bind(&root_, v.text);
            if (!handler)
                fail(v.at, link.where,
                     QStringLiteral("%1 has no method %2").arg(className(&root_), TNotifyEvent::signature(v.text)));
            if (!link.property.write(link.target, QVariant::fromValue(*handler)))
                fail(v.at, link.where, QStringLiteral("the handler cannot be set"));
            return;
        }
        QObject* component = nullptr;
        // nil, in any case, leaves component null, and writing that clears the reference.
        if (v.text.compare(QLatin1String("nil"), Qt::CaseInsensitive) != 0) {
            component = names_.value(v.text.toLower());
            if (!component)
                fail(v.at, link.where, QStringLiteral("no component named %1").arg(v.text));
            // Without this comparison a pointer to a component of another class could be stored
            // under the property's type, since the variant below takes it unchecked.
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
    // In order of creation, parents before their children. The pointers own nothing; the objects
    // belong to their Qt parents.
    std::vector<QObject*> created_;
    QHash<QString, QObject*> names_;
    std::vector<Link> links_;
};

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

// sourceName serves the messages alone; when it is empty they begin with the line number.
void TFormReader::read(QObject& root, const QString& description, const QString& sourceName)
{
    const Errors errors(sourceName);
    Parser parser(description, errors);
    const Object tree = parser.parseDescription();
    Builder(root, errors).build(tree);
}

// Reads from the device's current position to its end, so it must be open for reading. If nothing
// comes, the parser fails because it finds no 'object'.
void TFormReader::read(QObject& root, QIODevice& device, const QString& sourceName)
{
    read(root, QString::fromUtf8(device.readAll()), sourceName);
}

} // namespace ui

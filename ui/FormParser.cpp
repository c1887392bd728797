#include "FormParser.h"

#include <cstring>

namespace ui::form {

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

namespace {

class Parser {
public:
    Parser(const QString& text, const Errors& errors)
        : lexer_(text, errors)
        , errors_(errors)
    {
        current_ = lexer_.next();
    }

    Object parseDescription()
    {
        Object root = parseObject();
        if (current_.kind != TokenKind::End)
            fail(QStringLiteral("expected end of text after the last 'end', found %1").arg(describe(current_)));
        return root;
    }

private:
    [[noreturn]] void fail(const QString& message) const { errors_.fail(current_.at, {}, message); }

    Token take()
    {
        Token t = current_;
        current_ = lexer_.next();
        return t;
    }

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
            if (atKeyword("object") || atKeyword("inherited") || atKeyword("inline")) {
                o.children.push_back(parseObject());
            } else if (current_.kind == TokenKind::Ident) {
                o.properties.push_back(parseProperty());
            } else if (current_.kind == TokenKind::End) {
                fail(QStringLiteral("expected 'end' of object %1 (line %2), found end of text")
                         .arg(o.name.isEmpty() ? o.className : o.name)
                         .arg(o.at.line));
            } else {
                fail(QStringLiteral("expected a property, 'object' or 'end', found %1").arg(describe(current_)));
            }
        }
    }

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

} // namespace

Object parseForm(const QString& text, const Errors& errors) { return Parser(text, errors).parseDescription(); }

} // namespace ui::form

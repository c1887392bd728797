#pragma once

// The form description's text as tokens: words, numbers, strings (quoted
// parts and #codes) and symbols, each with its line and column.

#include "EReadError.h"

#include <QString>

namespace ui::form {

struct Place {
    int line = 0;
    int column = 0;
};

enum class TokenKind { End, Ident, Integer, Real, String, Symbol };

struct Token {
    TokenKind kind = TokenKind::End;
    QString text; // an identifier's name, a string's value, a symbol
    qint64 integer = 0;
    double real = 0;
    Place at;
};

QString describe(const Token& t);

// Raises the reader's error at a place of the text, naming the source.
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

class Lexer {
public:
    Lexer(const QString& text, const Errors& errors);
    // The next token; at the end of the text, one of kind End.
    Token next();

private:
    bool startsNumber(qsizetype i) const;
    QChar advance();
    void skipBlanks();
    void readNumber(Token& t);
    static bool isHexDigit(QChar c);
    // Quoted parts and #codes written next to each other make one string.
    void readString(Token& t);

    const QString& s_;
    const Errors& errors_;
    qsizetype pos_ = 0;
    int line_ = 1;
    int column_ = 1;
};

} // namespace ui::form

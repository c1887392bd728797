#include "FormLexer.h"

namespace ui::form {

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

Lexer::Lexer(const QString& text, const Errors& errors)
    : s_(text)
    , errors_(errors)
{
    if (s_.startsWith(QChar(0xFEFF)))
        advance();
}

Token Lexer::next()
{
    skipBlanks();
    Token t;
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
        t.text = advance();
    }
    return t;
}

bool Lexer::startsNumber(qsizetype i) const
{
    return i < s_.size() && (s_.at(i).isDigit() || s_.at(i) == QLatin1Char('$'));
}

QChar Lexer::advance()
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

void Lexer::skipBlanks()
{
    while (pos_ < s_.size()) {
        const QChar c = s_.at(pos_);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            advance();
        else
            break;
    }
}

void Lexer::readNumber(Token& t)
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
        t.integer = digits.toLongLong(&ok, 16);
    } else {
        while (pos_ < s_.size() && s_.at(pos_).isDigit())
            digits += advance();
        const bool fraction =
            pos_ + 1 < s_.size() && s_.at(pos_) == QLatin1Char('.') && s_.at(pos_ + 1).isDigit();
        if (fraction) {
            digits += advance();
            while (pos_ < s_.size() && s_.at(pos_).isDigit())
                digits += advance();
        }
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
    if (negative) {
        t.integer = -t.integer;
        t.real = -t.real;
    }
}

bool Lexer::isHexDigit(QChar c)
{
    return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

void Lexer::readString(Token& t)
{
    t.kind = TokenKind::String;
    while (pos_ < s_.size()) {
        const QChar c = s_.at(pos_);
        if (c == QLatin1Char('\'')) {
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
            if (!ok || code > 0x10FFFF)
                errors_.fail(hash, {}, QStringLiteral("expected a character code after #"));
            t.text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        } else {
            break;
        }
    }
}
} // namespace ui::form

#include "TField.h"

#include "EDatabaseError.h"
#include "ErrorText.h"
#include "TDataSet.h"

#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace db {

namespace {

std::string upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Typed numbers are read with from_chars, never strtoll/strtod: those follow
// the C locale, which the application object sets from the environment, so
// under a Russian or German locale strtod stops at the ".".

// An optional sign, then digits; nothing else.
std::optional<int64_t> parseInteger(std::string_view s)
{
    const bool plus = !s.empty() && s[0] == '+';
    if (plus)
        s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || (s[0] == '-' && (plus || s.size() == 1)))
        return std::nullopt;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// A finite decimal number with an optional exponent. "." is the decimal
// separator; "," is taken for one when it is the only separator in the text
// ("2,25"), never beside a "." ("1,234.5" is refused, not read as 1.2345).
std::optional<double> parseFloat(std::string s)
{
    const bool plus = !s.empty() && s[0] == '+';
    if (plus)
        s.erase(0, 1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-'))
        return std::nullopt;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    const size_t comma = s.find(',');
    if (comma != std::string::npos) {
        if (s.find(',', comma + 1) != std::string::npos || s.find('.') != std::string::npos)
            return std::nullopt;
        s[comma] = '.';
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

TField::TField(TDataSet& dataSet, int index, std::string name, std::string declType, bool required)
    : dataSet_(dataSet)
    , index_(index)
    , name_(std::move(name))
    , declType_(std::move(declType))
    , type_(typeFromDeclaration(declType_))
    , required_(required)
{
}

TFieldType TField::typeFromDeclaration(const std::string& declType)
{
    // The engine's own affinity rules, in their order.
    const std::string t = upper(declType);
    if (t.find("INT") != std::string::npos)
        return TFieldType::ftInteger;
    if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos
        || t.find("TEXT") != std::string::npos)
        return TFieldType::ftString;
    if (t.find("BLOB") != std::string::npos)
        return TFieldType::ftBlob;
    if (t.empty() || t == "ANY")
        return TFieldType::ftString;
    if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos
        || t.find("DOUB") != std::string::npos)
        return TFieldType::ftFloat;
    return TFieldType::ftNumeric;
}

int TField::displayWidth() const
{
    switch (type_) {
    case TFieldType::ftInteger: return 10;
    case TFieldType::ftFloat:
    case TFieldType::ftNumeric: return 12;
    case TFieldType::ftBlob: return 8;
    default: break;
    }
    // A declared size such as VARCHAR(20) is the width users expect.
    if (auto open = declType_.find('('); open != std::string::npos) {
        const int n = std::atoi(declType_.c_str() + open + 1);
        if (n > 0)
            return std::min(n, 40);
    }
    return 20;
}

const engine::Value& TField::value() const { return dataSet_.currentValue(index_); }
const engine::Value& TField::oldValue() const { return dataSet_.currentOldValue(index_); }

QString displayText(const engine::Value& v)
{
    if (v.type() == engine::Value::Type::Text) {
        // fromUtf8 drops a byte order mark at the start; here it is a character
        // of the value like any other, and must come back when the text is
        // typed back unchanged. Only such a text pays for the decoder.
        const std::string& b = v.bytes();
        if (b.rfind("\xEF\xBB\xBF", 0) != 0)
            return QString::fromUtf8(b.data(), qsizetype(b.size()));
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decode(QByteArrayView(b.data(), qsizetype(b.size())));
    }
    return QString::fromStdString(v.toDisplay());
}

QString TField::asString() const { return displayText(value()); }

void TField::setValue(const engine::Value& v) { dataSet_.setFieldValue(index_, v); }

void TField::setAsString(const QString& text) { setValue(parse(text)); }

engine::Value TField::parse(const QString& text) const
{
    const QByteArray utf8 = text.toUtf8();
    const std::string s(utf8.constData(), size_t(utf8.size()));
    const auto invalid = [&](const char* what) {
        // What was typed may hold a NUL or a line break, and be of any length.
        return EDatabaseError(dataSet_.name(), "'" + engine::quotedValue(s) + "' is not a valid " + what
                                                   + " value for field " + engine::quotedValue(name_));
    };
    switch (type_) {
    case TFieldType::ftInteger: {
        const std::string t = text.trimmed().toStdString();
        if (t.empty())
            return engine::Value::null();
        if (auto v = parseInteger(t))
            return engine::Value::integer(*v);
        throw invalid("integer");
    }
    case TFieldType::ftFloat: {
        const std::string t = text.trimmed().toStdString();
        if (t.empty())
            return engine::Value::null();
        if (auto v = parseFloat(t))
            return engine::Value::real(*v);
        throw invalid("floating point");
    }
    case TFieldType::ftNumeric: {
        // Numeric columns keep what looks like a number as one, and other text as text.
        const std::string t = text.trimmed().toStdString();
        if (t.empty())
            return engine::Value::null();
        if (auto v = parseInteger(t))
            return engine::Value::integer(*v);
        if (auto v = parseFloat(t))
            return engine::Value::real(*v);
        return engine::Value::text(s);
    }
    case TFieldType::ftBlob:
        throw EDatabaseError(dataSet_.name(), "Field '" + engine::quotedValue(name_) + "' holds binary data and cannot be typed in");
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        break;
    }
    if (s.empty())
        return engine::Value::null();
    return engine::Value::text(s);
}

} // namespace db

#include "TField.h"

#include "EDatabaseError.h"
#include "TDataSet.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace db {

namespace {

std::string upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

std::optional<int64_t> parseInteger(const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size())
        return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9')
            return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || *end)
        return std::nullopt;
    return int64_t(v);
}

std::optional<double> parseFloat(std::string s)
{
    if (s.empty())
        return std::nullopt;
    for (auto& c : s)
        if (c == ',')
            c = '.';
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno == ERANGE || *end || !std::isfinite(v))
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
    if (v.type() == engine::Value::Type::Text)
        return QString::fromUtf8(v.bytes().data(), qsizetype(v.bytes().size()));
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
        return EDatabaseError(dataSet_.name(), "'" + s + "' is not a valid " + what + " value for field " + name_);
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
        throw EDatabaseError(dataSet_.name(), "Field '" + name_ + "' holds binary data and cannot be typed in");
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        break;
    }
    if (s.empty())
        return engine::Value::null();
    return engine::Value::text(s);
}

} // namespace db

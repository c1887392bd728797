#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace engine {

// One column value as the engine stores it. Text and blobs keep their exact
// bytes: text that is not valid UTF-8 survives a read and an unchanged write.
class Value {
public:
    enum class Type { Null, Integer, Float, Text, Blob };

    Value() = default;
    static Value null() { return {}; }
    static Value integer(int64_t v) { Value x; x.data_ = v; return x; }
    static Value real(double v) { Value x; x.data_ = v; return x; }
    static Value text(std::string bytes) { Value x; x.data_ = Text{std::move(bytes)}; return x; }
    static Value blob(std::string bytes) { Value x; x.data_ = Blob{std::move(bytes)}; return x; }

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isNull() const { return type() == Type::Null; }
    int64_t asInteger() const { return std::get<int64_t>(data_); }
    double asFloat() const { return std::get<double>(data_); }
    // The bytes of a text or blob value.
    const std::string& bytes() const
    {
        return type() == Type::Text ? std::get<Text>(data_).b : std::get<Blob>(data_).b;
    }

    // Same type and the same bytes.
    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

    // A readable form for messages and tests; not a parser's input.
    std::string toDisplay() const;

private:
    struct Text {
        std::string b;
        bool operator==(const Text&) const = default;
    };
    struct Blob {
        std::string b;
        bool operator==(const Blob&) const = default;
    };
    std::variant<std::monostate, int64_t, double, Text, Blob> data_;
};

// A double as text that reads back as the same double: the shortest such
// digits, "." as the decimal point, plain decimals from 1e-7 up to 1e21 and
// exponent form ("1e+21") outside them. Independent of the C locale.
std::string realText(double v);

} // namespace engine

#pragma once

#include "Value.h"

#include <QString>
#include <string>

namespace db {

class TDataSet;

enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftNumeric, ftBlob };

// A value as users read it: text decoded from UTF-8 (bytes that are not
// UTF-8 show as replacement characters, and stay as they are in the row),
// numbers in their decimal form, null as nothing.
QString displayText(const engine::Value& v);

// One column of a data set. A field has no storage of its own: it reads and
// writes the data set's current row, so a field is valid whatever row is current.
class TField {
public:
    TField(TDataSet& dataSet, int index, std::string name, std::string declType, bool required);

    TDataSet& dataSet() const { return dataSet_; }
    int index() const { return index_; }
    const std::string& fieldName() const { return name_; }
    QString displayName() const { return QString::fromUtf8(name_); }
    TFieldType dataType() const { return type_; }
    const std::string& declType() const { return declType_; }
    bool required() const { return required_; }
    // Display width in characters, for the grid's default column width.
    int displayWidth() const;

    // The current row's value (with the user's change, while one is being made).
    const engine::Value& value() const;
    // The value the row had when it was read from the table.
    const engine::Value& oldValue() const;
    bool isNull() const { return value().isNull(); }
    QString asString() const;

    // Sets the current row's value. The data set must be in edit or insert state.
    void setValue(const engine::Value& v);
    // Converts text the user typed to the field's type; text that cannot become
    // that type (letters in an integer field) is refused with an error naming the
    // field, and the row keeps its value. Empty text is null.
    void setAsString(const QString& text);

    // The text typed by a user as a value of this field's type, or an error.
    engine::Value parse(const QString& text) const;
    static TFieldType typeFromDeclaration(const std::string& declType);

private:
    TDataSet& dataSet_;
    int index_;
    std::string name_;
    std::string declType_;
    TFieldType type_;
    bool required_;
};

} // namespace db

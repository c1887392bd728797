// Fields: the type a field takes from its column's declaration, and how text
// that a user types becomes a value of that type or is refused.

#include "DbTestSupport.h"

using namespace dbtest;
using db::TFieldType;

namespace {

struct DeclarationCase {
    const char* name;
    std::string declType;
    TFieldType type;
};

void PrintTo(const DeclarationCase& c, std::ostream* os) { *os << c.name; }

class FieldTypeFromDeclaration : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(FieldTypeFromDeclaration, FollowsTheEnginesAffinityRules)
{
    EXPECT_EQ(db::TField::typeFromDeclaration(GetParam().declType), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, FieldTypeFromDeclaration,
    ::testing::Values(DeclarationCase{"Integer", "INTEGER", TFieldType::ftInteger},
                      DeclarationCase{"SmallintInLowerCase", "smallint", TFieldType::ftInteger},
                      DeclarationCase{"BigInt", "BIGINT", TFieldType::ftInteger},
                      DeclarationCase{"PointIsAnIntegerByTheRules", "POINT", TFieldType::ftInteger},
                      DeclarationCase{"Text", "TEXT", TFieldType::ftString},
                      DeclarationCase{"Varchar", "VARCHAR(30)", TFieldType::ftString},
                      DeclarationCase{"NationalChar", "NCHAR(5)", TFieldType::ftString},
                      DeclarationCase{"Clob", "CLOB", TFieldType::ftString},
                      DeclarationCase{"NoType", "", TFieldType::ftString},
                      DeclarationCase{"StrictAny", "ANY", TFieldType::ftString},
                      DeclarationCase{"Blob", "BLOB", TFieldType::ftBlob},
                      DeclarationCase{"Real", "REAL", TFieldType::ftFloat},
                      DeclarationCase{"Float", "FLOAT", TFieldType::ftFloat},
                      DeclarationCase{"DoublePrecision", "DOUBLE PRECISION", TFieldType::ftFloat},
                      DeclarationCase{"Numeric", "NUMERIC(10,2)", TFieldType::ftNumeric},
                      DeclarationCase{"Decimal", "DECIMAL", TFieldType::ftNumeric},
                      DeclarationCase{"Date", "DATE", TFieldType::ftNumeric},
                      DeclarationCase{"Boolean", "BOOLEAN", TFieldType::ftNumeric}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- typed text -----------------------------------------------------------------

struct TypedCase {
    const char* name;
    std::string field;
    QString typed;
    std::optional<Value> value;  // nullopt: refused with `error`
    std::string error;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedText : public PersonDatabase, public ::testing::WithParamInterface<TypedCase> {
protected:
    void SetUp() override
    {
        PersonDatabase::SetUp();
        testutil::execScript(dbPath, "CREATE TABLE Typed (id INTEGER PRIMARY KEY, i INTEGER, r REAL,"
                                     " n NUMERIC, s VARCHAR(20), b BLOB);"
                                     "INSERT INTO Typed VALUES (1, 7, 2.5, 3, 'старое', x'00ff')");
    }
};

TEST_P(TypedText, BecomesAValueOfTheFieldsTypeOrIsRefused)
{
    const TypedCase& c = GetParam();
    db::TTable& t = makeTable(u"Typed.DB"_s);
    t.open();
    t.edit();
    db::TField& f = t.fieldByName(c.field);
    const Value before = f.value();
    if (c.value) {
        f.setAsString(c.typed);
        EXPECT_EQ(f.value(), *c.value) << f.value().toDisplay();
        t.post();
        EXPECT_EQ(testutil::queryValue(dbPath, "SELECT " + c.field + " FROM Typed"), *c.value);
    } else {
        expectDatabaseError([&] { f.setAsString(c.typed); }, c.error);
        EXPECT_EQ(f.value(), before);
        EXPECT_FALSE(t.modified());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedText,
    ::testing::Values(
        TypedCase{"IntegerWithBlanks", "i", u" 42 "_s, Value::integer(42), ""},
        TypedCase{"NegativeInteger", "i", u"-17"_s, Value::integer(-17), ""},
        TypedCase{"IntegerWithPlus", "i", u"+5"_s, Value::integer(5), ""},
        TypedCase{"LargestInteger", "i", u"9223372036854775807"_s, Value::integer(9223372036854775807), ""},
        TypedCase{"EmptyIntegerIsNull", "i", u""_s, Value::null(), ""},
        TypedCase{"LettersInAnInteger", "i", u"abc"_s, std::nullopt,
                  "Table1: 'abc' is not a valid integer value for field i"},
        TypedCase{"FractionInAnInteger", "i", u"1.5"_s, std::nullopt,
                  "Table1: '1.5' is not a valid integer value for field i"},
        TypedCase{"IntegerTooLarge", "i", u"9223372036854775808"_s, std::nullopt,
                  "Table1: '9223372036854775808' is not a valid integer value for field i"},
        TypedCase{"SignAlone", "i", u"-"_s, std::nullopt, "Table1: '-' is not a valid integer value for field i"},
        TypedCase{"Float", "r", u"0.25"_s, Value::real(0.25), ""},
        TypedCase{"FloatWithDecimalComma", "r", u"1,5"_s, Value::real(1.5), ""},
        TypedCase{"FloatWithExponent", "r", u"1e3"_s, Value::real(1000.0), ""},
        TypedCase{"EmptyFloatIsNull", "r", u"  "_s, Value::null(), ""},
        TypedCase{"LettersInAFloat", "r", u"два"_s, std::nullopt,
                  "Table1: 'два' is not a valid floating point value for field r"},
        TypedCase{"TwoPointsInAFloat", "r", u"1.2.3"_s, std::nullopt,
                  "Table1: '1.2.3' is not a valid floating point value for field r"},
        TypedCase{"NumericWholeNumber", "n", u"12"_s, Value::integer(12), ""},
        TypedCase{"NumericFraction", "n", u"12.5"_s, Value::real(12.5), ""},
        TypedCase{"NumericKeepsOtherTextAsText", "n", u"n/a"_s, Value::text("n/a"), ""},
        TypedCase{"StringKeepsItsBlanks", "s", u"  Анна "_s, Value::text("  Анна "), ""},
        TypedCase{"StringThatLooksLikeSql", "s", u"'); DROP TABLE Typed; --"_s,
                  Value::text("'); DROP TABLE Typed; --"), ""},
        TypedCase{"EmptyStringIsNull", "s", u""_s, Value::null(), ""},
        TypedCase{"BlobCannotBeTyped", "b", u"00ff"_s, std::nullopt,
                  "Table1: Field 'b' holds binary data and cannot be typed in"}),
    [](const auto& info) { return std::string(info.param.name); });

class FieldProperties : public PersonDatabase {};

TEST_F(FieldProperties, DisplayWidthComesFromTheTypeOrTheDeclaredSize)
{
    testutil::execSql(dbPath, "CREATE TABLE Widths (id INTEGER PRIMARY KEY, short VARCHAR(5), long VARCHAR(200),"
                              " plain TEXT, amount REAL, photo BLOB)");
    db::TTable& t = makeTable(u"Widths.DB"_s);
    t.open();
    EXPECT_EQ(t.fieldByName("id").displayWidth(), 10);
    EXPECT_EQ(t.fieldByName("short").displayWidth(), 5);
    EXPECT_EQ(t.fieldByName("long").displayWidth(), 40);
    EXPECT_EQ(t.fieldByName("plain").displayWidth(), 20);
    EXPECT_EQ(t.fieldByName("amount").displayWidth(), 12);
    EXPECT_EQ(t.fieldByName("photo").displayWidth(), 8);
}

TEST_F(FieldProperties, RequiredFieldsAreTheNotNullColumnsWithoutDefaultOtherThanTheKey)
{
    db::TTable& t = makeTable();
    t.open();
    EXPECT_FALSE(t.fieldByName("Soc_nom").required());
    EXPECT_TRUE(t.fieldByName("Famil").required());
    EXPECT_FALSE(t.fieldByName("Imya").required());
}

} // namespace

// Fields: the type a field takes from its column's declaration, and how text
// that a user types becomes a value of that type or is refused.

#include "DbTestSupport.h"

using namespace dbtest;
using db::TFieldType;

namespace {

// One row of the declaration table. The struct carries no logic: a new column type is covered by
// adding a row to the list below, and the one test body does not change.
struct DeclarationCase {
    const char* name;
    std::string declType;
    TFieldType type;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of the struct. Without it a failing case would be printed as the raw bytes of the struct instead
// of its name.
void PrintTo(const DeclarationCase& c, std::ostream* os) { *os << c.name; }

class FieldTypeFromDeclaration : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(FieldTypeFromDeclaration, FollowsTheEnginesAffinityRules)
{
    // The function is static and needs no open table, which is why this fixture, unlike the others
    // here, has no database behind it.
    EXPECT_EQ(db::TField::typeFromDeclaration(GetParam().declType), GetParam().type);
}

// The type follows from pieces of text found in the declaration, in any letter case, and not from
// a list of known names. POINT is an integer because it contains INT; VARCHAR(30) and NCHAR(5) are
// strings because they contain CHAR, and the size in brackets plays no part. DATE, BOOLEAN and
// DECIMAL match none of the pieces and fall through to numeric. The lambda turns the name into a
// test name, so names must be unique and made of letters, digits and underscores.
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
    // One text typed into one column of the Typed table. The column's type decides which
    // conversion runs, so the same text can give different results in different columns.
    const char* name;
    std::string field;
    QString typed;
    std::optional<Value> value;  // nullopt: refused with `error`
    // The whole message is compared, with the component name, the quoted text and the field name.
    // It is looked at just in the refused branch.
    std::string error;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

// PersonDatabase is already a test fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would bring a second testing::Test base and make the class ambiguous.
class TypedText : public PersonDatabase, public ::testing::WithParamInterface<TypedCase> {
protected:
    void SetUp() override
    {
        // The base goes first: the script below needs the database that dbPath names.
        PersonDatabase::SetUp();
        // No column starts out null, and no accepted case types the value that is already there.
        // So a text that should give null, or one that should be refused, cannot pass by leaving
        // the field as it was or by clearing it.
        testutil::execScript(dbPath, "CREATE TABLE Typed (id INTEGER PRIMARY KEY, i INTEGER, r REAL,"
                                     " n NUMERIC, s VARCHAR(20), b BLOB);"
                                     "INSERT INTO Typed VALUES (1, 7, 2.5, 3, 'старое', x'00ff')");
    }
};

// An accepted text is checked twice, in the field before the post and in the file after it,
// because the column's own affinity could still convert the value on its way in. A refused text
// must leave both the field and the modified flag untouched.
TEST_P(TypedText, BecomesAValueOfTheFieldsTypeOrIsRefused)
{
    const TypedCase& c = GetParam();
    db::TTable& t = makeTable(u"Typed.DB"_s);
    t.open();
    t.edit();
    db::TField& f = t.fieldByName(c.field);
    // Taken before anything is typed; the refused branch compares the field with it.
    const Value before = f.value();
    if (c.value) {
        f.setAsString(c.typed);
        EXPECT_EQ(f.value(), *c.value) << f.value().toDisplay();
        t.post();
        // Read by a query of its own and not through the data set, so the check sees what was
        // written and not what the table object remembers.
        EXPECT_EQ(testutil::queryValue(dbPath, "SELECT " + c.field + " FROM Typed"), *c.value);
    } else {
        expectDatabaseError([&] { f.setAsString(c.typed); }, c.error);
        EXPECT_EQ(f.value(), before);
        // The data set is in the edit state by now, but being in that state is not a modification:
        // a refused text must not make it one.
        EXPECT_FALSE(t.modified());
    }
}

// Integers are limited to 64 bits: 9223372036854775807 is taken, one more is refused and not
// rounded to a float. A lone comma is a decimal point (1,5 is 1.5), but beside a point or a second
// comma it makes the text invalid. A float column refuses such text; a numeric one keeps it as
// text. Blanks alone are null in a float column and are kept in a string. Messages escape control
// characters and cut long text at 80 characters. The NUL text is joined from pieces because \02 in
// a literal would be one octal escape.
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
        TypedCase{"NulInAnInteger", "i", u"1"_s + QChar(0) + u"2"_s, std::nullopt,
                  "Table1: '1\\02' is not a valid integer value for field i"},
        TypedCase{"LineBreakInAFloat", "r", u"1\n5"_s, std::nullopt,
                  "Table1: '1\\n5' is not a valid floating point value for field r"},
        TypedCase{"EscapeSequenceInAnInteger", "i", u"\x1b[2J"_s, std::nullopt,
                  "Table1: '\\x1B[2J' is not a valid integer value for field i"},
        TypedCase{"HugeTextInAnInteger", "i", QString(100000, u'x'), std::nullopt,
                  "Table1: '" + std::string(80, 'x') + "\u2026' is not a valid integer value for field i"},
        TypedCase{"Float", "r", u"0.25"_s, Value::real(0.25), ""},
        TypedCase{"FloatWithDecimalComma", "r", u"1,5"_s, Value::real(1.5), ""},
        TypedCase{"FloatWithExponent", "r", u"1e3"_s, Value::real(1000.0), ""},
        TypedCase{"EmptyFloatIsNull", "r", u"  "_s, Value::null(), ""},
        TypedCase{"LettersInAFloat", "r", u"два"_s, std::nullopt,
                  "Table1: 'два' is not a valid floating point value for field r"},
        TypedCase{"TwoPointsInAFloat", "r", u"1.2.3"_s, std::nullopt,
                  "Table1: '1.2.3' is not a valid floating point value for field r"},
        TypedCase{"TwoCommasInAFloat", "r", u"1,2,3"_s, std::nullopt,
                  "Table1: '1,2,3' is not a valid floating point value for field r"},
        TypedCase{"CommaBesideAPointInAFloat", "r", u"1,234.5"_s, std::nullopt,
                  "Table1: '1,234.5' is not a valid floating point value for field r"},
        TypedCase{"FloatWithPlusAndMinus", "r", u"+-1"_s, std::nullopt,
                  "Table1: '+-1' is not a valid floating point value for field r"},
        TypedCase{"FloatInfinityIsRefused", "r", u"1e999"_s, std::nullopt,
                  "Table1: '1e999' is not a valid floating point value for field r"},
        TypedCase{"IntegerWithPlusAndMinus", "i", u"+-1"_s, std::nullopt,
                  "Table1: '+-1' is not a valid integer value for field i"},
        TypedCase{"NumericWholeNumber", "n", u"12"_s, Value::integer(12), ""},
        TypedCase{"NumericWithDecimalComma", "n", u"2,25"_s, Value::real(2.25), ""},
        TypedCase{"NumericWithCommaBesideAPointStaysText", "n", u"1,234.5"_s, Value::text("1,234.5"), ""},
        TypedCase{"NumericFraction", "n", u"12.5"_s, Value::real(12.5), ""},
        TypedCase{"NumericKeepsOtherTextAsText", "n", u"n/a"_s, Value::text("n/a"), ""},
        TypedCase{"StringKeepsItsBlanks", "s", u"  Анна "_s, Value::text("  Анна "), ""},
        TypedCase{"StringThatLooksLikeSql", "s", u"'); DROP TABLE Typed; --"_s,
                  Value::text("'); DROP TABLE Typed; --"), ""},
        TypedCase{"EmptyStringIsNull", "s", u""_s, Value::null(), ""},
        TypedCase{"BlobCannotBeTyped", "b", u"00ff"_s, std::nullopt,
                  "Table1: Field 'b' holds binary data and cannot be typed in"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- shown text typed back --------------------------------------------------------

struct RoundTripCase {
    // One stored value and its displayed form. The value is given as SQL text, so the engine and
    // not the code under test makes the first copy of it.
    const char* name;
    std::string column;
    std::string literal;  // the value as SQL puts it into the file
    QString shown;        // what a cell shows of it
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// Built like TypedText, but its table starts empty: the row depends on the case, so the test body
// inserts it.
class ShownText : public PersonDatabase, public ::testing::WithParamInterface<RoundTripCase> {
protected:
    void SetUp() override
    {
        PersonDatabase::SetUp();
        testutil::execSql(dbPath, "CREATE TABLE Shown (id INTEGER PRIMARY KEY, n NUMERIC, r REAL, s TEXT)");
    }
};

// Whatever a cell shows, typed back unchanged, must store the value the file
// already had: same type, same bytes, same double.
TEST_P(ShownText, TypedBackUnchangedStoresTheSameValue)
{
    const RoundTripCase& c = GetParam();
    // The columns not named stay null. The insert comes before the table is opened, so the row is
    // among those the data set reads.
    testutil::execSql(dbPath, "INSERT INTO Shown (id, " + c.column + ") VALUES (1, " + c.literal + ")");
    // The reference is what the engine made of the literal, not the literal itself. In the numeric
    // column 222252222221222.2211 becomes a double, whose shown form ends in .22, and it is this
    // double that must survive.
    const Value stored = testutil::queryValue(dbPath, "SELECT " + c.column + " FROM Shown");
    db::TTable& t = makeTable(u"Shown.DB"_s);
    t.open();
    db::TField& f = t.fieldByName(c.column);
    const QString shown = f.asString();
    // Checked apart from the round trip, since a wrong display could still convert back to the
    // right value.
    EXPECT_EQ(shown, c.shown);
    t.edit();
    f.setAsString(shown);
    // Checked before the post as well, so that a failure tells whether the conversion or the
    // writing changed the value.
    EXPECT_EQ(f.value(), stored) << "typed back as " << f.value().toDisplay();
    t.post();
    const Value after = testutil::queryValue(dbPath, "SELECT " + c.column + " FROM Shown");
    EXPECT_EQ(after, stored) << "stored as " << after.toDisplay();
}

// Doubles are shown with as many digits as they need to be read back: 0.1 needs one,
// 0.30000000000000004 needs seventeen. Small and large ones change to an exponent: -0.00000123 is
// still plain, 1.5e-8 and 1e21 are not. The whole million is shown without a point, yet typed back
// into the real column it must be a real again and not an integer. The byte order marks are part
// of the text; a decoder that strips a leading one would lose data on the next post.
INSTANTIATE_TEST_SUITE_P(
    Values, ShownText,
    ::testing::Values(
        RoundTripCase{"NumericWithTwentyDigits", "n", "222252222221222.2211", u"222252222221222.22"_s},
        RoundTripCase{"NumericFraction", "n", "0.1", u"0.1"_s},
        RoundTripCase{"RealOneTenth", "r", "0.1", u"0.1"_s},
        RoundTripCase{"RealSeventeenDigits", "r", "0.30000000000000004", u"0.30000000000000004"_s},
        RoundTripCase{"RealWholeMillion", "r", "1000000.0", u"1000000"_s},
        RoundTripCase{"RealNegativeSmall", "r", "-0.00000123", u"-0.00000123"_s},
        RoundTripCase{"RealTooSmallForPlainDecimals", "r", "1.5e-8", u"1.5e-08"_s},
        RoundTripCase{"RealTooLargeForPlainDecimals", "r", "1e21", u"1e+21"_s},
        RoundTripCase{"RealLargest", "r", "1.7976931348623157e308", u"1.7976931348623157e+308"_s},
        RoundTripCase{"RealSmallestSubnormal", "r", "5e-324", u"5e-324"_s},
        RoundTripCase{"TextStartingWithAByteOrderMark", "s", "CAST(x'EFBBBFD090D0BDD0BDD0B0' AS TEXT)",
                      QString(QChar(0xFEFF)) + u"Анна"_s},
        RoundTripCase{"TextThatIsOnlyAByteOrderMark", "s", "CAST(x'EFBBBF' AS TEXT)", QString(QChar(0xFEFF))},
        RoundTripCase{"TextWithTwoByteOrderMarks", "s", "CAST(x'EFBBBFEFBBBF41' AS TEXT)",
                      QString(QChar(0xFEFF)) + QChar(0xFEFF) + u"A"_s}),
    [](const auto& info) { return std::string(info.param.name); });

class FieldProperties : public PersonDatabase {};

// The width comes from the declared size where there is one, otherwise from the field type. The
// expected numbers are fixed values, so a change of a default shows up here.
TEST_F(FieldProperties, DisplayWidthComesFromTheTypeOrTheDeclaredSize)
{
    testutil::execSql(dbPath, "CREATE TABLE Widths (id INTEGER PRIMARY KEY, short VARCHAR(5), long VARCHAR(200),"
                              " plain TEXT, amount REAL, photo BLOB)");
    db::TTable& t = makeTable(u"Widths.DB"_s);
    t.open();
    EXPECT_EQ(t.fieldByName("id").displayWidth(), 10);
    EXPECT_EQ(t.fieldByName("short").displayWidth(), 5);
    // The declared 200 is cut to 40, while the 5 above is used as it stands: a declared size
    // counts up to a limit.
    EXPECT_EQ(t.fieldByName("long").displayWidth(), 40);
    EXPECT_EQ(t.fieldByName("plain").displayWidth(), 20);
    EXPECT_EQ(t.fieldByName("amount").displayWidth(), 12);
    EXPECT_EQ(t.fieldByName("photo").displayWidth(), 8);
}

TEST_F(FieldProperties, RequiredFieldsAreTheNotNullColumnsWithoutDefaultOtherThanTheKey)
{
    db::TTable& t = makeTable();
    t.open();
    // The key is not null either, but a user need not enter it: a row inserted without one gets
    // its number from the engine. Asking for it would block ordinary new rows.
    EXPECT_FALSE(t.fieldByName("Soc_nom").required());
    EXPECT_TRUE(t.fieldByName("Famil").required());
    EXPECT_FALSE(t.fieldByName("Imya").required());
}

} // namespace

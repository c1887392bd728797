// Numbers under the locales of the program's users. The application object
// sets the C library's locale from the environment (LC_ALL, LANG), and a
// Russian or German one makes "," the C library's decimal separator. Typed
// numbers, shown numbers and what reaches the file must not change with it:
// "." is always shown, and "." and a lone "," are always accepted.

#include "UiTestSupport.h"
#include "../db/DbTestSupport.h"

#include "TDBEdit.h"

#include <QTest>
#include <clocale>

using namespace dbtest;

namespace {

// The program starts as a Russian user's would.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(
    new uitest::ApplicationEnvironment({{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}));

// What makes the cases below mean something: the application object itself
// switched the C library to the user's locale.
TEST(ApplicationLocale, IsTheUsersFromTheStart)
{
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "ru_RU.UTF-8");
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

class UserLocale : public PersonDatabase, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PersonDatabase::SetUp();
        // Without the locale the case would show nothing: tools/setup.sh generates both.
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
            << GetParam() << " is not installed; ./test generates it (tools/setup.sh)";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << GetParam();
        testutil::execScript(dbPath, "CREATE TABLE Amounts (id INTEGER PRIMARY KEY, r REAL, n NUMERIC);"
                                     "INSERT INTO Amounts VALUES (1, 1.5, 0.25)");
    }
    void TearDown() override
    {
        PersonDatabase::TearDown();
        std::setlocale(LC_ALL, "ru_RU.UTF-8");
    }
};

TEST_P(UserLocale, NumbersAreShownWithAPoint)
{
    db::TTable& t = makeTable(u"Amounts.DB"_s);
    t.open();
    EXPECT_EQ(t.fieldByName("r").asString().toStdString(), "1.5");
    EXPECT_EQ(t.fieldByName("n").asString().toStdString(), "0.25");

    db::TDataSource source;
    source.setDataSet(&t);
    ui::TDBEdit edit;
    edit.setDataSource(&source);
    edit.setDataField(u"r"_s);
    EXPECT_EQ(edit.text().toStdString(), "1.5");
}

struct TypedNumber {
    const char* name;
    std::string field;
    QString typed;
    Value value;
};


const TypedNumber typedNumbers[] = {
    {"RealWithPoint", "r", u"2.25"_s, Value::real(2.25)},
    {"RealWithComma", "r", u"2,25"_s, Value::real(2.25)},
    {"RealWithExponent", "r", u"-1.5e-3"_s, Value::real(-0.0015)},
    {"NumericWithPoint", "n", u"2.25"_s, Value::real(2.25)},
    {"NumericWithComma", "n", u"2,25"_s, Value::real(2.25)},
};

TEST_P(UserLocale, TypedNumbersReachTheFileAsNumbers)
{
    for (const TypedNumber& c : typedNumbers) {
        SCOPED_TRACE(c.name);
        db::TTable& t = makeTable(u"Amounts.DB"_s);
        t.open();
        db::TDataSource source;
        source.setDataSet(&t);
        ui::TDBEdit edit;
        edit.setDataSource(&source);
        edit.setDataField(QString::fromStdString(c.field));
        edit.selectAll();
        QTest::keyClicks(&edit, c.typed);
        ASSERT_NO_THROW(t.post());
        EXPECT_EQ(testutil::queryValue(dbPath, "SELECT " + c.field + " FROM Amounts"), c.value)
            << testutil::queryValue(dbPath, "SELECT " + c.field + " FROM Amounts").toDisplay();
        t.close();
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, UserLocale, ::testing::Values("ru_RU.UTF-8", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

} // namespace

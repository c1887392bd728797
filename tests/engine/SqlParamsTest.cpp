// Named parameters in statement text: which ":" starts a parameter and which
// is text, the positional text sent to the engine, and the names in order.

#include "SqlParams.h"
#include "postgres/PostgresDialect.h"
#include "sqlite/SqliteDialect.h"

#include "EDBEngineError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs statement texts through the two parameter parsers and compares the results with tables of
// expected ones. The same case type serves both dialects: "?" markers from parseParameters, "$1",
// "$2" from parsePostgresParameters. Names come back one per marker, so their order is the order
// of the values to bind. A second case type covers texts with a marker already in them, where a
// refusal is compared by its kind and full message. Two small tests at the end check how
// identifiers are quoted and compared.
struct ParamCase {
    const char* name;
    std::string sql;
    std::string text;
    std::vector<std::string> names;
};

// GoogleTest finds this by the argument's namespace and prints a case by its name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ParseParameters : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParseParameters, FindsTheNamesInOrderAndLeavesTheRestAsWritten)
{
    const ParamCase& c = GetParam();
    const engine::ParsedSql p = engine::parseParameters(c.sql);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.names, c.names);
}

// In "a::int" the two colons are kept as a pair, so int is no name, while in ":a::text" the name
// stops at the cast and "?::text" is left. Repeated names are not merged: ":a + :a * :b" gives
// three markers and the names a, a, b. An unclosed quote or block comment reaches to the end of
// the text. The last argument makes test names of the case names, which must therefore be unique
// and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseParameters,
    ::testing::Values(
        ParamCase{"PlainParameters", "update t set a = :a where k = :OLD_k", "update t set a = ? where k = ?",
                  {"a", "OLD_k"}},
        ParamCase{"NameAtTheEndOfTheText", "select :a", "select ?", {"a"}},
        ParamCase{"NoSpaceAroundCommas", "values(:a,:b,:c)", "values(?,?,?)", {"a", "b", "c"}},
        ParamCase{"RepeatedNameIsOneMarkerPerPlace", ":a + :a * :b", "? + ? * ?", {"a", "a", "b"}},
        ParamCase{"ColonInSingleQuotes", "select ':x', :y", "select ':x', ?", {"y"}},
        ParamCase{"DoubledQuoteStaysInsideTheString", "select 'it''s :x', :y", "select 'it''s :x', ?", {"y"}},
        ParamCase{"ColonInDoubleQuotes", "select \"a:b\" from t where c = :c", "select \"a:b\" from t where c = ?",
                  {"c"}},
        ParamCase{"DoubledDoubleQuote", "select \"a\"\":b\", :d", "select \"a\"\":b\", ?", {"d"}},
        ParamCase{"ColonInBackquotesAndBrackets", "select `a:b`, [c:d], :e", "select `a:b`, [c:d], ?", {"e"}},
        ParamCase{"ColonInLineComment", "-- where k = :k\nselect :y", "-- where k = :k\nselect ?", {"y"}},
        ParamCase{"LineCommentEndsAtTheLineBreak", "select :a -- :b\n, :c", "select ? -- :b\n, ?", {"a", "c"}},
        ParamCase{"ColonInBlockComment", "/* :x */ select :y", "/* :x */ select ?", {"y"}},
        ParamCase{"DashesInsideAStringAreNotAComment", "select '--', :a", "select '--', ?", {"a"}},
        ParamCase{"DoubleColonIsACast", "select a::int, :b", "select a::int, ?", {"b"}},
        ParamCase{"ParameterFollowedByACast", "select :a::text", "select ?::text", {"a"}},
        ParamCase{"LoneColonAtTheEnd", "select a :", "select a :", {}},
        ParamCase{"ColonBeforeABlank", "select a : b", "select a : b", {}},
        ParamCase{"NonAsciiName", "select :Фамилия, :b", "select ?, ?", {"Фамилия", "b"}},
        ParamCase{"UnterminatedStringHidesTheRest", "select ':x, :y", "select ':x, :y", {}},
        ParamCase{"UnterminatedBlockComment", "select :a /* :b", "select ? /* :b", {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterized tests are registered under the prefix "Texts/", so this plain test can share
// their suite name; it has no GetParam().
TEST(ParseParameters, ProgramsModifyStatementHasItsEightParametersInOrder)
{
    const std::string sql = "update chelovek\nset\n  Famil = :Famil,\n  Otchest = :Otchest,\n"
                            "  Kod_predp = :Kod_predp,\n  Dolgnost = :Dolgnost,\n  Kod_addresa = :Kod_addresa,\n"
                            "  Zan = :Zan,\n  Imya = :Imya\nwhere\n  Soc_nom = :OLD_Soc_nom";
    const engine::ParsedSql p = engine::parseParameters(sql);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments. OLD_Soc_nom is last because the where clause is, so its value belongs to the
    // eighth marker.
    EXPECT_EQ(p.names, (std::vector<std::string>{"Famil", "Otchest", "Kod_predp", "Dolgnost", "Kod_addresa", "Zan",
                                                 "Imya", "OLD_Soc_nom"}));
    EXPECT_EQ(p.text, "update chelovek\nset\n  Famil = ?,\n  Otchest = ?,\n  Kod_predp = ?,\n  Dolgnost = ?,\n"
                      "  Kod_addresa = ?,\n  Zan = ?,\n  Imya = ?\nwhere\n  Soc_nom = ?");
}

// The server's dialect: $1, $2 ... markers, and its own quotes and comments.
class PostgresParameters : public ::testing::TestWithParam<ParamCase> {};

TEST_P(PostgresParameters, BecomeNumberedMarkersOutsideQuotesAndComments)
{
    const ParamCase& c = GetParam();
    const auto parsed = engine::parsePostgresParameters(c.sql);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.names, c.names);
}

// No name function is given, so these tests are listed by number, and PrintTo supplies the case
// name. In the first escape string the backslash keeps the quote from closing it, so ":no" is
// still inside; in the second the backslash is itself escaped and the quote closes. "$$" does not
// close "$fn$", and the first closing mark of a nested comment ends the inner level alone. In
// "a[1:2]" a digit follows the colon, which starts no name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresParameters,
    ::testing::Values(
        ParamCase{"Plain", "UPDATE t SET a = :a WHERE k = :OLD_k", "UPDATE t SET a = $1 WHERE k = $2", {"a", "OLD_k"}},
        ParamCase{"SameNameTwice", "SELECT :x, :x", "SELECT $1, $2", {"x", "x"}},
        ParamCase{"Cast", "SELECT :v::bigint, '1'::int", "SELECT $1::bigint, '1'::int", {"v"}},
        ParamCase{"StandardString", "SELECT ':no', 'it''s :no'", "SELECT ':no', 'it''s :no'", {}},
        ParamCase{"EscapeString", "SELECT E'\\' :no', :yes", "SELECT E'\\' :no', $1", {"yes"}},
        ParamCase{"EscapeStringLowerCase", "SELECT e'a\\\\', :yes", "SELECT e'a\\\\', $1", {"yes"}},
        ParamCase{"WordEndingInE", "SELECT name':no'", "SELECT name':no'", {}},
        ParamCase{"DollarQuote", "SELECT $$ :no ' $$, :yes", "SELECT $$ :no ' $$, $1", {"yes"}},
        ParamCase{"TaggedDollarQuote", "SELECT $fn$ :no $$ :no $fn$, :yes", "SELECT $fn$ :no $$ :no $fn$, $1",
                  {"yes"}},
        ParamCase{"QuotedIdentifier", "SELECT \":no\" FROM t WHERE a = :a", "SELECT \":no\" FROM t WHERE a = $1",
                  {"a"}},
        ParamCase{"LineComment", "SELECT 1 -- :no\n, :yes", "SELECT 1 -- :no\n, $1", {"yes"}},
        ParamCase{"NestedComment", "SELECT /* a /* :no */ :no */ :yes", "SELECT /* a /* :no */ :no */ $1", {"yes"}},
        ParamCase{"BracketIsNoQuote", "SELECT ARRAY[:a, :b]", "SELECT ARRAY[$1, $2]", {"a", "b"}},
        ParamCase{"ArraySliceIsNoParameter", "SELECT a[1:2] FROM t", "SELECT a[1:2] FROM t", {}},
        ParamCase{"DollarInsideIdentifier", "SELECT a$b$ FROM t WHERE x = :x", "SELECT a$b$ FROM t WHERE x = $1",
                  {"x"}},
        ParamCase{"CyrillicName", "SELECT :имя", "SELECT $1", {"имя"}}));

// A marker of the dialect's own already in the text would stand for the same
// value as one of the markers made from the names (or shift them all): such a
// text is refused with an error naming the marker and where it stands, and a
// marker inside a string or a comment is text as any other.
struct MarkerCase {
    const char* name;
    bool server;  // the server's dialect, else SQLite's
    std::string sql;
    std::string error;  // empty: no refusal
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerOfItsOwn : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerOfItsOwn, IsRefusedOutsideQuotesAndComments)
{
    const MarkerCase& c = GetParam();
    auto parse = [&] { return c.server ? engine::parsePostgresParameters(c.sql) : engine::parseParameters(c.sql); };
    // An accepted text is checked here for not throwing and no more; its output is not compared.
    if (c.error.empty()) {
        EXPECT_NO_THROW(parse());
        return;
    }
    try {
        const engine::ParsedSql p = parse();
        // Reached when nothing was thrown; without it a text accepted by mistake would pass the
        // test.
        ADD_FAILURE() << "not refused: " << p.text;
    } catch (const engine::EDBEngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::Syntax);
        EXPECT_EQ(std::string(e.what()), c.error);
    }
}

// Positions count from 1 in the text as given, not in the one being built: in the first SQLite
// case ":a" shrinks to "?", which would put the marker at character 30, but 31 is expected. The
// digits belong to the marker, so "?12" is named whole. A marker before the names is refused too:
// in "SELECT $1, :a" the name would itself become "$1".
INSTANTIATE_TEST_SUITE_P(
    Dialects, MarkerOfItsOwn,
    ::testing::Values(
        MarkerCase{"ServerNumberedMarker", true, "update t set a = :a where k = $1",
                   "The statement holds the parameter marker \"$1\" (at character 31): its parameters are named "
                   "here, as :name, and a marker of its own would stand for another parameter's value"},
        MarkerCase{"ServerMarkerBeforeTheNames", true, "SELECT $1, :a",
                   "The statement holds the parameter marker \"$1\" (at character 8): its parameters are named "
                   "here, as :name, and a marker of its own would stand for another parameter's value"},
        MarkerCase{"ServerMarkerInAStringIsText", true, "SELECT '$1', $$ $2 $$, :a -- $3", ""},
        MarkerCase{"ServerDollarInsideAWordIsNoMarker", true, "SELECT a$1 FROM t WHERE x = :x", ""},
        MarkerCase{"SqliteQuestionMark", false, "update t set a = :a where k = ?",
                   "The statement holds the parameter marker \"?\" (at character 31): its parameters are named "
                   "here, as :name, and a marker of its own would stand for another parameter's value"},
        MarkerCase{"SqliteNumberedQuestionMark", false, "select ?12, :a",
                   "The statement holds the parameter marker \"?12\" (at character 8): its parameters are named "
                   "here, as :name, and a marker of its own would stand for another parameter's value"},
        MarkerCase{"SqliteMarkerInQuotesIsText", false, "select '?', \"?\", [?], :a /* ? */ -- ?", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuoteIdentifier, DoublesEmbeddedQuotes)
{
    // Quotes are added even around a plain name. An embedded quote is doubled so that it cannot
    // end the identifier early.
    EXPECT_EQ(engine::quoteIdentifier("Chelovek"), "\"Chelovek\"");
    EXPECT_EQ(engine::quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(engine::quoteIdentifier("Lab 2 v2"), "\"Lab 2 v2\"");
}

TEST(SameName, IgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(engine::sameName("Chelovek", "chelovek"));
    EXPECT_TRUE(engine::sameName("OLD_Soc_nom", "old_SOC_NOM"));
    // Nothing is trimmed, and a common beginning is not enough: one more blank or letter makes
    // another name.
    EXPECT_FALSE(engine::sameName("Famil", "Famil "));
    EXPECT_FALSE(engine::sameName("Famil", "Famili"));
    // Table and column names are compared as SQLite compares them: ASCII only.
    EXPECT_FALSE(engine::sameName("Фамилия", "ФАМИЛИЯ"));
}

} // namespace

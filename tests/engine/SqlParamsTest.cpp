// Named parameters in statement text: which ":" starts a parameter and which
// is text, the positional text sent to the engine, and the names in order.

#include "SqlParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParamCase {
    const char* name;
    std::string sql;
    std::string text;
    std::vector<std::string> names;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ParseParameters : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParseParameters, FindsTheNamesInOrderAndLeavesTheRestAsWritten)
{
    const ParamCase& c = GetParam();
    const engine::ParsedSql p = engine::parseParameters(c.sql);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.names, c.names);
}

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

TEST(ParseParameters, ProgramsModifyStatementHasItsEightParametersInOrder)
{
    const std::string sql = "update chelovek\nset\n  Famil = :Famil,\n  Otchest = :Otchest,\n"
                            "  Kod_predp = :Kod_predp,\n  Dolgnost = :Dolgnost,\n  Kod_addresa = :Kod_addresa,\n"
                            "  Zan = :Zan,\n  Imya = :Imya\nwhere\n  Soc_nom = :OLD_Soc_nom";
    const engine::ParsedSql p = engine::parseParameters(sql);
    EXPECT_EQ(p.names, (std::vector<std::string>{"Famil", "Otchest", "Kod_predp", "Dolgnost", "Kod_addresa", "Zan",
                                                 "Imya", "OLD_Soc_nom"}));
    EXPECT_EQ(p.text, "update chelovek\nset\n  Famil = ?,\n  Otchest = ?,\n  Kod_predp = ?,\n  Dolgnost = ?,\n"
                      "  Kod_addresa = ?,\n  Zan = ?,\n  Imya = ?\nwhere\n  Soc_nom = ?");
}

TEST(QuoteIdentifier, DoublesEmbeddedQuotes)
{
    EXPECT_EQ(engine::quoteIdentifier("Chelovek"), "\"Chelovek\"");
    EXPECT_EQ(engine::quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(engine::quoteIdentifier("Lab 2 v2"), "\"Lab 2 v2\"");
}

TEST(SameName, IgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(engine::sameName("Chelovek", "chelovek"));
    EXPECT_TRUE(engine::sameName("OLD_Soc_nom", "old_SOC_NOM"));
    EXPECT_FALSE(engine::sameName("Famil", "Famil "));
    EXPECT_FALSE(engine::sameName("Famil", "Famili"));
    // Table and column names are compared as SQLite compares them: ASCII only.
    EXPECT_FALSE(engine::sameName("Фамилия", "ФАМИЛИЯ"));
}

} // namespace

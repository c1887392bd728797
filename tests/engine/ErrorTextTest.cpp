// Texts quoted in errors: control characters and stray bytes made visible,
// long values cut after their start, long paths cut in their middle so that
// both the start and the file's name stay, and lengths counted in characters.

#include "ErrorText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string ellipsis = "\xE2\x80\xA6";

struct QuoteCase {
    const char* name;
    std::string text;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails;
// without it the report would dump the raw bytes of the struct.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuotedValue : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedValue, ShowsEveryCharacterVisibly) { EXPECT_EQ(engine::quotedValue(GetParam().text), GetParam().shown); }

// Literals such as "1\0" "2" are split so that the escape does not swallow the next digit, and the
// explicit length 3 keeps the zero byte in the string. The limit is tested from both sides: 80
// characters stay whole, 100000 become 80 and an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedValue,
    ::testing::Values(
        QuoteCase{"PlainText", "Иванов 42", "Иванов 42"},
        QuoteCase{"Nul", std::string("1\0" "2", 3), "1\\02"},
        QuoteCase{"LineBreaksAndTab", "a\nb\r\tc", "a\\nb\\r\\tc"},
        QuoteCase{"EscapeAndDelete", "\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        QuoteCase{"C1Control", "a\xC2\x85" "b", "a\\u0085b"},
        QuoteCase{"LineSeparator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
        QuoteCase{"BytesThatAreNotUtf8", "a\xFF\xC3", "a\\xFF\\xC3"},
        QuoteCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
        QuoteCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        QuoteCase{"EightyCharactersStay", std::string(80, 'x'), std::string(80, 'x')},
        QuoteCase{"LongTextIsCutAfterItsStart", std::string(100000, 'x'), std::string(80, 'x') + ellipsis},
        QuoteCase{"Empty", std::string(), std::string()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotedText, CutNeverSplitsACharacter)
{
    std::string cyrillic;
    // Each of these letters takes two bytes in UTF-8, so the 80 that are kept are 160 bytes. A cut
    // counted in bytes would keep only 40.
    for (int i = 0; i < 100; ++i)
        cyrillic += "Ж";
    std::string first80;
    for (int i = 0; i < 80; ++i)
        first80 += "Ж";
    EXPECT_EQ(engine::quotedValue(cyrillic), first80 + ellipsis);
}

TEST(QuotedText, LongPathKeepsItsStartAndItsFileName)
{
    std::string path = "/home/anna";
    while (path.size() < 100000)
        path += "/" + std::string(200, 'd');
    path += "/persons.db";
    const std::string shown = engine::quotedPath(path);
    EXPECT_EQ(shown.rfind("/home/anna/ddd", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 11), "/persons.db");
    EXPECT_NE(shown.find(ellipsis), std::string::npos);
    // The path is plain ASCII, so its 159 kept bytes are 159 characters. The ellipsis is the 160th
    // and takes three bytes, 162 in all.
    EXPECT_EQ(shown.size(), 159 + ellipsis.size());
    EXPECT_EQ(engine::quotedPath("/tmp/a\nb.db"), "/tmp/a\\nb.db");
    EXPECT_EQ(engine::quotedPath("/short/path.db"), "/short/path.db");
}

TEST(QuotedText, WholeMessageIsBoundedAndKeepsItsLineBreaks)
{
    EXPECT_EQ(engine::boundedMessage("one\ntwo"), "one\ntwo");
    const std::string huge = "start " + std::string(100000, 'm') + " end";
    const std::string shown = engine::boundedMessage(huge);
    EXPECT_EQ(shown.rfind("start ", 0), 0u);
    EXPECT_EQ(shown.substr(shown.size() - 4), " end");
    // Counted the same way: 1999 characters kept, with the ellipsis as the 2000th.
    EXPECT_EQ(shown.size(), 1999 + ellipsis.size());
}

} // namespace

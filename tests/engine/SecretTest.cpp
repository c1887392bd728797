// A password held by the engine: its bytes live in one buffer of its own and
// are overwritten when it is cleared, moved from or given up; nothing it came
// from and nothing it left keeps a copy. The checks look at the bytes
// themselves, not at what the object says of itself.

#include "LoginPrompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Whether these bytes hold `text`, or all of it but its first byte (which a
// string that is emptied overwrites with its terminator).
bool holds(const void* bytes, size_t size, std::string_view text)
{
    const std::string_view all(static_cast<const char*>(bytes), size);
    return all.find(text) != std::string_view::npos || all.find(text.substr(1)) != std::string_view::npos;
}
template<class T>
bool objectHolds(const T& object, std::string_view text)
{
    return holds(&object, sizeof object, text);
}

struct SecretCase {
    const char* name;
    std::string password;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class SecretBytes : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretBytes, TheStringItIsMadeFromKeepsNoCopy)
{
    std::string given = GetParam().password;
    engine::Secret s(std::move(given));
    EXPECT_STREQ(s.data(), GetParam().password.c_str());
    EXPECT_FALSE(objectHolds(given, GetParam().password));
    EXPECT_FALSE(holds(given.data(), given.capacity(), GetParam().password));
}

TEST_P(SecretBytes, AMoveTakesTheBytesAndLeavesNoneBehind)
{
    const std::string& password = GetParam().password;
    engine::Secret a{std::string(password)};
    const char* where = a.data();
    engine::Secret b(std::move(a));
    EXPECT_EQ(b.data(), where);
    EXPECT_STREQ(b.data(), password.c_str());
    EXPECT_FALSE(objectHolds(a, password));

    engine::Secret c(std::string("другой пароль, длиннее короткого"));
    c = std::move(b);
    EXPECT_EQ(c.data(), where);
    EXPECT_FALSE(objectHolds(b, password));
}

TEST_P(SecretBytes, ClearOverwritesTheBytesWhereTheyLie)
{
    const std::string& password = GetParam().password;
    engine::Secret s{std::string(password)};
    const char* where = s.data();
    const size_t size = password.size();
    s.clear();
    EXPECT_STREQ(s.data(), "");
    // The buffer is the secret's own until it is given up, so its bytes can be read here.
    EXPECT_TRUE(std::all_of(where, where + size, [](char c) { return c == '\0'; }));
    EXPECT_FALSE(objectHolds(s, password));
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, SecretBytes,
    ::testing::Values(SecretCase{"Short", "k7!Qw"}, SecretCase{"FitsInsideAString", "Zq8-wX3#pL"},
                      SecretCase{"Long", "a passphrase much longer than any string keeps inside itself"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

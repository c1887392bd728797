#pragma once

// Helpers for the engine's tests: environment variables set for one test,
// and catching an expected engine error to check its kind and text.

#include "Connection.h"
#include "EDBEngineError.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace enginetest {

// Sets or removes environment variables and puts back what was there when it goes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

using testutil::thrown;

inline std::string kindName(engine::ErrorKind kind) { return engine::errorKindName(kind); }

// Checks that `f` throws an engine error of `kind` whose text is exactly `text`.
template<class F>
void expectEngineError(F&& f, engine::ErrorKind kind, const std::string& text)
{
    const auto e = thrown<engine::EDBEngineError>(std::forward<F>(f));
    if (!e)
        return;
    EXPECT_EQ(kindName(e->kind()), kindName(kind)) << "text: " << e->what();
    EXPECT_EQ(std::string(e->what()), text);
}

// Each test starts with no shared connection left by the one before it.
class FreshConnections : public ::testing::Test {
protected:
    void SetUp() override { engine::Connection::closeAll(); }
    void TearDown() override { engine::Connection::closeAll(); }
};

} // namespace enginetest

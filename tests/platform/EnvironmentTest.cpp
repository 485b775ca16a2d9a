// A temporary value of a variable holds for the owner's lifetime and the earlier state (a value,
// an empty value, or none) comes back after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Environment.h"

using namespace kiv;

namespace {

constexpr char kName[] = "KIV_TEST_ENVIRONMENT_VALUE";

void Put(const std::optional<std::string>& value) {
    if (value)
        setenv(kName, value->c_str(), 1);
    else
        unsetenv(kName);
}

TEST(Environment, ScopedValueHoldsAndTheEarlierStateComesBack) {
    const struct {
        const char* what;
        std::optional<std::string> before;
        std::optional<std::string> during;
    } cases[] = {
        {"set where there was none", std::nullopt, "a,b"},
        {"replaced", "x", "x,no-gdb-backtrace"},
        {"emptied", "x", ""},
        {"removed", "x", std::nullopt},
        {"set over an empty value", "", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        ASSERT_EQ(GetEnvironmentValue(kName), c.before);
        {
            const ScopedEnvironmentValue value(kName, c.during);
            EXPECT_FALSE(value.Failed());
            EXPECT_EQ(GetEnvironmentValue(kName), c.during);
        }
        EXPECT_EQ(GetEnvironmentValue(kName), c.before);
    }
    Put(std::nullopt);

    // A name the system refuses changes nothing, now or afterwards.
    {
        const ScopedEnvironmentValue refused(std::string(kName) + "=B", std::string("c"));
        EXPECT_TRUE(refused.Failed());
        EXPECT_EQ(GetEnvironmentValue(kName), std::nullopt);
    }
    EXPECT_EQ(GetEnvironmentValue(kName), std::nullopt);
}

}  // namespace

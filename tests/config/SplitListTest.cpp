#include <gtest/gtest.h>

#include "config/AppConfig.h"

using namespace kiv;

namespace {

struct SplitCase {
    std::string text;
    std::string delimiter;
    bool keepEmpty;
    bool trim;
    std::vector<std::string> expected;
};

TEST(SplitList, Cases) {
    const SplitCase cases[] = {
        {"bin ; lib;;x ", ";", false, true, {"bin", "lib", "x"}},
        {" bin ; lib;;x ", ";", true, true, {"bin", "lib", "", "x"}},
        {"a; ;b", ";", false, true, {"a", "", "b"}},
        {"a; ;b", ";", false, false, {"a", " ", "b"}},
        {"", ";", true, true, {}},
        {";", ";", true, true, {""}},
        {";;", ";", false, true, {}},
        {"a;", ";", true, true, {"a"}},
        {";a", ";", true, true, {"", "a"}},
        {"   ", ";", false, true, {""}},
        {"\tx\r\n;\v y\f", ";", false, true, {"x", "y"}},
        {"a,b, c", "", false, true, {"a", "b", "c"}},
        {"a::b:c::", "::", true, false, {"a", "b:c"}},
        {"no delimiter", ";", false, false, {"no delimiter"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" delimiter \"" + c.delimiter + "\" keepEmpty " +
                     std::to_string(c.keepEmpty) + " trim " + std::to_string(c.trim));
        std::vector<std::string> list;
        SplitList(c.text, c.delimiter, list, c.keepEmpty, c.trim);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(SplitList, AppendsToWhatIsThere) {
    std::vector<std::string> list = {"first"};
    SplitList("a;b", ";", list, false, true);
    EXPECT_EQ(list, (std::vector<std::string>{"first", "a", "b"}));
}

}  // namespace

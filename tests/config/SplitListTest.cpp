/*
 * Pins down how SplitList cuts a text at a delimiter and how ReadPrivatePaths draws the probing
 * folders from a configuration's bytes. Both are checked by tables that give an input and the
 * exact list expected. SplitList adds to the list it is given, whereas a successful
 * ReadPrivatePaths replaces the old content.
 */
#include <gtest/gtest.h>

#include "config/AppConfig.h"

using namespace kiv;

namespace {

struct SplitCase {
    std::string text;
    // Matched as a whole: with "::" the text "a::b:c::" gives "a" and "b:c", the single colon
    // staying inside its item.
    std::string delimiter;
    // Emptiness is judged before trimming. Without keepEmpty "a; ;b" still gives an empty middle
    // item, because that piece was a space when it was judged.
    bool keepEmpty;
    bool trim;
    // A delimiter at the very end adds no item even with keepEmpty: "a;" gives one item, ";a"
    // gives two.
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

TEST(ReadPrivatePaths, FromTheConfigurationsBytes) {
    // The value goes into the XML as it stands, so it must not contain quotes or markup
    // characters.
    const auto probing = [](const std::string& value) {
        return "<configuration><runtime><assemblyBinding "
               "xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
               "<probing privatePath=\"" +
               value + "\"/></assemblyBinding></runtime></configuration>";
    };
    const struct {
        std::string bytes;
        std::vector<std::string> paths;
    } cases[] = {
        {probing("lib"), {"lib"}},
        {probing(" lib ; plugins;;x\\y "), {"lib", "plugins", "x\\y"}},
        {probing("   "), {}},
        {"<configuration/>", {}},
        // Without the binding namespace it is no probing element of the runtime's.
        {"<configuration><runtime><assemblyBinding><probing privatePath=\"lib\"/></assemblyBinding>"
         "</runtime></configuration>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The old entry must vanish; otherwise the rows that expect no paths could not tell a
        // cleared list from an untouched one.
        std::vector<std::string> paths = {"left over"};
        const Status read = ReadPrivatePaths(c.bytes, "Tool.exe.config", &paths);
        ASSERT_TRUE(read.IsOk()) << read.Message();
        EXPECT_EQ(paths, c.paths);
    }
    std::vector<std::string> paths;
    const Status broken = ReadPrivatePaths("<configuration>", "Tool.exe.config", &paths);
    ASSERT_FALSE(broken.IsOk());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the parser's own wording open.
    EXPECT_EQ(
        broken.Message().rfind("COM Exception while parsing app.config (Tool.exe.config) XML", 0),
        0u)
        << broken.Message();
}

/*
 * Checks the ASCII-only text helpers with tables of cases, concentrating on bytes just outside the
 * ranges they should touch: the neighbours of the letters, UTF-8 sequences and empty strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Ascii.h"

using namespace kiv;

namespace {

TEST(Ascii, CaseFoldsOnlyTheAsciiLetters) {
    const struct {
        std::string text;
        std::string lower;
        std::string upper;
    } cases[] = {
        {"Tool.KIV", "tool.kiv", "TOOL.KIV"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
        {"\xc3\x84rger \xc3\xa4", "\xc3\x84rger \xc3\xa4",
         "\xc3\x84RGER \xc3\xa4"},  // UTF-8 untouched
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ToLowerAscii(c.text), c.lower);
        EXPECT_EQ(ToUpperAscii(c.text), c.upper);
        // Comparing the two folded forms ties the comparison to the same letters that the
        // conversions change.
        EXPECT_TRUE(EqualsIgnoringAsciiCase(c.lower, c.upper));
    }
}

// startsWith asks whether text begins with other, so "neutra" does not start with "neutral", and
// an empty other is a prefix of any text. The characters [ and { are 0x5B and 0x7B, so a
// comparison that merely ignored bit 0x20 would wrongly match them.
TEST(Ascii, ComparisonsIgnoringCase) {
    const struct {
        std::string text;
        std::string other;
        bool equal;
        bool startsWith;
    } cases[] = {
        {"neutral", "NEUTRAL", true, true},
        {"neutralx", "Neutral", false, true},
        {"neutra", "neutral", false, false},
        {"[ab", "{AB", false, false},
        {"", "", true, true},
        {"x", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.other);
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.text, c.other), c.equal);
        EXPECT_EQ(StartsWithIgnoringAsciiCase(c.text, c.other), c.startsWith);
    }
}

TEST(Ascii, TrimRemovesTheSixWhiteSpaceCharacters) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" \t\n\v\f\rlib; bin \r\n", "lib; bin"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII white space
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TrimAscii(c.text), c.trimmed);
    }
}

}  // namespace

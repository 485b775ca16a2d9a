/*
 * Checks the conversions between UTF-8, UTF-16 and the C locale's 8-bit text. Valid rows are
 * converted in both directions; malformed input is converted one way and compared with the U+FFFD
 * it must turn into. The locale test switches the locale of the whole process through a scoped
 * object, which puts the old one back before another test can run.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/Text.h"

using namespace kiv;

namespace {

struct Utf8Case {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

TEST(TextTest, Utf8AndUtf16RoundTrip) {
    // The explicit length 3 in the last row keeps the zero: built from the bare literal, the
    // string would end after "a".
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"ascii", "Shell.exe.config", u"Shell.exe.config"},
        {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(TextTest, InvalidInputBecomesReplacementCharacters) {
    // The cut-off row ends in two leftover bytes, E2 82, and expects two U+FFFD: one per byte, not
    // one per sequence.
    struct {
        const char* label;
        std::string utf8;
        std::u16string expected;
    } const badUtf8[] = {
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"sequence cut off at the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"latin-1 byte", "\xE9t\xE9", u"\uFFFDt\uFFFD"},
    };
    for (const auto& c : badUtf8) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.expected);
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
}

}  // namespace

namespace {

// Sets the process's locale for one test and restores the previous one.
class ScopedLocale {
  public:
    // A later setlocale call may overwrite the returned text, so it is copied before the body
    // changes the locale.
    explicit ScopedLocale(const char* name) : m_previous(std::setlocale(LC_ALL, nullptr)) {
        std::setlocale(LC_ALL, name);
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }

  private:
    std::string m_previous;
};

// The C library's locale names the charset on POSIX systems; Windows has its code page instead
// (tests/platform/windows/).
#ifndef _WIN32
TEST(TextTest, PlainAsciiLocaleReadsAndWritesUtf8) {
    for (const char* locale : {"C", "POSIX"}) {
        SCOPED_TRACE(locale);
        ScopedLocale scoped(locale);
        EXPECT_EQ(AnsiToUtf16("T\xC3\xBCr.kiv"), u"T\u00FCr.kiv");
        EXPECT_EQ(Utf16ToAnsi(u"T\u00FCr.kiv"), "T\xC3\xBCr.kiv");
        EXPECT_EQ(AnsiToUtf16("\xFF"), u"\uFFFD");
    }
}
#endif

}  // namespace

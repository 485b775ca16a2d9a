/*
 * Checks how assembly display names are parsed into identity records, written back as long or
 * short text, and compared when an image is offered for a request. Table rows run under a trace
 * that names the input, so a failing row can be told from its neighbours. The formatting tests
 * fill their records through the parser, so a parsing fault shows up there as well. Versions are
 * compared as dotted text with all four parts present.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "identity/AssemblyIdentity.h"

using namespace kiv;

namespace {

std::string VersionText(const AssemblyVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) +
           "." + std::to_string(v.Revision);
}

// One display name and the fields it must give. A key that is absent or has no value is expected
// as an empty string, which differs from the unset field left by null text.
struct ParseCase {
    const char* text;
    const char* name;
    const char* version;  // four numbers
    const char* culture;
    const char* token;
    const char* architecture;
};

// In "Foo=bar Baz=qux" the blank ends the first pair, which is dropped as unknown, and the second
// reaches the end of the text without a separator, so it becomes the name. In
// "Version=-1.+2.3x.99999999999" signs are accepted, the digits of "3x" stop at the letter, and
// the last part is held at 2147483647.
const ParseCase kParseCases[] = {
    {"", "", "0.0.0.0", "", "", ""},
    {"Tools", "Tools", "0.0.0.0", "", "", ""},
    {"Tools, version=1.2, CULTURE=de", "Tools", "1.2.0.0", "de", "", ""},
    {"Tools,Version=1.2.3.4,processorArchitecture=MSIL", "Tools", "1.2.3.4", "", "", "MSIL"},
    {"Tools, Version=1.2.3.4, Culture=de-DE, PublicKeyToken=b77a5c561934e089, "
     "ProcessorArchitecture=x86",
     "Tools", "1.2.3.4", "de-DE", "b77a5c561934e089", "x86"},
    {"Tools, pUbLiCkEyToKeN=null", "Tools", "0.0.0.0", "", "null", ""},
    // A leading unknown pair is not the name once a separator ends it; alone it is.
    {"Foo=bar, Tools", "Tools", "0.0.0.0", "", "", ""},
    {"Foo=bar", "Foo=bar", "0.0.0.0", "", "", ""},
    {"Foo=bar Baz=qux", "Baz=qux", "0.0.0.0", "", "", ""},
    {"Foo=bar, Tools=x, Other", "Other", "0.0.0.0", "", "", ""},
    {"Tools, Custom=x", "Tools", "0.0.0.0", "", "", ""},
    {"Tools Extra, More", "Tools", "0.0.0.0", "", "", ""},
    // Keys are matched over their whole length, the '=' included.
    {"Version", "Version", "0.0.0.0", "", "", ""},
    {"VersionX=1, Tools", "Tools", "0.0.0.0", "", "", ""},
    {"Version=1.2.3.4.5", "", "1.2.3.4", "", "", ""},
    {"Version=a.b", "", "0.0.0.0", "", "", ""},
    {"Version=1..2", "", "1.2.0.0", "", "", ""},
    // A comma ends the version text, and later occurrences of a key replace earlier ones.
    {"Tools, Version=1,2", "Tools", "1.0.0.0", "", "", ""},
    {"Tools, Culture=de, Culture=fr, Version=1.0, Version=2.5", "Tools", "2.5.0.0", "fr", "", ""},
    {"  ,, Tools ,, Version=3 ,", "Tools", "3.0.0.0", "", "", ""},
    {"Tools, Culture=, PublicKeyToken=", "Tools", "0.0.0.0", "", "", ""},
    {"Tools, Culture=a=b", "Tools", "0.0.0.0", "a=b", "", ""},
    {"Tools, Version=-1.+2.3x.99999999999", "Tools", "-1.2.3.2147483647", "", "", ""},
};

TEST(ParseDisplayName, Table) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        AssemblyIdentity identity;
        ParseDisplayName(identity, c.text);
        // The fields are dereferenced below, so an unset one has to stop the test here. ASSERT
        // leaves the whole test, so the rows after a failing one are not run.
        ASSERT_TRUE(identity.Name && identity.Culture && identity.PublicKeyToken &&
                    identity.ProcessorArchitecture);
        EXPECT_EQ(*identity.Name, c.name);
        EXPECT_EQ(VersionText(identity.Version), c.version);
        EXPECT_EQ(*identity.Culture, c.culture);
        EXPECT_EQ(*identity.PublicKeyToken, c.token);
        EXPECT_EQ(*identity.ProcessorArchitecture, c.architecture);

        // The long form parses back to the same name and version (a name holding '=' is taken
        // for an unknown pair once a separator follows it).
        if (std::strchr(c.name, '='))
            continue;
        AssemblyIdentity again;
        // Only name and version are compared after the round trip: an empty culture comes back as
        // "neutral", an empty token as "null", and the long form asked for here leaves the
        // architecture out.
        ParseDisplayName(again, FormatDisplayName(identity, false, false).c_str());
        EXPECT_EQ(again.Name, identity.Name);
        EXPECT_EQ(VersionText(again.Version), c.version);
    }
}

TEST(ParseDisplayName, RefillsAndClears) {
    AssemblyIdentity identity;
    ParseDisplayName(identity, "First, Version=1.2.3.4, Culture=de, PublicKeyToken=abc");
    // The record is reused without clearing it. Keys missing from the new text must reset their
    // fields to empty strings rather than keep "de" or "abc" from the first parse.
    ParseDisplayName(identity, "Second");
    EXPECT_EQ(identity.Name, "Second");
    EXPECT_EQ(VersionText(identity.Version), "0.0.0.0");
    EXPECT_EQ(identity.Culture, "");
    EXPECT_EQ(identity.PublicKeyToken, "");

    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "null text" : "ClearAssemblyIdentity");
        // Filled again in each round, because otherwise the second way would start from a record
        // that the first had already emptied and would prove nothing.
        ParseDisplayName(identity, "Tools, Version=1.2.3.4, ProcessorArchitecture=MSIL");
        if (way == 0) {
            ParseDisplayName(identity, nullptr);
        } else {
            ClearAssemblyIdentity(identity);
        }
        EXPECT_FALSE(identity.Name || identity.Culture || identity.PublicKeyToken ||
                     identity.ProcessorArchitecture);
        EXPECT_EQ(VersionText(identity.Version), "0.0.0.0");
    }
}

TEST(ParseVersion, Table) {
    struct Case {
        const char* text;
        const char* version;
    };
    const Case cases[] = {
        {"", "0.0.0.0"},
        {"7", "7.0.0.0"},
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4.5.6", "1.2.3.4"},
        {" ..,1 . 2,,3", "1.2.3.0"},
        {"+7.-3.-0.+", "7.-3.0.0"},
        {"12abc.4x5", "12.4.0.0"},
        {"a.b.c.d", "0.0.0.0"},
        {"-.+.--1", "0.0.0.0"},
        {"2147483647.2147483648.-2147483648.-2147483649",
         "2147483647.2147483647.-2147483648.-2147483648"},
        {"0001.0002", "1.2.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // Starting from nines shows whether each part is really written; one that the parser
        // skipped would read 9 instead of 0.
        AssemblyVersion version{9, 9, 9, 9};
        ParseVersion(version, c.text);
        EXPECT_EQ(VersionText(version), c.version);
    }
    AssemblyVersion version{9, 9, 9, 9};
    ParseVersion(version, nullptr);
    EXPECT_EQ(VersionText(version), "0.0.0.0");
}

TEST(FormatDisplayName, LongAndShortForms) {
    struct Case {
        const char* text;
        const char* longForm;
        const char* shortForm;  // with the architecture flag
    };
    // An empty culture or token is written as "neutral" or "null", while a given one keeps its
    // spelling, as "NEUTRAL" does. An empty architecture adds nothing even when asked for. In the
    // last row each number has 11 characters, so two of them with their dots take 24 of the 31,
    // and 7 remain for "-214748".
    const Case cases[] = {
        {"Tools", "Tools, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         "Tools, V=0.0.0.0, C=neutral, P=null"},
        {"Tools, version=1.2, CULTURE=de",
         "Tools, Version=1.2.0.0, Culture=de, PublicKeyToken=null",
         "Tools, V=1.2.0.0, C=de, P=null"},
        {"Tools,Version=1.2.3.4,processorArchitecture=MSIL",
         "Tools, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null",
         "Tools, V=1.2.3.4, C=neutral, P=null, A=MSIL"},
        {"", ", Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         ", V=0.0.0.0, C=neutral, P=null"},
        {"A, Culture=, PublicKeyToken=, ProcessorArchitecture=",
         "A, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         "A, V=0.0.0.0, C=neutral, P=null"},
        {"A, PublicKeyToken=b77a5c561934e089, Culture=NEUTRAL",
         "A, Version=0.0.0.0, Culture=NEUTRAL, PublicKeyToken=b77a5c561934e089",
         "A, V=0.0.0.0, C=NEUTRAL, P=b77a5c561934e089"},
        // The version text is cut to 31 characters.
        {"A, Version=-2147483648.-2147483648.-2147483648.-2147483648",
         "A, Version=-2147483648.-2147483648.-214748, Culture=neutral, PublicKeyToken=null",
         "A, V=-2147483648.-2147483648.-214748, C=neutral, P=null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        AssemblyIdentity identity;
        ParseDisplayName(identity, c.text);
        // The first flag selects the short keys and the second adds the architecture, so this pair
        // of calls covers both off and both on.
        EXPECT_EQ(FormatDisplayName(identity, false, false), c.longForm);
        EXPECT_EQ(FormatDisplayName(identity, true, true), c.shortForm);
    }

    // The two flags are independent; the short form is not understood by the parser.
    AssemblyIdentity identity;
    ParseDisplayName(identity, "Tools, Version=1.2.3.4, ProcessorArchitecture=x86");
    EXPECT_EQ(FormatDisplayName(identity, false, true),
              "Tools, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null, "
              "ProcessorArchitecture=x86");
    EXPECT_EQ(FormatDisplayName(identity, true, false), "Tools, V=1.2.3.4, C=neutral, P=null");
    AssemblyIdentity fromShort;
    // "V=", "C=", "P=" and "A=" are unknown pairs to the parser and are skipped. The name
    // survives, but the version falls back to zeros.
    ParseDisplayName(fromShort, FormatDisplayName(identity, true, true).c_str());
    EXPECT_EQ(fromShort.Name, "Tools");
    EXPECT_EQ(VersionText(fromShort.Version), "0.0.0.0");

    // A record that was never filled formats with an empty name.
    EXPECT_EQ(FormatDisplayName(AssemblyIdentity{}, true, true), ", V=0.0.0.0, C=neutral, P=null");
}

TEST(FormatDisplayName, BufferIsCutAndTerminated) {
    AssemblyIdentity identity;
    ParseDisplayName(identity, "Tools");
    const std::string full = "Tools, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    // The full text has 60 characters. Size 1 has room for the terminator alone, size 60 loses the
    // last character, 61 fits exactly, and 70 leaves space over.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{6}, full.size(),
                             full.size() + 1, full.size() + 10}) {
        SCOPED_TRACE("size " + std::to_string(size));
        char buffer[100];
        std::memset(buffer, '#', sizeof buffer);
        FormatDisplayName(&identity, buffer, size, false, false);
        // With size 6, five characters ("Tools") are kept, the terminator stands at index 5, and
        // index 6 must still hold the filler.
        const std::size_t kept = std::min(full.size(), size - 1);
        EXPECT_EQ(std::string(buffer), full.substr(0, kept));
        EXPECT_EQ(buffer[kept + 1], '#');  // nothing written past the terminator
    }

    char buffer[8] = "#######";
    // A size of zero or a null record must leave the buffer as it was, without even a terminator,
    // hence the comparison with the full filler text.
    FormatDisplayName(&identity, buffer, 0, false, false);
    FormatDisplayName(nullptr, buffer, sizeof buffer, false, false);
    EXPECT_STREQ(buffer, "#######");
    FormatDisplayName(&identity, nullptr, 10, false, false);  // nothing to write into
}

}  // namespace

// An image's identity, the identity that was asked for, and whether the first may be served for
// the second.
struct SatisfiesCase {
    const char* image;
    const char* requested;
    bool satisfies;
};

// The token in the request decides how strict the comparison is. If it is missing, empty or "null"
// in any letter case, even version 0.9 is accepted for 1.0, or culture "de" for "fr". With a real
// token, a difference in version, culture, token or the name's letter case refuses the image. The
// last row shows that parts left out of such a request are not wildcards.
const SatisfiesCase kSatisfiesCases[] = {
    // Without a public key token: whatever probing found.
    {"App, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
     "App, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", true},
    {"App.resources, Version=1.0.0.9, Culture=fr, PublicKeyToken=null",
     "App.resources, Version=1.0.0.0, Culture=fr, PublicKeyToken=null", true},
    {"Lib, Version=0.9.0.0, Culture=neutral, PublicKeyToken=null",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", true},
    {"App.resources, Version=1.0.0.0, Culture=de, PublicKeyToken=null",
     "App.resources, Version=1.0.0.0, Culture=fr, PublicKeyToken=null", true},
    {"lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", true},
    {"Lib, Version=3.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", true},
    {"Lib, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null", "Lib", true},
    {"Lib, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null", "Lib, PublicKeyToken=NULL",
     true},
    {"Lib, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null", "Lib, PublicKeyToken=", true},
    // Strong-named: the very identity, letter case included.
    {"Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b", true},
    {"Lib, Version=2.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b", false},
    {"Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b", false},
    {"Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=5c790723282dac73",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b", false},
    {"Lib.resources, Version=1.0.0.0, Culture=de, PublicKeyToken=00025d5afebfca6b",
     "Lib.resources, Version=1.0.0.0, Culture=fr, PublicKeyToken=00025d5afebfca6b", false},
    {"lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b",
     "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b", false},
    {"Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b",
     "Lib, PublicKeyToken=00025d5afebfca6b", false},
};

TEST(IdentitySatisfiesRequest, Table) {
    for (const SatisfiesCase& c : kSatisfiesCases) {
        SCOPED_TRACE(std::string("image \"") + c.image + "\", requested \"" + c.requested + "\"");
        EXPECT_EQ(IdentitySatisfiesRequest(c.image, c.requested), c.satisfies);
    }
}

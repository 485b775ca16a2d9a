#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/EntryIndex.h"

using namespace kiv;

namespace {

// Entries numbered by their place in `stored`, the "archive" the index reads names back from.
struct Names {
    std::vector<std::string> stored;
    int reads = 0;

    EntryIndex::NameReader Reader() {
        return [this](std::uint32_t number) -> std::optional<std::string> {
            ++reads;
            if (number >= stored.size())
                return std::nullopt;
            return stored[number];
        };
    }
};

// Grown entry by entry from empty (no room reserved), as the index is when minizip builds it:
// every name stays found, with the entry first added under it.
TEST(EntryIndex, GrowsWithoutLosingOrReplacingEntries) {
    Names names;
    const EntryIndex::NameReader nameOf = names.Reader();
    EntryIndex index;
    constexpr std::uint32_t kCount = 5000;
    for (std::uint32_t i = 0; i < kCount; ++i)
        names.stored.push_back("dir" + std::to_string(i % 7) + "/File" + std::to_string(i) + ".dll");
    // The same names again, in other spellings: all already taken.
    for (std::uint32_t i = 0; i < kCount; i += 3)
        names.stored.push_back("DIR" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".DLL");
    for (std::uint32_t n = 0; n < names.stored.size(); ++n)
        index.Add(names.stored[n], n, 1000 + n, nameOf);

    EXPECT_EQ(index.Size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const std::optional<std::uint32_t> found =
            index.Find("Dir" + std::to_string(i % 7) + "\\FILE" + std::to_string(i) + ".dll", nameOf);
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(*found, i);
        EXPECT_EQ(index.PositionOf(*found), 1000u + i);
    }
    EXPECT_FALSE(index.Find("dir1/File7.dll", nameOf));  // File7 was added in dir0 only
}

TEST(EntryIndex, MatchesAreConfirmedWithTheStoredName) {
    Names names;
    names.stored = {"lib/a.dll", "b.dll"};
    const EntryIndex::NameReader nameOf = names.Reader();
    EntryIndex index;
    index.Add(names.stored[0], 0, 0, nameOf);
    index.Add(names.stored[1], 1, 46, nameOf);
    names.reads = 0;
    EXPECT_EQ(index.Find("LIB\\A.DLL", nameOf), 0u);
    EXPECT_EQ(names.reads, 1);  // the hash only points at the candidate
    EXPECT_FALSE(index.Find("c.dll", nameOf));

    // A record that now says something else, or cannot be read, is no match.
    names.stored[0] = "lib/x.dll";
    EXPECT_FALSE(index.Find("lib/a.dll", nameOf));
    names.stored.resize(1);
    EXPECT_FALSE(index.Find("b.dll", nameOf));
}

// Every byte value at every place in a word: folded or kept exactly as a byte-by-byte comparison
// would (A-Z folded, both separators one, everything else itself, UTF-8 bytes included).
TEST(EntryIndex, EveryByteFoldsAsItShould) {
    auto fold = [](unsigned char c) -> unsigned char {
        if (c == '\\')
            return '/';
        return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
    };
    for (std::size_t shift = 0; shift < 9; ++shift) {
        SCOPED_TRACE(shift);
        Names names;
        const EntryIndex::NameReader nameOf = names.Reader();
        EntryIndex index;
        // One name per byte value, the byte after `shift` others.
        for (unsigned value = 0; value < 256; ++value)
            names.stored.push_back(std::string(shift, 'q') + static_cast<char>(value) + "!");
        for (std::uint32_t n = 0; n < names.stored.size(); ++n)
            index.Add(names.stored[n], n, n, nameOf);
        // Names that fold alike were kept once, under the first of them.
        for (unsigned value = 0; value < 256; ++value) {
            const unsigned char folded = fold(static_cast<unsigned char>(value));
            const std::string asked = std::string(shift, 'Q') + static_cast<char>(folded) + "!";
            const std::optional<std::uint32_t> found = index.Find(asked, nameOf);
            ASSERT_TRUE(found) << value;
            EXPECT_EQ(fold(static_cast<unsigned char>(*found)), folded) << value;
            EXPECT_LE(*found, value);
        }
        EXPECT_EQ(index.Size(), 256u - 26 - 1);
        EXPECT_FALSE(index.Find(std::string(shift, 'q') + "{!", nameOf) ==
                     index.Find(std::string(shift, 'q') + "[!", nameOf));
    }
}

TEST(EntryIndex, NamesAreComparedWhole) {
    Names names;
    names.stored = {std::string("a\0b", 3), "ab", std::string(255, 'x'), std::string(256, 'y')};
    const EntryIndex::NameReader nameOf = names.Reader();
    EntryIndex index;
    index.Reserve(names.stored.size());
    for (std::uint32_t n = 0; n < names.stored.size(); ++n)
        index.Add(names.stored[n], n, n, nameOf);
    EXPECT_EQ(index.Size(), 3u);  // too long to be found, so not kept
    EXPECT_EQ(index.Find("ab", nameOf), 1u);
    EXPECT_FALSE(index.Find("a", nameOf));  // a prefix of the stored "a\0b" is not a match
    EXPECT_FALSE(index.Find("", nameOf));
    EXPECT_EQ(index.Find(std::string(255, 'X'), nameOf), 2u);
    EXPECT_FALSE(index.Find(std::string(256, 'y'), nameOf));
    index.Clear();
    EXPECT_FALSE(index.Find("ab", nameOf));
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "archive/EntryIndex.h"

using namespace kiv;

namespace {

IndexedEntry Entry(std::uint32_t number) {
    IndexedEntry entry;
    entry.number = number;
    entry.position = 1000 + number;
    return entry;
}

// Grown entry by entry from empty (no room reserved), as the index is when minizip builds it:
// every name stays found, with the entry first added under it.
TEST(EntryIndex, GrowsWithoutLosingOrReplacingEntries) {
    EntryIndex index;
    constexpr std::uint32_t kCount = 5000;
    for (std::uint32_t i = 0; i < kCount; ++i)
        index.Add("dir" + std::to_string(i % 7) + "/File" + std::to_string(i) + ".dll", Entry(i));
    // The same names again, in other spellings: all already taken.
    for (std::uint32_t i = 0; i < kCount; i += 3)
        index.Add("DIR" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".DLL",
                  Entry(kCount + i));
    EXPECT_EQ(index.Size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const IndexedEntry* found =
            index.Find("Dir" + std::to_string(i % 7) + "\\FILE" + std::to_string(i) + ".dll");
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->number, i);
        EXPECT_EQ(found->position, 1000u + i);
    }
    EXPECT_EQ(index.Find("dir1/File7.dll"), nullptr);  // File7 was added in dir0 only
}

TEST(EntryIndex, NamesAreComparedWhole) {
    EntryIndex index;
    index.Reserve(4);
    index.Add(std::string("a\0b", 3), Entry(0));
    index.Add("ab", Entry(1));
    index.Add(std::string(255, 'x'), Entry(2));
    index.Add(std::string(256, 'y'), Entry(3));  // too long to be found, so not kept
    EXPECT_EQ(index.Size(), 3u);
    EXPECT_EQ(index.Find("ab")->number, 1u);
    EXPECT_EQ(index.Find("a"), nullptr);  // a prefix of the stored "a\0b" is not a match
    EXPECT_EQ(index.Find(""), nullptr);
    EXPECT_EQ(index.Find(std::string(255, 'X'))->number, 2u);
    EXPECT_EQ(index.Find(std::string(256, 'y')), nullptr);
    index.Clear();
    EXPECT_EQ(index.Find("ab"), nullptr);
}

}  // namespace

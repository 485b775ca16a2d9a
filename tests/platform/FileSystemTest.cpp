#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

using namespace kiv;

namespace {

// The read is sized by the file's status: files around that size, and files whose status gives no
// size at all, come back whole.
TEST(ReadWholeFile, ReadsRegularFilesOfAnySizeWhole) {
    const TempDir dir;
    for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 100000u}) {
        SCOPED_TRACE(size);
        std::string written(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            written[i] = static_cast<char>('a' + i % 26 + (i % 97 == 0 ? 100 : 0));
        const std::string path = dir / ("file" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << written;
        std::string read = "left over";
        std::string error;
        ASSERT_TRUE(ReadWholeFile(path, &read, &error)) << error;
        EXPECT_EQ(read, written);
    }
}

TEST(ReadWholeFile, ReadsAFileWithoutASizeToItsEnd) {
    // /proc's files say size 0; the maps of a test program run past the first guess of a page.
    std::string status, maps;
    ASSERT_TRUE(ReadWholeFile("/proc/self/status", &status));
    EXPECT_EQ(status.rfind("Name:", 0), 0u) << status;
    EXPECT_EQ(status.back(), '\n');
    ASSERT_TRUE(ReadWholeFile("/proc/self/maps", &maps));
    EXPECT_GT(maps.size(), 4096u);
    EXPECT_NE(maps.find("[stack]"), std::string::npos);
    EXPECT_EQ(maps.back(), '\n');
}

TEST(ReadWholeFile, AMissingFileOrAFolderIsNotRead) {
    const TempDir dir;
    std::string bytes, error;
    EXPECT_FALSE(ReadWholeFile(dir / "absent", &bytes, &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(ReadWholeFile(dir.Path(), &bytes, &error));
    EXPECT_EQ(error, "Is a directory");
}

}  // namespace

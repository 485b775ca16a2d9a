// The archive as the files and folders of its unpacked folder: which names are shown, how they
// are found, listed and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveView.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// A dot run counts only when it is a whole path part: "a.b/..c/..." passes because none of its
// parts is exactly "." or "..". One ".." is enough to hide a name even at the end, as in "x/..".
// The last row passes the length 3 because a std::string built from the bare literal would stop at
// the NUL and test plain "a" instead.
TEST(ArchiveView, ShowsOnlyNamesThatStayInsideTheFolder) {
    const struct {
        std::string name;
        bool visible;
    } cases[] = {
        {"Tool.exe", true},
        {"lib/Util.dll", true},
        {"lib\\Util.dll", true},
        {"plugins/", true},
        {"a.b/..c/...", true},
        {"../x", false},
        {"lib/../../x", false},
        {"lib/./x", false},
        {"lib//x", false},
        {"/etc/passwd", false},
        {"\\etc\\passwd", false},
        {"C:\\x", false},
        {"c:x", false},
        {"", false},
        {"/", false},
        {"x/..", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVisibleEntryName(c.name), c.visible) << "name: " << c.name;
}

// One archive serves the tests below, so each entry is there for a case: two spellings of one
// name, a folder with its own entry and one implied by its files, two names that must stay hidden,
// and sizes on both sides of the limits.
class ArchiveViewTest : public testing::Test {
  protected:
    void SetUp() override {
        // Order matters here: "Data/Hello.txt" must come before "data/hello.txt", since the tests
        // expect the first spelling and its 5 bytes to win.
        WriteZip(m_dir / "T.kiv", {
                                      {"Tool.exe", "tool"},
                                      {"Data/Hello.txt", "hello", false},
                                      {"data/hello.txt", "shadowed by the first"},
                                      {"lib\\deep\\Util.dll", "util"},
                                      {"empty/", ""},
                                      {"../outside.txt", "outside"},
                                      {"C:\\drive.txt", "drive"},
                                      {"big.bin", std::string(2000, 'b')},
                                      {"lib/Wide.EXE", std::string(40, 'w')},
                                      {"lib/wide.txt", std::string(40, 't')},
                                  });
        m_archive = OpenArchive(m_dir / "T.kiv");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // m_view.
        ASSERT_TRUE(m_archive);
        // The limits are 1000 bytes for an entry and 10 for an assembly. The view gets a raw
        // pointer, so m_archive has to outlive it; members are destroyed in reverse order, which
        // releases m_view first.
        m_view = std::make_unique<ArchiveFolderView>(m_archive.get(), 1000, 10);
    }

    // Folders get a trailing slash so that a comparison checks the kind as well as the name.
    // Sorting keeps the order List returns out of the tests; it goes by byte, so "Tool.exe" comes
    // before "big.bin".
    std::vector<std::string> Listed(const std::string& folder) {
        std::vector<PathViewSource::Child> children;
        EXPECT_TRUE(m_view->List(folder, &children)) << folder;
        std::vector<std::string> names;
        for (const auto& child : children)
            names.push_back(child.name + (child.isFolder ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string ReadAll(const std::string& relative) {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
        if (!m_view->Read(relative, &bytes, &size))
            return "<unreadable>";
        return std::string(reinterpret_cast<const char*>(bytes.get()), size);
    }

    TempDir m_dir;
    std::unique_ptr<ZipArchive> m_archive;
    std::unique_ptr<ArchiveFolderView> m_view;
};

TEST_F(ArchiveViewTest, FindsFilesAndFoldersAsTheArchiveMatchesNames) {
    const struct {
        std::string relative;
        bool file;
        bool folder;
        std::uint64_t size;
    } cases[] = {
        {"Tool.exe", true, false, 4},
        {"tool.EXE", true, false, 4},
        {"data/hello.txt", true, false, 5},  // the first of the two spellings
        {"Data", false, true, 0},
        {"lib/deep/util.dll", true, false, 4},
        {"lib", false, true, 0},
        {"lib/deep", false, true, 0},
        {"empty", false, true, 0},
        {"", false, true, 0},
        {"missing.txt", false, false, 0},
        {"lib/deep/missing", false, false, 0},
        {"C:/drive.txt", false, false, 0},
        {"C:", false, false, 0},
        {"outside.txt", false, false, 0},
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a FindFile that returns true without setting the size fails the
        // check below.
        std::uint64_t size = 12345;
        EXPECT_EQ(m_view->FindFile(c.relative, &size), c.file) << c.relative;
        if (c.file) {
            EXPECT_EQ(size, c.size) << c.relative;
        }
        EXPECT_EQ(m_view->IsFolder(c.relative), c.folder) << c.relative;
    }
}

TEST_F(ArchiveViewTest, ListsEachFolderWithTheSpellingOfItsFirstEntry) {
    EXPECT_EQ(Listed(""),
              (std::vector<std::string>{"Data/", "Tool.exe", "big.bin", "empty/", "lib/"}));
    EXPECT_EQ(Listed("data"), std::vector<std::string>{"Hello.txt"});
    EXPECT_EQ(Listed("lib/deep"), std::vector<std::string>{"Util.dll"});
    // An empty folder lists successfully with no children, whereas a file or a missing name makes
    // List return false.
    EXPECT_EQ(Listed("empty"), std::vector<std::string>{});
    std::vector<PathViewSource::Child> children;
    EXPECT_FALSE(m_view->List("Tool.exe", &children));
    EXPECT_FALSE(m_view->List("missing", &children));
}

TEST_F(ArchiveViewTest, ReadsFilesWithinTheLimitOnly) {
    EXPECT_EQ(ReadAll("DATA/HELLO.TXT"), "hello");
    EXPECT_EQ(ReadAll("lib/deep/Util.dll"), "util");
    EXPECT_EQ(ReadAll("big.bin"), "<unreadable>");  // over the limit of 1000 bytes
    EXPECT_EQ(ReadAll("lib/wide.txt"), std::string(40, 't'));
    EXPECT_EQ(ReadAll("lib/wide.exe"), "<unreadable>");  // an assembly over its limit of 10
    EXPECT_EQ(ReadAll("lib"), "<unreadable>");
    EXPECT_EQ(ReadAll("C:/drive.txt"), "<unreadable>");
}

TEST(ArchiveViewDamage, ADamagedEntryIsUnreadableNotAbsent) {
    TempDir dir;
    WriteZip(dir / "T.kiv", {{"file.txt", std::string(100, 'x'), false}});
    std::string bytes = ReadFile(dir / "T.kiv");
    // Offset 99 is the last of the 100 stored bytes. Changing it in place leaves every length and
    // offset in the zip as it was. The search works only because the entry is written
    // uncompressed, which the false above asks for.
    bytes[bytes.find(std::string(100, 'x')) + 99] = 'y';  // the checksum no longer holds
    WriteFile(dir / "T.kiv", bytes);
    const std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "T.kiv");
    ASSERT_TRUE(archive);
    ArchiveFolderView view(archive.get(), kMaxViewedEntrySize, kDefaultMaxAssemblySize);
    std::uint64_t size = 0;
    EXPECT_TRUE(view.FindFile("file.txt", &size));
    std::unique_ptr<unsigned char[]> read;
    std::size_t readSize = 0;
    EXPECT_FALSE(view.Read("file.txt", &read, &readSize));
}

}  // namespace

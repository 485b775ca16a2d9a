// How the loader and the packer name an archive's parts and compare entry names.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "archive/ArchiveNames.h"
#include "core/LaunchSettings.h"

using namespace kiv;

namespace {

TEST(SplitPath, SplitsAtTheLastSlashAndTheNamesLastDot) {
    struct Case {
        std::string path, folder, baseName, extension, fileName;
    };
    const Case cases[] = {
        {"/apps/Tool.kiv", "/apps/", "Tool", "kiv", "Tool.kiv"},
        {"Tool.kiv", "", "Tool", "kiv", "Tool.kiv"},
        {"/my.apps/Tool", "/my.apps/", "Tool", "", "Tool"},
        {".kiv", "", "", "kiv", ".kiv"},
        {"Tool.", "", "Tool", "", "Tool."},
        {"//server/share/Tool.kiv", "//server/share/", "Tool", "kiv", "Tool.kiv"},
        {"apps/Tool.tar.kiv", "apps/", "Tool.tar", "kiv", "Tool.tar.kiv"},
        {"/apps/", "/apps/", "", "", ""},
        {"", "", "", "", ""},
#ifdef _WIN32
        // Windows separates folders with '\\' as well as '/'.
        {"C:\\Apps\\Tool.kiv", "C:\\Apps\\", "Tool", "kiv", "Tool.kiv"},
        {"C:/Apps\\sub/Tool.kiv", "C:/Apps\\sub/", "Tool", "kiv", "Tool.kiv"},
#else
        {"C:\\Apps\\Tool.kiv", "", "C:\\Apps\\Tool", "kiv", "C:\\Apps\\Tool.kiv"},
#endif
        {"/gr\xC3\xBC\xC3\x9F/\xC3\xA4.k\xC3\xAFv", "/gr\xC3\xBC\xC3\x9F/", "\xC3\xA4",
         "k\xC3\xAFv", "\xC3\xA4.k\xC3\xAFv"},
        {"/bad\xFF/x\xFF.kiv", "/bad\xFF/", "x\xFF", "kiv", "x\xFF.kiv"},
    };
    std::setlocale(LC_ALL, "C.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE("path: [" + c.path + "]");
        const PathParts parts = SplitPath(c.path);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.baseName, c.baseName);
        EXPECT_EQ(parts.extension, c.extension);
        EXPECT_EQ(FileNameOf(c.path), c.fileName);

        // The launch settings of a run of this archive argument take the same parts.
        LaunchSettingsRecord settings;
        NameArchive(c.path, settings);
        EXPECT_EQ(settings.ArchiveFileName, c.path);
        EXPECT_EQ(settings.BaseFilePath, c.folder);
        EXPECT_EQ(settings.BaseFile, c.baseName);
        EXPECT_EQ(settings.BaseFileExtension, c.extension);
        EXPECT_EQ(settings.ArchiveName, c.fileName);
        EXPECT_EQ(NamedManifestOf(settings.ArchiveName), c.fileName + ".manifest");
    }
    std::setlocale(LC_ALL, "C");
}

TEST(EntryNames, FoldOnlyAsciiLettersAndTheSeparator) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"lib/Util.dll", "LIB\\util.DLL", true},
        {"lib/Util.dll", "lib/Util.dl", false},
        {"[x]", "{x}", false},  // look alike to the index's hash, not to the names' comparison
        {"gr\xC3\xBC\xC3\x9F.dll", "GR\xC3\xBC\xC3\x9F.DLL", true},
        {"gr\xC3\xBC.dll", "gr\xC3\x9C.dll", false},  // only A-Z fold
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.a + "] [" + c.b + "]");
        EXPECT_EQ(SameEntryName(c.a, c.b), c.same);
        EXPECT_EQ(FoldedEntryName(c.a) == FoldedEntryName(c.b), c.same);
    }
    EXPECT_EQ(DefaultAppConfigOf("Tool"), "Tool.exe.config");
}

}  // namespace

/*
 * Checks which file names are tried for an assembly or module, in what order, and which of them an
 * archive entry satisfies. The first test compares the candidate list alone; the others write
 * small archives to a temporary folder and probe them, and the last also reads the entry back
 * through the returned name. Identities are made by the display name parser, so an empty or
 * missing culture reaches the probing code just as it does from text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "tests/archive/RawZip.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

using Names = std::vector<std::string>;

// The order matters: candidates with the first extension are all tried, in every directory, before
// any with the second.
const Names kAssembly = {".dll", ".exe"};
// A module's name already carries its extension, so one empty string makes the name be tried as it
// stands. An empty list would be different, since it gives no candidates at all.
const Names kModule = {""};

AssemblyIdentity Identity(const char* text) {
    AssemblyIdentity identity;
    ParseDisplayName(identity, text);
    return identity;
}

// Turns a list into one line, so that a single comparison covers order, count and spelling and a
// failure prints both lists readably.
std::string Join(const Names& names) {
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " | ") + name;
    return joined;
}

struct CandidateCase {
    const char* identity;
    Names directories;
    Names extensions;
    Names candidates;
};

TEST(ProbeCandidates, Table) {
    // For each extension the root comes first and then the directories in their given order, each
    // with "Name" before "Name\Name". With two directories and two extensions, the first row
    // therefore has 2 x 3 x 2 = 12 candidates, all of them behind the culture prefix "de\".
    const CandidateCase cases[] = {
        {"Tools, Culture=de",
         {"bin", "lib"},
         kAssembly,
         {"de\\Tools.dll", "de\\Tools\\Tools.dll", "de\\bin\\Tools.dll",
          "de\\bin\\Tools\\Tools.dll", "de\\lib\\Tools.dll", "de\\lib\\Tools\\Tools.dll",
          "de\\Tools.exe", "de\\Tools\\Tools.exe", "de\\bin\\Tools.exe",
          "de\\bin\\Tools\\Tools.exe", "de\\lib\\Tools.exe", "de\\lib\\Tools\\Tools.exe"}},
        {"Tools",
         {},
         kAssembly,
         {"Tools.dll", "Tools\\Tools.dll", "Tools.exe", "Tools\\Tools.exe"}},
        // Cultures that begin with "neutral" in any case, or are empty, give no prefix.
        {"Tools, Culture=neutral", {}, {".dll"}, {"Tools.dll", "Tools\\Tools.dll"}},
        {"Tools, Culture=NEUTRAL", {}, {".dll"}, {"Tools.dll", "Tools\\Tools.dll"}},
        {"Tools, Culture=neutral-x", {}, {".dll"}, {"Tools.dll", "Tools\\Tools.dll"}},
        {"Tools, Culture=", {}, {".dll"}, {"Tools.dll", "Tools\\Tools.dll"}},
        {"Tools, Culture=neutra", {}, {".dll"}, {"neutra\\Tools.dll", "neutra\\Tools\\Tools.dll"}},
        {"Tools, Culture=xneutral",
         {},
         {".dll"},
         {"xneutral\\Tools.dll", "xneutral\\Tools\\Tools.dll"}},
        // Directories are used as given.
        {"Tools",
         {"bin\\"},
         {".dll"},
         {"Tools.dll", "Tools\\Tools.dll", "bin\\\\Tools.dll", "bin\\\\Tools\\Tools.dll"}},
        {"Tools",
         {"a\\b"},
         {".dll"},
         {"Tools.dll", "Tools\\Tools.dll", "a\\b\\Tools.dll", "a\\b\\Tools\\Tools.dll"}},
        {"util.netmodule",
         {"lib"},
         kModule,
         {"util.netmodule", "util.netmodule\\util.netmodule", "lib\\util.netmodule",
          "lib\\util.netmodule\\util.netmodule"}},
        {"Tools", {"bin"}, {}, {}},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " dirs [" + Join(c.directories) + "] exts [" +
                     Join(c.extensions) + "]");
        EXPECT_EQ(Join(ProbeCandidates(Identity(c.identity), c.directories, c.extensions)),
                  Join(c.candidates));
    }
    // A record that was never filled probes for the bare extension.
    EXPECT_EQ(Join(ProbeCandidates(AssemblyIdentity{}, {}, {".dll"})), ".dll | \\.dll");
}

// An archive's entries, the probe's arguments, and the candidate that must be returned, or nullopt
// if none may match.
struct ProbeCase {
    const char* what;
    std::vector<RawEntry> entries;
    const char* identity;
    Names directories;
    Names extensions;
    std::optional<std::string> found;
};

TEST(ProbeArchive, FindsTheFirstCandidateTheArchiveHolds) {
    const std::string image = "MZ image";
    const std::string longName(251, 'L');  // with ".dll": 255 bytes
    const std::string tooLong(252, 'T');   // with ".dll": 256 bytes
    // Several rows hold two entries so that the order decides: "lib\Tools.dll" wins over
    // "Tools.exe" in the root because the extension is the outer loop. In the row with the
    // recorded size of 0x80000000 the header alone claims that size. The entry is passed over and
    // the search goes on to "Tools.exe" instead of ending there.
    const ProbeCase cases[] = {
        {"root entry", {{"Tools.dll", image}}, "Tools", {}, kAssembly, "Tools.dll"},
        {"letter case ignored; the candidate's spelling is returned",
         {{"tools.DLL", image}},
         "Tools",
         {},
         kAssembly,
         "Tools.dll"},
        {"entries stored with '/' match backslash candidates",
         {{"lib/Tools.dll", image}},
         "Tools",
         {"bin", "lib"},
         kAssembly,
         "lib\\Tools.dll"},
        {"Name\\Name in a directory comes before the next directory",
         {{"lib/Tools.dll", image}, {"bin/Tools/Tools.dll", image}},
         "Tools",
         {"bin", "lib"},
         kAssembly,
         "bin\\Tools\\Tools.dll"},
        {"extensions are outermost",
         {{"Tools.exe", image}, {"lib/Tools.dll", image}},
         "Tools",
         {"lib"},
         kAssembly,
         "lib\\Tools.dll"},
        {"satellite under its culture",
         {{"de/Tools.resources.dll", image}},
         "Tools.resources, Culture=de",
         {"bin"},
         kAssembly,
         "de\\Tools.resources.dll"},
        {"culture prefix stands before the directory",
         {{"bin/de/Tools.resources.dll", image}},
         "Tools.resources, Culture=de",
         {"bin"},
         kAssembly,
         std::nullopt},
        {"culture and directory and Name\\Name",
         {{"de\\bin\\Tools\\Tools.exe", image}},
         "Tools, Culture=de",
         {"bin"},
         kAssembly,
         "de\\bin\\Tools\\Tools.exe"},
        {"a neutral assembly is not looked for under a culture",
         {{"neutral/Tools.dll", image}},
         "Tools, Culture=Neutral",
         {},
         kAssembly,
         std::nullopt},
        {"an empty entry counts", {{"Tools.dll", ""}}, "Tools", {}, kAssembly, "Tools.dll"},
        {"an entry of 2^31 bytes or more counts as absent",
         {{.name = "Tools.dll", .content = image, .recordedSize = 0x80000000u},
          {"Tools.exe", image}},
         "Tools",
         {},
         kAssembly,
         "Tools.exe"},
        {"a doubled separator does not match a single one",
         {{"bin/Tools.dll", image}},
         "Tools",
         {"bin\\"},
         kAssembly,
         std::nullopt},
        {"module with the empty extension",
         {{"lib/util.netmodule", image}},
         "util.netmodule",
         {"lib"},
         kModule,
         "lib\\util.netmodule"},
        {"an assembly is not found by its bare name",
         {{"Tools", image}},
         "Tools",
         {},
         kAssembly,
         std::nullopt},
        {"candidate of 255 bytes",
         {{longName + ".dll", image}},
         longName.c_str(),
         {},
         kAssembly,
         longName + ".dll"},
        {"candidate of 256 bytes is never found",
         {{tooLong + ".dll", image}},
         tooLong.c_str(),
         {},
         kAssembly,
         std::nullopt},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own folder, so no archive from an earlier row can answer for it. The
        // archive below is declared later and is therefore destroyed before this object.
        TempDir dir;
        WriteFile(dir / "a.kiv", BuildRawZip(c.entries));
        std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "a.kiv");
        ASSERT_TRUE(archive);
        // The result is the candidate as it was built, not the stored entry name, so
        // "lib/Tools.dll" in the archive is expected as "lib\Tools.dll".
        EXPECT_EQ(ProbeArchive(archive.get(), Identity(c.identity), c.directories, c.extensions),
                  c.found);
    }
}

TEST(ProbeArchive, FoundEntryIsReadByTheReturnedName) {
    TempDir dir;
    // The unrelated first entry puts the wanted one at index 1, so an index that was merely left
    // at zero would be noticed below.
    WriteZip(dir / "a.kiv", {{"readme.txt", "x", true}, {"lib/Tools/Tools.dll", "MZ tools", true}});
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "a.kiv");
    ASSERT_TRUE(archive);
    const std::optional<std::string> found =
        ProbeArchive(archive.get(), Identity("Tools, Version=1.0.0.0"), {"bin", "lib"}, kAssembly);
    // This has to be an ASSERT because the optional is dereferenced in the read that follows.
    ASSERT_EQ(found, "lib\\Tools\\Tools.dll");
    std::int32_t size = 0, index = 0;
    // The name passed on has backslashes while the entry was stored with '/', so reading must
    // match names as loosely as probing does.
    EntryBuffer buffer = ReadArchiveEntry(archive.get(), found->c_str(), &size, &index);
    ASSERT_TRUE(buffer);
    // Comparing as a C string requires a terminator after the eight content bytes, and the
    // reported size must not count it.
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.get()), "MZ tools");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(index, 1);

    // A null archive gives no result, just like an archive without a match.
    EXPECT_EQ(ProbeArchive(nullptr, Identity("Tools"), {"lib"}, kAssembly), std::nullopt);
}

}  // namespace

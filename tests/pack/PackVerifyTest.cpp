// verify on small archives, each with one fault, and on a clean one.
#include <gtest/gtest.h>

#include <functional>

#include "pack/PackVerify.h"
#include "tests/pack/PackFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// CleanEntries() adds this text uncompressed, so its bytes stand unchanged in the written archive.
// The "damaged entry" case depends on that: it finds the text by searching the raw file.
const char kNotes[] = "notes kept beside the library: 0123456789";

// Pastes both values into attributes without escaping, so neither may hold a quote, an ampersand
// or an angle bracket.
std::string Manifest(const std::string& assembly, const std::string& type) {
    return "<KIVLoader><Start Assembly=\"" + assembly + "\" Type=\"" + type + "\" /></KIVLoader>";
}

// privatePath is a list split by semicolons, as in "lib;plugins". Like Manifest(), this escapes
// nothing.
std::string Config(const std::string& privatePath) {
    return "<configuration><runtime><assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
           "<probing privatePath=\"" +
           privatePath + "\" /></assemblyBinding></runtime></configuration>";
}

// Puts dllmap elements directly under the configuration element and names no private folders. It
// suits a library's own configuration; in Tool.exe.config it would drop the probing path that
// leads to lib/Util.dll.
std::string Maps(const std::string& maps) {
    return "<configuration>" + maps + "</configuration>";
}

// The clean archive: manifest, program, configuration naming lib, the library and a stored note.
std::vector<ZipEntry> CleanEntries() {
    // Builds a new list at each call, so a test can alter its copy freely. The clean test expects
    // the count "5 entries", which has to change with this list. The false marks the note as
    // stored rather than compressed.
    return {
        {"Tool.kiv.manifest", Manifest(kToolIdentity, "Tools.Program")},
        {"Tool.exe", ReadFile(Fixture().Program)},
        {"Tool.exe.config", Config("lib")},
        {"lib/Util.dll", ReadFile(Fixture().Util)},
        {"lib/notes.txt", kNotes, false},
    };
}

// Swaps the data of each entry with this name and keeps its place and its other fields. A name
// that matches nothing changes nothing and raises no error, so a misspelt name in a case shows up
// only as a missing problem.
void Replace(std::vector<ZipEntry>& entries, const std::string& name, const std::string& data) {
    for (ZipEntry& entry : entries) {
        if (entry.name == name)
            entry.data = data;
    }
}

// Like Replace(), does nothing when no entry has the name.
void Remove(std::vector<ZipEntry>& entries, const std::string& name) {
    std::erase_if(entries, [&](const ZipEntry& entry) { return entry.name == name; });
}

// A status that is not OK means the archive could not be examined at all; faults inside an archive
// come back as findings instead. EXPECT is used because gtest's ASSERT macros return without a
// value, which a function returning a vector cannot do.
std::vector<Finding> Verify(const std::string& path) {
    std::vector<Finding> findings;
    const Status verified = VerifyArchive(SharedReader(), path, &findings);
    EXPECT_TRUE(verified.IsOk()) << verified.Message();
    return findings;
}

// Keeps the failed findings only, each closed by one line end. An empty result therefore means no
// problem, and the number of line ends gives the number of problems, which FindsEachFault counts.
std::string Problems(const std::vector<Finding>& findings) {
    std::string text;
    for (const Finding& finding : findings) {
        if (!finding.Ok)
            text += FormatFinding(finding) + "\n";
    }
    return text;
}

TEST(PackVerify, CleanArchivePasses) {
    TempDir out;
    WriteZip(out / "Tool.kiv", CleanEntries());
    // The fresh folder holds nothing but the archive here, so this first run has to use the packed
    // configuration.
    const std::vector<Finding> findings = Verify(out / "Tool.kiv");
    EXPECT_EQ(Problems(findings), "");
    std::string all;
    for (const Finding& finding : findings)
        all += FormatFinding(finding) + "\n";
    // Looks for each line anywhere in the joined text, so neither the order of the findings nor
    // further passing ones matter.
    for (const std::string& expected :
         {std::string("ok    5 entries, all readable with correct checksums\n"),
          std::string("ok    Tool.exe: start assembly ") + kToolIdentity + "\n",
          std::string(
              "ok    Tool.exe: start type Tools.Program runs public static Main(string[])\n"),
          std::string("ok    Tool.exe: ") + kUtilIdentity + ": in the archive as lib/Util.dll\n",
          std::string("ok    Tool.exe.config: well formed, private folders lib\n")}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\nin:\n" << all;
    }
    // Guards the second half of the test: the phrase must be absent until a configuration really
    // lies beside the archive.
    EXPECT_EQ(all.find("beside the archive"), std::string::npos) << all;

    // A configuration beside the archive is the one a launch reads.
    WriteFile(out / "Tool.exe.config", Config("lib"));
    // The archive is not written again. Only the new file next to it can account for the different
    // finding.
    std::string again;
    for (const Finding& finding : Verify(out / "Tool.kiv"))
        again += FormatFinding(finding) + "\n";
    EXPECT_NE(again.find("ok    Tool.exe.config: the file " + out / "Tool.exe.config" +
                         " beside the archive is the configuration a launch uses, before any "
                         "entry of that name\n"),
              std::string::npos)
        << again;
}

// Each case starts from the clean archive and spoils one thing, either in the entry list before
// writing (change) or in the bytes of the finished file (damage). The one not needed is nullptr.
TEST(PackVerify, FindsEachFault) {
    const struct {
        const char* fault;
        std::function<void(std::vector<ZipEntry>&)> change;
        std::function<void(const std::string&)> damage;  // applied to the written archive
        std::string problem;
    } cases[] = {
        {"damaged entry", nullptr,
         [](const std::string& path) {
             // Flips one bit of the stored note: offset 3 is the 'e' of "notes" (0x65), which
             // becomes 'E' (0x45). The length stays the same, so the ZIP structure remains intact
             // and only the checksum can tell.
             std::string bytes = ReadFile(path);
             bytes[bytes.find(kNotes) + 3] ^= 0x20;
             WriteFile(path, bytes);
         },
         "FAIL  lib/notes.txt: unreadable: its data is damaged or fails its checksum\n"},
        // Without a strong name the loader takes the image probing finds, as the runtime does.
        {"strong name the start assembly lacks",
         [](std::vector<ZipEntry>& e) {
             // Name, version and culture still agree with Tool.exe and only the key token differs,
             // so the start assembly is found but its identity is rejected.
             Replace(e, "Tool.kiv.manifest",
                     Manifest("Tool, Version=1.2.3.4, Culture=neutral, "
                              "PublicKeyToken=0123456789abcdef",
                              "Tools.Program"));
         },
         nullptr,
         std::string("FAIL  Tool.exe: holds ") + kToolIdentity +
             ", but the manifest names Tool, Version=1.2.3.4, Culture=neutral, "
             "PublicKeyToken=0123456789abcdef\n"},
        {"missing start type",
         [](std::vector<ZipEntry>& e) {
             // The assembly identity stays right, so the check gets as far as the type lookup and
             // fails there.
             Replace(e, "Tool.kiv.manifest", Manifest(kToolIdentity, "Tools.Gone"));
         },
         nullptr,
         "FAIL  Tool.exe: start type Tools.Gone: the assembly defines no type Tools.Gone\n"},
        {"start type without Main",
         [](std::vector<ZipEntry>& e) {
             // Unlike Tools.Gone this type exists, so the lookup succeeds and the search for a
             // static Main is what fails.
             Replace(e, "Tool.kiv.manifest", Manifest(kToolIdentity, "Tools.NoMain"));
         },
         nullptr,
         "FAIL  Tool.exe: start type Tools.NoMain: the type Tools.NoMain declares no static method "
         "named Main\n"},
        {"missing dependency", [](std::vector<ZipEntry>& e) { Remove(e, "lib/Util.dll"); }, nullptr,
         std::string("FAIL  Tool.exe: ") + kUtilIdentity +
             ": missing from the archive and the installed framework\n"},
        {"library map to a library found nowhere",
         [](std::vector<ZipEntry>& e) {
             // Added as a new entry, since the clean archive has no configuration for the library.
             // Util.dll has a P/Invoke into utilnative, which makes the unresolved map a problem;
             // a map that no P/Invoke uses passes in the next test.
             e.push_back({"lib/Util.dll.config", Maps("<dllmap dll=\"utilnative\" "
                                                      "target=\"libkiv-no-such.so.1\"/>")});
         },
         nullptr,
         "FAIL  lib/Util.dll.config: library map utilnative -> libkiv-no-such.so.1: the library is "
         "missing: neither beside lib/Util.dll in the archive nor found by the system's library "
         "search; a P/Invoke into utilnative would fail\n"},
        {"library map to a path that does not exist",
         [](std::vector<ZipEntry>& e) {
             // Extends the normal configuration instead of using Maps(), which would lose the
             // private folder lib. Inserting before "<runtime>" makes the dllmap a direct child of
             // the configuration element.
             std::string config = Config("lib");
             config.insert(config.find("<runtime>"),
                           "<dllmap dll=\"toolnative\" target=\"/no/such/libtool.so\"/>");
             Replace(e, "Tool.exe.config", config);
         },
         nullptr,
         "FAIL  Tool.exe.config: library map toolnative -> /no/such/libtool.so: the library is "
         "missing: no such file; a P/Invoke into toolnative would fail\n"},
        {"start assembly absent", [](std::vector<ZipEntry>& e) { Remove(e, "Tool.exe"); }, nullptr,
         std::string("FAIL  Tool.kiv.manifest: the start assembly ") + kToolIdentity +
             " is not in the archive (probing tried Tool.dll, Tool\\Tool.dll, lib\\Tool.dll, "
             "lib\\Tool\\Tool.dll, Tool.exe, Tool\\Tool.exe, lib\\Tool.exe, "
             "lib\\Tool\\Tool.exe)\n"},
        // What a program could never read of it (and kivpack does not read either).
        {"packed file larger than the loader reads",
         [](std::vector<ZipEntry>& e) {
             // The limit is 256 * 1048576 = 268435456 bytes, and one more gives 268435457, the
             // smallest size that must be refused. The entry's data is empty; its last field
             // supplies the size.
             e.push_back({"data/big.bin", "", true, (std::uint64_t{256} << 20) + 1});
         },
         nullptr,
         "FAIL  data/big.bin: 268435457 bytes, more than the loader reads of a packed file "
         "(268435456 bytes)\n"},
        {"malformed manifest",
         [](std::vector<ZipEntry>& e) { Replace(e, "Tool.kiv.manifest", "<KIVLoader><Start"); },
         nullptr,
         "FAIL  Tool.kiv.manifest: COM Exception while parsing manifest (Tool.kiv.manifest) XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A folder for each case keeps files of one case from lying beside the archive of another,
        // where a configuration would change the result.
        TempDir out;
        std::vector<ZipEntry> entries = CleanEntries();
        if (c.change)
            c.change(entries);
        // The order matters: change works on the entries, so it must come before the write, and
        // damage needs the finished file.
        WriteZip(out / "Tool.kiv", entries);
        if (c.damage)
            c.damage(out / "Tool.kiv");
        // The expected text is compared as a prefix, because the malformed manifest case gives
        // only the start of its message. Counting line ends afterwards rules out a second problem
        // behind the first.
        const std::string problems = Problems(Verify(out / "Tool.kiv"));
        // Exactly one problem, the expected one.
        EXPECT_EQ(problems.rfind(c.problem, 0), 0u) << problems;
        EXPECT_EQ(std::count(problems.begin(), problems.end(), '\n'), 1) << problems;
    }
}

// What a launch does without, or finds: no problem.
TEST(PackVerify, PassesWhatTheLaunchDoesWithout) {
    // Each case adds entries or private folders to the clean archive. In the last one the windows
    // map is passed over, while "!windows,osx" negates its whole list and so applies on Linux,
    // leaving libc.so.6 as the target.
    const struct {
        const char* what;
        std::vector<ZipEntry> extra;
        std::string configuration;  // Tool.exe.config's private folders
        std::string finding;
    } cases[] = {
        {"a private folder nobody uses",
         {},
         "lib;plugins",
         "ok    Tool.exe.config: the private folder \"plugins\" it names is not in the archive; "
         "nothing needs it\n"},
        {"a library map to a system library",
         {{"lib/Util.dll.config", Maps("<dllmap dll=\"c\" target=\"libc.so.6\"/>")}},
         "lib",
         "ok    lib/Util.dll.config: library map c -> libc.so.6: the system loads libc.so.6\n"},
        {"a library map to a library beside the assembly, named as the runtime completes it",
         {{"lib/Util.dll.config", Maps("<dllmap dll=\"util\" target=\"utilnative\"/>")},
          {"lib/libutilnative.so", "ELF of sorts"}},
         "lib",
         "ok    lib/Util.dll.config: library map util -> utilnative: in the archive as "
         "lib/libutilnative.so\n"},
        {"a library map that no P/Invoke uses",
         {{"lib/Util.dll.config", Maps("<dllmap dll=\"unused\" target=\"libkiv-no-such.so\"/>")}},
         "lib",
         "ok    lib/Util.dll.config: library map unused -> libkiv-no-such.so: no P/Invoke of "
         "lib/Util.dll calls unused\n"},
        {"a library map for another system",
         {{"lib/Util.dll.config",
           Maps("<dllmap dll=\"util\" target=\"util.dll\" os=\"windows\"/>"
                "<dllmap dll=\"util\" target=\"libc.so.6\" os=\"!windows,osx\"/>")}},
         "lib",
         "ok    lib/Util.dll.config: library map util -> libc.so.6: the system loads libc.so.6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        std::vector<ZipEntry> entries = CleanEntries();
        // Every case keeps lib among the private folders, as Util.dll is found through it.
        Replace(entries, "Tool.exe.config", Config(c.configuration));
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        WriteZip(out / "Tool.kiv", entries);
        const std::vector<Finding> findings = Verify(out / "Tool.kiv");
        // Two conditions have to hold: no problem is reported, and a passing finding states why
        // the oddity does no harm.
        EXPECT_EQ(Problems(findings), "");
        std::string all;
        for (const Finding& finding : findings)
            all += FormatFinding(finding) + "\n";
        EXPECT_NE(all.find(c.finding), std::string::npos) << all;
    }
}

TEST(PackVerify, RefusesWhatIsNoArchive) {
    TempDir out;
    // Starts with the letters of a ZIP signature, so looking at the first two bytes would not be
    // enough to refuse it; the missing end record decides.
    WriteFile(out / "text.kiv", "PK but not really a ZIP archive");
    std::vector<Finding> findings;
    const Status verified = VerifyArchive(SharedReader(), out / "text.kiv", &findings);
    // Failure comes through the status here, with no findings, unlike the faults above. ASSERT
    // stops the test, as the message checked next belongs to a failed status.
    ASSERT_FALSE(verified.IsOk());
    EXPECT_EQ(verified.Message(), out / "text.kiv: not a ZIP archive (it has no ZIP end record)");
    EXPECT_TRUE(findings.empty());
}

}  // namespace

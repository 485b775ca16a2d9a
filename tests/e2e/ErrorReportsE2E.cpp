// What a user reads when an archive cannot run: every report names the file or entry, says what is
// wrong with it and, where kivpack verify or the debug trace tell more, says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

// Loads Lib.dll only when asked to; "shrink <path> <size>" first cuts its own archive short, as
// another process could while the program runs.
const char kTool[] = R"(
using System;
using System.IO;
class Tool
{
    static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "shrink")
            using (FileStream archive = new FileStream(args[1], FileMode.Open))
                archive.SetLength(long.Parse(args[2]));
        if (args.Length > 0)
            return UseLib();
        Console.WriteLine("ran");
        return 0;
    }

    // Compiled, and so Lib.dll loaded, only when first called.
    [System.Runtime.CompilerServices.MethodImpl(
        System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static int UseLib() { return Lib.Answer(); }
}
)";

// Larger than Tool.exe, so that a limit between the two refuses only the library.
const std::string kLib = "public static class Lib { public const string Padding = \"" +
                         std::string(8000, 'p') + "\"; public static int Answer() { return 42; } }";

// Names Tool as both the assembly and the type to start. The checksum case also searches an
// archive for this text, so it must occur there byte for byte.
const char kManifest[] = "<KIVLoader><Start Assembly=\"Tool\" Type=\"Tool\"/></KIVLoader>";

// `archive` with the bytes at the first occurrence of `marker` changed; the marker must be there.
std::string Damaged(std::string archive, const std::string& marker, std::size_t offset,
                    char value) {
    // Only the first occurrence is changed, and `archive` is a copy, so a caller's intact bytes
    // can serve the next case too.
    const std::size_t at = archive.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("no " + marker + " in the archive");
    // One byte is replaced and none added, so every offset recorded in the archive still holds and
    // only the entry's content disagrees with its checksum.
    archive[at + offset] = value;
    return archive;
}

// Where the local header (`local`) or the directory record of entry `name` starts in `archive`.
std::size_t HeaderOf(const std::string& archive, const std::string& name, bool local) {
    // Both signatures are four bytes long, which the comparison below relies on.
    const std::string signature = local ? std::string("PK\x03\x04", 4) : "PK\x01\x02";
    // In the ZIP format the entry's name follows directly after the fixed part of its header, 30
    // bytes in a local header and 46 in a directory record. A name found at 1030 thus belongs to a
    // local header that starts at 1000.
    const std::size_t fixed = local ? 30 : 46;
    // The name stands in both kinds of header and may also turn up in an entry's data, so the
    // search goes on until the wanted signature stands in front of it.
    for (std::size_t at = archive.find(name); at != std::string::npos;
         at = archive.find(name, at + 1)) {
        // Without the first test a name near the start would make the unsigned subtraction wrap,
        // and compare would throw for a position past the end.
        if (at >= fixed && archive.compare(at - fixed, 4, signature) == 0)
            return at - fixed;
    }
    // Throwing keeps a case from changing an unrelated byte and then testing something else than
    // it says.
    throw std::runtime_error("no header of " + name + " in the archive");
}

// Compiles the program and its library before the test and keeps their bytes in memory; the cases
// build their archives from these.
class ErrorReportsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        m_sandbox.InstallLoader();
        const std::string build = m_sandbox.Folder() / "build";
        fs::create_directories(build);
        // The library comes first because the compilation of the tool refers to the finished
        // Lib.dll.
        CSharpBuild lib;
        lib.sources = {kLib};
        lib.output = build + "/Lib.dll";
        lib.library = true;
        CompileCSharp(lib);
        CSharpBuild tool;
        tool.sources = {kTool};
        tool.output = build + "/Tool.exe";
        tool.references = {lib.output};
        CompileCSharp(tool);
        m_tool = ReadFile(tool.output);
        // The size of these bytes also sets the limit in one case: one byte less than Lib.dll
        // refuses the library, while the smaller Tool.exe still passes.
        m_lib = ReadFile(lib.output);
    }

    // An archive of the program: manifest, Tool.exe, data the reader keeps no window of when it
    // reads Tool.exe, and Lib.dll (stored, so that their bytes can be found and changed).
    std::string Archive() const {
        // False in the third field stores an entry uncompressed. The manifest leaves that field at
        // its default, so the case that damages the manifest writes an archive of its own.
        const std::vector<ZipEntry> entries = {{"KIV.manifest", kManifest},
                                               {"Tool.exe", m_tool, false},
                                               {"data.bin", std::string(256 << 10, 'd'), false},
                                               {"Lib.dll", m_lib, false}};
        // A scratch file, overwritten by each call; T.kiv itself is written only by the cases.
        const std::string path = m_sandbox.Folder() / "scratch.zip";
        WriteZip(path, entries);
        return ReadFile(path);
    }

    LoaderSandbox m_sandbox;
    std::string m_tool, m_lib;
};

TEST_F(ErrorReportsE2E, EachBrokenArchiveOrEntryIsNamedWithWhatIsWrong) {
    const std::string work = m_sandbox.Work();
    const std::string hint = "Run `kivpack verify T.kiv` or `kivloader -d T.kiv` for details.";
    // Stays unchanged while the cases damage copies of it. The cut below is an offset into it: the
    // start of Lib.dll's local header, plus 30 bytes of fixed header, 7 of name and 16 more.
    const std::string good = Archive();
    // Inside Lib.dll's data, which nobody read before the program asks for the library.
    const std::size_t cut = HeaderOf(good, "Lib.dll", true) + 30 + 7 + 16;
    struct Case {
        const char* what;
        // Runs just before its own case, not when the table is built, so the cases can all use the
        // same path.
        std::function<void()> arrange;  // makes work/T.kiv (or not)
        std::vector<std::string> args;  // after T.kiv
        std::map<std::string, std::optional<std::string>> environment;
        std::string firstLine;  // of the report, after its caption
        // Compared as a whole line, leading tab included; an empty string skips the check.
        std::string reason;     // a line of the report
        bool hinted;            // ends with where to read more
    } cases[] = {
        {"no such file",
         [] {},
         {},
         {},
         "Error:\tUnable to open Archive \"T.kiv\"",
         "\tT.kiv: No such file or directory",
         false},
        {"a folder",
         [&] { fs::create_directories(work + "/T.kiv"); },
         {},
         {},
         "Error:\tUnable to open Archive \"T.kiv\"",
         "\tT.kiv: Is a directory",
         false},
        {"an empty file",
         [&] { WriteFile(work + "/T.kiv", ""); },
         {},
         {},
         "Error:\tUnable to open Archive \"T.kiv\"",
         "\tT.kiv: the file is empty, not a ZIP archive",
         false},
        {"a text file",
         [&] { WriteFile(work + "/T.kiv", "just text\n"); },
         {},
         {},
         "Error:\tUnable to open Archive \"T.kiv\"",
         "\tT.kiv: not a ZIP archive (it has no ZIP end record)",
         false},
        {"an archive cut short",
         [&] { WriteFile(work + "/T.kiv", good.substr(0, good.size() / 2)); },
         {},
         {},
         "Error:\tUnable to open Archive \"T.kiv\"",
         "\tT.kiv: damaged: it starts as a ZIP archive but ends before its central directory (the "
         "file is cut short)",
         false},
        {"a manifest that fails its checksum",
         [&] {
             // Stored, so that the manifest's text can be found. Offset 1 turns "<KIV" into
             // "<XIV", and the report must name the checksum, not an XML error.
             WriteZip(work + "/T.kiv", {{"KIV.manifest", kManifest, false}, {"Tool.exe", m_tool}});
             WriteFile(work + "/T.kiv", Damaged(ReadFile(work + "/T.kiv"), kManifest, 1, 'X'));
         },
         {},
         {},
         "Error:\tUnable to read the archive entry \"KIV.manifest\": damaged (checksum)",
         "",
         true},
        {"a manifest that is no XML",
         [&] {
             // The text breaks off after 17 characters, 11 of "<KIVLoader>" and 6 of "<Start",
             // hence column 17 in the expected report.
             WriteZip(work + "/T.kiv",
                      {{"KIV.manifest", "<KIVLoader><Start"}, {"Tool.exe", m_tool}});
         },
         {},
         {},
         "Error:\tCOM Exception while parsing manifest (KIV.manifest) XML  Error parsing start "
         "element tag (line 1, column 17)",
         "",
         false},
        {"a configuration in the archive that is no XML",
         [&] {
             WriteZip(work + "/T.kiv", {{"KIV.manifest", kManifest},
                                        {"Tool.exe", m_tool},
                                        {"Tool.exe.config", "<configuration>\n<runtime>"}});
         },
         {},
         {},
         "Error:\tCOM Exception while parsing app.config (T.kiv!Tool.exe.config) XML  Start-end "
         "tags mismatch (line 2, column 9)",
         "",
         false},
        {"the program's entry fails its checksum",
         [&] { WriteFile(work + "/T.kiv", Damaged(good, m_tool.substr(512, 64), 10, '\x01')); },
         {},
         {},
         "Run Exception executing entry point:",
         "Archive entry \"Tool.exe\": damaged (checksum)",
         true},
        {"a library compressed with an unsupported method",
         [&] {
             // The method field of Lib.dll's local header and of its directory record.
             std::string bytes = good;
             // The method is a two-byte little-endian field. The entry is stored, method 0, so the
             // high byte is already zero and setting the low one is enough.
             bytes[HeaderOf(bytes, "Lib.dll", true) + 8] = 14;
             // The field lies two bytes further on in a directory record, which has one more
             // version field before it. With both headers changed alike, the case doesn't depend
             // on which one is read.
             bytes[HeaderOf(bytes, "Lib.dll", false) + 10] = 14;
             WriteFile(work + "/T.kiv", bytes);
         },
         {"lib"},
         {},
         "Run Exception executing entry point:",
         "Archive entry \"Lib.dll\": compressed with an unsupported method (14)",
         true},
        {"a library that holds no assembly",
         [&] {
             // The literal below is split because a hex escape takes in every hex digit that
             // follows, and the E of "ELF" is one.
             WriteZip(work + "/T.kiv", {{"KIV.manifest", kManifest},
                                        {"Tool.exe", m_tool},
                                        {"Lib.dll",
                                         "\x7f"
                                         "ELF not an assembly"}});
         },
         {"lib"},
         {},
         "Run Exception executing entry point:",
         "Archive entry \"Lib.dll\": not a valid assembly",
         true},
        {"a library above the assembly limit",
         [&] { WriteFile(work + "/T.kiv", good); },
         {"lib"},
         {{"KIV_MAX_ASSEMBLY_SIZE", std::to_string(m_lib.size() - 1)}},
         "Run Exception executing entry point:",
         "Archive entry \"Lib.dll\": larger than the limit of " + std::to_string(m_lib.size() - 1) +
             " bytes (KIV_MAX_ASSEMBLY_SIZE)",
         true},
        {"the archive cut short while the program runs",
         [&] { WriteFile(work + "/T.kiv", good); },
         {"shrink", work + "/T.kiv", std::to_string(cut)},
         {},
         "Run Exception executing entry point:",
         "Lib was not found: the archive shrank from " + std::to_string(good.size()) + " to " +
             std::to_string(cut) + " bytes while the program ran",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One case leaves a folder under this name, which would block the next write, and the
        // first case needs the name to be free. Removing a path that doesn't exist is no error.
        fs::remove_all(work + "/T.kiv");
        c.arrange();
        // The relative name is what the reports are expected to repeat.
        std::vector<std::string> args = {"T.kiv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessOptions options;
        options.environment = c.environment;
        const ProcessResult run = m_sandbox.Run(args, options);
        SCOPED_TRACE(Describe(run));
        EXPECT_EQ(run.exitCode, 1);
        // Also shows that the program didn't get through: run without arguments, it would have
        // printed "ran".
        EXPECT_EQ(run.out, "");
        const std::size_t caption = run.err.find('\n');
        // Has to stop the test: npos + 1 wraps to 0, and the whole output would then pass for the
        // report.
        ASSERT_NE(caption, std::string::npos);
        const std::string report = run.err.substr(caption + 1);
        EXPECT_EQ(report.substr(0, report.find('\n')), c.firstLine);
        if (!c.reason.empty()) {
            // The newline put in front lets the reason match the report's first line as well, and
            // the one behind it rules out a match with a mere beginning of a line.
            EXPECT_NE(("\n" + report).find("\n" + c.reason + "\n"), std::string::npos);
        }
        // Checked both ways: a report that isn't marked as hinted must not carry the hint.
        EXPECT_EQ(report.find(hint) != std::string::npos, c.hinted);
        // The last three checks keep internals out of what the user reads: this error number, the
        // sandbox's TempHome path and stack lines from KIVLoader.
        EXPECT_EQ(report.find("0x80004003"), std::string::npos);
        EXPECT_EQ(report.find(m_sandbox.TempHome()), std::string::npos);
        EXPECT_EQ(report.find("at KIVLoader."), std::string::npos);
    }
}

}  // namespace

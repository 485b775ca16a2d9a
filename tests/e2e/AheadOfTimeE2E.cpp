// Ahead-of-time code in the archive: kivpack create --aot stores each assembly's image beside it,
// list and verify show it, the runtime takes it when the loader serves the assembly; and an image
// that is damaged, cut short, made for another assembly, no library at all or missing leaves the
// program running as without it, with the same output, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

ProcessOptions WithInput(std::string input) {
    ProcessOptions options;
    options.input = std::move(input);
    return options;
}

namespace fs = std::filesystem;

const char kProgram[] = R"(
using System;
static class Program
{
    static int Main(string[] args)
    {
        Console.WriteLine(Words.Shelf.Name + " " + string.Join("|", args));
        return 30 + args.Length;
    }
}
)";

const char kLibrary[] = R"(
namespace Words { public static class Shelf { public static string Name { get { return "from lib"; } } } }
)";

const char kConfig[] = R"(<configuration><runtime>
  <assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1"><probing privatePath="lib" /></assemblyBinding>
</runtime></configuration>
)";

const char kManifest[] = "<KIVLoader><Start Assembly=\"Hello\" Type=\"Program\" /></KIVLoader>";

class AheadOfTimeE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        m_sandbox.InstallLoader();
        m_app = m_sandbox.Folder() / "app";
        fs::create_directories(m_app + "/lib");
        CSharpBuild library;
        library.sources = {kLibrary};
        library.output = m_app + "/lib/Words.dll";
        library.library = true;
        CompileCSharp(library);
        CSharpBuild program;
        program.sources = {kProgram};
        program.output = m_app + "/Hello.exe";
        program.references = {library.output};
        CompileCSharp(program);
        WriteFile(m_app + "/Hello.exe.config", kConfig);
    }

    ProcessResult Pack(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {KIV_PACK_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, m_sandbox.Options());
    }

    // An archive of its own folder below the work folder, as it ships.
    std::string ArchivePath(const std::string& name) const {
        const std::string folder = m_sandbox.Work() + "/" + name;
        fs::create_directories(folder);
        return folder + "/Hello.kiv";
    }

    LoaderSandbox m_sandbox;
    std::string m_app;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(AheadOfTimeE2E, PackedImagesAreListedVerifiedAndUsed) {
    const std::string archive = ArchivePath("packed");
    const ProcessResult created = Pack({"create", "--aot", m_app + "/Hello.exe", "-o", archive});
    ASSERT_EQ(created.exitCode, 0) << created.err;

    const ProcessResult listed = Pack({"list", archive});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Each image is stored (its packed size is its size), after its assembly, and names the
    // assembly and the runtime build it was made for.
    for (const char* image : {"Hello.exe.so  ahead-of-time code of Hello for the runtime 6.",
                              "lib/Words.dll.so  ahead-of-time code of Words for the runtime 6."})
        EXPECT_TRUE(Contains(listed.out, image)) << image << "\n" << listed.out;
    EXPECT_LT(listed.out.find("  Hello.exe  [start]"), listed.out.find("  Hello.exe.so  "))
        << listed.out;

    const ProcessResult verified = Pack({"verify", archive});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_TRUE(Contains(verified.out,
                         "ok    Hello.exe.so: ahead-of-time code of Hello.exe for "
                         "the installed runtime ("))
        << verified.out;
    EXPECT_TRUE(Contains(verified.out,
                         "ok    lib/Words.dll.so: ahead-of-time code of "
                         "lib/Words.dll for the installed runtime ("))
        << verified.out;

    const std::string folder = fs::path(archive).parent_path().string();
    const ProcessResult traced = m_sandbox.Run({"-d", archive, "x"}, WithInput("\n"));
    EXPECT_TRUE(Contains(traced.out, "CLR Ahead-of-time code used: (" + folder + "/Hello.exe.so)"))
        << traced.out;
    EXPECT_TRUE(
        Contains(traced.out, "CLR Ahead-of-time code used: (" + folder + "/lib/Words.dll.so)"))
        << traced.out;

    const ProcessResult loader = m_sandbox.Run({archive, "a", "b c"});
    const ProcessResult mono =
        RunProcess({KIV_MONO, m_app + "/Hello.exe", "a", "b c"}, m_sandbox.Options());
    EXPECT_EQ(loader.out, "from lib a|b c\n") << loader.err;
    EXPECT_EQ(loader.out, mono.out);
    EXPECT_EQ(loader.exitCode, 32);
    EXPECT_EQ(loader.exitCode, mono.exitCode);
}

TEST_F(AheadOfTimeE2E, AnImageTheRuntimeCannotTakeLeavesTheProgramAsWithout) {
    // The images kivpack makes, by its compiler (as create --aot runs it).
    const std::string images = m_sandbox.Work() + "/images";
    fs::create_directories(images);
    for (const char* assembly : {"Hello.exe", "lib/Words.dll"}) {
        const std::string image = images + "/" + fs::path(assembly).filename().string() + ".so";
        const ProcessResult compiled =
            Pack({"--compile-ahead-of-time", image, m_app + "/" + assembly, m_app, m_app + "/lib"});
        ASSERT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
    }
    const std::string program = ReadFile(images + "/Hello.exe.so");
    const std::string library = ReadFile(images + "/Words.dll.so");

    const ProcessResult mono =
        RunProcess({KIV_MONO, m_app + "/Hello.exe", "a", "b c"}, m_sandbox.Options());
    ASSERT_EQ(mono.out, "from lib a|b c\n") << mono.err;

    const struct {
        const char* name;
        bool present;
        std::string image;   // Hello.exe.so's bytes
        bool damage;         // a byte of the stored image changed after packing: a bad checksum
        const char* trace;   // what -d says of Hello.exe.so; empty: nothing
        const char* verify;  // what verify says of it
    } cases[] = {
        {"damaged", true, program, true, "not used, unreadable", "checksum"},
        {"truncated", true, program.substr(0, program.size() / 2), false,
         "not used, cut short: a segment lies past its end",
         "FAIL  Hello.exe.so: not usable as ahead-of-time code: cut short"},
        {"another assembly's", true, library, false, "not used, made from another assembly (Words",
         "FAIL  Hello.exe.so: ahead-of-time code of another assembly than Hello.exe (Words"},
        {"no library", true, std::string(200, 'x'), false,
         "not used, not a shared library (no ELF header)",
         "FAIL  Hello.exe.so: not usable as ahead-of-time code: not a shared library"},
        {"missing", false, "", false, "", ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = ArchivePath("case" + std::to_string(index++));
        std::vector<ZipEntry> entries = {
            {"Hello.kiv.manifest", kManifest},
            {"Hello.exe", ReadFile(m_app + "/Hello.exe")},
            {"Hello.exe.config", kConfig},
            {"lib/Words.dll", ReadFile(m_app + "/lib/Words.dll")},
            {"lib/Words.dll.so", library, false},
        };
        if (c.present)
            entries.push_back({"Hello.exe.so", c.image, false});
        WriteZip(archive, entries);
        if (c.damage) {
            std::string bytes = ReadFile(archive);
            const std::size_t image = bytes.find(
                "\x7f"
                "ELF",
                bytes.find("Hello.exe.so"));
            ASSERT_NE(image, std::string::npos);
            bytes[image + 4096] = static_cast<char>(bytes[image + 4096] ^ 0x5a);
            WriteFile(archive, bytes);
        }

        const ProcessResult loader = m_sandbox.Run({archive, "a", "b c"});
        EXPECT_EQ(loader.out, mono.out) << loader.err;
        EXPECT_EQ(loader.exitCode, mono.exitCode) << loader.err;

        const std::string folder = fs::path(archive).parent_path().string();
        const ProcessResult traced = m_sandbox.Run({"-d", archive, "x"}, WithInput("\n"));
        EXPECT_EQ(traced.exitCode, 31) << traced.err;
        EXPECT_TRUE(
            Contains(traced.out, "CLR Ahead-of-time code used: (" + folder + "/lib/Words.dll.so)"))
            << traced.out;
        const std::string line = "CLR Ahead-of-time code " + std::string(c.trace);
        if (*c.trace)
            EXPECT_TRUE(Contains(traced.out, line) &&
                        Contains(traced.out, folder + "/Hello.exe.so)"))
                << line << "\n"
                << traced.out;
        else
            EXPECT_FALSE(Contains(traced.out, "/Hello.exe.so)")) << traced.out;

        const ProcessResult verified = Pack({"verify", archive});
        if (*c.verify) {
            EXPECT_EQ(verified.exitCode, 1) << verified.out;
            EXPECT_TRUE(Contains(verified.out, c.verify)) << verified.out;
        } else {
            EXPECT_EQ(verified.exitCode, 0) << verified.out;
        }
    }
}

}  // namespace

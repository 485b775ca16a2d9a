/*
 * Builds the small C# programs that the packer's tests read, and hands out one shared assembly
 * reader. Build compiles the sources below into a folder and returns the paths, with Util compiled
 * before the Tool that references it. Fixture runs Build on a temporary folder at its first call,
 * and later calls return the same paths. SharedReader likewise opens its reader at the first call
 * and keeps it, so tests in one process share both and should leave the fixture's files unchanged.
 */
#include "tests/pack/PackFixture.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

namespace kiv {

namespace {

// The version must agree with kToolIdentity in the header, which tests compare with what the
// reader reports. Several types here could serve as an entry point, so the build has to name one.
const char kToolSource[] = R"(
using System;
[assembly: System.Reflection.AssemblyVersion("1.2.3.4")]
namespace Tools
{
    public static class Program
    {
        public static int Main(string[] args)
        {
            Console.WriteLine(Util.Helper.Greet() + " " + string.Join(",", args));
            return 7;
        }
    }
    static class NoArgs { static int Main() { return 1; } }
    static class Several
    {
        public static int Main(string[] args) { return 1; }
        static int Main(string[] args, int extra) { return 2; }
        static int Main(string[] args, string more) { return 3; }
        static int Main() { return 4; }
        static int Main(int x) { return 5; }
        static int Main(ref int x) { return 6; }
        internal static int Main(long x) { return 7; }
        private static int Main(object x) { return 8; }
        static int Main(string x) { return 9; }
    }
    static class Hidden
    {
        static int Main(string[] args) { return 1; }
        public static int Main() { return 2; }
    }
    static class BadMain { static int Main(int count) { return count; } }
    class Instance { public int Main(string[] args) { return 0; } }
    static class NoMain { public static void Run() { } }
    static class Outer { static class Inner { static void Main() { } } }
    static class Native { [System.Runtime.InteropServices.DllImport("toolnative")] static extern int Call(); }
}
)";

// The version must agree with kUtilIdentity. The three DllImport names are the ones that the
// library map tests use as dll values.
const char kUtilSource[] = R"(
[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]
namespace Util
{
    public static class Helper
    {
        public static string Greet() { return "hello from Util"; }
        // Never called: what the library maps of Util.dll.config in verify's tests map.
        [System.Runtime.InteropServices.DllImport("utilnative")] static extern int Native();
        [System.Runtime.InteropServices.DllImport("util")] static extern int Util();
        [System.Runtime.InteropServices.DllImport("c")] static extern int getpid();
    }
}
)";

const char kSatelliteSource[] = R"(
[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]
[assembly: System.Reflection.AssemblyCulture("de")]
)";

const char kLibrarySource[] = "namespace Lib { public static class Nothing { } }";

const char kConfig[] = R"(<?xml version="1.0"?>
<configuration>
  <runtime>
    <assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1">
      <probing privatePath="lib" />
    </assemblyBinding>
  </runtime>
</configuration>
)";

// Expects root to exist or be creatable. A compile that throws ends the build, and no fixture is
// returned.
PackFixture Build(const std::string& root) {
    namespace fs = std::filesystem;
    PackFixture f;
    f.Root = root;
    f.App = root + "/app";
    f.Program = f.App + "/Tool.exe";
    f.Config = f.App + "/Tool.exe.config";
    f.Util = f.App + "/lib/Util.dll";
    f.Library = root + "/lib-only/Lib.dll";
    f.NotAnAssembly = root + "/not-an-assembly.exe";
    // Creating the deepest folder also creates app and lib, where the compiler writes Tool.exe and
    // Util.dll.
    fs::create_directories(f.App + "/lib/de");
    fs::create_directories(root + "/lib-only");
    CSharpBuild util;
    util.sources = {kUtilSource};
    util.output = f.Util;
    util.library = true;
    CompileCSharp(util);
    CSharpBuild satellite;
    satellite.sources = {kSatelliteSource};
    satellite.output = f.App + "/lib/de/Util.resources.dll";
    satellite.library = true;
    CompileCSharp(satellite);
    CSharpBuild tool;
    tool.sources = {kToolSource};
    tool.output = f.Program;
    // The reference is to the file compiled above, so this build cannot move before that of Util.
    tool.references = {f.Util};
    // Without this the compiler would find several usable Main methods and refuse to choose.
    tool.extraArguments = {"-main:Tools.Program"};
    CompileCSharp(tool);
    CSharpBuild library;
    library.sources = {kLibrarySource};
    library.output = f.Library;
    library.library = true;
    CompileCSharp(library);
    WriteFile(f.Config, kConfig);
    WriteFile(f.NotAnAssembly, "MZ? no, just text\n");
    return f;
}

}  // namespace

AssemblyReader& SharedReader() {
    // Never destroyed: the runtime stays up until the process ends.
    static std::unique_ptr<AssemblyReader>* reader = [] {
        // The static is a plain pointer to this heap object, so no destructor runs for it at exit.
        auto* made = new std::unique_ptr<AssemblyReader>();
        const Status opened = OpenAssemblyReader(made);
        // A throw leaves the static uninitialised, so the next call tries to open the reader
        // again.
        if (!opened.IsOk())
            throw std::runtime_error("no runtime: " + opened.Message());
        return made;
    }();
    return **reader;
}

const PackFixture& Fixture() {
    // Removed with everything in it when the process ends.
    static TempDir folder;
    // Declared after folder because Build needs its path; statics are destroyed in reverse order,
    // so the folder outlives these paths.
    static const PackFixture fixture = Build(folder.Path());
    return fixture;
}

}  // namespace kiv

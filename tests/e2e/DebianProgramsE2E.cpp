// Programs as the distribution ships them, packed unchanged (their .exe and the .exe.config beside
// it; everything else they use is in the GAC) and compared with the same files run by the runtime's
// own launcher: NUnit's console runner, which runs the tests in a domain of its own, the FastCGI
// server behind nginx, which stays up and is stopped by a signal, and the runtime's own
// development tools (compiler, build tool, schema tool, disassembler, interactive shell).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/Background.h"
#include "tests/support/CSharp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Packs `exe` with kivpack as a user would, with no option: the manifest names the program by its
// full display name and its entry type as the runtime reads them from the file, and (kivpack's
// default) runs it in the caller's folder, so that relative arguments mean what they mean under the
// runtime's launcher. Then verifies
// the archive: answers verify's problems, one "FAIL ..." line each (none for an archive whose
// launch finds everything it loads).
std::string PackAsShipped(const LoaderSandbox& sandbox, const std::string& exe,
                          const std::string& archive) {
    const ProcessResult packed =
        RunProcess({KIV_PACK_PATH, "create", exe, "-o", archive}, sandbox.Options());
    if (packed.exitCode != 0)
        throw std::runtime_error("kivpack cannot pack " + exe + ": " + Describe(packed));
    const ProcessResult verified =
        RunProcess({KIV_PACK_PATH, "verify", archive}, sandbox.Options());
    std::string problems;
    for (std::size_t at = 0; at < verified.out.size();) {
        const std::size_t end = verified.out.find('\n', at);
        const std::string line = verified.out.substr(at, end - at);
        if (line.rfind("FAIL", 0) == 0)
            problems += line + "\n";
        at = end == std::string::npos ? verified.out.size() : end + 1;
    }
    if ((verified.exitCode == 0) != problems.empty())
        throw std::runtime_error("kivpack verify " + archive + ": " + Describe(verified));
    return problems;
}

// ---- NUnit console runner ----------------------------------------------------------------------

const char kNUnitRunner[] = "/usr/lib/nunit/nunit-console.exe";
const char kNUnitFramework[] =
    "/usr/lib/mono/gac/nunit.framework/2.6.4.0__96d09a1eb7f44a77/nunit.framework.dll";
// Three tests, one failing on purpose (shared with the Windows test of the runner).
const char kSampleTests[] = "/tests/e2e/programs/SampleTests.cs";

// What may differ between two runs of the same tests: how long they took, and the runtime's build
// date in the "CLR Version" line. The runtime's display name carries that date only when the
// process's main program sets it; the text is compiled into the runtime's own launcher, not into
// the library a host links, so a host has no way to know it.
std::string Comparable(const std::string& out) {
    static const std::regex seconds(R"(Time: [0-9.]+ seconds)");
    static const std::regex buildDate(
        R"((CLR Version: .*\(Debian [^ ()]+) [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [A-Z]+ [0-9]{4}\))");
    return std::regex_replace(std::regex_replace(out, seconds, "Time: T seconds"), buildDate,
                              "$1)");
}

// The opening tags of the result file's test cases, without their times.
std::vector<std::string> TestCaseResults(const std::string& xml) {
    static const std::regex testCase(R"(<test-case [^>]*>)");
    static const std::regex time(R"( time="[^"]*")");
    std::vector<std::string> cases;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), testCase);
         it != std::sregex_iterator(); ++it)
        cases.push_back(std::regex_replace(it->str(), time, ""));
    return cases;
}

TEST(DebianProgramsE2E, NUnitConsoleRunsTestsInItsOwnDomainAsUnderMono) {
    if (!std::filesystem::exists(kNUnitRunner) || !std::filesystem::exists(kNUnitFramework))
        GTEST_SKIP() << kNUnitRunner << " or " << kNUnitFramework
                     << " is not installed (package nunit-console)";
    LoaderSandbox sandbox;
    sandbox.InstallLoader();
    const std::string archive = sandbox.Work() + "/nunit-console.kiv";
    // Its configuration names private folders that exist nowhere: the launch does without them.
    EXPECT_EQ(PackAsShipped(sandbox, kNUnitRunner, archive), "");

    const std::string run = sandbox.Folder() / "run";
    std::filesystem::create_directories(run);
    CSharpBuild tests;
    tests.sources = {ReadFile(std::string(KIV_SOURCE_DIR) + kSampleTests)};
    tests.output = run + "/Tests.dll";
    tests.library = true;
    tests.references = {kNUnitFramework};
    CompileCSharp(tests);

    // Both run in the same folder, one after the other, each writing TestResult.xml there.
    ProcessOptions inRun;
    inRun.workingDirectory = run;
    const ProcessResult expected = RunProcess({KIV_MONO, kNUnitRunner, "Tests.dll"}, inRun);
    ASSERT_TRUE(std::filesystem::exists(run + "/TestResult.xml")) << Describe(expected);
    std::filesystem::rename(run + "/TestResult.xml", sandbox.Folder() / "mono.xml");
    const ProcessResult loaded = sandbox.Run({archive, "Tests.dll"}, inRun);
    SCOPED_TRACE("mono: " + Describe(expected) + "\nkivloader: " + Describe(loaded));
    ASSERT_TRUE(std::filesystem::exists(run + "/TestResult.xml"));

    EXPECT_EQ(loaded.exitCode, 1);  // the number of failed tests
    EXPECT_EQ(loaded.exitCode, expected.exitCode);
    EXPECT_NE(loaded.out.find("\nTests run: 3, Errors: 0, Failures: 1,"), std::string::npos);
    EXPECT_NE(loaded.out.find("1) Test Failure : Sample.MathTests.FailsOnPurpose\n"
                              "     deliberate failure\n  Expected: 5\n  But was:  4\n"),
              std::string::npos);
    EXPECT_EQ(Comparable(loaded.out), Comparable(expected.out));
    EXPECT_EQ(loaded.err, expected.err);

    const std::vector<std::string> results = TestCaseResults(ReadFile(run + "/TestResult.xml"));
    EXPECT_EQ(results, TestCaseResults(ReadFile(sandbox.Folder() / "mono.xml")));
    EXPECT_EQ(
        results,
        (std::vector<std::string>{
            R"(<test-case name="Sample.MathTests.AddsNumbers" executed="True" result="Success" success="True" asserts="1" />)",
            R"(<test-case name="Sample.MathTests.ConcatsStrings" executed="True" result="Success" success="True" asserts="1" />)",
            R"(<test-case name="Sample.MathTests.FailsOnPurpose" executed="True" result="Failure" success="False" asserts="1">)",
        }));
}

// ---- Programs that find their own files -----------------------------------------------------

// gbrainy loads its games' library by path from its resolve handler; gendarme reads rules.xml
// beside itself and loads its rule libraries by path. Each is packed by kivpack with no option,
// as a user would, and run on the same input in a fresh folder under mono and packed. Lines that
// tell times differ from run to run.
std::string WithoutTimes(const std::string& out) {
    static const std::regex times(R"([^\n]*(seconds|Produced on)[^\n]*\n)");
    return std::regex_replace(out, times, "");
}

TEST(DebianProgramsE2E, ProgramsReadingTheirOwnFolderRunPackedAsUnderMono) {
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        std::string mustShow;
        long lines;  // of standard output, or -1
    } cases[] = {
        // Two heading lines, then one for each of the 200 games.
        {"gbrainy lists all of its games",
         "/usr/lib/x86_64-linux-gnu/gbrainy/gbrainy.exe",
         {"--gamelist"},
         0,
         "List of available games\n",
         202},
        {"gendarme checks an assembly with its rules",
         "/usr/lib/gendarme/gendarme.exe",
         {"--console", "@ASSEMBLY@"},
         1,
         "5 defects found.",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!std::filesystem::exists(c.program)) {
            ADD_FAILURE() << c.program << " is not installed (scripts/setup.sh installs it)";
            continue;
        }
        LoaderSandbox sandbox;
        sandbox.InstallLoader();
        const std::string name = std::filesystem::path(c.program).stem();
        const std::string archive = sandbox.Work() + "/" + name + "/" + name + ".kiv";
        std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
        const ProcessResult packed =
            RunProcess({KIV_PACK_PATH, "create", c.program, "-o", archive}, sandbox.Options());
        ASSERT_EQ(packed.exitCode, 0) << Describe(packed);

        const std::string run = sandbox.Folder() / "run";
        std::filesystem::create_directories(run);
        CSharpBuild checked;
        checked.sources = {"class Hello { static void Main() { System.Console.WriteLine(1); } }"};
        checked.output = run + "/Hello.exe";
        CompileCSharp(checked);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            if (arg == "@ASSEMBLY@")
                arg = checked.output;
        }
        ProcessOptions inRun = sandbox.Options();
        inRun.workingDirectory = run;
        inRun.timeoutSeconds = 240;
        std::vector<std::string> underMono = {KIV_MONO, c.program};
        underMono.insert(underMono.end(), args.begin(), args.end());
        const ProcessResult expected = RunProcess(underMono, inRun);
        std::vector<std::string> loaderArgs = {archive};
        loaderArgs.insert(loaderArgs.end(), args.begin(), args.end());
        const ProcessResult loaded = sandbox.Run(loaderArgs, inRun);
        SCOPED_TRACE("mono: " + Describe(expected) + "\nkivloader: " + Describe(loaded));
        EXPECT_EQ(loaded.exitCode, c.exitCode);
        EXPECT_EQ(loaded.exitCode, expected.exitCode);
        EXPECT_NE(loaded.out.find(c.mustShow), std::string::npos);
        EXPECT_EQ(WithoutTimes(loaded.out), WithoutTimes(expected.out));
        EXPECT_EQ(loaded.err, expected.err);
        if (c.lines >= 0) {
            EXPECT_EQ(std::count(loaded.out.begin(), loaded.out.end(), '\n'), c.lines);
        }
    }
}

// ---- The runtime's own development tools -----------------------------------------------------

const char kToolFolder[] = "/usr/lib/mono/4.5/";

const char kSquares[] = R"(
using System;
using System.Linq;
class Squares
{
    static int Main()
    {
        Console.WriteLine(string.Join(",", Enumerable.Range(1, 5).Select(n => n * n)));
        return 3;
    }
}
)";

const char kSquaresProject[] =
    R"(<Project DefaultTargets="Build" ToolsVersion="4.0" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <AssemblyName>Squares</AssemblyName>
    <OutputPath>bin</OutputPath>
    <TargetFrameworkVersion>v4.5</TargetFrameworkVersion>
  </PropertyGroup>
  <ItemGroup>
    <Reference Include="System" />
    <Reference Include="System.Core" />
    <Compile Include="Squares.cs" />
  </ItemGroup>
  <Import Project="$(MSBuildBinPath)\Microsoft.CSharp.targets" />
</Project>
)";

const char kItemSchema[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="item">
    <xs:complexType>
      <xs:sequence><xs:element name="name" type="xs:string"/></xs:sequence>
      <xs:attribute name="id" type="xs:int"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

struct ToolCase {
    const char* what;
    const char* tool;  // in kToolFolder
    std::vector<std::string> args;
    std::map<std::string, std::string> inputs = {};  // written to the folder the tool runs in
    // Files the tool reads beside itself, which kivpack leaves out for a tool in the framework's
    // own folder: shipped beside the archive.
    std::vector<std::string> beside = {};
    int exitCode = 0;
    std::string mustShow = "";  // in standard output or error, or in `written`
    std::string written = "";   // a file the tool writes, compared byte for byte
    // A program the tool builds, then run by the runtime's launcher: it must print the squares.
    std::string program = "";
};

// Each tool runs twice on the same input in the same folder, made afresh for each run: by the
// runtime's launcher, then packed by kivpack as a user would pack it.
TEST(DebianProgramsE2E, RuntimeToolsPackedRunAsUnderMono) {
    const std::vector<ToolCase> cases = {
        {.what = "the compiler builds a program",
         .tool = "mcs.exe",
         .args = {"-out:Squares.exe", "Squares.cs"},
         .inputs = {{"Squares.cs", kSquares}},
         .program = "Squares.exe"},
        {.what = "the compiler reports an error",
         .tool = "mcs.exe",
         .args = {"Broken.cs"},
         .inputs = {{"Broken.cs", "class Broken { void M() { int x = \"text\"; } }\n"}},
         .exitCode = 1,
         .mustShow = "error CS0029"},
        {.what = "the build tool builds a project",
         .tool = "xbuild.exe",
         .args = {"/nologo", "/v:q", "Squares.csproj"},
         .inputs = {{"Squares.cs", kSquares}, {"Squares.csproj", kSquaresProject}},
         .beside = {"xbuild.rsp"},
         .program = "bin/Squares.exe"},
        {.what = "the schema tool writes classes",
         .tool = "xsd.exe",
         .args = {"Item.xsd", "/c"},
         .inputs = {{"Item.xsd", kItemSchema}},
         .mustShow = "public partial class item",
         .written = "Item.cs"},
        {.what = "the disassembler reads a tool",
         .tool = "ikdasm.exe",
         .args = {std::string(kToolFolder) + "monop.exe"},
         .mustShow = ".assembly monop"},
        {.what = "the shell evaluates",
         .tool = "csharp.exe",
         .args = {"-e", "print(Enumerable.Range(1, 4).Sum());"},
         .mustShow = "10\n"},
    };
    LoaderSandbox sandbox;
    sandbox.InstallLoader();
    const std::filesystem::path run = sandbox.Folder() / "run";
    const std::filesystem::path kept = sandbox.Folder() / "kept";
    ProcessOptions inRun;
    inRun.workingDirectory = run;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tool = std::string(kToolFolder) + c.tool;
        if (!std::filesystem::exists(tool)) {
            ADD_FAILURE() << tool << " is not installed (scripts/setup.sh installs it)";
            continue;
        }
        const std::string archive = sandbox.Work() + "/" + c.tool + ".kiv";
        EXPECT_EQ(PackAsShipped(sandbox, tool, archive), "");
        for (const std::string& name : c.beside) {
            std::filesystem::copy_file(std::string(kToolFolder) + name, sandbox.Work() + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const auto freshFolder = [&] {
            std::filesystem::remove_all(run);
            std::filesystem::create_directories(run);
            for (const auto& [name, text] : c.inputs)
                WriteFile(run / name, text);
        };

        freshFolder();
        std::vector<std::string> command = {KIV_MONO, tool};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const ProcessResult expected = RunProcess(command, sandbox.Options(inRun));
        std::filesystem::remove_all(kept);
        std::filesystem::rename(run, kept);

        freshFolder();
        std::vector<std::string> args = {archive};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult loaded = sandbox.Run(args, inRun);
        SCOPED_TRACE("mono: " + Describe(expected) + "\nkivloader: " + Describe(loaded));

        EXPECT_EQ(loaded.exitCode, c.exitCode);
        EXPECT_EQ(loaded.exitCode, expected.exitCode);
        EXPECT_EQ(loaded.out, expected.out);
        EXPECT_EQ(loaded.err, expected.err);
        std::string shown = loaded.out + loaded.err;
        if (!c.written.empty()) {
            shown = ReadFile(run / c.written);
            EXPECT_EQ(shown, ReadFile(kept / c.written));
        }
        if (!c.mustShow.empty()) {
            EXPECT_NE(shown.find(c.mustShow), std::string::npos);
        }
        if (!c.program.empty()) {
            // Built twice, the programs differ in their module ids; what they do must not.
            for (const std::filesystem::path& folder : {kept, run}) {
                const ProcessResult squares = RunProcess({KIV_MONO, folder / c.program});
                EXPECT_EQ(squares.exitCode, 3) << folder;
                EXPECT_EQ(squares.out, "1,4,9,16,25\n") << folder;
            }
        }
    }
}

// ---- FastCGI server behind nginx ---------------------------------------------------------------

const char kFastCgiServer[] = "/usr/lib/mono/4.5/fastcgi-mono-server4.exe";
const char kNginx[] = "/usr/sbin/nginx";
const char kCurl[] = "/usr/bin/curl";
const char kFastCgiParams[] = "/etc/nginx/fastcgi_params";

const char kIndexPage[] = R"(<!DOCTYPE html>
<html><head><title>static</title></head><body><p>Static index page.</p></body></html>
)";

const char kHelloPage[] = R"aspx(<%@ Page Language="C#" %>
<script runat="server">
  int Square(int n) { return n * n; }
</script>
<html><body>
<p>7 squared is <%= Square(7) %></p>
<p>name=<%= Server.HtmlEncode(Request["name"] ?? "(none)") %></p>
</body></html>
)aspx";

// Ports on 127.0.0.1 that nobody listens on now: the system hands them out, and they differ from
// each other because every socket is held until all are known.
std::vector<int> FreePorts(int count) {
    std::vector<int> sockets;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
        sockets.push_back(s);
        ports.push_back(ntohs(address.sin_port));
    }
    for (int s : sockets)
        close(s);
    return ports;
}

// Options for a server: the given variables, no display, `folder` as the working folder.
ProcessOptions ServerOptions(const std::map<std::string, std::string>& environment,
                             const std::string& folder) {
    ProcessOptions options;
    options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& [name, value] : environment)
        options.environment[name] = value;
    options.workingDirectory = folder;
    return options;
}

// The end of a log that may have grown long while the test waited.
std::string Tail(const std::string& text) {
    return text.size() <= 2000 ? text : "..." + text.substr(text.size() - 2000);
}

long PeakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct Page {
    std::string status;
    std::string body;
};

Page Fetch(const std::string& url, const std::string& bodyFile, int seconds = 60) {
    const ProcessResult curl = RunProcess(
        {kCurl, "-s", "-m", std::to_string(seconds), "-o", bodyFile, "-w", "%{http_code}", url});
    return {curl.out, std::filesystem::exists(bodyFile) ? ReadFile(bodyFile) : ""};
}

constexpr int kRequests = 1000;

// What one server run showed: the pages, how many of the load's requests were answered with 200,
// its peak memory, and how it ended on SIGTERM.
struct ServerRun {
    Page index;
    Page hello;
    int answered = 0;
    long peakKilobytes = -1;
    std::string ending;
    std::string log;
};

// nginx with everything it writes under its own prefix, in front of the server: every request
// goes to the server, the static page too, as in a site run by the server alone.
const char kNginxConfig[] = R"(daemon off;
master_process off;
error_log @PREFIX@/error.log warn;
pid @PREFIX@/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path @PREFIX@/body;
  fastcgi_temp_path @PREFIX@/fastcgi;
  proxy_temp_path @PREFIX@/proxy;
  uwsgi_temp_path @PREFIX@/uwsgi;
  scgi_temp_path @PREFIX@/scgi;
  server {
    listen 127.0.0.1:@HTTP@;
    root @APP@;
    location / {
      fastcgi_pass 127.0.0.1:@FASTCGI@;
      include @PARAMS@;
      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
      fastcgi_param PATH_INFO "";
    }
  }
}
)";

std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

// Starts the server (`server` plus its socket and application arguments) and nginx in front of
// it in `folder`, fetches the pages, sends the load, and stops both. A start that loses its port
// to another process between choosing and binding it is tried again on new ports.
ServerRun Serve(const std::vector<std::string>& server,
                const std::map<std::string, std::string>& environment, const std::string& folder,
                const std::string& app) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string round = folder + "/" + std::to_string(attempt);
        std::filesystem::create_directories(round + "/tmp");
        const std::vector<int> ports = FreePorts(2);
        const int httpPort = ports[0];
        const int fastCgiPort = ports[1];
        WriteFile(round + "/nginx.conf",
                  Filled(kNginxConfig, {{"@PREFIX@", round},
                                        {"@APP@", app},
                                        {"@PARAMS@", kFastCgiParams},
                                        {"@HTTP@", std::to_string(httpPort)},
                                        {"@FASTCGI@", std::to_string(fastCgiPort)}}));

        std::vector<std::string> argv = server;
        argv.push_back("--socket=tcp:127.0.0.1:" + std::to_string(fastCgiPort));
        argv.push_back("--applications=/:" + app);
        std::map<std::string, std::string> serverEnvironment = environment;
        serverEnvironment["TMPDIR"] = round + "/tmp";  // ASP.NET's compiled pages
        Background fastCgi(argv, ServerOptions(serverEnvironment, folder), round + "/server.log");
        Background nginx(
            {kNginx, "-e", round + "/error.log", "-p", round + "/", "-c", round + "/nginx.conf"},
            ServerOptions({}, round), round + "/nginx.log");

        // Bounded wait for the whole chain to answer; the first page compiles nothing, but the
        // server sets up the application on its first request.
        const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
        bool up = false;
        for (int i = 0; i < 60 && !up && !fastCgi.Ended() && !nginx.Ended(); ++i) {
            up = Fetch(base + "/index.html", round + "/probe", 5).status == "200";
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (!up) {
            if (attempt < 2 && (fastCgi.Ended() || nginx.Ended()))
                continue;
            ADD_FAILURE() << "the server did not answer\n--- server\n"
                          << fastCgi.Log() << "--- nginx\n"
                          << nginx.Log() << Tail(ReadFile(round + "/error.log"));
            return {};
        }

        ServerRun run;
        run.index = Fetch(base + "/index.html", round + "/index.body");
        run.hello = Fetch(base + "/hello.aspx?name=world", round + "/hello.body");
        // One curl on a kept-alive connection: the URL pattern expands to one request each.
        const ProcessResult load =
            RunProcess({kCurl, "-s", "-m", "240", "-o", "/dev/null", "-w", "%{http_code}\n",
                        base + "/hello.aspx?name=load[1-" + std::to_string(kRequests) + "]"});
        std::istringstream codes(load.out);
        for (std::string code; std::getline(codes, code);)
            run.answered += code == "200";
        run.peakKilobytes = PeakKilobytes(fastCgi.Pid());
        run.ending = fastCgi.Terminate(30);
        nginx.Terminate(10);
        run.log = fastCgi.Log();
        return run;
    }
    return {};
}

TEST(DebianProgramsE2E, FastCgiServerBehindNginxServesAsUnderMono) {
    for (const char* needed : {kFastCgiServer, kNginx, kCurl, kFastCgiParams}) {
        if (!std::filesystem::exists(needed))
            GTEST_SKIP() << needed
                         << " is not installed (packages mono-fastcgi-server4, nginx, curl)";
    }
    LoaderSandbox sandbox;
    sandbox.InstallLoader();
    const std::string archive = sandbox.Work() + "/fastcgi.kiv";
    // Debian ships the server's helper library as libfpm_helper.so.0 only, while the server's
    // configuration maps fpm_helper to libfpm_helper.so: its FastCGI Process Manager mode (not
    // used here) fails under mono too, which verify reports.
    const std::string problems = PackAsShipped(sandbox, kFastCgiServer, archive);
    if (!problems.empty()) {
        EXPECT_EQ(problems,
                  "FAIL  fastcgi-mono-server4.exe.config: library map fpm_helper -> "
                  "libfpm_helper.so: the library is missing: neither beside "
                  "fastcgi-mono-server4.exe in the archive nor found by the system's library "
                  "search; a P/Invoke into fpm_helper would fail\n");
    }
    const std::string app = sandbox.Folder() / "app";
    std::filesystem::create_directories(app);
    WriteFile(app + "/index.html", kIndexPage);
    WriteFile(app + "/hello.aspx", kHelloPage);

    const std::map<std::string, std::string> environment = {
        {"KIV_RUNTIME_ROOT", sandbox.RuntimeRoot()},
        {"XDG_DATA_HOME", sandbox.DataHome()},
        {"XDG_CONFIG_HOME", sandbox.ConfigHome()},
        {"HOME", sandbox.Folder().Path()},
    };
    const ServerRun expected =
        Serve({KIV_MONO, kFastCgiServer}, environment, sandbox.Folder() / "mono", app);
    const ServerRun served =
        Serve({LoaderSandbox::LoaderPath(), archive}, environment, sandbox.Folder() / "kiv", app);
    SCOPED_TRACE("mono server log:\n" + expected.log + "\nkivloader server log:\n" + served.log);

    EXPECT_EQ(served.index.status, "200");
    EXPECT_EQ(served.index.body, kIndexPage);
    EXPECT_EQ(served.hello.status, "200");
    EXPECT_NE(served.hello.body.find("7 squared is 49"), std::string::npos) << served.hello.body;
    EXPECT_NE(served.hello.body.find("name=world"), std::string::npos) << served.hello.body;
    EXPECT_EQ(served.index.status, expected.index.status);
    EXPECT_EQ(served.index.body, expected.index.body);
    EXPECT_EQ(served.hello.status, expected.hello.status);
    EXPECT_EQ(served.hello.body, expected.hello.body);

    EXPECT_EQ(expected.answered, kRequests);
    EXPECT_EQ(served.answered, kRequests);
    ASSERT_GT(expected.peakKilobytes, 0);
    ASSERT_GT(served.peakKilobytes, 0);
    // The loader's own code and the archive add a little; what grows with every request (an
    // image per call, say) shows long before 1,000 requests.
    if (!kLoaderSanitized) {
        EXPECT_LE(served.peakKilobytes * 10, expected.peakKilobytes * 12)
            << "peak memory after " << kRequests << " requests: kivloader " << served.peakKilobytes
            << " kB, mono " << expected.peakKilobytes << " kB";
    }

    EXPECT_EQ(expected.ending, "signal 15");
    EXPECT_EQ(served.ending, expected.ending);
}

}  // namespace

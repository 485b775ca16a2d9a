// kivloader as a user starts it from a terminal: screens, command-line errors, an unbound runtime,
// and the start-up traces of unusual archive paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "tests/e2e/LoaderRun.h"
#include "tests/launcher/ExpectedScreens.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Starts the loader as a real process and compares its exit code, standard output and standard
// error with the expected text. Each test makes its own LoaderSandbox, whose runs share its
// folders, and most walk a table of argument lists, passing a ProcessOptions where the environment
// or working folder matters. None of them calls InstallLoader, so a run that names an archive is
// expected to end in an error after its first trace lines. The expected screens come from
// ExpectedUsage and kLoaderVersion, so a change of wording or version reaches the checks through
// those.
std::string Describe(const std::vector<std::string>& args) {
    std::string text = "args:";
    for (const std::string& a : args)
        text += " [" + a + "]";
    return text;
}

// compare clamps the length to the text's end, so a text shorter than the prefix compares unequal
// instead of throwing.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

const std::string kUsage = ExpectedUsage("kivloader");
const std::string kPressEnter = "Press Enter to continue.\n";

TEST(CommandLineE2E, WithoutADesktopBoxesGoToStandardError) {
    // Asking for help ends with 2, a wrong command line with 1 and the usage box ahead of the
    // error box. The parameter -l%s%n holds printf conversions and must come back letter for
    // letter.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"-h"}, 2, "[Usage]\n" + kUsage},
        {{"/h", "Tool.kiv"}, 2, "[Usage]\n" + kUsage},
        {{"-hi"}, 2, "[Usage]\n" + kUsage},
        {{}, 1, "[Usage]\n" + kUsage + "[Error]\nError:\tArchive File not specified\n\t\n"},
        {{"-x", "Tool.kiv"},
         1,
         "[Usage]\n" + kUsage + "[Error]\nError:\tInvalid command line parameter \"-x\"\n\t\n"},
        {{"-l%s%n", "Tool.kiv"},
         1,
         "[Usage]\n" + kUsage + "[Error]\nError:\tInvalid command line parameter \"-l%s%n\"\n\t\n"},
    };
    LoaderSandbox sandbox;
    for (const auto& c : cases) {
        // Names the arguments in a failure message, since all cases share the same checks.
        SCOPED_TRACE(Describe(c.args));
        const ProcessResult result = sandbox.Run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST(CommandLineE2E, DebugModeWritesToStandardOutputAndWaitsForEnter) {
    // With -d the same texts lose their box titles such as [Usage], move to standard output and
    // end with the prompt. In -dx the d already counts when the x is refused, so that error goes
    // to standard output too.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } cases[] = {
        {{"-dx", "a.kiv"},
         1,
         kUsage + "Error:\tInvalid command line parameter \"-dx\"\n\t\n" + kPressEnter},
        {{"-d"}, 1, kUsage + "Error:\tArchive File not specified\n\t\n" + kPressEnter},
        {{"-d", "-h"}, 2, kUsage + kPressEnter},
    };
    LoaderSandbox sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        const ProcessResult result = sandbox.Run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }

    // The version screen is checked in pieces, because what follows "Compiled: " is not known
    // here.
    const ProcessResult version = sandbox.Run({"-d", "-v"});
    EXPECT_EQ(version.exitCode, 2);
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(
        StartsWith(version.out, std::string("\nkivloader Version ") + kLoaderVersion + "\n\n"))
        << version.out;
    EXPECT_NE(version.out.find("\n Compiled: "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\n   ANSI-C: no, OS: LINUX\n\n" + kPressEnter), std::string::npos)
        << version.out;
}

TEST(CommandLineE2E, InstallationAndRemovalWinOverScreens) {
    // Letter order within one parameter matters: -ih ends with 10, while -hi shows the usage and
    // ends with 2.
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"-ih"}, 10},
        {{"-u", "-v"}, 11},
        {{"-hi"}, 2},
    };
    LoaderSandbox sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        EXPECT_EQ(sandbox.Run(c.args).exitCode, c.exitCode);
    }
}

TEST(CommandLineE2E, AnUnboundRuntimeEndsEveryInvocation) {
    // The first library does not exist, which gives code 0x8007007e. The second is zlib, a real
    // library without the runtime's functions, which gives 0x8007007f.
    const struct {
        std::string library;
        std::string report;
    } libraries[] = {
        {"/nonexistent/libmonosgen-2.0.so.1",
         "[Error]\nError:\tUnable to load the CLR\n\t\n\t0x8007007e The library was not found\n"},
        {"libz.so.1",
         "[Error]\nError:\tUnable to load the CLR\n\t\n\t0x8007007f A needed entry point was not "
         "found\n"},
    };
    // Even -d does not move this report to standard output or add the prompt, and the last entry,
    // a start without arguments, reports the runtime instead of the missing archive.
    const std::vector<std::string> commandLines[] = {
        {"-h"}, {"-v"}, {"-i"}, {"-u"}, {"-d", "-h"}, {"-d", "-v"}, {"-d", "Tool.kiv"}, {},
    };
    LoaderSandbox sandbox;
    for (const auto& library : libraries) {
        for (const auto& args : commandLines) {
            SCOPED_TRACE(library.library + " " + Describe(args));
            ProcessOptions options;
            options.environment["KIV_RUNTIME_LIBRARY"] = library.library;
            const ProcessResult result = sandbox.Run(args, options);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, library.report);
            EXPECT_EQ(result.out, "");
        }
    }
    // The -i runs above must fail before they write anything. is_empty throws for a missing path,
    // so the data folder itself has to exist.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.DataHome())) << "-i installed nothing";
}

// --help and --version answer on standard output with exit code 0, whatever else the command line
// holds before them, also where the runtime cannot be bound; they install nothing. A text that
// cannot be written is an error.
TEST(CommandLineE2E, GnuRequestsAnswerOnStandardOutputWithoutTheRuntime) {
    const std::string version = std::string("kivloader ") + kLoaderVersion + "\n";
    const struct {
        std::vector<std::string> args;
        bool help;
    } cases[] = {
        {{"--help"}, true},       {{"--version"}, false},       {{"-d", "--version"}, false},
        {{"-i", "--help"}, true}, {{"-u", "--version"}, false},
    };
    LoaderSandbox sandbox;
    for (const char* library : {"", "/nonexistent/libmonosgen-2.0.so.1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(library) + " " + Describe(c.args));
            ProcessOptions options;
            if (*library)
                options.environment["KIV_RUNTIME_LIBRARY"] = library;
            // A desktop is named on purpose: the answer must still arrive on standard output, not
            // in a box.
            options.environment["DISPLAY"] = ":0";
            const ProcessResult result = sandbox.Run(c.args, options);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.err, "");
            if (c.help) {
                EXPECT_TRUE(StartsWith(result.out, "Usage: kivloader [-d] Archive")) << result.out;
                EXPECT_NE(result.out.find("--version"), std::string::npos);
            } else {
                EXPECT_EQ(result.out, version);
            }
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.DataHome())) << "-i installed nothing";

    // Each write to /dev/full fails with "no space left". The loader's path is passed as $0, so
    // the script needs no escaping of it, and exec replaces the shell, so the exit code and error
    // text are the loader's own.
    const ProcessResult full =
        RunProcess({"/bin/sh", "-c", "exec \"$0\" --help > /dev/full", LoaderSandbox::LoaderPath()},
                   sandbox.Options());
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "kivloader: cannot write to standard output: No space left on device\n");
}

// One version everywhere: the loader's --version and version screen, the packer's --version, the
// manual pages and the Debian package are all the build's KIV_VERSION.
TEST(CommandLineE2E, TheVersionIsTheSameEverywhere) {
    LoaderSandbox sandbox;
    EXPECT_EQ(sandbox.Run({"--version"}).out, std::string("kivloader ") + kLoaderVersion + "\n");
    const ProcessResult screen = sandbox.Run({"-v"});
    EXPECT_TRUE(StartsWith(screen.err,
                           std::string("[Version]\n\nkivloader Version ") + kLoaderVersion + "\n"))
        << screen.err;
    EXPECT_EQ(RunProcess({KIV_PACK_PATH, "--version"}).out,
              std::string("kivpack ") + kLoaderVersion + "\n");
    const std::string build = KIV_BUILD_DIR;
    const std::string cpack = ReadFile(build + "/CPackConfig.cmake");
    EXPECT_NE(cpack.find(std::string("set(CPACK_PACKAGE_VERSION \"") + kLoaderVersion + "\")"),
              std::string::npos);
    EXPECT_NE(cpack.find("set(CPACK_DEBIAN_PACKAGE_RELEASE \"1\")"), std::string::npos);
    // The changelog joins version and package release, so its -1 must match the release 1 checked
    // just above: version 2.0 would read "kivloader (2.0-1) ".
    EXPECT_TRUE(StartsWith(ReadFile(build + "/dist/changelog"),
                           std::string("kivloader (") + kLoaderVersion + "-1) "));
    for (const char* page : {"kivloader.1", "kivpack.1", "kiv.5"}) {
        SCOPED_TRACE(page);
        const std::string text = ReadFile(build + "/dist/" + page);
        // The first line of a page is its title; without a line feed, find gives npos and substr
        // takes the whole text. All three pages, kivpack's too, must carry "kivloader" and the
        // version there.
        const std::string title = text.substr(0, text.find('\n'));
        EXPECT_NE(title.find(std::string("\"kivloader ") + kLoaderVersion + "\""),
                  std::string::npos)
            << title;
    }
}

TEST(CommandLineE2E, UnusualArchivePathsAreTracedUnchanged) {
    LoaderSandbox sandbox;
    const std::string folder = sandbox.Work() + "/100% sure \xC3\xBC";
    std::filesystem::create_directories(folder);
    // Only the folder is created, never this file: the traces checked below must appear although
    // there is no archive to open.
    const std::string archive = folder + "/x%d %s.kiv";
    ProcessOptions options;
    options.environment["LC_ALL"] = "C.UTF-8";

    // What follows the archive includes an empty argument, printf conversions, a byte that is not
    // valid UTF-8, and a -h that must not bring up the usage screen in place of the traces.
    const ProcessResult result =
        sandbox.Run({"-d", archive, "a b", "", "%n%s", "\xFF", "-h"}, options);

    EXPECT_GT(result.exitCode, 0) << "the launch cannot go on without an installed loader";
    EXPECT_LT(result.exitCode, 128) << "ended by a signal";
    // The name splits at its last dot into "x%d %s" and "kiv". BaseFilePath keeps the folder as
    // given, with a slash at its end, while WorkingPath is the resolved folder without one, hence
    // canonical.
    const std::string expected = std::string("KIV Loader: Version ") + kLoaderVersion +
                                 "\n"
                                 "KIV File Name: " +
                                 archive +
                                 "\n"
                                 "KIV BaseFile: x%d %s\n"
                                 "KIV BaseFileExtension: kiv\n"
                                 "KIV BaseFilePath: " +
                                 folder +
                                 "/\n"
                                 "KIV WorkingPath: " +
                                 std::filesystem::canonical(folder).string() + "\n";
    EXPECT_TRUE(StartsWith(result.out, expected)) << result.out;
}

// A chain of folders too deep for one path of PATH_MAX bytes, made and removed one level at a time.
class DeepFolder {
  public:
    // Each level is made and opened relative to the descriptor of the one above, so no call sees
    // more than one name. A failure does not throw but leaves m_fds short, so callers must ask
    // Made.
    DeepFolder(const std::string& base, int levels, const std::string& name) : m_name(name) {
        const int fd = open(base.c_str(), O_DIRECTORY | O_RDONLY);
        if (fd < 0)
            return;
        m_fds.push_back(fd);
        for (int i = 0; i < levels; ++i) {
            if (mkdirat(m_fds.back(), name.c_str(), 0700) != 0)
                return;
            const int child = openat(m_fds.back(), name.c_str(), O_DIRECTORY | O_RDONLY);
            if (child < 0)
                return;
            m_fds.push_back(child);
        }
    }
    ~DeepFolder() {
        // Goes from the deepest level up, because a folder must be empty to be removed: level i
        // removes its child through its own descriptor, then closes it. The base folder, at index
        // 0, is only closed.
        for (std::size_t i = m_fds.size(); i-- > 0;) {
            if (i + 1 < m_fds.size())
                unlinkat(m_fds[i], m_name.c_str(), AT_REMOVEDIR);
            close(m_fds[i]);
        }
    }
    // A copy would close the same descriptors a second time.
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    // The base's descriptor counts too, so 24 levels mean 25 entries.
    bool Made(int levels) const { return static_cast<int>(m_fds.size()) == levels + 1; }

  private:
    std::string m_name;
    std::vector<int> m_fds;
};

TEST(CommandLineE2E, WorkingPathsLongerThanAnyBufferAreTracedAndCut) {
    LoaderSandbox sandbox;
    const std::string name(200, 'd');
    const int levels = 24;  // about 4800 bytes below the sandbox
    // Declared after the sandbox and so destroyed before it, also when the assertion below ends
    // the test early.
    DeepFolder deep(sandbox.Work(), levels, name);
    ASSERT_TRUE(deep.Made(levels));

    // Start half-way down, so that both the start folder and the archive's relative folder stay
    // below PATH_MAX while the folder the loader ends up in does not.
    std::string start = sandbox.Work();
    // Twelve levels of 201 bytes, slash included, add 2412 bytes to the work folder's path.
    for (int i = 0; i < levels / 2; ++i)
        start += "/" + name;
    // The other twelve names, eleven of them added by the loop, joined by slashes: 2411 bytes.
    std::string relative = name;
    for (int i = levels / 2 + 1; i < levels; ++i)
        relative += "/" + name;
    ProcessOptions options;
    options.workingDirectory = start;

    const ProcessResult result = sandbox.Run({"-d", relative + "/Tool.kiv"}, options);

    EXPECT_GT(result.exitCode, 0);
    EXPECT_LT(result.exitCode, 128) << "ended by a signal";
    // Only the work folder is resolved, since the full path is too long for a system call; the
    // levels below it are plain folders, so their names can be appended as text.
    const std::string working = std::filesystem::canonical(sandbox.Work()).string() +
                                start.substr(sandbox.Work().size()) + "/" + relative;
    // Guards the test itself: with a shorter path the checks below would prove nothing about long
    // ones.
    ASSERT_GT(working.size(), 4096u);
    // The limit of 1023 characters includes the 17 of the label, which leaves 1006 for the path.
    const std::string cutTrace = ("KIV WorkingPath: " + working).substr(0, 1023);
    EXPECT_NE(result.out.find("KIV BaseFilePath: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(cutTrace), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("(unknown)"), std::string::npos);
}

}  // namespace

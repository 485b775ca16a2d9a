#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "core/ProcessState.h"
#include "launcher/CommandLine.h"
#include "launcher/Screens.h"
#include "platform/Text.h"
#include "tests/launcher/ExpectedScreens.h"
#include "tests/launcher/LauncherTest.h"
#include "tests/support/TempDir.h"

using namespace kiv;

namespace {

// The command line's verdict as the exit code a launch that ends there has.
int ExitCode(Verdict verdict) {
    // The enum's numbers are themselves the exit codes. The cases below expect 0 when the launch
    // goes on, 1 after an error and 2 after a requested screen.
    return static_cast<int>(verdict);
}

// The brackets make empty arguments and blanks visible in a failure message: {"", "-d"} reads
// "args: [] [-d]".
std::string Describe(const std::vector<std::string>& args) {
    std::string text = "args:";
    for (const std::string& a : args)
        text += " [" + a + "]";
    return text;
}

// Copies the parameter array into plain strings for comparison. A null array and an empty one both
// give an empty list, so a test that cares about the difference must check the pointer itself.
std::vector<std::u16string> ParameterTexts(const LaunchSettingsRecord& settings) {
    std::vector<std::u16string> texts;
    SAFEARRAY* array = settings.Parameters;
    if (!array)
        return texts;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(array->cElements); ++i) {
        // A new BStr for each element, because SafeArrayGetElement hands out a copy of the string
        // that needs an owner of its own.
        BStr element;
        // SafeArrayGetElement counts from the array's lower bound, not from zero.
        const std::int32_t index = array->lLbound + i;
        EXPECT_EQ(SafeArrayGetElement(array, &index, element.Put()), S_OK);
        texts.emplace_back(element.View());
    }
    return texts;
}

// ---- NextOption ---------------------------------------------------------------------------------

struct ScanCase {
    std::vector<std::string> args;  // after argv[0]
    std::string answers;            // the letters answered until the end or the first '?'
    const char* current;            // Current() where the scan stopped; null: none
    int index;                      // Index() where the scan stopped
};

// A group is '-' or '/' with letters. A '#' right after the sign makes the group a comment, and a
// lone sign is skipped; a doubled sign ends the options. An unknown letter is answered '?' after
// '-', but directly after '/' it makes the argument the archive, so "/apps/Tool.kiv" needs no
// special spelling. Thus "/dl" "/x" answers d and l, then stops at "/x" with index 2.
TEST(NextOption, ReadsOptionGroupsUpToTheArchiveArgument) {
    const ScanCase cases[] = {
        {{"-d", "-l", "Tool.kiv"}, "dl", "Tool.kiv", 3},
        {{"-dl", "Tool.kiv", "-h"}, "dl", "Tool.kiv", 2},
        {{"/d", "/l", "Tool.kiv"}, "dl", "Tool.kiv", 3},
        {{"-#note", "-d", "Tool.kiv"}, "d", "Tool.kiv", 3},
        {{"/#", "Tool.kiv"}, "", "Tool.kiv", 2},
        {{"-", "/", "Tool.kiv"}, "", "Tool.kiv", 3},
        {{"--x", "-d"}, "", "--x", 1},
        {{"//x"}, "", "//x", 1},
        {{"-x", "Tool.kiv"}, "?", "-x", 1},
        {{"-ldx", "Tool.kiv"}, "ld?", "-ldx", 1},
        {{"-D"}, "?", "-D", 1},
        {{"-d#"}, "d?", "-d#", 1},
        {{"-d/l"}, "d?", "-d/l", 1},
        {{"/apps/Tool.kiv", "-d"}, "", "/apps/Tool.kiv", 1},
        {{"/dl", "/x", "-d"}, "dl", "/x", 2},
        {{"/#note", "/ldh"}, "ldh", nullptr, 3},
        {{"-hi"}, "hi", nullptr, 2},
        {{}, "", nullptr, 1},
        {{"-d"}, "d", nullptr, 2},
        {{"Tool.kiv", "-d"}, "", "Tool.kiv", 1},
        {{"", "-d"}, "", "", 1},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        // The argv pointers built below point into these strings, so the vector must stay
        // unchanged until the scan is over.
        std::vector<std::string> all = {"kivloader"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        // Ends the array with a null pointer as main's argv does; the count passed to the scanner
        // leaves it out.
        argv.push_back(nullptr);

        // The scanner keeps its place between calls, even inside a group, so each case needs a new
        // one.
        OptionScanner scanner;
        std::string answers;
        for (;;) {
            const int option =
                scanner.NextOption(static_cast<int>(all.size()), argv.data(), kOptionLetters);
            // Tested before the cast, because the end mark is not a letter and must not reach the
            // answers.
            if (option == OptionScanner::kEnd)
                break;
            answers.push_back(static_cast<char>(option));
            // The scan is left at the bad group, so Current() can still name the whole group:
            // "-ldx" answers l, d and '?' while Current() is "-ldx".
            if (option == '?')
                break;
        }
        EXPECT_EQ(answers, c.answers);
        // Null means that all arguments were options. An empty string is different: the empty
        // argument in {"", "-d"} is where that scan stops.
        if (c.current) {
            ASSERT_NE(scanner.Current(), nullptr);
            EXPECT_STREQ(scanner.Current(), c.current);
        } else {
            EXPECT_EQ(scanner.Current(), nullptr);
        }
        // The index counts arguments, not letters: "-dl" gives two answers but moves it by one,
        // from 1 to 2.
        EXPECT_EQ(scanner.Index(), c.index);
    }
}

// ---- ParseCommandLine ---------------------------------------------------------------------------

using ParseCommandLineTest = LauncherTest;

// The first argument that is not an option is the archive, and everything after it belongs to the
// application, even if it looks like an option: in "-l Tool.kiv x -u y" the "-u" is a parameter.
// Empty arguments are kept as elements. Parameters become UTF-16, where a byte that is not valid
// UTF-8 turns into U+FFFD.
TEST_F(ParseCommandLineTest, RunFillsTheSettingsAndTheApplicationsArguments) {
    struct Case {
        std::vector<std::string> args;
        bool listener;
        std::string archive, folder, baseFile, extension, archiveName;
        std::vector<std::u16string> parameters;
    };
    const Case cases[] = {
        {{"Tool.kiv"}, false, "Tool.kiv", "", "Tool", "kiv", "Tool.kiv", {}},
        {{"-l", "Tool.kiv", "x", "-u", "y"},
         true,
         "Tool.kiv",
         "",
         "Tool",
         "kiv",
         "Tool.kiv",
         {u"x", u"-u", u"y"}},
        {{"/l", "--x"}, true, "--x", "", "--x", "", "--x", {}},
        {{"-#note", "Tool", "a b", ""}, false, "Tool", "", "Tool", "", "Tool", {u"a b", u""}},
        {{".kiv"}, false, ".kiv", "", "", "kiv", ".kiv", {}},
        {{"Tool.kiv", "gr\xC3\xBC\xC3\x9F", "100%s", "\xFF"},
         false,
         "Tool.kiv",
         "",
         "Tool",
         "kiv",
         "Tool.kiv",
         {u"gr\u00FC\u00DF", u"100%s", u"\uFFFD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        // The cases share one settings record, so a listener flag or parameter array from the case
        // before would otherwise remain.
        ResetSettings();
        std::vector<std::string> all = {"kivloader"};
        all.insert(all.end(), c.args.begin(), c.args.end());

        EXPECT_EQ(ExitCode(ParseCommandLine(static_cast<int>(all.size()), Argv(all), settings)), 0);
        EXPECT_FALSE(ProcessState.isDebug);
        EXPECT_EQ(settings.ListenerEnabled, c.listener);
        EXPECT_EQ(settings.ArchiveFileName, c.archive);
        EXPECT_EQ(settings.BaseFilePath, c.folder);
        EXPECT_EQ(settings.BaseFile, c.baseFile);
        EXPECT_EQ(settings.BaseFileExtension, c.extension);
        EXPECT_EQ(settings.ArchiveName, c.archiveName);
        // A run without parameters still gets an array, only an empty one. ParameterTexts would
        // not notice a null, and the next lines read through the pointer.
        ASSERT_NE(settings.Parameters, nullptr);
        EXPECT_EQ(settings.Parameters->cDims, 1);
        EXPECT_EQ(settings.Parameters->lLbound, 0);
        EXPECT_EQ(ParameterTexts(settings), c.parameters);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// The first option that ends the launch decides: "-x -h" is an error although help follows, and
// "-h -x" is help although a bad letter follows. An error shows the usage first and then its own
// box. An empty archive argument counts as missing.
TEST_F(ParseCommandLineTest, ScreensAndErrorsEndTheLaunch) {
    const std::string usage = ExpectedUsage("kivloader");
    // The lone tab before the last line break is the line that an error without a code leaves
    // after a message ending in a line break.
    const std::string missing = "Error:\tArchive File not specified\n\t\n";
    auto invalid = [](const std::string& group) {
        return "Error:\tInvalid command line parameter \"" + group + "\"\n\t\n";
    };
    struct Case {
        std::vector<std::string> args;
        int verdict;
        std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
    };
    // Taken from the program's own function, so the cases check that the version screen appears
    // with the right program name, not its wording.
    const std::string version = VersionText("kivloader");
    const Case cases[] = {
        {{}, 1, {{"Usage", usage}, {"Error", missing}}},
        {{""}, 1, {{"Usage", usage}, {"Error", missing}}},
        {{"-l", "-#x"}, 1, {{"Usage", usage}, {"Error", missing}}},
        {{"-x", "Tool.kiv"}, 1, {{"Usage", usage}, {"Error", invalid("-x")}}},
        {{"-lx", "Tool.kiv"}, 1, {{"Usage", usage}, {"Error", invalid("-lx")}}},
        {{"-D", "Tool.kiv"}, 1, {{"Usage", usage}, {"Error", invalid("-D")}}},
        {{"-x", "-h"}, 1, {{"Usage", usage}, {"Error", invalid("-x")}}},
        {{"-h"}, 2, {{"Usage", usage}}},
        {{"-h", "-x"}, 2, {{"Usage", usage}}},
        {{"-hv"}, 2, {{"Usage", usage}}},
        {{"/v", "-h"}, 2, {{"Version", version}}},
        {{"-lv", "Tool.kiv"}, 2, {{"Version", version}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        ResetSettings();
        dialogs.boxes.clear();
        // The folder in argument zero must not show up: the expected screens are built with
        // "kivloader" alone.
        std::vector<std::string> all = {"build/kivloader"};
        all.insert(all.end(), c.args.begin(), c.args.end());

        EXPECT_EQ(ExitCode(ParseCommandLine(static_cast<int>(all.size()), Argv(all), settings)),
                  c.verdict);
        // The loop below indexes both lists with one counter, so the sizes must agree before it
        // starts.
        ASSERT_EQ(dialogs.boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(dialogs.boxes[i].caption, c.boxes[i].first);
            EXPECT_EQ(dialogs.boxes[i].text, c.boxes[i].second);
            EXPECT_EQ(dialogs.boxes[i].icon,
                      c.boxes[i].first == "Error" ? BoxIcon::Error : BoxIcon::Information);
        }
        // A launch that ends here leaves no parameter array, even where an archive was given, as
        // in "-lv Tool.kiv".
        EXPECT_EQ(settings.Parameters, nullptr);
    }
}

// Only the exact words --help and --version, where the archive would stand, are GNU requests;
// the documented options keep their meaning, and so does everything after the archive.
TEST_F(ParseCommandLineTest, GnuRequestsAreTheExactWordsWhereTheArchiveWouldStand) {
    const std::string help = HelpText("kivloader");
    const std::string version = std::string("kivloader ") + kLoaderVersion + "\n";
    const struct {
        std::vector<std::string> args;
        std::optional<int> answer;
        std::string out;
    } cases[] = {
        {{"--help"}, 0, help},
        {{"--version"}, 0, version},
        {{"-d", "--help"}, 0, help},
        {{"-i", "/l", "-#note", "--version"}, 0, version},
        {{"--help", "--version"}, 0, help},
        {{"-h", "--help"}, std::nullopt, ""},
        {{"-v", "--version"}, std::nullopt, ""},
        {{"-x", "--help"}, std::nullopt, ""},
        {{"Tool.kiv", "--help"}, std::nullopt, ""},
        {{"--helpme"}, std::nullopt, ""},
        {{"--help=all"}, std::nullopt, ""},
        {{"--HELP"}, std::nullopt, ""},
        {{"-help"}, std::nullopt, ""},
        {{"//help"}, std::nullopt, ""},
        {{}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        std::vector<std::string> all = {"/usr/bin/kivloader"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStdout();
        const std::optional<int> answer = AnswerGnuRequest(static_cast<int>(all.size()), Argv(all));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// The name is cut at the last slash and keeps its dots, as "kiv.loader" shows. "100%s" must appear
// in the usage text unchanged, so the name may not serve as a format string.
TEST_F(ParseCommandLineTest, ProgramFileNameIsTheFileNameOfArgumentZero) {
    const std::pair<std::string, std::string> cases[] = {
        {"build/kivloader", "kivloader"},
        {"kivloader", "kivloader"},
        {"/opt/kiv/kiv.loader", "kiv.loader"},
        {"./100%s", "100%s"},
    };
    for (const auto& [argv0, name] : cases) {
        SCOPED_TRACE(argv0);
        ResetSettings();
        dialogs.boxes.clear();
        // "-h" makes the name visible in a box without needing an archive; its verdict is 2.
        EXPECT_EQ(ExitCode(ParseCommandLine(2, Argv({argv0, "-h"}), settings)), 2);
        EXPECT_EQ(settings.ProgramFileName, name);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, ExpectedUsage(name));
    }
}

// With a count of 0, argument zero is the null that ends the array, so neither the name nor the
// options may be read from it. The launch ends as if no archive was given, with an empty program
// name.
TEST_F(ParseCommandLineTest, WithoutArgumentZeroTheArchiveIsMissing) {
    char* const argv[] = {nullptr};
    EXPECT_EQ(ExitCode(ParseCommandLine(0, argv, settings)), 1);
    EXPECT_EQ(settings.ProgramFileName, "");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Error:\tArchive File not specified\n\t\n");
}

TEST_F(ParseCommandLineTest, DebugRunTracesTheNamesAndEntersTheArchiveFolder) {
    TempDir temp;
    const std::string folder = temp / "100% sure";
    std::filesystem::create_directories(folder);
    const std::string archive = folder + "/x%d.kiv";

    testing::internal::CaptureStdout();
    const int verdict =
        ExitCode(ParseCommandLine(4, Argv({"kivloader", "-d", archive, "%s"}), settings));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(verdict, 0);
    EXPECT_TRUE(ProcessState.isDebug);
    EXPECT_EQ(ParameterTexts(settings), std::vector<std::u16string>{u"%s"});
    const std::string working = std::filesystem::canonical(folder).string();
    EXPECT_EQ(std::filesystem::current_path().string(), working);
    EXPECT_EQ(out, std::string("KIV Loader: Version ") + kLoaderVersion +
                       "\n"
                       "KIV File Name: " +
                       archive +
                       "\n"
                       "KIV BaseFile: x%d\n"
                       "KIV BaseFileExtension: kiv\n"
                       "KIV BaseFilePath: " +
                       folder +
                       "/\n"
                       "KIV WorkingPath: " +
                       working + "\n");
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A folder that cannot be entered does not end the launch: the verdict is still 0 and the settings
// keep the path as given.
TEST_F(ParseCommandLineTest, MissingArchiveFolderLeavesTheCurrentDirectory) {
    const std::filesystem::path before = std::filesystem::current_path();
    EXPECT_EQ(
        ExitCode(ParseCommandLine(2, Argv({"kivloader", "/no/such/folder/Tool.kiv"}), settings)),
        0);
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(settings.BaseFilePath, "/no/such/folder/");
}

// ---- ConsoleControlHandler ----------------------------------------------------------------------

TEST_F(ParseCommandLineTest, ConsoleControlHandlerTracesAndAnswersEachEvent) {
    // Goes with just the three events that are answered true. For CTRL+C and CTRL+BREAK that
    // answer keeps the console's default handler, which ends the process, from running.
    const std::string hint =
        "   The loader can only be closed by closing the managed application.\n";
    // The values 3 and 4 lie in the gap between the close and logoff events. Like -1 they are
    // answered false without a trace.
    const struct {
        int event;
        bool handled;
        std::string trace;
    } cases[] = {
        {CTRL_C_EVENT, true, "E: CTRL+C received!\n" + hint},
        {CTRL_BREAK_EVENT, true, "E: CTRL+BREAK received!\n" + hint},
        {CTRL_CLOSE_EVENT, true, "E: Program being closed!\n" + hint},
        {CTRL_LOGOFF_EVENT, false, "E: User is logging off!\n"},
        {CTRL_SHUTDOWN_EVENT, false, "E: System is being shutdown!\n"},
        {3, false, ""},
        {4, false, ""},
        {-1, false, ""},
    };
    // The traces appear in debug mode only; without it each captured text would be empty.
    ProcessState.isDebug = true;
    for (const auto& c : cases) {
        SCOPED_TRACE("event " + std::to_string(c.event));
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConsoleControlHandler(c.event), c.handled);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.trace);
    }
}

}  // namespace

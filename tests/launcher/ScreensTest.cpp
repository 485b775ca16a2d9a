#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "core/ProcessState.h"
#include "launcher/Screens.h"
#include "tests/launcher/ExpectedScreens.h"
#include "tests/launcher/LauncherTest.h"

using namespace kiv;

// What the version screen names as its system on the system the tests were built for.
#ifdef _WIN32
constexpr char kExpectedSystemName[] = "WINDOWS";
#else
constexpr char kExpectedSystemName[] = "LINUX";
#endif

namespace {

using ScreensTest = LauncherTest;

// getline drops the line ends, and a final one opens no further line: "a\n\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(ScreensTest, UsageNamesTheProgramTwice) {
    // The last name would give itself away if the text were used as a printf format.
    for (const std::string name : {"kivloader", "kiv loader.bin", "100%s"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(UsageText(name), ExpectedUsage(name));
    }
}

TEST_F(ScreensTest, VersionScreenHasItsFiveLineBlock) {
    const std::string text = VersionText("kivloader");
    const std::string head = std::string("\nkivloader Version ") + kLoaderVersion + "\n\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_EQ(text.substr(text.size() - 2), "\n\n");

    const std::vector<std::string> lines = Lines(text.substr(head.size()));
    ASSERT_EQ(lines.size(), 6u);  // the block and the empty last line
    for (std::size_t i : {0u, 2u, 3u, 4u}) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
        ASSERT_GT(lines[i].size(), 11u);
        EXPECT_EQ(lines[i][9], ':');
        EXPECT_EQ(lines[i][10], ' ');
        EXPECT_EQ(lines[i].find(':'), 9u);
    }
    EXPECT_EQ(lines[0].substr(0, 10), "Copyright:");
    EXPECT_EQ(lines[1].substr(0, 11), std::string(11, ' '));
    EXPECT_NE(lines[1][11], ' ');
    EXPECT_TRUE(
        std::regex_match(lines[3], std::regex(" Compiled: [0-2][0-9]:[0-5][0-9]:[0-5][0-9] - "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                                              "Nov|Dec) [ 0-3][0-9] [0-9]{4}")))
        << lines[3];
    EXPECT_EQ(lines[4], std::string("   ANSI-C: no, OS: ") + kExpectedSystemName);
    EXPECT_EQ(lines[5], "");
}

TEST_F(ScreensTest, NormalModeShowsBoxesDebugModeWritesText) {
    const struct {
        void (*show)(const std::string&);
        const char* caption;
        std::string text;
    } screens[] = {
        {ShowUsage, "Usage", UsageText("kivloader")},
        {ShowVersion, "Version", VersionText("kivloader")},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.caption);
        dialogs.boxes.clear();
        // Set on each pass, because the pass before left debug mode on.
        ProcessState.isDebug = false;
        testing::internal::CaptureStdout();
        screen.show("kivloader");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, screen.caption);
        EXPECT_EQ(dialogs.boxes[0].text, screen.text);
        EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Information);

        dialogs.boxes.clear();
        ProcessState.isDebug = true;
        testing::internal::CaptureStdout();
        screen.show("kivloader");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), screen.text);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// The help text is our own and must stay true: it names every option letter and every setting the
// loader reads, the two GNU words, and nothing of the usage screen's note on -l and satellites
// (they load without it).
TEST_F(ScreensTest, HelpTextNamesEveryOptionAndSetting) {
    const std::string help = HelpText("kiv.loader");
    EXPECT_EQ(help.rfind("Usage: kiv.loader [-d] Archive", 0), 0u) << help;
    for (const char* c = kOptionLetters; *c; ++c)
        EXPECT_NE(help.find(std::string("  -") + *c), std::string::npos) << *c;
    for (const char* word : {"--help", "--version", "KIV_RUNTIME_LIBRARY", "KIV_RUNTIME_ROOT",
                             "KIV_MAX_ASSEMBLY_SIZE", "kivpack --help", kProductUrl})
        EXPECT_NE(help.find(word), std::string::npos) << word;
#ifndef _WIN32
    for (const char* word : {"DISPLAY", "WAYLAND_DISPLAY", "PATH", "kivloader(1)", "kiv(5)"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
#endif
    EXPECT_EQ(help.find("satellite"), std::string::npos);
    EXPECT_EQ(help.find("necessar"), std::string::npos);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 86u) << line;
    EXPECT_EQ(help.back(), '\n');
}

}  // namespace

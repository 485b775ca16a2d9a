/*
 * Checks message boxes by putting shell scripts named like zenity, kdialog and xmessage on PATH,
 * then reading the files they leave to learn which one ran and what it was given. Where no dialog
 * can be shown, captured standard error is compared instead. Line breaking and the program search
 * are also called directly, and the last test uses FakeDialogs to see what arrives from the
 * managed side. Environment, locale and current folder belong to the whole process, so tests put
 * them back and must not run side by side in one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Programs.h"
#include "platform/posix/DialogText.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Sets or removes an environment variable for the life of the object.
class ScopedVariable {
  public:
    // nullopt removes the variable, while an empty string sets it to an empty value; the tests
    // need both. The name is kept as a pointer and must outlive the object, as a string literal
    // does.
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv(name))
            m_saved = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Objects in one scope are destroyed in reverse order, so two of them for the same variable
    // would still end at the first saved value.
    ~ScopedVariable() {
        if (m_saved) {
            setenv(m_name, m_saved->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    // A copy would restore the variable a second time, perhaps after someone else had changed it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* m_name;
    // Empty when the variable did not exist before; the destructor then removes it rather than
    // leaving it set to nothing.
    std::optional<std::string> m_saved;
};

// Treats zero as the end of a part, not as a separator: the bytes "a", 0, 0 give "a" and an empty
// string. Empty arguments thus survive, and bytes after the last zero are dropped.
std::vector<std::string> SplitAtZeros(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(bytes.substr(start, end - start));
    return parts;
}

// A folder of stand-ins for the dialog programs: each records its arguments (and its input),
// takes a moment as a user would, marks that it finished and exits with the status given.
class FakeDialogPrograms {
  public:
    // Arguments are recorded with a zero after each, since the texts contain line breaks
    // themselves. The script calls cat and sleep by full path because the tests replace PATH. The
    // .done file is written last, after the pause, so a box that returned without waiting would be
    // caught. The folder's path goes between single quotes and must not contain one.
    void Add(const std::string& name, int exitStatus = 0) {
        const std::string record = m_folder / name;
        WriteFile(m_folder / name + ".sh",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                      record +
                      ".args'\n"
                      "/bin/cat > '" +
                      record +
                      ".input'\n"
                      "/bin/sleep 0.2\n"
                      ": > '" +
                      record +
                      ".done'\n"
                      "exit " +
                      std::to_string(exitStatus) + "\n");
        std::filesystem::rename(m_folder / name + ".sh", m_folder / name);
        // Without the execute permission the script could not be started as a program.
        chmod((m_folder / name).c_str(), 0755);
    }
    std::string Folder() const { return m_folder.Path(); }
    // True once the script has read its input to the end and finished its pause, whatever exit
    // status it then returns.
    bool Ran(const std::string& name) const {
        return std::filesystem::exists(m_folder / name + ".done");
    }
    // Holds the arguments after the program name, as "$@" leaves that out. The record exists only
    // once the program has started.
    std::vector<std::string> Arguments(const std::string& name) const {
        return SplitAtZeros(ReadFile(m_folder / name + ".args"));
    }
    // The script reads until end of input, so a caller that left the pipe open would hang here
    // rather than fail.
    std::string Input(const std::string& name) const {
        return ReadFile(m_folder / name + ".input");
    }

  private:
    TempDir m_folder;
};

// Gathers what a shell, a format string, an option parser or a markup reader might alter:
// backslashes, "%s", a line starting with "-x", quotes and tags. It must arrive as plain text.
const char kText[] = "Error:\tC:\\new 100%s \\\\server\n\t-x \"quoted\" <b>not bold</b>\n";
// The same text with every backslash doubled, because zenity interprets escapes in --text:
// "C:\new" would otherwise show a line break after "C:".
const char kZenityText[] =
    "Error:\tC:\\\\new 100%s \\\\\\\\server\n\t-x \"quoted\" <b>not bold</b>\n";

TEST(Dialogs, DesktopDialogRunsThePreferredProgramWithAnArgumentVector) {
    // Together the rows fix the order of preference: zenity, then kdialog, then xmessage. zenity
    // and kdialog receive the text as an argument, so their input is empty; xmessage reads it from
    // standard input through "-file -".
    const struct {
        std::vector<std::string> installed;
        BoxIcon icon;
        std::string used;
        std::vector<std::string> arguments;
        std::string input;
    } cases[] = {
        {{"zenity", "kdialog", "xmessage"},
         BoxIcon::Error,
         "zenity",
         {"--error", "--title=Error", std::string("--text=") + kZenityText, "--no-markup"},
         ""},
        {{"zenity"},
         BoxIcon::Information,
         "zenity",
         {"--info", "--title=Error", std::string("--text=") + kZenityText, "--no-markup"},
         ""},
        {{"kdialog", "xmessage"},
         BoxIcon::Error,
         "kdialog",
         {"--title", "Error", "--error", kText},
         ""},
        {{"kdialog"}, BoxIcon::Information, "kdialog", {"--title", "Error", "--msgbox", kText}, ""},
        {{"xmessage"},
         BoxIcon::Error,
         "xmessage",
         {"-title", "Error", "-center", "-buttons", "OK:0", "-default", "OK", "-file", "-"},
         kText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("installed: " + testing::PrintToString(c.installed));
        FakeDialogPrograms programs;
        for (const std::string& name : c.installed)
            programs.Add(name);
        // The first folder does not exist, so the search has to carry on to the next. Replacing
        // the whole PATH also hides real dialog programs of the machine.
        ScopedVariable path("PATH", "/nonexistent:" + programs.Folder());
        // No such display has to exist, as the scripts never connect to one; the variable only has
        // to be non-empty.
        ScopedVariable display("DISPLAY", ":99");

        testing::internal::CaptureStderr();
        Dialogs::Current().MessageBox(kText, "Error", c.icon);
        // A dialog that worked must not be followed by the standard error fallback.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        EXPECT_TRUE(programs.Ran(c.used)) << "the box returns only after the dialog closed";
        EXPECT_EQ(programs.Arguments(c.used), c.arguments);
        EXPECT_EQ(programs.Input(c.used), c.input);
        // Less preferred programs must not be tried once one has shown the box, or the user would
        // see it twice.
        for (const std::string& name : c.installed) {
            if (name != c.used) {
                EXPECT_FALSE(programs.Ran(name)) << name;
            }
        }
    }
}

// A box must fit the screen: zenity's label grows with its text, so a long text goes into its
// scrolling text view (a window of a fixed size), and a line too long for the label comes broken;
// xmessage gets its lines broken, as it breaks none itself.
TEST(Dialogs, LongTextsAreLaidOutToFitTheScreen) {
    // One heading and 40 frames make 41 lines, too many for the label. The text view takes them
    // through standard input, unchanged.
    std::string frames = "Error:\tSystem.Exception: deep\n";
    for (int i = 0; i < 40; ++i)
        frames += "  at Deep.Call" + std::to_string(i) +
                  " () [0x00001] in Deep.cs:" + std::to_string(i) + "\n";
    const std::string longPath = "Error:\tUnable to open \"/" + std::string(150, 'p') + "\"\n";
    // The run from the quote to the closing quote is 2 + 150 + 1 = 153 characters, broken into 72
    // + 72 + 9. The first piece is the quote, the slash and 70 letters. The limit counts from the
    // start of the run, so the words before it stay on the first line.
    const std::string brokenPath = "Error:\tUnable to open \"/" + std::string(70, 'p') + "\n" +
                                   std::string(72, 'p') + "\n" + std::string(8, 'p') + "\"\n";
    // Both long words with their blank would take 121 columns, so xmessage's text breaks at that
    // blank, which disappears. The second line, 62 columns with " x", fits.
    const std::string paragraph = std::string(60, 'w') + " " + std::string(60, 'w') + " x\n";
    const struct {
        std::string installed;
        std::string text;
        BoxIcon icon;
        std::vector<std::string> arguments;
        std::string input;
    } cases[] = {
        {"zenity",
         frames,
         BoxIcon::Error,
         {"--text-info", "--title=Error", "--width=720", "--height=520", "--window-icon=error"},
         frames},
        {"zenity",
         frames,
         BoxIcon::Information,
         {"--text-info", "--title=Error", "--width=720", "--height=520", "--window-icon=info"},
         frames},
        {"zenity",
         longPath,
         BoxIcon::Error,
         {"--error", "--title=Error", "--text=" + brokenPath, "--no-markup"},
         ""},
        {"xmessage",
         paragraph,
         BoxIcon::Error,
         {"-title", "Error", "-center", "-buttons", "OK:0", "-default", "OK", "-file", "-"},
         std::string(60, 'w') + "\n" + std::string(60, 'w') + " x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed + ": " + c.text.substr(0, 40));
        FakeDialogPrograms programs;
        programs.Add(c.installed);
        ScopedVariable path("PATH", programs.Folder());
        ScopedVariable display("DISPLAY", ":99");
        Dialogs::Current().MessageBox(c.text, "Error", c.icon);
        // Stops the case if nothing ran, as the records read below would then be absent.
        ASSERT_TRUE(programs.Ran(c.installed));
        EXPECT_EQ(programs.Arguments(c.installed), c.arguments);
        EXPECT_EQ(programs.Input(c.installed), c.input);
    }
}

TEST(Dialogs, WrapLinesBreaksAtTheLastBlankThatFitsOrInsideARun) {
    // Needed for the rows beyond ASCII: in the "C" locale their bytes would not be decoded into
    // characters with a width.
    std::setlocale(LC_ALL, "C.UTF-8");
    // For example, with 9 columns "one two" takes 7 and adding "three" would make 13, so the line
    // breaks there; "three four" is 10 and breaks too. The row with a wide character and a single
    // column shows that a line takes at least one character even if it does not fit, or wrapping
    // would never advance.
    const struct {
        const char* text;
        std::size_t columns;
        const char* expected;
    } cases[] = {
        {"", 10, ""},
        {"short\nlines\n", 10, "short\nlines\n"},
        {"exactly10!", 10, "exactly10!"},
        {"one two three four", 9, "one two\nthree\nfour"},
        // A run without a blank breaks after the last character that fits.
        {"abcdefghijklmnop", 5, "abcde\nfghij\nklmno\np"},
        {"ab abcdefghij", 5, "ab\nabcde\nfghij"},
        // Leading blanks are indentation, not a place to break.
        {"    abcdefgh", 6, "    ab\ncdefgh"},
        // A tab reaches the next multiple of 8.
        {"Error:\tvalue is long", 12, "Error:\nvalue is\nlong"},
        {"\t\tx", 16, "\t\t\nx"},
        // A blank that does not fit is where the line breaks; it goes.
        {"abcde fgh", 5, "abcde\nfgh"},
        // Characters of the charset are never cut; a wide one takes two columns.
        {"\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC", 3, "\xC3\xBC\xC3\xBC\xC3\xBC\n\xC3\xBC"},
        {"\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97", 4, "\xE5\xAD\x97\xE5\xAD\x97\n\xE5\xAD\x97"},
        {"\xE5\xAD\x97x", 1, "\xE5\xAD\x97\nx"},
        // A byte that starts no character takes one column and stays.
        {"\xFF\xFF\xFF", 2, "\xFF\xFF\n\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.columns));
        EXPECT_EQ(WrapLines(c.text, c.columns), c.expected);
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(CountLines(""), 0u);
    // Only the runs without a blank that are too wide break; lines otherwise stay as they are.
    EXPECT_EQ(BreakLongRuns("ab cdefgh\tij klmnopq\nrstuvw", 3),
              "ab cde\nfgh\tij klm\nnop\nq\nrst\nuvw");
    // The longest runs, "words," and "longer", have exactly 6 characters, so a run that just fits
    // is left whole.
    EXPECT_EQ(BreakLongRuns("a line of many short words, longer than the limit", 6),
              "a line of many short words, longer than the limit");
    // A final line end closes its line and does not start another, whereas an empty line in the
    // middle counts.
    EXPECT_EQ(CountLines("a"), 1u);
    EXPECT_EQ(CountLines("a\n"), 1u);
    EXPECT_EQ(CountLines("a\n\nb"), 3u);
}

TEST(Dialogs, WithoutADialogTheBoxGoesToStandardErrorWithoutWaiting) {
    // An empty DISPLAY counts as none, just like an unset one. The meaning of an exit status
    // depends on the program: 1 from zenity is a box the user dismissed, so nothing is printed,
    // while 1 from xmessage is a failure and the text goes to standard error. A missing line end
    // is added, but an empty text gets no line of its own.
    const struct {
        const char* display;
        const char* wayland;
        std::vector<std::pair<std::string, int>> installed;  // program, exit status
        std::string text;
        std::string expected;
    } cases[] = {
        {nullptr, nullptr, {{"zenity", 0}}, kText, std::string("[Error]\n") + kText},
        {"", "", {{"zenity", 0}}, "no line end", "[Error]\nno line end\n"},
        {":0", nullptr, {}, "", "[Error]\n"},
        {nullptr, "wayland-0", {}, "x\n", "[Error]\nx\n"},
        {":0", nullptr, {{"zenity", 5}}, "zenity failed\n", "[Error]\nzenity failed\n"},
        {":0", nullptr, {{"xmessage", 1}}, "no display\n", "[Error]\nno display\n"},
        {":0", nullptr, {{"zenity", 1}}, "dismissed\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + testing::PrintToString(c.text));
        FakeDialogPrograms programs;
        for (const auto& [name, status] : c.installed)
            programs.Add(name, status);
        ScopedVariable path("PATH", programs.Folder());
        // Keeps unset and empty apart, and avoids building a string from a null pointer, which is
        // undefined.
        ScopedVariable display("DISPLAY",
                               c.display ? std::optional<std::string>(c.display) : std::nullopt);
        ScopedVariable wayland("WAYLAND_DISPLAY",
                               c.wayland ? std::optional<std::string>(c.wayland) : std::nullopt);

        testing::internal::CaptureStderr();
        Dialogs::Current().MessageBox(c.text, "Error", BoxIcon::Error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
        // Without DISPLAY the installed program must not even be started. The row with only a
        // Wayland display gets here too, but lists no programs, so nothing is checked for it.
        if (!c.display || !*c.display) {
            for (const auto& [name, status] : c.installed)
                EXPECT_FALSE(programs.Ran(name));
        }
    }
}

// An empty or relative PATH entry would find a program in the current folder (for the loader: the
// archive's): only absolute folders are searched.
TEST(Dialogs, OnlyAbsoluteFoldersOfThePathAreSearched) {
    FakeDialogPrograms programs;
    programs.Add("zenity");
    const std::filesystem::path saved = std::filesystem::current_path();
    // From inside this folder, any empty or relative entry that was searched would find the
    // script, so finding nothing proves those entries are skipped.
    std::filesystem::current_path(programs.Folder());
    for (const std::string path : {"", ":", ".", "::.", "relative:./"}) {
        SCOPED_TRACE("PATH=" + path);
        ScopedVariable searched("PATH", path);
        ScopedVariable display("DISPLAY", ":99");
        EXPECT_EQ(FindProgram("zenity"), "");
        testing::internal::CaptureStderr();
        Dialogs::Current().MessageBox("x\n", "Error", BoxIcon::Error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Error]\nx\n");
        EXPECT_FALSE(programs.Ran("zenity"));
    }
    // Reached even when a check in the loop fails, as EXPECT carries on. With the old folder back,
    // only the absolute entry can lead to the script.
    std::filesystem::current_path(saved);
    // The empty entry between the two colons is skipped without ending the search, so the folder
    // after it is still found.
    ScopedVariable searched("PATH", "/nonexistent::" + programs.Folder());
    EXPECT_EQ(FindProgram("zenity"), programs.Folder() + "/zenity");
}

TEST(Dialogs, ManagedSideBoxesArriveConverted) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // The "e" of the first expected text is a literal of its own, because it is a hex digit and
    // would be read as part of the escape before it. Among the icons, 0x11 gives Error despite its
    // extra low bit, but 48 (0x30) gives Information although it contains 0x10, so testing that
    // single bit would not do. Null strings arrive as empty ones.
    const struct {
        const char16_t* text;
        const char16_t* caption;
        int icon;
        std::string expectedText, expectedCaption;
        BoxIcon expectedIcon;
    } cases[] = {
        {u"Gr\u00FC\u00DFe", u"Managed Error", 16,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Managed Error", BoxIcon::Error},
        {u"Done.", u"Info", 64, "Done.", "Info", BoxIcon::Information},
        {u"x", u"Info", 0x11, "x", "Info", BoxIcon::Error},
        {u"x", u"Info", 48, "x", "Info", BoxIcon::Information},
        {nullptr, nullptr, 16, "", "", BoxIcon::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("icon " + std::to_string(c.icon));
        // A new object for each case, so the count below covers this call alone.
        FakeDialogs dialogs;
        KivMessageBox(c.text, c.caption, c.icon);
        // Must stop the test on failure, since the next lines read the first box.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, c.expectedText);
        EXPECT_EQ(dialogs.boxes[0].caption, c.expectedCaption);
        EXPECT_EQ(dialogs.boxes[0].icon, c.expectedIcon);
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace

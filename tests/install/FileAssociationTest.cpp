#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/ProcessState.h"
#include "install/FileAssociation.h"
#include "tests/support/InstallSandbox.h"
#include "tests/support/Process.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// The full path of an installed program, or empty.
std::string ProgramPath(const std::string& name) {
    // The first folder with an executable of that name wins. Callers take an empty result to mean
    // that the tool is not there and leave out the checks that need it.
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(folder) + name).c_str(), X_OK) == 0)
            return folder + name;
    return {};
}

// The value of `key` in a desktop entry's text.
std::string DesktopValue(const std::string& entry, const std::string& key) {
    // The newline in front ties the key to the start of a line, so "Exec" is not found inside
    // "TryExec". A key on the very first line would be missed, but a desktop entry begins with its
    // group header.
    const std::size_t at = entry.find("\n" + key + "=");
    if (at == std::string::npos)
        return "<absent>";
    // The value starts after the newline, the key and the '=', which is 6 characters on for
    // "Exec". If no newline follows, the count becomes huge and substr takes the rest of the text.
    const std::size_t start = at + key.size() + 2;
    return entry.substr(start, entry.find('\n', start) - start);
}

TEST(FileAssociation, ExecQuotesThePathSoThatExactlyThatFileIsStarted) {
    struct Case {
        std::string folder;  // below the test's folder; the program is "<folder>/kivloader"
        std::string options;
        // Two layers of escaping meet here. Quoting the argument puts a backslash before a double
        // quote, a backslash, '$' or a backtick, and the file format then doubles every backslash.
        // A '$' thus ends up behind two backslashes, and one backslash in the path becomes four. A
        // '%' is doubled so that it does not start a field code.
        std::string exec;   // as it stands in the file, "T" standing for the test's folder
        bool glibLaunches;  // GLib checks the path before it undoes "%%", so it refuses those
    } cases[] = {
        {"plain", "", R"("T/plain/kivloader" %f)", true},
        {"with blanks", "-d ", R"("T/with blanks/kivloader" -d %f)", true},
        {"both options", "-d -l ", R"("T/both options/kivloader" -d -l %f)", true},
        {R"(double"quote)", "", R"("T/double\\"quote/kivloader" %f)", true},
        {"single'quote", "", R"("T/single'quote/kivloader" %f)", true},
        {R"(back\slash)", "", R"("T/back\\\\slash/kivloader" %f)", true},
        {"dollar$HOME", "", R"("T/dollar\\$HOME/kivloader" %f)", true},
        {"back`tick`", "", R"("T/back\\`tick\\`/kivloader" %f)", true},
        {"100%", "-l ", R"("T/100%%/kivloader" -l %f)", false},
        {"percent%f", "", R"("T/percent%%f/kivloader" %f)", false},
        {"all \"'\\$`;&|<>*?#()~=", "-d ", R"("T/all \\"'\\\\\\$\\`;&|<>*?#()~=/kivloader" -d %f)",
         true},
    };
    TempDir dir;
    const std::string gio = ProgramPath("gio");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string program = dir / c.folder + "/kivloader";
        std::string expected = c.exec;
        // Only the first 'T' is replaced, the one right after the opening quote. The test's folder
        // goes in unescaped, so its own path must not contain characters that need quoting.
        expected.replace(expected.find('T'), 1, dir.Path());
        EXPECT_EQ(DesktopExecValue(program, c.options), expected);
        if (gio.empty() || !c.glibLaunches)
            continue;

        // The real check: a desktop launcher starts a probe at that path with these arguments.
        std::filesystem::create_directories(dir / c.folder);
        // The script writes its own path and each argument on separate lines, so an argument that
        // was split, joined or altered changes the output.
        WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$KIV_PROBE_OUT\"\n");
        // Without the execute bit the launcher could not start the script.
        chmod(program.c_str(), 0755);
        WriteFile(dir / "probe.desktop", "[Desktop Entry]\nType=Application\nName=Probe\nExec=" +
                                             DesktopExecValue(program, c.options) + "\n");
        const std::string out = dir / "probe.out";
        // Output left by the previous row would end the wait below at once and be compared in
        // place of this row's.
        std::filesystem::remove(out);
        ProcessOptions options;
        options.environment["KIV_PROBE_OUT"] = out;
        options.environment["DISPLAY"] = std::nullopt;
        const ProcessResult launched =
            RunProcess({gio, "launch", dir / "probe.desktop", dir / "my file.kiv"}, options);
        ASSERT_EQ(launched.exitCode, 0) << launched.err;
        // An exit code of 0 only tells that the launch succeeded; the probe may still be running.
        // The wait is at most 100 x 50 ms, or 5 seconds.
        for (int i = 0; i < 100 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Options are separate arguments: "-d -l " arrives as "-d" and "-l".
        std::string wanted = program + "\n";
        std::size_t start = 0;
        const std::string opts = c.options;
        // Relies on a blank after each option, the last one included. For "-d -l " the pieces are
        // found at 0 and 3, and start then reaches 6, the length of the text, which ends the loop.
        while (start < opts.size()) {
            const std::size_t end = opts.find(' ', start);
            wanted += opts.substr(start, end - start) + "\n";
            start = end + 1;
        }
        // The file name contains a blank, so this line also proves that %f arrives as one
        // argument.
        wanted += dir / "my file.kiv" + "\n";
        EXPECT_EQ(ReadFile(out), wanted);
    }
}

// Each test gets a new fixture and with it a new sandbox. The paths below are where the tests
// expect the files, so they have to follow any change in how registration names them.
class Association : public testing::Test {
  protected:
    std::string Package() const { return sandbox.DataHome() + "/mime/packages/kiv-loader-kiv.xml"; }
    // The file name is the program identifier given to RegisterFileType with ".desktop" added, and
    // mimeapps.list refers to it by the same name.
    std::string Entry() const { return sandbox.DataHome() + "/applications/KIV.Loader.1.desktop"; }
    std::string MimeApps() const { return sandbox.ConfigHome() + "/mimeapps.list"; }

    InstallSandbox sandbox;
};

TEST_F(Association, RegisterWritesTheTypeTheEntryAndTheDefaultAndUnregisterTakesThemAway) {
    // Stands for a user's existing file, with a comment, another type's default and an association
    // list that already names the loader beside a second program. Apart from the loader's own
    // items, all of it has to survive.
    const std::string others =
        "# the user's own\n[Default Applications]\ntext/plain=editor.desktop\n\n"
        "[Added Associations]\napplication/x-kiv=viewer.desktop;KIV.Loader.1.desktop;\n";
    std::filesystem::create_directories(sandbox.ConfigHome());
    WriteFile(MimeApps(), others);

    // The extension is accepted with or without its dot and must give the same files. The second
    // round also shows that a repeated registration does not add a second default line.
    for (const std::string extension : {"kiv", ".kiv"}) {  // registering again changes nothing
        SCOPED_TRACE(extension);
        ASSERT_TRUE(RegisterFileType(extension, "KIV.Loader.1", "/opt/kiv/kivloader", "-d -l "));
        const std::string package = ReadFile(Package());
        EXPECT_NE(package.find("<mime-type type=\"application/x-kiv\">"), std::string::npos);
        EXPECT_NE(package.find("<glob pattern=\"*.kiv\"/>"), std::string::npos);
        const std::string entry = ReadFile(Entry());
        EXPECT_EQ(DesktopValue(entry, "Exec"), "\"/opt/kiv/kivloader\" -d -l %f");
        EXPECT_EQ(DesktopValue(entry, "MimeType"), "application/x-kiv;");
        EXPECT_EQ(DesktopValue(entry, "Terminal"), "true") << "debug mode talks on a terminal";
        // The new default goes to the end of its group's lines, before the blank line, and the
        // group that follows is left alone.
        EXPECT_EQ(ReadFile(MimeApps()),
                  "# the user's own\n[Default Applications]\ntext/plain=editor.desktop\n"
                  "application/x-kiv=KIV.Loader.1.desktop\n\n"
                  "[Added Associations]\napplication/x-kiv=viewer.desktop;KIV.Loader.1.desktop;\n");
    }
    if (const std::string validate = ProgramPath("desktop-file-validate"); !validate.empty()) {
        const ProcessResult valid = RunProcess({validate, Entry()});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    }
    // The globs2 file is generated by update-mime-database from the packages, so finding the
    // pattern there shows that the database was refreshed and not just the package written.
    if (!ProgramPath("update-mime-database").empty()) {
        EXPECT_NE(ReadFile(sandbox.DataHome() + "/mime/globs2").find("application/x-kiv:*.kiv"),
                  std::string::npos);
    }

    UnregisterFileType("kiv");
    EXPECT_FALSE(std::filesystem::exists(Package()));
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    // Only the loader's item is cut from the association list; "viewer.desktop;" keeps its place
    // and its semicolon.
    EXPECT_EQ(ReadFile(MimeApps()),
              "# the user's own\n[Default Applications]\ntext/plain=editor.desktop\n\n"
              "[Added Associations]\napplication/x-kiv=viewer.desktop;\n");
    if (!ProgramPath("update-mime-database").empty()) {
        EXPECT_EQ(ReadFile(sandbox.DataHome() + "/mime/globs2").find("*.kiv"), std::string::npos);
    }
}

// Removal looks up the current default in mimeapps.list and deletes the desktop entry named there,
// whichever program it belongs to. The loader's entry therefore stays once another default has
// replaced it.
TEST_F(Association, UnregisterRemovesWhateverTheAssociationNamesNow) {
    ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kiv/kivloader", ""));
    EXPECT_EQ(DesktopValue(ReadFile(Entry()), "Terminal"), "false");
    // Someone made another application the default since.
    const std::string other = sandbox.DataHome() + "/applications/Other.desktop";
    WriteFile(other, "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\n");
    WriteFile(MimeApps(), "[Default Applications]\napplication/x-kiv=Other.desktop\n");

    UnregisterFileType(".kiv");
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(Package()));
    EXPECT_TRUE(std::filesystem::exists(Entry())) << "not named by the association any more";
    // The group header remains even when its last line has been removed.
    EXPECT_EQ(ReadFile(MimeApps()), "[Default Applications]\n");
}

// The type's package has to be present for removal to begin. Once it is gone, the desktop entry
// and the defaults are left untouched.
TEST_F(Association, WithoutTheTypeNothingIsRemoved) {
    ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kiv/kivloader", ""));
    std::filesystem::remove(Package());
    const std::string mimeApps = ReadFile(MimeApps());
    UnregisterFileType(".kiv");
    EXPECT_TRUE(std::filesystem::exists(Entry()));
    EXPECT_EQ(ReadFile(MimeApps()), mimeApps);
}

TEST_F(Association, RemovalEndsEvenWhenSomethingCannotBeDeleted) {
    ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kiv/kivloader", ""));
    const std::string applications = sandbox.DataHome() + "/applications";
    for (const std::string& folder : {sandbox.DataHome(), sandbox.DataHome() + "/mime",
                                      sandbox.DataHome() + "/mime/packages", sandbox.ConfigHome()})
        chmod(folder.c_str(), 0777);
    chmod(MimeApps().c_str(), 0666);
    chmod(applications.c_str(), 0555);
    bool removed;
    {
        ActAsOrdinaryUser user;
        removed = UnregisterFileType(".kiv");
    }
    chmod(applications.c_str(), 0755);
    EXPECT_TRUE(removed) << "what stays opens nothing";
    EXPECT_TRUE(std::filesystem::exists(Entry())) << "could not be deleted";
    EXPECT_FALSE(std::filesystem::exists(Package()));
    EXPECT_EQ(ReadFile(MimeApps()).find("KIV.Loader.1"), std::string::npos);

    // A package that cannot be removed keeps the association whole, and says so.
    ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kiv/kivloader", ""));
    const std::string packages = sandbox.DataHome() + "/mime/packages";
    const std::string mimeApps = ReadFile(MimeApps());
    chmod(packages.c_str(), 0555);
    std::string error;
    {
        ActAsOrdinaryUser user;
        removed = UnregisterFileType(".kiv", &error);
    }
    chmod(packages.c_str(), 0755);
    EXPECT_FALSE(removed);
    EXPECT_EQ(error, "Unable to remove " + Package() + ": Permission denied");
    EXPECT_TRUE(std::filesystem::exists(Package()));
    EXPECT_TRUE(std::filesystem::exists(Entry()));
    EXPECT_EQ(ReadFile(MimeApps()), mimeApps);
}

TEST_F(Association, AFailedRegistrationLeavesNothingHalfWritten) {
    struct Case {
        const char* what;
        std::string extension, programId, path;
    } cases[] = {
        {"blank in extension", "k v", "KIV.Loader.1", "/opt/kivloader"},
        {"empty extension", ".", "KIV.Loader.1", "/opt/kivloader"},
        {"slash in extension", "a/b", "KIV.Loader.1", "/opt/kivloader"},
        {"slash in identifier", "kiv", "../KIV", "/opt/kivloader"},
        {"blank in identifier", "kiv", "KIV Loader", "/opt/kivloader"},
        {"path not UTF-8", "kiv", "KIV.Loader.1", "/opt/\xff/kivloader"},
        {"control character", "kiv", "KIV.Loader.1", "/opt/\x01/kivloader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(RegisterFileType(c.extension, c.programId, c.path, ""));
        EXPECT_EQ(FilesBelow(sandbox.Folder().Path()), std::vector<std::string>{});
    }

    // Folders the user may not write: the first file fails, nothing else is written.
    std::filesystem::create_directories(sandbox.DataHome());
    std::filesystem::create_directories(sandbox.ConfigHome());
    WriteFile(MimeApps(), "[Default Applications]\ntext/plain=editor.desktop\n");
    chmod(sandbox.DataHome().c_str(), 0555);
    chmod(sandbox.ConfigHome().c_str(), 0777);
    bool registered;
    {
        ActAsOrdinaryUser user;
        registered = RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kivloader", "");
    }
    chmod(sandbox.DataHome().c_str(), 0755);
    EXPECT_FALSE(registered);
    EXPECT_EQ(FilesBelow(sandbox.Folder().Path()),
              std::vector<std::string>{"config/mimeapps.list"});
    EXPECT_EQ(ReadFile(MimeApps()), "[Default Applications]\ntext/plain=editor.desktop\n");

    // The list, written last, fails: the package and the entry written before get back what they
    // held, or go when they were not there.
    std::filesystem::create_directories(sandbox.DataHome() + "/mime/packages");
    WriteFile(Package(), "an older package\n");
    chmod(sandbox.DataHome().c_str(), 0777);
    chmod((sandbox.DataHome() + "/mime").c_str(), 0777);
    chmod((sandbox.DataHome() + "/mime/packages").c_str(), 0777);
    chmod(Package().c_str(), 0666);
    chmod(sandbox.ConfigHome().c_str(), 0555);
    std::string error;
    {
        ActAsOrdinaryUser user;
        registered = RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kivloader", "", &error);
    }
    chmod(sandbox.ConfigHome().c_str(), 0755);
    EXPECT_FALSE(registered);
    EXPECT_NE(error.find("Unable to write " + MimeApps()), std::string::npos) << error;
    EXPECT_EQ(ReadFile(Package()), "an older package\n");
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    EXPECT_EQ(ReadFile(MimeApps()), "[Default Applications]\ntext/plain=editor.desktop\n");
}

// A list or package that is no regular file (a FIFO nobody writes, a link to a device that never
// ends) or larger than any real one is neither waited for nor read, and never replaced: -i fails
// naming it, -u leaves it as it is.
TEST_F(Association, FilesThatCannotBeReadWholeAreNeitherWaitedForNorReplaced) {
    const std::string tooLarge = "Larger than the limit of 16777216 bytes";
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string reason;
    } cases[] = {
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "Not a regular file"},
        {"link to /dev/zero",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "Not a regular file"},
        {"larger than the limit",
         [](const std::string& path) {
             WriteFile(path, "[Default Applications]\n");
             std::filesystem::resize_file(path, (16u << 20) + 1);
         },
         tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.DataHome());
        std::filesystem::remove_all(sandbox.ConfigHome());
        std::filesystem::create_directories(sandbox.ConfigHome());
        alarm(20);  // a read that waits ends the test here rather than never
        c.make(MimeApps());
        std::string error;
        EXPECT_FALSE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kivloader", "", &error));
        EXPECT_EQ(error, "Unable to read " + MimeApps() + ": " + c.reason);
        EXPECT_FALSE(std::filesystem::exists(sandbox.DataHome())) << "nothing is written";

        // Registered while the list was readable: -u ends and leaves the list alone.
        std::filesystem::remove(MimeApps());
        ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kivloader", ""));
        std::filesystem::remove(MimeApps());
        c.make(MimeApps());
        const auto before = std::filesystem::symlink_status(MimeApps()).type();
        UnregisterFileType(".kiv");
        EXPECT_FALSE(std::filesystem::exists(Package()));
        EXPECT_TRUE(std::filesystem::exists(Entry())) << "the list that names it is unread";
        EXPECT_EQ(std::filesystem::symlink_status(MimeApps()).type(), before);

        // The package -u reads: removed unread.
        std::filesystem::remove(MimeApps());
        ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "/opt/kivloader", ""));
        std::filesystem::remove(Package());
        c.make(Package());
        UnregisterFileType(".kiv");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Package())));
        EXPECT_NE(ReadFile(MimeApps()).find("KIV.Loader.1"), std::string::npos)
            << "a package that cannot be read names no application to remove";
        alarm(0);
    }
}

}  // namespace

// Every file the loader reads, replaced by what a hostile or broken environment may put there: a
// FIFO nobody writes, a link to a device that never ends, a file larger than any real one. The
// loader must neither wait for it nor grow without bound: it refuses the file at once, naming it
// and the reason, and ends as that failure ends it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/LoaderRun.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

const char kHelloSource[] = R"(
static class Hello
{
    static int Main()
    {
        System.Console.WriteLine("hello");
        return 4;
    }
}
)";

enum class Kind { Fifo, DevZero, TooLarge };

const char* NameOf(Kind kind) {
    switch (kind) {
        case Kind::Fifo:
            return "a FIFO";
        case Kind::DevZero:
            return "a link to /dev/zero";
        case Kind::TooLarge:
            return "a file larger than the limit";
    }
    return "";
}

// Puts `kind` where `path` is (whatever was there goes).
void MakeHostile(const std::string& path, Kind kind) {
    std::filesystem::remove(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::DevZero:
            std::filesystem::create_symlink("/dev/zero", path);
            break;
        case Kind::TooLarge:
            WriteFile(path, "<?xml version=\"1.0\"?>\n");
            std::filesystem::resize_file(path, (16u << 20) + 1);  // sparse
            break;
    }
}

class HostileFilesE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        m_folder = new TempDir;
        CSharpBuild build;
        build.sources = {kHelloSource};
        build.output = *m_folder / "Hello.exe";
        CompileCSharp(build);
        m_image = ReadFile(build.output);
    }
    static void TearDownTestSuite() {
        delete m_folder;
        m_folder = nullptr;
    }

    // A sandbox with the loader installed and T.kiv in its work folder.
    void Prepare(LoaderSandbox& sandbox) const {
        sandbox.InstallLoader();
        WriteZip(sandbox.Work() + "/T.kiv",
                 {{"T.kiv.manifest",
                   "<KIVLoader><Start Assembly=\"Hello\" Type=\"Hello\"/></KIVLoader>"},
                  {"Hello.exe", m_image}});
    }

    static ProcessResult Run(const LoaderSandbox& sandbox, const std::vector<std::string>& args) {
        ProcessOptions options;
        options.timeoutSeconds = 30;
        return sandbox.Run(args, options);
    }

    static inline TempDir* m_folder = nullptr;
    static inline std::string m_image;
};

// `text` with every `token` replaced by `value`.
std::string Filled(std::string text, const std::string& token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// The reason each kind is refused with.
std::string Reason(Kind kind) {
    return kind == Kind::TooLarge ? "Larger than the limit of 16777216 bytes"
                                  : "Not a regular file";
}

TEST_F(HostileFilesE2E, EveryFileTheLoaderReadsIsRefusedAtOnceAndNamed) {
    const struct {
        const char* file;
        std::function<std::string(const LoaderSandbox&)> path;
        std::vector<std::string> args;
        int exitCode;
        // What the loader says, "{P}" standing for the file's path, "{R}" for the reason; each line
        // of it.
        std::string said;
        std::vector<Kind> kinds;
        bool stays = true;  // the file is left as it is
    } cases[] = {
        {"security policy, normal start",
         [](const LoaderSandbox& s) { return s.PolicyFile(); },
         {"T.kiv"},
         1,
         "COM Exception while parsing security.config ({P}) XML  Unable to read the file: {R}",
         {Kind::Fifo, Kind::DevZero, Kind::TooLarge}},
        // The association is made before the policy is read, and the run ends as -i ends.
        {"security policy, -i",
         [](const LoaderSandbox& s) { return s.PolicyFile(); },
         {"-i"},
         10,
         "COM Exception while parsing security.config ({P}) XML  Unable to read the file: {R}",
         {Kind::Fifo, Kind::DevZero}},
        {"security policy, -u",
         [](const LoaderSandbox& s) { return s.PolicyFile(); },
         {"-u"},
         11,
         "COM Exception while parsing security.config ({P}) XML  Unable to read the file: {R}",
         {Kind::Fifo, Kind::DevZero}},
        {"mimeapps.list, -i",
         [](const LoaderSandbox& s) { return s.ConfigHome() + "/mimeapps.list"; },
         {"-i"},
         10,
         "Unable to install KIV Loader\nUnable to read {P}: {R}",
         {Kind::Fifo, Kind::DevZero, Kind::TooLarge}},
        {"mimeapps.list, -u",
         [](const LoaderSandbox& s) { return s.ConfigHome() + "/mimeapps.list"; },
         {"-u"},
         11,
         "KIV Loader uninstalled",
         {Kind::Fifo, Kind::DevZero}},
        // Removed unread, as -u removes the package.
        {"MIME package, -u",
         [](const LoaderSandbox& s) { return s.DataHome() + "/mime/packages/kiv-loader-kiv.xml"; },
         {"-u"},
         11,
         "KIV Loader uninstalled",
         {Kind::Fifo, Kind::DevZero},
         false},
        {"configuration beside the archive",
         [](const LoaderSandbox& s) { return s.Work() + "/Hello.exe.config"; },
         {"T.kiv"},
         1,
         "Error reading existing app.config file (Hello.exe.config)\n{R}",
         {Kind::Fifo, Kind::DevZero}},
        {"the archive",
         [](const LoaderSandbox& s) { return s.Work() + "/T.kiv"; },
         {"T.kiv"},
         1,
         "Unable to open Archive \"T.kiv\"\nT.kiv: {R}",
         {Kind::Fifo, Kind::DevZero}},
    };
    for (const auto& c : cases) {
        for (const Kind kind : c.kinds) {
            LoaderSandbox sandbox;
            Prepare(sandbox);
            const std::string path = c.path(sandbox);
            MakeHostile(path, kind);
            const auto before = std::filesystem::symlink_status(path).type();
            const ProcessResult run = Run(sandbox, c.args);
            SCOPED_TRACE(std::string(c.file) + " is " + NameOf(kind) + "\n" + Describe(run));
            const std::string said = Filled(Filled(c.said, "{P}", path), "{R}", Reason(kind));
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.exitCode, c.exitCode);
            // Line by line: a report indents the lines after its first.
            for (std::size_t start = 0, end; start < said.size(); start = end + 1) {
                end = std::min(said.find('\n', start), said.size());
                const std::string line = said.substr(start, end - start);
                EXPECT_NE((run.out + run.err).find(line), std::string::npos) << "said: " << line;
            }
            if (c.stays)
                EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
            else
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        }
    }
}

}  // namespace

// The boxes on a real screen: the loader shows a long program error on an X server of 1024x768
// (Xvfb) through the dialog programs; the box must lie inside the screen, the screenshot must show
// its OK button, and a click where the screenshot shows it must close the box and end the loader.
// The screenshots stay in the build tree (tests/e2e/screenshots/) to be looked at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Programs.h"
#include "tests/e2e/LoaderRun.h"
#include "tests/support/Background.h"
#include "tests/support/CSharp.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Throws from a depth of its first argument, with a message that ends in a run of its second
// argument's length without a blank: a long stack, a long unbroken line, or both.
const char kDeepProgram[] = R"(
namespace Deep {
    static class Program {
        static int Main(string[] args) { return Down(int.Parse(args[0]), int.Parse(args[1])); }
        static int Down(int depth, int width) {
            if (depth == 0)
                throw new System.InvalidOperationException(
                    "The data could not be read from /srv/" + new string('x', width));
            return Down(depth - 1, width) + 1;
        }
    }
}
)";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    std::string Describe() const {
        return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
               "+" + std::to_string(y);
    }
};

// A picture read from a binary PPM (P6, 8 bits a channel), as ImageMagick writes it.
class Picture {
  public:
    static std::optional<Picture> ReadPpm(const std::string& bytes) {
        std::istringstream in(bytes);
        std::string magic;
        int width = 0, height = 0, maximum = 0;
        in >> magic >> width >> height >> maximum;
        in.get();  // the one blank after the header
        const std::size_t size = static_cast<std::size_t>(width) * height * 3;
        if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0 || !in)
            return std::nullopt;
        const auto start = static_cast<std::size_t>(in.tellg());
        if (bytes.size() < start + size)
            return std::nullopt;
        Picture picture;
        picture.m_width = width;
        picture.m_height = height;
        picture.m_pixels = bytes.substr(start, size);
        return picture;
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // How far the colours of two points lie apart: the sum of the three channels' differences.
    int Distance(int x1, int y1, int x2, int y2) const {
        int sum = 0;
        for (int channel = 0; channel < 3; ++channel)
            sum += std::abs(At(x1, y1, channel) - At(x2, y2, channel));
        return sum;
    }

  private:
    int At(int x, int y, int channel) const {
        return static_cast<unsigned char>(m_pixels[(static_cast<std::size_t>(y) * m_width + x) * 3 +
                                                   static_cast<std::size_t>(channel)]);
    }
    int m_width = 0, m_height = 0;
    std::string m_pixels;
};

// The rightmost button along the bottom edge of `window` in `picture`: in the window's last
// kStrip rows, the columns that hold a point of another colour than the window's background (its
// corner) form runs, one a button (the box's own edge left aside); the last run is the button that
// ends the row, where every one of our boxes has its OK. Nothing when no run of a button's width
// is there, as when the window's bottom lies outside the picture.
std::optional<Rect> FindLastButton(const Picture& picture, const Rect& window) {
    constexpr int kStrip = 25;
    constexpr int kEdge = 3;
    constexpr int kDifferent = 60;
    const int bottom = window.y + window.height - kEdge;
    const int top = bottom - kStrip;
    const int left = window.x + kEdge;
    const int right = window.x + window.width - kEdge;
    if (top < 0 || bottom > picture.Height() || left < 0 || right > picture.Width())
        return std::nullopt;
    const int backgroundX = left, backgroundY = bottom - 1;
    auto columnHolds = [&](int x) {
        for (int y = top; y < bottom; ++y)
            if (picture.Distance(x, y, backgroundX, backgroundY) > kDifferent)
                return true;
        return false;
    };
    std::optional<Rect> last;
    for (int x = left; x < right;) {
        if (!columnHolds(x)) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < right && columnHolds(x))
            ++x;
        int first = bottom, lastRow = top;
        for (int column = start; column < x; ++column)
            for (int y = top; y < bottom; ++y)
                if (picture.Distance(column, y, backgroundX, backgroundY) > kDifferent) {
                    first = std::min(first, y);
                    lastRow = std::max(lastRow, y);
                }
        if (x - start >= 16 && x - start <= 240)
            last = Rect{start, first, x - start, lastRow - first + 1};
    }
    return last;
}

class DialogScreenshotE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "zenity", "xmessage"}) {
            if (FindProgram(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        m_screen.emplace(
            std::vector<std::string>{
                FindProgram("Xvfb"), "-displayfd", "1", "-screen", "0",
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                "-nolisten", "tcp"},
            ProcessOptions{}, m_sandbox.Folder() / "xvfb.log");
        // Xvfb writes its display's number once it accepts clients.
        for (int i = 0; i < 100 && m_display.empty(); ++i) {
            std::istringstream log(m_screen->Log());
            for (std::string line; std::getline(log, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                    m_display = ":" + line;
            if (m_display.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(m_display.empty()) << "Xvfb did not start:\n" << m_screen->Log();

        m_sandbox.InstallLoader();
        CSharpBuild program;
        program.sources = {kDeepProgram};
        program.output = m_sandbox.Folder() / "Deep.exe";
        CompileCSharp(program);
        const ProcessResult packed = RunProcess(
            {KIV_PACK_PATH, "create", program.output, "-o", m_sandbox.Work() + "/Deep.kiv"},
            m_sandbox.Options());
        ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
        m_shots = fs::path(KIV_BUILD_DIR) / "tests/e2e/screenshots";
        fs::create_directories(m_shots);
    }

    // A folder whose only program is the dialog program `name`, for the loader's PATH.
    std::string OnlyDialogProgram(const std::string& name) const {
        const std::string folder = m_sandbox.Folder() / ("only-" + name);
        fs::create_directories(folder);
        if (!fs::exists(folder + "/" + name))
            fs::create_symlink(FindProgram(name), folder + "/" + name);
        return folder;
    }

    ProcessResult Tool(const std::string& tool, std::vector<std::string> args) const {
        args.insert(args.begin(), FindProgram(tool));
        ProcessOptions options;
        options.environment["DISPLAY"] = m_display;
        options.timeoutSeconds = 60;
        return RunProcess(args, options);
    }

    LoaderSandbox m_sandbox;
    std::optional<Background> m_screen;
    std::string m_display;
    fs::path m_shots;
};

TEST_F(DialogScreenshotE2E, TheOkButtonOfALongErrorLiesInsideTheScreenAndClosesTheBox) {
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> arguments;  // the depth of the stack, the unbroken run's length
    } cases[] = {
        {"zenity-long-stack", "zenity", {"60", "20"}},
        {"zenity-long-line", "zenity", {"0", "300"}},
        {"xmessage-long-stack", "xmessage", {"60", "300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options = m_sandbox.Options({});
        options.environment["DISPLAY"] = m_display;
        options.environment["PATH"] = OnlyDialogProgram(c.program);
        std::vector<std::string> argv = {LoaderSandbox::LoaderPath(), "Deep.kiv"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Background loader(argv, options, m_sandbox.Folder() / (std::string(c.name) + ".log"));

        const ProcessResult found =
            Tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Managed Error$"});
        ASSERT_EQ(found.exitCode, 0) << "no box appeared\n" << loader.Log();
        const std::string window = found.out.substr(0, found.out.find('\n'));
        const ProcessResult geometry = Tool("xdotool", {"getwindowgeometry", "--shell", window});
        Rect box;
        std::istringstream values(geometry.out);
        for (std::string line; std::getline(values, line);) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string name = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X")
                box.x = value;
            else if (name == "Y")
                box.y = value;
            else if (name == "WIDTH")
                box.width = value;
            else if (name == "HEIGHT")
                box.height = value;
        }
        SCOPED_TRACE("box " + box.Describe());
        EXPECT_GT(box.width, 0);
        EXPECT_GE(box.x, 0);
        EXPECT_GE(box.y, 0);
        EXPECT_LE(box.x + box.width, kScreenWidth);
        EXPECT_LE(box.y + box.height, kScreenHeight);

        // The box draws itself after it appears: look until the button shows.
        std::optional<Rect> button;
        const std::string shot = m_shots / (std::string(c.name) + ".ppm");
        for (int attempt = 0; attempt < 20 && !button; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            ASSERT_EQ(Tool("import", {"-window", "root", "-depth", "8", shot}).exitCode, 0);
            const std::optional<Picture> picture = Picture::ReadPpm(ReadFile(shot));
            ASSERT_TRUE(picture) << "unreadable screenshot " << shot;
            ASSERT_EQ(picture->Width(), kScreenWidth);
            button = FindLastButton(*picture, box);
        }
        Tool("import", {"-window", "root", m_shots / (std::string(c.name) + ".png")});
        ASSERT_TRUE(button) << "the screenshot shows no button along the box's bottom edge";
        SCOPED_TRACE("button " + button->Describe());

        const int x = button->x + button->width / 2, y = button->y + button->height / 2;
        EXPECT_EQ(Tool("xdotool",
                       {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"})
                      .exitCode,
                  0);
        EXPECT_EQ(loader.WaitForEnd(20), "exit 1")
            << "a click on the button did not close the box\n"
            << loader.Log();
    }
}

}  // namespace

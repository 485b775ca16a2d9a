#include "platform/Dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/Programs.h"
#include "platform/posix/DialogText.h"
#include "platform/posix/UniqueFd.h"

extern char** environ;

namespace kiv {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// zenity reads C-style escapes in --text; doubling each backslash keeps the text as it is.
std::string EscapeBackslashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '\\')
            out.push_back('\\');
    }
    return out;
}

struct DialogCommand {
    std::vector<std::string> argv;
    std::string input;         // written to the program's standard input, when not empty
    int failedFromStatus = 2;  // exit statuses from this value up mean the box was not shown
};

// What fits a screen of 1024x768 and more. zenity's box shows its text in a label that grows with
// it and breaks lines at blanks (about kBoxColumns of them): a text of more than kBoxLines lines so
// broken goes into its scrolling text view instead, a window of a fixed size whose OK button always
// shows. The label would widen past the screen's edge for a long run without blanks (a path), so
// such runs come broken; the text view breaks its lines itself.
constexpr std::size_t kBoxColumns = 72;
constexpr std::size_t kBoxLines = 30;
constexpr const char kTextViewWidth[] = "--width=720";
constexpr const char kTextViewHeight[] = "--height=520";
// xmessage neither breaks lines nor grows past the screen: its lines come broken to fit.
constexpr std::size_t kXmessageColumns = 100;

DialogCommand ZenityCommand(std::string_view text, std::string_view caption, BoxIcon icon) {
    const std::string title = "--title=" + std::string(caption);
    if (CountLines(WrapLines(text, kBoxColumns)) <= kBoxLines) {
        return {{"zenity", icon == BoxIcon::Error ? "--error" : "--info", title,
                 "--text=" + EscapeBackslashes(BreakLongRuns(text, kBoxColumns)), "--no-markup"},
                "",
                2};
    }
    // The text view reads its text from standard input as it is: no escapes, no markup.
    return {{"zenity", "--text-info", title, kTextViewWidth, kTextViewHeight,
             icon == BoxIcon::Error ? "--window-icon=error" : "--window-icon=info"},
            std::string(text),
            2};
}

DialogCommand KdialogCommand(std::string_view text, std::string_view caption, BoxIcon icon) {
    return {{"kdialog", "--title", std::string(caption),
             icon == BoxIcon::Error ? "--error" : "--msgbox", std::string(text)},
            "",
            2};
}

// xmessage would take a text that starts with '-' for options, so it reads the text from its
// standard input. It exits with 1 when it cannot open the display.
DialogCommand XmessageCommand(std::string_view text, std::string_view caption, BoxIcon) {
    return {{"xmessage", "-title", std::string(caption), "-center", "-buttons", "OK:0", "-default",
             "OK", "-file", "-"},
            WrapLines(text, kXmessageColumns),
            1};
}

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

// Runs the dialog program and waits until the user closed it. False when it could not be started
// or could not show the box.
bool RunDialog(const std::string& program, const DialogCommand& command) {
    FileActions actions;
    // The program's own chatter must not mix into our output channels.
    posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);

    // A socket rather than a pipe: sending with MSG_NOSIGNAL cannot raise SIGPIPE in this
    // process when the program goes away before it read everything.
    UniqueFd ours, theirs;
    const std::string_view text = command.input;
    if (!text.empty()) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        ours.Reset(pair[0]);
        theirs.Reset(pair[1]);
        posix_spawn_file_actions_adddup2(actions.Get(), theirs.Get(), 0);
    } else {
        posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    }

    std::vector<char*> argv;
    for (const std::string& arg : command.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0)
        return false;

    if (!text.empty()) {
        theirs.Reset();
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n =
                send(ours.Get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ours.Reset();
    }

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Someone else reaped the child: it ran, and there is nothing more to learn.
    if (waited < 0)
        return true;
    return WIFEXITED(status) && WEXITSTATUS(status) < command.failedFromStatus;
}

bool ShowDesktopDialog(std::string_view text, std::string_view caption, BoxIcon icon) {
    using Builder = DialogCommand (*)(std::string_view, std::string_view, BoxIcon);
    static const struct {
        const char* name;
        Builder build;
    } kPrograms[] = {
        {"zenity", ZenityCommand},
        {"kdialog", KdialogCommand},
        {"xmessage", XmessageCommand},
    };
    for (const auto& candidate : kPrograms) {
        const std::string program = FindProgram(candidate.name);
        if (program.empty())
            continue;
        return RunDialog(program, candidate.build(text, caption, icon));
    }
    return false;
}

class SystemDialogs final : public Dialogs {
  public:
    void MessageBox(std::string_view text, std::string_view caption, BoxIcon icon) override {
        if ((IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) &&
            ShowDesktopDialog(text, caption, icon))
            return;
        WriteToStandardError(text, caption);
    }
};

}  // namespace

namespace {

constexpr std::size_t kTabColumns = 8;

// Appends `line` (without a line break) to `out`, broken into lines of at most `columns`.
void AppendWrapped(std::string_view line, std::size_t columns, std::string& out) {
    for (;;) {
        std::size_t width = 0;
        std::size_t fitting = 0;  // bytes of the characters that fit
        std::size_t firstLength = 0;
        std::size_t breakAt = std::string_view::npos;
        bool content = false;  // a blank before the line's first other character is no break
        std::mbstate_t state{};
        while (fitting < line.size()) {
            const char c = line[fitting];
            const bool blank = c == ' ' || c == '\t';
            std::size_t length = 1;
            std::size_t charWidth = 1;
            if (c == '\t') {
                charWidth = kTabColumns - width % kTabColumns;
            } else if (!blank) {
                wchar_t wide;
                const std::size_t n =
                    std::mbrtowc(&wide, line.data() + fitting, line.size() - fitting, &state);
                if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) ||
                    n == 0) {
                    state = std::mbstate_t{};
                } else {
                    length = n;
                    const int w = wcwidth(wide);
                    charWidth = w < 0 ? 1 : static_cast<std::size_t>(w);
                }
            }
            if (fitting == 0)
                firstLength = length;
            if (blank && content)
                breakAt = fitting;
            if (width + charWidth > columns)
                break;
            width += charWidth;
            fitting += length;
            content = content || !blank;
        }
        if (fitting >= line.size()) {
            out.append(line);
            return;
        }
        if (breakAt != std::string_view::npos) {
            out.append(line.substr(0, breakAt));
            line.remove_prefix(breakAt + 1);
        } else {
            // A character wider than the whole line still goes on one of its own.
            const std::size_t cut = fitting > 0 ? fitting : firstLength;
            out.append(line.substr(0, cut));
            line.remove_prefix(cut);
        }
        out.push_back('\n');
    }
}

}  // namespace

std::string WrapLines(std::string_view text, std::size_t columns) {
    columns = columns == 0 ? 1 : columns;
    std::string out;
    out.reserve(text.size() + text.size() / columns + 1);
    for (;;) {
        const std::size_t end = text.find('\n');
        AppendWrapped(text.substr(0, end), columns, out);
        if (end == std::string_view::npos)
            return out;
        out.push_back('\n');
        text.remove_prefix(end + 1);
    }
}

std::string BreakLongRuns(std::string_view text, std::size_t columns) {
    columns = columns == 0 ? 1 : columns;
    std::string out;
    out.reserve(text.size() + text.size() / columns + 1);
    while (!text.empty()) {
        const std::size_t run = text.find_first_of(" \t\n");
        AppendWrapped(text.substr(0, run), columns, out);
        if (run == std::string_view::npos)
            break;
        out.push_back(text[run]);
        text.remove_prefix(run + 1);
    }
    return out;
}

std::size_t CountLines(std::string_view text) {
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

Dialogs& Dialogs::System() {
    static SystemDialogs system;
    return system;
}

}  // namespace kiv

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
#include <string>
#include <vector>

#include "platform/Programs.h"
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
    bool textOnInput = false;  // the text goes to the program's standard input
    int failedFromStatus = 2;  // exit statuses from this value up mean the box was not shown
};

DialogCommand ZenityCommand(std::string_view text, std::string_view caption, BoxIcon icon) {
    return {
        {"zenity", icon == BoxIcon::Error ? "--error" : "--info", "--title=" + std::string(caption),
         "--text=" + EscapeBackslashes(text), "--no-markup", "--no-wrap"},
        false,
        2};
}

DialogCommand KdialogCommand(std::string_view text, std::string_view caption, BoxIcon icon) {
    return {{"kdialog", "--title", std::string(caption),
             icon == BoxIcon::Error ? "--error" : "--msgbox", std::string(text)},
            false,
            2};
}

// xmessage would take a text that starts with '-' for options, so it reads the text from its
// standard input. It exits with 1 when it cannot open the display.
DialogCommand XmessageCommand(std::string_view, std::string_view caption, BoxIcon) {
    return {{"xmessage", "-title", std::string(caption), "-center", "-buttons", "OK:0", "-default",
             "OK", "-file", "-"},
            true,
            1};
}

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Runs the dialog program and waits until the user closed it. False when it could not be started
// or could not show the box.
bool RunDialog(const std::string& program, const DialogCommand& command, std::string_view text) {
    FileActions actions;
    // The program's own chatter must not mix into our output channels.
    posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);

    // A socket rather than a pipe: sending with MSG_NOSIGNAL cannot raise SIGPIPE in this
    // process when the program goes away before it read everything.
    UniqueFd ours, theirs;
    if (command.textOnInput) {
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

    if (command.textOnInput) {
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
        return RunDialog(program, candidate.build(text, caption, icon), text);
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

Dialogs& Dialogs::System() {
    static SystemDialogs system;
    return system;
}

}  // namespace kiv

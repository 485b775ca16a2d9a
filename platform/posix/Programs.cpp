#include "platform/Programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kiv {

bool GetModuleFileName(std::string* path, std::string* error) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = std::strerror(errno);
            return false;
        }
        // readlink cuts silently and adds no terminator, so only a result shorter than the buffer
        // is known to be whole. A 256-byte path fills the first buffer exactly and is read again
        // with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            *path = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);  // the link may have been cut: try a larger buffer
    }
}

const char* OperatingSystemName() {
    return "LINUX";
}

const char* SystemHelpText() {
    return "  DISPLAY, WAYLAND_DISPLAY\n"
           "                         with either set and zenity, kdialog or xmessage installed,\n"
           "                         screens and errors are desktop dialogs; otherwise they go to\n"
           "                         standard error\n"
           "  PATH                   where the dialog programs are found (absolute folders only)\n"
           "\n"
           "Manual pages: kivloader(1), kivpack(1), and kiv(5) for the archive and its manifest.\n";
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string search = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        const std::string dir = search.substr(start, end - start);
        start = end + 1;
        // Empty and relative entries would depend on the current folder, so they are skipped.
        if (dir.empty() || dir.front() != '/')
            continue;
        const std::string candidate = dir + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty())
        return -1;
    // A name containing a slash is taken as a path and bypasses the search.
    const std::string program =
        argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
    if (program.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null; the other pointers borrow from
    // argv, which outlives the call.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit code and gives -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kiv

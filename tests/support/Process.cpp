#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kiv {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps the parent's ends out of the child, while the dup2 copies on 0, 1
        // and 2 stay open. A child holding its own copy of the input's write end would never see
        // end of input.
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void CloseEnd(int i) {
        if (fd[i] >= 0)
            close(fd[i]);
        // The -1 marks the end as closed, so the destructor does not close a number that may have
        // been reused.
        fd[i] = -1;
    }
};

}  // namespace

std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    // The map keeps one value per name and later writes win: the test's environment, then LC_ALL,
    // then the options.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const char* eq = std::strchr(*e, '=');
        if (eq)
            vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    // Children run in a UTF-8 locale whatever the test runner's, so that what they print does not
    // depend on the machine; a test that wants another locale says so in `options`.
    vars["LC_ALL"] = "C.UTF-8";
    for (const auto& [name, value] : options.environment) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : vars)
        result.push_back(name + "=" + value);
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // `env` points into these strings, so they must stay alive and unchanged until the spawn.
    std::vector<std::string> envStrings = ChildEnvironment(options);
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    // The child starts with every signal at its default action and none blocked, however the test
    // program itself was started (a background job ignores SIGINT, this process ignores SIGPIPE).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid;
    const int rc =
        posix_spawn(&pid, argv.at(0).c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // If the parent kept the write ends of `out` and `err`, its reads would never reach end of
    // file and the loop would run to the deadline.
    in.CloseEnd(0);
    out.CloseEnd(1);
    err.CloseEnd(1);

    ProcessResult result;
    // With SIGPIPE ignored, writing to a child that has closed its input fails with an error
    // instead of ending the test program. The setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (options.input.empty())
        in.CloseEnd(1);
    // The deadline is fixed once, so a child that keeps printing does not extend it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out.fd[0] >= 0)
            fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0)
            fds[n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0)
            fds[n++] = {in.fd[1], POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll comes back here, and the time left is worked out afresh.
        if (poll(fds, n, static_cast<int>(left)) < 0)
            continue;
        for (int i = 0; i < n; ++i) {
            // Any event counts, not just POLLIN: a pipe whose writer has gone may report only
            // POLLHUP, and the read below must still run to see the end and close it.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in.fd[1]) {
                const ssize_t w =
                    write(in.fd[1], options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                if (w < 0 || written == options.input.size())
                    in.CloseEnd(1);
                continue;
            }
            char buffer[65536];
            const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            const bool isOut = fds[i].fd == out.fd[0];
            if (r <= 0) {
                (isOut ? out : err).CloseEnd(0);
            } else {
                (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            }
        }
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid)
        result.peakResidentKib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by the SIGKILL above gives 128 + 9 = 137.
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

std::string Describe(const ProcessResult& result) {
    return "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + result.out + "--- stderr\n" + result.err;
}

}  // namespace kiv

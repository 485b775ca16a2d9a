#include "tests/support/Background.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/ZipBuilder.h"

namespace kiv {

Background::Background(const std::vector<std::string>& argv, const ProcessOptions& options,
                       const std::string& log)
    : m_log(log) {
    std::vector<std::string> envStrings = ChildEnvironment(options);
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc =
        posix_spawn(&m_pid, argv.at(0).c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Background::~Background() {
    if (!m_reaped) {
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::string Background::Log() const {
    return std::filesystem::exists(m_log) ? ReadFile(m_log) : "";
}

bool Background::Ended() const {
    if (m_reaped)
        return true;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == m_pid;
}

std::string Background::WaitForEnd(int seconds) {
    for (int i = 0; i < seconds * 10 && !Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Ended())
        return "still running";
    if (!m_reaped) {
        kill(-m_pid, SIGKILL);  // anything the program started and left
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        m_ending = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                       : "exit " + std::to_string(WEXITSTATUS(status));
    }
    return m_ending;
}

std::string Background::Terminate(int seconds) {
    if (!m_reaped)
        kill(m_pid, SIGTERM);
    return WaitForEnd(seconds);
}

}  // namespace kiv

#include "tests/support/TempDir.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace kiv {

namespace {

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

// Folders still alive, with the process that made them. A test that ends its process with exit()
// (a death test run in a re-executed child) never destroys its fixture; the folders that process
// made are removed at exit instead. A forked child leaves its parent's folders alone.
std::mutex liveLock;
std::map<std::string, pid_t>& Live() {
    static auto* live = new std::map<std::string, pid_t>();
    return *live;
}

void RemoveLeftovers() {
    std::lock_guard<std::mutex> guard(liveLock);
    for (const auto& [path, owner] : Live())
        if (owner == getpid())
            RemoveTree(path);
}

// Death tests that expect an assertion end their process with abort(), past the exit handlers.
// The process is going anyway, so the clean-up need not be signal-safe.
void RemoveLeftoversOnAbort(int signal) {
    RemoveLeftovers();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void RegisterCleanup() {
    std::atexit(RemoveLeftovers);
    std::signal(SIGABRT, RemoveLeftoversOnAbort);
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivtest.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    static const bool registered = (RegisterCleanup(), true);
    (void)registered;
    std::lock_guard<std::mutex> guard(liveLock);
    Live()[m_path] = getpid();
}

TempDir::~TempDir() {
    RemoveTree(m_path);
    std::lock_guard<std::mutex> guard(liveLock);
    Live().erase(m_path);
}

}  // namespace kiv

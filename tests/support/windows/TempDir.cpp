#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace kiv {

namespace {

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Folders still alive. A test that ends its process with exit() never destroys its fixture; the
// folders are removed at exit instead.
std::mutex liveLock;
std::set<std::string>& Live() {
    static auto* live = new std::set<std::string>();
    return *live;
}

void RemoveLeftovers() {
    std::lock_guard<std::mutex> guard(liveLock);
    for (const std::string& path : Live())
        RemoveTree(path);
}

}  // namespace

TempDir::TempDir() {
    static const bool registered = (std::atexit(RemoveLeftovers), true);
    (void)registered;
    std::error_code error;
    std::string base = std::filesystem::temp_directory_path(error).string();
    if (error)
        throw std::runtime_error("no temporary folder: " + error.message());
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const std::string candidate = base + "\\kivtest." + std::to_string(random() % 1000000000u);
        // create_directory answers false for a folder that exists: someone else's.
        if (std::filesystem::create_directory(candidate, error))
            m_path = candidate;
    }
    if (m_path.empty())
        throw std::runtime_error("cannot make a temporary folder");
    std::lock_guard<std::mutex> guard(liveLock);
    Live().insert(m_path);
}

TempDir::~TempDir() {
    RemoveTree(m_path);
    std::lock_guard<std::mutex> guard(liveLock);
    Live().erase(m_path);
}

}  // namespace kiv

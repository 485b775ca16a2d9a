#include "platform/PathView.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

namespace {

thread_local bool diskOnly = false;
thread_local std::vector<std::string> hidden;

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Independent of the locale: 'A' (65) becomes 'a' (97), while bytes outside A-Z must match
        // exactly.
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

}  // namespace

DiskOnlyScope::DiskOnlyScope() : m_was(std::exchange(diskOnly, true)) {}

DiskOnlyScope::~DiskOnlyScope() {
    diskOnly = m_was;
}

bool DiskOnlyOnThisThread() {
    return diskOnly;
}

void HideFromViewOnThisThread(std::vector<std::string> fileNames) {
    hidden = std::move(fileNames);
}

bool HiddenFromViewOnThisThread(std::string_view fileName) {
    for (const std::string& name : hidden) {
        if (SameFolded(name, fileName))
            return true;
    }
    return false;
}

}  // namespace kiv

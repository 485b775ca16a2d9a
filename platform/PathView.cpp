#include "platform/PathView.h"

#include <utility>

namespace kiv {

namespace {

thread_local bool diskOnly = false;

}  // namespace

DiskOnlyScope::DiskOnlyScope() : was_(std::exchange(diskOnly, true)) {}

DiskOnlyScope::~DiskOnlyScope() {
    diskOnly = was_;
}

bool DiskOnlyOnThisThread() {
    return diskOnly;
}

}  // namespace kiv

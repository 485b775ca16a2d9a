// Windows has no way for a program to answer the system's file calls of its own libraries short
// of hooking them: no view is shown there, and programs read the files beside the archive.
#include "platform/PathView.h"

namespace kiv {

bool PathViewAvailable() {
    return false;
}

bool ShowPathView(const std::string&, const std::string&, PathViewSource*, std::string* error) {
    if (error)
        *error = "not supported on this system";
    return false;
}

bool LibraryLoaded(const std::string&) {
    return false;
}

const char* const* PathViewFunctionNames() {
    static const char* const none[] = {nullptr};
    return none;
}

}  // namespace kiv

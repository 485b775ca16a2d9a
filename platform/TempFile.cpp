/*
 * Recovers the process id from the tail of a temporary file's name.
 */
#include "platform/TempFile.h"

#include <string>

namespace kiv {

long TemporaryFileProcessId(std::string_view rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // Seven is the dot plus six characters; nine digits fit any long.
    if (digits == 0 || digits > 9 || rest.size() != digits + 7 || rest[digits] != '.')
        return -1;
    return std::stol(std::string(rest.substr(0, digits)));
}

}  // namespace kiv

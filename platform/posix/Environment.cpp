/*
 * Reads and changes the process's environment; an empty optional means an unset variable, distinct
 * from one set to empty text.
 */
#include "platform/Environment.h"

#include <stdlib.h>

namespace kiv {

bool SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    return (value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) == 0;
}

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
    const char* value = getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace kiv

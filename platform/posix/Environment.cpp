#include "platform/Environment.h"

#include <stdlib.h>

namespace kiv {

namespace {

bool Apply(const std::string& name, const std::optional<std::string>& value) {
    return (value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) == 0;
}

}  // namespace

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
    const char* value = getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

ScopedEnvironmentValue::ScopedEnvironmentValue(std::string name,
                                               const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(GetEnvironmentValue(name_)) {
    failed_ = !Apply(name_, value);
}

ScopedEnvironmentValue::~ScopedEnvironmentValue() {
    if (!failed_)
        Apply(name_, previous_);
}

}  // namespace kiv

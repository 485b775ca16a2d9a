/*
 * Swaps a variable's value for a scope's lifetime and restores the earlier one.
 */
#include "platform/Environment.h"

#include <utility>

namespace kiv {

// name_ must stay declared before previous_, whose initializer reads it.
ScopedEnvironmentValue::ScopedEnvironmentValue(std::string name,
                                               const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(GetEnvironmentValue(name_)) {
    failed_ = !SetEnvironmentValue(name_, value);
}

ScopedEnvironmentValue::~ScopedEnvironmentValue() {
    if (!failed_)
        SetEnvironmentValue(name_, previous_);
}

}  // namespace kiv

#include "platform/Environment.h"

#include <utility>

namespace kiv {

ScopedEnvironmentValue::ScopedEnvironmentValue(std::string name,
                                               const std::optional<std::string>& value)
    : m_name(std::move(name)), m_previous(GetEnvironmentValue(m_name)) {
    m_failed = !SetEnvironmentValue(m_name, value);
}

ScopedEnvironmentValue::~ScopedEnvironmentValue() {
    if (!m_failed)
        SetEnvironmentValue(m_name, m_previous);
}

}  // namespace kiv

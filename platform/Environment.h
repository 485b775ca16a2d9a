// The process's environment variables, for settings that another library reads from there only.
//
// Threads: changing the environment races with every other thread that reads it (the C library
// gives no lock for it). Change it on the main thread while no other thread of ours or of a
// library runs, as before a runtime starts.
#pragma once

#include <optional>
#include <string>

namespace kiv {

// The variable's value, or nothing when it is not set.
std::optional<std::string> GetEnvironmentValue(const std::string& name);

// Sets the variable to `value` (nothing: removes it). False when the system refuses (a name that
// is empty or holds '='); the variable is then unchanged.
bool SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

// Owner of a temporary value of one variable: sets `value` (nothing: removes the variable) for
// its lifetime and puts the earlier value (or its absence) back when it goes. Failed() says that
// the value could not be set; the variable is then unchanged.
class ScopedEnvironmentValue {
  public:
    ScopedEnvironmentValue(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironmentValue();
    ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
    ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

    bool Failed() const { return m_failed; }

  private:
    std::string m_name;
    std::optional<std::string> m_previous;
    bool m_failed = false;
};

}  // namespace kiv

#include "platform/Environment.h"

#include <stdlib.h>

#include "platform/windows/Win32.h"

namespace kiv {

// The process's environment block, which the system and the runtime read, and the C library's
// copy of it, which getenv reads, are kept the same.
bool SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideName = Widen(name);
    if (wideName.empty() || wideName.find(L'=') != std::wstring::npos)
        return false;
    const std::wstring wideValue = value ? Widen(*value) : std::wstring();
    // The C library's copy first: it passes the change on to the block, and it cannot hold an
    // empty value (an empty value removes the variable there), which the block then gets.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    return SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr) != 0;
}

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
    const std::wstring wideName = Widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return Narrow(value);
        }
        value.resize(n);
    }
}

}  // namespace kiv

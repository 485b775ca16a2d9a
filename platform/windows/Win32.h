// The Windows API for the Windows implementations of the OS layer only; nothing outside
// platform/windows/ and the runtime backend sees it.
//
// Our own headers name a few things as the system's headers do (S_OK, MessageBox,
// GetModuleFileName, CTRL_C_EVENT, ...), as macros there and as declarations in namespace kiv
// here. The component-model stand-ins are included first, so their names are declared before the
// system's macros exist, and the macros that would rename our functions are removed afterwards.
// Code here calls the system's functions by their W names (MessageBoxW, GetModuleFileNameW).
#pragma once

#include "platform/Com.h"
#include "platform/Console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <psapi.h>
#include <shlobj.h>

#undef MessageBox
#undef GetModuleFileName
#undef LoadResource
#undef ReplaceFile

#include <string>
#include <system_error>
#include <utility>

namespace kiv {

// Owner of one kernel handle: closed when the owner goes or is given another, unless it was
// released first. Null and INVALID_HANDLE_VALUE both mean none. Closing keeps the thread's last
// error as it was, so a failure just read can still be reported.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Release() { return std::exchange(m_handle, nullptr); }
    void Reset(HANDLE handle = nullptr) {
        const HANDLE old = std::exchange(m_handle, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE && old != handle) {
            const DWORD saved = GetLastError();
            CloseHandle(old);
            SetLastError(saved);
        }
    }

  private:
    HANDLE m_handle = nullptr;
};

// The system's description of error `code` ("Access is denied"), in the process's multibyte
// charset, without the trailing period and line break the system adds.
std::string SystemErrorText(DWORD code);

// `code` as a std::error_code of the system category (its message is SystemErrorText's).
inline std::error_code SystemErrorCode(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

// Paths and names given to the W functions: the multibyte text widened as AnsiToUtf16 does.
std::wstring Widen(std::string_view text);
// The reverse, for what the system answers.
std::string Narrow(std::wstring_view text);

}  // namespace kiv

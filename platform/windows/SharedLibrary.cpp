#include "platform/SharedLibrary.h"

#include <new>
#include <vector>

#include "platform/windows/Win32.h"

namespace kiv {

// Windows has no global symbol scope: every library answers lookups through its own handle only,
// so `scope` changes nothing here, and FindLoadedSymbol searches the loaded modules one by one.
std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& name, Scope, Binding) {
    // The system's error box for a missing or broken library would block an unattended launch.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(Widen(name).c_str(), nullptr, 0);
    SetErrorMode(previousMode);
    if (!module)
        return nullptr;
    std::unique_ptr<SharedLibrary> library(new (std::nothrow) SharedLibrary(module));
    if (!library)
        FreeLibrary(module);
    return library;
}

SharedLibrary::~SharedLibrary() {
    FreeLibrary(static_cast<HMODULE>(m_handle));
}

void* SharedLibrary::Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void* FindLoadedSymbol(const char* name) {
    // The program first, as the dynamic linker searches it first elsewhere.
    if (FARPROC found = GetProcAddress(GetModuleHandleW(nullptr), name))
        return reinterpret_cast<void*>(found);
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (;;) {
        const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed))
            return nullptr;
        if (needed <= bytes)
            break;
        modules.resize(needed / sizeof(HMODULE));
    }
    modules.resize(needed / sizeof(HMODULE));
    for (HMODULE module : modules)
        if (FARPROC found = GetProcAddress(module, name))
            return reinterpret_cast<void*>(found);
    return nullptr;
}

}  // namespace kiv

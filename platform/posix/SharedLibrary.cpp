#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <new>

namespace kiv {

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& name, Scope scope,
                                                   Binding binding) {
    void* handle = dlopen(name.c_str(), (binding == Binding::Lazy ? RTLD_LAZY : RTLD_NOW) |
                                            (scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle)
        return nullptr;
    // If this allocation fails, no object exists to close the handle, so Load does it itself.
    std::unique_ptr<SharedLibrary> library(new (std::nothrow) SharedLibrary(handle));
    if (!library)
        dlclose(handle);
    return library;
}

SharedLibrary::~SharedLibrary() {
    dlclose(m_handle);
}

void* SharedLibrary::Symbol(const char* name) const {
    return dlsym(m_handle, name);
}

void* FindLoadedSymbol(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

}  // namespace kiv

// Shared libraries loaded at run time, and symbols of what is already loaded.
#pragma once

#include <memory>
#include <string>

namespace kiv {

class SharedLibrary {
  public:
    // Local: the library's symbols serve only lookups through this object. Global: they also
    // serve libraries loaded later.
    enum class Scope { Local, Global };
    // Now: every symbol is bound when the library loads (a missing one fails the load). Lazy: a
    // function's symbol is bound at its first call, as the runtime loads a P/Invoke's library.
    // Windows always binds at load.
    enum class Binding { Now, Lazy };

    // Loads `name` (a bare file name is searched as the dynamic linker searches) with its symbols
    // bound as `binding` says. Null when it cannot be loaded.
    static std::unique_ptr<SharedLibrary> Load(const std::string& name, Scope scope,
                                               Binding binding = Binding::Now);

    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // Unloads the library (the dynamic linker keeps it while other loads of it remain).
    ~SharedLibrary();

    // The address of `name` in this library, or null.
    void* Symbol(const char* name) const;

    // Typed lookup: false, and `*function` null, when the library lacks `name`.
    template <typename Function>
    bool Resolve(const char* name, Function** function) const {
        *function = reinterpret_cast<Function*>(Symbol(name));
        return *function != nullptr;
    }

  private:
    explicit SharedLibrary(void* handle) : m_handle(handle) {}
    void* m_handle;
};

// The address of `name` in the program or in a library loaded with global scope, or null.
void* FindLoadedSymbol(const char* name);

}  // namespace kiv

#include "runtime/mono/MonoBinding.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace kiv {

#ifndef KIV_RUNTIME_LIBRARY_DEFAULT
#define KIV_RUNTIME_LIBRARY_DEFAULT "libmonosgen-2.0.so.1"
#endif

namespace {

// Owned for the life of the process: the runtime, once started, cannot be unloaded.
std::atomic<MonoLibrary*> bound{nullptr};

bool IsFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

HRESULT MonoLibrary::Open(const std::string& path, std::unique_ptr<MonoLibrary>* library) {
    library->reset();
    std::unique_ptr<MonoLibrary> opened(new (std::nothrow) MonoLibrary());
    if (!opened)
        return E_OUTOFMEMORY;
    // Global: the runtime's own native helpers (libmono-native) resolve runtime functions from the
    // global namespace when the runtime loads them.
    opened->m_library = SharedLibrary::Load(path, SharedLibrary::Scope::Global);
    if (!opened->m_library)
        return HRESULT_MOD_NOT_FOUND;
#define KIV_MONO_RESOLVE(name)                                   \
    if (!opened->m_library->Resolve(#name, &opened->m_api.name)) \
        return HRESULT_PROC_NOT_FOUND;
    KIV_MONO_FUNCTIONS(KIV_MONO_RESOLVE)
#undef KIV_MONO_RESOLVE
    *library = std::move(opened);
    return S_OK;
}

MonoLibrary::~MonoLibrary() = default;

bool FrameworkPresent(const char* rootDir, const char* monoPath) {
    if (monoPath) {
        const std::string list = monoPath;
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t end = list.find(kMonoPathSeparator, start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start && IsFile(list.substr(start, end - start) + "/mscorlib.dll"))
                return true;
            start = end + 1;
        }
    }
    return rootDir && *rootDir &&
           IsFile(std::string(rootDir) + "/" + kMonoFrameworkFolder + "/mscorlib.dll");
}

HRESULT BindMono(const MonoApi** api) {
    *api = nullptr;
    if (!bound.load()) {
        const char* configured = std::getenv("KIV_RUNTIME_LIBRARY");
        const std::string path =
            configured && *configured ? configured : KIV_RUNTIME_LIBRARY_DEFAULT;
        std::unique_ptr<MonoLibrary> library;
        const HRESULT hr = MonoLibrary::Open(path, &library);
        if (FAILED(hr))
            return hr;

        // The runtime works out its assembly root itself when it starts, unless the embedder set
        // one; asking for it the same way now shows where it will look for mscorlib.dll.
        const MonoApi& mono = library->Api();
        if (!mono.mono_assembly_getrootdir())
            mono.mono_set_rootdir();
        if (!FrameworkPresent(mono.mono_assembly_getrootdir(), std::getenv("MONO_PATH")))
            return HRESULT_FILE_NOT_FOUND;
        bound.store(library.release());
    }
    *api = &bound.load()->Api();
    return S_OK;
}

const MonoApi* BoundMono() {
    MonoLibrary* library = bound.load();
    return library ? &library->Api() : nullptr;
}

}  // namespace kiv

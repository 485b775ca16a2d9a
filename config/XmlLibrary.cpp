#include "config/XmlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

constexpr char kLibraryName[] = "libxml2.so.2";

std::mutex lock;
void* handle = nullptr;
XmlApi api;
int users = 0;

}  // namespace

HRESULT LoadXmlLibrary(const XmlApi** result) {
    std::lock_guard<std::mutex> guard(lock);
    *result = nullptr;
    if (!handle) {
        // Local: nothing else in the process binds to its symbols, so it can go again.
        void* opened = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!opened)
            return HRESULT_MOD_NOT_FOUND;
        XmlApi bound;
#define KIV_XML_RESOLVE(name)                                               \
    bound.name = reinterpret_cast<decltype(&::name)>(dlsym(opened, #name)); \
    if (!bound.name) {                                                      \
        dlclose(opened);                                                    \
        return HRESULT_PROC_NOT_FOUND;                                      \
    }
        KIV_XML_FUNCTIONS(KIV_XML_RESOLVE)
#undef KIV_XML_RESOLVE
        bound.xmlInitParser();
        api = bound;
        handle = opened;
    }
    *result = &api;
    return S_OK;
}

const XmlApi& XmlLibrary() {
    return api;
}

void AddXmlLibraryUser() {
    std::lock_guard<std::mutex> guard(lock);
    ++users;
}

void RemoveXmlLibraryUser() {
    std::lock_guard<std::mutex> guard(lock);
    --users;
}

void UnloadXmlLibrary() {
    std::lock_guard<std::mutex> guard(lock);
    if (!handle || users > 0)
        return;
    // Also deletes the thread key whose destructor lives in the library.
    api.xmlCleanupParser();
    dlclose(handle);
    handle = nullptr;
    api = XmlApi();
}

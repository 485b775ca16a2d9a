#include "config/XmlLibrary.h"

#include <memory>
#include <mutex>

#include "platform/SharedLibrary.h"

namespace kiv {

namespace {

constexpr char kLibraryName[] = "libxml2.so.2";

std::mutex lock;
std::unique_ptr<SharedLibrary> library;
XmlApi api;
int users = 0;

}  // namespace

HRESULT LoadXmlLibrary(const XmlApi** result) {
    std::lock_guard<std::mutex> guard(lock);
    *result = nullptr;
    if (!library) {
        // Local: nothing else in the process binds to its symbols, so it can go again.
        std::unique_ptr<SharedLibrary> opened =
            SharedLibrary::Load(kLibraryName, SharedLibrary::Scope::Local);
        if (!opened)
            return HRESULT_MOD_NOT_FOUND;
        XmlApi bound;
#define KIV_XML_RESOLVE(name)                 \
    if (!opened->Resolve(#name, &bound.name)) \
        return HRESULT_PROC_NOT_FOUND;
        KIV_XML_FUNCTIONS(KIV_XML_RESOLVE)
#undef KIV_XML_RESOLVE
        bound.xmlInitParser();
        api = bound;
        library = std::move(opened);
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
    if (!library || users > 0)
        return;
    // Also deletes the thread key whose destructor lives in the library.
    api.xmlCleanupParser();
    library.reset();
    api = XmlApi();
}

}  // namespace kiv

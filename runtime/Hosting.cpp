// Placeholder until the real implementation lands; answers failure everywhere.
#include "runtime/Hosting.h"

namespace {
RuntimeBackend* installed = nullptr;
class NoRuntime : public RuntimeBackend {
    HRESULT BindRuntime(std::uint32_t, ICLRRuntimeHost** host) override {
        *host = nullptr;
        return E_FAIL;
    }
    HRESULT GetVersion(char16_t*, std::uint32_t, std::uint32_t*) override { return E_FAIL; }
    HRESULT GetProcAddress(const char*, void** proc) override {
        *proc = nullptr;
        return E_FAIL;
    }
};
}  // namespace

RuntimeBackend& RuntimeBackend::Current() {
    static NoRuntime none;
    return installed ? *installed : none;
}
void RuntimeBackend::Install(RuntimeBackend* backend) { installed = backend; }
HRESULT CorBindToRuntimeEx(const char16_t*, const char16_t*, std::uint32_t flags, REFCLSID,
                           REFIID, void** ppv) {
    return RuntimeBackend::Current().BindRuntime(flags, reinterpret_cast<ICLRRuntimeHost**>(ppv));
}
HRESULT GetCORVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) {
    return RuntimeBackend::Current().GetVersion(buffer, size, length);
}
HRESULT GetRealProcAddress(const char* name, void** proc) {
    return RuntimeBackend::Current().GetProcAddress(name, proc);
}

#include "runtime/Hosting.h"

#include "runtime/DefaultBackend.h"

namespace kiv {

RuntimeBackend& RuntimeBackend::System() {
    return DefaultRuntimeBackend();
}

HRESULT CorBindToRuntimeEx(const char16_t* /*pwszVersion*/, const char16_t* /*pwszBuildFlavor*/,
                           std::uint32_t startupFlags, REFCLSID rclsid, REFIID riid, void** ppv) {
    // One runtime and one flavour exist here; version and flavour choose nothing.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_CLRRuntimeHost))
        return CLASS_E_CLASSNOTAVAILABLE;
    // IUnknown is accepted too: the host interface derives from it alone, so one pointer serves
    // both.
    if (!(riid == IID_ICLRRuntimeHost) && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    ICLRRuntimeHost* host = nullptr;
    const HRESULT hr = RuntimeBackend::Current().BindRuntime(startupFlags, &host);
    if (FAILED(hr))
        return hr;
    // Success without a host must not reach the caller as a null pointer.
    if (!host)
        return E_UNEXPECTED;
    *ppv = host;
    // No AddRef here: the backend's reference passes to the caller.
    return hr;
}

HRESULT GetCORVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) {
    return RuntimeBackend::Current().GetVersion(buffer, size, length);
}

HRESULT GetRealProcAddress(const char* name, void** proc) {
    if (!proc)
        return E_POINTER;
    *proc = nullptr;
    if (!name)
        return E_INVALIDARG;
    return RuntimeBackend::Current().GetProcAddress(name, proc);
}

}  // namespace kiv

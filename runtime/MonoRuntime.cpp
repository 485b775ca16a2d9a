// The Mono backend of the hosting interface: binds the runtime library and hands out the runtime
// host through which the launcher configures, starts and stops Mono.
#include <new>
#include <string_view>

#include "runtime/DefaultBackend.h"
#include "runtime/Hosting.h"
#include "runtime/MonoBinding.h"

namespace {

// Mono is initialised as this framework version, and reports it.
constexpr std::u16string_view kRuntimeVersion = u"v4.0.30319";

// The runtime host. Start, Stop, SetHostControl and GetCLRControl answer E_NOTIMPL until the
// start sequence is built on the bound functions.
class CMonoRuntimeHost final : public ICLRRuntimeHost {
  public:
    explicit CMonoRuntimeHost(const MonoApi& mono) : m_mono(mono) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICLRRuntimeHost) {
            *ppv = static_cast<ICLRRuntimeHost*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return m_cRef.Increment(); }
    std::uint32_t Release() override {
        const std::uint32_t count = m_cRef.Decrement();
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT Start() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT SetHostControl(IHostControl* /*pHostControl*/) override { return E_NOTIMPL; }
    HRESULT GetCLRControl(ICLRControl** pCLRControl) override {
        if (!pCLRControl)
            return E_POINTER;
        *pCLRControl = nullptr;
        return E_NOTIMPL;
    }

  private:
    ~CMonoRuntimeHost() = default;

    RefCount m_cRef;
    [[maybe_unused]] const MonoApi& m_mono;
};

class MonoRuntimeBackend final : public RuntimeBackend {
  public:
    HRESULT BindRuntime(std::uint32_t /*startupFlags*/, ICLRRuntimeHost** host) override {
        *host = nullptr;
        const MonoApi* mono = nullptr;
        const HRESULT hr = BindMono(&mono);
        if (FAILED(hr))
            return hr;
        auto* created = new (std::nothrow) CMonoRuntimeHost(*mono);
        if (!created)
            return E_OUTOFMEMORY;
        created->AddRef();
        *host = created;
        return S_OK;
    }

    HRESULT GetVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) override {
        const auto needed = static_cast<std::uint32_t>(kRuntimeVersion.size() + 1);
        if (length)
            *length = needed;
        if (!buffer)
            return E_POINTER;
        if (size < needed)
            return HRESULT_INSUFFICIENT_BUFFER;
        kRuntimeVersion.copy(buffer, kRuntimeVersion.size());
        buffer[kRuntimeVersion.size()] = u'\0';
        return S_OK;
    }

    HRESULT GetProcAddress(const char* /*name*/, void** proc) override {
        *proc = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

RuntimeBackend& DefaultRuntimeBackend() {
    static MonoRuntimeBackend backend;
    return backend;
}

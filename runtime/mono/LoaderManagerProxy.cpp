/*
 * Forwards the two ILoaderManager calls to a managed object. Configure and Run each enter a
 * GcUnsafeRegion before touching raw objects, let Find resolve the interface method to the
 * object's own implementation, convert the arguments and call through InvokeManaged. An exception
 * goes through Failure, which turns it into the HRESULT returned, so nothing managed is thrown
 * across the COM boundary.
 */
#include "runtime/mono/LoaderManagerProxy.h"

#include <new>
#include <string>

#include "core/Diagnostics.h"
#include "platform/ComObject.h"
#include "runtime/Hosting.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

class CLoaderManagerProxy final : public ComObject<ILoaderManager, IID_ILoaderManager> {
  public:
    CLoaderManagerProxy(const MonoApi& mono, MonoDomain* domain, MonoObject* manager,
                        MonoClass* loaderInterface)
        : m_mono(mono), m_domain(domain), m_manager(mono, manager), m_interface(loaderInterface) {}

    HRESULT Configure(std::int16_t isDebug, BSTR ArchiveFileName) override {
        GcUnsafeRegion unsafe(m_mono);
        MonoMethod* method = nullptr;
        if (const HRESULT hr = Find("Configure", 2, &method); FAILED(hr))
            return hr;
        // The runtime takes a value-type argument as a pointer to its storage, so the flag needs a
        // local that lives through the call. Any nonzero isDebug, such as -1, becomes 1.
        MonoBoolean debug = isDebug != 0 ? 1 : 0;
        void* args[] = {&debug, Text(ArchiveFileName)};
        const ManagedResult result = InvokeManaged(m_mono, method, m_manager.Target(), args);
        return result.exception ? Failure("Configure", result.exception) : S_OK;
    }

    HRESULT Run(BSTR AssemblyName, BSTR TypeName, SAFEARRAY* Parameters,
                std::int32_t* result) override {
        if (!result)
            return E_POINTER;
        *result = 0;
        GcUnsafeRegion unsafe(m_mono);
        MonoMethod* method = nullptr;
        if (const HRESULT hr = Find("Run", 3, &method); FAILED(hr))
            return hr;
        MonoArray* parameters = NewStringArray(m_mono, m_domain, Parameters);
        if (!parameters)
            return E_OUTOFMEMORY;
        // Strings and arrays are references, so the object pointers go in directly, unlike the
        // address of debug in Configure.
        void* args[] = {Text(AssemblyName), Text(TypeName), parameters};
        const ManagedResult run = InvokeManaged(m_mono, method, m_manager.Target(), args);
        if (run.exception)
            return Failure("Run", run.exception);
        // Unboxing needs an object; without one, *result keeps the 0 set on entry.
        if (!run.value)
            return E_UNEXPECTED;
        *result = *static_cast<std::int32_t*>(m_mono.mono_object_unbox(run.value));
        return S_OK;
    }

  private:
    ~CLoaderManagerProxy() override = default;

    HRESULT Find(const char* name, int parameters, MonoMethod** method) {
        if (!MonoRuntimeRunning())
            return HOST_E_CLRNOTAVAILABLE;
        *method = VirtualMethod(m_mono, m_manager.Target(), m_interface, name, parameters);
        return *method ? S_OK : E_NOTIMPL;
    }

    // A null BSTR becomes an empty managed string; the explicit length keeps embedded NUL
    // characters.
    MonoString* Text(BSTR text) {
        return NewManagedString(m_mono, m_domain, {text ? text : u"", SysStringLen(text)});
    }

    HRESULT Failure(const char* method, MonoObject* exception) {
        TraceDebug("CLR ILoaderManager.%s threw: %s\n", method,
                   ExceptionText(m_mono, exception).c_str());
        return ExceptionResult(m_mono, exception);
    }

    const MonoApi& m_mono;
    MonoDomain* const m_domain;
    // Target() is read anew for each call, since the collector may move the object between calls.
    GcHandle m_manager;
    MonoClass* const m_interface;
};

}  // namespace

ILoaderManager* CreateLoaderManagerProxy(const MonoApi& mono, MonoDomain* domain,
                                         MonoObject* manager, MonoClass* loaderInterface) {
    auto* proxy = new (std::nothrow) CLoaderManagerProxy(mono, domain, manager, loaderInterface);
    if (proxy)
        proxy->AddRef();
    return proxy;
}

}  // namespace kiv

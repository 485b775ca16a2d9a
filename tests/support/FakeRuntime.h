// A recording double for the other side of the runtime boundary: installed as the runtime
// backend, it logs every call it receives, from the hosting entry points and from what they hand
// out (the runtime host, the identity manager), and answers as the test tells it to.
//
// By default it behaves as a runtime that works: binding hands out its runtime host,
// GetCORVersion reports v4.0.30319, and GetRealProcAddress hands out a GetCLRIdentityManager whose
// identity manager reads a binding identity from a fake image format:
//
//   "IDENTITY:<binding identity text>\n<anything>"
//
// Any other image (empty, native code, ...) is refused the way the runtime refuses a file that is
// no assembly. Thread-safe: the host objects call it from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "runtime/Hosting.h"

namespace kiv {

// The runtime's code for a file that holds no assembly.
constexpr HRESULT kBadImageFormat = static_cast<HRESULT>(0x8013101B);
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007A);

// The fake image of an assembly with binding identity `identity`.
std::string FakeImage(const std::string& identity, const std::string& body = "code");

class FakeRuntime;

// The runtime host binding hands out. It belongs to its FakeRuntime: references are only counted,
// never delete it, so the count can be read after every holder let go. QueryInterface answers
// IUnknown and ICLRRuntimeHost only; a launch that asks for anything more gets nothing.
class FakeRuntimeHost final : public ComObject<ICLRRuntimeHost, IID_ICLRRuntimeHost> {
  public:
    explicit FakeRuntimeHost(FakeRuntime& runtime) : m_runtime(runtime) {}
    ~FakeRuntimeHost() override = default;

    std::uint32_t AddRef() override { return refs.Increment(); }
    std::uint32_t Release() override { return refs.Decrement(); }
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT SetHostControl(IHostControl*) override;
    HRESULT GetCLRControl(ICLRControl** control) override;  // never hands out a control

    // What Start, Stop, SetHostControl and GetCLRControl answer.
    std::atomic<HRESULT> result{E_FAIL};

    RefCount refs;
    std::atomic<int> calls{0};  // Start, Stop, SetHostControl and GetCLRControl together

  private:
    HRESULT Answer(const char* call);

    FakeRuntime& m_runtime;
};

class FakeRuntime : public RuntimeBackend {
  public:
    // Installs itself as the current backend for its lifetime.
    FakeRuntime();
    ~FakeRuntime() override;
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    HRESULT BindRuntime(std::uint32_t startupFlags, ICLRRuntimeHost** out) override;
    HRESULT GetVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) override;
    HRESULT GetProcAddress(const char* name, void** proc) override;

    // ---- What it answers; set before the calls -------------------------------------------------
    // BindRuntime's result; with a success it hands out `host` unless told not to.
    HRESULT bindResult = S_OK;
    bool handOutHost = true;
    // GetVersion's text; empty, or longer than the caller's buffer, fails the call.
    std::u16string version = u"v4.0.30319";
    // What GetProcAddress("GetCLRIdentityManager") answers: S_OK hands out the entry point, a
    // failure leaves it out. Other names are unknown to it (E_FAIL).
    std::atomic<HRESULT> entryPointResult{S_OK};
    // What the entry point answers: S_OK hands out a new identity manager, a failure none.
    std::atomic<HRESULT> managerResult{S_OK};

    FakeRuntimeHost host{*this};

    // ---- What was seen -------------------------------------------------------------------------
    // Every call in the order received, one line each: "BindRuntime <flags>", "GetVersion <size>",
    // "GetProcAddress <name>", "GetCLRIdentityManager", "GetBindingIdentityFromStream <flags>",
    // and the runtime host's "Start", "Stop", "SetHostControl", "GetCLRControl".
    std::vector<std::string> Calls() const;
    std::vector<std::uint32_t> StartupFlags() const;  // of every BindRuntime
    std::vector<std::string> ProcNames() const;       // of every GetProcAddress
    // Forgets the calls above (not the counters below).
    void ForgetCalls();

    std::atomic<int> entryPointLookups{0};  // GetProcAddress("GetCLRIdentityManager")
    std::atomic<int> identityCalls{0};      // GetBindingIdentityFromStream
    std::atomic<int> callsNotAtZero{0};     // ... with the stream not at offset 0
    std::atomic<int> callsWithFlags{0};     // ... with flags other than 0
    std::atomic<int> liveManagers{0};       // identity managers not yet released

    // The stream of the last identity call, with a reference of the fake's own.
    ComPtr<IStream> TakeLastStream();
    void RememberStream(IStream* stream);

    // Adds a line to Calls(); what the fake hands out records through it.
    void Record(std::string call);

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<std::uint32_t> m_startupFlags;
    std::vector<std::string> m_procNames;
    ComPtr<IStream> m_lastStream;
};

}  // namespace kiv

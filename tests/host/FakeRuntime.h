// A recording stand-in for the runtime, as far as the host objects reach it: GetRealProcAddress
// hands out a GetCLRIdentityManager whose identity manager reads a binding identity from a fake
// image format:
//
//   "IDENTITY:<binding identity text>\n<anything>"
//
// Any other image (empty, native code, ...) is refused the way the runtime refuses a file that is
// no assembly. Thread-safe: the host objects call it from several threads at once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/ComPtr.h"
#include "runtime/Hosting.h"

// The runtime's code for a file that holds no assembly.
constexpr HRESULT kBadImageFormat = static_cast<HRESULT>(0x8013101B);
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007A);

// The fake image of an assembly with binding identity `identity`.
std::string FakeImage(const std::string& identity, const std::string& body = "code");

class FakeRuntime : public RuntimeBackend {
  public:
    // Installs itself as the current backend for its lifetime.
    FakeRuntime();
    ~FakeRuntime() override;

    HRESULT BindRuntime(std::uint32_t, ICLRRuntimeHost** host) override;
    HRESULT GetVersion(char16_t*, std::uint32_t, std::uint32_t*) override;
    HRESULT GetProcAddress(const char* name, void** proc) override;

    // What the runtime offers: the entry point, and the manager that the entry point gives.
    std::atomic<bool> offerEntryPoint{true};
    std::atomic<bool> offerManager{true};

    // What was seen.
    std::atomic<int> entryPointLookups{0};  // GetProcAddress("GetCLRIdentityManager")
    std::atomic<int> identityCalls{0};      // GetBindingIdentityFromStream
    std::atomic<int> callsNotAtZero{0};     // ... with the stream not at offset 0
    std::atomic<int> callsWithFlags{0};     // ... with flags other than 0
    std::atomic<int> liveManagers{0};       // identity managers not yet released

    // The stream of the last identity call, with a reference of the fake's own.
    ComPtr<IStream> TakeLastStream();
    void RememberStream(IStream* stream);

    static FakeRuntime* current;

  private:
    std::mutex lock_;
    ComPtr<IStream> lastStream_;
};

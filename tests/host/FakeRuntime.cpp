/*
 * Serves the identity lookup from memory: FakeRuntime registers itself as the backend,
 * GetProcAddress hands out FakeGetCLRIdentityManager, and that function creates a
 * FakeIdentityManager, which parses the text built by FakeImage. The entry point has no argument
 * that could carry the object, so it reaches it through FakeRuntime::current, and only one
 * FakeRuntime can be in use at a time. Managers write counters and the last stream back into that
 * object, so it must outlive them.
 */
#include "tests/host/FakeRuntime.h"

#include <cstring>
#include <string_view>
#include <vector>

FakeRuntime* FakeRuntime::current = nullptr;

std::string FakeImage(const std::string& identity, const std::string& body) {
    return "IDENTITY:" + identity + "\n" + body;
}

namespace {

constexpr std::string_view kMarker = "IDENTITY:";

std::string ReadRest(IStream* stream) {
    std::string bytes;
    char chunk[256];
    std::uint32_t read = 0;
    // A failed read ends the loop just as the end of the stream does, and what was read so far is
    // returned.
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

class FakeIdentityManager final : public ICLRAssemblyIdentityManager {
  public:
    explicit FakeIdentityManager(FakeRuntime& runtime) : runtime_(runtime) {
        ++runtime_.liveManagers;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICLRAssemblyIdentityManager) {
            *ppv = static_cast<ICLRAssemblyIdentityManager*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // Kept in a local because the object, and refs_ with it, may be gone by the time the count
        // is returned.
        const std::uint32_t count = --refs_;
        if (count == 0) {
            --runtime_.liveManagers;
            delete this;
        }
        return count;
    }

    HRESULT GetBindingIdentityFromStream(IStream* stream, std::uint32_t flags, char16_t* buffer,
                                         std::uint32_t* size) override {
        ++runtime_.identityCalls;
        if (flags != 0)
            ++runtime_.callsWithFlags;
        std::uint64_t position = 0;
        // A seek by 0 from the current place reports the offset without moving, so a late start is
        // counted but not corrected.
        stream->Seek(0, STREAM_SEEK_CUR, &position);
        if (position != 0)
            ++runtime_.callsNotAtZero;
        runtime_.RememberStream(stream);

        // Reads to the end, as a real reader would; the caller must rewind.
        const std::string image = ReadRest(stream);
        const std::size_t end = image.find('\n');
        if (image.compare(0, kMarker.size(), kMarker) != 0 || end == std::string::npos) {
            return kBadImageFormat;
        }
        // For "IDENTITY:App\ncode" the newline is at 12, so 12 - 9 gives the 3 characters of
        // "App", and needed becomes 4 with the terminator.
        const std::string identity = image.substr(kMarker.size(), end - kMarker.size());
        const auto needed = static_cast<std::uint32_t>(identity.size() + 1);
        // With a null buffer *size is not read, so a sizing call may pass it unset.
        if (!buffer || *size < needed) {
            *size = needed;
            return kInsufficientBuffer;
        }
        for (std::size_t i = 0; i < identity.size(); ++i) {
            // Without the step through unsigned char, a byte such as 0xE9 could be sign-extended
            // to 0xFFE9 instead of 0x00E9.
            buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(identity[i]));
        }
        buffer[identity.size()] = u'\0';
        *size = needed;
        return S_OK;
    }

  private:
    ~FakeIdentityManager() = default;
    FakeRuntime& runtime_;
    std::atomic<std::uint32_t> refs_{0};
};

HRESULT FakeGetCLRIdentityManager(REFIID riid, IUnknown** manager) {
    *manager = nullptr;
    FakeRuntime* runtime = FakeRuntime::current;
    if (!runtime || riid != IID_ICLRAssemblyIdentityManager)
        return E_NOINTERFACE;
    if (!runtime->offerManager)
        return E_FAIL;
    auto* created = new FakeIdentityManager(*runtime);
    created->AddRef();
    *manager = created;
    return S_OK;
}

}  // namespace

FakeRuntime::FakeRuntime() {
    current = this;
    RuntimeBackend::Install(this);
}

FakeRuntime::~FakeRuntime() {
    RuntimeBackend::Install(nullptr);
    current = nullptr;
}

HRESULT FakeRuntime::BindRuntime(std::uint32_t, ICLRRuntimeHost** host) {
    *host = nullptr;
    return E_NOTIMPL;
}

HRESULT FakeRuntime::GetVersion(char16_t*, std::uint32_t, std::uint32_t*) {
    return E_NOTIMPL;
}

HRESULT FakeRuntime::GetProcAddress(const char* name, void** proc) {
    *proc = nullptr;
    if (std::strcmp(name, "GetCLRIdentityManager") != 0)
        return E_FAIL;
    // Counted before the offer is checked, so refused lookups are seen too.
    ++entryPointLookups;
    if (!offerEntryPoint)
        return E_FAIL;
    *proc = reinterpret_cast<void*>(&FakeGetCLRIdentityManager);
    return S_OK;
}

ComPtr<IStream> FakeRuntime::TakeLastStream() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(lastStream_);
}

void FakeRuntime::RememberStream(IStream* stream) {
    std::lock_guard<std::mutex> guard(lock_);
    lastStream_ = ComPtr<IStream>(stream);
}

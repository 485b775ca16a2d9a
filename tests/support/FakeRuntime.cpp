#include "tests/support/FakeRuntime.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kiv {

std::string FakeImage(const std::string& identity, const std::string& body) {
    return "IDENTITY:" + identity + "\n" + body;
}

namespace {

constexpr std::string_view kMarker = "IDENTITY:";

// Stops at a failed read as well as at the end, keeping the bytes read so far.
std::string ReadRest(IStream* stream) {
    std::string bytes;
    char chunk[256];
    std::uint32_t read = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

// Deletes itself with its last reference, as the runtime's own manager does, so that the count
// of live managers shows what the host objects failed to release.
class FakeIdentityManager final
    : public ComObject<ICLRAssemblyIdentityManager, IID_ICLRAssemblyIdentityManager> {
  public:
    explicit FakeIdentityManager(FakeRuntime& runtime) : m_runtime(runtime) {
        ++m_runtime.liveManagers;
    }

    HRESULT GetBindingIdentityFromStream(IStream* stream, std::uint32_t flags, char16_t* buffer,
                                         std::uint32_t* size) override {
        m_runtime.Record("GetBindingIdentityFromStream " + std::to_string(flags));
        ++m_runtime.identityCalls;
        if (flags != 0)
            ++m_runtime.callsWithFlags;
        std::uint64_t position = 0;
        stream->Seek(0, STREAM_SEEK_CUR, &position);
        if (position != 0)
            ++m_runtime.callsNotAtZero;
        m_runtime.RememberStream(stream);

        // Reads to the end, as a real reader would; the caller must rewind.
        const std::string image = ReadRest(stream);
        const std::size_t end = image.find('\n');
        if (image.compare(0, kMarker.size(), kMarker) != 0 || end == std::string::npos) {
            return kBadImageFormat;
        }
        const std::string identity = image.substr(kMarker.size(), end - kMarker.size());
        const auto needed = static_cast<std::uint32_t>(identity.size() + 1);
        if (!buffer || *size < needed) {
            *size = needed;
            return kInsufficientBuffer;
        }
        for (std::size_t i = 0; i < identity.size(); ++i) {
            buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(identity[i]));
        }
        buffer[identity.size()] = u'\0';
        *size = needed;
        return S_OK;
    }

  private:
    ~FakeIdentityManager() override { --m_runtime.liveManagers; }
    FakeRuntime& m_runtime;
};

// A plain function carries no state: the entry point finds its fake as the backend in use.
HRESULT FakeGetCLRIdentityManager(REFIID riid, IUnknown** manager) {
    *manager = nullptr;
    // The cast gives null when the backend in use is of another type.
    auto* runtime = dynamic_cast<FakeRuntime*>(&RuntimeBackend::Current());
    if (!runtime)
        return E_NOINTERFACE;
    runtime->Record("GetCLRIdentityManager");
    if (riid != IID_ICLRAssemblyIdentityManager)
        return E_NOINTERFACE;
    // Read once, because another thread may change the atomic between the test and the return.
    const HRESULT result = runtime->managerResult;
    if (FAILED(result))
        return result;
    auto* created = new FakeIdentityManager(*runtime);
    // This reference is the caller's, who must release it before liveManagers can drop again.
    created->AddRef();
    *manager = created;
    return S_OK;
}

}  // namespace

HRESULT FakeRuntimeHost::Start() {
    return Answer("Start");
}

HRESULT FakeRuntimeHost::Stop() {
    return Answer("Stop");
}

HRESULT FakeRuntimeHost::SetHostControl(IHostControl*) {
    return Answer("SetHostControl");
}

HRESULT FakeRuntimeHost::GetCLRControl(ICLRControl** control) {
    *control = nullptr;
    return Answer("GetCLRControl");
}

HRESULT FakeRuntimeHost::Answer(const char* call) {
    m_runtime.Record(call);
    ++calls;
    return result;
}

FakeRuntime::FakeRuntime() {
    RuntimeBackend::Install(this);
}

FakeRuntime::~FakeRuntime() {
    RuntimeBackend::Install(nullptr);
}

HRESULT FakeRuntime::BindRuntime(std::uint32_t startupFlags, ICLRRuntimeHost** out) {
    Record("BindRuntime " + std::to_string(startupFlags));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_startupFlags.push_back(startupFlags);
    }
    *out = nullptr;
    if (FAILED(bindResult) || !handOutHost)
        return bindResult;
    host.AddRef();
    *out = &host;
    return bindResult;
}

HRESULT FakeRuntime::GetVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) {
    Record("GetVersion " + std::to_string(size));
    // The default version has 10 characters and needs a size of 11; a size of 10 fails and leaves
    // the buffer and *length untouched.
    if (version.empty() || version.size() + 1 > size)
        return E_FAIL;
    std::copy(version.begin(), version.end(), buffer);
    buffer[version.size()] = u'\0';
    if (length)
        *length = static_cast<std::uint32_t>(version.size() + 1);
    return S_OK;
}

HRESULT FakeRuntime::GetProcAddress(const char* name, void** proc) {
    Record(std::string("GetProcAddress ") + name);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_procNames.push_back(name);
    }
    *proc = nullptr;
    if (std::strcmp(name, "GetCLRIdentityManager") != 0)
        return E_FAIL;
    ++entryPointLookups;
    const HRESULT result = entryPointResult;
    if (FAILED(result))
        return result;
    *proc = reinterpret_cast<void*>(&FakeGetCLRIdentityManager);
    return S_OK;
}

std::vector<std::string> FakeRuntime::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<std::uint32_t> FakeRuntime::StartupFlags() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_startupFlags;
}

std::vector<std::string> FakeRuntime::ProcNames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_procNames;
}

void FakeRuntime::ForgetCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
    m_startupFlags.clear();
    m_procNames.clear();
}

ComPtr<IStream> FakeRuntime::TakeLastStream() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::move(m_lastStream);
}

void FakeRuntime::RememberStream(IStream* stream) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastStream = ComPtr<IStream>(stream);
}

void FakeRuntime::Record(std::string call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(std::move(call));
}

}  // namespace kiv

#include "runtime/AssemblyHook.h"

#include <strings.h>

#include <algorithm>
#include <new>
#include <vector>

#include "launcher/Diagnostics.h"
#include "platform/Text.h"
#include "runtime/ManagedCall.h"
#include "runtime/MonoHandles.h"

namespace {

// The images this thread is loading right now. A request for one of them comes from inside its
// own load (an AssemblyLoad handler asking for it again) and is left to the runtime, which
// finds the assembly it is registering.
thread_local std::vector<std::string> t_loading;

class LoadingGuard {
  public:
    explicit LoadingGuard(const std::string& name) { t_loading.push_back(name); }
    ~LoadingGuard() { t_loading.pop_back(); }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

    static bool Active(const std::string& name) {
        return std::find(t_loading.begin(), t_loading.end(), name) != t_loading.end();
    }
};

// The runtime loads its own corlib, as it must (it asks for it once as "mscorlib.dll" while it
// initialises, before anything else exists).
bool IsCorlib(const char* simpleName) {
    return simpleName &&
           (strcasecmp(simpleName, "mscorlib") == 0 || strcasecmp(simpleName, "mscorlib.dll") == 0);
}

MonoAssembly* PreloadHook(MonoAssemblyName* name, char** /*assembliesPath*/, void* hook) {
    return static_cast<AssemblyHook*>(hook)->Load(name, false);
}

MonoAssembly* RefOnlyPreloadHook(MonoAssemblyName* name, char** /*assembliesPath*/, void* hook) {
    return static_cast<AssemblyHook*>(hook)->Load(name, true);
}

}  // namespace

AssemblyHook::AssemblyHook(const MonoApi& mono, std::string archivePath, std::string programPath)
    : m_mono(mono), m_archivePath(std::move(archivePath)), m_programPath(std::move(programPath)) {}

void AssemblyHook::Install() {
    m_mono.mono_install_assembly_preload_hook(PreloadHook, this);
    m_mono.mono_install_assembly_refonly_preload_hook(RefOnlyPreloadHook, this);
}

void AssemblyHook::SetStore(IHostAssemblyStore* store) {
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_store = ComPtr<IHostAssemblyStore>(store);
}

std::string AssemblyHook::ImageName(const std::string& streamName,
                                    const std::string& simpleName) const {
    if (streamName.empty())
        return m_programPath + "/" + simpleName + ".dll";
    if (streamName.front() == '/')
        return streamName;
    std::string entry = streamName;
    std::replace(entry.begin(), entry.end(), '\\', '/');
    return m_archivePath + "/" + entry;
}

HRESULT AssemblyHook::Provide(const std::u16string& identity, std::uint32_t domainId,
                              std::string& bytes, std::string& streamName) {
    // The store reads the archive, writes trace lines and may wait for its own lock: none of that
    // may hold up a collection, so this thread is GC-safe until the image bytes are in hand.
    GcSafeRegion safe(m_mono);
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (!m_store)
        return HRESULT_FILE_NOT_FOUND;

    AssemblyBindInfo bindInfo{domainId, identity.c_str(), identity.c_str(), ePolicyLevelNone};
    std::uint64_t assemblyId = 0;
    std::uint64_t context = 0;
    ComPtr<IStream> image;
    ComPtr<IStream> symbols;
    HRESULT hr =
        m_store->ProvideAssembly(&bindInfo, &assemblyId, &context, image.Put(), symbols.Put());
    if (FAILED(hr))
        return hr;
    if (!image)
        return HRESULT_FILE_NOT_FOUND;

    STATSTG stat;
    hr = image->Stat(&stat, STATFLAG_DEFAULT);
    if (FAILED(hr))
        return hr;
    if (stat.cbSize > 0x7FFFFFFF)
        return COR_E_BADIMAGEFORMAT;
    try {
        bytes.resize(static_cast<std::size_t>(stat.cbSize));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::uint32_t read = 0;
    hr = image->Seek(0, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = image->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read);
    if (FAILED(hr))
        return hr;
    bytes.resize(read);
    streamName = std::move(stat.name);
    return S_OK;
}

MonoAssembly* AssemblyHook::Load(MonoAssemblyName* name, bool refonly) {
    const char* simpleName = m_mono.mono_assembly_name_get_name(name);
    if (IsCorlib(simpleName))
        return nullptr;
    // The runtime calls hooks in GC-unsafe mode; this makes sure of it for the calls below.
    GcUnsafeRegion unsafe(m_mono);

    const std::string requested = MonoText(m_mono, m_mono.mono_stringify_assembly_name(name)).Str();
    const std::uint32_t domainId = static_cast<std::uint32_t>(
        std::max(0, m_mono.mono_domain_get_id(m_mono.mono_domain_get())));
    std::string bytes;
    std::string streamName;
    if (FAILED(Provide(Utf8ToUtf16(requested), domainId, bytes, streamName)))
        return nullptr;

    const std::string imageName = ImageName(streamName, simpleName ? simpleName : "");
    if (LoadingGuard::Active(imageName))
        return nullptr;
    LoadingGuard loading(imageName);

    // The runtime keeps its own copy of the bytes. The name must be unique to these bytes: under a
    // name it already knows, the runtime hands back the image it has, whatever the bytes are.
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* image = m_mono.mono_image_open_from_data_with_name(
        bytes.data(), static_cast<std::uint32_t>(bytes.size()), /*need_copy=*/1, &status, refonly,
        imageName.c_str());
    if (!image) {
        TraceDebug("CLR Unable to open the image %s: %s\n", imageName.c_str(),
                   m_mono.mono_image_strerror(status));
        return nullptr;
    }
    // Raises AssemblyLoad, whose handlers may come back here on this thread.
    MonoAssembly* assembly =
        m_mono.mono_assembly_load_from_full(image, imageName.c_str(), &status, refonly);
    if (!assembly) {
        TraceDebug("CLR Unable to load the assembly %s: %s\n", imageName.c_str(),
                   m_mono.mono_image_strerror(status));
        m_mono.mono_image_close(image);
        return nullptr;
    }
    // The runtime accepts whatever a hook returns; the store checked the image against the
    // request, and this makes sure the image that got loaded is that one.
    const std::string loaded =
        MonoText(m_mono,
                 m_mono.mono_stringify_assembly_name(m_mono.mono_assembly_get_name(assembly)))
            .Str();
    if (loaded != requested) {
        TraceDebug("CLR %s was asked for, but the image %s holds %s\n", requested.c_str(),
                   imageName.c_str(), loaded.c_str());
        return nullptr;
    }
    return assembly;
}

#include "runtime/mono/AssemblyHook.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <list>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Diagnostics.h"
#include "core/ProcessState.h"
#include "identity/AssemblyIdentity.h"
#include "platform/Ascii.h"
#include "platform/FileSystem.h"
#include "platform/PathView.h"
#include "platform/Text.h"
#include "runtime/AheadOfTime.h"
#include "runtime/mono/IdentityManager.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

// Holds the image an identity check on this thread opened for serving, from when the hook takes
// it until it is used; closes it otherwise.
class CheckedImageRef {
  public:
    explicit CheckedImageRef(const MonoApi& mono) : m_mono(mono) {}
    ~CheckedImageRef() {
        if (m_image) {
            GcUnsafeRegion unsafe(m_mono);
            m_mono.mono_image_close(m_image);
        }
    }
    CheckedImageRef(const CheckedImageRef&) = delete;
    CheckedImageRef& operator=(const CheckedImageRef&) = delete;

    // Takes the check's image when it was opened over `data` (`size` bytes) under `name`; any
    // other image the check kept is closed.
    void Take(const char* data, std::size_t size, const std::string& name) {
        m_image = TakeCheckedImage(m_mono, data, size, name);
    }
    MonoImage* Release() { return std::exchange(m_image, nullptr); }

  private:
    const MonoApi& m_mono;
    MonoImage* m_image = nullptr;
};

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
    return simpleName && (EqualsIgnoringAsciiCase(simpleName, "mscorlib") ||
                          EqualsIgnoringAsciiCase(simpleName, "mscorlib.dll"));
}

MonoAssembly* PreloadHook(MonoAssemblyName* name, char** /*assembliesPath*/, void* hook) {
    return static_cast<AssemblyHook*>(hook)->Load(name, false);
}

MonoAssembly* RefOnlyPreloadHook(MonoAssemblyName* name, char** /*assembliesPath*/, void* hook) {
    return static_cast<AssemblyHook*>(hook)->Load(name, true);
}

std::atomic<AssemblyHook*> installedHook{nullptr};

// All of `stream` (whose Stat gave `stat`) into `bytes`.
HRESULT ReadWhole(IStream* stream, const STATSTG& stat, std::string& bytes) {
    if (stat.cbSize > 0x7FFFFFFF)
        return COR_E_BADIMAGEFORMAT;
    try {
        bytes.resize(static_cast<std::size_t>(stat.cbSize));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::uint32_t read = 0;
    HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = stream->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read);
    if (FAILED(hr))
        return hr;
    bytes.resize(read);
    return S_OK;
}

// The module name an image gives itself in its metadata (its file name when it was built), which
// is what the runtime looks up an assembly's own configuration by.
std::string ModuleName(const MonoApi& mono, MonoImage* image) {
    const MonoTableInfo* modules = mono.mono_image_get_table_info(image, MONO_TABLE_MODULE);
    if (!modules || mono.mono_image_get_table_rows(image, MONO_TABLE_MODULE) < 1)
        return {};
    const char* name = mono.mono_metadata_string_heap(
        image, mono.mono_metadata_decode_row_col(modules, 0, MONO_MODULE_NAME));
    return name ? name : "";
}

// Texts the runtime keeps pointers to for good (registered assembly configurations). Never
// destroyed: runtime threads may still load images while the process exits.
std::mutex keptTextsLock;
auto* const keptTexts = new std::list<std::string>;

const char* KeepText(std::string text) {
    std::lock_guard<std::mutex> lock(keptTextsLock);
    return keptTexts->emplace_back(std::move(text)).c_str();
}

// Whether `path` is relative and made of plain names only: no empty part, no "." or "..".
bool PlainNames(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

// `folder` made normal, without a trailing separator (but for the root); "." becomes empty.
std::string NormalFolder(const std::string& folder) {
    std::string normal = std::filesystem::path(folder).lexically_normal().string();
    if (normal == "." || normal == "./")
        return {};
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// In debug mode, after the runtime loaded the image `imageName`: whether it took the ahead-of-time
// code where it looks first ("<image name>.so", in the archive or on disk beside it), and why not
// when it did not. Nothing when there is none.
void TraceAheadOfTimeCode(const MonoApi& mono, MonoImage* image, const std::string& imageName) {
    const std::string path = AheadOfTimeImageName(imageName);
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        return;
    if (LibraryLoaded(path)) {
        TraceDebug("CLR Ahead-of-time code used: (%s)\n", path.c_str());
        return;
    }
    std::string bytes;
    std::string reason;
    if (!ReadWholeFile(path, &bytes, &reason)) {
        reason = "unreadable: " + reason;
    } else {
        const AheadOfTimeFacts facts = ReadAheadOfTimeFacts(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const char* guid = mono.mono_image_get_guid(image);
        const MonoText runtime(mono, mono.mono_get_runtime_build_info());
        if (!facts.Problem.empty())
            reason = facts.Problem;
        else if (!guid || facts.AssemblyModuleId != guid)
            reason = "made from another assembly (" + facts.AssemblyName + ", module " +
                     facts.AssemblyModuleId + ")";
        else if (facts.RuntimeVersion != runtime.Str())
            reason = "made for the runtime " + facts.RuntimeVersion + ", this is " + runtime.Str();
        else
            reason = "refused by the runtime, as MONO_LOG_MASK=aot shows";
    }
    TraceDebug("CLR Ahead-of-time code not used, %s: (%s)\n", reason.c_str(), path.c_str());
}

}  // namespace

AssemblyHook::AssemblyHook(const MonoApi& mono, std::string applicationBase,
                           std::string programPath)
    : m_mono(mono),
      m_applicationBase(NormalFolder(applicationBase)),
      m_programPath(std::move(programPath)) {}

void AssemblyHook::Install() {
    installedHook.store(this);
    m_mono.mono_install_assembly_preload_hook(PreloadHook, this);
    m_mono.mono_install_assembly_refonly_preload_hook(RefOnlyPreloadHook, this);
}

AssemblyHook* AssemblyHook::Installed() {
    return installedHook.load();
}

void AssemblyHook::SetStore(IHostAssemblyStore* store) {
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_store = ComPtr<IHostAssemblyStore>(store);
    m_configStore.Reset();
    if (store)
        store->QueryInterface(IID_IHostAssemblyConfigStore, m_configStore.PutVoid());
}

std::string AssemblyHook::ImageName(const std::string& streamName,
                                    const std::string& simpleName) const {
#ifdef _WIN32
    // The runtime names an image it opens from a file by the path made with the system's
    // separators; served images are named so too, so that a load by the path of a served
    // assembly finds the served image instead of looking for a file.
    std::string name = JoinedImageName(streamName, simpleName);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
#else
    return JoinedImageName(streamName, simpleName);
#endif
}

std::string AssemblyHook::JoinedImageName(const std::string& streamName,
                                          const std::string& simpleName) const {
    if (streamName.empty())
        return m_programPath + "/" + simpleName + ".dll";
    if (IsAbsolutePath(streamName))
        return streamName;
    std::string entry = streamName;
    std::replace(entry.begin(), entry.end(), '\\', '/');
    // Nearly every entry is a path of plain names, which joins the (normal) base as it stands
    // (normalising costs more than serving a small image from memory does).
    if (PlainNames(entry)) {
        if (m_applicationBase.empty())
            return entry;
        return m_applicationBase.back() == '/' ? m_applicationBase + entry
                                               : m_applicationBase + "/" + entry;
    }
    return (std::filesystem::path(m_applicationBase) / entry).lexically_normal().string();
}

bool AssemblyHook::ServedImage(const std::string& imageName, const char** data,
                               std::size_t* size) const {
    std::lock_guard<std::mutex> lock(m_servedLock);
    const auto found = m_byImageName.find(imageName);
    if (found == m_byImageName.end())
        return false;
    *data = found->second->data;
    *size = found->second->size;
    return true;
}

bool AssemblyHook::Remembered(const std::string& identity, Served& served) const {
    std::lock_guard<std::mutex> lock(m_servedLock);
    const auto found = m_byIdentity.find(identity);
    if (found == m_byIdentity.end())
        return false;
    served = found->second;
    return true;
}

std::shared_ptr<const AssemblyHook::ImageBytes> AssemblyHook::Keep(const std::string& imageName,
                                                                   ImageBytes bytes) {
    std::lock_guard<std::mutex> lock(m_servedLock);
    auto& kept = m_byImageName[imageName];
    // Two identities (a partial name and the full one, say) may come to the same image: the
    // runtime knows the image by its name and keeps using the first bytes.
    if (!kept) {
        auto made = std::make_shared<ImageBytes>(std::move(bytes));
        // A copy points into its own string, which has just moved.
        if (!made->stream) {
            made->data = made->copy.data();
            made->size = made->copy.size();
        }
        kept = std::move(made);
    }
    return kept;
}

bool AssemblyHook::KeepShownBytes(const std::string& imageName, IStream* stream, const char* data,
                                  std::size_t size) {
    ImageBytes bytes;
    bytes.stream = ComPtr<IStream>(stream);
    bytes.data = data;
    bytes.size = size;
    const std::shared_ptr<const ImageBytes> kept = Keep(imageName, std::move(bytes));
    return kept->data == data && kept->size == size;
}

void AssemblyHook::Remember(const std::string& identity, const Served& served) {
    std::lock_guard<std::mutex> lock(m_servedLock);
    m_byIdentity.emplace(identity, served);
}

HRESULT AssemblyHook::Provide(const std::u16string& identity, std::uint32_t domainId,
                              ImageBytes& bytes, std::string& streamName, std::string& config) {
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
    // The store's stream keeps the image, inflated once: taken as it is where it shows its bytes.
    ComPtr<IStreamBuffer> view;
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    if (SUCCEEDED(image->QueryInterface(IID_IStreamBuffer, view.PutVoid())) && view &&
        SUCCEEDED(view->GetBuffer(&data, &size)) && size <= 0x7FFFFFFF) {
        bytes.data = reinterpret_cast<const char*>(data);
        bytes.size = static_cast<std::size_t>(size);
        bytes.stream = std::move(image);
    } else {
        if (FAILED(hr = ReadWhole(image.Get(), stat, bytes.copy)))
            return hr;
        bytes.data = bytes.copy.data();
        bytes.size = bytes.copy.size();
    }
    streamName = std::move(stat.name);

    config.clear();
    ComPtr<IStream> configStream;
    if (m_configStore && !streamName.empty() &&
        SUCCEEDED(m_configStore->ProvideAssemblyConfig(streamName.c_str(), configStream.Put())) &&
        configStream && SUCCEEDED(configStream->Stat(&stat, STATFLAG_NONAME)) &&
        FAILED(ReadWhole(configStream.Get(), stat, config))) {
        config.clear();  // an unreadable configuration counts as none
    }
    return S_OK;
}

void AssemblyHook::ApplyImageConfig(MonoImage* image, std::string config) {
    const std::string module = ModuleName(m_mono, image);
    if (module.empty())
        return;
    // The runtime reads an image's own configuration once, when it opens the image, from a file
    // beside it and from the configurations registered for its module name: registered now and
    // read again, it applies to this image. The runtime keeps both texts.
    const char* moduleText = KeepText(module);
    const char* configText = KeepText(std::move(config));
    {
        std::lock_guard<std::mutex> lock(keptTextsLock);
        m_mono.mono_register_config_for_assembly(moduleText, configText);
    }
    m_mono.mono_config_for_assembly(image);
}

MonoAssembly* AssemblyHook::Load(MonoAssemblyName* name, bool refonly) {
    const char* simpleName = m_mono.mono_assembly_name_get_name(name);
    if (IsCorlib(simpleName))
        return nullptr;
    // The runtime calls hooks in GC-unsafe mode; this makes sure of it for the calls below.
    GcUnsafeRegion unsafe(m_mono);

    const std::string requested = MonoText(m_mono, m_mono.mono_stringify_assembly_name(name)).Str();
    // A new request: whatever the last one hid from the archive's view on this thread is shown.
    HideFromViewOnThisThread({});
    Served served;
    std::string config;
    const bool again = Remembered(requested, served);
    // The image the store's identity check opened for serving, when it did; closed unless used.
    CheckedImageRef checked(m_mono);
    if (again) {
        TraceDebug("CLR %s served again: %s\n", requested.c_str(), served.imageName.c_str());
    } else if (!ServeNew(requested, simpleName, served, config)) {
        checked.Take(nullptr, 0, std::string());
        return nullptr;
    } else {
        checked.Take(served.bytes->data, served.bytes->size, served.imageName);
    }
    const std::string& imageName = served.imageName;
    if (LoadingGuard::Active(imageName))
        return nullptr;
    LoadingGuard loading(imageName);
    if (again) {
        if (MonoAssembly* assembly = Reuse(served, refonly))
            return assembly;
    }
    MonoAssembly* assembly = LoadServed(refonly ? nullptr : checked.Release(), served,
                                        std::move(config), requested, refonly);
    if (assembly && !again) {
        const char* guid = m_mono.mono_image_get_guid(m_mono.mono_assembly_get_image(assembly));
        served.guid = guid ? guid : "";
        Remember(requested, served);
    }
    return assembly;
}

bool AssemblyHook::ServeNew(const std::string& requested, const char* simpleName, Served& served,
                            std::string& config) {
    const std::uint32_t domainId = static_cast<std::uint32_t>(
        std::max(0, m_mono.mono_domain_get_id(m_mono.mono_domain_get())));
    ImageBytes bytes;
    std::string streamName;
    if (FAILED(Provide(Utf8ToUtf16(requested), domainId, bytes, streamName, config))) {
        // The runtime's own search goes on in the application's folder, where the archive is
        // seen: a strong name the store did not supply must not be found there either.
        if (simpleName && IsStrongNamedRequest(requested))
            HideFromViewOnThisThread(
                {std::string(simpleName) + ".dll", std::string(simpleName) + ".exe"});
        return false;
    }
    served.imageName = ImageName(streamName, simpleName ? simpleName : "");
    served.bytes = Keep(served.imageName, std::move(bytes));
    return true;
}

MonoAssembly* AssemblyHook::LoadServed(MonoImage* image, const Served& served, std::string config,
                                       const std::string& requested, bool refonly) {
    const std::string& imageName = served.imageName;
    // Made over the kept bytes, without a copy: the one the identity check opened, else a new
    // one. Under a name it already knows, the runtime hands back the image it has (the same
    // bytes, as names are unique to them).
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    if (!image) {
        // The runtime looks at the file of the image's name, which must not read the archive.
        const DiskOnlyScope diskOnly;
        image = m_mono.mono_image_open_from_data_with_name(
            const_cast<char*>(served.bytes->data), static_cast<std::uint32_t>(served.bytes->size),
            /*need_copy=*/0, &status, refonly, imageName.c_str());
    }
    if (!image) {
        TraceDebug("CLR Unable to open the image %s: %s\n", imageName.c_str(),
                   m_mono.mono_image_strerror(status));
        return nullptr;
    }
    if (!config.empty())
        ApplyImageConfig(image, std::move(config));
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
    // request, and this makes sure the image that got loaded satisfies it by the same rule.
    const std::string loaded =
        MonoText(m_mono,
                 m_mono.mono_stringify_assembly_name(m_mono.mono_assembly_get_name(assembly)))
            .Str();
    if (!IdentitySatisfiesRequest(loaded, requested)) {
        TraceDebug("CLR %s was asked for, but the image %s holds %s\n", requested.c_str(),
                   imageName.c_str(), loaded.c_str());
        return nullptr;
    }
    // The runtime looks for ahead-of-time code only for loads into the first domain.
    if (!refonly && ProcessState.isDebug &&
        m_mono.mono_domain_get() == m_mono.mono_get_root_domain())
        TraceAheadOfTimeCode(m_mono, m_mono.mono_assembly_get_image(assembly), imageName);
    return assembly;
}

MonoAssembly* AssemblyHook::Reuse(const Served& served, bool refonly) {
    const char* name = served.imageName.c_str();
    if (served.guid.empty() || !m_mono.mono_image_loaded_full(name, refonly))
        return nullptr;
    // For a name it has loaded, the runtime hands out that image with a new reference and reads
    // no file. Should the image have gone in the meantime, it would look for a file of that name:
    // the image's id tells the served one from anything else.
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* image = m_mono.mono_image_open_full(name, &status, refonly);
    if (!image)
        return nullptr;
    MonoAssembly* assembly = nullptr;
    const char* guid = m_mono.mono_image_get_guid(image);
    if (guid && served.guid == guid)
        assembly = m_mono.mono_image_get_assembly(image);
    // As the runtime's own loader does for an image another domain loaded: the current domain
    // learns of the assembly, and the reference taken above goes again.
    if (assembly)
        m_mono.mono_assembly_invoke_load_hook(assembly);
    m_mono.mono_image_close(image);
    return assembly;
}

}  // namespace kiv

#include "runtime/mono/IdentityManager.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/PathView.h"
#include "platform/Text.h"
#include "runtime/mono/AssemblyHook.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/MonoBinding.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

// Reads `stream` from its current position to its end.
HRESULT ReadRest(IStream* stream, std::vector<char>& bytes) {
    constexpr std::uint32_t kChunk = 64 * 1024;
    try {
        for (;;) {
            const std::size_t used = bytes.size();
            bytes.resize(used + kChunk);
            std::uint32_t read = 0;
            const HRESULT hr = stream->Read(bytes.data() + used, kChunk, &read);
            bytes.resize(used + std::min(read, kChunk));
            if (FAILED(hr))
                return hr;
            if (read < kChunk)
                return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// An image a check opened as the hook serves it (over bytes the hook keeps), kept for the hook on
// this thread.
struct CheckedImage {
    MonoImage* image = nullptr;
    const char* data = nullptr;
    std::size_t size = 0;
    std::string name;
};
thread_local CheckedImage t_checked;

void DropCheckedImage(const MonoApi& mono) {
    if (t_checked.image && MonoRuntimeRunning()) {
        GcUnsafeRegion unsafe(mono);
        mono.mono_image_close(t_checked.image);
    }
    t_checked = CheckedImage{};
}

// The runtime's text for the assembly in `bytes` (`size` of them), read in place. With
// `servedName`, the image is opened for execution under that name and given in *opened with its
// reference when the text was read; without, it is a reflection-only image, closed again.
HRESULT IdentityOfImage(const MonoApi& mono, const char* bytes, std::size_t size,
                        std::string* identity, const std::string* servedName = nullptr,
                        MonoImage** opened = nullptr) {
    if (size == 0 || size > 0xFFFFFFFFu)
        return COR_E_BADIMAGEFORMAT;
    GcUnsafeRegion unsafe(mono);
    if (!MonoRuntimeRunning())
        return HOST_E_CLRNOTAVAILABLE;
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    // Without a name the runtime names the image after the buffer's address, which no real load
    // uses; as a reflection-only image it stays out of the table the application's loads use.
    // Closed below, before the buffer goes.
    // The runtime looks at the file of the image's name, which must not read the archive.
    const DiskOnlyScope diskOnly;
    MonoImage* image = mono.mono_image_open_from_data_with_name(
        const_cast<char*>(bytes), static_cast<std::uint32_t>(size), /*need_copy=*/0, &status,
        /*refonly=*/servedName ? 0 : 1, servedName ? servedName->c_str() : nullptr);
    if (!image)
        return COR_E_BADIMAGEFORMAT;

    // The record is opaque: take a block of the right size from the runtime and empty it, then let
    // the runtime point its members into the image (nothing is copied, so they are not freed).
    MonoAssemblyName* name = mono.mono_assembly_name_new("x");
    HRESULT hr = E_OUTOFMEMORY;
    if (name) {
        mono.mono_assembly_name_free(name);
        hr = COR_E_ASSEMBLYEXPECTED;
        if (mono.mono_assembly_fill_assembly_name(image, name)) {
            *identity = MonoText(mono, mono.mono_stringify_assembly_name(name)).Str();
            hr = S_OK;
        }
        mono.mono_free(name);
    }
    if (SUCCEEDED(hr) && opened)
        *opened = image;
    else
        mono.mono_image_close(image);
    return hr;
}

class CMonoIdentityManager final
    : public ComObject<ICLRAssemblyIdentityManager, IID_ICLRAssemblyIdentityManager> {
  public:
    explicit CMonoIdentityManager(const MonoApi& mono) : m_mono(mono) {}

    HRESULT GetBindingIdentityFromStream(IStream* pStream, std::uint32_t /*dwFlags*/,
                                         char16_t* pwzBuffer,
                                         std::uint32_t* pcchBufferSize) override {
        if (!pStream || !pcchBufferSize)
            return E_POINTER;
        if (!MonoRuntimeRunning()) {
            *pcchBufferSize = 0;
            return HOST_E_CLRNOTAVAILABLE;
        }
        // Only a thread the runtime knows loads images, so only there can a check open one for
        // the hook; another thread is the runtime's while it checks.
        const bool loadingThread = m_mono.mono_thread_info_current_unchecked() != nullptr;
        KnownThreadRegion known(m_mono);
        std::string identity;
        HRESULT hr = InPlaceIdentity(pStream, loadingThread, &identity);
        if (hr == E_NOINTERFACE) {
            std::vector<char> bytes;
            hr = ReadRest(pStream, bytes);
            if (SUCCEEDED(hr))
                hr = Identity(bytes, &identity);
        }
        if (FAILED(hr)) {
            *pcchBufferSize = 0;
            return hr;
        }
        const std::u16string text = Utf8ToUtf16(identity);
        const auto needed = static_cast<std::uint32_t>(text.size() + 1);
        if (!pwzBuffer || *pcchBufferSize < needed) {
            *pcchBufferSize = needed;
            return HRESULT_INSUFFICIENT_BUFFER;
        }
        std::copy(text.begin(), text.end(), pwzBuffer);
        pwzBuffer[text.size()] = u'\0';
        *pcchBufferSize = needed;
        return S_OK;
    }

  private:
    ~CMonoIdentityManager() override = default;

    // The identity of the bytes from the stream's position on, read where the stream keeps them
    // (no copy of the image), and the stream left at its end as a reader leaves it. E_NOINTERFACE
    // for a stream that does not show its bytes. Only on `loadingThread` (one the runtime knew
    // before the check) may the image be opened for the hook.
    HRESULT InPlaceIdentity(IStream* stream, bool loadingThread, std::string* identity) {
        ComPtr<IStreamBuffer> view;
        const unsigned char* data = nullptr;
        std::uint64_t size = 0;
        std::uint64_t position = 0;
        if (FAILED(stream->QueryInterface(IID_IStreamBuffer, view.PutVoid())) || !view ||
            FAILED(view->GetBuffer(&data, &size)) ||
            FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position)) || position > size) {
            return E_NOINTERFACE;
        }
        stream->Seek(0, STREAM_SEEK_END, nullptr);
        const char* bytes = reinterpret_cast<const char*>(data) + position;
        const std::size_t length = static_cast<std::size_t>(size - position);
        {
            // The stream kept here cannot go, so the same place and size are the same bytes.
            std::lock_guard<std::mutex> lock(m_lastLock);
            if (m_lastStream.Get() == stream && m_lastData == bytes && m_lastSize == length) {
                if (!MonoRuntimeRunning())
                    return HOST_E_CLRNOTAVAILABLE;
                *identity = m_lastIdentity;
                return S_OK;
            }
        }
        // A new check: what the last one on this thread kept was not taken.
        DropCheckedImage(m_mono);
        std::string servedName =
            position == 0 && loadingThread ? NameToServeUnder(stream, bytes, length) : "";
        MonoImage* opened = nullptr;
        const HRESULT hr = servedName.empty() ? IdentityOfImage(m_mono, bytes, length, identity)
                                              : IdentityOfImage(m_mono, bytes, length, identity,
                                                                &servedName, &opened);
        if (opened) {
            t_checked.image = opened;
            t_checked.data = bytes;
            t_checked.size = length;
            t_checked.name = std::move(servedName);
        }
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> lock(m_lastLock);
            m_lastStream = ComPtr<IStream>(stream);
            m_lastData = bytes;
            m_lastSize = length;
            m_lastBytes.clear();
            m_lastIdentity = *identity;
        }
        return hr;
    }

    // The name under which the image the check opens over `bytes` (`length` of them, the whole
    // stream `stream`) can be handed to the hook to serve: the hook's name for the stream, when it
    // keeps these very bytes under it and the runtime knows no image by it; else empty.
    std::string NameToServeUnder(IStream* stream, const char* bytes, std::size_t length) {
        std::string servedName;
        AssemblyHook* hook = AssemblyHook::Installed();
        STATSTG stat;
        if (hook && SUCCEEDED(stream->Stat(&stat, STATFLAG_DEFAULT)) && !stat.name.empty()) {
            servedName = hook->ImageName(stat.name, std::string());
            // Under a name it knows, the runtime would hand back the image it has, whatever
            // these bytes hold: the check then reads the bytes themselves. So it does when the
            // hook keeps other bytes under the name (another thread's, say): an image the
            // runtime knows by a name must lie over the bytes the hook keeps for it, which
            // outlive this stream and whichever thread takes the image.
            if (m_mono.mono_image_loaded_full(servedName.c_str(), 0) ||
                !hook->KeepShownBytes(servedName, stream, bytes, length)) {
                servedName.clear();
            }
        }
        return servedName;
    }

    // Callers ask twice for one stream, the size first and then the text: the second time, the
    // runtime need not open the same image again. Not locked while the image is open, which
    // happens in GC-unsafe mode.
    HRESULT Identity(std::vector<char>& bytes, std::string* identity) {
        {
            std::lock_guard<std::mutex> lock(m_lastLock);
            if (!m_lastBytes.empty() && bytes == m_lastBytes) {
                if (!MonoRuntimeRunning())
                    return HOST_E_CLRNOTAVAILABLE;
                *identity = m_lastIdentity;
                return S_OK;
            }
        }
        const HRESULT hr = IdentityOfImage(m_mono, bytes.data(), bytes.size(), identity);
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> lock(m_lastLock);
            m_lastStream.Reset();
            m_lastData = nullptr;
            m_lastSize = 0;
            m_lastBytes = std::move(bytes);
            m_lastIdentity = *identity;
        }
        return hr;
    }

    const MonoApi& m_mono;
    std::mutex m_lastLock;
    // The image whose identity was found last: in place in a stream (kept, so that its bytes stay)
    // or a copy.
    ComPtr<IStream> m_lastStream;
    const char* m_lastData = nullptr;
    std::size_t m_lastSize = 0;
    std::vector<char> m_lastBytes;
    std::string m_lastIdentity;
};

}  // namespace

HRESULT GetCLRIdentityManager(REFIID riid, IUnknown** ppManager) {
    if (!ppManager)
        return E_POINTER;
    *ppManager = nullptr;
    if (!(riid == IID_ICLRAssemblyIdentityManager) && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    // Only ever handed out by a bound runtime.
    const MonoApi* mono = BoundMono();
    if (!mono)
        return HOST_E_CLRNOTAVAILABLE;
    auto* manager = new (std::nothrow) CMonoIdentityManager(*mono);
    if (!manager)
        return E_OUTOFMEMORY;
    manager->AddRef();
    *ppManager = manager;
    return S_OK;
}

MonoImage* TakeCheckedImage(const MonoApi& mono, const char* data, std::size_t size,
                            const std::string& name) {
    if (t_checked.image && t_checked.data == data && t_checked.size == size &&
        t_checked.name == name) {
        MonoImage* image = t_checked.image;
        t_checked = CheckedImage{};
        return image;
    }
    DropCheckedImage(mono);
    return nullptr;
}

}  // namespace kiv

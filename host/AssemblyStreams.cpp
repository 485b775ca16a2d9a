#include "host/AssemblyStreams.h"

#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "archive/Archive.h"
#include "core/Diagnostics.h"
#include "core/ReportNotes.h"
#include "host/CLRIdentityManager.h"
#include "platform/ComPtr.h"
#include "platform/Resources.h"

namespace kiv {

namespace {

// A failure the host cannot answer around: noted for the launcher's report, and answered.
HRESULT HostCannotAnswer(HRESULT hr, const std::string& what) {
    NoteHostFailure(Status::Failure(hr, "%s", what.c_str()));
    return hr;
}

// A new stream holding a copy of `bytes`, positioned at 0, named `name` (the archive entry the
// bytes came from, which the runtime names the image after; null for none), into `stream`. `who`
// names the operation in the failure's note.
HRESULT CopyIntoStream(std::span<const unsigned char> bytes, const char* name, std::string_view who,
                       ComPtr<IStream>* stream) {
    HRESULT hr = CreateStreamOnHGlobal(nullptr, true, stream->Put(), name);
    if (FAILED(hr) || !*stream)
        return HostCannotAnswer(FAILED(hr) ? hr : E_OUTOFMEMORY,
                                std::string(who) + ", CreateStreamOnHGlobal");
    const auto count = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t written = 0;
    (*stream)->Seek(0, STREAM_SEEK_SET, nullptr);
    hr = (*stream)->Write(bytes.data(), count, &written);
    if (SUCCEEDED(hr) && written != count)
        hr = E_FAIL;
    if (FAILED(hr)) {
        stream->Reset();
        return HostCannotAnswer(hr, std::string(who) + ", Stream->Write");
    }
    (*stream)->Seek(0, STREAM_SEEK_SET, nullptr);
    return S_OK;
}

}  // namespace

HRESULT GetArchiveAssemblyAsStream(ZipArchive* zf, const char* name, IStream** stream,
                                   std::uint64_t* assemblyId, std::u16string* bindingIdentity,
                                   std::string* why) {
    if (!stream)
        return E_POINTER;
    std::string stored;
    std::uint64_t recorded = 0;
    if (!FindArchiveEntry(zf, name, &stored, &recorded))
        return HRESULT_FILE_NOT_FOUND;
    const auto refuse = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return HRESULT_FILE_NOT_FOUND;
    };
    // The recorded size decides before anything is allocated or inflated: a small archive may
    // claim, and truly inflate to, gigabytes.
    const std::uint64_t limit = MaxAssemblySize();
    if (recorded > limit) {
        ConsoleLine("Assembly (%s) is larger than the limit of %llu bytes\n", stored.c_str(),
                    static_cast<unsigned long long>(limit));
        return refuse("larger than the limit of " + std::to_string(limit) +
                      " bytes (KIV_MAX_ASSEMBLY_SIZE)");
    }
    std::int32_t size = -1;
    std::int32_t index = 0;
    std::string unreadable;
    EntryBuffer bytes = ReadArchiveEntry(zf, name, &size, &index, &unreadable);
    if (!bytes || size < 0) {
        ConsoleLine("Assembly (%s) cannot be read: %s\n", stored.c_str(), unreadable.c_str());
        return refuse(unreadable.empty() ? "too large to read" : unreadable);
    }

    // The stream takes the entry's buffer over: the image is inflated once and never copied.
    ComPtr<IStream> image;
    const HRESULT hr = CreateStreamOnBuffer(std::move(bytes), static_cast<std::uint64_t>(size),
                                            image.Put(), stored.c_str());
    if (FAILED(hr) || !image)
        return HostCannotAnswer(FAILED(hr) ? hr : E_OUTOFMEMORY,
                                "GetArchiveAssemblyAsStream, CreateStreamOnHGlobal");
    // An entry that holds no assembly (a native library under an assembly's name, a damaged
    // image) is not served, as a file the runtime cannot use: it is the program's business, which
    // may well go on without it.
    if (bindingIdentity && FAILED(TryReadBindingIdentity(image.Get(), bindingIdentity))) {
        ConsoleLine("Assembly (%s) is not a valid assembly\n", stored.c_str());
        return refuse("not a valid assembly");
    }
    if (assemblyId)
        *assemblyId = static_cast<std::uint32_t>(index);
    *stream = image.Detach();
    return S_OK;
}

HRESULT GetResourceAssemblyAsStream(int resourceId, IStream** stream, std::uint64_t* assemblyId,
                                    std::u16string* bindingIdentity) {
    if (!stream)
        return E_POINTER;
    // The bytes belong to the executable.
    const std::span<const unsigned char> bytes = LoadResource("BINARY", resourceId);
    if (bytes.empty())
        return HRESULT_FILE_NOT_FOUND;

    ComPtr<IStream> image;
    if (const HRESULT hr = CopyIntoStream(bytes, nullptr, "GetResourceAssemblyAsStream", &image);
        FAILED(hr))
        return hr;
    // The loader's own part must have an identity: the runtime would bind nothing else for it.
    std::u16string identity;
    if (bindingIdentity) {
        if (const HRESULT hr = TryReadBindingIdentity(image.Get(), &identity); FAILED(hr))
            return HostCannotAnswer(hr, "GetBindingIdentityFromStream-2");
        *bindingIdentity = std::move(identity);
    }
    if (assemblyId)
        *assemblyId = static_cast<std::uint32_t>(resourceId);
    *stream = image.Detach();
    return S_OK;
}

HRESULT TryReadBindingIdentity(IStream* stream, std::u16string* identity) {
    CCLRIdentityManager identityManager;
    ComPtr<ICLRAssemblyIdentityManager> manager =
        ComPtr<ICLRAssemblyIdentityManager>::Attach(identityManager.GetIdentityManager());

    // The first call only asks for the size; its result says nothing the second call does not.
    std::uint32_t needed = 0;
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    manager->GetBindingIdentityFromStream(stream, CLR_ASSEMBLY_IDENTITY_FLAGS_DEFAULT, nullptr,
                                          &needed);

    // One spare, zeroed character keeps the text terminated whatever the runtime writes, and
    // gives the second call a buffer even when the first one named no size (an image that is no
    // assembly): that call then fails like every other refusal.
    std::vector<char16_t> buffer;
    try {
        buffer.assign(static_cast<std::size_t>(needed) + 1, u'\0');
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::uint32_t size = needed;
    const HRESULT hr = manager->GetBindingIdentityFromStream(
        stream, CLR_ASSEMBLY_IDENTITY_FLAGS_DEFAULT, buffer.data(), &size);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    *identity = std::u16string(buffer.data());
    return S_OK;
}

}  // namespace kiv

#include "host/AssemblyStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/Archive.h"
#include "core/Diagnostics.h"
#include "core/ProcessState.h"
#include "core/ReportNotes.h"
#include "host/AssemblyStreams.h"
#include "host/HostAssert.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "platform/Ascii.h"
#include "platform/ComPtr.h"
#include "platform/Text.h"

namespace kiv {

namespace {

// The simple name of the loader's managed part; a request whose name begins with its first six
// characters (any letter case) is served from the resource.
constexpr std::string_view kLoaderName = "KIVLoaderManager";
constexpr std::size_t kLoaderPrefixLength = 6;

// Never destroyed: a runtime thread may still be inside a request while the process exits.
const std::vector<std::string>& AssemblyExtensions() {
    static const auto* extensions = new std::vector<std::string>{".dll", ".exe"};
    return *extensions;
}

// A module's file name already carries its extension.
const std::vector<std::string>& ModuleExtensions() {
    static const auto* extensions = new std::vector<std::string>{""};
    return *extensions;
}

bool IsLoaderPart(const std::optional<std::string>& name) {
    return name && StartsWithIgnoringAsciiCase(*name, kLoaderName.substr(0, kLoaderPrefixLength));
}

std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

std::string Ansi(const char16_t* text) {
    return text ? Utf16ToAnsi(text) : "(null)";
}

// The short form with the architecture, as the trace lines show identities.
void FormatForTrace(AssemblyIdentity& identity, char (&buffer)[1024]) {
    FormatDisplayName(&identity, buffer, sizeof buffer, true, true);
}

// Parses a request's identity text into `identity` and writes the request's opening lines: the
// separator line (which tells assembly and module requests apart) and "<(       0) <short form>".
void TraceRequest(const char* separator, const char16_t* identityText, AssemblyIdentity& identity) {
    ParseDisplayName(identity, Utf16ToAnsi(View(identityText)).c_str());
    if (!ProcessState.isDebug)
        return;  // console lines are written in debug mode only
    char text[1024];
    FormatForTrace(identity, text);
    ConsoleLine("%s\n<(%8d) %s\n", separator, 0, text);
}

const char* FoundText(const std::optional<std::string>& found) {
    return found ? found->c_str() : "(null)";
}

// Remembers why `entry` did not serve the request for `requested`, for the report of a failure
// that names the assembly (the runtime only says it was not found).
void NoteRefusal(const AssemblyIdentity& requested, const std::string& entry,
                 const std::string& why) {
    if (requested.Name)
        NoteRefusedAssembly(*requested.Name, "Archive entry \"" + entry + "\": " + why);
}

// A redirect made by the machine's administrator is refused rather than served from the archive.
// The level is compared as a whole value: combined with other levels it is served.
bool IsAdministratorRedirect(const AssemblyBindInfo& info) {
    if (info.ePolicyLevel != ePolicyLevelAdmin)
        return false;
    ConsoleLine(
        "Administrator Version Policy is present that redirects: %s to %s. Stopping "
        "execution\n",
        Ansi(info.lpReferencedIdentity).c_str(), Ansi(info.lpPostPolicyIdentity).c_str());
    return true;
}

// What the store found for a request: the image, its id and binding identity, and where from.
struct ServedImage {
    ComPtr<IStream> image;
    std::uint64_t id = 0;
    std::u16string identity;
    bool loaderPart = false;           // the loader's own part, from the resource
    std::optional<std::string> entry;  // else the entry probing found, if any
};

// Finds the image a request names (the loader's own part from the resource, anything else by
// probing the archive) into `served`, noting why an entry found did not serve.
HRESULT FindImage(ZipArchive* zf, const std::vector<std::string>& privatePaths,
                  const AssemblyIdentity& requested, ServedImage& served) {
    served.loaderPart = IsLoaderPart(requested.Name);
    if (served.loaderPart) {
        return GetResourceAssemblyAsStream(LoaderAssemblyResourceId, served.image.Put(), &served.id,
                                           &served.identity);
    }
    served.entry = ProbeArchive(zf, requested, privatePaths, AssemblyExtensions());
    ConsoleLine("Probing found: (%s)\n", FoundText(served.entry));
    std::string why;
    const HRESULT hr =
        served.entry ? GetArchiveAssemblyAsStream(zf, served.entry->c_str(), served.image.Put(),
                                                  &served.id, &served.identity, &why)
                     : HRESULT_FILE_NOT_FOUND;
    if (!why.empty()) {
        NoteRefusal(requested, *served.entry, why);
    } else if (!served.entry && requested.Name) {
        // What the archive no longer holds is no longer found.
        if (const std::string change = ArchiveChange(zf); !change.empty())
            NoteRefusedAssembly(*requested.Name, *requested.Name + " was not found: " + change);
    }
    return hr;
}

// Whether the image found for `requested` is what the runtime would bind for the request from the
// unpacked files (probing goes by simple name only; the loader's own part answers a prefix of
// names, not probing: only its very identity). HRESULT_FILE_NOT_FOUND, noted, when it is not.
HRESULT AcceptImage(const AssemblyIdentity& requested, const AssemblyBindInfo& info,
                    const ServedImage& served) {
    AssemblyIdentity bound;
    ParseDisplayName(bound, Utf16ToAnsi(served.identity).c_str());
    char text[1024];
    FormatForTrace(bound, text);
    ConsoleLine(">(%8lld) %s\n", static_cast<long long>(served.id), text);
    ClearAssemblyIdentity(bound);
    const std::u16string_view request = View(info.lpPostPolicyIdentity);
    if (served.loaderPart
            ? served.identity == request
            : IdentitySatisfiesRequest(Utf16ToUtf8(served.identity), Utf16ToUtf8(request))) {
        ConsoleLine("*** MATCH ***\n");
        return S_OK;
    }
    NoteRefusal(requested, served.entry.value_or(""),
                "holds " + Utf16ToAnsi(served.identity) + ", not the " +
                    Ansi(info.lpPostPolicyIdentity) + " asked for");
    return HRESULT_FILE_NOT_FOUND;
}

}  // namespace

CAssemblyStore::CAssemblyStore(ZipArchive* zf, std::vector<std::string> privatePaths)
    : m_zf(zf), m_privatePaths(std::move(privatePaths)) {
    ConsoleLine("CTOR-1 CAssemblyStore\n");
    KIV_ASSERT(m_zf != nullptr, "AssemblyStore");
}

CAssemblyStore::~CAssemblyStore() {
    ConsoleLine("DTOR CAssemblyStore\n");
}

HRESULT CAssemblyStore::ProvideAssembly(AssemblyBindInfo* pBindInfo, std::uint64_t* pAssemblyId,
                                        std::uint64_t* pContext, IStream** ppStmAssemblyImage,
                                        IStream** ppStmPDB) {
    if (!pBindInfo || !pAssemblyId || !pContext || !ppStmAssemblyImage)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);

    AssemblyIdentity requested;
    TraceRequest("-------------------------------------------------------------",
                 pBindInfo->lpPostPolicyIdentity, requested);

    // Answered without any output at all.
    if (IsAdministratorRedirect(*pBindInfo)) {
        ClearAssemblyIdentity(requested);
        return HRESULT_FILE_NOT_FOUND;
    }
    ServedImage served;
    HRESULT hr = FindImage(m_zf, m_privatePaths, requested, served);
    if (SUCCEEDED(hr))
        hr = AcceptImage(requested, *pBindInfo, served);

    ClearAssemblyIdentity(requested);
    if (FAILED(hr)) {
        served.id = 0;
        served.image.Reset();
    }
    *pAssemblyId = served.id;
    *pContext = ASSEMBLY_LOAD_CONTEXT;
    *ppStmAssemblyImage = served.image.Detach();
    if (ppStmPDB)
        *ppStmPDB = nullptr;
    return hr;
}

HRESULT CAssemblyStore::ProvideModule(ModuleBindInfo* pBindInfo, std::uint32_t* pdwModuleId,
                                      IStream** ppStmModuleImage, IStream** ppStmPDB) {
    if (!pBindInfo || !pdwModuleId || !ppStmModuleImage)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);

    AssemblyIdentity module;
    TraceRequest("M------------------------------------------------------------",
                 pBindInfo->lpModuleName, module);

    const std::optional<std::string> found =
        ProbeArchive(m_zf, module, m_privatePaths, ModuleExtensions());
    ClearAssemblyIdentity(module);
    ConsoleLine("Probing found: (%s)\n", FoundText(found));

    ComPtr<IStream> image;
    std::uint64_t moduleId = 0;
    HRESULT hr = HRESULT_FILE_NOT_FOUND;
    if (found) {
        hr = GetArchiveAssemblyAsStream(m_zf, found->c_str(), image.Put(), &moduleId, nullptr);
    }
    if (FAILED(hr)) {
        moduleId = 0;
        image.Reset();
    }
    *pdwModuleId = static_cast<std::uint32_t>(moduleId);
    *ppStmModuleImage = image.Detach();
    if (ppStmPDB)
        *ppStmPDB = nullptr;
    return hr;
}

HRESULT CAssemblyStore::ProvideAssemblyConfig(const char* imageName, IStream** ppStmConfig) {
    if (!imageName || !ppStmConfig)
        return E_POINTER;
    *ppStmConfig = nullptr;
    if (!*imageName)
        return HRESULT_FILE_NOT_FOUND;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::string name = std::string(imageName) + ".config";
    if (GetArchiveEntrySize(m_zf, name.c_str()) < 0)
        return HRESULT_FILE_NOT_FOUND;
    const HRESULT hr =
        GetArchiveAssemblyAsStream(m_zf, name.c_str(), ppStmConfig, nullptr, nullptr);
    if (SUCCEEDED(hr))
        ConsoleLine("Configuration found: (%s)\n", name.c_str());
    return hr;
}

}  // namespace kiv

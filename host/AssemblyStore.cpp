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

    // A redirect made by the machine's administrator is refused rather than served from the
    // archive. The level is compared as a whole value: combined with other levels it is served.
    if (pBindInfo->ePolicyLevel == ePolicyLevelAdmin) {
        ConsoleLine(
            "Administrator Version Policy is present that redirects: %s to %s. Stopping "
            "execution\n",
            Ansi(pBindInfo->lpReferencedIdentity).c_str(),
            Ansi(pBindInfo->lpPostPolicyIdentity).c_str());
        ClearAssemblyIdentity(requested);
        return HRESULT_FILE_NOT_FOUND;
    }

    ComPtr<IStream> image;
    std::uint64_t assemblyId = 0;
    std::u16string bindingIdentity;
    HRESULT hr;
    std::optional<std::string> found;
    const bool loaderPart = IsLoaderPart(requested.Name);
    if (loaderPart) {
        hr = GetResourceAssemblyAsStream(LoaderAssemblyResourceId, image.Put(), &assemblyId,
                                         &bindingIdentity);
    } else {
        found = ProbeArchive(m_zf, requested, m_privatePaths, AssemblyExtensions());
        ConsoleLine("Probing found: (%s)\n", FoundText(found));
        std::string why;
        hr = found ? GetArchiveAssemblyAsStream(m_zf, found->c_str(), image.Put(), &assemblyId,
                                                &bindingIdentity, &why)
                   : HRESULT_FILE_NOT_FOUND;
        if (!why.empty()) {
            NoteRefusal(requested, *found, why);
        } else if (!found && requested.Name) {
            // What the archive no longer holds is no longer found.
            if (const std::string change = ArchiveChange(m_zf); !change.empty())
                NoteRefusedAssembly(*requested.Name, *requested.Name + " was not found: " + change);
        }
    }

    if (SUCCEEDED(hr)) {
        AssemblyIdentity bound;
        ParseDisplayName(bound, Utf16ToAnsi(bindingIdentity).c_str());
        char text[1024];
        FormatForTrace(bound, text);
        ConsoleLine(">(%8lld) %s\n", static_cast<long long>(assemblyId), text);
        ClearAssemblyIdentity(bound);
        // Probing goes by simple name only; the image must be what the runtime would bind for
        // the request from the unpacked files, or it would run something it did not bind. The
        // loader's own part answers a prefix of names, not probing: only its very identity.
        const std::u16string_view request = View(pBindInfo->lpPostPolicyIdentity);
        if (loaderPart
                ? bindingIdentity == request
                : IdentitySatisfiesRequest(Utf16ToUtf8(bindingIdentity), Utf16ToUtf8(request))) {
            ConsoleLine("*** MATCH ***\n");
            hr = S_OK;
        } else {
            NoteRefusal(requested, found.value_or(""),
                        "holds " + Utf16ToAnsi(bindingIdentity) + ", not the " +
                            Ansi(pBindInfo->lpPostPolicyIdentity) + " asked for");
            hr = HRESULT_FILE_NOT_FOUND;
            image.Reset();
        }
    }

    ClearAssemblyIdentity(requested);
    if (FAILED(hr)) {
        assemblyId = 0;
        image.Reset();
    }
    *pAssemblyId = assemblyId;
    *pContext = ASSEMBLY_LOAD_CONTEXT;
    *ppStmAssemblyImage = image.Detach();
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

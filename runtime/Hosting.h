// The runtime hosting interface: what the launcher calls to bind, configure, start and stop the
// managed runtime, and the host interfaces the launcher implements for the runtime to call.
// Our own declarations; the backend behind them is chosen by the build (Mono on Linux).
#pragma once

#include <cstdint>

#include "platform/Com.h"
#include "platform/Seam.h"

namespace kiv {

// ---- Identity texts and bind information --------------------------------------------------------
enum EBindPolicyLevels : std::uint32_t {
    ePolicyLevelNone = 0x0,
    ePolicyLevelRetargetable = 0x1,
    ePolicyUnifiedToCLR = 0x2,
    ePolicyLevelApp = 0x4,
    ePolicyLevelPublisher = 0x8,
    ePolicyLevelHost = 0x10,
    ePolicyLevelAdmin = 0x20,
    ePolicyPortability = 0x40,
};

struct AssemblyBindInfo {
    std::uint32_t dwAppDomainId;
    const char16_t* lpReferencedIdentity;  // the identity as referenced
    const char16_t* lpPostPolicyIdentity;  // the identity after version policy
    std::uint32_t ePolicyLevel;            // EBindPolicyLevels applied
};

struct ModuleBindInfo {
    std::uint32_t dwAppDomainId;
    const char16_t* lpAssemblyIdentity;
    const char16_t* lpModuleName;
};

// ---- Host interfaces (implemented by the launcher, called by the runtime) -----------------------
struct ICLRAssemblyReferenceList : IUnknown {};

struct IHostAssemblyStore : IUnknown {
    virtual HRESULT ProvideAssembly(AssemblyBindInfo* pBindInfo, std::uint64_t* pAssemblyId,
                                    std::uint64_t* pContext, IStream** ppStmAssemblyImage,
                                    IStream** ppStmPDB) = 0;
    virtual HRESULT ProvideModule(ModuleBindInfo* pBindInfo, std::uint32_t* pdwModuleId,
                                  IStream** ppStmModuleImage, IStream** ppStmPDB) = 0;
};

// Our own addition to the host's store, for runtimes that read an assembly's own configuration
// file from beside its image (Mono's library maps, <dllmap>): such a store also hands out the
// file "<image name>.config" that ships with an image it served. Asked for with
// QueryInterface(IID_IHostAssemblyConfigStore) on the store; a store without it has no such files.
struct IHostAssemblyConfigStore : IUnknown {
    // S_OK with the configuration file of the image the store served under the stream name
    // `imageName` (one reference for the caller, positioned at 0); HRESULT_FILE_NOT_FOUND with a
    // null stream when there is none or it cannot be read; E_POINTER when an argument is missing.
    virtual HRESULT ProvideAssemblyConfig(const char* imageName, IStream** ppStmConfig) = 0;
};

struct IHostAssemblyManager : IUnknown {
    virtual HRESULT GetNonHostStoreAssemblies(ICLRAssemblyReferenceList** ppReferenceList) = 0;
    virtual HRESULT GetAssemblyStore(IHostAssemblyStore** ppAssemblyStore) = 0;
};

struct IHostControl : IUnknown {
    virtual HRESULT GetHostManager(REFIID riid, void** ppObject) = 0;
    virtual HRESULT SetAppDomainManager(std::uint32_t dwAppDomainID,
                                        IUnknown* pUnkAppDomainManager) = 0;
};

// ---- Runtime interfaces (implemented by the backend, called by the launcher) --------------------
struct ICLRControl : IUnknown {
    virtual HRESULT GetCLRManager(REFIID riid, void** ppObject) = 0;
    virtual HRESULT SetAppDomainManagerType(const char16_t* pwzAppDomainManagerAssembly,
                                            const char16_t* pwzAppDomainManagerType) = 0;
};

struct ICLRRuntimeHost : IUnknown {
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT SetHostControl(IHostControl* pHostControl) = 0;
    virtual HRESULT GetCLRControl(ICLRControl** pCLRControl) = 0;
};

enum ECLRAssemblyIdentityFlags : std::uint32_t { CLR_ASSEMBLY_IDENTITY_FLAGS_DEFAULT = 0 };

// Our own addition to the runtime host, for what the launch tells it before it starts (the
// runtime's own hosting interface has no place for it). Asked for with
// QueryInterface(IID_IRuntimeHostOptions) on the runtime host; a host without it needs nothing.
struct IRuntimeHostOptions : IUnknown {
    // The archive the application comes from, named as the command line named it (relative to
    // the current directory at this call, or absolute): its folder becomes the application's
    // base, its file name the default domain's friendly name. Before Start only
    // (HOST_E_INVALIDOPERATION afterwards).
    virtual HRESULT SetApplicationArchive(const char* archivePath) = 0;
};

struct ICLRAssemblyIdentityManager : IUnknown {
    // The binding identity of the assembly image in `pStream` (read from its current position).
    // Without a buffer, *pcchBufferSize receives the characters needed (with the terminator).
    virtual HRESULT GetBindingIdentityFromStream(IStream* pStream, std::uint32_t dwFlags,
                                                 char16_t* pwzBuffer,
                                                 std::uint32_t* pcchBufferSize) = 0;
};

// The runtime's GetCLRIdentityManager entry point, as GetRealProcAddress hands it out.
using GetCLRIdentityManagerProc = HRESULT (*)(REFIID riid, IUnknown** ppManager);

// ---- Interface and class ids (our own values) ---------------------------------------------------
inline constexpr CLSID CLSID_CLRRuntimeHost = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x01}};
inline constexpr IID IID_ICLRRuntimeHost = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x02}};
inline constexpr IID IID_ICLRControl = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x03}};
inline constexpr IID IID_IHostControl = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x04}};
inline constexpr IID IID_IHostAssemblyManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x05}};
inline constexpr IID IID_IHostAssemblyStore = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x06}};
inline constexpr IID IID_IHostAssemblyConfigStore = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x09}};
inline constexpr IID IID_IRuntimeHostOptions = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x0a}};
inline constexpr IID IID_ICLRAssemblyIdentityManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x07}};
inline constexpr IID IID_ICLRAssemblyReferenceList = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x08}};
inline constexpr IID IID_IHostMemoryManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x11}};
inline constexpr IID IID_IHostTaskManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x12}};
inline constexpr IID IID_IHostThreadpoolManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x13}};
inline constexpr IID IID_IHostIoCompletionManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x14}};
inline constexpr IID IID_IHostSyncManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x15}};
inline constexpr IID IID_IHostGCManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x16}};
inline constexpr IID IID_IHostSecurityManager = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x17}};

// Failures the runtime reports for images and for its own state.
constexpr HRESULT COR_E_BADIMAGEFORMAT = static_cast<HRESULT>(0x8007000B);
constexpr HRESULT COR_E_ASSEMBLYEXPECTED = static_cast<HRESULT>(0x80131018);
constexpr HRESULT HOST_E_INVALIDOPERATION = static_cast<HRESULT>(0x80131022);
constexpr HRESULT HOST_E_CLRNOTAVAILABLE = static_cast<HRESULT>(0x80131023);

// Start-up flags of CorBindToRuntimeEx.
constexpr std::uint32_t STARTUP_CONCURRENT_GC = 0x1;
constexpr std::uint32_t STARTUP_LOADER_OPTIMIZATION_SINGLE_DOMAIN = 0x1 << 1;

// ---- Entry points -------------------------------------------------------------------------------
// Binds the runtime (version null = the newest installed) and hands out its ICLRRuntimeHost with
// one reference. Fails, without side effects worth undoing, when the runtime cannot be bound.
HRESULT CorBindToRuntimeEx(const char16_t* pwszVersion, const char16_t* pwszBuildFlavor,
                           std::uint32_t startupFlags, REFCLSID rclsid, REFIID riid, void** ppv);
// The version of the bound runtime as "v<major>.<minor>.<build>" into `buffer` (`size`
// characters); `length` (optional) gets the characters written with the terminator.
HRESULT GetCORVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length);
// An entry point of the bound runtime by name ("GetCLRIdentityManager").
HRESULT GetRealProcAddress(const char* name, void** proc);

// ---- Backend seam -------------------------------------------------------------------------------
// The entry points above forward to the current backend. The build links the real one (Mono); tests
// install a recording fake.
class RuntimeBackend : public Seam<RuntimeBackend> {
  public:
    virtual ~RuntimeBackend() = default;
    virtual HRESULT BindRuntime(std::uint32_t startupFlags, ICLRRuntimeHost** host) = 0;
    virtual HRESULT GetVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) = 0;
    virtual HRESULT GetProcAddress(const char* name, void** proc) = 0;

    // Current() and Install(): the backend in use, the build's real one unless a test installed
    // another (platform/Seam.h).

  private:
    friend class Seam<RuntimeBackend>;
    // The backend the build links; lives until the process ends.
    static RuntimeBackend& System();
};

}  // namespace kiv

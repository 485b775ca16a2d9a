// The Mono backend of the hosting interface: the runtime host through which the launcher hands over
// its host control, names the domain manager, and starts and stops Mono in this process.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/Diagnostics.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Leftovers.h"
#include "platform/PathView.h"
#include "platform/Programs.h"
#include "platform/SharedLibrary.h"
#include "platform/Text.h"
#include "runtime/DefaultBackend.h"
#include "runtime/Hosting.h"
#include "runtime/mono/AssemblyHook.h"
#include "runtime/mono/IdentityManager.h"
#include "runtime/mono/LoaderManagerProxy.h"
#include "runtime/mono/ManagedCall.h"
#include "runtime/mono/ManagedExports.h"
#include "runtime/mono/MonoBinding.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

// Mono is initialised as this framework version, and reports it.
constexpr std::u16string_view kRuntimeVersion = u"v4.0.30319";
constexpr char kFrameworkVersion[] = "v4.0.30319";

// AppDomainManagerInitializationOptions.RegisterWithHost.
constexpr std::int32_t kRegisterWithHost = 1;

// The interface the domain manager implements for the launcher.
constexpr char kLoaderInterfaceNamespace[] = "KIVLoader";
constexpr char kLoaderInterfaceName[] = "ILoaderManager";

constexpr HRESULT COR_E_TYPELOAD = static_cast<HRESULT>(0x80131522);
constexpr HRESULT COR_E_MISSINGMEMBER = static_cast<HRESULT>(0x80131512);

// Mono can be initialised once per process, whichever host object asks.
std::atomic<bool> runtimeInitialised{false};

// The runtime keeps a shared block of its own (its performance counters, "/mono.<process id>"
// on POSIX systems; nothing that outlives the process on Windows), which only its clean-up
// removes. Noted with the loader's own blocks, a termination signal removes it as well; one left
// by a process that ended otherwise goes with the next start of the runtime, which sweeps them.
std::string RuntimeSharedBlockName() {
    return "/mono." + std::to_string(CurrentProcessId());
}

// The launcher's own executable.
std::string ProgramPath() {
    std::string path;
    return GetModuleFileName(&path) ? path : "/proc/self/exe";
}

// `path` made absolute against the current directory, without "." and ".." parts.
std::string AbsolutePath(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

// Mono's name for the ahead-of-time code of `assembly` (a display name) when it is linked into a
// program: mono_aot_module_<simple name>_info, other characters than letters and digits as '_'.
std::string StaticAotSymbol(const std::string& assembly) {
    std::string name = assembly.substr(0, assembly.find(','));
    for (char& c : name) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit)
            c = '_';
    }
    return "mono_aot_module_" + name + "_info";
}

// What a failed start step says in debug mode, and its result.
HRESULT StartFailure(HRESULT hr, const std::string& what) {
    TraceDebug("CLR Start: %s\n", what.c_str());
    return hr;
}

class CMonoRuntimeHost;

// The runtime's control object. Lives inside the runtime host and shares its reference count.
class CMonoControl final : public ICLRControl {
  public:
    explicit CMonoControl(CMonoRuntimeHost& host) : m_host(host) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT GetCLRManager(REFIID /*riid*/, void** ppObject) override {
        if (!ppObject)
            return E_POINTER;
        *ppObject = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetAppDomainManagerType(const char16_t* pwzAppDomainManagerAssembly,
                                    const char16_t* pwzAppDomainManagerType) override;

  private:
    CMonoRuntimeHost& m_host;
};

class CMonoRuntimeHost final : public ComObject2<ICLRRuntimeHost, IID_ICLRRuntimeHost,
                                                 IRuntimeHostOptions, IID_IRuntimeHostOptions> {
  public:
    explicit CMonoRuntimeHost(const MonoApi& mono) : m_mono(mono), m_control(*this) {}

    HRESULT SetHostControl(IHostControl* pHostControl) override {
        if (!pHostControl)
            return E_POINTER;
        if (m_started)
            return HOST_E_INVALIDOPERATION;
        m_hostControl = ComPtr<IHostControl>(pHostControl);
        return S_OK;
    }

    HRESULT GetCLRControl(ICLRControl** pCLRControl) override {
        if (!pCLRControl)
            return E_POINTER;
        m_control.AddRef();
        *pCLRControl = &m_control;
        return S_OK;
    }

    HRESULT SetApplicationArchive(const char* archivePath) override {
        if (!archivePath)
            return E_POINTER;
        if (m_started)
            return HOST_E_INVALIDOPERATION;
        m_archivePath = AbsolutePath(archivePath);
        m_friendlyName = std::filesystem::path(archivePath).filename().string();
        return S_OK;
    }

    HRESULT SetManagerType(const char16_t* assembly, const char16_t* type) {
        if (!assembly || !type)
            return E_POINTER;
        if (m_started)
            return HOST_E_INVALIDOPERATION;
        m_managerAssembly = Utf16ToUtf8(assembly);
        m_managerType = Utf16ToUtf8(type);
        return S_OK;
    }

    HRESULT Start() override {
        if (m_started)
            return S_FALSE;
        if (runtimeInitialised.exchange(true))
            return HOST_E_INVALIDOPERATION;
        const HRESULT hr = StartRuntime();
        m_started = SUCCEEDED(hr);
        return hr;
    }

    HRESULT Stop() override {
        if (!m_started || !m_domain)
            return HOST_E_CLRNOTAVAILABLE;
        if (!MonoRuntimeRunning())
            return S_FALSE;
        std::fflush(stdout);
        // Waits for the application's foreground threads and runs its exit handlers.
        m_mono.mono_jit_cleanup(m_domain);
        SetMonoRuntimeRunning(false);
        ForgetLeftover(LeftoverKind::SharedMemory, RuntimeSharedBlockName());
        return S_OK;
    }

  private:
    ~CMonoRuntimeHost() override = default;

    HRESULT StartRuntime() {
        // /etc/mono/config maps library names such as "libc" for DllImport.
        m_mono.mono_config_parse(nullptr);
        MapPathFunctionsToTheProgram();
        const std::string program = ProgramPath();
        m_archiveFolder = m_archivePath.empty()
                              ? AbsolutePath(".")
                              : std::filesystem::path(m_archivePath).parent_path().string();
        // Called by the runtime until the process ends, so never destroyed.
        auto* hook = new AssemblyHook(m_mono, m_archiveFolder, program);
        if (IHostAssemblyStore* store = HostStore().Get())
            hook->SetStore(store);
        // The executable may carry the domain manager's code compiled ahead of time; the runtime
        // checks that it fits before it uses any of it.
        if (!m_managerAssembly.empty()) {
            if (void* module = FindLoadedSymbol(StaticAotSymbol(m_managerAssembly).c_str()))
                m_mono.mono_aot_register_module(static_cast<void**>(*static_cast<void**>(module)));
        }
        if (const HRESULT hr = InitialiseDomain(); FAILED(hr))
            return hr;
        NoteLeftover(LeftoverKind::SharedMemory, RuntimeSharedBlockName());
        SetMonoRuntimeRunning(true);
        RegisterInternalCalls(m_mono);
        // The runtime asks the hook installed last first, and its initialisation installs one of
        // its own that looks in the application's folder on disk: installed now, the store is
        // asked before that (and a file beside the archive cannot stand in for an entry). Only
        // corlib was loaded so far, which the store never serves.
        hook->Install();

        if (m_managerAssembly.empty())
            return S_OK;
        ComPtr<ILoaderManager> proxy;
        if (const HRESULT hr = InstallDomainManager(proxy); FAILED(hr))
            return hr;
        if (proxy && m_hostControl) {
            const HRESULT hr = m_hostControl->SetAppDomainManager(
                static_cast<std::uint32_t>(m_mono.mono_domain_get_id(m_domain)), proxy.Get());
            if (FAILED(hr))
                return StartFailure(hr, "the host control refused the domain manager");
        }
        return S_OK;
    }

    // A DllImport of the C library's path functions reaches the program's own definitions, where
    // the archive's view answers them as it does for every native caller. The C library's other
    // functions are found from there too (the program's scope includes it).
    void MapPathFunctionsToTheProgram() {
        for (const char* const* name = PathViewFunctionNames(); *name; ++name) {
            for (const char* library : {"libc", "libc.so.6"})
                m_mono.mono_dllmap_insert(nullptr, library, *name, "__Internal", *name);
        }
    }

    // The host's assembly store, through its assembly manager; null when the host has none.
    ComPtr<IHostAssemblyStore> HostStore() {
        ComPtr<IHostAssemblyStore> store;
        if (!m_hostControl)
            return store;
        ComPtr<IHostAssemblyManager> assemblyManager;
        if (FAILED(m_hostControl->GetHostManager(IID_IHostAssemblyManager,
                                                 assemblyManager.PutVoid())) ||
            !assemblyManager)
            return store;
        // The host names no assemblies to load past its store.
        ComPtr<ICLRAssemblyReferenceList> outsideStore;
        assemblyManager->GetNonHostStoreAssemblies(outsideStore.Put());
        if (FAILED(assemblyManager->GetAssemblyStore(store.Put())))
            store.Reset();
        return store;
    }

    HRESULT InitialiseDomain() {
        const std::string friendlyName =
            m_friendlyName.empty() ? std::string("DefaultDomain") : m_friendlyName;
        std::fflush(stdout);
        // After a crash the runtime's own reporting would write mono_crash.*.json into the current
        // folder (the archive's) and run a debugger through a command file of a predictable name
        // in /tmp. Its debug option no-gdb-backtrace leaves out both; the stack traces on standard
        // error stay. The runtime reads its debug options once, while it initialises, so the
        // programs the application starts see the environment as it was.
        {
            const std::optional<std::string> options = GetEnvironmentValue("MONO_DEBUG");
            const ScopedEnvironmentValue noCrashFiles(
                "MONO_DEBUG", options && !options->empty() ? *options + ",no-gdb-backtrace"
                                                           : std::string("no-gdb-backtrace"));
            m_domain = m_mono.mono_jit_init_version(friendlyName.c_str(), kFrameworkVersion);
        }
        if (!m_domain)
            return StartFailure(E_FAIL, "the runtime did not initialise");
        return S_OK;
    }

    // The classes the domain manager's set-up works with.
    struct ManagerClasses {
        MonoClass* manager = nullptr;
        MonoClass* loaderInterface = nullptr;  // null when the manager's assembly has none
        MonoClass* appDomain = nullptr;
        MonoClass* domainManager = nullptr;
        MonoClass* setup = nullptr;
    };

    // Loads the domain manager's assembly (through the preload hook: the store serves it from the
    // executable's resource) and finds its type and the runtime's domain types.
    HRESULT FindManagerClasses(ManagerClasses* classes) {
        OwnedAssemblyName name(m_mono, m_managerAssembly.c_str());
        if (!name.Get())
            return StartFailure(E_INVALIDARG, "invalid domain manager name " + m_managerAssembly);
        MonoImageOpenStatus status = MONO_IMAGE_OK;
        MonoAssembly* assembly = m_mono.mono_assembly_load(name.Get(), nullptr, &status);
        if (!assembly)
            return StartFailure(HRESULT_FILE_NOT_FOUND, "unable to load " + m_managerAssembly);
        MonoImage* image = m_mono.mono_assembly_get_image(assembly);

        const std::size_t dot = m_managerType.rfind('.');
        const std::string space = dot == std::string::npos ? "" : m_managerType.substr(0, dot);
        const std::string type =
            dot == std::string::npos ? m_managerType : m_managerType.substr(dot + 1);
        classes->manager = m_mono.mono_class_from_name(image, space.c_str(), type.c_str());
        classes->loaderInterface =
            m_mono.mono_class_from_name(image, kLoaderInterfaceNamespace, kLoaderInterfaceName);
        MonoImage* corlib = m_mono.mono_get_corlib();
        classes->appDomain = m_mono.mono_class_from_name(corlib, "System", "AppDomain");
        classes->domainManager = m_mono.mono_class_from_name(corlib, "System", "AppDomainManager");
        classes->setup = m_mono.mono_class_from_name(corlib, "System", "AppDomainSetup");
        if (!classes->manager)
            return StartFailure(COR_E_TYPELOAD, "no type " + m_managerType);
        if (!classes->appDomain || !classes->domainManager || !classes->setup)
            return StartFailure(COR_E_TYPELOAD, "corlib lacks the application domain types");
        return S_OK;
    }

    // Creates the domain manager, makes it the domain's and lets it set the domain up. `proxy`
    // receives the launcher's view of it when it asks to be registered with the host.
    HRESULT InstallDomainManager(ComPtr<ILoaderManager>& proxy) {
        GcUnsafeRegion unsafe(m_mono);
        ManagerClasses classes;
        if (const HRESULT hr = FindManagerClasses(&classes); FAILED(hr))
            return hr;

        // Mono has no domain managers of its own; the launcher does what the runtime would: make
        // one, make it the domain's, let it set the domain up.
        MonoObject* created = m_mono.mono_object_new(m_domain, classes.manager);
        if (!created)
            return StartFailure(COR_E_TYPELOAD, "unable to create " + m_managerType);
        const GcHandle manager(m_mono, created);
        MonoMethod* constructor =
            m_mono.mono_class_get_method_from_name(classes.manager, ".ctor", 0);
        if (!constructor)
            return StartFailure(COR_E_MISSINGMEMBER, m_managerType + " has no constructor");
        if (const HRESULT hr = Call(constructor, manager.Target(), nullptr, nullptr); FAILED(hr))
            return hr;
        MonoMethod* flagsGetter = nullptr;
        if (const HRESULT hr = SetDomainUp(classes, manager.Target(), &flagsGetter); FAILED(hr))
            return hr;

        std::int32_t options = 0;
        if (const HRESULT hr =
                InitializationFlags(classes.domainManager, manager.Target(), flagsGetter, &options);
            FAILED(hr))
            return hr;
        if ((options & kRegisterWithHost) && classes.loaderInterface) {
            proxy = ComPtr<ILoaderManager>::Attach(CreateLoaderManagerProxy(
                m_mono, m_domain, manager.Target(), classes.loaderInterface));
            if (!proxy)
                return StartFailure(E_OUTOFMEMORY, "no memory for the domain manager's proxy");
        }
        return S_OK;
    }

    // Makes `manager` the current domain's manager and has it set the domain up
    // (InitializeNewDomain on the domain's own set-up, which is then applied). `flagsGetter`
    // receives the manager's get_InitializationFlags.
    HRESULT SetDomainUp(const ManagerClasses& classes, MonoObject* manager,
                        MonoMethod** flagsGetter) {
        MonoObject* domainObject = nullptr;
        MonoMethod* currentDomain =
            m_mono.mono_class_get_method_from_name(classes.appDomain, "get_CurrentDomain", 0);
        MonoClassField* managerField =
            m_mono.mono_class_get_field_from_name(classes.appDomain, "_domain_manager");
        MonoMethod* getSetup =
            m_mono.mono_class_get_method_from_name(classes.appDomain, "getSetup", 0);
        MonoMethod* initialize =
            VirtualMethod(m_mono, manager, classes.domainManager, "InitializeNewDomain", 1);
        *flagsGetter =
            VirtualMethod(m_mono, manager, classes.domainManager, "get_InitializationFlags", 0);
        if (!currentDomain || !managerField || !getSetup || !initialize || !*flagsGetter)
            return StartFailure(COR_E_MISSINGMEMBER, "corlib lacks a domain manager member");
        if (const HRESULT hr = Call(currentDomain, nullptr, nullptr, &domainObject); FAILED(hr))
            return hr;
        // A reference field takes the object itself as the value.
        m_mono.mono_field_set_value(domainObject, managerField, manager);

        // The domain's own set-up object: the public SetupInformation is a copy, and what the
        // manager wrote into a copy would be lost.
        MonoObject* setup = nullptr;
        if (const HRESULT hr = Call(getSetup, domainObject, nullptr, &setup); FAILED(hr))
            return hr;
        void* setupArgs[] = {setup};
        if (const HRESULT hr = Call(initialize, manager, setupArgs, nullptr); FAILED(hr))
            return hr;
        return ApplySetup(classes.setup, setup);
    }

    // The manager's InitializationFlags: read from the field behind the property where the
    // runtime's class has it (a managed call would cost a compiled wrapper on every start).
    HRESULT InitializationFlags(MonoClass* domainManagerClass, MonoObject* manager,
                                MonoMethod* getter, std::int32_t* options) {
        if (MonoClassField* field =
                m_mono.mono_class_get_field_from_name(domainManagerClass, "_flags")) {
            m_mono.mono_field_get_value(manager, field, options);
            return S_OK;
        }
        MonoObject* flags = nullptr;
        if (const HRESULT hr = Call(getter, manager, nullptr, &flags); FAILED(hr))
            return hr;
        *options = flags ? *static_cast<std::int32_t*>(m_mono.mono_object_unbox(flags)) : 0;
        return S_OK;
    }

    // Hands the set-up the manager made to the runtime itself: the archive's folder as the
    // application base and the manager's configuration file, made absolute (the runtime would
    // otherwise take both from the start assembly's image name, which lies inside the archive).
    HRESULT ApplySetup(MonoClass* setupClass, MonoObject* setup) {
        // The field as the manager set it: the property would resolve an empty name against the
        // application base and give the folder itself.
        MonoClassField* field =
            m_mono.mono_class_get_field_from_name(setupClass, "configuration_file");
        if (!field)
            return StartFailure(COR_E_MISSINGMEMBER, "corlib lacks AppDomainSetup's file field");
        MonoString* config = nullptr;
        m_mono.mono_field_get_value(setup, field, &config);
        std::string configFile = AbsolutePath(ManagedStringToUtf8(m_mono, config));
        // Without one, where the program's own would be if the archive were unpacked
        // ("<application base>/<application name>.config"), as the runtime names it for a
        // program that has none. ProcessAppConfig looked there first, so no file is there.
        if (configFile.empty()) {
            MonoClassField* nameField =
                m_mono.mono_class_get_field_from_name(setupClass, "application_name");
            MonoString* name = nullptr;
            if (nameField)
                m_mono.mono_field_get_value(setup, nameField, &name);
            std::string application = ManagedStringToUtf8(m_mono, name);
            configFile =
                m_archiveFolder + "/" + (application.empty() ? "app" : application) + ".config";
        }
        // With a trailing '/', as the runtime's own launcher gives it: programs append file
        // names to AppDomain.BaseDirectory.
        const std::string applicationBase =
            m_archiveFolder.empty() || IsPathSeparator(m_archiveFolder.back())
                ? m_archiveFolder
                : m_archiveFolder + kPathSeparator;
        m_mono.mono_domain_set_config(m_domain, applicationBase.c_str(), configFile.c_str());
        return S_OK;
    }

    // A managed call of the start sequence; an exception fails the start.
    HRESULT Call(MonoMethod* method, void* self, void** args, MonoObject** value) {
        const ManagedResult result = InvokeManaged(m_mono, method, self, args);
        if (result.exception) {
            return StartFailure(ExceptionResult(m_mono, result.exception),
                                ExceptionText(m_mono, result.exception));
        }
        if (value)
            *value = result.value;
        return S_OK;
    }

    const MonoApi& m_mono;
    CMonoControl m_control;
    ComPtr<IHostControl> m_hostControl;
    std::string m_managerAssembly;
    std::string m_managerType;
    std::string m_archivePath;   // absolute; empty when no archive was named
    std::string m_friendlyName;  // the archive's file name
    std::string m_archiveFolder;
    MonoDomain* m_domain = nullptr;
    bool m_started = false;
};

HRESULT CMonoControl::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICLRControl) {
        *ppv = static_cast<ICLRControl*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CMonoControl::AddRef() {
    return m_host.AddRef();
}

std::uint32_t CMonoControl::Release() {
    return m_host.Release();
}

HRESULT CMonoControl::SetAppDomainManagerType(const char16_t* pwzAppDomainManagerAssembly,
                                              const char16_t* pwzAppDomainManagerType) {
    return m_host.SetManagerType(pwzAppDomainManagerAssembly, pwzAppDomainManagerType);
}

class MonoRuntimeBackend final : public RuntimeBackend {
  public:
    HRESULT BindRuntime(std::uint32_t /*startupFlags*/, ICLRRuntimeHost** host) override {
        *host = nullptr;
        const MonoApi* mono = nullptr;
        const HRESULT hr = BindMono(&mono);
        if (FAILED(hr))
            return hr;
        auto* created = new (std::nothrow) CMonoRuntimeHost(*mono);
        if (!created)
            return E_OUTOFMEMORY;
        created->AddRef();
        *host = created;
        return S_OK;
    }

    HRESULT GetVersion(char16_t* buffer, std::uint32_t size, std::uint32_t* length) override {
        const auto needed = static_cast<std::uint32_t>(kRuntimeVersion.size() + 1);
        if (length)
            *length = needed;
        if (!buffer)
            return E_POINTER;
        if (size < needed)
            return HRESULT_INSUFFICIENT_BUFFER;
        kRuntimeVersion.copy(buffer, kRuntimeVersion.size());
        buffer[kRuntimeVersion.size()] = u'\0';
        return S_OK;
    }

    HRESULT GetProcAddress(const char* name, void** proc) override {
        *proc = nullptr;
        if (std::string_view(name) == "GetCLRIdentityManager") {
            *proc = reinterpret_cast<void*>(&GetCLRIdentityManager);
            return S_OK;
        }
        return HRESULT_PROC_NOT_FOUND;
    }
};

}  // namespace

RuntimeBackend& DefaultRuntimeBackend() {
    static MonoRuntimeBackend backend;
    return backend;
}

}  // namespace kiv

#include "launcher/RunSequence.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BuildInfo.h"
#include "archive/Archive.h"
#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "config/XmlLibrary.h"
#include "core/Diagnostics.h"
#include "core/LaunchSettings.h"
#include "host/AssemblyManager.h"
#include "host/HostControl.h"
#include "install/SecurityPolicy.h"
#include "launcher/CommandLine.h"
#include "platform/ComPtr.h"
#include "platform/Console.h"
#include "platform/Text.h"
#include "runtime/Hosting.h"
#include "runtime/ILoaderManager.h"

namespace {

constexpr char kDomainManagerAssemblyPrefix[] =
    "KIVLoaderManager, Version=1.0.0.0, Culture=neutral, PublicKeyToken=";
constexpr char16_t kDomainManagerType[] = u"KIVLoader.LoaderManager";

// What the sequence holds while it runs. The runtime holds references of its own to the host
// objects, so releasing ours on an early return never pulls them from under it.
struct Launch {
    ComPtr<ICLRRuntimeHost> runtime;
    ComPtr<CHostControl> hostControl;
    ComPtr<ICLRControl> control;
    ComPtr<ILoaderManager> loaderManager;
    // Read by the host objects on the runtime's threads until the process ends, so never closed.
    ZipArchive* archive = nullptr;
    ManifestValues manifest;
    AppConfiguration config;
};

// The one launch of the process, for the exit handler (Teardown): set while RunLoader runs, so
// that an exit from inside the application still releases what the launch published. This is
// the only state of the launch that is reachable from outside the sequence.
Launch* runningLaunch = nullptr;

class RunningLaunch {
  public:
    explicit RunningLaunch(Launch& launch) { runningLaunch = &launch; }
    ~RunningLaunch() { runningLaunch = nullptr; }
    RunningLaunch(const RunningLaunch&) = delete;
    RunningLaunch& operator=(const RunningLaunch&) = delete;
};

int BindRuntime(Launch& launch) {
    const HRESULT hr = CorBindToRuntimeEx(
        nullptr, u"wks", STARTUP_CONCURRENT_GC | STARTUP_LOADER_OPTIMIZATION_SINGLE_DOMAIN,
        CLSID_CLRRuntimeHost, IID_ICLRRuntimeHost, launch.runtime.PutVoid());
    if (FAILED(hr) || !launch.runtime)
        return ReportError(hr, "Unable to load the CLR\n");
    return 0;
}

// Installation and removal end the launch here; so do screens and command-line errors.
int ReadCommandLine(int argc, char* const* argv) {
    const int verdict = ParseCommandLine(argc, argv);
    if (verdict == 10) {
        UpdateSecurityPolicy(Add);
    } else if (verdict == 11) {
        UpdateSecurityPolicy(Remove);
    }
    return verdict;
}

int OpenLaunchArchive(Launch& launch) {
    launch.archive = OpenArchive(LaunchSettings.ArchiveName).release();
    if (!launch.archive)
        return ReportError(0, "Unable to open Archive \"%s\"\n",
                           LaunchSettings.ArchiveName.c_str());
    return 0;
}

int HandHostObjectsToRuntime(Launch& launch) {
    auto* assemblyManager = new CAssemblyManager(launch.archive, launch.config.PrivatePaths);
    launch.hostControl = ComPtr<CHostControl>(new CHostControl(
        nullptr, nullptr, nullptr, nullptr, nullptr, assemblyManager, nullptr, nullptr));
    const HRESULT hr = launch.runtime->SetHostControl(launch.hostControl.Get());
    if (FAILED(hr))
        return ReportError(hr, "pCLR->SetHostControl");
    return 0;
}

int NameDomainManager(Launch& launch) {
    HRESULT hr = launch.runtime->GetCLRControl(launch.control.Put());
    if (FAILED(hr))
        return ReportError(hr, "GetCLRControl");
    if (!launch.control)
        return ReportError(0, "pControl == NULL");
    const std::u16string assembly =
        AnsiToUtf16(std::string(kDomainManagerAssemblyPrefix) + kManagedPublicKeyToken);
    hr = launch.control->SetAppDomainManagerType(assembly.c_str(), kDomainManagerType);
    if (FAILED(hr))
        return ReportError(hr, "SetAppDomainManagerType");
    return 0;
}

int StartRuntime(Launch& launch) {
    // The runtime writes to standard output directly, past our buffer.
    std::fflush(stdout);
    const HRESULT hr = launch.runtime->Start();
    if (FAILED(hr))
        return ReportError(hr, "Start CLR");
    launch.loaderManager =
        ComPtr<ILoaderManager>::Attach(launch.hostControl->GetDomainManagerForDefaultDomain());
    if (!launch.loaderManager)
        return ReportError(0, "ILoaderManager pointer is NULL");
    return 0;
}

int ConfigureDomainManager(Launch& launch) {
    const BStr archiveFileName(LaunchSettings.ArchiveFileName);
    std::fflush(stdout);
    const HRESULT hr =
        launch.loaderManager->Configure(LaunchSettings.isDebug ? 1 : 0, archiveFileName.Get());
    if (FAILED(hr))
        return ReportError(hr, "Unable to configure the loader manager\n");
    return 0;
}

// The application's result lands in `result`; a failure of the call itself is reported here.
int RunApplication(Launch& launch, std::int32_t& result) {
    const BStr assemblyName(LaunchSettings.AssemblyName);
    const BStr typeName(LaunchSettings.TypeName);
    std::fflush(stdout);
    const HRESULT hr = launch.loaderManager->Run(assemblyName.Get(), typeName.Get(),
                                                 LaunchSettings.Parameters, &result);
    if (FAILED(hr))
        return ReportError(hr, "Unable to run the application\n");
    return 0;
}

// Once the runtime has stopped, releasing an object that wraps its managed side would call into a
// runtime that is gone; those references, and the host control that holds one, stay unreleased
// until the process ends.
void AbandonRuntimeObjects(Launch& launch) {
    launch.loaderManager.Detach();
    launch.control.Detach();
    launch.hostControl.Detach();
}

}  // namespace

void Teardown() {
    if (runningLaunch)
        runningLaunch->config.Release();
    SafeArrayDestroy(LaunchSettings.Parameters);
    LaunchSettings.Parameters = nullptr;
    if (LaunchSettings.isDebug)
        RemoveConsoleControlHandler(ConsoleControlHandler);
}

int RunLoader(int argc, char* const* argv) {
    std::atexit(Teardown);
    // The component model needs no per-thread set-up here.

    Launch launch;
    const RunningLaunch running(launch);
    if (const int result = BindRuntime(launch))
        return result;
    if (const int result = ReadCommandLine(argc, argv))
        return result;
    if (const int result = UpdateSecurityPolicy(Check))
        return result;
    if (const int result = OpenLaunchArchive(launch))
        return result;
    if (const int result = ProcessManifest(launch.archive, launch.manifest))
        return result;
    if (const int result =
            ProcessAppConfig(launch.archive, launch.manifest.AppConfig, launch.config))
        return result;
    // The last XML of the launch is read: the XML library need not stay resident while the
    // application runs.
    UnloadXmlLibrary();
    if (const int result = HandHostObjectsToRuntime(launch))
        return result;
    if (const int result = NameDomainManager(launch))
        return result;
    if (const int result = StartRuntime(launch))
        return result;
    if (const int result = ConfigureDomainManager(launch))
        return result;
    if (const int result = EnterWorkingFolder())
        return result;

    std::int32_t result = 0;
    if (const int failed = RunApplication(launch, result))
        return failed;
    TraceDebug("Return code from EntryPoint was (%ld, 0x%X)\n", static_cast<long>(result),
               static_cast<unsigned>(result));

    launch.runtime->Stop();
    AbandonRuntimeObjects(launch);
    Teardown();
    if (LaunchSettings.isDebug)
        WaitForEnter();
    return result;
}

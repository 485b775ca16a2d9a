#include "launcher/RunSequence.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "BuildInfo.h"
#include "archive/Archive.h"
#include "archive/ArchiveView.h"
#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "core/Diagnostics.h"
#include "core/LaunchSettings.h"
#include "core/ProcessState.h"
#include "core/ReportNotes.h"
#include "host/AssemblyManager.h"
#include "host/HostControl.h"
#include "install/SecurityPolicy.h"
#include "launcher/CommandLine.h"
#include "platform/ComPtr.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Leftovers.h"
#include "platform/PathView.h"
#include "platform/Text.h"
#include "runtime/Hosting.h"
#include "runtime/ILoaderManager.h"

namespace kiv {

namespace {

using Launch = LaunchState;

constexpr char kDomainManagerAssemblyPrefix[] =
    "KIVLoaderManager, Version=1.0.0.0, Culture=neutral, PublicKeyToken=";
constexpr char16_t kDomainManagerType[] = u"KIVLoader.LoaderManager";

// Makes the launch the one the exit handler tears down, for as long as it exists.
class RunningLaunch {
  public:
    explicit RunningLaunch(Launch& launch) { ProcessState.runningLaunch = &launch; }
    ~RunningLaunch() { ProcessState.runningLaunch = nullptr; }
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

// Installation and removal end the launch here; so do screens and command-line errors. The result
// is the exit code for a launch that ends here, else 0.
int ReadCommandLine(int argc, char* const* argv, LaunchSettingsRecord& settings) {
    return static_cast<int>(ParseCommandLine(argc, argv, settings));
}

// What launches that were killed left behind goes, and from here on a termination signal removes
// what this launch makes before it ends the process. After the command line, so that the debug
// console keeps the signals it handles.
int ClearLeftovers() {
    RemoveAbandonedConfigurations();
    RemoveLeftoversOnTermination();
    return 0;
}

int OpenLaunchArchive(Launch& launch) {
    launch.archive = OpenArchive(launch.settings.ArchiveName).release();
    // The system's words, then the path as it was given and what is wrong with the file.
    if (!launch.archive)
        return ReportError(0, "Unable to open Archive \"%s\"\n%s: %s\n",
                           launch.settings.ArchiveName.c_str(),
                           launch.settings.ArchiveFileName.c_str(),
                           WhyNoArchive(launch.settings.ArchiveName).c_str());
    return 0;
}

// From here on everything in the process (the program, the runtime, native libraries, the loader
// itself) sees the archive's entries as files below the archive's folder, as if it were unpacked
// there. Never taken back: threads of the program may read through it until the process ends.
int ShowArchiveAsFolder(Launch& launch) {
    if (!PathViewAvailable())
        return 0;
    // The command line made the archive's folder the current directory.
    const std::string folder = CurrentDirectory();
    auto* view = new ArchiveFolderView(launch.archive, kMaxViewedEntrySize, MaxAssemblySize());
    std::string error;
    if (!ShowPathView(folder, folder + "/" + launch.settings.ArchiveName, view, &error)) {
        delete view;
        return ReportError(0, "Unable to show the archive \"%s\" as its folder: %s\n",
                           launch.settings.ArchiveName.c_str(), error.c_str());
    }
    TraceDebug("KIV Archive shown as the folder \"%s\"\n", folder.c_str());
    return 0;
}

int HandHostObjectsToRuntime(Launch& launch) {
    auto* assemblyManager = new CAssemblyManager(launch.archive, launch.config.PrivatePaths);
    HostManagers managers;
    managers.Assembly = assemblyManager;
    launch.hostControl = ComPtr<CHostControl>(new CHostControl(managers));
    const HRESULT hr = launch.runtime->SetHostControl(launch.hostControl.Get());
    if (FAILED(hr))
        return ReportError(hr, "pCLR->SetHostControl");
    return 0;
}

// Tells a runtime host that wants to know where the application comes from.
int NameApplicationArchive(Launch& launch) {
    ComPtr<IRuntimeHostOptions> options;
    if (FAILED(launch.runtime->QueryInterface(IID_IRuntimeHostOptions, options.PutVoid())) ||
        !options)
        return 0;
    const HRESULT hr = options->SetApplicationArchive(launch.settings.ArchiveName.c_str());
    if (FAILED(hr))
        return ReportError(hr, "SetApplicationArchive");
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

// A step's failure of the runtime: the host's own when the host could not answer it (that is why
// the runtime failed), else the step's.
int ReportRuntimeFailure(HRESULT hr, const char* what) {
    if (const std::optional<Status> host = HostFailure())
        return ReportFailure(*host);
    return ReportError(hr, "%s", what);
}

int StartRuntime(Launch& launch) {
    // The runtime writes to standard output directly, past our buffer.
    std::fflush(stdout);
    const HRESULT hr = launch.runtime->Start();
    if (FAILED(hr))
        return ReportRuntimeFailure(hr, "Start CLR");
    launch.loaderManager =
        ComPtr<ILoaderManager>::Attach(launch.hostControl->GetDomainManagerForDefaultDomain());
    if (!launch.loaderManager)
        return ReportRuntimeFailure(0, "ILoaderManager pointer is NULL");
    return 0;
}

int ConfigureDomainManager(Launch& launch) {
    const BStr archiveFileName(launch.settings.ArchiveFileName);
    std::fflush(stdout);
    const HRESULT hr =
        launch.loaderManager->Configure(ProcessState.isDebug ? 1 : 0, archiveFileName.Get());
    if (FAILED(hr))
        return ReportRuntimeFailure(hr, "Unable to configure the loader manager\n");
    return 0;
}

// The application's result lands in `result`; a failure of the call itself is reported here.
int RunApplication(Launch& launch, std::int32_t& result) {
    const BStr assemblyName(launch.settings.AssemblyName);
    const BStr typeName(launch.settings.TypeName);
    std::fflush(stdout);
    const HRESULT hr = launch.loaderManager->Run(assemblyName.Get(), typeName.Get(),
                                                 launch.settings.Parameters, &result);
    if (FAILED(hr))
        return ReportRuntimeFailure(hr, "Unable to run the application\n");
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
    if (ProcessState.runningLaunch)
        ProcessState.runningLaunch->Release();
    if (ProcessState.isDebug)
        RemoveConsoleControlHandler(ConsoleControlHandler);
}

int RunLoader(int argc, char* const* argv) {
    // --help and --version need nothing of the runtime or the launch.
    if (const std::optional<int> answered = AnswerGnuRequest(argc, argv))
        return *answered;
    std::atexit(Teardown);
    // The component model needs no per-thread set-up here.

    Launch launch;
    const RunningLaunch running(launch);
    if (const int result = BindRuntime(launch))
        return result;
    if (const int result = ReadCommandLine(argc, argv, launch.settings))
        return result;
    SetDetailsHint(launch.settings.ArchiveFileName);
    if (const int result = ClearLeftovers())
        return result;
    if (const int result =
            ReportFailure(UpdateSecurityPolicy(PolicyMode::Check, launch.settings.ProgramFileName)))
        return result;
    if (const int result = OpenLaunchArchive(launch))
        return result;
    if (const int result =
            ReportFailure(ProcessManifest(launch.archive, launch.settings, launch.manifest)))
        return result;
    if (const int result = ReportFailure(ProcessAppConfig(launch.archive, launch.settings,
                                                          launch.manifest.AppConfig,
                                                          PathViewAvailable(), launch.config)))
        return result;
    if (const int result = ShowArchiveAsFolder(launch))
        return result;
    if (const int result = HandHostObjectsToRuntime(launch))
        return result;
    if (const int result = NameApplicationArchive(launch))
        return result;
    if (const int result = NameDomainManager(launch))
        return result;
    if (const int result = StartRuntime(launch))
        return result;
    if (const int result = ConfigureDomainManager(launch))
        return result;
    if (const int result = EnterWorkingFolder(launch.settings))
        return result;

    std::int32_t result = 0;
    if (const int failed = RunApplication(launch, result))
        return failed;
    TraceDebug("Return code from EntryPoint was (%ld, 0x%X)\n", static_cast<long>(result),
               static_cast<unsigned>(result));

    launch.runtime->Stop();
    AbandonRuntimeObjects(launch);
    Teardown();
    if (ProcessState.isDebug)
        WaitForEnter();
    return result;
}

}  // namespace kiv

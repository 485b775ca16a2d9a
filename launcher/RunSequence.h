// One launch from start to exit: bind the runtime, read the command line, check the security
// policy, open the archive, prepare manifest and configuration, start the runtime with the host
// objects and the managed domain manager, run the application and stop.
#pragma once

#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "core/LaunchSettings.h"
#include "host/HostControl.h"
#include "platform/ComPtr.h"
#include "runtime/Hosting.h"
#include "runtime/ILoaderManager.h"

namespace kiv {

class ZipArchive;

// What the sequence holds while it runs: everything a launch produces. The runtime holds
// references of its own to the host objects, so releasing ours on an early return never pulls them
// from under it.
struct LaunchState {
    LaunchSettingsRecord settings;
    ComPtr<ICLRRuntimeHost> runtime;
    ComPtr<CHostControl> hostControl;
    ComPtr<ICLRControl> control;
    ComPtr<ILoaderManager> loaderManager;
    // Read by the host objects on the runtime's threads until the process ends, so never closed.
    ZipArchive* archive = nullptr;
    ManifestValues manifest;
    AppConfiguration config;

    LaunchState() = default;
    LaunchState(const LaunchState&) = delete;
    LaunchState& operator=(const LaunchState&) = delete;
    ~LaunchState() { Release(); }

    // What the launch published for the runtime, and the application's arguments. Forgets what
    // it freed, so any number of calls is safe.
    void Release() {
        config.Release();
        SafeArrayDestroy(settings.Parameters);
        settings.Parameters = nullptr;
    }
};

// Runs the launch on the main thread and gives the process exit code: the application's result
// after a run, 1 after a reported failure, 2 after a screen, 10 after -i, 11 after -u, 0 after
// --help or --version (answered before anything else, see AnswerGnuRequest), or the result a
// failing step passed on. Registers Teardown as an exit handler first, so that an exit from
// anywhere later (the application's own included) still cleans up.
int RunLoader(int argc, char* const* argv);

// The exit handler: releases what the running launch (ProcessState.runningLaunch, if any) set up
// for the runtime (the shared configuration blocks, the in-memory configuration and its temporary
// file, the application's arguments) and, in debug mode, the console control handler. Each part
// forgets what it freed, so any number of calls is safe.
void Teardown();

}  // namespace kiv

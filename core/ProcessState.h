// The state that is process-wide, and why it must be. Everything else a launch produces is owned
// by the run sequence and handed to the steps that need it.
#pragma once

namespace kiv {

struct LaunchState;  // the launcher's record of a running launch

struct ProcessStateRecord {
    // -d (debug mode): traces, the host's console lines and the error reports go to the console.
    // Set once by the command line before any other thread exists; read by the diagnostic channel
    // on every thread that writes (the console's signal thread and the runtime's threads too).
    bool isDebug = false;
    // The launch that the exit handler tears down, so that an exit from anywhere (the
    // application's own included) still releases what the launch published; null when none runs.
    LaunchState* runningLaunch = nullptr;
};

extern ProcessStateRecord ProcessState;

}  // namespace kiv

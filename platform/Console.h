// The debug console. On this platform it is the process's own standard streams; console control
// events (Ctrl+C and friends) come from signals.
#pragma once

// Control events, numbered as the launcher's handler expects them.
enum ConsoleControlEvent : int {
    CTRL_C_EVENT = 0,      // SIGINT
    CTRL_BREAK_EVENT = 1,  // SIGQUIT, when the runtime leaves it to us
    CTRL_CLOSE_EVENT = 2,  // SIGHUP: the terminal went away
    CTRL_LOGOFF_EVENT = 5,
    CTRL_SHUTDOWN_EVENT = 6,  // SIGTERM
};

// Answers true when it handled the event (the process goes on), false to let the default action
// follow. Called on a thread of its own, never inside a signal handler, so it may format and write.
using ConsoleHandlerRoutine = bool (*)(int event);

// Makes the standard streams the debug console (nothing to allocate here).
void AllocateDebugConsole();
// Adds or removes the one control handler. Add answers false when the signals cannot be hooked.
bool AddConsoleControlHandler(ConsoleHandlerRoutine handler);
void RemoveConsoleControlHandler(ConsoleHandlerRoutine handler);

// The wait cursor has no counterpart here.
void ShowWaitCursor();

// The debug console. On POSIX systems it is the process's own standard streams, and console
// control events (Ctrl+C and friends) come from signals (on Windows they are the console's own
// events); the handler sees only the events.
#pragma once

namespace kiv {

// Control events, numbered as the launcher's handler expects them (beside each, the POSIX signal
// that raises it).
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

// Makes the debug console available (the standard streams already are it on POSIX systems).
void AllocateDebugConsole();
// Adds or removes the one control handler. Add answers false when the events cannot be hooked.
bool AddConsoleControlHandler(ConsoleHandlerRoutine handler);
void RemoveConsoleControlHandler(ConsoleHandlerRoutine handler);

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the null device (0 for
// reading, 1 and 2 for writing), so that no file opened later takes its number: a program started
// with standard output closed would otherwise write into whatever the process opened next. Call
// it first in main, before anything opens a file. Answers false when one of them stays closed
// (the null device cannot be opened); those already open are never touched.
bool OpenClosedStandardDescriptors();

// Shows the system's wait cursor where there is one (a terminal program on POSIX has none).
void ShowWaitCursor();

}  // namespace kiv

#include "platform/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Leftovers.h"

namespace kiv {

namespace {

struct HookedSignal {
    int signal;
    int event;
    bool hooked;  // our handler is in place (only when nobody else had claimed it)
    struct sigaction previous;
};

// SIGQUIT is Ctrl+Break only while nobody else (the managed runtime dumps its threads on it) has
// claimed it; the others are left alone in the same way when they were already claimed or
// ignored (a launcher started under nohup keeps ignoring SIGHUP).
HookedSignal hookedSignals[] = {
    {SIGINT, CTRL_C_EVENT, false, {}},
    {SIGQUIT, CTRL_BREAK_EVENT, false, {}},
    {SIGHUP, CTRL_CLOSE_EVENT, false, {}},
    {SIGTERM, CTRL_SHUTDOWN_EVENT, false, {}},
};

std::atomic<ConsoleHandlerRoutine> currentHandler{nullptr};
// The self-pipe between the signal handlers and the event thread; created once, never closed, so
// no owner holds its ends: a signal may write into it at any moment until the process is gone.
int eventPipe[2] = {-1, -1};
std::once_flag eventThreadStarted;
bool eventThreadRunning = false;

void OnControlSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Async-signal-safe; a full pipe drops the event rather than blocking the interrupted thread.
    [[maybe_unused]] const ssize_t written = write(eventPipe[1], &byte, 1);
    errno = savedErrno;
}

int EventOf(int signal) {
    for (const HookedSignal& entry : hookedSignals)
        if (entry.signal == signal)
            return entry.event;
    return -1;
}

// The event was not handled: the signal's default action follows, as if we had never looked,
// except that what the process holds goes first (platform/Leftovers.h).
void ReraiseWithDefaultAction(int signal) {
    RemoveNotedLeftovers();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void RunEventLoop() {
    for (;;) {
        unsigned char byte;
        const ssize_t n = read(eventPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const int signal = byte;
        const ConsoleHandlerRoutine handler = currentHandler.load();
        if (handler && handler(EventOf(signal)))
            continue;
        ReraiseWithDefaultAction(signal);
    }
}

bool StartEventThread() {
    std::call_once(eventThreadStarted, [] {
        if (pipe2(eventPipe, O_CLOEXEC) != 0)
            return;
        fcntl(eventPipe[1], F_SETFL, fcntl(eventPipe[1], F_GETFL) | O_NONBLOCK);
        try {
            // Detached: it sleeps in read() until the process ends and holds nothing to release.
            std::thread(RunEventLoop).detach();
            eventThreadRunning = true;
        } catch (const std::system_error&) {
        }
    });
    return eventThreadRunning;
}

bool IsOurs(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == OnControlSignal;
}

}  // namespace

void AllocateDebugConsole() {
    // The process's standard streams already are its console.
}

bool AddConsoleControlHandler(ConsoleHandlerRoutine handler) {
    if (!handler)
        return false;
    if (currentHandler.load())
        return currentHandler.load() == handler;
    if (!StartEventThread())
        return false;
    currentHandler.store(handler);

    struct sigaction action = {};
    action.sa_handler = OnControlSignal;
    sigemptyset(&action.sa_mask);
    // Reads of the console (the wait for Enter) go on after a handled event.
    action.sa_flags = SA_RESTART;
    for (HookedSignal& entry : hookedSignals) {
        struct sigaction current;
        if (sigaction(entry.signal, nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            continue;
        if (sigaction(entry.signal, &action, &entry.previous) == 0)
            entry.hooked = true;
    }
    return true;
}

void RemoveConsoleControlHandler(ConsoleHandlerRoutine handler) {
    if (!handler || currentHandler.load() != handler)
        return;
    for (HookedSignal& entry : hookedSignals) {
        if (!entry.hooked)
            continue;
        entry.hooked = false;
        // Whoever took the signal over after us (the runtime) keeps it.
        struct sigaction current;
        if (sigaction(entry.signal, nullptr, &current) == 0 && IsOurs(current))
            sigaction(entry.signal, &entry.previous, nullptr);
    }
    // An event still in the pipe now finds no handler and takes its default action.
    currentHandler.store(nullptr);
}

bool OpenClosedStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so the lowest free number is this one; dup2 keeps it
        // right should another thread have taken it meanwhile.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            const int moved = dup2(opened, fd);
            close(opened);
            if (moved != fd)
                return false;
        }
    }
    return true;
}

void ShowWaitCursor() {
    // No wait cursor exists for a program of the terminal.
}

}  // namespace kiv

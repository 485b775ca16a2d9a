#include "platform/Leftovers.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/LeftoverRemoval.h"

namespace kiv {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    RemoveNotedLeftovers();
    // The handler was installed with SA_RESETHAND and SA_NODEFER: the action is the default again
    // and the signal is not blocked, so this ends the process by the signal.
    raise(signal);
    errno = savedErrno;
}

}  // namespace

long LeftoverOwnerId() {
    return static_cast<long>(getpid());
}

void RemoveLeftoverName(LeftoverKind kind, const char* name) {
    if (kind == LeftoverKind::SharedMemory)
        shm_unlink(name);
    else
        unlink(name);
}

void RemoveLeftoversOnTermination() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (const int signal : kTerminationSignals) {
            struct sigaction current;
            if (sigaction(signal, nullptr, &current) != 0)
                continue;
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
                continue;
            sigaction(signal, &action, nullptr);
        }
    });
}

bool ProcessHasEnded(long pid) {
    if (pid <= 0 || static_cast<pid_t>(pid) != pid)
        return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace kiv

// A program that keeps running while the test talks to it (a server, a dialog), in a process group
// of its own, with its output in a log file. Whatever ends the test, the group is killed and the
// process reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace kiv {

class Background {
  public:
    // Starts `argv` (argv[0] is the program's path) with the environment and working folder of
    // `options` (its input and time-out are not used), standard input on the null device, and
    // standard output and error in the file `log`. Throws std::runtime_error when it cannot start.
    Background(const std::vector<std::string>& argv, const ProcessOptions& options,
               const std::string& log);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t Pid() const { return m_pid; }
    // What the program wrote so far.
    std::string Log() const;

    // The process has ended (it is left unreaped, so that its group id stays its own).
    bool Ended() const;
    // Waits up to `seconds` for the process to end and tells how it did: "exit N", "signal N", or
    // "still running" (it then goes on running). Once ended, anything it left in its group is
    // killed and it is reaped.
    std::string WaitForEnd(int seconds);
    // Sends SIGTERM, as a service manager stops a server, and waits as WaitForEnd does.
    std::string Terminate(int seconds);

  private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::string m_ending;
};

}  // namespace kiv

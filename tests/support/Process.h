// Runs a program as a child process and collects what it wrote: for end-to-end tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

struct ProcessOptions {
    // Variables to set (a value) or remove (nullopt) on top of the test's own environment, in
    // which LC_ALL is C.UTF-8.
    std::map<std::string, std::optional<std::string>> environment;
    std::string workingDirectory;  // empty: the test's own
    std::string input;             // written to standard input, which is then closed
    int timeoutSeconds = 120;      // the child is killed after this long
};

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal when killed by a signal
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
    // The child's largest resident set in KiB (0 where unknown). The child starts inside the
    // test's own memory until its exec, so the figure is at least the test's own peak: measure
    // only from a test that keeps its own memory small.
    long peakResidentKib = 0;
};

// The environment a child starts with, as "NAME=value" texts: the test's own, in the C.UTF-8
// locale, with `options.environment` applied.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options);

// The run for a failure message: its exit status (and whether it timed out), then what it wrote to
// standard output and standard error.
std::string Describe(const ProcessResult& result);

// argv[0] is the program's path. Throws std::runtime_error when it cannot be started.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace kiv

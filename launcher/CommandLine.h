// The command line: options, the archive argument and the application's own arguments, the
// launch settings they give, and the debug console's control handler.
#pragma once

#include <optional>
#include <string>

#include "core/LaunchSettings.h"

namespace kiv {

// The option letters; none takes a value.
inline constexpr const char kOptionLetters[] = "dliuhv";

// Reads options one letter at a time: "-d -l", "-dl" and "/d /l" are the same; an argument made
// of '-' or '/', '#' and any text is a comment; a lone '-' or '/' is skipped. The scan ends at the
// first argument that is not an option, that starts with two equal characters ("--x"), or that
// starts with a slash but holds more than option letters (an absolute path such as
// "/apps/Tool.kiv"): that argument is then the archive argument.
class OptionScanner {
  public:
    static constexpr int kEnd = -1;

    // The next option letter, '?' for a character not in `letters`, or kEnd. After kEnd,
    // Current() is the archive argument (null when there is none) and Index() its position.
    int NextOption(int count, char* const* arguments, const char* letters);

    // The argument being read: the option group of the last answer, or the archive argument.
    const char* Current() const { return m_current; }
    int Index() const { return m_index; }

  private:
    int m_index = 1;     // the argument being read
    int m_position = 0;  // inside an option group; 0 = not inside one
    const char* m_current = nullptr;
};

// The GNU requests beside the documented options: when the options end at an argument that is
// exactly "--help" or "--version" (where any other argument that starts with two dashes is the
// archive), writes HelpText or VersionLine to standard output and answers the exit code: 0, or 1
// when the text could not be written (reported on standard error). Nothing else happens then: no
// runtime, no installation, no screen; options before the word count for nothing. Nothing is
// answered for any other command line, "-h --help" among them (the scan stops at -h). Main thread,
// before anything else.
std::optional<int> AnswerGnuRequest(int argc, char* const* argv);

// What the command line decided. The value is the exit code of a launch that ends there.
enum class Verdict : int { Run = 0, Failed = 1, Screen = 2, Installed = 10, Removed = 11 };

// The verdict after a failure was reported; it takes the report's result so that a report and its
// verdict stay one statement.
inline Verdict AfterReport(int /*reportResult*/) {
    return Verdict::Failed;
}

// Reads the command line into `settings` (and the debug flag into ProcessState) and decides what
// the launch is: a run, a failure that was reported, a screen that was shown, an installation or a
// removal done. On Run, Parameters holds the application's arguments, CallerFolder the current
// directory the loader was started in, and the current directory is the archive's folder. Main
// thread only, once per process.
Verdict ParseCommandLine(int argc, char* const* argv, LaunchSettingsRecord& settings);

// Makes the folder the program runs in the current directory: settings.CallerFolder when
// KeepCallerFolder is set, else it stays in the archive's folder. Returns 0, or the result of the
// error report (1) when the caller's folder can no longer be entered. Main thread, before the
// program starts.
int EnterWorkingFolder(const LaunchSettingsRecord& settings);

// The debug console's control handler: traces the event and answers whether it was handled.
// Called on the console's event thread.
bool ConsoleControlHandler(int event);

}  // namespace kiv

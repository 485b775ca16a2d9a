#include "launcher/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BuildInfo.h"
#include "archive/ArchiveNames.h"
#include "core/Diagnostics.h"
#include "core/LaunchSettings.h"
#include "core/ProcessState.h"
#include "launcher/Installing.h"
#include "launcher/Screens.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace kiv {

// ---- Option scanner -----------------------------------------------------------------------------

namespace {

// A slash also starts every absolute path, so an argument is a slash option group only when it
// holds nothing but option letters ("/d", "/dl") or is a comment ("/#..."). Any other argument
// that starts with a slash is a path: the archive argument.
bool IsSlashOptionGroup(const char* argument, const char* letters) {
    if (argument[1] == '#')
        return true;
    for (const char* c = argument + 1; *c; ++c)
        if (!std::strchr(letters, *c))
            return false;
    return true;
}

}  // namespace

int OptionScanner::NextOption(int count, char* const* arguments, const char* letters) {
    m_current = nullptr;
    for (;;) {
        if (m_position == 0 && m_index >= count)
            return kEnd;
        const char* argument = arguments[m_index];
        m_current = argument;
        if (m_position == 0) {
            if (argument[0] != '-' && argument[0] != '/')
                return kEnd;
            if (argument[1] == argument[0])
                return kEnd;
            if (argument[0] == '/' && !IsSlashOptionGroup(argument, letters))
                return kEnd;
            m_position = 1;
        }
        const char option = argument[m_position++];
        // The end of a group, or a comment argument: go on with the next argument.
        if (option == '\0' || argument[1] == '#') {
            m_position = 0;
            ++m_index;
            m_current = nullptr;
            continue;
        }
        return std::strchr(letters, option) ? static_cast<unsigned char>(option) : '?';
    }
}

// ---- Console control handler --------------------------------------------------------------------

namespace {

struct ControlEventTrace {
    int event;
    const char* format;
    bool handled;
};

constexpr const char kCloseHint[] =
    "The loader can only be closed by closing the managed application.";

constexpr ControlEventTrace kControlEventTraces[] = {
    {CTRL_C_EVENT, "E: CTRL+C received!\n   %s\n", true},
    {CTRL_BREAK_EVENT, "E: CTRL+BREAK received!\n   %s\n", true},
    {CTRL_CLOSE_EVENT, "E: Program being closed!\n   %s\n", true},
    {CTRL_LOGOFF_EVENT, "E: User is logging off!\n", false},
    // Spelled as the system's own text is; keep it.
    {CTRL_SHUTDOWN_EVENT, "E: System is being shutdown!\n", false},
};

}  // namespace

bool ConsoleControlHandler(int event) {
    for (const ControlEventTrace& entry : kControlEventTraces) {
        if (entry.event != event)
            continue;
        // Every format of the table takes the hint or nothing.
        TraceDebug(entry.format, kCloseHint);
        return entry.handled;
    }
    return false;
}

// ---- ParseCommandLine ---------------------------------------------------------------------------

namespace {

enum class Request { Run, Usage, Version, Invalid };

struct ScanResult {
    Request request = Request::Run;
    bool install = false;
    bool remove = false;
    std::string invalidArgument;  // the whole option group that holds the bad letter
    bool hasArchive = false;
    std::string archive;
    int archiveIndex = 0;
};

ScanResult ScanOptions(int argc, char* const* argv, LaunchSettingsRecord& settings) {
    ScanResult result;
    OptionScanner scanner;
    for (;;) {
        const int option = scanner.NextOption(argc, argv, kOptionLetters);
        switch (option) {
            case 'd':
                ProcessState.isDebug = true;
                continue;
            case 'l':
                settings.ListenerEnabled = true;
                continue;
            case 'i':
                result.install = true;
                continue;
            case 'u':
                result.remove = true;
                continue;
            case 'h':
                result.request = Request::Usage;
                return result;
            case 'v':
                result.request = Request::Version;
                return result;
            case '?':
                result.request = Request::Invalid;
                result.invalidArgument = scanner.Current();
                return result;
            default:
                break;
        }
        // The end of the options. An empty argument names no archive.
        if (scanner.Current() && *scanner.Current()) {
            result.hasArchive = true;
            result.archive = scanner.Current();
            result.archiveIndex = scanner.Index();
        }
        return result;
    }
}

// Everything after the archive argument, untouched, as the application's arguments.
int BuildParameters(int argc, char* const* argv, int archiveIndex, LaunchSettingsRecord& settings) {
    SafeArrayDestroy(settings.Parameters);
    const int first = archiveIndex + 1;
    const auto count = static_cast<std::uint32_t>(argc > first ? argc - first : 0);
    settings.Parameters = SafeArrayCreateVectorOfBstr(0, count);
    if (!settings.Parameters)
        return ReportError(E_OUTOFMEMORY, "SafeArrayCreateVector");
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(count); ++i) {
        const BStr value(argv[first + i]);
        const HRESULT hr = SafeArrayPutElement(settings.Parameters, &i, value.Get());
        if (FAILED(hr))
            return ReportError(hr, "SafeArrayPutElement");
    }
    return 0;
}

// The current directory for the trace; "(unknown)" when there is none.
std::string WorkingPath() {
    const std::string path = CurrentDirectory();
    return path.empty() ? "(unknown)" : path;
}

}  // namespace

Verdict ParseCommandLine(int argc, char* const* argv, LaunchSettingsRecord& settings) {
    settings.ProgramFileName = argc > 0 && argv[0] ? FileNameOf(argv[0]) : std::string();

    const ScanResult scan = ScanOptions(argc, argv, settings);
    if (scan.install)
        return InstallLoader(settings);
    if (scan.remove)
        return UninstallLoader(settings);

    if (ProcessState.isDebug)
        AllocateDebugConsole();
    switch (scan.request) {
        case Request::Usage:
        case Request::Version:
            scan.request == Request::Usage ? ShowUsage(settings.ProgramFileName)
                                           : ShowVersion(settings.ProgramFileName);
            if (ProcessState.isDebug)
                WaitForEnter();
            return Verdict::Screen;
        case Request::Invalid:
            ShowUsage(settings.ProgramFileName);
            return AfterReport(ReportError(0, "Invalid command line parameter \"%s\"\n",
                                           scan.invalidArgument.c_str()));
        case Request::Run:
            break;
    }
    if (!scan.hasArchive) {
        ShowUsage(settings.ProgramFileName);
        return AfterReport(ReportError(0, "Archive File not specified\n"));
    }

    if (ProcessState.isDebug && !AddConsoleControlHandler(ConsoleControlHandler))
        return AfterReport(ReportError(0, "Unable to install Console handler!\n"));
    ShowWaitCursor();
    TraceDebug("KIV Loader: Version %s\n", kLoaderVersion);

    NameArchive(scan.archive, settings);

    if (BuildParameters(argc, argv, scan.archiveIndex, settings) != 0)
        return Verdict::Failed;

    TraceDebug("KIV File Name: %s\n", settings.ArchiveFileName.c_str());
    TraceDebug("KIV BaseFile: %s\n", settings.BaseFile.c_str());
    TraceDebug("KIV BaseFileExtension: %s\n", settings.BaseFileExtension.c_str());
    TraceDebug("KIV BaseFilePath: %s\n", settings.BaseFilePath.c_str());

    settings.CallerFolder = CurrentDirectory();
    if (!settings.BaseFilePath.empty() && !ChangeDirectory(settings.BaseFilePath)) {
        // Not fatal: the archive is then looked for from where we are, and reported if missing.
    }
    TraceDebug("KIV WorkingPath: %s\n", WorkingPath().c_str());
    return Verdict::Run;
}

std::optional<int> AnswerGnuRequest(int argc, char* const* argv) {
    OptionScanner scanner;
    int option;
    while ((option = scanner.NextOption(argc, argv, kOptionLetters)) != OptionScanner::kEnd) {
        if (option == '?' || option == 'h' || option == 'v')
            return std::nullopt;
    }
    const char* word = scanner.Current();
    if (!word || (std::strcmp(word, "--help") != 0 && std::strcmp(word, "--version") != 0))
        return std::nullopt;
    const std::string text = std::strcmp(word, "--help") == 0
                                 ? HelpText(argc > 0 && argv[0] ? FileNameOf(argv[0]) : "kivloader")
                                 : VersionLine();
    // A full disk or a closed pipe must not pass for a shown text.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (written)
        return 0;
    std::fprintf(stderr, "kivloader: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

int EnterWorkingFolder(const LaunchSettingsRecord& settings) {
    if (!settings.KeepCallerFolder || settings.BaseFilePath.empty())
        return 0;
    std::string error;
    if (settings.CallerFolder.empty() || !ChangeDirectory(settings.CallerFolder, &error)) {
        return ReportError(0, "Unable to enter the working folder \"%s\": %s\n",
                           settings.CallerFolder.c_str(),
                           error.empty() ? "the folder is gone" : error.c_str());
    }
    TraceDebug("KIV WorkingPath: %s\n", WorkingPath().c_str());
    return 0;
}

}  // namespace kiv

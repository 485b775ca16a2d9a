/*
 * Builds the usage and version texts and puts them in front of the user. UsageText and VersionText
 * fill printf-style templates through FormatText; ShowUsage and ShowVersion pass the result to
 * Show with a caption. Show reads ProcessState.isDebug at each call to choose between standard
 * output and a message box, so the mode has to be settled before a screen is shown.
 */
#include "launcher/Screens.h"

#include <cstdarg>
#include <cstdio>

#include "BuildInfo.h"
#include "core/ProcessState.h"
#include "launcher/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/Programs.h"

namespace kiv {

namespace {

// Labels are right-aligned so that every colon stands in the tenth column.
constexpr const char kRightsLine[] = "Copyright: (c) the KIV Loader team\n";
constexpr const char kYearLine[] = "           2026, all rights reserved.\n";
constexpr const char kContactLabel[] = "  Contact: ";
// The stamp of this unit's compilation, which the build redoes whenever the screens change.
constexpr const char kCompiledLine[] = " Compiled: " __TIME__ " - " __DATE__ "\n";
constexpr const char kPlatformLabel[] = "   ANSI-C: no, OS: ";

// Formats in two passes: the first writes nothing and yields the length, the second fills a string
// of that size. A va_list is spent after one pass, hence the copy. A format error (negative
// length) gives an empty string.
__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The caption appears only on the message box; on standard output the text stands alone, flushed
// at once.
void Show(const std::string& text, const char* caption) {
    if (ProcessState.isDebug) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        Dialogs::Current().MessageBox(text, caption, BoxIcon::Information);
    }
}

}  // namespace

std::string UsageText(const std::string& programFileName) {
    const char* name = programFileName.c_str();
    // Spelled as the system's own text is; keep it.
    return FormatText(
        "\nUsage: %s -[dliu] Archive [...] | -v | -h\n\n\t-d\tTurns debugging on.\n\n\t-l\tEnables "
        "the TCP listener which is disabled by default.\n\t\tThis is necessarry for some feature "
        "like satellite resouce\n\t\tassemblies.\n\n\t-i\tInstalles the loader to handle .kiv "
        "files.\n\t\t(When specifying -i with -d or -l the loader is installed\n\t\t with debug "
        "and/or listener support.)\n\n\t-u\tRemoves the handling of .kiv files.\n\n\t-v\tShows %s "
        "version information.\n\n\t-h\tShows this help screen.\n\n\tArchive\tIs the filename of a "
        "KIV archive.\n\n\t[...]\tEverything following the archive name will be the\n\t\tcommand "
        "line for the application inside the archive.\n\n",
        name, name);
}

std::string VersionText(const std::string& programFileName) {
    const std::string block = std::string(kRightsLine) + kYearLine + kContactLabel + kProductUrl +
                              "\n" + kCompiledLine + kPlatformLabel + OperatingSystemName() + "\n";
    // The block goes in as an argument, not as part of the format, so a percent sign in it prints
    // as it is.
    return FormatText("\n%s Version %s\n\n%s\n", programFileName.c_str(), kLoaderVersion,
                      block.c_str());
}

void ShowUsage(const std::string& programFileName) {
    Show(UsageText(programFileName), "Usage");
}

void ShowVersion(const std::string& programFileName) {
    Show(VersionText(programFileName), "Version");
}

}  // namespace kiv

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

std::string HelpText(const std::string& programFileName) {
    const char* name = programFileName.c_str();
    return FormatText(
               "Usage: %s [-d] Archive [argument...]\n"
               "       %s -i [-d] [-l] | -u\n"
               "       %s -h | -v | --help | --version\n"
               "\n"
               "Runs the managed program packed in Archive, a .kiv file, with the Mono runtime in\n"
               "this process. Its assemblies come from the archive, never extracted; the "
               "arguments\n"
               "after Archive go to the program untouched; its result is the exit code.\n"
               "\n"
               "  -d           debug mode: trace every step of the start to standard output, show\n"
               "               screens and errors there instead of in boxes, wait for Enter at "
               "the\n"
               "               end\n"
               "  -i           make %s this user's handler of .kiv files and give the user a\n"
               "               security policy with its code group; with -d or -l, the file\n"
               "               association starts it with them\n"
               "  -l           only recorded into the file association that -i makes\n"
               "  -u           undo -i\n"
               "  -h           the usage screen\n"
               "  -v           the version screen\n"
               "  --help       this text\n"
               "  --version    the version\n"
               "Options may be grouped (-di) and written with a slash (/d); -#text is a comment.\n"
               "The first other argument is the archive, also one that starts with two dashes,\n"
               "except the exact words --help and --version.\n"
               "\n"
               "Exit codes: the program's result after a run, 1 after an error, 2 after a screen,\n"
               "10 after -i, 11 after -u, 0 after --help and --version.\n"
               "\n"
               "Settings:\n"
               "  KIV_RUNTIME_LIBRARY    the Mono runtime library to load\n"
               "  KIV_RUNTIME_ROOT       the absolute folder below which the security policy lies\n"
               "                         (v<runtime version>/CONFIG/security.config)\n"
               "  KIV_MAX_ASSEMBLY_SIZE  the largest assembly entry read from an archive, in "
               "bytes\n",
               name, name, name, name) +
           SystemHelpText() + "Packing, listing and checking archives: kivpack --help.\n" +
           "Home page: " + kProductUrl + "\n";
}

std::string VersionLine() {
    return std::string("kivloader ") + kLoaderVersion + "\n";
}

void ShowUsage(const std::string& programFileName) {
    Show(UsageText(programFileName), "Usage");
}

void ShowVersion(const std::string& programFileName) {
    Show(VersionText(programFileName), "Version");
}

}  // namespace kiv

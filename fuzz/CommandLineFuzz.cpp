// The command line on arbitrary argument vectors (the input split at zero bytes; the first piece
// is the program). Every vector goes through the option scanner and the path splitting; one that
// asks for no installation, removal or debug console (which change the user's files or wait for
// the console) goes through the whole reading of the command line as a launch does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveNames.h"
#include "core/LaunchSettings.h"
#include "core/ProcessState.h"
#include "fuzz/FuzzSupport.h"
#include "launcher/CommandLine.h"
#include "platform/Com.h"
#include "platform/FileSystem.h"

namespace {

// Scans as the launcher does; answers whether the vector is safe to read whole here.
bool ScanAll(std::vector<char*>& argv) {
    kiv::OptionScanner scanner;
    const int count = static_cast<int>(argv.size());
    bool safe = true;
    for (int option = scanner.NextOption(count, argv.data(), kiv::kOptionLetters);
         option != kiv::OptionScanner::kEnd;
         option = scanner.NextOption(count, argv.data(), kiv::kOptionLetters)) {
        KIV_FUZZ_CHECK(scanner.Index() >= 1 && scanner.Index() < count);
        KIV_FUZZ_CHECK(scanner.Current() != nullptr);
        if (option == 'i' || option == 'u' || option == 'd')
            safe = false;
    }
    KIV_FUZZ_CHECK(scanner.Index() >= 1 && scanner.Index() <= count);
    if (scanner.Current())
        KIV_FUZZ_CHECK(scanner.Current() == argv[static_cast<std::size_t>(scanner.Index())]);
    return safe;
}

void CheckPath(const std::string& path) {
    const kiv::PathParts parts = kiv::SplitPath(path);
    const std::string name = kiv::FileNameOf(path);
    KIV_FUZZ_CHECK(parts.folder + name == path);
    KIV_FUZZ_CHECK(parts.folder.empty() || parts.folder.back() == '/');
    KIV_FUZZ_CHECK(name == parts.baseName + (name.size() > parts.baseName.size() ? "." : "") +
                               parts.extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string home = [] {
        kiv::fuzz::SilenceDialogs();
        return kiv::CurrentDirectory();
    }();

    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size && pieces.size() <= 32; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    std::vector<char*> argv;
    for (std::string& piece : pieces)
        argv.push_back(piece.data());
    const std::vector<std::string> original = pieces;

    for (const std::string& piece : pieces)
        CheckPath(piece);
    if (!ScanAll(argv))
        return 0;

    kiv::ProcessState.isDebug = false;
    kiv::LaunchSettingsRecord settings;
    argv.push_back(nullptr);
    const kiv::Verdict verdict =
        kiv::ParseCommandLine(static_cast<int>(pieces.size()), argv.data(), settings);
    if (verdict == kiv::Verdict::Run) {
        KIV_FUZZ_CHECK(!settings.ArchiveFileName.empty());
        KIV_FUZZ_CHECK(settings.BaseFilePath + settings.ArchiveName == settings.ArchiveFileName);
        KIV_FUZZ_CHECK(settings.Parameters != nullptr);
    }
    // The arguments are the application's: reading them changes none.
    KIV_FUZZ_CHECK(pieces == original);
    kiv::SafeArrayDestroy(settings.Parameters);
    kiv::ChangeDirectory(home);
    return 0;
}

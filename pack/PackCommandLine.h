// The packer's command line:
//   kivpack create [options] Program.exe [path...] -o Tool.kiv   (-n: show the plan only)
//   kivpack list Tool.kiv
//   kivpack verify Tool.kiv
//   kivpack -h | --help | --version
#pragma once

#include <string>
#include <vector>

#include "pack/PackCreate.h"

namespace kiv {

enum class PackCommand { Help, Version, Create, List, Verify, Invalid };

struct PackArguments {
    PackCommand Command = PackCommand::Invalid;
    CreateOptions Create;  // for Create
    std::string Archive;   // for List and Verify
    std::string Error;     // for Invalid: what is wrong
};

// Reads `args` (without the program's name). Never fails: a command line that is not understood
// gives Invalid with the reason.
PackArguments ParsePackArguments(const std::vector<std::string>& args);

// The usage text that -h shows.
std::string PackUsage();

// Exit codes: 0 done (verify: nothing wrong), 1 bad input or a problem found, 2 usage error.
inline constexpr int kPackExitOk = 0;
inline constexpr int kPackExitFailed = 1;
inline constexpr int kPackExitUsage = 2;

}  // namespace kiv

// What the packer's tests share: one assembly reader for the process (the runtime starts once),
// and a small program compiled once with mcs: app/Tool.exe (its entry point Tools.Program, and
// types with every kind of Main, a P/Invoke into toolnative), its configuration naming the
// private folder lib, lib/Util.dll that it references (with P/Invokes into utilnative, util and
// c) and lib/de/Util.resources.dll; beside them lib-only/Lib.dll (no entry point) and
// not-an-assembly.exe (text).
#pragma once

#include <string>

#include "runtime/AssemblyReader.h"

namespace kiv {

AssemblyReader& SharedReader();

struct PackFixture {
    std::string Root;           // the folder holding everything below
    std::string App;            // Root + "/app"
    std::string Program;        // App + "/Tool.exe"
    std::string Config;         // App + "/Tool.exe.config"
    std::string Util;           // App + "/lib/Util.dll"
    std::string Library;        // Root + "/lib-only/Lib.dll"
    std::string NotAnAssembly;  // Root + "/not-an-assembly.exe"
};

inline constexpr char kToolIdentity[] =
    "Tool, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null";
inline constexpr char kUtilIdentity[] =
    "Util, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";

// Compiled on first use; lives until the process ends.
const PackFixture& Fixture();

}  // namespace kiv

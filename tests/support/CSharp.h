// Compiles C# sources with mcs at test time.
#pragma once

#include <string>
#include <vector>

namespace kiv {

struct CSharpBuild {
    std::vector<std::string> sources;     // C# source texts (not paths)
    std::string output;                   // path of the .exe or .dll to write
    bool library = false;                 // -target:library instead of exe
    std::vector<std::string> references;  // -r: arguments (paths or framework names)
    std::string keyFile;                  // strong-name key file, or empty
    std::vector<std::string> extraArguments;
};

// Throws std::runtime_error with the compiler's output when compilation fails.
void CompileCSharp(const CSharpBuild& build);

// Generates a new 1024-bit strong-name key at `path`.
void GenerateStrongNameKey(const std::string& path);

}  // namespace kiv

// Ahead-of-time code: the native code of an assembly's methods, compiled before the program runs
// by the runtime the loader binds and kept beside the assembly as "<assembly file>.so" (a shared
// library), which the runtime looks for when it loads the assembly and uses instead of compiling
// those methods as they are first called. The runtime checks an image before it uses any of it: it
// takes only one made from the very assembly it loads (the assembly's module id) by the very
// runtime build it is (an image records the build's version text), for a processor it runs on.
// Anything else it leaves alone, and the methods are compiled as usual.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/Status.h"

namespace kiv {

// The name of an assembly entry's ahead-of-time image: "lib/Util.dll" has "lib/Util.dll.so".
std::string AheadOfTimeImageName(const std::string& assemblyEntry);

// What an ahead-of-time image says of itself.
struct AheadOfTimeFacts {
    // Empty when the bytes hold an image the runtime may try; otherwise why no runtime can take
    // it (cut short, not a library for this machine, not the runtime's ahead-of-time code).
    std::string Problem;
    std::string AssemblyName;  // the simple name of the assembly it was compiled from
    std::string
        AssemblyModuleId;  // that assembly's module id (the image's GUID, as the runtime writes it)
    std::string RuntimeVersion;  // the runtime build it was made for
};

// Reads the facts of the image in `bytes` (`size` of them, read in place). Never fails: what it
// cannot read is the facts' Problem.
AheadOfTimeFacts ReadAheadOfTimeFacts(const unsigned char* bytes, std::size_t size);

// The version text of the runtime build the loader binds, as images record it. Binds the runtime
// (as the loader does) when it is not bound yet; fails when it cannot.
Status BoundRuntimeVersion(std::string* version);

// The argument that makes a program run the compiler (see RunAheadOfTimeCompiler): the packer
// compiles in a process of its own, as the runtime compiles only once per process.
inline constexpr char kAheadOfTimeCompilerCommand[] = "--compile-ahead-of-time";

// Compiles the assembly file `assembly` into the image file `image` with the runtime the loader
// binds, its references looked for in `folders` (then in the framework), by running `program`
// with kAheadOfTimeCompilerCommand and these. Fails, naming the assembly, when the compiler
// fails or writes no image; no image file is left then.
Status CompileAheadOfTime(const std::string& program, const std::string& assembly,
                          const std::string& image, const std::vector<std::string>& folders);

// What `program kAheadOfTimeCompilerCommand <image> <assembly> [folder...]` does, given the
// arguments after the command: binds the runtime and runs its compiler. The exit status of the
// process: 0 when the image was written.
int RunAheadOfTimeCompiler(const std::vector<std::string>& arguments);

}  // namespace kiv

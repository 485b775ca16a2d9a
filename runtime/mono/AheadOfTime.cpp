// Mono's ahead-of-time images: what they record of themselves, and Mono's compiler run through
// the runtime library the loader binds.
#include "runtime/AheadOfTime.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/ElfImage.h"
#include "platform/Environment.h"
#include "platform/Programs.h"
#include "runtime/mono/MonoBinding.h"
#include "runtime/mono/MonoHandles.h"

namespace kiv {

namespace {

// The symbol of an image's file information record, and the one version of its layout read here
// (Mono 6's, file format 171): a 32-bit format version, 32 bits of padding, then pointers, of
// which these.
constexpr char kFileInfoSymbol[] = "mono_aot_file_info";
constexpr std::uint32_t kFileFormat = 171;
constexpr std::uint64_t kPointersStart = 8;
constexpr std::uint64_t kAssemblyGuidPointer = 22;
constexpr std::uint64_t kRuntimeVersionPointer = 23;
constexpr std::uint64_t kAssemblyNamePointer = 31;
constexpr std::size_t kTextLimit = 4096;

// The options of Mono's compiler. bind-to-runtime-version: the image records the exact runtime
// build, which any other build refuses before it looks at the rest (an image of another build
// whose layout differs would otherwise stop the runtime on its checks). nodebug and the linker's
// -s: no debugging information and no symbol table, which the runtime never reads and which would
// double the image (it is copied into memory on every start). deterministic: the same assembly
// gives the same image, as far as the compiler can.
constexpr char kCompilerOptions[] = "bind-to-runtime-version,nodebug,deterministic,ld-flags=-s";

}  // namespace

std::string AheadOfTimeImageName(const std::string& assemblyEntry) {
    return assemblyEntry + ".so";
}

AheadOfTimeFacts ReadAheadOfTimeFacts(const unsigned char* bytes, std::size_t size) {
    AheadOfTimeFacts facts;
    const ElfImage image(bytes, size);
    if (!image.Loadable()) {
        facts.Problem = image.Problem();
        return facts;
    }
    std::uint64_t info = 0;
    std::uint32_t format = 0;
    if (!image.FindSymbol(kFileInfoSymbol, &info) || !image.ReadWord(info, &format)) {
        facts.Problem = "a library, but not the runtime's ahead-of-time code";
        return facts;
    }
    if (format != kFileFormat) {
        facts.Problem = "ahead-of-time code of another file format (" + std::to_string(format) +
                        ", this runtime's is " + std::to_string(kFileFormat) + ")";
        return facts;
    }
    const auto text = [&](std::uint64_t index, std::string* value) {
        std::uint64_t at = 0;
        return image.ReadPointer(info + kPointersStart + index * 8, &at) &&
               image.ReadText(at, kTextLimit, value);
    };
    if (!text(kAssemblyGuidPointer, &facts.AssemblyModuleId) ||
        !text(kRuntimeVersionPointer, &facts.RuntimeVersion) ||
        !text(kAssemblyNamePointer, &facts.AssemblyName))
        facts.Problem = "its file information cannot be read";
    return facts;
}

Status BoundRuntimeVersion(std::string* version) {
    const MonoApi* mono = nullptr;
    if (const HRESULT hr = BindMono(&mono); FAILED(hr))
        return Status::Failure(hr, "Unable to load the runtime library (0x%08X)",
                               static_cast<unsigned>(hr));
    *version = MonoText(*mono, mono->mono_get_runtime_build_info()).Str();
    return Status::Ok();
}

Status CompileAheadOfTime(const std::string& program, const std::string& assembly,
                          const std::string& image, const std::vector<std::string>& folders) {
    std::vector<std::string> argv = {program, kAheadOfTimeCompilerCommand, image, assembly};
    argv.insert(argv.end(), folders.begin(), folders.end());
    const int status = RunProgram(argv);
    std::error_code error;
    if (status == 0 && std::filesystem::is_regular_file(image, error))
        return Status::Ok();
    std::filesystem::remove(image, error);
    return Status::Failure(0, "the runtime's compiler failed on %s (exit status %d)",
                           assembly.c_str(), status);
}

int RunAheadOfTimeCompiler(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return 2;
    const MonoApi* mono = nullptr;
    if (FAILED(BindMono(&mono)))
        return 1;
    // References are looked for in the folders first, as the loader serves the archive's
    // assemblies before the framework's.
    std::string path;
    for (std::size_t i = 2; i < arguments.size(); ++i)
        path += (path.empty() ? "" : std::string(1, kMonoPathSeparator)) + arguments[i];
    if (!path.empty())
        SetEnvironmentValue("MONO_PATH", path);
    std::vector<std::string> argv = {
        "mono", std::string("--aot=") + kCompilerOptions + ",outfile=" + arguments[0],
        arguments[1]};
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return mono->mono_main(static_cast<int>(argv.size()), pointers.data());
}

}  // namespace kiv

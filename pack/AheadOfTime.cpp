#include "pack/AheadOfTime.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "pack/KivArchive.h"
#include "platform/FileSystem.h"
#include "runtime/AheadOfTime.h"
#include "runtime/AssemblyReader.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A folder of its own below the system's temporary folder, removed with everything in it when
// this goes.
class WorkFolder {
  public:
    bool Make(std::string* error) {
        static std::atomic<unsigned> counter{0};
        std::error_code code;
        const fs::path base = fs::temp_directory_path(code);
        if (code) {
            *error = code.message();
            return false;
        }
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                base / ("kivpack-aot." + std::to_string(now) + "." + std::to_string(counter++));
            if (fs::create_directory(candidate, code)) {
                m_path = candidate;
                return true;
            }
            if (code) {
                *error = code.message();
                return false;
            }
        }
        *error = "no free name";
        return false;
    }
    ~WorkFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

// Whether the entry name is a plain relative path, which a folder can hold as it is.
bool PlainEntryName(const std::string& name) {
    if (name.empty() || IsAbsolutePath(name) || name.find('\\') != std::string::npos)
        return false;
    for (const auto& part : fs::path(name))
        if (part == "." || part == ".." || part.empty())
            return false;
    return true;
}

bool EndsWithImageSuffix(const std::string& name, std::string* assembly) {
    const std::string suffix = AheadOfTimeImageName("");
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    *assembly = name.substr(0, name.size() - suffix.size());
    return LooksLikeAssembly(*assembly);
}

// The index of the archive's entry `name` (letter case and separators as the loader compares).
bool FindEntry(const KivArchive& kiv, const std::string& name, std::size_t* index) {
    for (std::size_t i = 0; i < kiv.Entries.size(); ++i) {
        if (SameEntryName(kiv.Entries[i].Name, name)) {
            *index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

Status AddAheadOfTimeImages(AssemblyReader& reader, const std::string& program,
                            const std::vector<std::string>& privatePaths,
                            std::vector<PackEntry>* entries, std::vector<std::string>* warnings) {
    WorkFolder work;
    std::string error;
    if (!work.Make(&error))
        return Status::Failure(0, "Unable to make a folder for the ahead-of-time compiler: %s",
                               error.c_str());
    // The archive as it would be unpacked: the compiler binds the references as the runtime will.
    for (const PackEntry& entry : *entries) {
        if (!PlainEntryName(entry.Name))
            continue;
        const fs::path file = work.Path() / entry.Name;
        std::error_code code;
        fs::create_directories(file.parent_path(), code);
        std::ofstream out(file, std::ios::binary);
        out.write(entry.Bytes.data(), static_cast<std::streamsize>(entry.Bytes.size()));
        if (!out.flush())
            return Status::Failure(0, "Unable to write %s for the ahead-of-time compiler",
                                   file.string().c_str());
    }
    std::vector<std::string> folders = {work.Path().string()};
    for (const std::string& path : privatePaths)
        folders.push_back((work.Path() / path).string());

    std::vector<PackEntry> result;
    result.reserve(entries->size() * 2);
    for (PackEntry& entry : *entries) {
        result.push_back(std::move(entry));
        const PackEntry& assembly = result.back();
        AssemblyFacts facts;
        if (!LooksLikeAssembly(assembly.Name) || !PlainEntryName(assembly.Name) ||
            !reader
                 .ReadFacts(reinterpret_cast<const unsigned char*>(assembly.Bytes.data()),
                            assembly.Bytes.size(), assembly.Name, &facts)
                 .IsOk() ||
            facts.Methods == 0)
            continue;
        const std::string imageName = AheadOfTimeImageName(assembly.Name);
        const fs::path image = work.Path() / imageName;
        if (Status compiled = CompileAheadOfTime(program, (work.Path() / assembly.Name).string(),
                                                 image.string(), folders);
            !compiled.IsOk()) {
            warnings->push_back("no ahead-of-time code for " + assembly.Name + ": " +
                                compiled.Message());
            continue;
        }
        PackEntry compiled{imageName, {}, true};
        if (!ReadWholeFile(image.string(), &compiled.Bytes, &error))
            return Status::Failure(0, "Unable to read %s: %s", image.string().c_str(),
                                   error.c_str());
        result.push_back(std::move(compiled));
    }
    *entries = std::move(result);
    return Status::Ok();
}

std::string AheadOfTimeNote(const KivArchive& kiv, std::size_t index) {
    std::string assembly;
    std::size_t assemblyIndex = 0;
    std::int32_t size = -1;
    if (!EndsWithImageSuffix(kiv.Entries[index].Name, &assembly) ||
        !FindEntry(kiv, assembly, &assemblyIndex))
        return {};
    const EntryBuffer bytes = ReadArchiveEntryAt(kiv.Zip.get(), index, &size);
    if (!bytes)
        return {};
    const AheadOfTimeFacts facts =
        ReadAheadOfTimeFacts(bytes.get(), static_cast<std::size_t>(size));
    if (!facts.Problem.empty())
        return "  (not usable as ahead-of-time code: " + facts.Problem + ")";
    return "  ahead-of-time code of " + facts.AssemblyName + " for the runtime " +
           facts.RuntimeVersion;
}

void VerifyAheadOfTimeImages(AssemblyReader& reader, KivArchive& kiv,
                             std::vector<Finding>* findings) {
    std::string runtime;
    const bool runtimeKnown = BoundRuntimeVersion(&runtime).IsOk();
    for (std::size_t i = 0; i < kiv.Entries.size(); ++i) {
        const std::string& name = kiv.Entries[i].Name;
        std::string assemblyName;
        std::size_t assemblyIndex = 0;
        if (!EndsWithImageSuffix(name, &assemblyName) ||
            !FindEntry(kiv, assemblyName, &assemblyIndex))
            continue;
        std::int32_t size = -1, assemblySize = -1;
        const EntryBuffer bytes = ReadArchiveEntryAt(kiv.Zip.get(), i, &size);
        const EntryBuffer assemblyBytes =
            ReadArchiveEntryAt(kiv.Zip.get(), assemblyIndex, &assemblySize);
        if (!bytes || !assemblyBytes)
            continue;  // an unreadable entry is a finding of its own
        const AheadOfTimeFacts facts =
            ReadAheadOfTimeFacts(bytes.get(), static_cast<std::size_t>(size));
        const std::string fallback =
            "; the runtime compiles the code of " + assemblyName + " as it runs, as without it";
        AssemblyFacts assembly;
        const bool assemblyRead =
            reader
                .ReadFacts(assemblyBytes.get(), static_cast<std::size_t>(assemblySize),
                           assemblyName, &assembly)
                .IsOk();
        if (!facts.Problem.empty()) {
            findings->push_back(
                {false, name, "not usable as ahead-of-time code: " + facts.Problem + fallback});
        } else if (!assemblyRead || facts.AssemblyModuleId != assembly.ModuleId) {
            findings->push_back({false, name,
                                 "ahead-of-time code of another assembly than " + assemblyName +
                                     " (" + facts.AssemblyName + ", module " +
                                     facts.AssemblyModuleId + ")" + fallback});
        } else if (!runtimeKnown || facts.RuntimeVersion != runtime) {
            findings->push_back({false, name,
                                 "made for the runtime " + facts.RuntimeVersion +
                                     ", not the installed one (" + runtime + ")" + fallback});
        } else {
            findings->push_back({true, name,
                                 "ahead-of-time code of " + assemblyName +
                                     " for the installed runtime (" + runtime + ")"});
        }
    }
}

}  // namespace kiv

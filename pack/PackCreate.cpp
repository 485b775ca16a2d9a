#include "pack/PackCreate.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "config/AppConfig.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "platform/Ascii.h"
#include "platform/FileSystem.h"
#include "runtime/AssemblyReader.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAssemblyExtensions = {".dll", ".exe"};

bool IsFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Probing names separate folders with '\'; archive entries are written with '/'.
std::string EntryName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string SimpleName(const std::string& identity) {
    AssemblyIdentity parsed;
    ParseDisplayName(parsed, identity.c_str());
    return parsed.Name.value_or("");
}

bool IsCorlib(const std::string& identity) {
    return EqualsIgnoringAsciiCase(SimpleName(identity), "mscorlib");
}

// `path` below `folder` as a relative path without "..", or nothing.
std::optional<std::string> RelativeBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return std::nullopt;
    return relative.generic_string();
}

bool Excluded(const std::string& entry, const std::vector<std::string>& exclude) {
    for (std::string pattern : exclude) {
        while (!pattern.empty() && pattern.back() == '/')
            pattern.pop_back();
        if (entry == pattern || entry.compare(0, pattern.size() + 1, pattern + "/") == 0)
            return true;
    }
    return false;
}

std::string XmlAttribute(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Gathers the program's files. Keeps what it read of each assembly, so nothing is read twice.
class Gatherer {
  public:
    Gatherer(AssemblyReader& reader, const CreateOptions& options, ArchivePlan& plan)
        : reader_(reader), options_(options), plan_(plan) {}

    Status Run() {
        const fs::path program = fs::absolute(options_.Program).lexically_normal();
        if (!IsFile(program))
            return Status::Failure(0, "%s: no such file", options_.Program.c_str());
        folder_ = program.parent_path();
        AssemblyFacts facts;
        if (Status read = ReadAssembly(program, &facts); !read.IsOk())
            return read;
        if (Status start = ChooseStart(facts); !start.IsOk())
            return start;
        plan_.Assembly = facts.Identity;
        if (Status config = ReadConfiguration(program); !config.IsOk())
            return config;

        // Where the loader's probing looks first for the start assembly, with the program's own
        // extension.
        const std::string extension =
            EqualsIgnoringAsciiCase(program.extension().string(), ".dll") ? ".dll" : ".exe";
        AssemblyIdentity identity;
        ParseDisplayName(identity, facts.Identity.c_str());
        plan_.StartEntry = EntryName(ProbeCandidates(identity, {}, {extension}).front());
        if (Status added = Add(plan_.StartEntry, program); !added.IsOk())
            return added;
        handled_.insert(facts.Identity);
        if (Status satellites = AddSatellites(program, identity.Name.value_or(""));
            !satellites.IsOk())
            return satellites;
        for (const std::string& reference : facts.References)
            queue_.push_back({reference, plan_.StartEntry});
        if (Status dependencies = AddDependencies(); !dependencies.IsOk())
            return dependencies;
        for (const std::string& path : options_.Paths) {
            if (Status added = AddPath(path); !added.IsOk())
                return added;
        }
        return Finish();
    }

  private:
    struct Pending {
        std::string identity;
        std::string referencedBy;
    };

    Status ReadAssembly(const fs::path& path, AssemblyFacts* facts) {
        std::string bytes, error;
        if (!ReadWholeFile(path.string(), &bytes, &error))
            return Status::Failure(0, "Unable to read %s: %s", path.string().c_str(),
                                   error.c_str());
        return reader_.ReadFacts(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), path.string(), facts);
    }

    Status ChooseStart(const AssemblyFacts& facts) {
        const std::string& name = options_.Program;
        if (!facts.HasEntryPoint) {
            return Status::Failure(0, "%s has no entry point: it is a library, not a program",
                                   name.c_str());
        }
        std::string bytes, error;
        StartMethod start = facts.EntryStart;
        if (!options_.Type.empty()) {
            ReadWholeFile(name, &bytes, &error);
            if (Status found =
                    reader_.FindStartMethod(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size(), name, options_.Type, &start);
                !found.IsOk())
                return found;
        } else if (start.State == StartMethodState::Runnable && !facts.EntryIsStartMethod) {
            return Status::Failure(
                0,
                "%s: the loader cannot run its entry point %s.%s: it runs the %s of %s instead "
                "(an async Main, say, whose entry point is generated)",
                name.c_str(), start.TypeName.c_str(), facts.EntryMethodName.c_str(),
                start.Signature.c_str(), start.TypeName.c_str());
        }
        if (start.State != StartMethodState::Runnable) {
            return Status::Failure(0, "%s: the loader cannot run it: %s", name.c_str(),
                                   start.Reason.c_str());
        }
        plan_.Type = start.TypeName;
        return Status::Ok();
    }

    Status ReadConfiguration(const fs::path& program) {
        fs::path config;
        if (!options_.Config.empty()) {
            config = fs::absolute(options_.Config).lexically_normal();
            if (!IsFile(config))
                return Status::Failure(0, "%s: no such file", options_.Config.c_str());
        } else {
            config = program.string() + ".config";
            if (!IsFile(config))
                return Status::Ok();
        }
        std::string bytes, error;
        if (!ReadWholeFile(config.string(), &bytes, &error))
            return Status::Failure(0, "Unable to read %s: %s", config.string().c_str(),
                                   error.c_str());
        if (Status parsed = ReadPrivatePaths(bytes, config.string(), &privatePaths_);
            !parsed.IsOk())
            return parsed;
        plan_.ConfigEntry = config.filename().string();
        // The loader's default is "<assembly name>.exe.config"; the manifest names any other.
        if (plan_.ConfigEntry != SimpleName(plan_.Assembly) + ".exe.config")
            plan_.AppConfig = plan_.ConfigEntry;
        return Add(plan_.ConfigEntry, config);
    }

    // Follows references until every one is settled: the framework provides it, a file below the
    // program's folder holds an assembly the loader binds to it (IdentitySatisfiesRequest), or
    // nobody does (a warning).
    Status AddDependencies() {
        while (!queue_.empty()) {
            const Pending next = queue_.front();
            queue_.pop_front();
            if (IsCorlib(next.identity) || !handled_.insert(next.identity).second)
                continue;
            FrameworkAssembly framework;
            if (reader_.FindInFramework(next.identity, &framework))
                continue;
            AssemblyFacts facts;
            std::optional<fs::path> file;
            std::string entry;
            if (Status found = FindBelowFolder(next.identity, &file, &entry, &facts); !found.IsOk())
                return found;
            if (!file) {
                plan_.Warnings.push_back(next.identity + " (referenced by " + next.referencedBy +
                                         ") is neither below " + folder_.string() +
                                         " nor in the installed framework");
                continue;
            }
            if (Status added = Add(entry, *file); !added.IsOk())
                return added;
            // An assembly's own configuration (its library maps) goes beside it.
            const fs::path ownConfig = file->string() + ".config";
            if (IsFile(ownConfig)) {
                if (Status added = Add(entry + ".config", ownConfig); !added.IsOk())
                    return added;
            }
            if (Status satellites = AddSatellites(*file, SimpleName(facts.Identity));
                !satellites.IsOk())
                return satellites;
            for (const std::string& reference : facts.References)
                queue_.push_back({reference, entry});
        }
        return Status::Ok();
    }

    // The file below the program's folder whose assembly the loader binds to `identity`: where the
    // loader's probing looks (kept there), else anywhere below (put where probing looks first).
    Status FindBelowFolder(const std::string& identity, std::optional<fs::path>* file,
                           std::string* entry, AssemblyFacts* facts) {
        AssemblyIdentity parsed;
        ParseDisplayName(parsed, identity.c_str());
        for (const std::string& candidate :
             ProbeCandidates(parsed, privatePaths_, kAssemblyExtensions)) {
            const fs::path path = folder_ / EntryName(candidate);
            if (IsFile(path) && Matches(path, identity, facts)) {
                *file = path;
                *entry = EntryName(candidate);
                return Status::Ok();
            }
        }
        const std::string name = parsed.Name.value_or("");
        for (const std::string& extension : kAssemblyExtensions) {
            for (const fs::path& path : FilesNamed(name + extension)) {
                if (Matches(path, identity, facts)) {
                    *file = path;
                    *entry = EntryName(ProbeCandidates(parsed, {}, {extension}).front());
                    return Status::Ok();
                }
            }
        }
        return Status::Ok();
    }

    bool Matches(const fs::path& path, const std::string& identity, AssemblyFacts* facts) {
        return ReadAssembly(path, facts).IsOk() &&
               IdentitySatisfiesRequest(facts->Identity, identity);
    }

    // Files below the program's folder named `name` (letter case ignored), in path order.
    std::vector<fs::path> FilesNamed(const std::string& name) {
        if (!indexed_) {
            indexed_ = true;
            std::error_code error;
            for (fs::recursive_directory_iterator
                     it(folder_, fs::directory_options::skip_permission_denied, error),
                 end;
                 !error && it != end; it.increment(error)) {
                if (IsFile(it->path()))
                    index_[ToLowerAscii(it->path().filename().string())].push_back(it->path());
            }
            for (auto& [key, paths] : index_)
                std::sort(paths.begin(), paths.end());
        }
        const auto found = index_.find(ToLowerAscii(name));
        return found == index_.end() ? std::vector<fs::path>() : found->second;
    }

    // The satellite assemblies of the assembly `file` (simple name `name`): "<culture>/<name>.resources.dll"
    // in the folders beside it, put where the loader looks for them first.
    Status AddSatellites(const fs::path& file, const std::string& name) {
        std::error_code error;
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
             it.increment(error)) {
            std::error_code ignored;
            if (it->is_directory(ignored))
                folders.push_back(it->path());
        }
        std::sort(folders.begin(), folders.end());
        for (const fs::path& folder : folders) {
            const fs::path satellite = folder / (name + ".resources.dll");
            AssemblyFacts facts;
            if (!IsFile(satellite) || !ReadAssembly(satellite, &facts).IsOk())
                continue;
            AssemblyIdentity identity;
            ParseDisplayName(identity, facts.Identity.c_str());
            const std::string culture = identity.Culture.value_or("");
            if (culture.empty() || StartsWithIgnoringAsciiCase(culture, "neutral") ||
                !handled_.insert(facts.Identity).second)
                continue;
            const std::string entry = EntryName(ProbeCandidates(identity, {}, {".dll"}).front());
            if (Status added = Add(entry, satellite); !added.IsOk())
                return added;
        }
        return Status::Ok();
    }

    // A file or every file of a folder, named relative to the program's folder when below it,
    // else relative to the path's own folder.
    Status AddPath(const std::string& given) {
        const fs::path path = fs::absolute(given).lexically_normal();
        std::error_code error;
        const fs::path base = RelativeBelow(path, folder_) ? folder_ : path.parent_path();
        if (IsFile(path))
            return Add(*RelativeBelow(path, base), path);
        if (!fs::is_directory(path, error))
            return Status::Failure(0, "%s: no such file or folder", given.c_str());
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            if (IsFile(it->path()))
                files.push_back(it->path());
        }
        if (error)
            return Status::Failure(0, "Unable to read the folder %s: %s", given.c_str(),
                                   error.message().c_str());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            if (Status added = Add(*RelativeBelow(file, base), file); !added.IsOk())
                return added;
        }
        return Status::Ok();
    }

    Status Add(const std::string& entry, const fs::path& source) {
        // An earlier archive of the same name inside a folder being packed is not packed into
        // the new one.
        if (source == fs::absolute(options_.Output).lexically_normal())
            return Status::Ok();
        const std::string folded = ToUpperAscii(entry);
        const auto [at, inserted] = sources_.try_emplace(folded, source.string());
        if (!inserted && at->second != source.string()) {
            return Status::Failure(0, "%s and %s would both be the archive entry %s",
                                   at->second.c_str(), source.string().c_str(), entry.c_str());
        }
        if (inserted)
            plan_.Files.push_back({entry, source.string()});
        return Status::Ok();
    }

    Status Finish() {
        if (Excluded(plan_.StartEntry, options_.Exclude))
            return Status::Failure(0, "%s: the start assembly cannot be left out",
                                   plan_.StartEntry.c_str());
        std::erase_if(plan_.Files, [&](const PlannedFile& file) {
            return Excluded(file.Entry, options_.Exclude);
        });
        if (!plan_.ConfigEntry.empty() && Excluded(plan_.ConfigEntry, options_.Exclude)) {
            plan_.ConfigEntry.clear();
            plan_.AppConfig.clear();
        }
        // A fixed order: the configuration first (beside the manifest), then by name.
        std::sort(plan_.Files.begin(), plan_.Files.end(),
                  [&](const PlannedFile& a, const PlannedFile& b) {
                      const bool aConfig = a.Entry == plan_.ConfigEntry;
                      const bool bConfig = b.Entry == plan_.ConfigEntry;
                      return aConfig != bConfig ? aConfig : a.Entry < b.Entry;
                  });
        for (const std::string& folder : privatePaths_) {
            const std::string prefix = ToUpperAscii(EntryName(folder)) + "/";
            const bool present =
                std::any_of(plan_.Files.begin(), plan_.Files.end(), [&](const PlannedFile& file) {
                    return ToUpperAscii(file.Entry).compare(0, prefix.size(), prefix) == 0;
                });
            if (!present) {
                plan_.Warnings.push_back("the configuration names the private folder " + folder +
                                         ", but nothing goes into it");
            }
        }
        if (sources_.count(ToUpperAscii(plan_.ManifestName)))
            return Status::Failure(0, "%s: a file would take the manifest's entry",
                                   plan_.ManifestName.c_str());
        return Status::Ok();
    }

    AssemblyReader& reader_;
    const CreateOptions& options_;
    ArchivePlan& plan_;
    fs::path folder_;
    std::vector<std::string> privatePaths_;
    std::deque<Pending> queue_;
    std::set<std::string> handled_;
    std::map<std::string, std::string> sources_;  // folded entry name -> source file
    bool indexed_ = false;
    std::map<std::string, std::vector<fs::path>> index_;
};

}  // namespace

Status PlanArchive(AssemblyReader& reader, const CreateOptions& options, ArchivePlan* plan) {
    *plan = ArchivePlan();
    plan->ManifestName = fs::path(options.Output).filename().string() + ".manifest";
    plan->WorkingFolder = options.WorkingFolder;
    Gatherer gatherer(reader, options, *plan);
    return gatherer.Run();
}

std::string ManifestText(const ArchivePlan& plan) {
    std::string text = "<KIVLoader>\n  <Start Assembly=\"" + XmlAttribute(plan.Assembly) +
                       "\"\n         Type=\"" + XmlAttribute(plan.Type) + "\"";
    if (!plan.AppConfig.empty())
        text += "\n         AppConfig=\"" + XmlAttribute(plan.AppConfig) + "\"";
    if (!plan.WorkingFolder.empty())
        text += "\n         WorkingFolder=\"" + XmlAttribute(plan.WorkingFolder) + "\"";
    return text + " />\n</KIVLoader>\n";
}

Status CreateArchive(AssemblyReader& reader, const CreateOptions& options,
                     ArchivePlan* plan) {
    if (Status planned = PlanArchive(reader, options, plan); !planned.IsOk())
        return planned;
    std::int64_t timestamp = 0;
    if (Status time = ReproducibleTimestamp(&timestamp); !time.IsOk())
        return time;
    std::vector<PackEntry> entries;
    entries.push_back({plan->ManifestName, ManifestText(*plan)});
    for (const PlannedFile& file : plan->Files) {
        std::string bytes, error;
        if (!ReadWholeFile(file.Source, &bytes, &error))
            return Status::Failure(0, "Unable to read %s: %s", file.Source.c_str(), error.c_str());
        entries.push_back({file.Entry, std::move(bytes)});
    }
    ArchiveWriteOptions write;
    write.Level = options.Level;
    write.Executable = options.Executable;
    write.Timestamp = timestamp;
    return WriteArchive(options.Output, entries, write);
}

}  // namespace kiv

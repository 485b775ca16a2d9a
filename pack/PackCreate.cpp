#include "pack/PackCreate.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "archive/ArchiveNames.h"
#include "config/AppConfig.h"
#include "config/Manifest.h"
#include "config/XmlDocument.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "pack/AheadOfTime.h"
#include "platform/Ascii.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Programs.h"
#include "runtime/AssemblyReader.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;

// The order counts: FindBelowFolder tries every ".dll" of a name before the first ".exe".
const std::vector<std::string> kAssemblyExtensions = {".dll", ".exe"};

// The error_code overload keeps a failed lookup from throwing; it simply counts as "no file".
// Links are followed, so a link to a regular file passes.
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
    // Compares the text of the paths without resolving links, so both must be normalised in the
    // same way beforehand. Below "/app", "/app/lib/a.dll" gives "lib/a.dll"; "/app2/x" gives
    // "../app2/x" and so nothing; "/app" itself gives "." and so nothing.
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return std::nullopt;
    return relative.generic_string();
}

// The -x pattern that leaves `entry` out, or nothing.
std::optional<std::string> ExcludedBy(const std::string& entry,
                                      const std::vector<std::string>& exclude) {
    // "lib" and "lib/" both match the entry "lib" and whatever lies under "lib/", but not
    // "library.dll", because the slash is part of the comparison. Letter case matters and there
    // are no wildcards. The pattern is returned as the user typed it, for use in messages.
    for (const std::string& given : exclude) {
        std::string pattern = given;
        while (!pattern.empty() && pattern.back() == '/')
            pattern.pop_back();
        if (entry == pattern || entry.compare(0, pattern.size() + 1, pattern + "/") == 0)
            return given;
    }
    return std::nullopt;
}

bool Excluded(const std::string& entry, const std::vector<std::string>& exclude) {
    return ExcludedBy(entry, exclude).has_value();
}

// Resolves links in the part of the path that exists and accepts a tail that does not. If that
// fails, the purely textual form is used, so callers need no error path.
fs::path Canonical(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// RelativeBelow gives nothing for the folder itself, hence the separate equality test. Links are
// not resolved here; callers pass canonical paths where links matter.
bool SameOrBelow(const fs::path& path, const fs::path& folder) {
    return path == folder || RelativeBelow(path, folder).has_value();
}

// Gathers the program's files. Keeps what it read of each assembly, so nothing is read twice.
class Gatherer {
  public:
    Gatherer(AssemblyReader& reader, const CreateOptions& options, ArchivePlan& plan)
        : m_reader(reader), m_options(options), m_plan(plan) {}

    Status Run() {
        const fs::path program = fs::absolute(m_options.Program).lexically_normal();
        if (!IsFile(program))
            return Status::Failure(0, "%s: no such file", m_options.Program.c_str());
        m_folder = program.parent_path();
        m_framework = Canonical(m_reader.FrameworkFolder());
        m_plan.Folder = m_folder.string();
        m_plan.FolderReason = SharedFolderReason(m_folder.string(), m_framework.string());
        m_plan.FolderPacked = m_plan.FolderReason.empty();
        AssemblyFacts facts;
        if (Status read = ReadAssembly(program, &facts); !read.IsOk())
            return read;
        if (Status start = ChooseStart(facts); !start.IsOk())
            return start;
        m_plan.Assembly = facts.Identity;
        if (Status config = ReadConfiguration(program); !config.IsOk())
            return config;

        // Where the loader's probing looks first for the start assembly, with the program's own
        // extension.
        const std::string extension =
            EqualsIgnoringAsciiCase(program.extension().string(), ".dll") ? ".dll" : ".exe";
        AssemblyIdentity identity;
        ParseDisplayName(identity, facts.Identity.c_str());
        m_plan.StartEntry = EntryName(ProbeCandidates(identity, {}, {extension}).front());
        if (Status added = Add(m_plan.StartEntry, program); !added.IsOk())
            return added;
        m_handled.insert(facts.Identity);
        if (Status satellites = AddSatellites(program, identity.Name.value_or(""));
            !satellites.IsOk())
            return satellites;
        if (m_plan.FolderPacked) {
            if (Status folder = AddFolder(program); !folder.IsOk())
                return folder;
        }
        for (const std::string& reference : facts.References)
            m_queue.push_back({reference, m_plan.StartEntry});
        if (Status dependencies = AddDependencies(); !dependencies.IsOk())
            return dependencies;
        for (const std::string& path : m_options.Paths) {
            if (Status added = AddPath(path); !added.IsOk())
                return added;
        }
        return Finish();
    }

  private:
    // A reference still to be settled. referencedBy is the archive entry of the referring assembly
    // and is used only in the message for a missing one.
    struct Pending {
        std::string identity;
        std::string referencedBy;
    };

    Status ReadAssembly(const fs::path& path, AssemblyFacts* facts) {
        std::string bytes, error;
        if (!ReadWholeFile(path.string(), &bytes, &error))
            return Status::Failure(0, "Unable to read %s: %s", path.string().c_str(),
                                   error.c_str());
        return m_reader.ReadFacts(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), path.string(), facts);
    }

    Status ChooseStart(const AssemblyFacts& facts) {
        const std::string& name = m_options.Program;
        if (!facts.HasEntryPoint) {
            return Status::Failure(0, "%s has no entry point: it is a library, not a program",
                                   name.c_str());
        }
        std::string bytes, error;
        StartMethod start = facts.EntryStart;
        if (!m_options.Type.empty()) {
            ReadWholeFile(name, &bytes, &error);
            if (Status found =
                    m_reader.FindStartMethod(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size(), name, m_options.Type, &start);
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
        m_plan.Type = start.TypeName;
        return Status::Ok();
    }

    Status ReadConfiguration(const fs::path& program) {
        fs::path config;
        if (!m_options.Config.empty()) {
            config = fs::absolute(m_options.Config).lexically_normal();
            if (!IsFile(config))
                return Status::Failure(0, "%s: no such file", m_options.Config.c_str());
        } else {
            config = program.string() + ".config";
            if (!IsFile(config))
                return Status::Ok();
        }
        std::string bytes, error;
        if (!ReadWholeFile(config.string(), &bytes, &error))
            return Status::Failure(0, "Unable to read %s: %s", config.string().c_str(),
                                   error.c_str());
        if (Status parsed = ReadPrivatePaths(bytes, config.string(), &m_privatePaths);
            !parsed.IsOk())
            return parsed;
        m_config = config;
        m_plan.ConfigEntry = config.filename().string();
        // The loader's default is "<assembly name>.exe.config"; the manifest names any other.
        if (m_plan.ConfigEntry != DefaultAppConfigOf(SimpleName(m_plan.Assembly)))
            m_plan.AppConfig = m_plan.ConfigEntry;
        return Add(m_plan.ConfigEntry, config);
    }

    // Follows references until every one is settled: a file below the program's folder holds an
    // assembly the loader binds to it (IdentitySatisfiesRequest), or the framework provides it, or
    // nobody does (a warning). Where the program's
    // own folder is packed, a copy where probing finds it comes first, as under the runtime, which
    // looks into the program's folder before the framework; in a shared folder the framework's
    // own assemblies are never taken from the folder.
    Status AddDependencies() {
        while (!m_queue.empty()) {
            const Pending next = m_queue.front();
            m_queue.pop_front();
            if (IsCorlib(next.identity) || !m_handled.insert(next.identity).second)
                continue;
            AssemblyFacts facts;
            std::optional<fs::path> file;
            std::string entry;
            if (m_plan.FolderPacked) {
                if (Status found = FindWhereProbingLooks(next.identity, &file, &entry, &facts);
                    !found.IsOk())
                    return found;
                if (file && IsFrameworkFile(*file, next.identity))
                    file.reset();
            }
            FrameworkAssembly framework;
            if (!file && m_reader.FindInFramework(next.identity, &framework)) {
                m_plan.LeftOut.push_back(
                    {next.identity,
                     "the installed framework provides it (" + framework.Path +
                         (framework.Identity != next.identity ? ", as " + framework.Identity
                                                              : std::string()) +
                         ")"});
                continue;
            }
            if (!file) {
                if (Status found = FindBelowFolder(next.identity, &file, &entry, &facts);
                    !found.IsOk())
                    return found;
            }
            if (!file) {
                const std::string warning = next.identity + " (referenced by " + next.referencedBy +
                                            ") is neither below " + m_folder.string() +
                                            " nor in the installed framework";
                m_plan.Warnings.push_back(warning);
                m_plan.LeftOut.push_back(
                    {next.identity, "missing: referenced by " + next.referencedBy +
                                        ", but neither below " + m_folder.string() +
                                        " nor in the installed framework"});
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
                m_queue.push_back({reference, entry});
        }
        return Status::Ok();
    }

    // Whether `file` is the framework's own: it lies in the framework's folder, or it is a link
    // to the very file the framework loads for `identity`.
    bool IsFrameworkFile(const fs::path& file, const std::string& identity) {
        const fs::path real = Canonical(file);
        if (SameOrBelow(real, m_framework))
            return true;
        std::error_code ignored;
        if (!fs::is_symlink(file, ignored))
            return false;
        FrameworkAssembly framework;
        return m_reader.FindInFramework(identity, &framework) && Canonical(framework.Path) == real;
    }

    // The file below the program's folder, where the loader's probing looks, whose assembly the
    // loader binds to `identity`.
    Status FindWhereProbingLooks(const std::string& identity, std::optional<fs::path>* file,
                                 std::string* entry, AssemblyFacts* facts) {
        AssemblyIdentity parsed;
        ParseDisplayName(parsed, identity.c_str());
        for (const std::string& candidate :
             ProbeCandidates(parsed, m_privatePaths, kAssemblyExtensions)) {
            const fs::path path = m_folder / EntryName(candidate);
            if (IsFile(path) && Matches(path, identity, facts)) {
                *file = path;
                *entry = EntryName(candidate);
                return Status::Ok();
            }
        }
        return Status::Ok();
    }

    // Every file below the program's folder, where it lies: the folder as the program sees it.
    // Left out, with the reason: the framework's own files (links into its folder), the
    // configuration that --config replaces, the archive being written, what is no regular file.
    Status AddFolder(const fs::path& program) {
        std::vector<std::pair<std::string, fs::path>> files;
        std::set<fs::path> visited;
        Walk(m_folder, "", visited, files);
        for (const auto& [entry, file] : files) {
            if (!m_config.empty() && file == fs::path(program.string() + ".config") &&
                Canonical(file) != Canonical(m_config)) {
                m_plan.LeftOut.push_back(
                    {entry, "replaced by the configuration " + m_config.string() + " (--config)"});
                continue;
            }
            const std::string folded = ToUpperAscii(entry);
            if (folded == ToUpperAscii(m_plan.ManifestName)) {
                m_plan.LeftOut.push_back({entry, "the manifest kivpack writes takes this entry"});
                continue;
            }
            if (folded == ToUpperAscii(m_plan.ShadowingManifestName)) {
                m_plan.LeftOut.push_back(
                    {entry, "the loader would read it in place of the manifest kivpack writes"});
                continue;
            }
            const auto taken = m_sources.find(folded);
            if (taken != m_sources.end() && taken->second != file.string()) {
                m_plan.LeftOut.push_back(
                    {entry, "the entry is taken by " + taken->second +
                                " (entry names differ in letter case only, and the loader "
                                "ignores letter case)"});
                continue;
            }
            if (Status added = Add(entry, file); !added.IsOk())
                return added;
        }
        return Status::Ok();
    }

    void Walk(const fs::path& folder, const std::string& prefix, std::set<fs::path>& visited,
              std::vector<std::pair<std::string, fs::path>>& files) {
        visited.insert(Canonical(folder));
        std::vector<fs::directory_entry> children;
        if (!ReadChildren(folder, prefix, &children))
            return;
        for (const fs::directory_entry& child : children) {
            const std::string entry = prefix + child.path().filename().string();
            std::error_code ignored;
            const bool link = child.is_symlink(ignored);
            if (link && !fs::exists(child.path(), ignored)) {
                m_plan.LeftOut.push_back({entry, "a link to nothing"});
                continue;
            }
            const fs::path real = Canonical(child.path());
            if (link && SameOrBelow(real, m_framework)) {
                m_plan.LeftOut.push_back({entry, "the installed framework's own file (a link to " +
                                                     real.string() + ")"});
                continue;
            }
            if (fs::is_directory(child.path(), ignored)) {
                if (visited.count(real)) {
                    m_plan.LeftOut.push_back(
                        {entry, "a link to a folder already packed (" + real.string() + ")"});
                    continue;
                }
                Walk(child.path(), entry + "/", visited, files);
                continue;
            }
            if (const std::string why = WhyNoFileToPack(child.path(), entry, real, link);
                !why.empty()) {
                m_plan.LeftOut.push_back({entry, why});
                continue;
            }
            files.push_back({entry, child.path()});
        }
    }

    // The entries of `folder` (whose entries are named from `prefix` on) sorted by name; false,
    // with the folder left out, when it cannot be read.
    bool ReadChildren(const fs::path& folder, const std::string& prefix,
                      std::vector<fs::directory_entry>* children) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            children->push_back(*it);
        if (error) {
            m_plan.LeftOut.push_back({prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1),
                                      "the folder cannot be read: " + error.message()});
            return false;
        }
        std::sort(children->begin(), children->end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) {
                      return a.path().filename() < b.path().filename();
                  });
        return true;
    }

    // Why the file `path` of the program's folder (the entry `entry`, really `real`, reached
    // through a link when `link`) stays out of the archive; empty when it goes in.
    std::string WhyNoFileToPack(const fs::path& path, const std::string& entry,
                                const fs::path& real, bool link) {
        if (!IsFile(path))
            return "not a regular file";
        if (path == fs::absolute(m_options.Output).lexically_normal())
            return "the archive being written";
        if (link && LooksLikeAssemblyFile(entry)) {
            AssemblyFacts facts;
            if (ReadAssembly(path, &facts).IsOk() && IsFrameworkFile(path, facts.Identity))
                return "the installed framework's own file (a link to " + real.string() + ")";
        }
        return "";
    }

    // The length test refuses a name that is nothing but ".dll" or ".exe".
    static bool LooksLikeAssemblyFile(const std::string& name) {
        const std::string lower = ToLowerAscii(name);
        return lower.size() > 4 && (lower.ends_with(".dll") || lower.ends_with(".exe"));
    }

    // The file below the program's folder whose assembly the loader binds to `identity`: where the
    // loader's probing looks (kept there), else anywhere below (put where probing looks first).
    Status FindBelowFolder(const std::string& identity, std::optional<fs::path>* file,
                           std::string* entry, AssemblyFacts* facts) {
        if (Status probed = FindWhereProbingLooks(identity, file, entry, facts);
            !probed.IsOk() || *file)
            return probed;
        AssemblyIdentity parsed;
        ParseDisplayName(parsed, identity.c_str());
        const std::string name = parsed.Name.value_or("");
        // Goes by file name, so an assembly stored under another name than its own is not found. A
        // match at "deep/sub/X.dll" gets the entry where probing looks first; if the folder is
        // packed whole, the file is also there under "deep/sub/X.dll".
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

    // `facts` may be overwritten even when the answer is false, so callers use it only after true.
    bool Matches(const fs::path& path, const std::string& identity, AssemblyFacts* facts) {
        return ReadAssembly(path, facts).IsOk() &&
               IdentitySatisfiesRequest(facts->Identity, identity);
    }

    // Files below the program's folder named `name` (letter case ignored), in path order.
    std::vector<fs::path> FilesNamed(const std::string& name) {
        if (!m_indexed) {
            m_indexed = true;
            std::error_code error;
            for (fs::recursive_directory_iterator
                     it(m_folder, fs::directory_options::skip_permission_denied, error),
                 end;
                 !error && it != end; it.increment(error)) {
                if (IsFile(it->path()))
                    m_index[ToLowerAscii(it->path().filename().string())].push_back(it->path());
            }
            for (auto& [key, paths] : m_index)
                std::sort(paths.begin(), paths.end());
        }
        const auto found = m_index.find(ToLowerAscii(name));
        return found == m_index.end() ? std::vector<fs::path>() : found->second;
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
                !m_handled.insert(facts.Identity).second)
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
        const fs::path base = RelativeBelow(path, m_folder) ? m_folder : path.parent_path();
        if (IsFile(path)) {
            const std::string entry = *RelativeBelow(path, base);
            if (Status added = Add(entry, path); !added.IsOk())
                return added;
            // A named assembly's own configuration (its library maps) goes beside it.
            const fs::path ownConfig = path.string() + ".config";
            if (LooksLikeAssemblyFile(entry) && IsFile(ownConfig))
                return Add(entry + ".config", ownConfig);
            return Status::Ok();
        }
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
        if (source == fs::absolute(m_options.Output).lexically_normal())
            return Status::Ok();
        const std::string folded = ToUpperAscii(entry);
        const auto [at, inserted] = m_sources.try_emplace(folded, source.string());
        if (!inserted && at->second != source.string()) {
            return Status::Failure(0, "%s and %s would both be the archive entry %s",
                                   at->second.c_str(), source.string().c_str(), entry.c_str());
        }
        if (inserted)
            m_plan.Files.push_back({entry, source.string()});
        return Status::Ok();
    }

    Status Finish() {
        if (Excluded(m_plan.StartEntry, m_options.Exclude))
            return Status::Failure(0, "%s: the start assembly cannot be left out",
                                   m_plan.StartEntry.c_str());
        std::erase_if(m_plan.Files, [&](const PlannedFile& file) {
            const std::optional<std::string> pattern = ExcludedBy(file.Entry, m_options.Exclude);
            if (pattern)
                m_plan.LeftOut.push_back({file.Entry, "excluded by -x " + *pattern});
            return pattern.has_value();
        });
        if (!m_plan.ConfigEntry.empty() && Excluded(m_plan.ConfigEntry, m_options.Exclude)) {
            m_plan.ConfigEntry.clear();
            m_plan.AppConfig.clear();
        }
        // A fixed order: the configuration first (beside the manifest), then by name.
        std::sort(m_plan.Files.begin(), m_plan.Files.end(),
                  [&](const PlannedFile& a, const PlannedFile& b) {
                      const bool aConfig = a.Entry == m_plan.ConfigEntry;
                      const bool bConfig = b.Entry == m_plan.ConfigEntry;
                      return aConfig != bConfig ? aConfig : a.Entry < b.Entry;
                  });
        for (const std::string& folder : m_privatePaths) {
            const std::string prefix = ToUpperAscii(EntryName(folder)) + "/";
            const bool present =
                std::any_of(m_plan.Files.begin(), m_plan.Files.end(), [&](const PlannedFile& file) {
                    return ToUpperAscii(file.Entry).compare(0, prefix.size(), prefix) == 0;
                });
            if (!present) {
                m_plan.Warnings.push_back("the configuration names the private folder " + folder +
                                          ", but nothing goes into it");
            }
        }
        for (const std::string& manifest : {m_plan.ManifestName, m_plan.ShadowingManifestName}) {
            if (std::any_of(m_plan.Files.begin(), m_plan.Files.end(), [&](const PlannedFile& file) {
                    return ToUpperAscii(file.Entry) == ToUpperAscii(manifest);
                }))
                return Status::Failure(0, "%s: a file would take the manifest's entry",
                                       manifest.c_str());
        }
        return Status::Ok();
    }

    AssemblyReader& m_reader;
    const CreateOptions& m_options;
    ArchivePlan& m_plan;
    fs::path m_folder;
    fs::path m_framework;  // the installed framework's folder
    fs::path m_config;     // the configuration file packed, or empty
    std::vector<std::string> m_privatePaths;
    std::deque<Pending> m_queue;
    std::set<std::string> m_handled;
    std::map<std::string, std::string> m_sources;  // folded entry name -> source file
    bool m_indexed = false;
    std::map<std::string, std::vector<fs::path>> m_index;
};

}  // namespace

namespace {

// Folders whose files belong to the system or to many programs.
constexpr const char* kSystemFolders[] = {"/",
                                          "/bin",
                                          "/sbin",
                                          "/lib",
                                          "/lib32",
                                          "/lib64",
                                          "/usr",
                                          "/usr/bin",
                                          "/usr/sbin",
                                          "/usr/games",
                                          "/usr/lib",
                                          "/usr/lib32",
                                          "/usr/lib64",
                                          "/usr/libexec",
                                          "/usr/share",
                                          "/usr/local",
                                          "/usr/local/bin",
                                          "/usr/local/sbin",
                                          "/usr/local/games",
                                          "/usr/local/lib",
                                          "/usr/local/share",
                                          "/opt",
                                          "/etc",
                                          "/home",
                                          "/root",
                                          "/tmp",
                                          "/var",
                                          "/var/tmp",
                                          "/var/lib",
                                          "/srv",
                                          "/mnt",
                                          "/media",
                                          "/run",
                                          "/dev",
                                          "/proc"};

bool IsSystemFolder(const fs::path& folder) {
    for (const char* system : kSystemFolders) {
        if (folder == Canonical(system))
            return true;
    }
    // The multiarch library folders (/usr/lib/x86_64-linux-gnu) hold every package's libraries.
    const std::string name = folder.filename().string();
    return (folder.parent_path() == "/usr/lib" || folder.parent_path() == "/lib") &&
           name.find("-linux-") != std::string::npos;
}

// Whether `folder` is one of the absolute folders on PATH.
bool IsOnPath(const fs::path& folder) {
    const std::optional<std::string> path = GetEnvironmentValue("PATH");
    if (!path)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path->find(':', start);
        const std::string entry = path->substr(start, colon - start);
        if (!entry.empty() && entry[0] == '/' && folder == Canonical(entry))
            return true;
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

}  // namespace

std::string SharedFolderReason(const std::string& given, const std::string& frameworkFolder) {
    const fs::path folder = Canonical(fs::absolute(given));
    if (!frameworkFolder.empty()) {
        const fs::path framework = Canonical(frameworkFolder);
        if (SameOrBelow(folder, framework))
            return "the installed framework's folder (" + framework.string() + ")";
    }
    if (SameOrBelow(folder, "/usr/lib/cli") || SameOrBelow(folder, "/usr/share/cli"))
        return "Debian's folder of shared CLI libraries";
    if (IsSystemFolder(folder))
        return "a system folder";
    if (IsOnPath(folder))
        return "a folder of programs on PATH";
    if (const std::optional<std::string> home = GetEnvironmentValue("HOME")) {
        if (!home->empty() && folder == Canonical(*home))
            return "the home folder";
    }
    return "";
}

std::string LeftOutText(const ArchivePlan& plan) {
    if (plan.LeftOut.empty())
        return "";
    // The whole text goes into the archive's comment, which holds at most 65535 bytes.
    constexpr std::size_t kLimit = 60000;
    std::string text = "Left out by kivpack create:\n";
    std::size_t shown = 0;
    for (const LeftOutItem& item : plan.LeftOut) {
        const std::string line = "  " + item.What + ": " + item.Reason + "\n";
        // The limit leaves room below 65535 for the closing line. The first line that does not fit
        // ends the list, even if a later one would, so the count stays simple: 900 items with 850
        // shown give "... and 50 more".
        if (text.size() + line.size() > kLimit)
            break;
        text += line;
        ++shown;
    }
    if (shown < plan.LeftOut.size())
        text += "  ... and " + std::to_string(plan.LeftOut.size() - shown) + " more\n";
    return text;
}

std::string PlanText(const ArchivePlan& plan) {
    std::string text = "Manifest:    " + plan.ManifestName + "\n";
    text += "Assembly:    " + plan.Assembly + "\n";
    text += "Type:        " + plan.Type + "\n";
    if (!plan.AppConfig.empty())
        text += "AppConfig:   " + plan.AppConfig + "\n";
    text += "WorkingFolder: " + plan.WorkingFolder + "\n";
    text += "Folder:      " + plan.Folder +
            (plan.FolderPacked
                 ? " (packed whole, as the program sees it)"
                 : ": " + plan.FolderReason + ", so only what the program references is packed") +
            "\n\nEntries (" + std::to_string(plan.Files.size() + 1) + "):\n";
    text += "  " + plan.ManifestName + "  (made by kivpack)\n";
    for (const PlannedFile& file : plan.Files) {
        text += "  " + file.Entry + "  <- " + file.Source;
        if (file.Entry == plan.StartEntry)
            text += "  [start]";
        if (file.Entry == plan.ConfigEntry)
            text += "  [configuration]";
        text += "\n";
    }
    if (!plan.LeftOut.empty()) {
        text += "\nLeft out (" + std::to_string(plan.LeftOut.size()) + "):\n";
        for (const LeftOutItem& item : plan.LeftOut)
            text += "  " + item.What + ": " + item.Reason + "\n";
    }
    return text;
}

Status PlanArchive(AssemblyReader& reader, const CreateOptions& options, ArchivePlan* plan) {
    *plan = ArchivePlan();
    plan->ManifestName = kFallbackManifestName;
    plan->ShadowingManifestName = NamedManifestOf(fs::path(options.Output).filename().string());
    plan->WorkingFolder = options.WorkingFolder;
    Gatherer gatherer(reader, options, *plan);
    return gatherer.Run();
}

std::string ManifestText(const ArchivePlan& plan) {
    std::string text = "<KIVLoader>\n  <Start Assembly=\"" + XmlAttributeText(plan.Assembly) +
                       "\"\n         Type=\"" + XmlAttributeText(plan.Type) + "\"";
    if (!plan.AppConfig.empty())
        text += "\n         AppConfig=\"" + XmlAttributeText(plan.AppConfig) + "\"";
    text += "\n         WorkingFolder=\"" + XmlAttributeText(plan.WorkingFolder) + "\"";
    return text + " />\n</KIVLoader>\n";
}

Status CreateArchive(AssemblyReader& reader, const CreateOptions& options, ArchivePlan* plan) {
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
    if (options.Aot) {
        std::vector<std::string> privatePaths;
        for (const PackEntry& entry : entries) {
            if (!plan->ConfigEntry.empty() && entry.Name == plan->ConfigEntry &&
                !ReadPrivatePaths(entry.Bytes, entry.Name, &privatePaths).IsOk())
                privatePaths.clear();
        }
        std::string program;
        if (!GetModuleFileName(&program))
            return Status::Failure(0, "Unable to find kivpack's own file for the compiler");
        const std::size_t before = entries.size();
        if (Status compiled =
                AddAheadOfTimeImages(reader, program, privatePaths, &entries, &plan->Warnings);
            !compiled.IsOk())
            return compiled;
        plan->AheadOfTimeImages = entries.size() - before;
    }
    ArchiveWriteOptions write;
    write.Level = options.Level;
    write.Executable = options.Executable;
    write.Timestamp = timestamp;
    write.Comment = LeftOutText(*plan);
    return WriteArchive(options.Output, entries, write);
}

}  // namespace kiv

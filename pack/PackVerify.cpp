#include "pack/PackVerify.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "archive/ArchiveView.h"
#include "config/LibraryMaps.h"
#include "identity/AssemblyIdentity.h"
#include "identity/Probing.h"
#include "pack/AheadOfTime.h"
#include "pack/KivArchive.h"
#include "platform/Ascii.h"
#include "platform/SharedLibrary.h"
#include "runtime/AssemblyReader.h"

namespace kiv {

namespace {

// A status message as one line.
std::string OneLine(const std::string& text) {
    // A run of line breaks becomes one space, and leading and trailing ones vanish: "a\r\nb\n"
    // gives "a b". The '\r' adds the space, the '\n' after it finds one already there, and the
    // loop at the end removes the last.
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

class Verifier {
  public:
    Verifier(AssemblyReader& reader, KivArchive& kiv, std::vector<Finding>& findings)
        : m_reader(reader), m_kiv(kiv), m_findings(findings) {}

    void Run() {
        // Must stay first, since it fills `assemblies_`; with an empty table the start assembly
        // would be reported as unreadable and no reference would be checked at all. The order of
        // the others only decides the order of the findings.
        CheckEntries();
        CheckManifest();
        CheckConfiguration();
        CheckStart();
        CheckReferences();
        CheckLibraryMaps();
    }

  private:
    void Ok(const std::string& entry, const std::string& text) {
        m_findings.push_back({true, entry, text});
    }
    void Fail(const std::string& entry, const std::string& text) {
        m_findings.push_back({false, entry, text});
    }

    void CheckEntries() {
        if (m_kiv.Entries.empty())
            Fail("", "the archive holds no entries");
        std::set<std::string> seen;
        std::size_t readable = 0;
        for (std::size_t i = 0; i < m_kiv.Entries.size(); ++i) {
            const ArchiveEntryInfo& entry = m_kiv.Entries[i];
            const bool first = seen.insert(FoldedEntryName(entry.Name)).second;
            if (!first)
                Fail(entry.Name,
                     "a second entry of this name; the loader only ever reads the first");
            // Larger than the loader reads of it: not read here either (it may not fit in memory).
            const bool assembly = LooksLikeAssembly(entry.Name);
            const std::uint64_t limit = assembly ? MaxAssemblySize() : kMaxViewedEntrySize;
            if (entry.Size > limit) {
                Fail(entry.Name, std::to_string(entry.Size) +
                                     " bytes, more than the loader reads of " +
                                     (assembly ? "an assembly" : "a packed file") + " (" +
                                     std::to_string(limit) + " bytes)");
                continue;
            }
            std::int32_t size = -1;
            EntryBuffer bytes = ReadArchiveEntryAt(m_kiv.Zip.get(), i, &size);
            if (!bytes) {
                Fail(entry.Name, entry.Encrypted ? "encrypted, which the loader cannot read"
                                 : entry.Method != 0 && entry.Method != 8
                                     ? "compressed with method " + std::to_string(entry.Method) +
                                           ", which the loader cannot read"
                                     : "unreadable: its data is damaged or fails its checksum");
                continue;
            }
            ++readable;
            if (first && assembly) {
                AssemblyFacts facts;
                if (m_reader
                        .ReadFacts(bytes.get(), static_cast<std::size_t>(size), entry.Name, &facts)
                        .IsOk())
                    m_assemblies.emplace(FoldedEntryName(entry.Name),
                                         std::make_pair(entry.Name, facts));
            }
        }
        if (readable == m_kiv.Entries.size() && readable > 0)
            Ok("", std::to_string(readable) + " entries, all readable with correct checksums");
    }

    void CheckManifest() {
        const std::string& name = m_kiv.Manifest.ManifestName;
        if (!m_kiv.ManifestStatus.IsOk()) {
            Fail(name, OneLine(m_kiv.ManifestStatus.Message()));
            return;
        }
        if (!m_kiv.ManifestFound) {
            Fail(NamedManifestOf(m_kiv.Settings.ArchiveName),
                 "no manifest (neither " + NamedManifestOf(m_kiv.Settings.ArchiveName) + " nor " +
                     kFallbackManifestName + "); the loader would start " +
                     m_kiv.Settings.TypeName + " of " + m_kiv.Settings.AssemblyName);
            return;
        }
        Ok(name, "well formed: Assembly \"" + m_kiv.Settings.AssemblyName + "\", Type \"" +
                     m_kiv.Settings.TypeName + "\"");
    }

    void CheckConfiguration() {
        const std::string& name = m_kiv.Manifest.AppConfig;
        // The loader takes a file of that name beside the archive before the archive's entry.
        const std::string beside = m_kiv.Settings.BaseFilePath + name;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(beside, ignored))
            Ok(name, "the file " + beside +
                         " beside the archive is the configuration a launch uses, before any entry "
                         "of that name");
        if (!m_kiv.ConfigStatus.IsOk()) {
            Fail(name, OneLine(m_kiv.ConfigStatus.Message()));
            return;
        }
        if (!m_kiv.ConfigFound) {
            Ok(name, "no configuration in the archive; the program runs without one");
            return;
        }
        std::string folders;
        for (const std::string& folder : m_kiv.PrivatePaths) {
            folders += (folders.empty() ? "" : ";") + folder;
            const std::string prefix = FoldedEntryName(folder) + "/";
            bool present = false;
            for (const ArchiveEntryInfo& entry : m_kiv.Entries)
                present =
                    present || FoldedEntryName(entry.Name).compare(0, prefix.size(), prefix) == 0;
            // Only a reference that is found nowhere else fails, and that is reported with it.
            if (!present)
                Ok(name, "the private folder \"" + folder +
                             "\" it names is not in the archive; nothing needs it");
        }
        Ok(name,
           "well formed" + (folders.empty() ? std::string() : ", private folders " + folders));
    }

    void CheckStart() {
        if (!m_kiv.ManifestStatus.IsOk())
            return;
        const std::string& wanted = m_kiv.Settings.AssemblyName;
        if (!m_kiv.StartEntry) {
            AssemblyIdentity identity;
            ParseDisplayName(identity, wanted.c_str());
            std::string tried;
            for (const std::string& candidate :
                 ProbeCandidates(identity, m_kiv.PrivatePaths, {".dll", ".exe"}))
                tried += (tried.empty() ? "" : ", ") + candidate;
            Fail(m_kiv.Manifest.ManifestName, "the start assembly " + wanted +
                                                  " is not in the archive (probing tried " + tried +
                                                  ")");
            return;
        }
        const std::string& entry = *m_kiv.StartEntry;
        const auto found = m_assemblies.find(FoldedEntryName(entry));
        if (found == m_assemblies.end()) {
            Fail(entry, "the start assembly's entry is no readable assembly");
            return;
        }
        const AssemblyFacts& facts = found->second.second;
        if (!IdentitySatisfiesRequest(facts.Identity, wanted)) {
            Fail(entry, "holds " + facts.Identity + ", but the manifest names " + wanted +
                            (EqualsIgnoringAsciiCase(facts.Identity, wanted)
                                 ? " (they differ in letter case, and the loader compares a "
                                   "strong name exactly)"
                                 : ""));
            return;
        }
        Ok(entry, "start assembly " + facts.Identity);
        std::int32_t size = -1;
        const EntryBuffer bytes = ReadArchiveEntry(m_kiv.Zip.get(), entry.c_str(), &size, nullptr);
        StartMethod start;
        if (!bytes || !m_reader
                           .FindStartMethod(bytes.get(), static_cast<std::size_t>(size), entry,
                                            m_kiv.Settings.TypeName, &start)
                           .IsOk()) {
            Fail(entry, "the start assembly cannot be read");
            return;
        }
        if (start.State != StartMethodState::Runnable)
            Fail(entry, "start type " + m_kiv.Settings.TypeName + ": " + start.Reason);
        else
            Ok(entry, "start type " + start.TypeName + " runs " + start.Signature);
    }

    void CheckReferences() {
        for (const auto& [folded, named] : m_assemblies) {
            const auto& [entry, facts] = named;
            for (const std::string& reference : facts.References)
                CheckReference(entry, reference);
        }
    }

    void CheckReference(const std::string& entry, const std::string& reference) {
        AssemblyIdentity identity;
        ParseDisplayName(identity, reference.c_str());
        if (EqualsIgnoringAsciiCase(identity.Name.value_or(""), "mscorlib"))
            return;
        const std::optional<std::string> probed =
            ProbeArchive(m_kiv.Zip.get(), identity, m_kiv.PrivatePaths, {".dll", ".exe"});
        std::string holds;
        if (probed) {
            const auto found = m_assemblies.find(FoldedEntryName(*probed));
            holds = found == m_assemblies.end() ? "no readable assembly"
                                                : found->second.second.Identity;
            if (found != m_assemblies.end() && IdentitySatisfiesRequest(holds, reference)) {
                Ok(entry, reference + ": in the archive as " + EntryOf(*probed));
                return;
            }
        }
        auto known = m_framework.find(reference);
        if (known == m_framework.end()) {
            FrameworkAssembly assembly;
            const bool provided = m_reader.FindInFramework(reference, &assembly);
            known =
                m_framework.emplace(reference, provided ? std::optional(assembly) : std::nullopt)
                    .first;
        }
        if (!known->second) {
            // A plugin loaded from its own folder (Assembly.LoadFrom) finds its references beside
            // it, as under the runtime.
            if (const std::optional<std::string> beside = Beside(entry, identity, reference)) {
                Ok(entry, reference + ": in the archive as " + *beside +
                              ", beside it (found when it is loaded from its folder)");
                return;
            }
        }
        if (known->second) {
            Ok(entry,
               reference + ": from the installed framework (" +
                   (known->second->Gac ? "global assembly cache, " : "") + known->second->Path +
                   (known->second->Identity != reference ? ", as " + known->second->Identity : "") +
                   ")");
        } else if (probed) {
            Fail(entry, reference + ": missing; the archive's " + EntryOf(*probed) + " holds " +
                            holds + " instead, and the installed framework does not provide it");
        } else {
            Fail(entry, reference + ": missing from the archive and the installed framework");
        }
    }

    // The entry beside `entry` (in its folder, below the archive's root) that holds exactly
    // `reference`.
    std::optional<std::string> Beside(const std::string& entry, const AssemblyIdentity& identity,
                                      const std::string& reference) const {
        const std::size_t slash = entry.find_last_of("/\\");
        if (slash == std::string::npos)
            return std::nullopt;
        const std::string folder = entry.substr(0, slash + 1);
        for (const char* extension : {".dll", ".exe"}) {
            const auto found =
                m_assemblies.find(FoldedEntryName(folder + identity.Name.value_or("") + extension));
            if (found != m_assemblies.end() && found->second.second.Identity == reference)
                return found->second.first;
        }
        return std::nullopt;
    }

    // The library maps of every assembly's own configuration (`<entry>.config` beside it): each
    // target must be found as the runtime finds it when a P/Invoke first calls into it. An
    // absolute path must exist; a name is looked for beside the assembly in the archive (as the
    // runtime looks into the assembly's folder), then by the system's library search.
    void CheckLibraryMaps() {
        std::map<std::string, std::string> entries;  // folded name -> name
        for (const ArchiveEntryInfo& entry : m_kiv.Entries)
            entries.emplace(FoldedEntryName(entry.Name), entry.Name);
        for (const auto& [folded, named] : m_assemblies) {
            const std::string& assembly = named.first;
            const auto config = entries.find(FoldedEntryName(assembly + ".config"));
            if (config == entries.end())
                continue;
            std::int32_t size = -1;
            const EntryBuffer bytes =
                ReadArchiveEntry(m_kiv.Zip.get(), config->second.c_str(), &size, nullptr);
            if (!bytes)
                continue;  // reported with the entries
            std::vector<LibraryMap> maps;
            const Status read =
                ReadLibraryMaps(std::string(reinterpret_cast<const char*>(bytes.get()),
                                            static_cast<std::size_t>(size)),
                                config->second, &maps);
            if (!read.IsOk()) {
                Fail(config->second, OneLine(read.Message()) +
                                         "; the runtime ignores the library maps of " + assembly);
                continue;
            }
            const std::size_t slash = assembly.find_last_of("/\\");
            const std::string folder =
                slash == std::string::npos ? std::string() : assembly.substr(0, slash + 1);
            const std::vector<std::string>& calls = named.second.NativeModules;
            for (const LibraryMap& map : maps) {
                if (!LibraryMapApplies(map) || map.Target.empty())
                    continue;
                const std::string what = "library map " + map.Dll + " -> " + map.Target;
                // A map that none of the assembly's P/Invokes uses is never looked at.
                if (std::find(calls.begin(), calls.end(), map.Dll) == calls.end()) {
                    Ok(config->second, what + ": no P/Invoke of " + assembly + " calls " + map.Dll);
                    continue;
                }
                std::string found;
                if (FindNativeLibrary(map.Target, folder, entries, &found))
                    Ok(config->second, what + ": " + found);
                else
                    Fail(config->second,
                         what + ": the library is missing: " +
                             (IsAbsolute(map.Target)
                                  ? "no such file"
                                  : "neither beside " + assembly +
                                        " in the archive nor found by the system's library "
                                        "search") +
                             "; a P/Invoke into " + map.Dll + " would fail");
            }
        }
    }

    static bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

    // The names the runtime tries for the library `name`: as given, then with the "lib" prefix
    // and the ".so" suffix it lacks (and without a ".dll" ending).
    static std::vector<std::string> LibraryNames(const std::string& name) {
        // For "foo.dll" the bases are "foo.dll" and "foo", which give foo.dll, libfoo.dll,
        // foo.dll.so, libfoo.dll.so, foo, libfoo, foo.so and libfoo.so, in that order. The order
        // matters, since callers take the first name that is found.
        std::vector<std::string> bases = {name};
        if (name.size() > 4 && EqualsIgnoringAsciiCase(name.substr(name.size() - 4), ".dll"))
            bases.push_back(name.substr(0, name.size() - 4));
        std::vector<std::string> names;
        for (const std::string& base : bases) {
            const std::size_t slash = base.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
            const std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
            const bool prefixed = file.rfind("lib", 0) == 0;
            const bool suffixed = file.find(".so") != std::string::npos;
            // An empty string stands for a form that is not needed and is dropped below.
            // "libz.so.1" has both prefix and suffix already, so it yields only itself.
            for (const std::string& candidate :
                 {base, prefixed ? "" : folder + "lib" + file, suffixed ? "" : base + ".so",
                  prefixed || suffixed ? "" : folder + "lib" + file + ".so"}) {
                if (!candidate.empty() &&
                    std::find(names.begin(), names.end(), candidate) == names.end())
                    names.push_back(candidate);
            }
        }
        return names;
    }

    bool FindNativeLibrary(const std::string& target, const std::string& folder,
                           const std::map<std::string, std::string>& entries, std::string* found) {
        const std::vector<std::string> names = LibraryNames(target);
        if (IsAbsolute(target)) {
            // Below the archive's folder, the archive's entries are seen as files there.
            const std::string& base = m_kiv.Settings.BaseFilePath;
            for (const std::string& name : names) {
                if (!base.empty() && name.size() > base.size() &&
                    name.compare(0, base.size(), base) == 0) {
                    const auto entry = entries.find(FoldedEntryName(name.substr(base.size())));
                    if (entry != entries.end()) {
                        *found = "in the archive as " + entry->second;
                        return true;
                    }
                }
            }
            for (const std::string& name : names) {
                std::error_code ignored;
                if (std::filesystem::is_regular_file(name, ignored)) {
                    *found = "the file " + name;
                    return true;
                }
            }
            return false;
        }
        for (const std::string& name : names) {
            const auto entry = entries.find(FoldedEntryName(folder + name));
            if (entry != entries.end()) {
                *found = "in the archive as " + entry->second;
                return true;
            }
        }
        for (const std::string& name : names) {
            const auto known = m_loadable.find(name);
            const bool loadable =
                known != m_loadable.end()
                    ? known->second
                    : m_loadable
                          .emplace(name,
                                   SharedLibrary::Load(name, SharedLibrary::Scope::Local,
                                                       SharedLibrary::Binding::Lazy) != nullptr)
                          .first->second;
            if (loadable) {
                *found = "the system loads " + name;
                return true;
            }
        }
        return false;
    }

    std::string EntryOf(const std::string& probed) const {
        const auto found = m_assemblies.find(FoldedEntryName(probed));
        return found == m_assemblies.end() ? probed : found->second.first;
    }

    AssemblyReader& m_reader;
    KivArchive& m_kiv;
    std::vector<Finding>& m_findings;
    // Folded entry name -> the entry's name and facts, for entries that are assemblies.
    std::map<std::string, std::pair<std::string, AssemblyFacts>> m_assemblies;
    std::map<std::string, std::optional<FrameworkAssembly>> m_framework;
    std::map<std::string, bool> m_loadable;  // library name -> whether the system loads it
};

}  // namespace

Status VerifyArchive(AssemblyReader& reader, const std::string& path,
                     std::vector<Finding>* findings) {
    findings->clear();
    KivArchive kiv;
    if (Status opened = OpenKivArchive(path, &kiv); !opened.IsOk())
        return opened;
    Verifier(reader, kiv, *findings).Run();
    VerifyAheadOfTimeImages(reader, kiv, findings);
    return Status::Ok();
}

// Both marks are six characters wide, so the texts line up. A finding about the archive as a whole
// has an empty entry and gets no name in front: "ok    3 entries, ..." as against "FAIL  a.dll:
// ...".
std::string FormatFinding(const Finding& finding) {
    return std::string(finding.Ok ? "ok    " : "FAIL  ") +
           (finding.Entry.empty() ? std::string() : finding.Entry + ": ") + finding.Text;
}

}  // namespace kiv

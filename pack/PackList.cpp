#include "pack/PackList.h"

#include <cinttypes>
#include <cstdio>

#include "pack/AheadOfTime.h"
#include "pack/KivArchive.h"
#include "platform/Ascii.h"
#include "runtime/AssemblyReader.h"

namespace kiv {

namespace {

// The manifest's values as the loader takes them.
std::string ManifestText(const KivArchive& kiv) {
    std::string out;
    if (kiv.ManifestFound)
        out += "Manifest:    " + kiv.Manifest.ManifestName + "\n";
    else
        out += "Manifest:    none (the loader's defaults apply)\n";
    if (!kiv.ManifestStatus.IsOk())
        return out + "  unusable:  " + kiv.ManifestStatus.Message() + "\n";
    out += "Assembly:    " + kiv.Settings.AssemblyName + "\n";
    out += "Type:        " + kiv.Settings.TypeName + "\n";
    out += "AppConfig:   " + kiv.Manifest.AppConfig +
           (kiv.ConfigFound ? "" : " (not in the archive)") + "\n";
    out += std::string("WorkingFolder: ") + (kiv.Settings.KeepCallerFolder ? "Caller" : "Archive") +
           "\n";
    return out;
}

// What the entry numbered `index` is, after its name: its part in a launch and, for an assembly,
// its identity.
std::string EntryNotes(AssemblyReader& reader, const KivArchive& kiv, std::size_t index) {
    const ArchiveEntryInfo& entry = kiv.Entries[index];
    std::string out;
    if (kiv.StartEntry && SameEntryName(entry.Name, *kiv.StartEntry))
        out += "  [start]";
    if (kiv.ConfigFound && SameEntryName(entry.Name, kiv.Manifest.AppConfig))
        out += "  [configuration]";
    if (kiv.ManifestFound && SameEntryName(entry.Name, kiv.Manifest.ManifestName))
        out += "  [manifest]";
    out += AheadOfTimeNote(kiv, index);
    if (!LooksLikeAssembly(entry.Name))
        return out;
    std::int32_t size = -1;
    const EntryBuffer bytes = ReadArchiveEntryAt(kiv.Zip.get(), index, &size);
    AssemblyFacts facts;
    if (!bytes)
        return out + "  (unreadable)";
    if (reader.ReadFacts(bytes.get(), static_cast<std::size_t>(size), entry.Name, &facts).IsOk())
        return out + "  " + facts.Identity;
    return out + "  (not an assembly)";
}

}  // namespace

Status ListArchive(AssemblyReader& reader, const std::string& path, std::string* text) {
    KivArchive kiv;
    if (Status opened = OpenKivArchive(path, &kiv); !opened.IsOk())
        return opened;
    std::string out = "Archive:     " + path + "\n" + ManifestText(kiv);
    char line[128];
    std::snprintf(line, sizeof line, "\n%12s %12s  %s\n", "Size", "Packed", "Name");
    out += line;
    std::uint64_t total = 0, packed = 0;
    for (std::size_t i = 0; i < kiv.Entries.size(); ++i) {
        const ArchiveEntryInfo& entry = kiv.Entries[i];
        total += entry.Size;
        packed += entry.PackedSize;
        std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 "  ", entry.Size,
                      entry.PackedSize);
        out += line + entry.Name + EntryNotes(reader, kiv, i) + "\n";
    }
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 "  %zu entries\n", total, packed,
                  kiv.Entries.size());
    out += line;
    // What create left out, and why, as it recorded it.
    if (!kiv.Comment.empty())
        out += "\n" + kiv.Comment + (kiv.Comment.back() == '\n' ? "" : "\n");
    *text = out;
    return Status::Ok();
}

}  // namespace kiv

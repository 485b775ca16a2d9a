// `kivpack create`: from a program on disk, the archive the loader runs it from. What goes in and
// where follows the loader's own rules (its probing, its manifest defaults), and what the
// assemblies say of themselves is read by the runtime (runtime/AssemblyReader.h).
#pragma once

#include <string>
#include <vector>

#include "core/Status.h"
#include "pack/ArchiveWriter.h"

namespace kiv {

class AssemblyReader;

struct CreateOptions {
    std::string Program;             // the start assembly's file
    std::vector<std::string> Paths;  // further files and folders to take along
    std::string Output;              // the archive to write
    std::string Config;              // the configuration file; empty: "<program>.config" if there
    std::string Type;                // the start type; empty: the one that declares the entry point
    std::vector<std::string> Exclude;  // entries (or folders of entries) to leave out
    // The manifest's WorkingFolder: "Caller" (the default: command-line tools take paths relative
    // to the folder they were started in, as under mono) or "Archive".
    std::string WorkingFolder = "Caller";
    int Level = 9;
    bool Executable = false;
    bool DryRun = false;  // -n: work out the plan and show it, write nothing
    bool Aot = false;     // --aot: each assembly's ahead-of-time code beside it
};

// One file of the archive: its entry name ('/' between folders) and the file it comes from.
struct PlannedFile {
    std::string Entry;
    std::string Source;
};

// Something of the program that the archive does not hold: a file of its folder (named as its
// entry would be, relative to the folder) or a referenced assembly (its display name), and why.
struct LeftOutItem {
    std::string What;
    std::string Reason;
};

// What create writes, before anything is read for it but the assemblies' metadata.
struct ArchivePlan {
    // "KIV.manifest", which the loader reads under any name of the archive (an archive renamed
    // after a download keeps working).
    std::string ManifestName;
    // "<archive file name>.manifest": the loader would read an entry of this name first, so none
    // goes in.
    std::string ShadowingManifestName;
    std::string Assembly;   // the start assembly's display name, exactly as the runtime gives it
    std::string Type;       // the start type's full name
    std::string AppConfig;  // the configuration's entry name when it is not the default, else empty
    std::string WorkingFolder;          // the manifest's WorkingFolder
    std::string StartEntry;             // the start assembly's entry
    std::string ConfigEntry;            // the configuration's entry, or empty
    std::vector<PlannedFile> Files;     // in the order they are written, after the manifest
    std::vector<std::string> Warnings;  // what the program references that nobody provides
    std::string Folder;                 // the program's folder
    // Whether the whole folder goes in, as the program sees it; when not, FolderReason says why
    // (a shared folder: the framework's, a system folder) and only what the program references
    // goes in.
    bool FolderPacked = false;
    std::string FolderReason;
    std::vector<LeftOutItem> LeftOut;  // in the order found
    // The ahead-of-time images create --aot wrote beside their assemblies (not in Files).
    std::size_t AheadOfTimeImages = 0;
};

// Why `folder` is no program's own folder but a shared one, whose other files belong to other
// programs or to the framework: the installed framework's folder (`frameworkFolder`) or anything
// below it, Debian's folder of shared CLI libraries (/usr/lib/cli) or anything below it, a system
// folder (/, /usr, /usr/bin, /usr/lib, its multiarch folders, /opt, /tmp, ...), a folder on PATH, or
// the user's home folder. Empty for a folder of the program's own.
std::string SharedFolderReason(const std::string& folder, const std::string& frameworkFolder);

// What `plan` leaves out and why, one "  what: reason" line each, under a heading; empty when it
// leaves nothing out. Kept in the archive (as its ZIP comment), where `list` shows it.
std::string LeftOutText(const ArchivePlan& plan);

// The plan as `create -n` shows it: the manifest's values, the program's folder and whether it goes
// in whole, every entry with the file it comes from, and what is left out and why.
std::string PlanText(const ArchivePlan& plan);

// Works out the archive for `options`. Fails, naming the file, when the program is missing, is
// no assembly, has no entry point or one the loader cannot run, when a named path or the
// configuration cannot be read, or when two files would take one entry.
Status PlanArchive(AssemblyReader& reader, const CreateOptions& options, ArchivePlan* plan);

// The manifest's text for `plan`.
std::string ManifestText(const ArchivePlan& plan);

// Plans and writes the archive (see WriteArchive); on failure nothing is written. `plan` receives
// what was written.
Status CreateArchive(AssemblyReader& reader, const CreateOptions& options, ArchivePlan* plan);

}  // namespace kiv

// Finding the archive entry that holds an assembly or a module.
//
// Threads: probing moves the archive's current entry (archive/Archive.h), so a probe and the read
// that follows it must not run beside another use of the same archive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "identity/AssemblyIdentity.h"

namespace kiv {

class ZipArchive;

// The entry names tried for `identity`, in order: for each extension, the root and then each
// directory, "<culture\><dir\>Name<ext>" then "<culture\><dir\>Name\Name<ext>". The culture prefix
// is present only for a non-empty culture whose first seven characters are not "neutral" (ASCII
// case ignored). Directories are used as given, so one that already ends in '\' doubles it.
std::vector<std::string> ProbeCandidates(const AssemblyIdentity& identity,
                                         const std::vector<std::string>& directories,
                                         const std::vector<std::string>& extensions);

// The first of ProbeCandidates that the archive holds (size 0 or more), or nothing. Stops at the
// first hit.
std::optional<std::string> ProbeArchive(ZipArchive* archive, const AssemblyIdentity& identity,
                                        const std::vector<std::string>& directories,
                                        const std::vector<std::string>& extensions);

}  // namespace kiv

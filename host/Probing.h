// Finding the archive entry that holds an assembly or a module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/AssemblyIdentity.h"

class ZipArchive;

// Tries, for each extension, the root and then each directory: "<culture\><dir\>Name<ext>" then
// "<culture\><dir\>Name\Name<ext>" (culture prefix only for a culture not starting with "neutral").
// Returns the first candidate the archive holds (size 0 or more), or nothing.
std::optional<std::string> ProbeArchive(ZipArchive* archive, const AssemblyIdentity& identity,
                                        const std::vector<std::string>& directories,
                                        const std::vector<std::string>& extensions);

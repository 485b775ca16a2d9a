// `kivpack list`: the manifest's values as the loader reads them, then one line per entry.
#pragma once

#include <string>

#include "core/Status.h"

namespace kiv {

class AssemblyReader;

// The listing of the archive `path` into `text`: the manifest's values, then per entry its size,
// packed size and name, for an assembly its identity, and marks for the start assembly and the
// configuration. Fails, naming the file, when it is missing or no ZIP archive.
Status ListArchive(AssemblyReader& reader, const std::string& path, std::string* text);

}  // namespace kiv

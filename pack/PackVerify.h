// `kivpack verify`: what a launch of the archive would run into, found without running it. Each
// check uses the loader's own code (archive reader, manifest reader, probing) and the runtime's
// metadata reader, so that a clean result means the loader finds what it needs.
#pragma once

#include <string>
#include <vector>

#include "core/Status.h"

namespace kiv {

class AssemblyReader;

// One result of a check: about the entry `Entry` (or the archive, when it names no entry).
struct Finding {
    bool Ok = true;
    std::string Entry;
    std::string Text;
};

// Checks the archive `path`: every entry readable with a correct checksum; the manifest present and
// well formed; the start assembly found by probing with an identity the loader binds to the
// manifest's (IdentitySatisfiesRequest: a strong name exactly); the start type with a Main the loader
// runs; every reference of every assembly resolved by the archive (by the same rule) or the
// installed framework; the configuration well formed, its private folders present.
// Fails, naming the file, only when it is missing or no ZIP archive; everything else is a finding.
Status VerifyArchive(AssemblyReader& reader, const std::string& path,
                     std::vector<Finding>* findings);

// "ok    entry: text" or "FAIL  entry: text".
std::string FormatFinding(const Finding& finding);

}  // namespace kiv

#include "identity/Probing.h"

#include "archive/Archive.h"
#include "platform/Ascii.h"

namespace kiv {

namespace {

// A culture whose name begins with "neutral", in any letter case, is no culture.
bool IsNeutral(const std::string& culture) {
    return StartsWithIgnoringAsciiCase(culture, "neutral");
}

// Calls `tryName` with each candidate in probing order until it answers true. Returns the
// candidate that was accepted, if any.
template <typename Try>
std::optional<std::string> ForEachCandidate(const AssemblyIdentity& identity,
                                            const std::vector<std::string>& directories,
                                            const std::vector<std::string>& extensions,
                                            Try&& tryName) {
    const std::string name = identity.Name.value_or(std::string());
    std::string prefix;
    if (identity.Culture && !identity.Culture->empty() && !IsNeutral(*identity.Culture)) {
        prefix = *identity.Culture + '\\';
    }
    for (const std::string& extension : extensions) {
        for (std::size_t d = 0; d <= directories.size(); ++d) {
            const std::string folder = d == 0 ? prefix : prefix + directories[d - 1] + '\\';
            std::string flat = folder + name + extension;
            if (tryName(flat))
                return flat;
            std::string nested = folder + name + '\\' + name + extension;
            if (tryName(nested))
                return nested;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> ProbeCandidates(const AssemblyIdentity& identity,
                                         const std::vector<std::string>& directories,
                                         const std::vector<std::string>& extensions) {
    std::vector<std::string> candidates;
    ForEachCandidate(identity, directories, extensions, [&](const std::string& candidate) {
        candidates.push_back(candidate);
        return false;
    });
    return candidates;
}

std::optional<std::string> ProbeArchive(ZipArchive* archive, const AssemblyIdentity& identity,
                                        const std::vector<std::string>& directories,
                                        const std::vector<std::string>& extensions) {
    return ForEachCandidate(identity, directories, extensions, [&](const std::string& candidate) {
        return GetArchiveEntrySize(archive, candidate.c_str()) >= 0;
    });
}

}  // namespace kiv

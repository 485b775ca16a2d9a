// Placeholder until the real implementation lands; answers failure everywhere.
#include "host/Probing.h"

std::optional<std::string> ProbeArchive(ZipArchive*, const AssemblyIdentity&,
                                        const std::vector<std::string>&,
                                        const std::vector<std::string>&) {
    return std::nullopt;
}

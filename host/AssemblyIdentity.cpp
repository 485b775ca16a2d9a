// Placeholder until the real implementation lands; answers failure everywhere.
#include "host/AssemblyIdentity.h"

AssemblyIdentity& ParseDisplayName(AssemblyIdentity& identity, const char*) {
    ClearAssemblyIdentity(identity);
    return identity;
}
void ParseVersion(AssemblyVersion& version, const char*) { version = {}; }
// A null buffer or a size of 0 is left untouched; otherwise the zero at buffer[0] makes the text
// empty.
void FormatDisplayName(const AssemblyIdentity*, char* buffer, std::size_t size, bool, bool) {
    if (buffer && size) buffer[0] = 0;
}
std::string FormatDisplayName(const AssemblyIdentity&, bool, bool) { return {}; }
// Replaces the whole object, so no field keeps an earlier value.
void ClearAssemblyIdentity(AssemblyIdentity& identity) { identity = {}; }

// Assembly display names ("Tools, Version=1.2.0.0, Culture=de, PublicKeyToken=null") parsed into
// an identity record and formatted back in a long and a short form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

struct AssemblyVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Build = 0;
    std::int32_t Revision = 0;
};

// After ParseDisplayName every text field is set (possibly empty); a record that was never filled
// or was cleared has every text field unset and all numbers 0.
struct AssemblyIdentity {
    std::optional<std::string> Name;
    AssemblyVersion Version;
    std::optional<std::string> Culture;
    std::optional<std::string> PublicKeyToken;
    std::optional<std::string> ProcessorArchitecture;
};

// Clears `identity`, then fills it from `text`; a null text leaves it cleared. Returns `identity`.
AssemblyIdentity& ParseDisplayName(AssemblyIdentity& identity, const char* text);
// Reads up to four numbers separated by blanks, points or commas; missing ones are 0.
void ParseVersion(AssemblyVersion& version, const char* text);
// Long form "N, Version=a.b.c.d, Culture=c, PublicKeyToken=t" or short form "N, V=.., C=.., P=..",
// with ", ProcessorArchitecture=x" / ", A=x" when `architecture` is set and the field is not
// empty. Cut to `size` - 1 characters and terminated; nothing written without identity or buffer.
void FormatDisplayName(const AssemblyIdentity* identity, char* buffer, std::size_t size,
                       bool shortForm, bool architecture);
// The same, as a string (no length limit).
std::string FormatDisplayName(const AssemblyIdentity& identity, bool shortForm, bool architecture);
void ClearAssemblyIdentity(AssemblyIdentity& identity);

}  // namespace kiv

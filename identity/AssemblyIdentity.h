// Assembly display names ("Tools, Version=1.2.0.0, Culture=de, PublicKeyToken=null") parsed into
// an identity record and formatted back in a long and a short form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Whether an image whose identity is `image` may answer a request for `requested`, both display
// names as the runtime writes them, once probing has found the image by the request's simple name.
// A strong-named request (its public key token neither empty nor "null", letter case ignored) takes
// only the very identity asked for: the texts must be equal. Any other request takes the image
// probing found whatever identity it holds (another version, culture or key, even another name):
// the runtime binds such a request to the file it finds in the application's folder without
// comparing identities, and a program served from its archive binds as from its unpacked files.
bool IdentitySatisfiesRequest(std::string_view image, std::string_view requested);

// Whether the display name `requested` asks for a strong name: its public key token is neither
// empty nor "null" (letter case ignored).
bool IsStrongNamedRequest(std::string_view requested);

}  // namespace kiv

// The display-name parser and formatter on arbitrary text. What the long form writes reads back
// as the same culture and token, and as the same version when its text fits the formatter's 31
// characters (a longer one is cut, as the tests of the formatter show); the buffer form is the
// string form cut to the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "identity/AssemblyIdentity.h"

namespace {

std::string Shown(const std::optional<std::string>& field, const char* fallback) {
    return field && !field->empty() ? *field : std::string(fallback);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Up to the first zero byte, as every caller hands the parser a C string.
    const std::string text(reinterpret_cast<const char*>(data), size);
    kiv::AssemblyIdentity identity;
    kiv::ParseDisplayName(identity, text.c_str());
    KIV_FUZZ_CHECK(identity.Name && identity.Culture && identity.PublicKeyToken &&
                   identity.ProcessorArchitecture);

    for (const bool shortForm : {false, true}) {
        for (const bool architecture : {false, true}) {
            const std::string formatted = kiv::FormatDisplayName(identity, shortForm, architecture);
            const std::size_t bufferSize = 1 + size % 97;
            std::vector<char> buffer(bufferSize + 1, '\x7f');
            kiv::FormatDisplayName(&identity, buffer.data(), bufferSize, shortForm, architecture);
            KIV_FUZZ_CHECK(buffer[bufferSize] == '\x7f');
            KIV_FUZZ_CHECK(formatted.compare(0, std::strlen(buffer.data()), buffer.data()) == 0);
            KIV_FUZZ_CHECK(std::strlen(buffer.data()) ==
                           std::min(formatted.size(), bufferSize - 1));
        }
    }

    const std::string longForm = kiv::FormatDisplayName(identity, false, false);
    kiv::AssemblyIdentity again;
    kiv::ParseDisplayName(again, longForm.c_str());
    const kiv::AssemblyVersion& v = identity.Version;
    const std::string versionText = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
                                    std::to_string(v.Build) + "." + std::to_string(v.Revision);
    KIV_FUZZ_CHECK(versionText.size() > 31 ||
                   (again.Version.Major == identity.Version.Major &&
                    again.Version.Minor == identity.Version.Minor &&
                    again.Version.Build == identity.Version.Build &&
                    again.Version.Revision == identity.Version.Revision));
    KIV_FUZZ_CHECK(*again.Culture == Shown(identity.Culture, "neutral"));
    KIV_FUZZ_CHECK(*again.PublicKeyToken == Shown(identity.PublicKeyToken, "null"));

    kiv::AssemblyVersion version;
    kiv::ParseVersion(version, text.c_str());
    return 0;
}

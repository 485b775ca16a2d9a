#include "identity/AssemblyIdentity.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/Ascii.h"

namespace kiv {

namespace {

bool IsNameSeparator(char c) {
    return c == ' ' || c == ',';
}
bool IsVersionSeparator(char c) {
    return c == ' ' || c == '.' || c == ',';
}

// An optional sign and the leading digits; anything else ends the number. Out-of-range values
// stop at the nearest 32-bit limit rather than wrapping.
std::int32_t ReadNumber(std::string_view piece) {
    std::size_t i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        negative = piece[i++] == '-';
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

struct Key {
    std::string_view text;
    std::optional<std::string> AssemblyIdentity::*field;  // null: the version text
};

}  // namespace

void ClearAssemblyIdentity(AssemblyIdentity& identity) {
    identity = AssemblyIdentity{};
}

void ParseVersion(AssemblyVersion& version, const char* text) {
    version = AssemblyVersion{};
    if (!text)
        return;
    std::int32_t* const numbers[] = {&version.Major, &version.Minor, &version.Build,
                                     &version.Revision};
    const std::string_view rest(text);
    std::size_t next = 0;
    for (std::int32_t* number : numbers) {
        while (next < rest.size() && IsVersionSeparator(rest[next]))
            ++next;
        if (next == rest.size())
            break;
        std::size_t end = next;
        while (end < rest.size() && !IsVersionSeparator(rest[end]))
            ++end;
        *number = ReadNumber(rest.substr(next, end - next));
        next = end;
    }
}

AssemblyIdentity& ParseDisplayName(AssemblyIdentity& identity, const char* text) {
    ClearAssemblyIdentity(identity);
    if (!text)
        return identity;

    static const Key keys[] = {
        {"Version=", nullptr},
        {"Culture=", &AssemblyIdentity::Culture},
        {"PublicKeyToken=", &AssemblyIdentity::PublicKeyToken},
        {"ProcessorArchitecture=", &AssemblyIdentity::ProcessorArchitecture},
    };

    const std::string_view all(text);
    std::optional<std::string> versionText;
    std::size_t position = 0;
    while (position < all.size()) {
        if (IsNameSeparator(all[position])) {
            ++position;
            continue;
        }
        std::size_t end = position;
        while (end < all.size() && !IsNameSeparator(all[end]))
            ++end;
        const std::string_view token = all.substr(position, end - position);

        const Key* matched = nullptr;
        for (const Key& key : keys) {
            if (StartsWithIgnoringAsciiCase(token, key.text)) {
                matched = &key;
                break;
            }
        }
        if (matched) {
            std::string value(token.substr(matched->text.size()));
            (matched->field ? identity.*(matched->field) : versionText) = std::move(value);
        } else if (!identity.Name) {
            identity.Name = std::string(token);
        }
        // A leading "Key=value" pair that is no known key must not stay the simple name; a
        // token that runs to the end of the text is kept, so "Foo=bar" alone is still a name.
        if (end < all.size() && identity.Name && identity.Name->find('=') != std::string::npos) {
            identity.Name.reset();
        }
        position = end;
    }

    for (std::optional<std::string>* field :
         {&identity.Name, &identity.Culture, &identity.PublicKeyToken,
          &identity.ProcessorArchitecture}) {
        if (!*field)
            field->emplace();
    }
    ParseVersion(identity.Version, versionText ? versionText->c_str() : "");
    return identity;
}

bool IsStrongNamedRequest(std::string_view requested) {
    AssemblyIdentity request;
    ParseDisplayName(request, std::string(requested).c_str());
    const std::string& token = *request.PublicKeyToken;
    return !token.empty() && !EqualsIgnoringAsciiCase(token, "null");
}

bool IdentitySatisfiesRequest(std::string_view image, std::string_view requested) {
    return !IsStrongNamedRequest(requested) || image == requested;
}

std::string FormatDisplayName(const AssemblyIdentity& identity, bool shortForm, bool architecture) {
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", identity.Version.Major,
                  identity.Version.Minor, identity.Version.Build, identity.Version.Revision);

    auto shown = [](const std::optional<std::string>& field, const char* fallback) {
        return field && !field->empty() ? *field : std::string(fallback);
    };
    std::string text = identity.Name.value_or(std::string());
    text += shortForm ? ", V=" : ", Version=";
    text += version;
    text += shortForm ? ", C=" : ", Culture=";
    text += shown(identity.Culture, "neutral");
    text += shortForm ? ", P=" : ", PublicKeyToken=";
    text += shown(identity.PublicKeyToken, "null");
    if (architecture && identity.ProcessorArchitecture &&
        !identity.ProcessorArchitecture->empty()) {
        text += shortForm ? ", A=" : ", ProcessorArchitecture=";
        text += *identity.ProcessorArchitecture;
    }
    return text;
}

void FormatDisplayName(const AssemblyIdentity* identity, char* buffer, std::size_t size,
                       bool shortForm, bool architecture) {
    if (!identity || !buffer || size == 0)
        return;
    const std::string text = FormatDisplayName(*identity, shortForm, architecture);
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace kiv

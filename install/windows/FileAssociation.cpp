#include "install/FileAssociation.h"

#include <filesystem>
#include <system_error>

#include "install/UserDirs.h"
#include "platform/Ascii.h"
#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/Programs.h"
#include "platform/Registry.h"

// The association lives in the current user's classes, "HKEY_CURRENT_USER\Software\Classes":
//   .kiv                               (default) = KIV.Loader.1
//   KIV.Loader.1                       (default) = KIV Loader archive
//   KIV.Loader.1\shell\open\command    (default) = "<loader path>" <options>"%1"
// which the system merges over the machine's classes for this user only.

namespace kiv {

namespace {

constexpr char kClasses[] = "Software\\Classes\\";
constexpr char kTypeDescription[] = "KIV Loader archive";

// ".kiv" for ".kiv" or "kiv"; empty when the extension is not a plain name.
std::string ExtensionKey(const std::string& extension) {
    const std::string name = ExtensionName(extension);
    return name.empty() ? std::string() : "." + name;
}

// A program identifier the classes can hold as one key name.
bool IsPlainProgramId(const std::string& id) {
    if (id.empty() || id[0] == '.')
        return false;
    for (unsigned char c : id)
        if (c < 0x21 || c == 0x7F || c == '\\' || c == '/' || c == '"' || c == '%')
            return false;
    return true;
}

}  // namespace

std::string OpenCommandValue(const std::string& programPath, const std::string& options) {
    return "\"" + programPath + "\" " + options + "\"%1\"";
}

bool RegisterFileType(const std::string& extension, const std::string& programId,
                      const std::string& programPath, const std::string& options,
                      std::string* /*error*/) {
    const std::string extensionKey = ExtensionKey(extension);
    // A quote in the path or the options would end the command's quoting early.
    if (extensionKey.empty() || !IsPlainProgramId(programId) || programPath.empty() ||
        programPath.find('"') != std::string::npos || options.find('"') != std::string::npos)
        return false;
    Registry& registry = Registry::Current();
    const std::string programKey = kClasses + programId;
    // The program's key first: an extension never names a program that is not there.
    const bool written =
        registry.SetText(RegistryRoot::CurrentUser, programKey, "", kTypeDescription) &&
        registry.SetText(RegistryRoot::CurrentUser, programKey + "\\shell\\open\\command", "",
                         OpenCommandValue(programPath, options)) &&
        registry.SetText(RegistryRoot::CurrentUser, kClasses + extensionKey, "", programId);
    if (written)
        registry.AnnounceAssociationChange();
    return written;
}

bool UnregisterFileType(const std::string& extension, std::string* error) {
    const std::string extensionKey = ExtensionKey(extension);
    if (extensionKey.empty())
        return true;
    Registry& registry = Registry::Current();
    std::string programId;
    if (!registry.GetText(RegistryRoot::CurrentUser, kClasses + extensionKey, "", &programId))
        return true;
    // The extension's key goes first: without it nothing opens with the program it named.
    std::string why;
    if (!registry.DeleteTree(RegistryRoot::CurrentUser, kClasses + extensionKey, &why)) {
        if (error)
            *error = std::string("Unable to delete HKEY_CURRENT_USER\\") + kClasses + extensionKey +
                     ": " + why;
        return false;
    }
    if (IsPlainProgramId(programId))
        registry.DeleteTree(RegistryRoot::CurrentUser, kClasses + programId);
    registry.AnnounceAssociationChange();
    return true;
}

}  // namespace kiv

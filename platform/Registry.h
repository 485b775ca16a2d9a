// The system's registry of settings, on systems that have one (Windows); a system without one
// builds neither this seam nor its users.
//
// Keys are named below a root by a path with '\' between its parts ("Software\Classes\.kiv");
// values are text in the process's multibyte charset. Every operation answers whether it
// succeeded and, on failure, puts the system's description of the error into `error` when one is
// passed. Main thread only, as installation is.
#pragma once

#include <string>

#include "platform/Seam.h"

namespace kiv {

enum class RegistryRoot { CurrentUser, LocalMachine };

class Registry : public Seam<Registry> {
  public:
    virtual ~Registry() = default;

    // Sets the text value `name` of `key` (an empty name: the key's default value), creating the
    // key and the keys above it as needed.
    virtual bool SetText(RegistryRoot root, const std::string& key, const std::string& name,
                         const std::string& value, std::string* error = nullptr) = 0;
    // Reads the text value `name` of `key` into `value`; false when the key or the value does not
    // exist or is no text.
    virtual bool GetText(RegistryRoot root, const std::string& key, const std::string& name,
                         std::string* value) = 0;
    // Deletes `key` with every key and value below it; true also when it did not exist.
    virtual bool DeleteTree(RegistryRoot root, const std::string& key,
                            std::string* error = nullptr) = 0;
    // Tells the desktop that file associations changed, so that it shows the new ones at once.
    virtual void AnnounceAssociationChange() = 0;

    // Current() and Install(): the process's registry, the real one unless a test installed
    // another (platform/Seam.h).

  private:
    friend class Seam<Registry>;
    static Registry& System();
};

}  // namespace kiv

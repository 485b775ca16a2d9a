/*
 * Finds an embedded resource by linear search; the first entry matching both id and type text
 * wins.
 */
#include "platform/Resources.h"

#include <cstring>

namespace kiv {

std::span<const unsigned char> LoadResource(const char* type, int id) {
    for (const ResourceEntry& entry : EmbeddedResources()) {
        if (entry.id == id && std::strcmp(entry.type, type) == 0)
            return {entry.data, entry.size};
    }
    return {};
}

}  // namespace kiv

// The executable's resource table: the managed domain manager as "BINARY" 121.
#include "platform/Resources.h"

namespace kiv {

extern "C" const unsigned char kiv_managed_image[];
extern "C" const unsigned char kiv_managed_image_end[];

std::span<const ResourceEntry> EmbeddedResources() {
    static const ResourceEntry table[] = {
        {"BINARY", 121, kiv_managed_image,
         static_cast<std::size_t>(kiv_managed_image_end - kiv_managed_image)},
    };
    return table;
}

}  // namespace kiv

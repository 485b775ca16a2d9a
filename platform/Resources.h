// The executable's own resources: typed, numbered blocks of bytes linked into the program.
#pragma once

#include <cstddef>
#include <span>

namespace kiv {

struct ResourceEntry {
    const char* type;           // for example "BINARY"
    int id;                     // for example 121
    const unsigned char* data;  // belongs to the executable; never freed
    std::size_t size;
};

// The table of the program being linked. The executable links a generated table; test programs
// link a table of their own.
std::span<const ResourceEntry> EmbeddedResources();

// The bytes of resource `type`/`id`, or an empty span when the program has no such resource.
std::span<const unsigned char> LoadResource(const char* type, int id);

}  // namespace kiv

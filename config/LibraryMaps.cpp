/*
 * Collects the library redirections of a configuration text and tells which of them hold on the
 * system the code was compiled for. ReadLibraryMaps parses the text and appends records that carry
 * the restrictions of their dllmap element as written. LibraryMapApplies compares those
 * restrictions with names fixed at compile time, and all three must agree. Reading does not
 * filter, so the caller also gets the maps meant for other systems.
 */
#include "config/LibraryMaps.h"

#include <pugixml.hpp>

namespace kiv {

namespace {

// The runtime's names for this system.
#if defined(_WIN32)
constexpr const char kOs[] = "windows";
#elif defined(__APPLE__)
constexpr const char kOs[] = "osx";
#elif defined(__FreeBSD__)
constexpr const char kOs[] = "freebsd";
#else
constexpr const char kOs[] = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char kCpu[] = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char kCpu[] = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char kCpu[] = "armv8";
#elif defined(__arm__)
constexpr const char kCpu[] = "arm";
#else
// No list item has this name, so on other processors a plain list does not match and a list with
// '!' does.
constexpr const char kCpu[] = "";
#endif

const char* const kWordSize = sizeof(void*) == 8 ? "64" : "32";

// The runtime's rule: a comma-separated list names where the map applies; a leading '!' turns the
// whole list around. An absent attribute applies everywhere.
bool Matches(const std::string& value, const std::string& ours) {
    if (value.empty())
        return true;
    // On Linux "!windows,osx" is tried as "windows,osx", which does not match, so the map applies.
    // A lone "!" leaves an empty list, which matches, so that map applies nowhere.
    if (value[0] == '!')
        return !Matches(value.substr(1), ours);
    std::size_t start = 0;
    // Items are compared whole, so "x86" does not stand for "x86-64".
    for (;;) {
        const std::size_t comma = value.find(',', start);
        if (value.compare(start, comma == std::string::npos ? std::string::npos : comma - start,
                          ours) == 0)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

}  // namespace

Status ReadLibraryMaps(const std::string& bytes, const std::string& name,
                       std::vector<LibraryMap>* maps) {
    maps->clear();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
    if (!parsed)
        return Status::Failure(0, "%s is not well-formed XML: %s at offset %td", name.c_str(),
                               parsed.description(), parsed.offset);
    // The runtime reads the maps wherever they sit below the root element (normally right below
    // <configuration>).
    for (const pugi::xpath_node& found : document.select_nodes("//dllmap")) {
        const pugi::xml_node element = found.node();
        LibraryMap map;
        map.Dll = element.attribute("dll").value();
        map.Os = element.attribute("os").value();
        map.Cpu = element.attribute("cpu").value();
        map.WordSize = element.attribute("wordsize").value();
        map.Target = element.attribute("target").value();
        const bool hasTarget = !map.Target.empty();
        // An element with neither target nor entries still gives a record, with an empty Target.
        if (hasTarget || !element.child("dllentry"))
            maps->push_back(map);
        for (const pugi::xml_node entry : element.children("dllentry")) {
            // The entry takes over the map's library name and restrictions; only the target
            // differs.
            LibraryMap sent = map;
            sent.Target = entry.attribute("dll").value();
            if (!sent.Target.empty())
                maps->push_back(sent);
        }
    }
    return Status::Ok();
}

bool LibraryMapApplies(const LibraryMap& map) {
    return Matches(map.Os, kOs) && Matches(map.Cpu, kCpu) && Matches(map.WordSize, kWordSize);
}

}  // namespace kiv

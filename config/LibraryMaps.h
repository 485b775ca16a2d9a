// An assembly's library maps: the `<dllmap dll="name" target="libname.so.1"/>` elements of its own
// configuration (`<file>.config` beside it), which tell the runtime which native library a
// P/Invoke's library name stands for, and the `<dllentry dll="..."/>` elements inside them that
// send single functions to another library. Read as the runtime reads them, including which maps
// apply to this system (`os`, `cpu` and `wordsize`).
#pragma once

#include <string>
#include <vector>

#include "core/Status.h"

namespace kiv {

struct LibraryMap {
    std::string Dll;     // the name the assembly's P/Invokes use
    std::string Target;  // the library the runtime loads instead (a dllentry's `dll`, or the
                         // map's `target`); empty when the element names none
    std::string Os;      // the attributes that restrict where the map applies, as written
    std::string Cpu;
    std::string WordSize;
};

// The maps of the configuration text `bytes`, in document order (a map with dllentry elements
// gives one map per entry that names a library, after its own target when it has one). Fails,
// naming `name`, when the text is no well-formed XML.
Status ReadLibraryMaps(const std::string& bytes, const std::string& name,
                       std::vector<LibraryMap>* maps);

// Whether the runtime of this system applies `map`: its `os`, `cpu` and `wordsize` lists name this
// system ("linux", "x86-64", "64"; a list that starts with '!' names the systems it does not apply
// to).
bool LibraryMapApplies(const LibraryMap& map);

}  // namespace kiv

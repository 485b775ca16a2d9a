// kivpack's ahead-of-time code (create --aot): every assembly of the archive compiled by the
// runtime the loader binds, its image stored beside it as "<entry>.so", where the runtime looks for
// it when the loader serves the assembly; and what list and verify say of such images.
#pragma once

#include <string>
#include <vector>

#include "core/Status.h"
#include "pack/ArchiveWriter.h"
#include "pack/PackVerify.h"

namespace kiv {

class AssemblyReader;
struct KivArchive;

// Compiles each assembly among `entries` (an archive's entries: every `.dll` and `.exe` that is an
// assembly with methods of its own) as the archive holds it, laid out in a work folder as the
// archive would be unpacked, its references looked for in the archive's root and `privatePaths`
// first; inserts each image right after its assembly, stored (it is copied into memory on every
// start, which inflating would slow down). `program` is kivpack's own file, run as the compiler
// (see runtime/AheadOfTime.h). An assembly the compiler fails on gets no image and a line in
// `warnings`. Fails, writing nothing, only when the work folder cannot be made or read.
Status AddAheadOfTimeImages(AssemblyReader& reader, const std::string& program,
                            const std::vector<std::string>& privatePaths,
                            std::vector<PackEntry>* entries, std::vector<std::string>* warnings);

// What `list` shows after the archive's entry `index` when it is an assembly's ahead-of-time image
// (named as the archive's assembly beside it, with ".so"): for which assembly and runtime build it
// was made, or why no runtime can use it. Empty for any other entry, and for one that cannot be
// read (verify reports it).
std::string AheadOfTimeNote(const KivArchive& kiv, std::size_t index);

// verify's findings on the archive's ahead-of-time images, one each: whether the loader's runtime
// takes it for the assembly beside it (made from that very assembly, by this runtime build, a
// library for this machine).
void VerifyAheadOfTimeImages(AssemblyReader& reader, KivArchive& kiv,
                             std::vector<Finding>* findings);

}  // namespace kiv

// Assembly and module images as in-memory streams: from an archive entry, or from the loader's
// own managed part carried as a resource of the executable. With each stream the image's assembly
// id and the runtime's binding identity of the image can be had.
//
// Failures that leave the host unable to answer (the memory stream cannot be made or filled, the
// runtime gives no binding identity for the loader's own part) are noted (NoteHostFailure,
// core/ReportNotes.h: the first one stays, for the launcher to report once) and answered as the
// request's failure; nothing here reports or ends the process. An archive entry the host cannot use (one
// that cannot be read, is too large, or holds no assembly) is the program's business: it is not
// served, and the caller learns why.
//
// Threads: GetArchiveAssemblyAsStream moves the archive handle's current entry; callers keep it
// apart from every other use of the handle. The other operations share no state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Com.h"

namespace kiv {

class ZipArchive;

// The image of archive entry `name` as a new stream positioned at 0, with its only reference for
// the caller. The stream is named after the entry as the archive stores it (GetArchiveEntryName:
// its letter case and separators, which a lookup of `name` folds), so that the image goes by the
// path the entry would have unpacked. `assemblyId` (optional) receives the entry's position in the
// central directory, `bindingIdentity` (optional) the runtime's identity of the image.
// Returns S_OK, or HRESULT_FILE_NOT_FOUND when the entry is absent or cannot be used (or the
// noted failure when no stream can be made); then nothing is written but `why` (optional), which for an entry that is there says what is wrong
// with it ("damaged (checksum)", "not a valid assembly" when `bindingIdentity` was asked for and
// the runtime gives none, ...), as the debug trace does. An entry (an image, or an assembly's
// configuration) whose recorded size is above MaxAssemblySize() is not read at all: the debug
// trace says "Assembly (<name>) is larger than the limit of <limit> bytes".
HRESULT GetArchiveAssemblyAsStream(ZipArchive* zf, const char* name, IStream** stream,
                                   std::uint64_t* assemblyId, std::u16string* bindingIdentity,
                                   std::string* why = nullptr);

// The same for the executable's resource "BINARY" `resourceId`; the id written is the resource
// id. HRESULT_FILE_NOT_FOUND when the program has no such resource or it is empty. The loader's
// own part must have a binding identity: when `bindingIdentity` is asked for and the runtime gives
// none, that is a noted failure ("GetBindingIdentityFromStream-2") with the runtime's result.
HRESULT GetResourceAssemblyAsStream(int resourceId, IStream** stream, std::uint64_t* assemblyId,
                                    std::u16string* bindingIdentity);

// The runtime's binding identity of the image in `stream`, computed through the runtime's identity
// manager, into `identity`; the runtime's failure when it gives none (an image that is no
// assembly). The stream is read from 0 and left at 0.
HRESULT TryReadBindingIdentity(IStream* stream, std::u16string* identity);

}  // namespace kiv

// A named shared-memory block that carries one payload from the native side to the managed side
// of this process: the application name with the configuration path, or the configuration's
// bytes.
//
// The name block's payload is the application name, a line feed, and the configuration path. In
// both, a line feed is written "%0A" and '%' "%25", so that a path holding a line feed arrives
// whole; every other byte is as it is.
//
// Byte layout of a block with an N-byte payload (N + 5 bytes in all):
//   offset 0      4 bytes  N, unsigned 32-bit little-endian
//   offset 4      N bytes  the payload
//   offset 4 + N  1 byte   0x00
// N is at most kMaxSharedBlockLength, so that N + 5 fits in 32 bits.
//
// Object name: ProcessSharedMemoryName of the block's fixed name,
// "/KIVLoader|app.config.name.<pid>.<suffix>" and "/KIVLoader|app.config.content.<pid>.<suffix>",
// the suffix random and the same for the whole process. The reader inside the process asks for the
// fixed name (MapPublishedBlock), maps the object whole and reads N bytes from offset 4. The object
// is created exclusively with owner-only access and its name is removed when the block is closed
// or a termination signal ends the process.
//
// Threads: created and closed on the main thread; the mapped bytes are only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace kiv {

inline constexpr char kAppConfigNameBlockName[] = "KIVLoader|app.config.name";
inline constexpr char kAppConfigContentBlockName[] = "KIVLoader|app.config.content";
inline constexpr std::uint32_t kMaxSharedBlockLength = 0xFFFFFFFA;

// One published block. The block exists exactly when `mapping` is valid; a record whose creation
// failed, or that was closed, holds no object and no views.
struct SharedBlock {
    std::string name;            // the object name used (with the process id); empty once closed
    SharedMemoryObject mapping;  // the named object
    SharedMemoryView header;     // the first 4 bytes: the payload length
    SharedMemoryView data;       // the whole block; the payload starts 4 bytes in

    bool IsCreated() const { return mapping.IsValid(); }
    // The payload's first byte, or null when the block does not exist.
    unsigned char* Payload() const { return data.IsValid() ? data.Address() + 4 : nullptr; }
};

// Publishes `length` bytes of `bytes` (a length above kMaxSharedBlockLength is cut to it; null
// bytes publish zeros) under the process's object name for `fixedName`. Returns the record, or
// null when the record itself cannot be allocated. When the object cannot be created, or either
// view cannot be mapped, the record comes back without object and views and nothing of it stays
// behind; the caller tests IsCreated(). An object of the same name that exists already (only a
// second open block of the same fixed name in this process can be one) is left as it is and the
// block is not created.
std::unique_ptr<SharedBlock> CreateSharedBlock(const char* fixedName, std::uint32_t length,
                                               const void* bytes);

// Removes the blocks that launches which ended without closing them (killed) left behind; blocks
// of running launches stay (RemoveAbandonedSharedMemory). Answers how many were removed.
int RemoveAbandonedSharedBlocks();

// Unmaps the views, removes the object's name and clears the record. A null record, a record that
// was never created and a second close do nothing.
void CloseSharedBlock(SharedBlock* record);

}  // namespace kiv

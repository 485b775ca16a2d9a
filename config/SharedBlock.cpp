#include "config/SharedBlock.h"

#include <cstring>
#include <new>

namespace kiv {

std::unique_ptr<SharedBlock> CreateSharedBlock(const char* fixedName, std::uint32_t length,
                                               const void* bytes) {
    std::unique_ptr<SharedBlock> record(new (std::nothrow) SharedBlock);
    if (!record)
        return nullptr;
    if (length > kMaxSharedBlockLength)
        length = kMaxSharedBlockLength;
    record->name = ProcessSharedMemoryName(fixedName ? fixedName : "");

    const std::uint64_t size = std::uint64_t{length} + 5;
    // The name is this process's own and nobody can make it first: an object that exists already
    // is never removed or written into, and the block is then not created.
    record->mapping = SharedMemoryObject::Create(record->name, size);
    if (!record->IsCreated())
        return record;
    record->header = SharedMemoryView::Map(record->mapping, 4);
    record->data = SharedMemoryView::Map(record->mapping, static_cast<std::size_t>(size));
    if (!record->header.IsValid() || !record->data.IsValid()) {
        // A block the reader could open but that carries no length would be worse than none:
        // report it as not created and leave nothing behind.
        CloseSharedBlock(record.get());
        return record;
    }

    // A newly created object is already zero-filled, closing zero byte included.
    unsigned char* header = record->header.Address();
    header[0] = static_cast<unsigned char>(length);
    header[1] = static_cast<unsigned char>(length >> 8);
    header[2] = static_cast<unsigned char>(length >> 16);
    header[3] = static_cast<unsigned char>(length >> 24);
    if (bytes && length > 0)
        std::memcpy(record->Payload(), bytes, length);
    return record;
}

void CloseSharedBlock(SharedBlock* record) {
    if (!record)
        return;
    record->name.clear();
    record->header.Reset();
    record->data.Reset();
    record->mapping.Reset();
}

int RemoveAbandonedSharedBlocks() {
    return RemoveAbandonedSharedMemory(kAppConfigNameBlockName) +
           RemoveAbandonedSharedMemory(kAppConfigContentBlockName);
}

}  // namespace kiv

#include "config/SharedBlock.h"

#include <cstring>
#include <new>
#include <system_error>

namespace kiv {

std::unique_ptr<SharedBlock> CreateSharedBlock(const char* fixedName, std::uint32_t length,
                                               const void* bytes) {
    std::unique_ptr<SharedBlock> record(new (std::nothrow) SharedBlock);
    if (!record)
        return nullptr;
    if (length > MaxSharedBlockLength)
        length = MaxSharedBlockLength;
    record->name = ProcessSharedMemoryName(fixedName ? fixedName : "");

    const std::uint64_t size = std::uint64_t{length} + 5;
    std::error_code error;
    record->mapping = SharedMemoryObject::Create(record->name, size, &error);
    if (error == std::errc::file_exists) {
        // The name carries this process's id, so no running launch owns an object of that name:
        // it is what an earlier process with the same id left when it was killed. It is removed
        // (which only its owner may do) and never written into; then the block is made afresh.
        SharedMemory::Current().Unlink(record->name);
        record->mapping = SharedMemoryObject::Create(record->name, size);
    }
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

}  // namespace kiv

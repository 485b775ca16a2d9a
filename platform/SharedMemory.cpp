#include "platform/SharedMemory.h"

#include <utility>

namespace kiv {

// ---- SharedMemoryObject -------------------------------------------------------------------------

SharedMemoryObject SharedMemoryObject::Create(const std::string& name, std::uint64_t size,
                                              std::error_code* error) {
    SharedMemoryObject object;
    SharedMemory& memory = SharedMemory::Current();
    SharedMemoryHandle handle;
    const std::error_code result = memory.Create(name, size, &handle);
    if (error)
        *error = result;
    if (result)
        return object;
    object.memory_ = &memory;
    object.name_ = name;
    object.handle_ = handle;
    object.size_ = size;
    return object;
}

SharedMemoryObject::SharedMemoryObject(SharedMemoryObject&& other) noexcept
    : memory_(other.memory_),
      name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, SharedMemoryHandle())),
      size_(std::exchange(other.size_, 0)) {
    other.name_.clear();
}

SharedMemoryObject& SharedMemoryObject::operator=(SharedMemoryObject&& other) noexcept {
    if (this != &other) {
        Reset();
        memory_ = other.memory_;
        name_ = std::move(other.name_);
        other.name_.clear();
        handle_ = std::exchange(other.handle_, SharedMemoryHandle());
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMemoryObject::Reset() {
    if (!handle_.IsValid())
        return;
    memory_->Unlink(name_);
    memory_->Close(handle_);
    handle_ = SharedMemoryHandle();
    name_.clear();
    size_ = 0;
}

// ---- SharedMemoryView ---------------------------------------------------------------------------

SharedMemoryView SharedMemoryView::Map(const SharedMemoryObject& object, std::size_t length,
                                       std::error_code* error) {
    SharedMemoryView view;
    if (!object.IsValid() || length == 0) {
        if (error)
            *error = std::make_error_code(std::errc::invalid_argument);
        return view;
    }
    SharedMemory& memory = *object.memory_;
    void* address = nullptr;
    const std::error_code result = memory.Map(object.Handle(), length, &address);
    if (error)
        *error = result;
    if (result || address == nullptr)
        return view;
    view.memory_ = &memory;
    view.address_ = address;
    view.length_ = length;
    return view;
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : memory_(other.memory_),
      address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
    if (this != &other) {
        Reset();
        memory_ = other.memory_;
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

void SharedMemoryView::Reset() {
    if (!address_)
        return;
    memory_->Unmap(address_, length_);
    address_ = nullptr;
    length_ = 0;
}

}  // namespace kiv

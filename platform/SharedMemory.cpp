#include "platform/SharedMemory.h"

#include <cerrno>
#include <utility>

namespace {

SharedMemory* installed = nullptr;

}  // namespace

SharedMemory& SharedMemory::Current() {
    return installed ? *installed : System();
}

void SharedMemory::Install(SharedMemory* memory) {
    installed = memory;
}

// ---- SharedMemoryObject -------------------------------------------------------------------------

SharedMemoryObject SharedMemoryObject::Create(const std::string& name, std::uint64_t size,
                                              int* error) {
    SharedMemoryObject object;
    SharedMemory& memory = SharedMemory::Current();
    int descriptor = -1;
    const int result = memory.Create(name, size, &descriptor);
    if (error)
        *error = result;
    if (result != 0)
        return object;
    object.memory_ = &memory;
    object.name_ = name;
    object.descriptor_ = descriptor;
    object.size_ = size;
    return object;
}

SharedMemoryObject::SharedMemoryObject(SharedMemoryObject&& other) noexcept
    : memory_(other.memory_),
      name_(std::move(other.name_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      size_(std::exchange(other.size_, 0)) {
    other.name_.clear();
}

SharedMemoryObject& SharedMemoryObject::operator=(SharedMemoryObject&& other) noexcept {
    if (this != &other) {
        Reset();
        memory_ = other.memory_;
        name_ = std::move(other.name_);
        other.name_.clear();
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMemoryObject::Reset() {
    if (descriptor_ < 0)
        return;
    memory_->Unlink(name_);
    memory_->Close(descriptor_);
    descriptor_ = -1;
    name_.clear();
    size_ = 0;
}

// ---- SharedMemoryView ---------------------------------------------------------------------------

SharedMemoryView SharedMemoryView::Map(const SharedMemoryObject& object, std::size_t length,
                                       int* error) {
    SharedMemoryView view;
    if (!object.IsValid() || length == 0) {
        if (error)
            *error = EINVAL;
        return view;
    }
    SharedMemory& memory = *object.memory_;
    void* address = nullptr;
    const int result = memory.Map(object.Descriptor(), length, &address);
    if (error)
        *error = result;
    if (result != 0 || address == nullptr)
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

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
    object.m_memory = &memory;
    object.m_name = name;
    object.m_handle = handle;
    object.m_size = size;
    return object;
}

SharedMemoryObject::SharedMemoryObject(SharedMemoryObject&& other) noexcept
    : m_memory(other.m_memory),
      m_name(std::move(other.m_name)),
      m_handle(std::exchange(other.m_handle, SharedMemoryHandle())),
      m_size(std::exchange(other.m_size, 0)) {
    other.m_name.clear();
}

SharedMemoryObject& SharedMemoryObject::operator=(SharedMemoryObject&& other) noexcept {
    if (this != &other) {
        Reset();
        m_memory = other.m_memory;
        m_name = std::move(other.m_name);
        other.m_name.clear();
        m_handle = std::exchange(other.m_handle, SharedMemoryHandle());
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void SharedMemoryObject::Reset() {
    if (!m_handle.IsValid())
        return;
    m_memory->Unlink(m_name);
    m_memory->Close(m_handle);
    m_handle = SharedMemoryHandle();
    m_name.clear();
    m_size = 0;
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
    SharedMemory& memory = *object.m_memory;
    void* address = nullptr;
    const std::error_code result = memory.Map(object.Handle(), length, &address);
    if (error)
        *error = result;
    if (result || address == nullptr)
        return view;
    view.m_memory = &memory;
    view.m_address = address;
    view.m_length = length;
    return view;
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : m_memory(other.m_memory),
      m_address(std::exchange(other.m_address, nullptr)),
      m_length(std::exchange(other.m_length, 0)) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
    if (this != &other) {
        Reset();
        m_memory = other.m_memory;
        m_address = std::exchange(other.m_address, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

void SharedMemoryView::Reset() {
    if (!m_address)
        return;
    m_memory->Unmap(m_address, m_length);
    m_address = nullptr;
    m_length = 0;
}

}  // namespace kiv

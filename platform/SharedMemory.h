// Named shared memory between this process and code running inside it that finds the memory by
// name (the managed side): the system's named shared-memory objects (POSIX shared memory on POSIX
// systems, named file mappings on Windows, which go with their last handle and so are never left
// behind).
//
// Objects are created exclusively (an existing object of the same name is never reused) and are
// readable and writable by their owner only. The names of objects the system's side made are
// noted as leftovers (platform/Leftovers.h) until they are unlinked, so that a termination signal
// removes them. Creation reserves the object's storage, so a full
// shared-memory file system shows up as a failed creation rather than as a fault when the memory
// is first written.
//
// Threads: the operations may be called from any thread; Install must not race with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Seam.h"

namespace kiv {

// An open object as the system names it (a descriptor on POSIX systems). Only the system's side
// looks inside; everyone else, a fake that passes calls on to the real side included, just holds
// it and hands it back. Owned by whoever created it; copying the handle does not copy the object.
class SharedMemoryHandle {
  public:
    constexpr SharedMemoryHandle() = default;
    constexpr explicit SharedMemoryHandle(std::intptr_t value) : m_value(value) {}

    constexpr bool IsValid() const { return m_value != kInvalid; }
    constexpr std::intptr_t Value() const { return m_value; }

  private:
    static constexpr std::intptr_t kInvalid = -1;
    std::intptr_t m_value = kInvalid;
};

class SharedMemoryView;

// The operating system's side, kept small so that tests can put a fake in its place (refuse a
// creation or a mapping, count calls). Failures answer the system's error code; an empty code is
// success.
class SharedMemory : public Seam<SharedMemory> {
  public:
    virtual ~SharedMemory() = default;

    // Creates the object `name` (see ProcessSharedMemoryName), which must not exist yet, with
    // `size` zero bytes. On success stores its handle, which the caller then owns (Close); on
    // failure no object of that name was made by this call and `handle` is left alone.
    virtual std::error_code Create(const std::string& name, std::uint64_t size,
                                   SharedMemoryHandle* handle) = 0;
    // Maps `length` bytes from the object's start, shared, for reading and writing.
    virtual std::error_code Map(SharedMemoryHandle handle, std::size_t length, void** address) = 0;
    virtual void Unmap(void* address, std::size_t length) = 0;
    virtual void Close(SharedMemoryHandle handle) = 0;
    // Removes the name; mappings that still exist stay valid until they are unmapped.
    virtual void Unlink(const std::string& name) = 0;

    // Current() and Install(): the process's shared memory, the real one unless a test
    // installed another (platform/Seam.h), which the test keeps alive for as long as owners
    // created through it exist.

  private:
    friend class Seam<SharedMemory>;
    friend SharedMemoryView MapPublishedBlock(std::string_view fixedName, std::error_code* error);
    // The system's own side, made on first use and never destroyed (owners held in static storage
    // release through it during process exit); each platform's implementation supplies it.
    static SharedMemory& System();
};

// The object name under which this process publishes the block called `fixedName`: on POSIX
// systems "/<fixedName>.<process id>.<suffix>" (on Windows "Local\<fixedName>.<process id>.<suffix>"),
// the suffix 16 hexadecimal digits drawn at random
// once per process. Each process has its own names, so launchers running side by side never meet;
// nobody can make an object of that name before this process does (another user to block a
// launch, or an earlier process that had the same id and was killed), and the reader inside the
// process finds it without being told. The process id is there for RemoveAbandonedSharedMemory.
std::string ProcessSharedMemoryName(std::string_view fixedName);

// Removes what processes that ended without closing their blocks (killed, say) left: the objects
// named "<fixedName>.<process id>" or "<fixedName>.<process id>.<suffix>" that belong to this
// user and whose process has ended, or that carry this process's id but are not this process's
// own name (they are an earlier process's that had the same id). Objects of processes that are
// still running, and other users' objects, are left alone. Answers how many were removed.
int RemoveAbandonedSharedMemory(std::string_view fixedName);

// Owner of one created object: on Reset or destruction the name is unlinked and the handle
// closed. Releases through the SharedMemory that created it.
class SharedMemoryObject {
  public:
    SharedMemoryObject() = default;
    // Creates `name` through SharedMemory::Current(). On failure the result is not valid and
    // `error` (optional) receives the reason; on success `error` is emptied.
    static SharedMemoryObject Create(const std::string& name, std::uint64_t size,
                                     std::error_code* error = nullptr);

    SharedMemoryObject(const SharedMemoryObject&) = delete;
    SharedMemoryObject& operator=(const SharedMemoryObject&) = delete;
    SharedMemoryObject(SharedMemoryObject&& other) noexcept;
    SharedMemoryObject& operator=(SharedMemoryObject&& other) noexcept;
    ~SharedMemoryObject() { Reset(); }

    bool IsValid() const { return m_handle.IsValid(); }
    SharedMemoryHandle Handle() const { return m_handle; }  // still owned by this object
    const std::string& Name() const { return m_name; }      // empty when not valid
    std::uint64_t Size() const { return m_size; }           // 0 when not valid

    // Unlinks and closes; afterwards not valid. Does nothing when not valid.
    void Reset();

  private:
    friend class SharedMemoryView;
    SharedMemory* m_memory = nullptr;
    std::string m_name;
    SharedMemoryHandle m_handle;
    std::uint64_t m_size = 0;
};

// Owner of one mapping of an object: unmapped on Reset or destruction. The mapping stays usable
// after its object was reset (the memory lives until its last mapping goes).
class SharedMemoryView {
  public:
    SharedMemoryView() = default;
    // Maps the first `length` bytes of `object` through the SharedMemory that created it. On
    // failure (also for an object that is not valid or a length of 0) the result is not valid
    // and `error` (optional) receives the reason; on success `error` is emptied.
    static SharedMemoryView Map(const SharedMemoryObject& object, std::size_t length,
                                std::error_code* error = nullptr);

    SharedMemoryView(const SharedMemoryView&) = delete;
    SharedMemoryView& operator=(const SharedMemoryView&) = delete;
    SharedMemoryView(SharedMemoryView&& other) noexcept;
    SharedMemoryView& operator=(SharedMemoryView&& other) noexcept;
    ~SharedMemoryView() { Reset(); }

    bool IsValid() const { return m_address != nullptr; }
    unsigned char* Address() const { return static_cast<unsigned char*>(m_address); }
    std::size_t Length() const { return m_length; }

    // Unmaps; afterwards not valid. Does nothing when not valid.
    void Reset();

  private:
    friend SharedMemoryView MapPublishedBlock(std::string_view fixedName, std::error_code* error);
    SharedMemoryView(SharedMemory* memory, void* address, std::size_t length)
        : m_memory(memory), m_address(address), m_length(length) {}

    SharedMemory* m_memory = nullptr;
    void* m_address = nullptr;
    std::size_t m_length = 0;
};

// For the reader inside the process: maps all of the object this process published as
// `fixedName` (see ProcessSharedMemoryName), shared, for reading and writing, until the view
// goes. Not valid when the object cannot be opened or mapped, or is empty (then `error` receives
// the reason; on success it is emptied).
SharedMemoryView MapPublishedBlock(std::string_view fixedName, std::error_code* error);

}  // namespace kiv

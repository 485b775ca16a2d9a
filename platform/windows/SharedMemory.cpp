#include "platform/SharedMemory.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/windows/Win32.h"

namespace kiv {

namespace {

// The sizes of the objects this process created, by name: a view tells only its page-rounded
// size, and the reader inside the process must see the size that was asked for.
std::mutex sizesLock;
std::map<std::string, std::uint64_t, std::less<>>& CreatedSizes() {
    static auto* sizes = new std::map<std::string, std::uint64_t, std::less<>>;
    return *sizes;
}

HANDLE HandleOf(SharedMemoryHandle handle) {
    return reinterpret_cast<HANDLE>(handle.Value());
}

// Named file mappings backed by the paging file. A mapping lives while a handle or a view of it
// exists, whatever ends the process, so there is nothing to note as a leftover and nothing for a
// later launch to remove; the name goes with the object's last handle.
class WindowsSharedMemory final : public SharedMemory {
  public:
    std::error_code Create(const std::string& name, std::uint64_t size,
                           SharedMemoryHandle* handle) override {
        // The default security of the process's token: its user (and the system) only.
        // SEC_COMMIT reserves the storage now, so a full paging file fails here.
        UniqueHandle mapping(CreateFileMappingW(
            INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), Widen(name).c_str()));
        if (!mapping.IsValid())
            return SystemErrorCode(GetLastError());
        // An object of that name existed: it belongs to someone else; never write into it.
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return SystemErrorCode(ERROR_ALREADY_EXISTS);
        {
            const std::lock_guard<std::mutex> lock(sizesLock);
            CreatedSizes()[name] = size;
        }
        *handle = SharedMemoryHandle(reinterpret_cast<std::intptr_t>(mapping.Release()));
        return {};
    }

    std::error_code Map(SharedMemoryHandle handle, std::size_t length, void** address) override {
        void* view = MapViewOfFile(HandleOf(handle), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, length);
        if (!view)
            return SystemErrorCode(GetLastError());
        *address = view;
        return {};
    }

    void Unmap(void* address, std::size_t) override { UnmapViewOfFile(address); }
    void Close(SharedMemoryHandle handle) override { CloseHandle(HandleOf(handle)); }
    void Unlink(const std::string& name) override {
        const std::lock_guard<std::mutex> lock(sizesLock);
        CreatedSizes().erase(name);
    }
};

// 64 random bits as 16 hexadecimal digits, drawn once per process.
const std::string& ProcessSuffix() {
    static const std::string suffix = [] {
        unsigned long long value = 0;
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            LARGE_INTEGER now = {};
            QueryPerformanceCounter(&now);
            value = static_cast<unsigned long long>(now.QuadPart) ^
                    reinterpret_cast<std::uintptr_t>(&now);
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", value);
        return std::string(text, 16);
    }();
    return suffix;
}

}  // namespace

SharedMemory& SharedMemory::System() {
    static WindowsSharedMemory* real = new WindowsSharedMemory;
    return *real;
}

// In the session's own namespace ("Local\"), so launchers of other sessions never meet ours.
std::string ProcessSharedMemoryName(std::string_view fixedName) {
    std::string name = "Local\\";
    name += fixedName;
    name += '.';
    name += std::to_string(GetCurrentProcessId());
    name += '.';
    name += ProcessSuffix();
    return name;
}

int RemoveAbandonedSharedMemory(std::string_view) {
    // What a killed process held went with its handles.
    return 0;
}

SharedMemoryView MapPublishedBlock(std::string_view fixedName, std::error_code* error) {
    error->clear();
    const std::string name = ProcessSharedMemoryName(fixedName);
    std::uint64_t created = 0;
    {
        const std::lock_guard<std::mutex> lock(sizesLock);
        const auto found = CreatedSizes().find(name);
        if (found != CreatedSizes().end())
            created = found->second;
    }
    const UniqueHandle mapping(
        OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Widen(name).c_str()));
    if (!mapping.IsValid()) {
        *error = SystemErrorCode(GetLastError());
        return {};
    }
    void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        *error = SystemErrorCode(GetLastError());
        return {};
    }
    if (created == 0) {
        // Not made by this process's own side (or empty): the view's extent is all there is.
        MEMORY_BASIC_INFORMATION region = {};
        if (VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize == 0) {
            *error = std::make_error_code(std::errc::invalid_argument);
            UnmapViewOfFile(view);
            return {};
        }
        created = region.RegionSize;
    }
    // The view keeps the object; the handle is not needed for it.
    return SharedMemoryView(&SharedMemory::System(), view, static_cast<std::size_t>(created));
}

}  // namespace kiv

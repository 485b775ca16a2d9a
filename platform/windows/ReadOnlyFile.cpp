#include "platform/ReadOnlyFile.h"

#include "platform/windows/Win32.h"

namespace kiv {

namespace {

// The file's size and last write time, or false.
bool Measure(HANDLE file, std::uint64_t* size, std::int64_t* modified) {
    LARGE_INTEGER length;
    FILETIME written;
    if (!GetFileSizeEx(file, &length) || !GetFileTime(file, nullptr, nullptr, &written))
        return false;
    *size = static_cast<std::uint64_t>(length.QuadPart);
    *modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return true;
}

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, std::string* error) {
    // Others may go on reading, writing, renaming or deleting the file, as on other systems; the
    // reads here keep seeing the file that was opened.
    UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        if (error)
            *error = SystemErrorText(GetLastError());
        return nullptr;
    }
    // A folder cannot be opened like this at all; pipes, consoles and devices are refused here.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        if (error)
            *error = "Not a regular file";
        return nullptr;
    }
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    if (!Measure(file.Get(), &size, &modified)) {
        if (error)
            *error = SystemErrorText(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<ReadOnlyFile>(
        new ReadOnlyFile(reinterpret_cast<std::intptr_t>(file.Release()), size, modified));
}

bool ReadOnlyFile::ChangedSinceOpened(std::uint64_t* sizeNow) const {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    if (!Measure(reinterpret_cast<HANDLE>(m_handle), &size, &modified))
        return false;
    if (sizeNow)
        *sizeNow = size;
    return size != m_size || modified != m_modified;
}

ReadOnlyFile::~ReadOnlyFile() {
    const UniqueHandle closed(reinterpret_cast<HANDLE>(m_handle));
}

std::int64_t ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length,
                                  std::string* error) const {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        // The offset travels with each read, so reads share no position.
        OVERLAPPED at = {};
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const std::size_t left = length - done;
        const DWORD ask = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), out + done, ask, &n, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                break;
            if (error)
                *error = SystemErrorText(code);
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace kiv

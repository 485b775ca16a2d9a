#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/windows/Win32.h"

namespace kiv {

namespace {

bool Fail(std::string* error, DWORD code) {
    if (error)
        *error = SystemErrorText(code);
    return false;
}

// Eight random hexadecimal digits for a name beside the target.
std::string RandomSuffix() {
    unsigned int value = 0;
    // The suffix only has to make a clash unlikely, as CREATE_NEW refuses a name in use; clock,
    // process id and a stack address will do when the generator fails.
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        value = GetTickCount() ^ GetCurrentProcessId() ^ reinterpret_cast<std::uintptr_t>(&value);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A file written aside in the target's folder; removed again unless Forget() was called.
class AsideFile {
  public:
    explicit AsideFile(const std::string& target) {
        const std::size_t slash = target.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 16 && !m_file.IsValid(); ++attempt) {
            m_path = folder + "." + base + "." + RandomSuffix();
            m_file.Reset(CreateFileW(Widen(m_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!m_file.IsValid() && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (!m_file.IsValid())
            m_path.clear();
    }
    ~AsideFile() {
        m_file.Reset();
        if (!m_path.empty()) {
            const DWORD saved = GetLastError();
            DeleteFileW(Widen(m_path).c_str());
            SetLastError(saved);
        }
    }
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    bool IsOpen() const { return m_file.IsValid(); }
    const std::string& Path() const { return m_path; }

    // Writes everything, flushes it to the disk and closes the file; GetLastError tells a failure.
    bool Finish(std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(m_file.Get(), p, ask, &written, nullptr))
                return false;
            p += written;
            left -= written;
        }
        if (!FlushFileBuffers(m_file.Get()))
            return false;
        return CloseHandle(m_file.Release()) != 0;
    }
    void Forget() { m_path.clear(); }

  private:
    std::string m_path;
    UniqueHandle m_file;
};

}  // namespace

// Windows has no permission bits: a file's access comes from its folder's inherited rights, which
// the new file gets as the old one had them. The read-only attribute stands for "may not write".
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
    const std::wstring widePath = Widen(path);
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return Fail(error, ERROR_DIRECTORY);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return Fail(error, ERROR_ACCESS_DENIED);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        // Only a missing file may go on as a new one; a missing folder, for one, is reported
        // before anything is written.
        return Fail(error, GetLastError());
    }
    AsideFile aside(path);
    if (!aside.IsOpen() || !aside.Finish(bytes))
        return Fail(error, GetLastError());
    // The rename replaces the old file in one step and reaches the disk before it returns.
    if (!MoveFileExW(Widen(aside.Path()).c_str(), widePath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail(error, GetLastError());
    aside.Forget();
    return true;
}

NewFileResult CreateNewFile(const std::string& path, std::string_view bytes, unsigned,
                            std::string* error) {
    const std::wstring widePath = Widen(path);
    // Saves writing the content for nothing; a folder of that name counts as Exists too. `error`
    // is set only together with Failed.
    if (GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return NewFileResult::Exists;
    AsideFile aside(path);
    if (!aside.IsOpen() || !aside.Finish(bytes)) {
        Fail(error, GetLastError());
        return NewFileResult::Failed;
    }
    // Without MOVEFILE_REPLACE_EXISTING the rename never replaces a name, so a file that appeared
    // since the check above wins.
    if (!MoveFileExW(Widen(aside.Path()).c_str(), widePath.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return NewFileResult::Exists;
        Fail(error, code);
        return NewFileResult::Failed;
    }
    aside.Forget();
    return NewFileResult::Created;
}

LockResult HoldLockUntilExit(const std::string& path, std::chrono::milliseconds wait,
                             std::string* error) {
    UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        Fail(error, GetLastError());
        return LockResult::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED whole = {};
        if (LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole)) {
            // Never closed: the lock is the process's until it ends.
            file.Release();
            return LockResult::Held;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            Fail(error, code);
            return LockResult::Failed;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return LockResult::Busy;
        const auto pause = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(50));
        Sleep(static_cast<DWORD>(
            std::chrono::duration_cast<std::chrono::milliseconds>(pause).count() + 1));
    }
}

bool ListFiles(const std::string& folder, std::vector<std::string>* names, std::string* error) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(Widen(folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return Fail(error, GetLastError());
    std::vector<std::string> found;
    do {
        // A reparse point is a link of some kind: not a file of this folder's own.
        if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            found.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES)
        return Fail(error, code);
    *names = std::move(found);
    return true;
}

bool RemoveFile(const std::string& path, std::string* error) {
    if (DeleteFileW(Widen(path).c_str()))
        return true;
    return Fail(error, GetLastError());
}

std::string CurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0)
        return {};
    std::wstring buffer(needed, L'\0');
    const DWORD n = GetCurrentDirectoryW(needed, buffer.data());
    // The first call counts the terminator, the second does not: "C:\work" gives 8, then 7. A
    // count not below `needed` means the folder changed to a longer one in between, and is treated
    // as a failure.
    if (n == 0 || n >= needed)
        return {};
    buffer.resize(n);
    return Narrow(buffer);
}

bool ChangeDirectory(const std::string& path, std::string* error) {
    if (SetCurrentDirectoryW(Widen(path).c_str()))
        return true;
    return Fail(error, GetLastError());
}

}  // namespace kiv

/*
 * Stores, reads and deletes text values in the registry below the current user's or the machine's
 * root, and tells the shell when file associations changed. One object without state of its own
 * serves all callers through Registry::System(); text is converted between the callers' strings
 * and wide strings on the way in and out.
 */
#include "platform/Registry.h"

#include <cwchar>
#include <memory>
#include <type_traits>

#include "platform/windows/Win32.h"

namespace kiv {

namespace {

HKEY RootKey(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Registry functions return their error code directly, so the status is passed in and GetLastError
// is not asked.
bool Fail(std::string* error, LSTATUS code) {
    if (error)
        *error = SystemErrorText(static_cast<DWORD>(code));
    return false;
}

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

class WindowsRegistry final : public Registry {
  public:
    bool SetText(RegistryRoot root, const std::string& key, const std::string& name,
                 const std::string& value, std::string* error) override {
        HKEY opened = nullptr;
        LSTATUS status = RegCreateKeyExW(RootKey(root), Widen(key).c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, &opened, nullptr);
        if (status != ERROR_SUCCESS)
            return Fail(error, status);
        // Closes the key on both ways out below.
        const UniqueKey owner(opened);
        const std::wstring text = Widen(value);
        // A null name addresses the key's default value. The size is in bytes and includes the
        // terminator: "abc" is stored as 8.
        status = RegSetValueExW(opened, name.empty() ? nullptr : Widen(name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        return status == ERROR_SUCCESS || Fail(error, status);
    }

    bool GetText(RegistryRoot root, const std::string& key, const std::string& name,
                 std::string* value) override {
        const std::wstring wideKey = Widen(key);
        const std::wstring wideName = Widen(name);
        DWORD bytes = 0;
        // Expandable text is accepted too, but comes back as stored, with names like %PATH% left
        // in.
        const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
        if (RegGetValueW(RootKey(root), wideKey.c_str(), name.empty() ? nullptr : wideName.c_str(),
                         flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
            return false;
        // The first call gave only the size. One spare character is added, so 8 bytes make room
        // for 5; a value that outgrew this in between makes the second call fail.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegGetValueW(RootKey(root), wideKey.c_str(), name.empty() ? nullptr : wideName.c_str(),
                         flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
            return false;
        // Cuts the terminator and the spare room off, so that they do not end up in the result.
        text.resize(wcsnlen(text.c_str(), text.size()));
        *value = Narrow(text);
        return true;
    }

    bool DeleteTree(RegistryRoot root, const std::string& key, std::string* error) override {
        const LSTATUS status = RegDeleteTreeW(RootKey(root), Widen(key).c_str());
        // A key that is already gone counts as deleted, so the call can be repeated.
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
            return true;
        return Fail(error, status);
    }

    void AnnounceAssociationChange() override {
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    }
};

}  // namespace

Registry& Registry::System() {
    static WindowsRegistry system;
    return system;
}

}  // namespace kiv

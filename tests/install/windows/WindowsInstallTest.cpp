// The Windows installation: the .kiv association in the current user's registry classes and the
// runtime's install root, against a recording registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "install/FileAssociation.h"
#include "install/UserDirs.h"
#include "platform/Registry.h"

using namespace kiv;

namespace {

// Keys and their text values in memory; key names compare without regard to letter case, as the
// registry's do. Installs itself for its lifetime. The n-th SetText (from 1; 0 = never) fails.
class FakeRegistry : public Registry {
  public:
    // Each test declares its fake before calling the code under test, since the constructor is
    // what makes Registry calls land here. The loops declare it inside the body, so every case
    // starts with an empty store and fresh counters.
    FakeRegistry() { Registry::Install(this); }
    ~FakeRegistry() override { Registry::Install(nullptr); }

    bool SetText(RegistryRoot root, const std::string& key, const std::string& name,
                 const std::string& value, std::string* error) override {
        if (++setCalls == failSetAt) {
            if (error)
                *error = "Access is denied";
            return false;
        }
        values[{root, Fold(key), Fold(name)}] = value;
        return true;
    }
    bool GetText(RegistryRoot root, const std::string& key, const std::string& name,
                 std::string* value) override {
        const auto found = values.find({root, Fold(key), Fold(name)});
        if (found == values.end())
            return false;
        *value = found->second;
        return true;
    }
    bool DeleteTree(RegistryRoot root, const std::string& key, std::string* error) override {
        const std::string folded = Fold(key);
        if (folded == Fold(failDelete)) {
            if (error)
                *error = "Access is denied";
            return false;
        }
        for (auto it = values.begin(); it != values.end();) {
            const std::string& k = std::get<1>(it->first);
            const bool below =
                std::get<0>(it->first) == root && (k == folded || k.rfind(folded + "\\", 0) == 0);
            it = below ? values.erase(it) : std::next(it);
        }
        deleted.push_back(key);
        return true;
    }
    void AnnounceAssociationChange() override { ++announcements; }

    // Reads under CurrentUser only; an empty name means the key's default value. A missing value
    // gives nullopt, which stays distinct from a value that is an empty string.
    std::optional<std::string> Value(const std::string& key, const std::string& name = "") {
        std::string value;
        if (!GetText(RegistryRoot::CurrentUser, key, name, &value))
            return std::nullopt;
        return value;
    }

    // Only A to Z change, so bytes of non-ASCII text stay as they are and still compare exactly.
    static std::string Fold(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> values;
    std::vector<std::string> deleted;
    int setCalls = 0;
    int failSetAt = 0;
    std::string failDelete;  // the key whose DeleteTree fails
    int announcements = 0;
};

// The default value of the extension key names the program key. The command key lies below the
// program key, so deleting the program key's tree takes the command with it.
constexpr char kExtensionKey[] = "Software\\Classes\\.kiv";
constexpr char kProgramKey[] = "Software\\Classes\\KIV.Loader.1";
constexpr char kCommandKey[] = "Software\\Classes\\KIV.Loader.1\\shell\\open\\command";

// The options go in unchanged between the quoted path and "%1", so they bring their own trailing
// blank: "-d " gives `"...exe" -d "%1"`, and empty options leave just one blank.
TEST(WindowsAssociation, OpenCommandQuotesThePathAndTheOpenedFile) {
    struct {
        const char* path;
        const char* options;
        const char* expected;
    } const cases[] = {
        {"C:\\KIV\\kivloader.exe", "", "\"C:\\KIV\\kivloader.exe\" \"%1\""},
        {"C:\\Program Files\\KIV\\kivloader.exe", "-d ",
         "\"C:\\Program Files\\KIV\\kivloader.exe\" -d \"%1\""},
        {"\\\\server\\share\\kivloader.exe", "-d -l ",
         "\"\\\\server\\share\\kivloader.exe\" -d -l \"%1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenCommandValue(c.path, c.options), c.expected);
    }
}

// Registers with "kiv" and unregisters with ".kiv", so both spellings must lead to the same key.
TEST(WindowsAssociation, RegisterWritesExtensionProgramAndCommandAndUnregisterRemovesThem) {
    FakeRegistry registry;
    ASSERT_TRUE(RegisterFileType("kiv", "KIV.Loader.1", "C:\\Apps\\kivloader.exe", "-l "));
    EXPECT_EQ(registry.Value(kExtensionKey), "KIV.Loader.1");
    EXPECT_EQ(registry.Value(kProgramKey), "KIV Loader archive");
    EXPECT_EQ(registry.Value(kCommandKey), "\"C:\\Apps\\kivloader.exe\" -l \"%1\"");
    // Exactly the three values checked above; a further value written by registration would fail
    // here.
    EXPECT_EQ(registry.values.size(), 3u);
    EXPECT_EQ(registry.announcements, 1);

    // Two trees go, the extension's and the program's, but the change is announced once, which
    // brings the total to 2.
    UnregisterFileType(".kiv");
    EXPECT_TRUE(registry.values.empty());
    EXPECT_EQ(registry.announcements, 2);
}

// Unregistering follows the extension's current value rather than a remembered program id. After
// the takeover that value is "Other.Tool", so that tree is removed and the KIV.Loader.1 keys stay.
TEST(WindowsAssociation, UnregisterRemovesWhatTheExtensionNamesNow) {
    FakeRegistry registry;
    ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "C:\\kivloader.exe", ""));
    // Another program took the extension over since.
    ASSERT_TRUE(
        registry.SetText(RegistryRoot::CurrentUser, kExtensionKey, "", "Other.Tool", nullptr));
    ASSERT_TRUE(registry.SetText(RegistryRoot::CurrentUser, "Software\\Classes\\Other.Tool\\shell",
                                 "", "x", nullptr));
    UnregisterFileType(".kiv");
    EXPECT_FALSE(registry.Value(kExtensionKey));
    EXPECT_FALSE(registry.Value("Software\\Classes\\Other.Tool\\shell"));
    EXPECT_EQ(registry.Value(kProgramKey), "KIV Loader archive") << "not named, so left alone";
}

// The extension's value is the only lead to a program key. Without it there is no deletion and no
// announcement, even though the program key exists.
TEST(WindowsAssociation, WithoutTheExtensionNothingIsRemoved) {
    FakeRegistry registry;
    ASSERT_TRUE(registry.SetText(RegistryRoot::CurrentUser, kProgramKey, "", "kept", nullptr));
    UnregisterFileType(".kiv");
    EXPECT_TRUE(registry.deleted.empty());
    EXPECT_EQ(registry.Value(kProgramKey), "kept");
    EXPECT_EQ(registry.announcements, 0);
}

// Each row spoils one argument of an otherwise valid call. A backslash would turn one key into two
// levels, and a quote would end the quoted part of the command early. "." counts as empty because
// the leading dot is not part of the name.
TEST(WindowsAssociation, WhatCannotBeExpressedIsRefusedWithNothingWritten) {
    struct {
        const char* label;
        const char* extension;
        const char* programId;
        const char* path;
        const char* options;
    } const cases[] = {
        {"empty extension", ".", "KIV.Loader.1", "C:\\k.exe", ""},
        {"blank in extension", ".k v", "KIV.Loader.1", "C:\\k.exe", ""},
        {"key separator in extension", ".a\\b", "KIV.Loader.1", "C:\\k.exe", ""},
        {"empty program id", ".kiv", "", "C:\\k.exe", ""},
        {"key separator in program id", ".kiv", "KIV\\Loader", "C:\\k.exe", ""},
        {"empty path", ".kiv", "KIV.Loader.1", "", ""},
        {"quote in path", ".kiv", "KIV.Loader.1", "C:\\a\"b.exe", ""},
        {"quote in options", ".kiv", "KIV.Loader.1", "C:\\k.exe", "-d \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeRegistry registry;
        EXPECT_FALSE(RegisterFileType(c.extension, c.programId, c.path, c.options));
        EXPECT_TRUE(registry.values.empty());
        EXPECT_EQ(registry.announcements, 0);
    }
}

// Registration writes three values, so failing write 1, 2 and 3 in turn covers every point where
// it can stop. In each case the extension must end up without a value, since it would otherwise
// point to a program that is not fully there.
TEST(WindowsAssociation, AFailedWriteNeverLeavesTheExtensionNamingAMissingProgram) {
    for (int failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
        FakeRegistry registry;
        registry.failSetAt = failAt;
        EXPECT_FALSE(RegisterFileType(".kiv", "KIV.Loader.1", "C:\\kivloader.exe", ""));
        EXPECT_FALSE(registry.Value(kExtensionKey));
        EXPECT_EQ(registry.announcements, 0);
    }
}

TEST(WindowsAssociation, AnExtensionKeyThatCannotBeDeletedKeepsTheAssociationWhole) {
    FakeRegistry registry;
    ASSERT_TRUE(RegisterFileType(".kiv", "KIV.Loader.1", "C:\\kivloader.exe", ""));
    registry.failDelete = kExtensionKey;
    std::string error;
    EXPECT_FALSE(UnregisterFileType(".kiv", &error));
    EXPECT_EQ(error, std::string("Unable to delete HKEY_CURRENT_USER\\") + kExtensionKey +
                         ": Access is denied");
    EXPECT_EQ(registry.values.size(), 3u) << "nothing was removed";

    registry.failDelete = kProgramKey;
    EXPECT_TRUE(UnregisterFileType(".kiv")) << "without the extension's key nothing opens with it";
    EXPECT_FALSE(registry.Value(kExtensionKey));
}

// A usable root is absolute and comes back with one trailing separator, added if it was missing.
// Otherwise the root is built from SystemRoot, whose own trailing separator must not be doubled:
// "C:\WinDir\" gives "C:\WinDir\Microsoft.NET\Framework64\".
TEST(WindowsRuntimeRoot, TheRegistrysInstallRootElseTheSystemFolder) {
    struct {
        const char* label;
        std::optional<std::string> installRoot;
        const char* expected;
    } const cases[] = {
        {"with separator", "D:\\Runtime\\Framework64\\", "D:\\Runtime\\Framework64\\"},
        {"separator added", "D:\\Runtime\\Framework64", "D:\\Runtime\\Framework64\\"},
        {"relative value ignored", "Framework64", "C:\\WinDir\\Microsoft.NET\\Framework64\\"},
        {"no value", std::nullopt, "C:\\WinDir\\Microsoft.NET\\Framework64\\"},
    };
    const char* current = std::getenv("SystemRoot");
    // Copied because the pointer from getenv may no longer hold after setenv. The optional keeps
    // an unset variable apart from an empty one.
    const std::optional<std::string> saved =
        current ? std::optional<std::string>(current) : std::nullopt;
    setenv("SystemRoot", "C:\\WinDir\\", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeRegistry registry;
        // The runtime's value is stored under LocalMachine, unlike the association keys. A row
        // with nullopt leaves the registry empty.
        if (c.installRoot)
            registry.SetText(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\.NETFramework",
                             "InstallRoot", *c.installRoot, nullptr);
        EXPECT_EQ(DefaultRuntimeRoot(), c.expected);
    }
    // The environment belongs to the whole process, so later tests get the former state back,
    // including a variable that was not set at all.
    if (saved)
        setenv("SystemRoot", saved->c_str(), 1);
    else
        unsetenv("SystemRoot");
}

}  // namespace

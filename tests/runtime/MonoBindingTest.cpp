/*
 * Checks how the runtime library is opened, how mscorlib.dll is located and how a bind lasts for
 * the process. The first two tests walk tables of cases and name the current row in a trace, so a
 * failure shows its inputs. The last one runs a fixed sequence in a child process: a failed bind,
 * a successful one, then a repeat.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/mono/MonoBinding.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// MONO_PATH's separator, the system's PATH separator.
#ifdef _WIN32
const std::string kSep = ";";
#else
const std::string kSep = ":";
#endif

TEST(MonoLibrary, OpensTheLibraryAndResolvesEveryFunction) {
    const struct {
        std::string path;
        HRESULT expected;
    } cases[] = {
#ifdef _WIN32
        {"C:\\nonexistent\\libmonosgen-2.0.dll", HRESULT_MOD_NOT_FOUND},
        {"kernel32.dll", HRESULT_PROC_NOT_FOUND},  // a library, but not the runtime
#else
        {"/nonexistent/libmonosgen-2.0.so.1", HRESULT_MOD_NOT_FOUND},
        {"libz.so.1", HRESULT_PROC_NOT_FOUND},  // a library, but not the runtime
#endif
        {KIV_RUNTIME_LIBRARY_DEFAULT, S_OK},
    };
    // Each row ends differently: no such file, a library that loads but lacks the functions, and
    // the configured default that has them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<MonoLibrary> library;
        EXPECT_EQ(MonoLibrary::Open(c.path, &library), c.expected);
        EXPECT_EQ(library != nullptr, SUCCEEDED(c.expected));
        if (!library)
            continue;
#define KIV_EXPECT_BOUND(name) EXPECT_NE(library->Api().name, nullptr) << #name;
        // The list macro applies the check to each function name it holds, so a function added
        // there is checked here too.
        KIV_MONO_FUNCTIONS(KIV_EXPECT_BOUND)
#undef KIV_EXPECT_BOUND
    }
}

TEST(MonoLibrary, FrameworkIsFoundWhereTheRuntimeLooks) {
    TempDir temp;
    const std::string root = temp / "root";
    const std::string other = temp / "other";
    const std::string empty = temp / "empty";
    std::filesystem::create_directories(root + "/mono/4.5");
    std::filesystem::create_directories(other);
    std::filesystem::create_directories(empty + "/mono/4.5/mscorlib.dll");  // a folder, not a file
    WriteFile(root + "/mono/4.5/mscorlib.dll", "MZ");
    WriteFile(other + "/mscorlib.dll", "MZ");

    // The root is searched under mono/4.5, while a MONO_PATH folder holds mscorlib.dll directly.
    // The doubled separator makes an empty element, which must not stop the search before it
    // reaches `other`.
    const struct {
        const char* rootDir;
        std::string monoPath;
        bool usesMonoPath;
        bool present;
    } cases[] = {
        {root.c_str(), "", false, true},
        {empty.c_str(), "", false, false},
        {nullptr, "", false, false},
        {"", "", false, false},
        {empty.c_str(), "/nonexistent" + kSep + kSep + other, true, true},
        {empty.c_str(), "/nonexistent" + kSep + empty, true, false},
        {root.c_str(), "/nonexistent", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("root ") + (c.rootDir ? c.rootDir : "(none)") + ", MONO_PATH " +
                     (c.usesMonoPath ? c.monoPath : "(none)"));
        EXPECT_EQ(FrameworkPresent(c.rootDir, c.usesMonoPath ? c.monoPath.c_str() : nullptr),
                  c.present);
    }
}

// The first successful bind lasts for the process, so this runs in a process of its own.
TEST(MonoLibraryDeathTest, BindsOncePerProcessAndRetriesAfterFailure) {
    // The threadsafe style runs the test program again for the child, so no bind made by an
    // earlier test is present in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The number returned becomes the child's exit code and tells which step failed.
    auto bindSequence = [] {
        const MonoApi* api = nullptr;
        setenv("KIV_RUNTIME_LIBRARY", "/nonexistent/libmono.so", 1);
        if (BindMono(&api) != HRESULT_MOD_NOT_FOUND || api)
            return 1;
        unsetenv("KIV_RUNTIME_LIBRARY");
        if (BindMono(&api) != S_OK || !api)
            return 2;
        if (!api->mono_assembly_getrootdir())
            return 3;
        const MonoApi* again = nullptr;
        // The variable names a missing library again, so a second real attempt would fail; S_OK
        // with the same pointer shows that the first bind was kept.
        setenv("KIV_RUNTIME_LIBRARY", "/nonexistent/libmono.so", 1);
        if (BindMono(&again) != S_OK || again != api)
            return 4;
        return 0;
    };
    EXPECT_EXIT(std::_Exit(bindSequence()), testing::ExitedWithCode(0), "");
}

}  // namespace

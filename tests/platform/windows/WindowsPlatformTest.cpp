// Tests of the Windows twins of the OS layer, run under Wine: files, temporary files, named file
// mappings, programs, libraries, the registry, console events and message boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Leftovers.h"
#include "platform/Programs.h"
#include "platform/Registry.h"
#include "platform/SharedLibrary.h"
#include "platform/SharedMemory.h"
#include "platform/TempFile.h"
#include "platform/Text.h"
#include "platform/windows/Win32.h"
#include "tests/support/TempDir.h"

using namespace kiv;

namespace {

// Gives the bare names in the order the iterator yields them, which is unspecified. Callers
// therefore compare the whole list where one entry is expected, and otherwise just count.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// ---- Files ------------------------------------------------------------------------------------

TEST(WindowsFiles, ReplaceFileSwapsTheContentAndLeavesNothingBeside) {
    // Writes the same path three times: create, overwrite, then overwrite with nothing. The
    // listing after each step shows that whatever the replacement needs on the way is gone once
    // the call returns.
    TempDir dir;
    const std::string path = dir / "settings.xml";
    struct {
        const char* label;
        std::string bytes;
    } const steps[] = {{"new file", "first"}, {"replaced", "second, longer"}, {"emptied", ""}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        std::string error;
        ASSERT_TRUE(ReplaceFile(path, step.bytes, &error)) << error;
        std::string read;
        ASSERT_TRUE(ReadWholeFile(path, &read, &error)) << error;
        EXPECT_EQ(read, step.bytes);
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"settings.xml"});
    }
}

TEST(WindowsFiles, ReplaceFileRefusesReadOnlyFilesAndFoldersAndKeepsThem) {
    TempDir dir;
    const std::string locked = dir / "locked.txt";
    ASSERT_TRUE(ReplaceFile(locked, "keep me"));
    // The attribute can be set only on an existing file, so the content goes in first.
    ASSERT_TRUE(SetFileAttributesW(Widen(locked).c_str(), FILE_ATTRIBUTE_READONLY));
    std::filesystem::create_directory(dir / "folder");

    for (const std::string& target : {locked, dir / "folder"}) {
        SCOPED_TRACE(target);
        std::string error;
        EXPECT_FALSE(ReplaceFile(target, "new", &error));
        EXPECT_FALSE(error.empty());
    }
    std::string read;
    ASSERT_TRUE(ReadWholeFile(locked, &read));
    EXPECT_EQ(read, "keep me");
    // DeleteFile refuses a read-only file, so the attribute is lifted again before the folder is
    // cleared away.
    SetFileAttributesW(Widen(locked).c_str(), FILE_ATTRIBUTE_NORMAL);
    // The two entries are locked.txt and the folder; a third would be a leftover of a refused
    // replacement.
    EXPECT_EQ(FolderNames(dir.Path()).size(), 2u) << "no file written aside was left";
}

TEST(WindowsFiles, CreateNewFileNeverReplacesAndReportsMissingFolders) {
    TempDir dir;
    const std::string path = dir / "policy.config";
    EXPECT_EQ(CreateNewFile(path, "one"), NewFileResult::Created);
    // The file exists now, so "two" must not reach the disk; the read below still finds "one".
    EXPECT_EQ(CreateNewFile(path, "two"), NewFileResult::Exists);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(path, &read));
    EXPECT_EQ(read, "one");

    std::string error;
    // A missing parent folder is Failed, not Exists, and the call does not create the folder: the
    // listing below holds the first file alone.
    EXPECT_EQ(CreateNewFile(dir / "missing\\policy.config", "x", 0666, &error),
              NewFileResult::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"policy.config"});
}

TEST(WindowsFiles, ReadingAMissingFileTellsTheSystemsReason) {
    TempDir dir;
    // The marker text shows that a failed read leaves the caller's string as it was.
    std::string bytes = "untouched", error;
    EXPECT_FALSE(ReadWholeFile(dir / "absent.kiv", &bytes, &error));
    EXPECT_EQ(bytes, "untouched");
    EXPECT_EQ(error, SystemErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(error.empty());
    // Windows ends its own message texts with a period and a line break; these two checks require
    // that both are gone.
    EXPECT_NE(error.back(), '.');
    EXPECT_NE(error.back(), '\n');
}

TEST(WindowsFiles, ReadRegularFileRefusesDevicesAndFilesOverTheLimit) {
    TempDir dir;
    ASSERT_TRUE(ReplaceFile(dir / "small.xml", "<a/>"));
    std::string bytes, error;
    // "<a/>" is 4 bytes long, so a limit of 4 still reads it and a limit of 3 refuses it: the
    // limit itself is allowed.
    EXPECT_EQ(ReadRegularFile(dir / "small.xml", 4, &bytes, &error), ReadResult::Read);
    EXPECT_EQ(bytes, "<a/>");
    EXPECT_EQ(ReadRegularFile(dir / "small.xml", 3, &bytes, &error), ReadResult::TooLarge);
    EXPECT_EQ(error, "Larger than the limit of 3 bytes");
    // NUL can be opened, but it is a device; it is refused for its kind, whatever the limit.
    EXPECT_EQ(ReadRegularFile("NUL", 1000, &bytes, &error), ReadResult::Failed);
    EXPECT_EQ(error, "Not a regular file");
}

// The lock's holder keeps its handle until the process ends; a second handle, as another process
// would have, waits for it only as long as it is told.
TEST(WindowsFiles, TheLockIsWaitedForOnlyAsLongAsTold) {
    TempDir dir;
    const std::string lock = dir / "install.lock";
    ASSERT_EQ(HoldLockUntilExit(lock, std::chrono::milliseconds(0)), LockResult::Held);
    // A steady clock does not jump when the system time is set, so the measured wait is the real
    // one.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HoldLockUntilExit(lock, std::chrono::milliseconds(300)), LockResult::Busy);
    // The wait has to last the full 300 ms. There is no upper bound, because a busy machine may
    // come back later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    std::string error;
    // Waiting cannot help when the folder is missing, so the answer is Failed and not Busy.
    EXPECT_EQ(HoldLockUntilExit(dir / "missing\\install.lock", std::chrono::seconds(1), &error),
              LockResult::Failed);
    EXPECT_FALSE(error.empty());
}

TEST(WindowsFiles, CurrentDirectoryFollowsChangeDirectory) {
    TempDir dir;
    // The current directory belongs to the whole process. It is put back at the end, since later
    // tests would otherwise start elsewhere and Windows does not remove a folder that is a
    // process's current directory.
    const std::string before = CurrentDirectory();
    ASSERT_FALSE(before.empty());
    std::string error;
    ASSERT_TRUE(ChangeDirectory(dir.Path(), &error)) << error;
    // Compares the folders themselves, so a different spelling of the same path, in case or
    // slashes, does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(CurrentDirectory(), dir.Path()));
    EXPECT_FALSE(ChangeDirectory(dir / "no-such-folder", &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(ChangeDirectory(before));
}

// ---- Temporary files and leftovers --------------------------------------------------------------

TEST(WindowsTempFiles, ANewFileIsNotedUntilItIsRemoved) {
    TempDir dir;
    std::string path;
    std::error_code error;
    std::FILE* file = CreateTemporaryFile(dir.Path(), "kiv", &path, &error);
    ASSERT_NE(file, nullptr) << error.message();
    // The name consists of the prefix, the process id and six more characters: for process 1234 it
    // starts with "kiv.1234.". The id is what later ties the file to its owner.
    const std::string start = dir.Path() + "\\kiv." + std::to_string(GetCurrentProcessId()) + ".";
    ASSERT_EQ(path.substr(0, start.size()), start);
    EXPECT_EQ(path.size(), start.size() + 6);
    // The note belongs to the path and not to the open stream: it survives the fclose below and
    // goes with RemoveTemporaryFile.
    EXPECT_TRUE(IsNotedLeftover(LeftoverKind::File, path));
    ASSERT_GE(std::fputs("<configuration/>", file), 0);
    std::fclose(file);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(path, &read));
    EXPECT_EQ(read, "<configuration/>");

    EXPECT_TRUE(RemoveTemporaryFile(path, &error));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(IsNotedLeftover(LeftoverKind::File, path));
    EXPECT_TRUE(RemoveTemporaryFile(path, &error)) << "gone already counts as removed";
}

// A child that runs until its owner goes: the command processor reading a pipe that only the
// owner can close.
class RunningChild {
  public:
    // If a step fails, pid stays 0. The test checks that before it goes on, and the destructor
    // then leaves the process handles alone.
    RunningChild() {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE read = nullptr;
        if (!CreatePipe(&read, &m_write, &inheritable, 0))
            return;
        // Takes our end out of the inheritance that the pipe was created with. If the child held a
        // copy of the write end, closing ours would not end its input and it would keep running.
        SetHandleInformation(m_write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        // With this flag the three standard handles are all taken from the structure, so output
        // and error have to be filled in too.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // CreateProcessW may write into the command line, so it must be an array and not a
        // literal. The switch /k keeps the command processor reading input after it has started.
        wchar_t command[] = L"cmd.exe /q /k";
        if (CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &m_process))
            pid = static_cast<long>(m_process.dwProcessId);
        // The child has its own copy of the read end by now.
        CloseHandle(read);
    }
    ~RunningChild() {
        CloseHandle(m_write);  // end of input: the command processor ends
        if (pid > 0) {
            // The pipe is closed before this wait: in the other order the child would still be
            // waiting for input and the wait would take its full ten seconds. The limit keeps a
            // stuck child from hanging the tests.
            WaitForSingleObject(m_process.hProcess, 10000);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
    }
    long pid = 0;

  private:
    HANDLE m_write = nullptr;
    PROCESS_INFORMATION m_process = {};
};

TEST(WindowsTempFiles, AbandonedFilesGoAndThoseOfRunningProcessesStay) {
    TempDir dir;
    const std::string self = std::to_string(GetCurrentProcessId());
    // Lives until the test ends, so its id stays in use while the folder is swept.
    RunningChild child;
    ASSERT_GT(child.pid, 0);
    const std::string running = "kiv." + std::to_string(child.pid) + ".abcdef";
    // 999999 is no process id on Windows (ids are multiples of four).
    struct {
        // Points to a literal or into `running`, which therefore has to outlive the table.
        const char* name;
        bool removed;
    } const cases[] = {
        {"kiv.999999.abcdef", true},     // its process has ended
        {running.c_str(), false},        // its process runs
        {"other.999999.abcdef", false},  // another prefix
        {"kiv.999999.abc", false},       // not the pattern
    };
    for (const auto& c : cases)
        ASSERT_TRUE(ReplaceFile(dir / c.name, "x"));
    std::string held;
    std::error_code error;
    std::FILE* file = CreateTemporaryFile(dir.Path(), "kiv", &held, &error);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // It carries this process's id but was not noted by it. Ids are used again, so the id alone
    // does not show that the file is ours.
    const std::string reused = dir / ("kiv." + self + ".zzzzzz");  // an earlier process's
    ASSERT_TRUE(ReplaceFile(reused, "x"));

    // Two of the six files go: the one of process 999999 and the one with our id that we did not
    // create. The child's file, the other prefix, the short suffix and our noted file stay.
    EXPECT_EQ(RemoveAbandonedTemporaryFiles(dir.Path(), "kiv"), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::exists(held)) << "this process's own file stays";
    EXPECT_FALSE(std::filesystem::exists(reused));
    RemoveTemporaryFile(held);
}

TEST(WindowsLeftovers, NotedFilesAreRemovedOnRequest) {
    TempDir dir;
    const std::string path = dir / "noted.tmp";
    ASSERT_TRUE(ReplaceFile(path, "x"));
    // A file that was not made by CreateTemporaryFile can be noted as well; the path is all that
    // counts.
    ASSERT_TRUE(NoteLeftover(LeftoverKind::File, path));
    EXPECT_TRUE(IsNotedLeftover(LeftoverKind::File, path));
    RemoveNotedLeftovers();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(IsNotedLeftover(LeftoverKind::File, path));
    // A path of 300 characters is refused instead of cut, as a shortened path would name another
    // file. Noting can thus fail, and the result tells.
    EXPECT_FALSE(NoteLeftover(LeftoverKind::File, std::string(300, 'x'))) << "too long";
}

TEST(WindowsText, TheProgramsCodePageIsUtf8) {
    // The manifest every program gets (platform/windows/Utf8.rc).
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    struct {
        const char* label;
        std::string ansi;
        std::u16string wide;
    } const cases[] = {
        {"ascii", "Tool.kiv", u"Tool.kiv"},
        {"latin", "T\xC3\xBCr.kiv", u"T\u00FCr.kiv"},
        {"beyond any single-byte code page", "\xE2\x82\xAC \xF0\x9F\x98\x80", u"\u20AC \U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AnsiToUtf16(c.ansi), c.wide);
        EXPECT_EQ(Utf16ToAnsi(c.wide), c.ansi);
    }
    // A file whose name no single-byte code page holds is written and read by that name.
    TempDir dir;
    // The three bytes E2 82 AC are the euro sign in UTF-8. The last check looks for the single
    // UTF-16 unit 20AC, so a name stored as three separate characters would be noticed.
    const std::string path = dir / "\xE2\x82\xAC.kiv";
    ASSERT_TRUE(ReplaceFile(path, "euro"));
    std::string read;
    ASSERT_TRUE(ReadWholeFile(path, &read));
    EXPECT_EQ(read, "euro");
    // The system holds it under the UTF-16 name.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(AnsiToUtf16(dir.Path())) /
                                        std::filesystem::path(u"\u20AC.kiv")));
}

TEST(WindowsProcesses, ProcessHasEndedOnlyForIdsOfNoProcess) {
    EXPECT_FALSE(ProcessHasEnded(static_cast<long>(GetCurrentProcessId())));
    // Zero and negative numbers answer false: true is kept for a positive id that no process has.
    EXPECT_FALSE(ProcessHasEnded(0));
    EXPECT_FALSE(ProcessHasEnded(-5));
    EXPECT_TRUE(ProcessHasEnded(999999));
}

// ---- Named file mappings ---------------------------------------------------------------------

TEST(WindowsSharedMemory, APublishedBlockIsFoundByNameWithItsExactSize) {
    const std::string fixedName = "KIVLoaderTest|block";
    const std::string name = ProcessSharedMemoryName(fixedName);
    // "Local\" puts the object into the session's namespace. The 16 characters after the process
    // id cannot be worked out from the fixed name, so a reader has to look the block up through
    // MapPublishedBlock.
    const std::string start =
        "Local\\" + fixedName + "." + std::to_string(GetCurrentProcessId()) + ".";
    ASSERT_EQ(name.substr(0, start.size()), start);
    EXPECT_EQ(name.size(), start.size() + 16);
    EXPECT_EQ(ProcessSharedMemoryName(fixedName), name) << "the suffix is drawn once";

    std::error_code error;
    // Mappings come in whole pages, so 4099 bytes take up two pages of 4096. A reader that took
    // the size from the mapped region would see 8192 instead of 4099.
    SharedMemoryObject object = SharedMemoryObject::Create(name, 4099, &error);
    ASSERT_TRUE(object.IsValid()) << error.message();
    SharedMemoryView view = SharedMemoryView::Map(object, 4099, &error);
    ASSERT_TRUE(view.IsValid()) << error.message();
    // Bytes 4090 to 4098 are the last nine of the block, and they run across the page border at
    // 4096.
    std::memcpy(view.Address() + 4090, "published", 9);

    {
        // Starts from the fixed name alone, as a reader that does not know the full name must.
        const SharedMemoryView reader = MapPublishedBlock(fixedName, &error);
        ASSERT_TRUE(reader.IsValid()) << error.message();
        EXPECT_EQ(reader.Length(), 4099u);
        EXPECT_EQ(std::memcmp(reader.Address() + 4090, "published", 9), 0);
    }

    // Exclusive: a second object of the name is refused while the first lives.
    SharedMemoryObject second = SharedMemoryObject::Create(name, 16, &error);
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(error.value(), ERROR_ALREADY_EXISTS);

    // Both are let go before the lookup, because a named mapping can be found as long as a handle
    // to it is open.
    view.Reset();
    object.Reset();
    EXPECT_FALSE(MapPublishedBlock(fixedName, &error).IsValid()) << "the name went with it";
    EXPECT_TRUE(error);
}

// ---- Programs and libraries ------------------------------------------------------------------

TEST(WindowsPrograms, TheProgramKnowsItsOwnFile) {
    std::string path, error;
    ASSERT_TRUE(GetModuleFileName(&path, &error)) << error;
    // Ties the test to the file name of the test program: whoever renames the program has to
    // change it here too.
    EXPECT_EQ(std::filesystem::path(path).filename().string(), "platform_tests.exe");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_STREQ(OperatingSystemName(), "WINDOWS");
}

TEST(WindowsPrograms, FindProgramSearchesOnlyAbsoluteFoldersOfPath) {
    TempDir dir;
    ASSERT_TRUE(ReplaceFile(dir / "tool.exe", "MZ"));
    // Has room for the longest value Windows allows, 32767 characters and the terminator, so the
    // saved PATH is not cut.
    char previous[32768];
    const DWORD length = GetEnvironmentVariableA("PATH", previous, sizeof previous);
    // A relative folder finds nothing and is passed over in front of an absolute one. An entry
    // that already ends in a backslash does not get a second.
    struct {
        std::string path;
        std::string expected;
    } const cases[] = {
        {dir.Path(), dir / "tool.exe"},
        {"relative;" + dir.Path() + "\\", dir.Path() + "\\tool.exe"},
        {"relative", ""},
        {"", ""},
    };
    // The program is asked for with and without its extension.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SetEnvironmentVariableA("PATH", c.path.c_str());
        // Turns slashes into backslashes on both sides, so equal paths do not differ by their
        // separators.
        const auto preferred = [](const std::string& path) {
            return std::filesystem::path(path).make_preferred().string();
        };
        EXPECT_EQ(preferred(FindProgram("tool")), preferred(c.expected));
        EXPECT_EQ(preferred(FindProgram("tool.exe")), preferred(c.expected));
    }
    // Null removes the variable, which is how it was if the first call found no PATH.
    SetEnvironmentVariableA("PATH", length ? previous : nullptr);
}

TEST(WindowsPrograms, RunProgramAnswersTheExitCodeAndPassesArgumentsIntact) {
    TempDir dir;
    std::string self;
    ASSERT_TRUE(GetModuleFileName(&self));
    // The system's command processor writes what it was given into a file; its exit code is ours.
    const std::string out = dir / "out.txt";
    EXPECT_EQ(RunProgram({"cmd.exe", "/c", "exit 7"}), 7);
    EXPECT_EQ(RunProgram({"cmd.exe", "/c", "echo a b>" + out}), 0);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(out, &read));
    // The echo command ends its output with a line break, so just the first three characters are
    // compared.
    EXPECT_EQ(read.substr(0, 3), "a b");
    // Here -1 means that no program ran, be it a missing file or an empty list.
    EXPECT_EQ(RunProgram({dir / "no-such-program.exe"}), -1);
    EXPECT_EQ(RunProgram({}), -1);
}

TEST(WindowsLibraries, LoadResolvesAndMissingLibrariesAreNull) {
    std::unique_ptr<SharedLibrary> kernel =
        SharedLibrary::Load("kernel32.dll", SharedLibrary::Scope::Local);
    ASSERT_TRUE(kernel);
    // The resolved function is called and compared with the directly linked one, which shows that
    // the address fits the declared type and calling convention.
    DWORD(WINAPI * processId)() = nullptr;
    ASSERT_TRUE(kernel->Resolve("GetCurrentProcessId", &processId));
    EXPECT_EQ(processId(), GetCurrentProcessId());
    // Starts as a non-null marker, so the null found afterwards must have been written by the
    // failing Resolve.
    int (*missing)() = reinterpret_cast<int (*)()>(1);
    EXPECT_FALSE(kernel->Resolve("NoSuchFunctionAnywhere", &missing));
    EXPECT_EQ(missing, nullptr);

    EXPECT_FALSE(SharedLibrary::Load("no-such-library-kiv.dll", SharedLibrary::Scope::Global));
    EXPECT_NE(FindLoadedSymbol("GetTickCount"), nullptr) << "found in a loaded module";
    EXPECT_EQ(FindLoadedSymbol("NoSuchFunctionAnywhere"), nullptr);
}

// ---- Registry --------------------------------------------------------------------------------

TEST(WindowsRegistry, ValuesAreWrittenReadAndDeletedWithTheirKeys) {
    Registry& registry = Registry::Current();
    const std::string base = "Software\\KIVLoaderTests\\" + std::to_string(GetCurrentProcessId());
    std::string error;
    // None of these keys exists yet, so SetText has to make the missing ones on the way down.
    ASSERT_TRUE(registry.SetText(RegistryRoot::CurrentUser, base + "\\shell\\open\\command", "",
                                 "\"C:\\a b\\kivloader.exe\" \"%1\"", &error))
        << error;
    ASSERT_TRUE(registry.SetText(RegistryRoot::CurrentUser, base, "Named", "caf\xC3\xA9", &error));
    std::string value;
    ASSERT_TRUE(
        registry.GetText(RegistryRoot::CurrentUser, base + "\\shell\\open\\command", "", &value));
    EXPECT_EQ(value, "\"C:\\a b\\kivloader.exe\" \"%1\"");
    ASSERT_TRUE(registry.GetText(RegistryRoot::CurrentUser, base, "Named", &value));
    EXPECT_EQ(AnsiToUtf16(value), u"caf\u00E9");
    EXPECT_FALSE(registry.GetText(RegistryRoot::CurrentUser, base, "Absent", &value));

    // One call removes the key with its values and the nested keys below it, as the following read
    // shows.
    EXPECT_TRUE(registry.DeleteTree(RegistryRoot::CurrentUser, base, &error)) << error;
    EXPECT_FALSE(
        registry.GetText(RegistryRoot::CurrentUser, base + "\\shell\\open\\command", "", &value));
    EXPECT_TRUE(registry.DeleteTree(RegistryRoot::CurrentUser, base)) << "absent counts as done";
    registry.DeleteTree(RegistryRoot::CurrentUser, "Software\\KIVLoaderTests");
}

// ---- Console events --------------------------------------------------------------------------

std::atomic<int> seenEvent{-1};
std::atomic<DWORD> seenOnThread{0};

bool RecordEvent(int event) {
    // The thread id is stored before the event. The test waits for the event, so once it sees
    // that, the id is there as well.
    seenOnThread = GetCurrentThreadId();
    seenEvent = event;
    return true;  // handled: the process goes on
}

TEST(WindowsConsole, ABreakEventReachesTheHandlerOnAnotherThread) {
    ASSERT_TRUE(AddConsoleControlHandler(RecordEvent));
    EXPECT_TRUE(AddConsoleControlHandler(RecordEvent)) << "the same handler again";
    // No console event has the number -1: Ctrl+C is 0 and Ctrl+Break is 1.
    seenEvent = -1;
    // Group 0 means the processes that share this console, this one included. The handler has to
    // be in place by now, since Ctrl+Break would end the process by default.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        // Read before the handler is removed, as another system call may change the last error.
        const DWORD reason = GetLastError();
        RemoveConsoleControlHandler(RecordEvent);
        GTEST_SKIP() << "no console to raise events in: " << SystemErrorText(reason);
    }
    // Waits at most 500 times 10 ms, that is 5 seconds, because the event arrives at its own time.
    for (int i = 0; i < 500 && seenEvent.load() < 0; ++i)
        Sleep(10);
    EXPECT_EQ(seenEvent.load(), CTRL_BREAK_EVENT);
    // Windows runs console handlers on a thread of its own, which is why the two recorded values
    // are atomic.
    EXPECT_NE(seenOnThread.load(), GetCurrentThreadId());
    RemoveConsoleControlHandler(RecordEvent);
}

// ---- Message boxes ---------------------------------------------------------------------------

// Finds the box by its caption, reads its text and presses OK, as a user would.
struct BoxCloser {
    std::wstring caption;
    // Set after `text` has been filled, so whoever sees it true may read the text.
    std::atomic<bool> found{false};
    std::wstring text;
    std::thread thread;

    explicit BoxCloser(std::wstring title) : caption(std::move(title)) {
        // MessageBox holds its caller until the box is closed, so the search has to be running on
        // another thread before the box opens.
        thread = std::thread([this] {
            // Gives up after 3000 tries 10 ms apart, about 30 seconds, so that the join returns
            // even when no box appears.
            for (int i = 0; i < 3000 && !found; ++i) {
                if (HWND box = FindWindowW(nullptr, caption.c_str())) {
                    wchar_t buffer[512] = {};
                    // The text is the box's static control (id 0xFFFF).
                    GetDlgItemTextW(box, 0xFFFF, buffer, 512);
                    text = buffer;
                    found = true;
                    // Posted and not sent, so this thread does not wait for the box to act. A
                    // click on OK gives the box the same command.
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                Sleep(10);
            }
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so it is joined here if
    // the test has not done so.
    ~BoxCloser() {
        if (thread.joinable())
            thread.join();
    }
};

TEST(WindowsDialogs, AScreenIsARealMessageBoxThatTheUserCloses) {
    // Without a buffer the call returns the size needed, or 0 if the variable is not set; the
    // value itself does not matter.
    if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0))
        GTEST_SKIP() << "no display (run under Xvfb)";
    BoxCloser closer(L"KIV box test");
    Dialogs::Current().MessageBox("Version 1.0a\nline two", "KIV box test", BoxIcon::Information);
    // The join comes before the checks: once the thread has ended, `text` can no longer change.
    closer.thread.join();
    EXPECT_TRUE(closer.found) << "a window with the caption appeared";
    EXPECT_EQ(closer.text, L"Version 1.0a\nline two");
}

}  // namespace

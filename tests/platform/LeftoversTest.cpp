// What a process holds goes when a termination signal ends it, and what ended processes left in
// the temporary folder goes with the next launch, while what running processes hold stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Leftovers.h"
#include "platform/SharedMemory.h"
#include "platform/TempFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

// No process has this id: it is above the largest the system hands out.
constexpr long kEndedProcess = 999999999;

constexpr char kTestBlock[] = "KIVLoader|test.leftovers";

TEST(Leftovers, ProcessHasEnded) {
    EXPECT_TRUE(ProcessHasEnded(kEndedProcess));
    EXPECT_FALSE(ProcessHasEnded(getpid()));
    EXPECT_FALSE(ProcessHasEnded(getppid()));
    EXPECT_FALSE(ProcessHasEnded(0));
    EXPECT_FALSE(ProcessHasEnded(-1));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(ProcessHasEnded(child));
}

TEST(Leftovers, TemporaryFilesOfEndedProcessesGoAndNothingElse) {
    TempDir folder;
    const std::string self = std::to_string(getpid());
    const std::string ended = std::to_string(kEndedProcess);
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"kiv." + ended + ".a1B2c3", true},
        {"kiv." + self + ".a1B2c3", true},  // an earlier holder of this id; this process holds none
        {"kiv.1.a1B2c3", false},            // a running process
        {"kiv." + std::to_string(getppid()) + ".a1B2c3", false},
        {"kiv." + ended + ".a1B2c", false},  // not a name the files are given
        {"kiv." + ended + ".a1B2c3d", false},
        {"kiv." + ended, false},
        {"kivx." + ended + ".a1B2c3", false},
        {"kiv.x" + ended + ".a1B2c3", false},
        {"other." + ended + ".a1B2c3", false},
    };
    int expected = 0;
    for (const auto& c : cases) {
        WriteFile(folder / c.name, "x");
        expected += c.removed;
    }
    // Only regular files: a folder or a link of that name is not the loader's.
    fs::create_directory(folder / ("kiv." + ended + ".folder"));
    fs::create_symlink(folder / cases[0].name, folder / ("kiv." + ended + ".linked"));
    // A file this process holds stays although it carries this process's id.
    std::string held;
    std::error_code error;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        CreateTemporaryFile(folder.Path(), "kiv", &held, &error), &std::fclose);
    ASSERT_TRUE(file) << error.message();
    EXPECT_EQ(fs::path(held).filename().string().rfind("kiv." + self + ".", 0), 0u) << held;

    EXPECT_EQ(RemoveAbandonedTemporaryFiles(folder.Path(), "kiv"), expected);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / ("kiv." + ended + ".folder")));
    EXPECT_TRUE(fs::is_symlink(folder / ("kiv." + ended + ".linked")));
    EXPECT_TRUE(fs::exists(held));

    EXPECT_TRUE(RemoveTemporaryFile(held));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(RemoveTemporaryFile(held)) << "a file that is gone already is gone";
    EXPECT_FALSE(IsNotedLeftover(LeftoverKind::File, held));
}

struct SignalCase {
    const char* what;
    int signal;
    bool ignoredBefore;  // the signal was ignored before the handlers were installed (nohup)
};

// A child makes a temporary file and a shared-memory object, installs the handlers and raises
// the signal itself (so nothing depends on timing); it writes the file's path and the object's
// name to `report` before.
TEST(Leftovers, TerminationSignalsRemoveWhatTheProcessHoldsAndEndItBySignal) {
    const SignalCase cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP under nohup", SIGHUP, true},
    };
    TempDir folder;
    // What the parent holds is the parent's: a child ended by a signal leaves it alone.
    std::string parentHeld;
    std::error_code parentError;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> parentFile(
        CreateTemporaryFile(folder.Path(), "kiv", &parentHeld, &parentError), &std::fclose);
    ASSERT_TRUE(parentFile) << parentError.message();
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            if (c.ignoredBefore)
                signal(c.signal, SIG_IGN);
            std::string path;
            std::error_code error;
            std::FILE* file = CreateTemporaryFile(folder.Path(), "kiv", &path, &error);
            SharedMemoryObject object =
                SharedMemoryObject::Create(ProcessSharedMemoryName(kTestBlock), 16, &error);
            if (!file || !object.IsValid())
                _exit(3);
            const std::string names = path + "\n" + object.Name() + "\n";
            if (write(report[1], names.data(), names.size()) != static_cast<ssize_t>(names.size()))
                _exit(4);
            close(report[1]);
            RemoveLeftoversOnTermination();
            raise(c.signal);
            _exit(0);  // only when the signal was ignored; nothing is removed then
        }
        close(report[1]);
        std::string names;
        char buffer[512];
        for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
            names.append(buffer, static_cast<std::size_t>(n));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const std::size_t split = names.find('\n');
        ASSERT_NE(split, std::string::npos) << "child status " << status;
        const std::string path = names.substr(0, split);
        const std::string object = names.substr(split + 1, names.size() - split - 2);
        if (c.ignoredBefore) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(fs::exists(path));
            EXPECT_TRUE(fs::exists("/dev/shm" + object));
            fs::remove(path);
            fs::remove("/dev/shm" + object);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_FALSE(fs::exists(path)) << path;
            EXPECT_FALSE(fs::exists("/dev/shm" + object)) << object;
        }
    }
    EXPECT_TRUE(fs::exists(parentHeld));
    EXPECT_TRUE(RemoveTemporaryFile(parentHeld));
}

TEST(Leftovers, NotedNamesAreForgottenWhenTheirOwnerRemovesThem) {
    const std::string name = ProcessSharedMemoryName(kTestBlock);
    {
        SharedMemoryObject object = SharedMemoryObject::Create(name, 8);
        ASSERT_TRUE(object.IsValid());
        EXPECT_TRUE(IsNotedLeftover(LeftoverKind::SharedMemory, name));
        EXPECT_FALSE(IsNotedLeftover(LeftoverKind::File, name));
    }
    EXPECT_FALSE(IsNotedLeftover(LeftoverKind::SharedMemory, name));

    // Names that cannot be noted are refused, not cut.
    EXPECT_FALSE(NoteLeftover(LeftoverKind::File, std::string(256, 'x')));
    EXPECT_FALSE(NoteLeftover(LeftoverKind::File, ""));
    EXPECT_TRUE(NoteLeftover(LeftoverKind::File, std::string(255, 'x')));
    ForgetLeftover(LeftoverKind::File, std::string(255, 'x'));
    EXPECT_FALSE(IsNotedLeftover(LeftoverKind::File, std::string(255, 'x')));
}

}  // namespace

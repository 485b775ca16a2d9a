// The checked whole-file read and the bounded install lock of the POSIX twin: what a hostile
// environment puts where a file is expected (a FIFO nobody writes, a device that never ends, a
// file larger than any real one) is refused at once, and a lock another process keeps is given
// up after the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

constexpr std::uint64_t kLimit = 1000;

// Ends the test process if a read or lock that must not block does block, so that a regression
// fails here instead of holding the whole suite up.
class Watchdog {
  public:
    Watchdog() { alarm(20); }
    ~Watchdog() { alarm(0); }
};

TEST(ReadRegularFile, ReadsRegularFilesUpToTheLimitAndRefusesTheRestAtOnce) {
    TempDir dir;
    WriteFile(dir / "small", "some bytes");
    WriteFile(dir / "empty", "");
    WriteFile(dir / "exact", std::string(kLimit, 'x'));
    WriteFile(dir / "over", std::string(kLimit + 1, 'x'));
    // A sparse file far beyond the limit: refused by its size, before anything is read.
    WriteFile(dir / "huge", "");
    std::filesystem::resize_file(dir / "huge", std::uint64_t{16} << 30);
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
    std::filesystem::create_symlink(dir / "small", dir / "to-small");

    const std::string tooLarge = "Larger than the limit of 1000 bytes";
    const struct {
        const char* name;
        ReadResult result;
        std::string bytesOrError;
    } cases[] = {
        {"small", ReadResult::Read, "some bytes"},
        {"empty", ReadResult::Read, ""},
        {"exact", ReadResult::Read, std::string(kLimit, 'x')},
        {"to-small", ReadResult::Read, "some bytes"},
        {"over", ReadResult::TooLarge, tooLarge},
        {"huge", ReadResult::TooLarge, tooLarge},
        {"folder", ReadResult::Failed, "Is a directory"},
        {"fifo", ReadResult::Failed, "Not a regular file"},
        {"to-fifo", ReadResult::Failed, "Not a regular file"},
        {"zero", ReadResult::Failed, "Not a regular file"},
        {"missing", ReadResult::Failed, "No such file or directory"},
    };
    const Watchdog watchdog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "unchanged", error;
        EXPECT_EQ(ReadRegularFile(dir / c.name, kLimit, &bytes, &error), c.result);
        if (c.result == ReadResult::Read) {
            EXPECT_EQ(bytes, c.bytesOrError);
        } else {
            EXPECT_EQ(error, c.bytesOrError);
            EXPECT_EQ(bytes, "unchanged");
        }
    }
    // A file whose size says nothing: the system's own, read to its end but never past the limit.
    std::string bytes, error;
    EXPECT_EQ(ReadRegularFile("/proc/self/status", 1u << 20, &bytes, &error), ReadResult::Read);
    EXPECT_NE(bytes.find("Pid:"), std::string::npos);
    EXPECT_EQ(ReadRegularFile("/proc/self/status", 10, &bytes, &error), ReadResult::TooLarge);
    EXPECT_EQ(error, "Larger than the limit of 10 bytes");
}

TEST(ReadWholeFile, HasNoLimitButRefusesWhatIsNoRegularFile) {
    TempDir dir;
    WriteFile(dir / "big", std::string(3 << 20, 'b'));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Watchdog watchdog;
    std::string bytes, error;
    ASSERT_TRUE(ReadWholeFile(dir / "big", &bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), 3u << 20);
    EXPECT_FALSE(ReadWholeFile(dir / "fifo", &bytes, &error));
    EXPECT_EQ(error, "Not a regular file");
    EXPECT_FALSE(ReadWholeFile("/dev/zero", &bytes, &error));
}

// A child that takes the lock of `path` and keeps it for `holdMs` (for ever when negative), then
// ends; its id, once it holds the lock.
pid_t HoldInChild(const std::string& path, int holdMs) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        if (holdMs < 0)
            pause();
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        _exit(0);
    }
    close(ready[1]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the child took the lock";
    close(ready[0]);
    return child;
}

void Reap(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(HoldLockUntilExit, WaitsForAnotherHolderOnlyAsLongAsItIsTold) {
    TempDir dir;
    const std::string lock = dir / "install.lock";
    using Clock = std::chrono::steady_clock;

    // Held for ever by someone else: given up after the wait, not before.
    const pid_t stuck = HoldInChild(lock, -1);
    auto start = Clock::now();
    EXPECT_EQ(HoldLockUntilExit(lock, std::chrono::milliseconds(300)), LockResult::Busy);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    kill(stuck, SIGKILL);
    Reap(stuck);

    // Let go during the wait: taken then, long before the wait is over.
    const pid_t brief = HoldInChild(lock, 200);
    start = Clock::now();
    EXPECT_EQ(HoldLockUntilExit(lock, std::chrono::seconds(60)), LockResult::Held);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    Reap(brief);

    // Now this process holds it: another process cannot take it until this one ends.
    const pid_t other = fork();
    if (other == 0) {
        // flock locks belong to the open file, which the child shares: a new open is another one.
        _exit(HoldLockUntilExit(lock, std::chrono::milliseconds(100)) == LockResult::Busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child found the lock busy";

    std::string error;
    EXPECT_EQ(HoldLockUntilExit(dir / "missing/install.lock", std::chrono::seconds(1), &error),
              LockResult::Failed);
    EXPECT_EQ(error, "No such file or directory");
}

// Files of any size, and files whose status gives no size at all, come back whole.
TEST(ReadWholeFile, ReadsRegularFilesOfAnySizeWhole) {
    const TempDir dir;
    for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 100000u}) {
        SCOPED_TRACE(size);
        std::string written(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            written[i] = static_cast<char>('a' + i % 26 + (i % 97 == 0 ? 100 : 0));
        const std::string path = dir / ("file" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << written;
        std::string read = "left over";
        std::string error;
        ASSERT_TRUE(ReadWholeFile(path, &read, &error)) << error;
        EXPECT_EQ(read, written);
    }
}

TEST(ReadWholeFile, ReadsAFileWithoutASizeToItsEnd) {
    // /proc's files say size 0; the maps of a test program run past the first guess of a page.
    std::string status, maps;
    ASSERT_TRUE(ReadWholeFile("/proc/self/status", &status));
    EXPECT_EQ(status.rfind("Name:", 0), 0u) << status;
    EXPECT_EQ(status.back(), '\n');
    ASSERT_TRUE(ReadWholeFile("/proc/self/maps", &maps));
    EXPECT_GT(maps.size(), 4096u);
    EXPECT_NE(maps.find("[stack]"), std::string::npos);
    EXPECT_EQ(maps.back(), '\n');
}

TEST(ReadWholeFile, AMissingFileOrAFolderIsNotRead) {
    const TempDir dir;
    std::string bytes, error;
    EXPECT_FALSE(ReadWholeFile(dir / "absent", &bytes, &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(ReadWholeFile(dir.Path(), &bytes, &error));
    EXPECT_EQ(error, "Is a directory");
}

}  // namespace

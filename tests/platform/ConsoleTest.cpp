/*
 * Raises signals in the test process and checks that they reach a registered control handler as
 * events, then checks how closed standard descriptors are filled. The handler runs on another
 * thread, so RecordAndHandle appends to a list under a lock and WaitForEvents blocks until enough
 * entries are there. Signal dispositions belong to the whole process, so each test that changes
 * them puts the defaults back. Cases that end a process or close its descriptors run in a child,
 * whose exit tells the result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Console.h"

using namespace kiv;

namespace {

struct Received {
    int event;
    std::thread::id thread;
};

std::mutex receivedLock;
std::condition_variable receivedChanged;
std::vector<Received> received;

bool RecordAndHandle(int event) {
    std::lock_guard<std::mutex> lock(receivedLock);
    received.push_back({event, std::this_thread::get_id()});
    receivedChanged.notify_all();
    return true;
}

// Gives up after ten seconds and returns a copy of whatever has arrived, so a lost event fails the
// caller's size check instead of hanging the run.
std::vector<Received> WaitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> lock(receivedLock);
    receivedChanged.wait_for(lock, std::chrono::seconds(10),
                             [&] { return received.size() >= count; });
    return received;
}

// A null new action makes sigaction report the current one without changing it.
void (*Disposition(int signal))(int) {
    struct sigaction current;
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST(ConsoleControl, SignalsReachTheHandlerOnItsOwnThread) {
    received.clear();
    ASSERT_TRUE(AddConsoleControlHandler(RecordAndHandle));
    EXPECT_FALSE(AddConsoleControlHandler([](int) { return true; })) << "one handler at a time";

    raise(SIGINT);
    raise(SIGQUIT);
    raise(SIGHUP);
    const std::vector<Received> events = WaitForEvents(3);

    ASSERT_EQ(events.size(), 3u);
    // In the order raised: SIGINT, SIGQUIT, SIGHUP. The comparison goes by position, so events
    // delivered out of order fail too.
    const int expected[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].event, expected[i]);
        EXPECT_NE(events[i].thread, std::this_thread::get_id());
    }

    // The second pass removes a handler that is already gone, which must leave the defaults in
    // place.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("remove, pass " + std::to_string(pass));
        RemoveConsoleControlHandler(RecordAndHandle);
        for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            EXPECT_EQ(Disposition(signal), SIG_DFL);
    }
}

TEST(ConsoleControl, SignalsClaimedByOthersAreLeftToThem) {
    signal(SIGHUP, SIG_IGN);
    ASSERT_TRUE(AddConsoleControlHandler(RecordAndHandle));
    EXPECT_EQ(Disposition(SIGHUP), SIG_IGN);
    EXPECT_NE(Disposition(SIGINT), SIG_DFL);
    RemoveConsoleControlHandler(RecordAndHandle);
    EXPECT_EQ(Disposition(SIGHUP), SIG_IGN);
    // Removal leaves SIGHUP ignored, so the test itself must restore it for tests that run later
    // in this process.
    signal(SIGHUP, SIG_DFL);
}

bool TraceAndDecline(int event) {
    std::fprintf(stderr, "declined event %d\n", event);
    return false;
}

TEST(ConsoleControlDeathTest, AnEventNotHandledTakesTheSignalsDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep gives the handler's thread time to decline the event and end the process. Should
    // that not happen, the child exits with 0 and the match on SIGTERM fails.
    EXPECT_EXIT(
        {
            AddConsoleControlHandler(TraceAndDecline);
            raise(SIGTERM);
            sleep(10);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "declined event 6");
}

// In a child that closes `closed` (a mask of 1 << descriptor), then calls the function: answers a
// mask of what went wrong there (see the bits below), 0 when all is right.
int StandardDescriptorFaults(int closed) {
    struct stat null;
    struct stat before[3];
    if (stat("/dev/null", &null) != 0)
        return 1 << 8;
    for (int fd = 0; fd < 3; ++fd)
        fstat(fd, &before[fd]);
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls here: the test process may have threads.
        for (int fd = 0; fd < 3; ++fd)
            if (closed & (1 << fd))
                close(fd);
        int faults = OpenClosedStandardDescriptors() ? 0 : 1 << 7;
        for (int fd = 0; fd < 3; ++fd) {
            struct stat now;
            const int flags = fcntl(fd, F_GETFL);
            if (flags == -1 || fstat(fd, &now) != 0) {
                faults |= 1 << fd;  // still closed
                continue;
            }
            // With closed = 6, descriptor 0 must still be the file it was before the fork, while 1
            // and 2 must be the null device.
            const struct stat& expected = (closed & (1 << fd)) ? null : before[fd];
            const int access = fd == 0 ? O_RDONLY : O_WRONLY;
            if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino ||
                ((closed & (1 << fd)) && (flags & O_ACCMODE) != access)) {
                faults |= 1 << (fd + 3);  // another file, or the null device opened wrongly
            }
        }
        // open takes the lowest free number, so a result below 3 means a standard one was still
        // free, or that the open failed.
        const int next = open("/dev/null", O_RDONLY);
        if (next < 3)
            faults |= 1 << 6;  // a later file still takes a standard number
        // An exit status carries eight bits, so bits 0 to 7 fit here; 8 and 9 are returned by the
        // parent alone. _exit also skips the flushing of stdio buffers copied from the parent.
        _exit(faults);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1 << 9;
    return WEXITSTATUS(status);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnTheNullDeviceOthersLeftAlone) {
    // Fault bits: 0-2 still closed, 3-5 wrong file or access mode, 6 a later open takes 0-2,
    // 7 the function answered false.
    const struct {
        const char* name;
        int closed;
    } cases[] = {
        {"none closed", 0},
        {"stdin closed", 1},
        {"stdout closed", 2},
        {"stderr closed", 4},
        {"stdout and stderr closed", 6},
        {"all three closed", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StandardDescriptorFaults(c.closed), 0) << c.name;
}

}  // namespace

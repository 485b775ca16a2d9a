#include <gtest/gtest.h>
#include <signal.h>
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

std::vector<Received> WaitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> lock(receivedLock);
    receivedChanged.wait_for(lock, std::chrono::seconds(10),
                             [&] { return received.size() >= count; });
    return received;
}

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
    const int expected[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].event, expected[i]);
        EXPECT_NE(events[i].thread, std::this_thread::get_id());
    }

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
    signal(SIGHUP, SIG_DFL);
}

bool TraceAndDecline(int event) {
    std::fprintf(stderr, "declined event %d\n", event);
    return false;
}

TEST(ConsoleControlDeathTest, AnEventNotHandledTakesTheSignalsDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AddConsoleControlHandler(TraceAndDecline);
            raise(SIGTERM);
            sleep(10);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "declined event 6");
}

}  // namespace

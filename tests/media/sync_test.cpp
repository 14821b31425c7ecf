/*
 * Tests the synchronisation wrappers: CAMEvent in manual and auto reset, WaitForMultipleEvents
 * waiting for any or for all, the recursive CCritSec with its owner check, and CAMThread's command
 * and reply protocol. Worker and PollingWorker are small CAMThread subclasses whose ThreadProc
 * loops over requests. CallWorker waits for the thread's Reply. A thread that exits without
 * replying makes the call, and every later call, return E_FAIL rather than hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/sync.h"

namespace {

using namespace std::chrono_literals;

TEST(CAMEventTest, ResetModes) {
    struct Case {
        BOOL manual;
        bool secondWait;  // a second Wait(0) after one successful wait
    };
    // A manual event stays set after a successful wait. An auto reset event is cleared by it, so
    // the second check fails.
    for (Case c : {Case{TRUE_, true}, Case{FALSE_, false}}) {
        SCOPED_TRACE(c.manual ? "manual" : "auto");
        CAMEvent e(c.manual);
        EXPECT_FALSE(e.Check());
        e.Set();
        EXPECT_TRUE(e.Wait(0));
        EXPECT_EQ(bool(e.Check()), c.secondWait);
        e.Reset();
        EXPECT_FALSE(e.Check());
    }
}

TEST(CAMEventTest, WaitTimesOutAndIsReleasedFromAnotherThread) {
    CAMEvent e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    // The 25 ms lower bound leaves slack under the 30 ms timeout for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 25ms);
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        e.Set();
    });
    EXPECT_TRUE(e.Wait(5000));
    t.join();
}

TEST(CAMEventTest, WaitForMultipleAnyConsumesOnlyTheOneThatReleased) {
    CAMEvent a, b;  // auto reset
    CAMEvent* both[] = {&a, &b};
    // The result WAIT_OBJECT_0 + 1 is b's index in the array. Only the event that ended the wait
    // is consumed.
    EXPECT_EQ(WaitForMultipleEvents(both, FALSE_, 10), WAIT_TIMEOUT);
    b.Set();
    EXPECT_EQ(WaitForMultipleEvents(both, FALSE_, 1000), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.Check());  // consumed
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        a.Set();
    });
    EXPECT_EQ(WaitForMultipleEvents(both, FALSE_, 5000), WAIT_OBJECT_0);
    t.join();
}

TEST(CAMEventTest, WaitForMultipleAllWaitsForEveryEvent) {
    CAMEvent a(TRUE_), b;
    CAMEvent* both[] = {&a, &b};
    a.Set();
    // Waiting for all fails while b is unset and consumes nothing, so the manual event a stays
    // set.
    EXPECT_EQ(WaitForMultipleEvents(both, TRUE_, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(a.Check());  // not consumed by the failed wait
    b.Set();
    EXPECT_EQ(WaitForMultipleEvents(both, TRUE_, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(a.Check());   // manual reset stays set
    EXPECT_FALSE(b.Check());  // auto reset consumed
}

TEST(CCritSecTest, RecursiveWithOwnerCheck) {
    CCritSec cs;
    EXPECT_FALSE(CritCheckIn(&cs));
    {
        CAutoLock a(&cs);
        CAutoLock b(&cs);
        EXPECT_TRUE(CritCheckIn(&cs));
        // The count goes up once per CAutoLock held by this thread.
        EXPECT_EQ(cs.LockCount(), 2u);
        bool otherOwns = true;
        // While this thread holds the lock twice, another thread neither counts as owner nor gets
        // the lock with TryLock.
        std::thread([&] { otherOwns = CritCheckIn(&cs) || cs.TryLock(); }).join();
        EXPECT_FALSE(otherOwns);
    }
    EXPECT_FALSE(CritCheckIn(&cs));
}

// A worker that answers commands: 1 = add one to a counter, 2 = exit, 3 = exit without reply.
class Worker : public CAMThread {
  public:
    // Sends the exit command, which replies before returning, then waits for the thread with
    // Close.
    ~Worker() override {
        if (ThreadExists()) {
            CallWorker(2);
            Close();
        }
    }
    DWORD ThreadProc() override {
        for (;;) {
            DWORD cmd = GetRequest();
            // Command 3 ends the thread without a Reply.
            if (cmd == 3) return 0;
            if (cmd == 2) {
                Reply(0);
                return 0;
            }
            // Each reply is the counter's new value. The counter belongs to the object, so it
            // carries over to a thread created after Close.
            Reply(++counter);
        }
    }
    std::atomic<DWORD> counter{0};
};

TEST(CAMThreadTest, CommandsAndReplies) {
    Worker w;
    EXPECT_FALSE(w.ThreadExists());
    // With no thread, CallWorker returns E_FAIL cast to DWORD.
    EXPECT_EQ(w.CallWorker(1), DWORD(E_FAIL));  // no thread yet
    ASSERT_TRUE(w.Create());
    EXPECT_FALSE(w.Create());  // already running
    EXPECT_EQ(w.CallWorker(1), 1u);
    EXPECT_EQ(w.CallWorker(1), 2u);
    EXPECT_EQ(w.CallWorker(2), 0u);
    w.Close();
    EXPECT_FALSE(w.ThreadExists());
    ASSERT_TRUE(w.Create());  // a new thread after Close
    // Replies 3 because the counter kept its value from the first thread.
    EXPECT_EQ(w.CallWorker(1), 3u);
}

TEST(CAMThreadTest, CommandToAThreadThatEndsWithoutReplyingDoesNotHang) {
    Worker w;
    ASSERT_TRUE(w.Create());
    EXPECT_EQ(w.CallWorker(3), DWORD(E_FAIL));
    // The thread is gone: further commands fail at once.
    EXPECT_EQ(w.CallWorker(1), DWORD(E_FAIL));
    w.Close();
}

class PollingWorker : public CAMThread {
  public:
    DWORD ThreadProc() override {
        for (;;) {
            DWORD cmd;
            if (CheckRequest(&cmd)) {
                // The command stays pending until Reply.
                EXPECT_TRUE(CheckRequest(nullptr));
                Reply(cmd * 2);
                if (cmd == 0) return 0;
            }
            CAMEvent* ev[] = {GetRequestHandle()};
            // Sleeps on the request handle for up to 1 s. Each round adds to spins, so a low count
            // shows the handle woke the thread promptly.
            WaitForMultipleEvents(ev, FALSE_, 1000);
            ++spins;
        }
    }
    std::atomic<int> spins{0};
};

TEST(CAMThreadTest, CheckRequestAndRequestHandle) {
    PollingWorker w;
    ASSERT_TRUE(w.Create());
    EXPECT_EQ(w.CallWorker(21), 42u);
    w.SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);  // best effort, must not fail
    EXPECT_EQ(w.GetThreadPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(w.CallWorker(0), 0u);
    w.Close();
    // The request handle woke the worker at once rather than after its 1 s wait.
    EXPECT_LT(w.spins.load(), 5);
}

}  // namespace

/*
 * Tests the system reference clock, built by CreateSystemClock or by class id. Time read in a
 * tight loop must never decrease, a one-shot advise must signal its event at or after its time and
 * then be gone, a cancelled advise must never signal, and a periodic advise must keep signalling
 * until unadvised.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "media/clock.h"
#include "media/guids.h"
#include "media/registry.h"

namespace {

using namespace std::chrono_literals;

ComPtr<IReferenceClock> Clock() {
    ComPtr<IReferenceClock> c;
    EXPECT_EQ(CreateSystemClock(c.put()), S_OK);
    return c;
}

TEST(SystemClockTest, TimeNeverGoesBackwards) {
    auto c = Clock();
    REFERENCE_TIME last = 0;
    for (int i = 0; i < 1000; ++i) {
        REFERENCE_TIME t;
        EXPECT_TRUE(SUCCEEDED(c->GetTime(&t)));
        EXPECT_GE(t, last);
        last = t;
    }
    EXPECT_EQ(c->GetTime(nullptr), E_POINTER);
}

TEST(SystemClockTest, AdviseTimeFiresOnceAtTheTime) {
    auto c = Clock();
    REFERENCE_TIME now;
    c->GetTime(&now);
    CAMEvent ev;
    DWORD_PTR cookie = 0;
    // The advise time is the base plus the offset, 30 ms after the time just read.
    ASSERT_EQ(c->AdviseTime(now, 30 * MILLISECONDS, &ev, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    ASSERT_TRUE(ev.Wait(5000));
    REFERENCE_TIME fired;
    c->GetTime(&fired);
    // The signal must not come before the requested time.
    EXPECT_GE(fired, now + 30 * MILLISECONDS);
    EXPECT_EQ(c->Unadvise(cookie), S_FALSE);  // one-shot advises are gone once fired

    // Cancelled before its time: never fires.
    ASSERT_EQ(c->AdviseTime(now, 100 * MILLISECONDS * 10, &ev, &cookie), S_OK);
    EXPECT_EQ(c->Unadvise(cookie), S_OK);
    // A 50 ms wait is well inside that second, so a signal here would have come from the cancelled
    // advise.
    EXPECT_FALSE(ev.Wait(50));
    // A null event is refused as E_POINTER.
    EXPECT_EQ(c->AdviseTime(0, 0, nullptr, &cookie), E_POINTER);
}

TEST(SystemClockTest, AdvisePeriodicFiresRepeatedlyUntilUnadvised) {
    auto c = Clock();
    REFERENCE_TIME now;
    c->GetTime(&now);
    CAMEvent ev;
    DWORD_PTR cookie = 0;
    // A zero period is refused as E_INVALIDARG.
    EXPECT_EQ(c->AdvisePeriodic(now, 0, &ev, &cookie), E_INVALIDARG);
    ASSERT_EQ(c->AdvisePeriodic(now, 5 * MILLISECONDS, &ev, &cookie), S_OK);
    // Three successful waits, each bounded at 5 s, count as repeated firing.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ev.Wait(5000));
    EXPECT_EQ(c->Unadvise(cookie), S_OK);
}

TEST(SystemClockTest, CreatedByClassId) {
    ComPtr<IReferenceClock> c;
    ASSERT_EQ(CreateInstance(CLSID_SystemClock, IReferenceClock::iid, c.put_void()), S_OK);
    REFERENCE_TIME t;
    EXPECT_TRUE(SUCCEEDED(c->GetTime(&t)));
}

}  // namespace

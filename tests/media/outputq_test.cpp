/*
 * Tests COutputQueue, which hands samples to a downstream pin either directly on the caller's
 * thread or through a thread of its own, singly or in batches, and checks flushing, failure, reset
 * and destruction. RecordingPin plays the downstream pin, logging every call under its mutex and
 * able to hold a delivery until it is released or flushed. Fixture pairs it with a committed
 * allocator of 16 buffers, whose count of outstanding samples shows whether the queue released
 * every sample it was given.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/outputq.h"
#include "media/sample.h"
#include "support/timeout.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using zv::test::WaitUntil;
using zv::test::WithDeadline;

// A downstream input pin that records the calls it gets ("S<n>" for a batch of n samples,
// "E" end of stream, "N" new segment, "B"/"F" begin/end flush) and the thread they came on.
// It can block inside ReceiveMultiple until released or flushed, and can fail.
class RecordingPin : public CUnknown, public IPin, public IMemInputPin {
  public:
    RecordingPin() : CUnknown("recording pin", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IPin::iid) return GetInterface(static_cast<IPin*>(this), ppv);
        if (riid == IMemInputPin::iid) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // A single sample goes through ReceiveMultiple, so it is logged as "S1".
    HRESULT Receive(IMediaSample* s) override {
        LONG n;
        return ReceiveMultiple(&s, 1, &n);
    }
    // A flush in progress refuses the batch with S_FALSE before anything is logged. Otherwise the
    // calling thread and every sample's start time are recorded, inside counts the delivery, and
    // waiters are woken.
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override {
        std::unique_lock lk(mu);
        if (flushing) return S_FALSE;
        log.push_back("S" + std::to_string(n));
        threads.push_back(std::this_thread::get_id());
        for (LONG i = 0; i < n; ++i) {
            REFERENCE_TIME t0, t1;
            samples[i]->GetTime(&t0, &t1);
            times.push_back(t0);
        }
        ++inside;
        cv.notify_all();
        // The wait releases mu so that Block(false) or BeginFlush can get in and end it; failWith
        // is returned only after that.
        cv.wait(lk, [&] { return !blocking || flushing; });
        --inside;
        *done = n;
        return failWith;
    }
    // S_OK says the pin may block, which makes a queue built with default arguments use its own
    // thread.
    HRESULT ReceiveCanBlock() override { return canBlock; }

    // IPin (only the stream calls matter)
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return S_FALSE; }
    HRESULT ConnectedTo(IPin**) override { return VFW_E_NOT_CONNECTED; }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
    HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT QueryDirection(PIN_DIRECTION* d) override {
        *d = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT QueryId(std::wstring*) override { return E_NOTIMPL; }
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT EnumMediaTypes(std::vector<CMediaType>*) override { return E_NOTIMPL; }
    HRESULT EndOfStream() override { return Note("E"); }
    // Wakes a delivery held in ReceiveMultiple, so a queue waiting on it can finish the flush.
    HRESULT BeginFlush() override {
        std::lock_guard lk(mu);
        flushing = true;
        log.push_back("B");
        cv.notify_all();
        return S_OK;
    }
    HRESULT EndFlush() override {
        std::lock_guard lk(mu);
        flushing = false;
        log.push_back("F");
        return S_OK;
    }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return Note("N"); }

    HRESULT Note(const char* what) {
        std::lock_guard lk(mu);
        log.push_back(what);
        // threads gets one entry per logged call except B and F, so its indexes do not line up
        // with log.
        threads.push_back(std::this_thread::get_id());
        cv.notify_all();
        return S_OK;
    }
    std::vector<std::string> Log() {
        std::lock_guard lk(mu);
        return log;
    }
    void Block(bool on) {
        std::lock_guard lk(mu);
        blocking = on;
        cv.notify_all();
    }
    std::vector<REFERENCE_TIME> Times() {
        std::lock_guard lk(mu);
        return times;
    }
    int Inside() {
        std::lock_guard lk(mu);
        return inside;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
    std::vector<REFERENCE_TIME> times;
    bool blocking = false;
    bool flushing = false;
    // Number of deliveries held in ReceiveMultiple at this moment.
    int inside = 0;
    // Result each ReceiveMultiple returns, after the wait.
    HRESULT failWith = S_OK;
    HRESULT canBlock = S_OK;
};

struct Fixture {
    ComPtr<IPin> pin;
    RecordingPin* rec;
    ComPtr<IMemAllocator> alloc;
    Fixture() {
        pin = MakeComObject<IPin, RecordingPin>();
        rec = static_cast<RecordingPin*>(pin.get());
        CreateMemoryAllocator(alloc.put());
        // 16 buffers of 8 bytes, alignment 1 and no prefix.
        ALLOCATOR_PROPERTIES p{16, 8, 1, 0}, actual;
        alloc->SetProperties(&p, &actual);
        alloc->Commit();
    }
    // A sample stamped with `t`; the caller's reference goes to the queue.
    IMediaSample* Sample(REFERENCE_TIME t) {
        IMediaSample* s = nullptr;
        // AM_GBF_NOWAIT makes a used-up allocator fail the EXPECT instead of blocking the test.
        EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        // The end time is one unit after the start.
        REFERENCE_TIME t1 = t + 1;
        s->SetTime(&t, &t1);
        return s;
    }
    // Counts samples handed out and not yet returned; 0 means the queue released every sample it
    // was given.
    LONG Outstanding() { return static_cast<CBaseAllocator*>(alloc.get())->OutstandingCount(); }
};

TEST(OutputQueueTest, QueuedDeliveryKeepsOrderOnItsOwnThread) {
    Fixture f;
    HRESULT hr = S_OK;
    {
        COutputQueue q(f.pin.get(), &hr, FALSE_, TRUE_);
        ASSERT_EQ(hr, S_OK);
        EXPECT_TRUE(q.IsQueued());
        q.NewSegment(0, 100, 1.0);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(q.Receive(f.Sample(i)), S_OK);
        q.EOS();
        // Seven calls: the segment, five single samples and the end of stream.
        ASSERT_TRUE(WaitUntil([&] { return f.rec->Log().size() == 7; }));
        ASSERT_TRUE(WaitUntil([&] { return q.IsIdle(); }));
    }
    EXPECT_EQ(f.rec->Log(), (std::vector<std::string>{"N", "S1", "S1", "S1", "S1", "S1", "E"}));
    EXPECT_EQ(f.rec->Times(), (std::vector<REFERENCE_TIME>{0, 1, 2, 3, 4}));
    // Queued delivery runs entirely on the queue's own thread.
    for (auto id : f.rec->threads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(f.Outstanding(), 0);
}

TEST(OutputQueueTest, BatchesAndDirectDelivery) {
    struct Case {
        const char* what;
        BOOL queue;
        LONG batch;
        BOOL exact;
        bool sendAnyway;
        std::vector<std::string> want;
    };
    // With exact batches of 2, five samples go as two pairs, and the fifth waits until EOS sends
    // it on its own as "S1".
    const std::vector<Case> cases = {
        {"direct, one at a time", FALSE_, 1, FALSE_, false, {"S1", "S1", "S1", "S1", "S1", "E"}},
        {"direct, exact batches of 2, EOS sends the rest",
         FALSE_,
         2,
         TRUE_,
         false,
         {"S2", "S2", "S1", "E"}},
        {"queued, exact batches of 2, SendAnyway", TRUE_, 2, TRUE_, true, {"S2", "S2", "S1", "E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        HRESULT hr = S_OK;
        {
            COutputQueue q(f.pin.get(), &hr, FALSE_, c.queue, c.batch, c.exact);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(q.Receive(f.Sample(i)), S_OK);
            if (c.sendAnyway) q.SendAnyway();
            q.EOS();
            ASSERT_TRUE(WaitUntil([&] { return f.rec->Log().size() == c.want.size(); }));
            // Direct delivery must happen on the test's own thread.
            if (!c.queue) {
                for (auto id : f.rec->threads) {
                    EXPECT_EQ(id, std::this_thread::get_id());
                }
            }
        }
        EXPECT_EQ(f.rec->Log(), c.want);
        EXPECT_EQ(f.Outstanding(), 0);
    }
}

TEST(OutputQueueTest, AutoQueuesOnlyForABlockingPin) {
    Fixture f;
    HRESULT hr = S_OK;
    f.rec->canBlock = S_FALSE;
    // Without explicit arguments, the queue asks the pin's ReceiveCanBlock whether to use a
    // thread.
    COutputQueue direct(f.pin.get(), &hr);
    EXPECT_FALSE(direct.IsQueued());
    f.rec->canBlock = S_OK;
    COutputQueue queued(f.pin.get(), &hr);
    EXPECT_TRUE(queued.IsQueued());
}

TEST(OutputQueueTest, FlushDiscardsQueuedSamplesAndReleasesABlockedDelivery) {
    Fixture f;
    HRESULT hr = S_OK;
    COutputQueue q(f.pin.get(), &hr, FALSE_, TRUE_);
    f.rec->Block(true);
    for (int i = 0; i < 6; ++i)
        q.Receive(f.Sample(i));
    ASSERT_TRUE(WaitUntil([&] { return f.rec->Inside() == 1; }));
    // Block holds the first sample inside the pin: one downstream and five in the queue, six
    // outstanding.
    EXPECT_EQ(f.Outstanding(), 6);  // one downstream, five queued

    WithDeadline("flush", [&] {
        q.BeginFlush();
        // While flushing, new samples are refused and released at once.
        EXPECT_EQ(q.Receive(f.Sample(100)), S_FALSE);
        // Flushing drops the five queued samples, releases the held delivery and frees the refused
        // one, so nothing stays outstanding.
        q.EndFlush();
        return 0;
    });
    EXPECT_EQ(f.Outstanding(), 0);
    f.rec->Block(false);
    EXPECT_EQ(q.Receive(f.Sample(7)), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return f.rec->Times().size() == 2; }));
    EXPECT_EQ(f.rec->Times(), (std::vector<REFERENCE_TIME>{0, 7}));
    auto log = f.rec->Log();
    // The held sample was logged before the flush began, then B and F follow in order.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"S1", "B", "F"}));
}

TEST(OutputQueueTest, DownstreamFailureStopsDeliveryUntilReset) {
    Fixture f;
    HRESULT hr = S_OK;
    COutputQueue q(f.pin.get(), &hr, FALSE_, FALSE_);
    f.rec->failWith = E_FAIL;
    EXPECT_EQ(q.Receive(f.Sample(0)), E_FAIL);
    f.rec->failWith = S_OK;
    // After a downstream failure the queue refuses and releases new samples without delivering
    // them, until Reset.
    EXPECT_EQ(q.Receive(f.Sample(1)), E_FAIL);  // refused, released
    EXPECT_EQ(f.Outstanding(), 0);
    q.Reset();
    EXPECT_EQ(q.Receive(f.Sample(2)), S_OK);
    // Sample 1 never reached the pin.
    EXPECT_EQ(f.rec->Times(), (std::vector<REFERENCE_TIME>{0, 2}));
}

TEST(OutputQueueTest, DestructionReleasesWhatIsQueuedOrBatched) {
    Fixture f;
    HRESULT hr = S_OK;
    {
        // Exact batches of 10: four samples wait in the thread's batch, never delivered.
        COutputQueue q(f.pin.get(), &hr, FALSE_, TRUE_, 10, TRUE_);
        for (int i = 0; i < 4; ++i)
            q.Receive(f.Sample(i));
        // A queue count of 0 means the thread has taken all four into its batch, where they stay
        // outstanding.
        ASSERT_TRUE(WaitUntil([&] { return q.QueueCount() == 0; }));
        EXPECT_EQ(f.Outstanding(), 4);
    }
    EXPECT_EQ(f.Outstanding(), 0);
    EXPECT_TRUE(f.rec->Log().empty());
}

TEST(OutputQueueTest, NeedsAMemInputPin) {
    HRESULT hr = S_OK;
    COutputQueue q(nullptr, &hr);
    // A null pin is reported through hr with E_POINTER.
    EXPECT_EQ(hr, E_POINTER);
}

}  // namespace

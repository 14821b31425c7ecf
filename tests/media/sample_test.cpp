/*
 * Tests the memory allocator and its media samples through IMemAllocator: property checks and
 * rounding, commit and decommit, blocking and non-blocking GetBuffer, the sample's hold on its
 * allocator, and the reset of a sample's state when it comes back. Each test creates an allocator,
 * sets its properties, commits it and then takes samples with GetBuffer. Setting a sample's ComPtr
 * to null hands the sample back to its allocator. The threaded tests poll Base(a)->WaitingCount()
 * with WaitUntil until a thread is really blocked before they release or decommit, so the order of
 * events does not depend on sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/sample.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using zv::test::WaitUntil;
// Starting value of a thread's GetBuffer result. While the atomic still holds it, the call has not
// returned; it differs from S_OK and from every code the tests compare against.
constexpr HRESULT kPending = 0x7777;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A failure is recorded, and the allocator is returned anyway.
ComPtr<IMemAllocator> MakeAllocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(CreateMemoryAllocator(a.put()), S_OK);
    ALLOCATOR_PROPERTIES req{count, size, align, prefix}, actual;
    EXPECT_EQ(a->SetProperties(&req, &actual), S_OK);
    return a;
}

// Reaches the CBaseAllocator counters that IMemAllocator does not expose. This assumes the object
// made by CreateMemoryAllocator derives from CBaseAllocator.
CBaseAllocator* Base(const ComPtr<IMemAllocator>& a) {
    return static_cast<CBaseAllocator*>(a.get());
}

TEST(AllocatorTest, PropertiesAreCheckedAndRounded) {
    struct Case {
        ALLOCATOR_PROPERTIES req;
        HRESULT hr;
        LONG actualSize;
    };
    // Rounding worked through: size 100 at align 16 fills 7 units, which is 112 bytes. With prefix
    // 8, 100 + 8 = 108 rounds up to 112, and 112 - 8 leaves 104 usable bytes. Align 0, align 3 and
    // a negative size are refused.
    const Case cases[] = {
        {{2, 100, 1, 0}, S_OK, 100},
        {{2, 100, 16, 0}, S_OK, 112},  // buffers fill whole alignment units
        {{2, 100, 16, 8}, S_OK, 104},  // the prefix counts in the unit
        {{2, 100, 0, 0}, VFW_E_BADALIGN, 0},
        {{2, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{2, -1, 1, 0}, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.req.cbBuffer << " align " << c.req.cbAlign);
        ComPtr<IMemAllocator> a;
        ASSERT_EQ(CreateMemoryAllocator(a.put()), S_OK);
        ALLOCATOR_PROPERTIES req = c.req, actual;
        EXPECT_EQ(a->SetProperties(&req, &actual), c.hr);
        // The reported properties are checked only on success; the failing cases give no expected
        // size.
        if (c.hr == S_OK) {
            EXPECT_EQ(actual.cbBuffer, c.actualSize);
        }
    }
}

TEST(AllocatorTest, CommitNeedsPropertiesAndBuffersAreAligned) {
    ComPtr<IMemAllocator> empty;
    ASSERT_EQ(CreateMemoryAllocator(empty.put()), S_OK);
    // An allocator with no properties cannot commit. GetBuffer on an uncommitted allocator fails
    // at once instead of waiting.
    EXPECT_EQ(empty->Commit(), VFW_E_SIZENOTSET);
    IMediaSample* s = nullptr;
    EXPECT_EQ(empty->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    // By the rounding rule above, 1000 + 16 rounds up to 1024 at align 64, so each buffer holds
    // 1008 bytes. The test only requires at least 1000.
    auto a = MakeAllocator(3, 1000, 64, 16);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> samples[3];
    for (auto& p : samples) {
        ASSERT_EQ(a->GetBuffer(p.put(), nullptr, nullptr, 0), S_OK);
        BYTE* b = nullptr;
        p->GetPointer(&b);
        // The prefix lies just before the data pointer, so the aligned address is the start of the
        // prefix, b - 16.
        EXPECT_EQ((reinterpret_cast<uintptr_t>(b) - 16) % 64, 0u);  // the prefix is aligned
        EXPECT_GE(p->GetSize(), 1000);
        // Writing every byte from the prefix start to the reported end lets a memory checker catch
        // a buffer smaller than it claims.
        std::fill(b - 16, b + p->GetSize(), BYTE(0xAB));  // prefix and data are ours
    }
    // The array still holds all three samples, so none has gone back.
    EXPECT_EQ(Base(a)->OutstandingCount(), 3);
}

TEST(AllocatorTest, NoWaitFailsWhenEmptyAndBlockingWaitsForARelease) {
    auto a = MakeAllocator(1, 64);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(a->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
    ComPtr<IMediaSample> none;
    // With the only buffer out, AM_GBF_NOWAIT returns VFW_E_TIMEOUT instead of blocking.
    EXPECT_EQ(a->GetBuffer(none.put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    std::atomic<HRESULT> got{kPending};
    std::thread t([&] {
        ComPtr<IMediaSample> s;
        got = a->GetBuffer(s.put(), nullptr, nullptr, 0);
    });
    // Waits until the allocator counts the thread as a waiter. Otherwise the release below could
    // happen before the thread blocks, and the blocking path would go untested.
    ASSERT_TRUE(WaitUntil([&] { return Base(a)->WaitingCount() == 1; }));
    EXPECT_EQ(got.load(), kPending);
    held = nullptr;  // back to the free list: the waiter gets it
    ASSERT_TRUE(WaitUntil([&] { return got.load() != kPending; }));
    t.join();
    EXPECT_EQ(got.load(), S_OK);
}

// Decommit must wake all three blocked threads, each with VFW_E_NOT_COMMITTED. If only one were
// woken, the joins would hang.
TEST(AllocatorTest, DecommitReleasesEveryBlockedGetBuffer) {
    auto a = MakeAllocator(1, 64);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(a->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
    std::atomic<int> notCommitted{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            ComPtr<IMediaSample> s;
            if (a->GetBuffer(s.put(), nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED) ++notCommitted;
        });
    ASSERT_TRUE(WaitUntil([&] { return Base(a)->WaitingCount() == 3; }));
    // The single buffer is still held, so only Decommit can end the waits.
    EXPECT_EQ(a->Decommit(), S_OK);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(notCommitted.load(), 3);
}

// After Decommit, new properties are still refused while a sample is out. Once the sample is back,
// they take effect on the next Commit, as the 150-byte buffer shows.
TEST(AllocatorTest, RecommitWithLargerBuffersOnceEverySampleIsBack) {
    auto a = MakeAllocator(2, 100);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> out;
    ASSERT_EQ(a->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a->Decommit(), S_OK);
    ALLOCATOR_PROPERTIES big{2, 150, 1, 0}, actual;
    // A sample is still out: the buffers cannot change yet.
    EXPECT_EQ(a->SetProperties(&big, &actual), VFW_E_BUFFERS_OUTSTANDING);
    out = nullptr;
    ASSERT_EQ(a->SetProperties(&big, &actual), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    ASSERT_EQ(a->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(out->GetSize(), 150);
    // While committed the properties are fixed.
    EXPECT_EQ(a->SetProperties(&big, &actual), VFW_E_ALREADY_COMMITTED);
}

// Committing again before the outstanding sample returns keeps the old buffers. The returning
// sample rejoins the free list, so both buffers can be taken with AM_GBF_NOWAIT.
TEST(AllocatorTest, CommitAfterAnUnfinishedDecommitKeepsTheBuffers) {
    auto a = MakeAllocator(2, 100);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> out;
    ASSERT_EQ(a->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a->Decommit(), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    out = nullptr;  // comes back to a committed allocator
    ComPtr<IMediaSample> s1, s2;
    EXPECT_EQ(a->GetBuffer(s1.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(a->GetBuffer(s2.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

// The sample keeps its allocator alive. After the allocator's own ComPtr is gone the object count
// is still one above the start, and it falls back only when the sample is released.
TEST(AllocatorTest, OutstandingSampleKeepsItsAllocatorAlive) {
    long before = CUnknown::ObjectCount();
    ComPtr<IMediaSample> s;
    {
        auto a = MakeAllocator(1, 32);
        ASSERT_EQ(a->Commit(), S_OK);
        ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    }
    EXPECT_EQ(CUnknown::ObjectCount(), before + 1);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Writes the last byte of the 32-byte buffer.
    p[31] = 1;  // still valid memory
    s = nullptr;
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

// Every property set while the sample is out is cleared once it returns and is taken again.
TEST(MediaSampleTest, PropertiesAndResetOnReturn) {
    auto a = MakeAllocator(1, 16);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME a0 = 100, a1 = 200;
    // With only a start time, GetTime returns VFW_S_NO_STOP_TIME and reports the stop as start +
    // 1, so 100 gives 101.
    s->SetTime(&a0, nullptr);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t1, 101);
    s->SetTime(&a0, &a1);
    EXPECT_EQ(s->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t1, 200);
    LONGLONG m0 = 5, m1 = 9, r0, r1;
    s->SetMediaTime(&m0, &m1);
    EXPECT_EQ(s->GetMediaTime(&r0, &r1), S_OK);
    EXPECT_EQ(r1, 9);
    // A length of 17 does not fit the 16-byte buffer; 7 does.
    EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(7), S_OK);
    s->SetSyncPoint(TRUE_);
    s->SetDiscontinuity(TRUE_);
    s->SetPreroll(TRUE_);
    CMediaType mt(MEDIATYPE_Audio);
    s->SetMediaType(&mt);
    AM_MEDIA_TYPE* got = nullptr;
    ASSERT_EQ(s->GetMediaType(&got), S_OK);
    EXPECT_EQ(got->majortype, MEDIATYPE_Audio);
    // GetMediaType hands out a copy that the caller frees with DeleteMediaType.
    DeleteMediaType(got);

    s = nullptr;  // back to the allocator, then out again: nothing of the above remains
    ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetMediaTime(&r0, &r1), VFW_E_MEDIA_TIME_NOT_SET);
    // The actual length goes back to the full buffer size of 16, not the 7 set earlier.
    EXPECT_EQ(s->GetActualDataLength(), 16);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->IsPreroll(), S_FALSE);
    // With no type set, the call returns S_FALSE and writes a null pointer.
    EXPECT_EQ(s->GetMediaType(&got), S_FALSE);
    EXPECT_EQ(got, nullptr);
}

}  // namespace

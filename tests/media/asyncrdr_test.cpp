/*
 * Tests an asynchronous byte-stream reader filter against an in-memory stream whose bytes follow a
 * fixed pattern, so each test can compare what a read returns with the stream's own bytes at that
 * position. A Fixture builds the reader around the stream, finds its "Output" pin and keeps the
 * pin's IAsyncReader interface. Through that interface the tests drive synchronous reads, queued
 * requests collected with WaitForNext, flushing, alignment and media-type checks. The stream
 * counts every positioning or read that arrives without its lock held, and several tests require
 * that count to stay zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

#include "media/asyncrdr.h"
#include "media/guids.h"

namespace {

// An in-memory stream. It fails a read that gets nothing, and can be told to fail or to
// answer S_FALSE when positioning. It checks that every call comes with its lock held.
class MemStream : public CAsyncStream {
  public:
    // Byte i is i*7+3 cut to a BYTE (byte 10 is 73), so a read from the wrong offset shows up as a
    // memcmp mismatch.
    explicit MemStream(size_t n) : data_(n) {
        for (size_t i = 0; i < n; ++i)
            data_[i] = BYTE(i * 7 + 3);
    }
    HRESULT SetPointer(LONGLONG llPos) override {
        // Counted rather than failed on the spot; the tests check the count once the reads are
        // done.
        if (!lock_.OwnedByCurrentThread()) ++unlockedCalls;
        // A position at or past seekFailsFrom fails without moving, and -1 turns this off.
        // Otherwise the position is stored and seekAnswer returned, so S_FALSE can be reported
        // while the move still happens.
        if (seekFailsFrom >= 0 && llPos >= seekFailsFrom) return E_FAIL;
        pos_ = llPos;
        return seekAnswer;
    }
    HRESULT Read(BYTE* p, LONG n, BOOL, LONG* pcb) override {
        if (!lock_.OwnedByCurrentThread()) ++unlockedCalls;
        // Clamped at zero so a position past the end gives 0, not a negative count. Example: size
        // 1000, pos 950, n 100 gives left 50 and got 50.
        LONGLONG left = std::max<LONGLONG>(LONGLONG(data_.size()) - pos_, 0);
        LONG got = LONG(std::min<LONGLONG>(n, left));
        if (got > 0) std::memcpy(p, data_.data() + pos_, size_t(got));
        pos_ += got;
        if (pcb) *pcb = got;
        // A short read still answers S_OK; only a read that yields no bytes fails.
        return got > 0 ? S_OK : E_FAIL;
    }
    // The whole buffer is reported both as the total and as the available length.
    LONGLONG Size(LONGLONG* pAvail) override {
        if (pAvail) *pAvail = LONGLONG(data_.size());
        return LONGLONG(data_.size());
    }
    // Tests raise this to check that the allocator and the request checks follow the stream's
    // alignment.
    DWORD Alignment() override { return alignment; }
    void Lock() override { lock_.Lock(); }
    void Unlock() override { lock_.Unlock(); }

    // Expected bytes for a read that started at pos.
    const BYTE* At(size_t pos) const { return data_.data() + pos; }

    LONGLONG seekFailsFrom = -1;
    HRESULT seekAnswer = S_OK;
    DWORD alignment = 1;
    // Atomic so that a read made on another thread can safely bump it.
    std::atomic<int> unlockedCalls{0};

  private:
    std::vector<BYTE> data_;
    LONGLONG pos_ = 0;
    CCritSec lock_;
};

// Fixes the output type to the Stream major type with a null subtype.
class MemReader : public CAsyncReader {
  public:
    MemReader(MemStream* s, HRESULT* phr) : CAsyncReader("mem reader", nullptr, s, phr) {
        m_mt.majortype = MEDIATYPE_Stream;
        m_mt.subtype = GUID_NULL;
    }
};

// One fixture per test or per table case, so stream settings and the counter never carry over.
struct Fixture {
    MemStream stream{1000};
    ComPtr<IBaseFilter> filter;
    ComPtr<IAsyncReader> reader;
    Fixture() {
        HRESULT hr = S_OK;
        filter = MakeComObject<IBaseFilter, MemReader>(&stream, &hr);
        ComPtr<IPin> out;
        EXPECT_EQ(filter->FindPin(L"Output", out.put()), S_OK);
        reader = out.as<IAsyncReader>();
    }
    ~Fixture() {
        // Released in this order so that no interface outlives the filter or the stream.
        reader = nullptr;
        filter = nullptr;  // stops the worker before the stream goes
    }
};

TEST(AsyncReaderTest, SyncReadResults) {
    struct Case {
        const char* what;
        LONGLONG pos;
        LONG len;
        LONGLONG seekFailsFrom;
        HRESULT seekAnswer;
        HRESULT hr;
        LONG valid;  // bytes that must match the stream
    };
    // Traces: pos 950 with len 100 gets 50 bytes and S_FALSE; pos 1000 reads nothing, so the
    // stream's E_FAIL comes back; seekFailsFrom 400 fails the move to 500; a negative length is
    // refused as E_INVALIDARG.
    const Case cases[] = {
        {"all bytes", 10, 100, -1, S_OK, S_OK, 100},
        {"the data ends first", 950, 100, -1, S_OK, S_FALSE, 50},
        {"nothing left", 1000, 10, -1, S_OK, E_FAIL, 0},
        {"positioning fails", 500, 10, 400, S_OK, E_FAIL, 0},
        {"positioning answers S_FALSE, the read still happens", 20, 30, -1, S_FALSE, S_OK, 30},
        {"negative length", 0, -1, -1, S_OK, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.stream.seekFailsFrom = c.seekFailsFrom;
        f.stream.seekAnswer = c.seekAnswer;
        // Filled with 0xEE and larger than any case's length.
        std::vector<BYTE> buf(200, 0xEE);
        EXPECT_EQ(f.reader->SyncRead(c.pos, c.len, buf.data()), c.hr);
        // Only the first valid bytes are compared; whatever follows them is not checked.
        if (c.valid) {
            EXPECT_EQ(std::memcmp(buf.data(), f.stream.At(size_t(c.pos)), size_t(c.valid)), 0);
        }
        EXPECT_EQ(f.stream.unlockedCalls.load(), 0);
    }
    Fixture f;
    // A null buffer is refused as E_POINTER.
    EXPECT_EQ(f.reader->SyncRead(0, 10, nullptr), E_POINTER);
    LONGLONG total = 0, avail = 0;
    // Both values come from the stream's Size.
    EXPECT_EQ(f.reader->Length(&total, &avail), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(avail, 1000);
}

// Samples for requests: times are byte positions × UNITS.
ComPtr<IMemAllocator> Allocator(IAsyncReader* r, LONG count, LONG size) {
    // Fields are buffer count, buffer size, alignment 1 and prefix 0; Commit must succeed before
    // GetBuffer can hand out samples.
    ALLOCATOR_PROPERTIES props{count, size, 1, 0};
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(r->RequestAllocator(nullptr, &props, a.put()), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
}

ComPtr<IMediaSample> Sample(IMemAllocator* a, LONGLONG pos, LONG len) {
    ComPtr<IMediaSample> s;
    // AM_GBF_NOWAIT makes GetBuffer fail instead of blocking when every buffer is taken, so a test
    // can fail but never hang here.
    EXPECT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // Example: pos 950 with len 100 gives times 950*UNITS to 1050*UNITS; the reader takes the
    // position and length from these.
    REFERENCE_TIME t0 = pos * UNITS, t1 = (pos + len) * UNITS;
    s->SetTime(&t0, &t1);
    return s;
}

TEST(AsyncReaderTest, QueuedRequestsComeBackInOrderWithTheirData) {
    Fixture f;
    // Three buffers of 100 bytes, one for each request.
    auto a = Allocator(f.reader.get(), 3, 100);
    // s3 asks for bytes 950 to 1050, past the 1000-byte end.
    auto s1 = Sample(a.get(), 0, 100), s2 = Sample(a.get(), 300, 100),
         s3 = Sample(a.get(), 950, 100);
    EXPECT_EQ(f.reader->Request(s1.get(), 1), S_OK);
    EXPECT_EQ(f.reader->Request(s2.get(), 2), S_OK);
    EXPECT_EQ(f.reader->Request(s3.get(), 3), S_OK);
    struct Want {
        DWORD_PTR user;
        HRESULT hr;
        LONG len;
        LONGLONG pos;
    };
    // Results come back in submission order, matched by the user values 1 to 3.
    for (Want w : {Want{1, S_OK, 100, 0}, Want{2, S_OK, 100, 300}, Want{3, S_OK, 50, 950}}) {
        IMediaSample* got = nullptr;
        DWORD_PTR user = 0;
        // The request past the end was cut to the stream's end: a full read of 50 bytes.
        EXPECT_EQ(f.reader->WaitForNext(5000, &got, &user), w.hr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(user, w.user);
        EXPECT_EQ(got->GetActualDataLength(), w.len);
        BYTE* p;
        got->GetPointer(&p);
        EXPECT_EQ(std::memcmp(p, f.stream.At(size_t(w.pos)), size_t(w.len)), 0);
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user;
    // With the queue empty, a 10 ms wait gives VFW_E_TIMEOUT and leaves the sample null.
    EXPECT_EQ(f.reader->WaitForNext(10, &none, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(none, nullptr);
    // The synchronous form of the same.
    s1 = nullptr;
    // All three buffers were held, so s1 is released first to free one for the no-wait GetBuffer.
    auto s4 = Sample(a.get(), 900, 100);
    // Bytes 900 to 1000 are a full 100 bytes, so the read is S_OK.
    EXPECT_EQ(f.reader->SyncReadAligned(s4.get()), S_OK);
    EXPECT_EQ(s4->GetActualDataLength(), 100);
    EXPECT_EQ(f.stream.unlockedCalls.load(), 0);
}

TEST(AsyncReaderTest, FlushFailsPendingRequestsAndRefusesNewOnes) {
    Fixture f;
    // Eight buffers of 10 bytes, enough for every sample taken in this test.
    auto a = Allocator(f.reader.get(), 8, 10);
    std::vector<ComPtr<IMediaSample>> samples;
    ASSERT_EQ(f.reader->BeginFlush(), S_OK);
    samples.push_back(Sample(a.get(), 0, 10));
    // New requests are refused while flushing.
    EXPECT_EQ(f.reader->Request(samples.back().get(), 0), VFW_E_WRONG_STATE);
    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    // Flushing and nothing left: returns at once rather than waiting.
    EXPECT_EQ(f.reader->WaitForNext(INFINITE, &got, &user), VFW_E_WRONG_STATE);
    ASSERT_EQ(f.reader->EndFlush(), S_OK);

    // Six 10-byte requests at positions 0, 10, ... 50, each with user value i.
    for (int i = 0; i < 6; ++i) {
        samples.push_back(Sample(a.get(), i * 10, 10));
        ASSERT_EQ(f.reader->Request(samples.back().get(), DWORD_PTR(i)), S_OK);
    }
    // Flushes while some of the six may still be queued.
    ASSERT_EQ(f.reader->BeginFlush(), S_OK);
    // Every request comes back, read or failed, then the queue reports the flush.
    int back = 0;
    for (;;) {
        // The 1000 ms bound ends the loop with a failed expectation if a request never comes back.
        HRESULT hr = f.reader->WaitForNext(1000, &got, &user);
        if (!got) {
            EXPECT_EQ(hr, VFW_E_WRONG_STATE);
            break;
        }
        // Whether a request was read before the flush reached it, or was failed by it, depends on
        // timing.
        EXPECT_TRUE(hr == S_OK || hr == VFW_E_WRONG_STATE);
        ++back;
    }
    EXPECT_EQ(back, 6);
    ASSERT_EQ(f.reader->EndFlush(), S_OK);
    // Requests are taken again after EndFlush, and the sample can be reused.
    EXPECT_EQ(f.reader->Request(samples[1].get(), 9), S_OK);
    EXPECT_EQ(f.reader->WaitForNext(5000, &got, &user), S_OK);
    EXPECT_EQ(user, 9u);
}

TEST(AsyncReaderTest, AlignedRequestsAndAllocator) {
    Fixture f;
    // Stream alignment 4 against a requested cbAlign of 1.
    f.stream.alignment = 4;
    ALLOCATOR_PROPERTIES props{2, 64, 1, 0}, actual;
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(f.reader->RequestAllocator(nullptr, &props, a.put()), S_OK);
    a->GetProperties(&actual);
    EXPECT_EQ(actual.cbAlign, 4);  // raised to the stream's alignment
    ASSERT_EQ(a->Commit(), S_OK);
    auto s = Sample(a.get(), 2, 8);  // position not aligned
    // Start 2 is not a multiple of 4.
    EXPECT_EQ(f.reader->Request(s.get(), 0), VFW_E_BADALIGN);
    // Start 4 and length 8 are both multiples of 4.
    REFERENCE_TIME t0 = 4 * UNITS, t1 = 12 * UNITS;
    s->SetTime(&t0, &t1);
    EXPECT_EQ(f.reader->SyncReadAligned(s.get()), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 8);
}

TEST(AsyncReaderTest, OutputPinTypeWithWildcardSubtype) {
    Fixture f;
    ComPtr<IPin> out;
    ASSERT_EQ(f.filter->FindPin(L"Output", out.put()), S_OK);
    CMediaType ps(MEDIATYPE_Stream);
    ps.subtype = MakeGuid("E06D8022-DB46-11CF-B4D1-00805F6CBBEA");  // any subtype
    // The output type has a null subtype, yet a Stream type with another subtype is still
    // accepted; only a different major type is refused, as S_FALSE.
    EXPECT_EQ(out->QueryAccept(&ps), S_OK);
    CMediaType video(MEDIATYPE_Video);
    EXPECT_EQ(out->QueryAccept(&video), S_FALSE);
    std::vector<CMediaType> types;
    out->EnumMediaTypes(&types);
    // Exactly one type is offered.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].majortype, MEDIATYPE_Stream);
    std::vector<ComPtr<IPin>> pins;
    f.filter->EnumPins(&pins);
    // The filter has only its output pin.
    EXPECT_EQ(pins.size(), 1u);
}

}  // namespace

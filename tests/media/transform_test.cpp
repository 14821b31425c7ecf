/*
 * Tests CTransformFilter through CopyTransform, set in a chain from the test PushSource through
 * the transform to a CollectingSink. The chain is connected pin to pin and driven by hand. The
 * tests cover type negotiation, passing on samples with their times, flags and data, dropped
 * samples, a flush during a blocked delivery, and stopping while the streaming thread is stuck.
 * Chain owns the filters through ComPtrs and keeps raw pointers to the concrete classes for the
 * test hooks. Connect must come before Pause, and the destructor stops the chain and disconnects
 * every pin.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "media/transform.h"
#include "support/collecting_sink.h"
#include "support/push_source.h"
#include "support/timeout.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zv::test;

// Copies each sample; drops every `skipEvery`-th one (counting from 1) when asked to.
class CopyTransform : public CTransformFilter {
  public:
    // skipEvery 0 turns dropping off. buffers sets the output allocator's buffer count.
    explicit CopyTransform(int skipEvery = 0, LONG buffers = 2)
        : CTransformFilter("copy", nullptr, GUID_NULL), skipEvery_(skipEvery), buffers_(buffers) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output type must equal the input type exactly.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers one type, the input's current type. Until the input is connected, the output has
    // nothing to offer.
    HRESULT GetMediaType(int i, CMediaType* mt) override {
        if (i < 0) return E_INVALIDARG;
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_pInput->CurrentMediaType();
        return S_OK;
    }
    // Asks for buffers_ buffers of one sample each. With the default 2, a sink that keeps two
    // samples stalls the transform in GetBuffer.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = buffers_;
        p->cbBuffer = LONG(m_pInput->CurrentMediaType().GetSampleSize());
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        ++seen_;
        // seen_ rises before the test. With skipEvery 3, samples 0 to 8 give seen_ 1 to 9, so
        // samples 2, 5 and 8 are dropped by returning S_FALSE.
        if (skipEvery_ && seen_ % skipEvery_ == 0) return S_FALSE;
        BYTE *src, *dst;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Copies only the input's actual length. Both sides are sized from the same sample size.
        LONG n = in->GetActualDataLength();
        std::memcpy(dst, src, size_t(n));
        out->SetActualDataLength(n);
        return S_OK;
    }
    HRESULT StartStreaming() override {
        ++starts;
        return S_OK;
    }
    HRESULT StopStreaming() override {
        ++stops;
        return S_OK;
    }
    // Each count rises once per streaming run, so one Pause and Stop leave each at 1.
    int starts = 0, stops = 0;

  private:
    int skipEvery_;
    LONG buffers_;
    int seen_ = 0;
};

// Pins in EnumPins order: the transform's input is 0 and its output is 1. at() throws if n is out
// of range.
IPin* PinOf(IBaseFilter* f, int n) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    return pins.at(size_t(n)).get();
}

// source -> transform -> sink, connected directly and driven by hand (no graph manager).
struct Chain {
    PushSource* src;
    CopyTransform* xf;
    CollectingSink* sink;
    ComPtr<IBaseFilter> srcF, xfF, sinkF;

    // Each Create call returns the filter's COM pointer and writes the concrete object through its
    // out parameter.
    explicit Chain(StreamSpec spec, int skipEvery = 0, LONG buffers = 2) {
        srcF = PushSource::Create({spec}, &src);
        xfF = MakeComObject<IBaseFilter, CopyTransform>(skipEvery, buffers);
        xf = static_cast<CopyTransform*>(xfF.get());
        sinkF = CollectingSink::Create({}, &sink);
    }
    void Connect() {
        ASSERT_EQ(PinOf(srcF.get(), 0)->Connect(PinOf(xfF.get(), 0), nullptr), S_OK);
        ASSERT_EQ(PinOf(xfF.get(), 1)->Connect(PinOf(sinkF.get(), 0), nullptr), S_OK);
    }
    // Downstream first, as the graph manager does.
    void Pause() {
        ASSERT_EQ(sinkF->Pause(), S_OK);
        ASSERT_EQ(xfF->Pause(), S_OK);
        ASSERT_EQ(srcF->Pause(), S_OK);
    }
    void Stop() {
        sinkF->Stop();
        xfF->Stop();
        srcF->Stop();
    }
    // Stops all three filters first, then disconnects each pin of each filter.
    ~Chain() {
        Stop();
        for (IBaseFilter* f : {srcF.get(), xfF.get(), sinkF.get()}) {
            std::vector<ComPtr<IPin>> pins;
            f->EnumPins(&pins);
            for (auto& p : pins)
                p->Disconnect();
        }
    }
};

// A small 32 x 16 video stream; syncEvery marks every n-th sample as a sync point.
StreamSpec Video(int count, int syncEvery = 1) {
    StreamSpec s;
    s.width = 32;
    s.height = 16;
    s.sampleCount = count;
    s.syncEvery = syncEvery;
    return s;
}

TEST(TransformTest, OutputConnectsOnlyAfterInput) {
    Chain c(Video(1));
    std::vector<CMediaType> offered;
    PinOf(c.xfF.get(), 1)->EnumMediaTypes(&offered);
    // Before the input connects, the output offers no types and its Connect fails.
    EXPECT_TRUE(offered.empty());
    EXPECT_TRUE(FAILED(PinOf(c.xfF.get(), 1)->Connect(PinOf(c.sinkF.get(), 0), nullptr)));
    c.Connect();
    PinOf(c.xfF.get(), 1)->EnumMediaTypes(&offered);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].subtype, MEDIASUBTYPE_YV12);
    // The input refuses what CheckInputType refuses.
    CMediaType audio(MEDIATYPE_Audio);
    EXPECT_EQ(PinOf(c.xfF.get(), 0)->QueryAccept(&audio), S_FALSE);
    ComPtr<IPin> in;
    EXPECT_EQ(c.xfF->FindPin(L"In", in.put()), S_OK);
    EXPECT_EQ(in.get(), PinOf(c.xfF.get(), 0));
}

TEST(TransformTest, SamplesPassWithTimesFlagsAndData) {
    StreamSpec spec = Video(20, 5);
    Chain c(spec);
    c.Connect();
    c.Pause();
    ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::EndOfStream, 1, 10s));
    EXPECT_EQ(c.xf->starts, 1);
    auto ev = c.sink->Events();
    // 22 events: one new segment, 20 samples and one end of stream.
    ASSERT_EQ(ev.size(), 22u);  // new segment, 20 samples, end of stream
    EXPECT_EQ(ev[0].kind, SinkEvent::NewSegment);
    EXPECT_EQ(ev[0].stop, spec.duration * 20);
    for (int i = 0; i < 20; ++i) {
        const SinkEvent& e = ev[size_t(i) + 1];
        SCOPED_TRACE(i);
        ASSERT_EQ(e.kind, SinkEvent::Sample);
        EXPECT_EQ(e.start, spec.duration * i);
        EXPECT_EQ(e.stop, spec.duration * (i + 1));
        // With syncEvery 5, samples 0, 5, 10 and 15 are sync points. Only the first sample is a
        // discontinuity.
        EXPECT_EQ(e.sync, i % 5 == 0);
        EXPECT_EQ(e.discontinuity, i == 0);
        EXPECT_EQ(e.size, SampleBytes(spec));
        EXPECT_EQ(e.checksum, ExpectedChecksum(0, i, e.size));
    }
    EXPECT_EQ(ev.back().kind, SinkEvent::EndOfStream);
    c.Stop();
    EXPECT_EQ(c.xf->stops, 1);
}

TEST(TransformTest, SkippedSampleMakesTheNextADiscontinuity) {
    Chain c(Video(9), 3);
    c.Connect();
    c.Pause();
    ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::EndOfStream, 1, 10s));
    std::vector<int> indices;
    std::vector<bool> disc;
    for (const SinkEvent& e : c.sink->Events())
        if (e.kind == SinkEvent::Sample) {
            // Dividing the start time by 400000 gives the sample index, as with the seek position
            // 400000 * 40 below.
            indices.push_back(int(e.start / 400000));
            disc.push_back(e.discontinuity);
        }
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 3, 4, 6, 7}));
    // Each sample that follows a dropped one is marked as a discontinuity.
    EXPECT_EQ(disc, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(TransformTest, FlushReleasesADeliveryBlockedOnAFullAllocator) {
    Chain c(Video(50));
    c.Connect();
    c.sink->SetHolding(true);  // the transform's two output buffers never come back
    c.Pause();
    ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::Sample, 2, 10s));
    // The transform is now blocked in GetBuffer, the source in its Receive.
    std::this_thread::sleep_for(20ms);
    // After the pause, the count is still 2, which shows delivery has really stalled.
    EXPECT_EQ(c.sink->Count(SinkEvent::Sample), 2u);
    EXPECT_EQ(c.sink->HeldCount(), 2u);

    // A seek flushes the chain; the sink releases what it held, every blocked thread returns
    // and delivery restarts from the new position.
    IPin* srcPin = PinOf(c.srcF.get(), 0);
    ComPtr<IMediaSeeking> seek = QueryAs<IMediaSeeking>(srcPin);
    ASSERT_TRUE(seek);
    // The start time of sample 40.
    LONGLONG pos = 400000 * 40;
    // The deadline turns a flush that fails to release the blocked threads into a test failure
    // instead of a hang.
    HRESULT hr = WithDeadline("seek during a blocked delivery", [&] {
        return seek->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning);
    });
    EXPECT_EQ(hr, S_OK);
    c.sink->SetHolding(false);
    ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::EndOfStream, 1, 10s));
    auto ev = c.sink->Events();
    // After the flush: a new segment at 40 and samples 40..49 with times from 0.
    size_t seg = 0;
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].kind == SinkEvent::NewSegment) seg = i;
    EXPECT_EQ(ev[seg].start, pos);
    std::vector<REFERENCE_TIME> starts;
    for (size_t i = seg; i < ev.size(); ++i)
        if (ev[i].kind == SinkEvent::Sample) starts.push_back(ev[i].start);
    ASSERT_EQ(starts.size(), 10u);
    // Samples after the seek are stamped from 0, relative to the new segment.
    EXPECT_EQ(starts.front(), 0);
    EXPECT_EQ(c.sink->Count(SinkEvent::BeginFlush), 1u);
    EXPECT_EQ(c.sink->Count(SinkEvent::EndFlush), 1u);
}

TEST(TransformTest, StopNeverWaitsForABlockedStreamingThread) {
    struct Case {
        const char* what;
        bool hold;           // the sink keeps the buffers: the transform waits in GetBuffer
        bool block;          // the sink blocks inside Receive
        bool onlyTransform;  // stop the transform alone, the sink stays paused
    };
    const Case cases[] = {
        {"sink blocks in Receive", false, true, false},
        {"allocator runs dry", true, false, false},
        {"allocator runs dry, transform stopped alone", true, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chain c(Video(100));
        c.Connect();
        c.sink->SetHolding(k.hold);
        c.sink->SetBlocking(k.block);
        c.Pause();
        // Blocking cases wait until one Receive is in progress; holding cases wait until the sink
        // keeps both output buffers.
        ASSERT_TRUE(WaitUntil(
            [&] { return k.block ? c.sink->Receiving() == 1 : c.sink->HeldCount() == 2; }));
        WithDeadline("stop", [&] {
            if (k.onlyTransform) {
                c.xfF->Stop();
                c.srcF->Stop();
            } else {
                c.Stop();
            }
            return 0;
        });
        FILTER_STATE st;
        c.xfF->GetState(0, &st);
        // The transform reaches the stopped state even with its streaming thread stuck.
        EXPECT_EQ(st, State_Stopped);
        // Releases the sink so that the Chain destructor's Stop and disconnects can finish.
        c.sink->SetBlocking(false);
        c.sink->SetHolding(false);
    }
}

}  // namespace

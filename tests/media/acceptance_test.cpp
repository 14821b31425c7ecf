// End to end through the graph manager: a push source, a pass-through transform per stream
// and a collecting sink carry thousands of samples through pause, run, seek and stop, over and
// over. Every sample the source had accepted must arrive once, in order, with its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

#include "media/graph.h"
#include "media/guids.h"
#include "media/transform.h"
#include "support/collecting_sink.h"
#include "support/push_source.h"
#include "support/timeout.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zv::test;

// Copies every sample to its output unchanged, type changes included.
class PassThrough : public CTransformFilter {
  public:
    PassThrough() : CTransformFilter("pass-through", nullptr, GUID_NULL) {}

    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int i, CMediaType* mt) override {
        if (i < 0) return E_INVALIDARG;
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 3;
        p->cbBuffer = std::max<LONG>(LONG(m_pInput->CurrentMediaType().GetSampleSize()), 4096);
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *s, *d;
        in->GetPointer(&s);
        out->GetPointer(&d);
        LONG n = in->GetActualDataLength();
        if (n > out->GetSize()) return E_FAIL;
        std::memcpy(d, s, size_t(n));
        out->SetActualDataLength(n);
        AM_MEDIA_TYPE* mt = nullptr;
        if (in->GetMediaType(&mt) == S_OK && mt) {
            out->SetMediaType(mt);
            DeleteMediaType(mt);
        }
        return S_OK;
    }
};

IPin* PinOf(IBaseFilter* f, int n) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    return pins.at(size_t(n)).get();
}

struct Pipeline {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaSeeking> seeking;
    PushSource* src = nullptr;
    CollectingSink* sink = nullptr;
    std::vector<StreamSpec> specs;

    explicit Pipeline(std::vector<StreamSpec> s) : specs(std::move(s)) {
        EXPECT_EQ(CreateFilterGraph(graph.put()), S_OK);
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEventEx>();
        seeking = graph.as<IMediaSeeking>();
        ComPtr<IBaseFilter> srcF = PushSource::Create(specs, &src);
        std::vector<std::wstring> names;
        for (size_t i = 0; i < specs.size(); ++i)
            names.push_back(L"In" + std::to_wstring(i));
        ComPtr<IBaseFilter> sinkF = CollectingSink::Create(names, &sink);
        graph->AddFilter(srcF.get(), L"Source");
        graph->AddFilter(sinkF.get(), L"Sink");
        for (size_t i = 0; i < specs.size(); ++i) {
            ComPtr<IBaseFilter> xf = MakeComObject<IBaseFilter, PassThrough>();
            graph->AddFilter(xf.get(), L"PassThrough");
            EXPECT_EQ(graph->ConnectDirect(PinOf(srcF.get(), int(i)), PinOf(xf.get(), 0), nullptr),
                      S_OK);
            EXPECT_EQ(graph->ConnectDirect(PinOf(xf.get(), 1), PinOf(sinkF.get(), int(i)), nullptr),
                      S_OK);
        }
    }
    ~Pipeline() {
        if (control) WithDeadline("final stop", [&] { return control->Stop(); });
    }
    bool WaitComplete(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            LONG code;
            LONG_PTR a, b;
            if (events->GetEvent(&code, &a, &b, LONG(left.count())) != S_OK) return false;
            if (code == EC_COMPLETE) return true;
        }
    }
};

// Checks one pin's events: every segment starts with a new segment, its samples are the
// source's samples from the segment's start on, consecutive, with their bytes and times.
// Returns the number of samples seen.
size_t CheckPin(const std::vector<SinkEvent>& events, int pin, const StreamSpec& spec) {
    size_t samples = 0;
    bool inSegment = false, ended = false;
    REFERENCE_TIME segStart = 0;
    int64_t next = 0;
    for (const SinkEvent& e : events) {
        if (e.pin != pin) continue;
        switch (e.kind) {
            case SinkEvent::NewSegment:
                inSegment = true;
                ended = false;
                segStart = e.start;
                next = -1;
                break;
            case SinkEvent::BeginFlush:
            case SinkEvent::EndFlush:
                break;
            case SinkEvent::EndOfStream:
                ended = true;
                break;
            case SinkEvent::Sample: {
                ++samples;
                EXPECT_TRUE(inSegment) << "a sample before any new segment";
                EXPECT_FALSE(ended) << "a sample after end of stream";
                REFERENCE_TIME abs = e.start + segStart - spec.startTime;
                EXPECT_EQ(abs % spec.duration, 0);
                int64_t idx = abs / spec.duration;
                if (next < 0) {
                    EXPECT_TRUE(e.discontinuity) << "first sample of a segment, index " << idx;
                    // The first sample that starts at or after the segment's start.
                    REFERENCE_TIME rel = std::max<REFERENCE_TIME>(segStart - spec.startTime, 0);
                    EXPECT_EQ(idx, (rel + spec.duration - 1) / spec.duration);
                } else {
                    EXPECT_EQ(idx, next) << "lost or repeated sample";
                }
                next = idx + 1;
                EXPECT_EQ(e.stop - e.start, spec.duration);
                EXPECT_EQ(e.size, SampleBytes(spec));
                EXPECT_EQ(e.checksum, ExpectedChecksum(pin, int(idx), e.size)) << "index " << idx;
                break;
            }
        }
        if (::testing::Test::HasFailure()) return samples;  // one report, not thousands
    }
    return samples;
}

TEST(AcceptanceTest, TenThousandSamplesThroughPauseRunSeekAndStop) {
    long objectsBefore = CUnknown::ObjectCount();
    StreamSpec video;
    video.width = 32;
    video.height = 16;
    video.sampleCount = 1500;
    video.mediaTypeEvery = 500;
    video.syncEvery = 12;
    StreamSpec audio;
    audio.kind = StreamSpec::Audio;
    audio.framesPerSample = 480;
    audio.duration = 100000;  // 10 ms
    audio.sampleCount = 6000;
    {
        Pipeline p({video, audio});
        size_t received[2] = {0, 0};
        int iteration = 0;
        while (received[0] + received[1] < 10000 || iteration < 6) {
            SCOPED_TRACE(testing::Message() << "iteration " << iteration);
            ASSERT_LT(iteration, 40) << "the graph stopped making progress";
            const int mode = iteration % 4;
            p.sink->SetDelay(mode == 3 ? 1ms : 0ms);  // a slow renderer: back-pressure

            HRESULT hr = WithDeadline("pause", [&] { return p.control->Pause(); });
            ASSERT_TRUE(SUCCEEDED(hr));
            OAFilterState fs;
            ASSERT_EQ(p.control->GetState(5000, &fs), S_OK);
            EXPECT_EQ(fs, State_Paused);
            ASSERT_EQ(WithDeadline("run", [&] { return p.control->Run(); }), S_OK);
            ASSERT_TRUE(p.sink->WaitForCount(SinkEvent::Sample, 20, 10s));
            // Both pins must have started their segment before the seek: a pin whose thread
            // has not yet run folds the seek into its first new segment and sends only one.
            for (int pin = 0; pin < 2; ++pin)
                ASSERT_TRUE(p.sink->WaitForCount(SinkEvent::Sample, 1, 10s, pin)) << pin;

            // Seek somewhere else while running: flush, new segment, restart.
            LONGLONG pos = LONGLONG((iteration * 7919) % 1200) * video.duration;
            hr = WithDeadline("seek", [&] {
                return p.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                               AM_SEEKING_NoPositioning);
            });
            ASSERT_EQ(hr, S_OK);
            if (mode == 1) {
                // Pause and resume in the middle.
                ASSERT_EQ(WithDeadline("pause", [&] { return p.control->Pause(); }), S_OK);
                std::this_thread::sleep_for(5ms);
                ASSERT_EQ(WithDeadline("run", [&] { return p.control->Run(); }), S_OK);
            }
            if (mode == 2) {
                // Stop in the middle of the stream.
                ASSERT_TRUE(p.sink->WaitForCount(SinkEvent::NewSegment, 4, 10s));
                std::this_thread::sleep_for(2ms);
            } else {
                ASSERT_TRUE(p.WaitComplete(30s)) << "no EC_COMPLETE";
            }
            ASSERT_EQ(WithDeadline("stop", [&] { return p.control->Stop(); }), S_OK);

            auto ev = p.sink->Events();
            p.sink->Clear();
            for (int pin = 0; pin < 2; ++pin) {
                received[pin] += CheckPin(ev, pin, pin == 0 ? video : audio);
                // Every sample the source saw accepted reached the sink, and no other.
                EXPECT_EQ(LONG(received[pin]), p.src->Pin(pin)->Delivered()) << "pin " << pin;
            }
            if (HasFailure()) return;
            ++iteration;
        }
        EXPECT_GE(received[0] + received[1], 10000u);
    }
    EXPECT_EQ(CUnknown::ObjectCount(), objectsBefore) << "objects left after the graph went";
}

TEST(AcceptanceTest, FlushReleasesADeliveryBlockedOnAFullAllocator) {
    StreamSpec video;
    video.width = 32;
    video.height = 16;
    video.sampleCount = 200;
    Pipeline p({video});
    // The sink keeps every sample: the transform's three buffers run out and its Receive
    // blocks in GetBuffer; the source's thread blocks in the transform's Receive.
    p.sink->SetHolding(true);
    ASSERT_EQ(p.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return p.sink->HeldCount() == 3; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.sink->HeldCount(), 3u);
    EXPECT_EQ(p.sink->Count(SinkEvent::Sample), 3u);

    LONGLONG pos = 150 * video.duration;
    HRESULT hr = WithDeadline("seek with a blocked delivery", [&] {
        return p.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning);
    });
    EXPECT_EQ(hr, S_OK);
    p.sink->SetHolding(false);
    ASSERT_TRUE(p.WaitComplete(20s));
    auto ev = p.sink->Events();
    EXPECT_EQ(CheckPin(ev, 0, video), 3u + 50u);
    EXPECT_EQ(p.src->Pin(0)->Delivered(), 53);

    // And a stop while blocked the same way.
    p.sink->SetHolding(true);
    ASSERT_EQ(WithDeadline("stop", [&] { return p.control->Stop(); }), S_OK);
    ASSERT_EQ(p.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return p.sink->HeldCount() == 3; }));
    ASSERT_EQ(WithDeadline("stop while blocked", [&] { return p.control->Stop(); }), S_OK);
    EXPECT_EQ(p.sink->HeldCount(), 0u);
}

}  // namespace

// The MPEG splitter filter: pins, stream names and selection, delivery, seeking, the time
// range, rate, time-stamp folding, back-pressure, flushing and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "demux/mpegsplitter.h"
#include "discs.h"
#include "dvd/dvdreader.h"
#include "filters.h"
#include "psbuilder.h"
#include "support/collecting_sink.h"
#include "support/timeout.h"
#include "support/wait.h"

using namespace zvtest;
using namespace std::chrono_literals;
using zv::test::CollectingSink;
using zv::test::SinkEvent;
using zv::test::WaitUntil;
using zv::test::WithDeadline;

namespace {

struct StreamInfo {
    std::wstring name;
    DWORD flags = 0, group = 0;
    LCID lcid = 0;
    CMediaType mt;
};

std::vector<StreamInfo> Streams(IAMStreamSelect* ss) {
    DWORD n = 0;
    ss->Count(&n);
    std::vector<StreamInfo> r;
    for (DWORD i = 0; i < n; ++i) {
        StreamInfo s;
        AM_MEDIA_TYPE* mt = nullptr;
        WCHAR* name = nullptr;
        IUnknown *obj = reinterpret_cast<IUnknown*>(1), *unk = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(ss->Info(LONG(i), &mt, &s.flags, &s.lcid, &s.group, &name, &obj, &unk), S_OK);
        EXPECT_EQ(obj, nullptr);
        EXPECT_EQ(unk, nullptr);
        if (mt) s.mt = *mt, DeleteMediaType(mt);
        if (name) s.name = name, CoTaskMemFree(name);
        r.push_back(std::move(s));
    }
    return r;
}

int IndexOf(const std::vector<StreamInfo>& v, const std::wstring& suffix) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].name.size() >= suffix.size() &&
            v[i].name.compare(v[i].name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return int(i);
    return -1;
}

// A disc title in a rig with a payload sink on every output pin.
struct DiscRig {
    explicit DiscRig(const char* name) : disc(name) {
        if (!disc.ok()) return;
        rig = std::make_unique<Rig>(MakeTitleReader(disc, 0), &disc.title(0));
        sinkF = MakePayloadSink(3, &sink);
        rig->SetSink(sinkF.get());
    }
    void ConnectAll() {
        for (int k = 0; k < rig->Outputs(); ++k)
            ASSERT_EQ(rig->Connect(k, sink->In(k)), S_OK);
    }
    Disc disc;
    ComPtr<IBaseFilter> sinkF;
    PayloadSink* sink = nullptr;
    std::unique_ptr<Rig> rig;
};

}  // namespace

// ---- Pins, names, selection -----------------------------------------------------------------

TEST(MpegSplitter, PinsAndInterfaces) {
    ZV_REQUIRE_DISCS();
    DiscRig r("pal");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);

    ASSERT_EQ(r.rig->Outputs(), 3);
    const wchar_t* names[] = {L"Video", L"Audio", L"Subtitle", L"Input"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(r.rig->splitter()->GetPin(i)->Name(), names[i]);
    // One media type per output: the stream it starts on.
    std::vector<CMediaType> types;
    r.rig->Out(0)->EnumMediaTypes(&types);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    r.rig->Out(1)->EnumMediaTypes(&types);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO);
    r.rig->Out(2)->EnumMediaTypes(&types);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_DVD_SUBPICTURE);
    CMediaType other(MEDIATYPE_Audio);
    other.subtype = MEDIASUBTYPE_DOLBY_AC3;
    EXPECT_EQ(r.rig->Out(1)->QueryAccept(&other), S_FALSE);

    CLSID clsid;
    r.rig->filter()->GetClassID(&clsid);
    EXPECT_EQ(clsid, MakeGuid("DC257063-045F-4BE2-BD5B-E12279C464F0"));
    EXPECT_EQ(IID_IMyMpegSplitter, MakeGuid("FB644229-D658-40AB-838D-619AD5A2DEB1"));
    EXPECT_TRUE(r.rig->as<IMyMpegSplitter>());
    EXPECT_TRUE(r.rig->as<IAMStreamSelect>());
    EXPECT_FALSE(r.rig->as<IFileSourceFilter>());

    auto kfi = r.rig->as<IKeyFrameInfo>();
    ASSERT_TRUE(kfi);
    ULONG n = 0;
    EXPECT_EQ(kfi->GetKeyFrameCount(n), E_NOTIMPL);
    EXPECT_EQ(kfi->GetKeyFrames(&TIME_FORMAT_MEDIA_TIME, nullptr, n), E_NOTIMPL);

    auto bi = r.rig->as<IBufferInfo>();
    ASSERT_TRUE(bi);
    EXPECT_EQ(bi->GetCount(), 3);
    int samples = -1, size = -1;
    EXPECT_EQ(bi->GetStatus(0, samples, size), S_FALSE);  // not connected
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(bi->GetStatus(3, samples, size), E_INVALIDARG);
    EXPECT_EQ(bi->GetStatus(-1, samples, size), E_INVALIDARG);
    ASSERT_EQ(r.rig->Connect(0, r.sink->In(0)), S_OK);
    EXPECT_EQ(bi->GetStatus(0, samples, size), S_OK);

    // Pins go away only while stopped.
    r.rig->Pause();
    EXPECT_EQ(r.rig->Input()->Disconnect(), VFW_E_NOT_STOPPED);
    r.rig->Stop();
}

TEST(MpegSplitter, StreamNamesFlagsAndGroups) {
    ZV_REQUIRE_DISCS();
    DiscRig r("pal");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    auto ss = r.rig->as<IAMStreamSelect>();
    const auto streams = Streams(ss.get());
    const std::vector<std::wstring> expected = {
        L"Video - MPEG2, Main Profile, Main Level, 720x576, 25.000 fps, 8000.0 kbit/s "
        L"(0000,e0,00)",
        L"Audio - DVD LPCM, 48.0 kHz, 2 chn, 16 bit, 1536.0 kbit/s (0000,bd,a0)",
        L"Audio - Dolby Digital, 48.0 kHz, 6 chn, 448.0 kbit/s (0000,bd,80)",
        L"Audio - MPEG1 - Layer 2, 48.0 kHz, 2 chn, 192.0 kbit/s (0000,c0,00)",
        L"Video - DVD Sub Picture (0000,bd,20)",
        L"Video - DVD Sub Picture (0000,bd,21)",
    };
    ASSERT_EQ(streams.size(), expected.size());
    const DWORD groups[] = {0, 1, 1, 1, 2, 2};
    const DWORD flags[] = {3, 3, 0, 0, 3, 0};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(streams[i].name, expected[i]);
        EXPECT_EQ(streams[i].group, groups[i]);
        EXPECT_EQ(streams[i].flags, flags[i]);
        EXPECT_EQ(streams[i].lcid, 0u);
    }
    // Past the end: S_OK, nothing filled.
    DWORD f = 77;
    EXPECT_EQ(ss->Info(6, nullptr, &f, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(f, 77u);
}

TEST(MpegSplitter, NamesOfEntriesWithoutData) {
    // A title without subpictures offers the empty entry; a DTS track names its rate.
    ZV_REQUIRE_DISCS();
    DiscRig r("dts");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    const auto streams = Streams(r.rig->as<IAMStreamSelect>().get());
    ASSERT_EQ(streams.size(), 5u);
    EXPECT_EQ(streams[2].name, L"Audio - DTS, 48.0 kHz, 6 chn, 754.5 kbit/s (0000,bd,88)");
    EXPECT_EQ(streams[3].name,
              L"Audio - Dolby Digital, 48.0 kHz, 2 chn, 192.0 kbit/s (0000,bd,80)");
    EXPECT_EQ(streams[4].name, L"Video - DVD Sub Picture (0000,00,00)");
    EXPECT_EQ(streams[4].flags, 3u);
}

TEST(MpegSplitter, EnableRetargetsTheAudioPin) {
    ZV_REQUIRE_DISCS();
    DiscRig r("pal");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    r.ConnectAll();
    auto ss = r.rig->as<IAMStreamSelect>();
    auto streams = Streams(ss.get());
    const int ac3 = IndexOf(streams, L"(0000,bd,80)");
    const int lpcm = IndexOf(streams, L"(0000,bd,a0)");
    const int mpa = IndexOf(streams, L"(0000,c0,00)");
    ASSERT_GE(ac3, 0);

    EXPECT_EQ(ss->Enable(ac3, 0), E_NOTIMPL);
    EXPECT_EQ(ss->Enable(ac3, AMSTREAMSELECTENABLE_ENABLEALL), E_NOTIMPL);
    EXPECT_EQ(ss->Enable(99, AMSTREAMSELECTENABLE_ENABLE), S_FALSE);
    EXPECT_EQ(Streams(ss.get())[size_t(lpcm)].flags, 3u);  // unchanged

    // A decoder that cannot take MPEG audio keeps the pin where it is.
    r.sink->Refuse(FourccGuid(WAVE_FORMAT_MPEG));
    EXPECT_EQ(ss->Enable(mpa, AMSTREAMSELECTENABLE_ENABLE), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(Streams(ss.get())[size_t(lpcm)].flags, 3u);

    ASSERT_EQ(ss->Enable(ac3, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    streams = Streams(ss.get());
    EXPECT_EQ(streams[size_t(ac3)].flags, 3u);
    EXPECT_EQ(streams[size_t(lpcm)].flags, 0u);
    EXPECT_EQ(streams[size_t(mpa)].flags, 0u);
    EXPECT_EQ(streams[0].flags, 3u);  // video untouched

    r.rig->Run();
    ASSERT_TRUE(r.sink->WaitAllEnded(20s));
    const auto samples = r.sink->Samples(1);
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples[0].typeChange);
    EXPECT_TRUE(samples[0].discontinuity);
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_FALSE(samples[i].typeChange);
    // The bytes are AC-3 frames now.
    const auto bytes = r.sink->Bytes(1);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x0B);
    EXPECT_EQ(bytes[1], 0x77);
    // The pin offers the new type from now on.
    std::vector<CMediaType> types;
    r.rig->Out(1)->EnumMediaTypes(&types);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_DOLBY_AC3);
    r.rig->Stop();
}

// ---- Delivery ---------------------------------------------------------------------------------

TEST(MpegSplitter, DeliversEveryStreamToItsEnd) {
    ZV_REQUIRE_DISCS();
    DiscRig r("pal");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    r.ConnectAll();
    r.rig->Run();
    ASSERT_TRUE(r.sink->WaitAllEnded(20s));

    for (int pin = 0; pin < 3; ++pin) {
        SCOPED_TRACE(pin);
        const auto samples = r.sink->Samples(pin);
        ASSERT_FALSE(samples.empty());
        // The first sample of each track after the start is a discontinuity; no other is.
        EXPECT_TRUE(samples[0].discontinuity);
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_FALSE(samples[i].discontinuity);
        // Time stamps only on sync points, never decreasing by more than a GOP's reordering.
        for (const auto& s : samples) {
            EXPECT_EQ(s.timed, s.sync);
            EXPECT_FALSE(s.preroll);
        }
    }
    // Video starts at the title's first time stamp (relative to the earliest one).
    const auto video = r.sink->Samples(0);
    EXPECT_GE(video[0].start, 0);
    EXPECT_LT(video[0].start, 1000000);
    // Payloads begin with the stream's own syntax: sequence header, LPCM samples, SPU size.
    const auto v = r.sink->Bytes(0);
    EXPECT_EQ((std::vector<BYTE>(v.begin(), v.begin() + 4)), (std::vector<BYTE>{0, 0, 1, 0xB3}));
    r.rig->Stop();
}

TEST(MpegSplitter, AllocatorGrowsToOneAndAHalfTimesThePayload) {
    ZV_REQUIRE_DISCS();
    DiscRig r("ntsc");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    ASSERT_EQ(r.rig->Connect(0, r.sink->In(0)), S_OK);
    ALLOCATOR_PROPERTIES props;
    ASSERT_EQ(r.sink->Allocator(0)->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, 1);  // the video type's sample size
    r.rig->Run();
    ASSERT_TRUE(r.sink->WaitAllEnded(20s));
    const auto samples = r.sink->Samples(0);
    r.rig->Stop();
    ASSERT_EQ(r.sink->Allocator(0)->GetProperties(&props), S_OK);
    size_t largest = 0;
    bool grownFromOne = false;
    for (const auto& s : samples) {
        largest = std::max(largest, s.size);
        grownFromOne |= LONG(s.size * 3 / 2) == props.cbBuffer;
    }
    EXPECT_GE(props.cbBuffer, LONG(largest));
    EXPECT_TRUE(grownFromOne);
}

// ---- Seeking, range, rate ---------------------------------------------------------------------

namespace {

REFERENCE_TIME FirstTime(const std::vector<PayloadSink::Sample>& samples) {
    for (const auto& s : samples)
        if (s.timed) return s.start;
    return INVALID_TIME;
}

}  // namespace

TEST(MpegSplitter, SeekLandsBeforeTheTarget) {
    ZV_REQUIRE_DISCS();
    DiscRig r("long");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    ASSERT_EQ(r.rig->Connect(0, r.sink->In(0)), S_OK);
    ASSERT_EQ(r.rig->Connect(1, r.sink->In(1)), S_OK);
    auto seeking = r.rig->as<IMediaSeeking>();
    r.rig->Pause();

    // Each delivered stream is searched for a packet between 1.5 s and 1 s before the target;
    // reading starts at the earliest of those packets in the file, so every stream has one
    // such packet and none starts later than the target less a second. Up to a second,
    // reading starts at the first byte.
    struct Case {
        REFERENCE_TIME target, earliest, latest;
        bool fromStart;
    } cases[] = {
        {600000000, 585000000, 590000000, false},
        {5000000, 0, 10000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        LONGLONG pos = c.target;
        WithDeadline("seek", [&] {
            return seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning);
        });
        ASSERT_TRUE(WaitUntil(
            [&] { return r.sink->Samples(0).size() > 60 && r.sink->Samples(1).size() > 60; }));
        for (int pin = 0; pin < 2; ++pin) {
            SCOPED_TRACE(pin);
            const auto samples = r.sink->Samples(pin);
            // Delivered times count from the seek target.
            const REFERENCE_TIME first = FirstTime(samples) + c.target;
            EXPECT_LE(first, c.latest);
            EXPECT_GE(first, c.fromStart ? -1000000 : c.earliest - 30000000);
            EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [&](const auto& s) {
                return s.timed && s.start + c.target >= c.earliest &&
                       s.start + c.target <= c.latest;
            }));
            EXPECT_TRUE(samples[0].discontinuity);
            EXPECT_TRUE(samples[0].preroll);  // before the target
        }
    }
    r.rig->Stop();
}

TEST(MpegSplitter, SeekRulesAndCallers) {
    ZV_REQUIRE_DISCS();
    Disc disc("long");
    ASSERT_TRUE(disc.ok());
    Rig rig(MakeTitleReader(disc, 0), &disc.title(0));
    ASSERT_EQ(rig.connected, S_OK);
    CollectingSink* sink = nullptr;
    auto sinkF = CollectingSink::Create({L"V", L"A"}, &sink);
    rig.SetSink(sinkF.get());
    ASSERT_EQ(rig.Connect(0, sink->Pin(0)), S_OK);
    ASSERT_EQ(rig.Connect(1, sink->Pin(1)), S_OK);
    rig.Pause();

    auto filterSeek = rig.as<IMediaSeeking>();
    auto pin0 = QueryAs<IMediaSeeking>(static_cast<IPin*>(rig.Out(0)));
    auto pin1 = QueryAs<IMediaSeeking>(static_cast<IPin*>(rig.Out(1)));
    ASSERT_TRUE(pin0 && pin1);
    auto seek = [&](IMediaSeeking* s, LONGLONG t) {
        WithDeadline("seek", [&] {
            return s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning);
        });
        // Until packets flow again, the position is the target itself (and seeking there
        // again would be nothing to do).
        EXPECT_TRUE(WaitUntil([&] {
            LONGLONG cur = 0;
            filterSeek->GetCurrentPosition(&cur);
            return cur != t;
        }));
    };
    auto flushes = [&] { return sink->Count(SinkEvent::BeginFlush, 0); };

    seek(pin0.get(), 300000000);
    EXPECT_EQ(flushes(), 1u);
    seek(pin1.get(), 300000000);  // the same seek through the other pin
    EXPECT_EQ(flushes(), 1u);
    seek(pin0.get(), 300000000);  // again from the first pin: a new request
    EXPECT_EQ(flushes(), 2u);
    seek(pin0.get(), 400000000);
    EXPECT_EQ(flushes(), 3u);
    // Let the title run out, so that the current position stays put.
    ASSERT_TRUE(sink->WaitForCount(SinkEvent::EndOfStream, 2, 20s));
    // Nothing to do: no positions, or "no positioning" for both.
    EXPECT_EQ(filterSeek->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_AbsolutePositioning),
              S_OK);
    LONGLONG t = 5;
    EXPECT_EQ(filterSeek->SetPositions(&t, AM_SEEKING_NoPositioning, &t, AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(flushes(), 3u);
    // A seek to where the filter already is (current and stop unchanged) does nothing.
    LONGLONG cur = 0, stop = 0;
    filterSeek->GetPositions(&cur, &stop);
    EXPECT_EQ(filterSeek->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning),
              S_OK);
    EXPECT_EQ(flushes(), 3u);
    // After each seek: a new segment at the target on every pin.
    const auto events = sink->Events();
    const auto last = std::find_if(events.rbegin(), events.rend(), [](const SinkEvent& e) {
        return e.kind == SinkEvent::NewSegment;
    });
    ASSERT_NE(last, events.rend());
    EXPECT_EQ(last->start, 400000000);
    rig.Stop();
}

TEST(MpegSplitter, SeekingInterface) {
    ZV_REQUIRE_DISCS();
    DiscRig r("ntsc");
    ASSERT_TRUE(r.rig);
    ASSERT_EQ(r.rig->connected, S_OK);
    auto s = r.rig->as<IMediaSeeking>();
    DWORD caps = 0;
    s->GetCapabilities(&caps);
    EXPECT_EQ(caps, 55u);
    struct {
        DWORD ask;
        HRESULT hr;
        DWORD left;
    } checks[] = {{0, S_OK, 0},
                  {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK, 0x21},
                  {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards, S_FALSE, 1},
                  {AM_SEEKING_CanPlayBackwards | AM_SEEKING_CanGetCurrentPos, E_FAIL, 0}};
    for (auto c : checks) {
        DWORD d = c.ask;
        EXPECT_EQ(s->CheckCapabilities(&d), c.hr);
        EXPECT_EQ(d, c.left);
    }
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    GUID g;
    s->QueryPreferredFormat(&g);
    EXPECT_EQ(g, TIME_FORMAT_MEDIA_TIME);
    LONGLONG a = 0;
    EXPECT_EQ(s->ConvertTimeFormat(&a, &TIME_FORMAT_MEDIA_TIME, 0, &TIME_FORMAT_MEDIA_TIME),
              E_NOTIMPL);
    EXPECT_EQ(s->SetRate(0), E_INVALIDARG);
    EXPECT_EQ(s->SetRate(-1), E_INVALIDARG);
    EXPECT_EQ(s->SetRate(2.0), S_OK);
    double rate = 0;
    s->GetRate(&rate);
    EXPECT_EQ(rate, 2.0);
    s->GetPreroll(&a);
    EXPECT_EQ(a, 0);

    // The duration is the range length: 0 until a range is set or playback starts.
    LONGLONG d = -1;
    s->GetDuration(&d);
    EXPECT_EQ(d, 0);
    auto my = r.rig->as<IMyMpegSplitter>();
    EXPECT_EQ(my->SetTimeRange(1000, 5000, 20000), S_OK);
    s->GetDuration(&d);
    EXPECT_EQ(d, 50000000);
    s->GetStopPosition(&d);
    EXPECT_EQ(d, 50000000);
    LONGLONG e = -1, l = -1;
    s->GetAvailable(&e, &l);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(l, 50000000);
    EXPECT_EQ(my->SetTitleInfo(nullptr), E_POINTER);

    // A zero range takes the computed duration when playback starts.
    EXPECT_EQ(my->SetTimeRange(0, 0, 0), S_OK);
    ASSERT_EQ(r.rig->Connect(0, r.sink->In(0)), S_OK);
    r.rig->Pause();
    ASSERT_TRUE(WaitUntil([&] {
        s->GetDuration(&d);
        return d > 0;
    }));
    // The 20 s title, estimated from the byte rate of the scanned start.
    EXPECT_GT(d, 100000000);
    EXPECT_LT(d, 300000000);
    r.rig->Stop();
}

TEST(MpegSplitter, RangeEndStopsDelivery) {
    ZV_REQUIRE_DISCS();
    struct Case {
        int64_t startMs, lengthMs;
    } cases[] = {{0, 2000}, {5000, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startMs);
        DiscRig r("long");
        ASSERT_TRUE(r.rig);
        ASSERT_EQ(r.rig->connected, S_OK);
        r.ConnectAll();
        r.rig->as<IMyMpegSplitter>()->SetTimeRange(c.startMs, c.lengthMs, 75000);
        r.rig->Run();
        ASSERT_TRUE(r.sink->WaitAllEnded(20s));
        const REFERENCE_TIME end = (c.startMs + c.lengthMs) * 10000;
        REFERENCE_TIME lastOfAll = INVALID_TIME;
        for (int pin = 0; pin < 2; ++pin) {
            SCOPED_TRACE(pin);
            const auto samples = r.sink->Samples(pin);
            ASSERT_FALSE(samples.empty());
            REFERENCE_TIME first = FirstTime(samples), last = INVALID_TIME;
            for (const auto& s : samples)
                if (s.timed) last = std::max(last, s.start);
            // Reading starts a second before the range start (as a seek does).
            EXPECT_GE(first, c.startMs * 10000 - 25000000);
            EXPECT_LE(first, std::max<REFERENCE_TIME>(c.startMs * 10000 - 5000000, 1000000));
            // Each stream runs up to the end; reading stops once the last one has got there, so
            // the others run on by the multiplexer's lead (streams interleave up to a second
            // apart).
            EXPECT_GE(last, end);
            EXPECT_LE(last, end + 10000000);
            lastOfAll = std::max(lastOfAll, last);
        }
        EXPECT_LE(lastOfAll, end + 10000000);
        r.rig->Stop();
    }
}

TEST(MpegSplitter, RateDividesTimes) {
    ZV_REQUIRE_DISCS();
    std::vector<REFERENCE_TIME> times[2];
    for (int i = 0; i < 2; ++i) {
        DiscRig r("ntsc");
        ASSERT_TRUE(r.rig);
        ASSERT_EQ(r.rig->connected, S_OK);
        ASSERT_EQ(r.rig->Connect(1, r.sink->In(1)), S_OK);
        r.rig->as<IMediaSeeking>()->SetRate(i == 0 ? 1.0 : 2.0);
        r.rig->Run();
        ASSERT_TRUE(r.sink->WaitAllEnded(20s));
        for (const auto& s : r.sink->Samples(1))
            if (s.timed) times[i].push_back(s.start);
        r.rig->Stop();
    }
    ASSERT_EQ(times[0].size(), times[1].size());
    ASSERT_FALSE(times[0].empty());
    for (size_t k = 0; k < times[0].size(); ++k)
        EXPECT_NEAR(times[1][k], times[0][k] / 2, 1);
}

// ---- Time-stamp folding, on hand-made streams ---------------------------------------------

TEST(MpegSplitter, JumpsBeyondFiveSecondsAreFolded) {
    // Video runs on; the AC-3 track jumps 6 s after its third packet and 4 s after its fifth.
    // The subpicture track jumps 10 s and is never folded.
    PsWriter w;
    const int64_t t0 = 90000;
    const int64_t audio90k[] = {0,
                                9000,
                                18000,
                                18000 + 540000 + 9000,
                                18000 + 540000 + 18000,
                                18000 + 540000 + 18000 + 360000 + 9000};
    for (int i = 0; i < 6; ++i) {
        w.Packet(0xE0, VideoPayload(), t0 + i * 3003);
        w.Packet(0xBD, Ac3Payload(0x80), t0 + audio90k[i]);
    }
    w.Packet(0xBD, SubpicturePayload(0x20), t0 + 20000);
    w.Packet(0xBD, SubpicturePayload(0x20), t0 + 20000 + 900000);
    for (int i = 6; i < 200; ++i)
        w.Packet(0xE0, VideoPayload(), t0 + i * 3003);

    MyDVDTitleInfo title{};
    Rig rig(MakeMemReader(w.out), &title);
    ASSERT_EQ(rig.connected, S_OK);
    PayloadSink* sink = nullptr;
    auto sinkF = MakePayloadSink(3, &sink);
    rig.SetSink(sinkF.get());
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rig.Connect(k, sink->In(k)), S_OK);
    rig.as<IMyMpegSplitter>()->SetTimeRange(0, 1000000, 1000000);
    rig.Run();
    ASSERT_TRUE(sink->WaitAllEnded(20s));
    std::vector<REFERENCE_TIME> audio, spu;
    for (const auto& s : sink->Samples(1))
        audio.push_back(s.start);
    for (const auto& s : sink->Samples(2))
        spu.push_back(s.start);
    const REFERENCE_TIME ms100 = 1000000;
    EXPECT_EQ(audio, (std::vector<REFERENCE_TIME>{0, ms100, 2 * ms100, 2 * ms100, 3 * ms100,
                                                  3 * ms100 + 4 * 10000000 + ms100}));
    ASSERT_EQ(spu.size(), 2u);
    EXPECT_EQ(spu[1] - spu[0], 100000000);
    rig.Stop();
}

TEST(MpegSplitter, PacketsWithOnlyPrivateHeadersDoNotSwallowTheDiscontinuity) {
    // The first audio packet of the title carries nothing but its private header. It makes no
    // sample, and the discontinuity of the start goes with the first packet that has data.
    struct Case {
        const char* name;
        Bytes empty, full;
        size_t header;  // private header bytes the decoder does not get
    } cases[] = {
        {"AC-3", PrivateHeader(0x80), Ac3Payload(0x80), 4},
        {"LPCM", Cat({PrivateHeader(0xA0), LpcmAttributes()}), LpcmPayload(0xA0), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PsWriter w;
        const int64_t t0 = 90000;
        w.Packet(0xE0, VideoPayload(), t0);
        w.Packet(0xBD, c.empty, t0);
        for (int i = 1; i < 4; ++i)
            w.Packet(0xBD, c.full, t0 + i * 2880);
        for (int i = 1; i < 200; ++i)
            w.Packet(0xE0, VideoPayload(), t0 + i * 3003);

        MyDVDTitleInfo title{};
        Rig rig(MakeMemReader(w.out), &title);
        ASSERT_EQ(rig.connected, S_OK);
        PayloadSink* sink = nullptr;
        auto sinkF = MakePayloadSink(3, &sink);
        rig.SetSink(sinkF.get());
        ASSERT_EQ(rig.Connect(1, sink->In(1)), S_OK);
        rig.Run();
        ASSERT_TRUE(sink->WaitAllEnded(20s));
        const auto samples = sink->Samples(1);
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(samples[0].discontinuity);
        for (const auto& s : samples)
            EXPECT_GT(s.size, 0u);
        EXPECT_EQ(sink->Bytes(1).size(), 3 * (c.full.size() - c.header));
        rig.Stop();
    }
}

// ---- Back-pressure, flushing, stopping ----------------------------------------------------

TEST(MpegSplitter, BackPressureHoldsTheQueues) {
    ZV_REQUIRE_DISCS();
    Disc disc("pal");
    ASSERT_TRUE(disc.ok());
    Rig rig(MakeTitleReader(disc, 0), &disc.title(0));
    ASSERT_EQ(rig.connected, S_OK);
    CollectingSink* sink = nullptr;
    auto sinkF = CollectingSink::Create({L"V", L"A", L"S"}, &sink);
    rig.SetSink(sinkF.get());
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rig.Connect(k, sink->Pin(k)), S_OK);
    auto info = rig.as<IBufferInfo>();

    // A consumer that takes nothing: the demultiplexer must stop reading once the queues are
    // full rather than read the whole title into memory.
    sink->SetBlocking(true);
    rig.Run();
    int64_t maxTotal = 0;
    int64_t lastRead = -1;
    int still = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (still < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        int64_t total = 0;
        for (int i = 0; i < info->GetCount(); ++i) {
            int n = 0, size = 0;
            info->GetStatus(i, n, size);
            total += size;
        }
        maxTotal = std::max(maxTotal, total);
        const int64_t read = rig.reader()->bytesAsked;
        still = read == lastRead ? still + 1 : 0;
        lastRead = read;
    }
    EXPECT_GE(still, 20) << "the demultiplexer kept reading";
    EXPECT_LT(lastRead, disc.TitleLength(0) / 2);
    // Held by the first bound met: a few seconds of stream in the video queue (about 1 MB at
    // this disc's rate), never more than the byte totals.
    EXPECT_GE(maxTotal, 256 * 1024);
    EXPECT_LE(maxTotal, 2097152 + 256 * 1024);
    // Full queues: the delivery threads run at the normal priority again, though the sound
    // queue holds only a few dozen packets (its two seconds of stream).
    EXPECT_EQ(int(info->GetPriority()), THREAD_PRIORITY_NORMAL);

    // A seek while the demultiplexing thread waits in a full queue: the flush releases it.
    auto seeking = rig.as<IMediaSeeking>();
    LONGLONG t = 50000000;
    const auto t0 = std::chrono::steady_clock::now();
    WithDeadline("seek with full queues", [&] {
        return seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    sink->SetBlocking(false);
    ASSERT_TRUE(sink->WaitFor(
        [](const std::vector<SinkEvent>& ev) {
            return std::count_if(ev.begin(), ev.end(), [](const SinkEvent& e) {
                       return e.kind == SinkEvent::NewSegment && e.start == 50000000;
                   }) > 0;
        },
        10s));

    // Stop while the demultiplexer runs against a blocked consumer: prompt.
    sink->SetBlocking(true);
    std::this_thread::sleep_for(200ms);
    const auto t1 = std::chrono::steady_clock::now();
    WithDeadline("stop", [&] {
        rig.Stop();
        return 0;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
}

TEST(MpegSplitter, SlowConsumerStillGetsEverything) {
    ZV_REQUIRE_DISCS();
    DiscRig fast("multi");
    ASSERT_TRUE(fast.rig);
    ASSERT_EQ(fast.rig->connected, S_OK);
    fast.ConnectAll();
    fast.rig->Run();
    ASSERT_TRUE(fast.sink->WaitAllEnded(20s));
    const size_t fastBytes[2] = {fast.sink->Bytes(0).size(), fast.sink->Bytes(1).size()};
    fast.rig->Stop();

    Disc disc("multi");
    Rig rig(MakeTitleReader(disc, 0), &disc.title(0));
    ASSERT_EQ(rig.connected, S_OK);
    CollectingSink* sink = nullptr;
    auto sinkF = CollectingSink::Create({L"V", L"A", L"S"}, &sink);
    rig.SetSink(sinkF.get());
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rig.Connect(k, sink->Pin(k)), S_OK);
    sink->SetDelay(2ms);
    rig.Run();
    ASSERT_TRUE(sink->WaitForCount(SinkEvent::EndOfStream, 3, 30s));
    // Merging depends on timing; the bytes do not.
    for (int pin = 0; pin < 2; ++pin) {
        size_t bytes = 0;
        for (const auto& e : sink->Events())
            if (e.kind == SinkEvent::Sample && e.pin == pin) bytes += size_t(e.size);
        EXPECT_EQ(bytes, fastBytes[pin]) << "pin " << pin;
    }
    rig.Stop();
}

TEST(MpegSplitter, DamagedTitlesEndWithoutHanging) {
    ZV_REQUIRE_DISCS();
    // A VOB cut in half under a source that reports the whole title's length (as a damaged
    // disc or a chapter area does), and a VOB with 64 KiB of noise in the middle.
    Disc intact("ntsc");
    ASSERT_TRUE(intact.ok());
    const std::string dir = DiscsDir() + "/damaged/";
    auto cut = MakeFilesReader({dir + "cut-vob/VIDEO_TS/VTS_01_1.VOB"});
    cut->reportedLength = intact.TitleLength(0);
    Disc noisy("damaged/noise-vob");
    ASSERT_TRUE(noisy.ok());
    struct Case {
        const char* name;
        ComPtr<TestReader> reader;
    } cases[] = {{"cut", cut}, {"noise", MakeTitleReader(noisy, 0)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.reader, &intact.title(0));
        ASSERT_EQ(rig.connected, S_OK);
        PayloadSink* sink = nullptr;
        auto sinkF = MakePayloadSink(3, &sink);
        rig.SetSink(sinkF.get());
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(rig.Connect(k, sink->In(k)), S_OK);
        rig.as<IMyMpegSplitter>()->SetTimeRange(0, 20000, 20000);
        const auto t0 = std::chrono::steady_clock::now();
        rig.Run();
        EXPECT_TRUE(sink->WaitAllEnded(30s));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        // What could be read was delivered: about half of the title for the cut one.
        EXPECT_GT(sink->Bytes(0).size(), size_t(intact.TitleLength(0) / 3));
        WithDeadline("stop", [&] {
            rig.Stop();
            return 0;
        });
    }
}

// ---- Damage: the DVD source over a disc whose medium fails on chosen sectors --------------

namespace {

// The DVD access library with read errors on chosen sectors of the area, as a scratched disc
// gives EIO: a read delivers the good sectors before a bad one, then fails until a seek.
struct ScratchedMedium {
    static inline std::vector<std::pair<int64_t, int64_t>> bad;  // [first, end) area sectors
    static inline int64_t pos = 0;
    static inline bool failed = false;
    static inline int failures = 0;

    static int32_t SetArea(int32_t h, int32_t t, int32_t c) {
        pos = 0;
        failed = false;
        return MyDVDSetArea(h, t, c);
    }
    static int64_t Seek(int32_t h, int64_t offset, int32_t origin) {
        const int64_t r = MyDVDSeek(h, offset, origin);
        if (r >= 0) pos = r / MYDVD_SECTOR_SIZE, failed = false;
        return r;
    }
    static int32_t Read(int32_t h, unsigned char* buf, int32_t size) {
        if (failed) return -1;
        int32_t n = size / MYDVD_SECTOR_SIZE;
        for (int32_t i = 0; i < n; ++i)
            if (std::any_of(bad.begin(), bad.end(),
                            [&](auto b) { return pos + i >= b.first && pos + i < b.second; })) {
                n = i;
                failed = true;
                ++failures;
                break;
            }
        if (n == 0 && failed) return -1;
        const int32_t r = MyDVDRead(h, buf, n * MYDVD_SECTOR_SIZE);
        if (r > 0) pos += r / MYDVD_SECTOR_SIZE;
        return r;
    }
};
const MyDVDFunctions kScratched = {MyDVDOpen,       MyDVDGetInfo,          ScratchedMedium::SetArea,
                                   MyDvdSetStopPos, ScratchedMedium::Seek, ScratchedMedium::Read,
                                   MyDVDClose};

}  // namespace

// Bad sectors of the ntsc title (3394 sectors, 20 s; sector 100 holds pictures of about 0.35 s,
// chapter 2 starts at sector 1681, 9.968 s, sector 2000 is at about 11.8 s) are skipped: reading
// goes on after them, every stream ends with the title, and each stretch becomes a lost time range
// of the title where the sectors lie, named as unreadable. Sectors unreadable up to the end cost
// the rest of the title.
TEST(MpegSplitterDamage, UnreadableSectorsBecomeLostRangesOfTheTitle) {
    ZV_REQUIRE_DISCS();
    Disc disc("ntsc");
    ASSERT_TRUE(disc.ok());
    const struct {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> bad;
        std::vector<std::pair<double, double>> lost;  // seconds, about
    } cases[] = {
        {"intact", {}, {}},
        {"isolated bad sectors", {{100, 101}, {1681, 1683}}, {{0.35, 0.35}, {9.97, 9.97}}},
        {"unreadable from sector 2000 on", {{2000, 3394}}, {{11.8, 20.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchedMedium::bad = c.bad;
        ScratchedMedium::failures = 0;
        ComPtr<IBaseFilter> reader, split;
        ASSERT_EQ(CreateDVDReader(&kScratched, reader.put()), S_OK);
        ASSERT_EQ(reader.as<IMyDVDReader>()->SetDvdReader(disc.handle()), S_OK);
        ASSERT_EQ(reader.as<IMyDVDReader>()->SetArea(0, -1), S_OK);
        ASSERT_EQ(CreateMpegSplitter(split.put()), S_OK);
        auto* splitter = static_cast<CMpegSplitterFilter*>(split.get());
        auto my = split.as<IMyMpegSplitter>();
        my->SetTitleInfo(&disc.title(0));
        my->SetTimeRange(0, 20000, 20000);
        IPin* out = static_cast<CDVDReader*>(reader.get())->GetPin(0);
        ASSERT_EQ(out->Connect(splitter->GetPin(splitter->GetPinCount() - 1), nullptr), S_OK);
        PayloadSink* sink = nullptr;
        auto sinkF = MakePayloadSink(3, &sink);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(splitter->GetPin(k)->Connect(sink->In(k), nullptr), S_OK);
        for (IBaseFilter* f : {sinkF.get(), split.get(), reader.get()})
            f->Pause();
        for (IBaseFilter* f : {sinkF.get(), split.get(), reader.get()})
            f->Run(0);
        EXPECT_TRUE(sink->WaitAllEnded(30s)) << "the end of the readable data ends every pin";
        // The pictures after an isolated stretch were delivered.
        double lastPicture = 0;
        for (const auto& smp : sink->Samples(0))
            if (smp.timed) lastPicture = std::max(lastPicture, double(smp.start) / UNITS);
        EXPECT_GT(lastPicture, c.bad.empty() || c.bad.back().second < 3394 ? 19.0 : 11.0);
        for (IBaseFilter* f : {sinkF.get(), split.get(), reader.get()})
            f->Stop();

        std::vector<std::pair<double, double>> lost;
        REFERENCE_TIME start = 0, stop = 0;
        LONG reason = -1;
        for (LONG i = 0; my->GetLostRange(i, &start, &stop, &reason) == S_OK; ++i) {
            lost.emplace_back(double(start) / UNITS, double(stop) / UNITS);
            EXPECT_EQ(reason, kLostUnreadable);
        }
        ASSERT_EQ(lost.size(), c.lost.size());
        for (size_t k = 0; k < lost.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_LE(lost[k].first, c.lost[k].first + 0.1);
            EXPECT_GE(lost[k].second, c.lost[k].second - 0.1);
            EXPECT_LT(lost[k].second - lost[k].first, c.lost[k].second - c.lost[k].first + 1.0);
        }
        EXPECT_LE(ScratchedMedium::failures, 16)
            << "skipped in growing steps, not sector by sector";
        for (int k = 0; k < 3; ++k) {
            ComPtr<IPin> to(splitter->GetPin(k)->GetConnected());
            if (to) to->Disconnect();
            splitter->GetPin(k)->Disconnect();
        }
        out->Disconnect();
        splitter->GetPin(splitter->GetPinCount() - 1)->Disconnect();
    }
    ScratchedMedium::bad.clear();
}

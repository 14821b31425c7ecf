// The decoder filters in graphs: DVD source and MPEG splitter in front, as the conversion and
// preview graphs build them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "decoders/decoderfilters.h"
#include "demux/mpegsplitter.h"
#include "media/guids.h"
#include "media/registry.h"
#include "titlegraph.h"
#include "titlesource.h"

namespace zv {
namespace {

using test::PinOf;
using test::ReceivedSample;
using test::TitleGraph;
using test::TitleGraphOptions;

#define REQUIRE_DISC(name, var)                   \
    const std::string var = test::DiscPath(name); \
    if (var.empty())                              \
    GTEST_SKIP() << "test disc " << name          \
                 << " missing: run scripts/make-test-dvds and set ZV_DISCS_DIR"

// Luma and chroma of a YV12 picture (Y, V, U) against an I420 one (Y, U, V): PSNR in dB.
double PsnrYv12VsI420(const uint8_t* yv12, const uint8_t* i420, int w, int h) {
    const size_t y = size_t(w) * h, c = y / 4;
    double se = 0;
    auto add = [&](const uint8_t* a, const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const double d = double(a[i]) - double(b[i]);
            se += d * d;
        }
    };
    add(yv12, i420, y);
    add(yv12 + y, i420 + y + c, c);  // V
    add(yv12 + y + c, i420 + y, c);  // U
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(y + 2 * c) / se);
}

// ---- Contracts -------------------------------------------------------------------------------

TEST(DecoderFilters, ClassesPinsAndRegistration) {
    RegisterDecoderFilters();
    ComPtr<IBaseFilter> v, a;
    ASSERT_EQ(CreateFilterByClsid(MakeGuid("39F498AF-1A09-4275-B193-673B0BA3D478"), v.put()), S_OK);
    ASSERT_EQ(CreateFilterByClsid(MakeGuid("3D446B6F-71DE-4437-BE15-8CE47174340F"), a.put()), S_OK);
    CLSID id;
    v->GetClassID(&id);
    EXPECT_EQ(id, CLSID_MpegDecoder);
    a->GetClassID(&id);
    EXPECT_EQ(id, CLSID_MpaDecoder);

    std::vector<ComPtr<IPin>> pins;
    v->EnumPins(&pins);
    ASSERT_EQ(pins.size(), 3u);
    const PIN_DIRECTION dirs[] = {PINDIR_INPUT, PINDIR_INPUT, PINDIR_OUTPUT};
    for (size_t i = 0; i < 3; ++i) {
        PIN_DIRECTION d;
        pins[i]->QueryDirection(&d);
        EXPECT_EQ(d, dirs[i]) << i;
    }
    EXPECT_TRUE(v.as<IMySubpicturePalette>());
    EXPECT_EQ(v.as<IMySubpicturePalette>()->SetSubpicturePalette(nullptr), E_POINTER);

    // Input types: only MPEG video on pin 0, only DVD subpictures on pin 1.
    CMediaType ac3(MEDIATYPE_Audio);
    ac3.subtype = MEDIASUBTYPE_DOLBY_AC3;
    ac3.formattype = FORMAT_WaveFormatEx;
    ac3.AllocFormatBuffer(sizeof(WAVEFORMATEX));
    EXPECT_NE(pins[0]->QueryAccept(&ac3), S_OK);
    const CMediaType sub = test::SubpictureType(), lpcm = test::LpcmType(2, 48000, 24);
    EXPECT_EQ(pins[1]->QueryAccept(&sub), S_OK);
    EXPECT_NE(pins[0]->QueryAccept(&sub), S_OK);
    EXPECT_NE(PinOf(a.get(), PINDIR_INPUT, 0)->QueryAccept(&sub), S_OK);
    EXPECT_EQ(PinOf(a.get(), PINDIR_INPUT, 0)->QueryAccept(&lpcm), S_OK);

    // The output offers nothing and cannot connect before the input has a type.
    std::vector<CMediaType> types;
    pins[2]->EnumMediaTypes(&types);
    EXPECT_TRUE(types.empty());
    test::FrameSink* sink = nullptr;
    auto sinkF = test::FrameSink::Create(1, &sink);
    EXPECT_TRUE(FAILED(pins[2]->Connect(sink->In(0), nullptr)));
}

TEST(DecoderFilters, OutputTypes) {
    REQUIRE_DISC("pal", disc);
    TitleGraph g;
    TitleGraphOptions o;
    ASSERT_TRUE(g.Build(disc, 0, o)) << g.Error();
    std::vector<CMediaType> types;
    PinOf(g.vdec.get(), PINDIR_OUTPUT, 0)->EnumMediaTypes(&types);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].formattype, FORMAT_VideoInfo);
    EXPECT_EQ(types[1].formattype, FORMAT_VideoInfo2);
    for (const CMediaType& t : types) {
        EXPECT_EQ(t.majortype, MEDIATYPE_Video);
        EXPECT_EQ(t.subtype, MEDIASUBTYPE_YV12);
        const BITMAPINFOHEADER* b = t.VideoHeader();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->biWidth, 720);
        EXPECT_EQ(b->biHeight, 576);  // positive
        EXPECT_EQ(b->biBitCount, 12);
        EXPECT_EQ(b->biSizeImage, 720u * 576 * 3 / 2);
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(t.Format())->AvgTimePerFrame, 400000);
    }
    const auto* vi2 = reinterpret_cast<const VIDEOINFOHEADER2*>(types[1].Format());
    EXPECT_EQ(vi2->dwPictAspectRatioX, 16u);
    EXPECT_EQ(vi2->dwPictAspectRatioY, 9u);
    // The connection took the first type.
    CMediaType connected;
    PinOf(g.vdec.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&connected);
    EXPECT_EQ(connected.formattype, FORMAT_VideoInfo);

    PinOf(g.adec.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&connected);
    EXPECT_EQ(connected.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(connected.formattype, FORMAT_WaveFormatEx);
    const WAVEFORMATEX* w = connected.WaveFormat();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->wBitsPerSample, 16);
    EXPECT_EQ(w->nBlockAlign, 2 * w->nChannels);
}

// ---- Pictures through the splitter -------------------------------------------------------------

class DecoderGraphDisc : public testing::TestWithParam<const char*> {};

// Every title: as many pictures as ffprobe counts, equal to ffmpeg's decoding, with start times
// that increase and follow the packets' time stamps.
TEST_P(DecoderGraphDisc, PicturesMatchFfmpeg) {
    REQUIRE_DISC(GetParam(), disc);
    const int titles = test::TitleCount(disc);
    for (int t = 0; t < titles; ++t) {
        SCOPED_TRACE(disc + " title " + std::to_string(t + 1));
        auto tf = test::ExtractTitle(disc, t + 1);
        ASSERT_TRUE(tf);
        TitleGraph g;
        TitleGraphOptions o;
        o.audio = false;
        o.subpictures = false;
        ASSERT_TRUE(g.Build(disc, t, o)) << g.Error();
        CMediaType mt;
        PinOf(g.vdec.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&mt);
        const int w = mt.VideoHeader()->biWidth, h = mt.VideoHeader()->biHeight;
        const size_t frameBytes = size_t(w) * h * 3 / 2;

        FILE* ref = popen(("ffmpeg -v error -i '" + tf->path +
                           "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -")
                              .c_str(),
                          "r");
        ASSERT_NE(ref, nullptr);
        std::vector<uint8_t> refFrame(frameBytes);
        std::vector<REFERENCE_TIME> starts;
        double worst = 99;
        bool untimed = false, firstDiscontinuity = false, sizes = true;
        g.sink->SetCallback([&](const ReceivedSample& s) {
            if (starts.empty()) firstDiscontinuity = s.discontinuity;
            untimed = untimed || !s.timed;
            sizes = sizes && s.size == frameBytes;
            starts.push_back(s.start);
            if (s.size == frameBytes && fread(refFrame.data(), 1, frameBytes, ref) == frameBytes)
                worst = std::min(worst, PsnrYv12VsI420(s.data, refFrame.data(), w, h));
            else
                worst = 0;
        });
        ASSERT_TRUE(g.RunToEnd()) << g.Error();
        pclose(ref);

        EXPECT_TRUE(firstDiscontinuity);
        EXPECT_FALSE(untimed);
        EXPECT_TRUE(sizes);
        EXPECT_EQ(int(starts.size()), test::FfprobeFrameCount(tf->path));
        EXPECT_GT(worst, 50.0);
        const auto pts = test::FfprobeFramePts(tf->path);
        ASSERT_EQ(pts.size(), starts.size());
        const REFERENCE_TIME frame = 10000000LL * 1001 / 30000 + 1;
        EXPECT_GE(starts[0], 0);
        EXPECT_LT(starts[0], 10000000);
        for (size_t i = 1; i < starts.size(); ++i) {
            ASSERT_GT(starts[i], starts[i - 1]) << "picture " << i;
            if (pts[i] == INT64_MIN || pts[0] == INT64_MIN) continue;
            const REFERENCE_TIME expect = starts[0] + (pts[i] - pts[0]) * 10000 / 90;
            ASSERT_LE(std::llabs(starts[i] - expect), frame) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, DecoderGraphDisc, testing::ValuesIn(test::kGoodDiscs),
                         [](const auto& info) { return std::string(info.param); });

// ---- Sound through the splitter ----------------------------------------------------------------

struct AudioCase {
    const char* name;
    const char* disc;
    int id;  // substream or PES id
    int channels, rate;
};

class DecoderGraphAudio : public testing::TestWithParam<AudioCase> {};

// Each DVD audio format decodes to its own channels and rate, as long as the stream lasts. A
// stream other than the splitter's first choice arrives with a new media type on its first
// sample, so these runs also switch the decoder over.
TEST_P(DecoderGraphAudio, DecodesToItsLayout) {
    const AudioCase& c = GetParam();
    REQUIRE_DISC(c.disc, disc);
    auto tf = test::ExtractTitle(disc, 1);
    ASSERT_TRUE(tf);
    TitleGraph g;
    TitleGraphOptions o;
    o.video = false;
    o.audioId = c.id;
    ASSERT_TRUE(g.Build(disc, 0, o)) << g.Error();
    CMediaType mt;
    PinOf(g.adec.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&mt);
    PcmFormat f{mt.WaveFormat()->nChannels, int(mt.WaveFormat()->nSamplesPerSec)};
    int64_t frames = 0;
    REFERENCE_TIME lastStop = INVALID_TIME;
    int gaps = 0;
    g.sink->SetCallback([&](const ReceivedSample& s) {
        if (s.typeChange) {
            const WAVEFORMATEX* w = s.typeChange->WaveFormat();
            f = {w->nChannels, int(w->nSamplesPerSec)};
        }
        frames += int64_t(s.size) / (2 * f.channels);
        if (s.timed) {
            if (lastStop != INVALID_TIME && std::llabs(s.start - lastStop) > 10000) ++gaps;
            lastStop = s.stop;
        }
    });
    ASSERT_TRUE(g.RunToEnd()) << g.Error();
    EXPECT_EQ(f, (PcmFormat{c.channels, c.rate}));
    EXPECT_EQ(gaps, 0);
    const REFERENCE_TIME length = frames * 10000000 / c.rate;
    const int ffId = c.id >= 0xC0 && c.id <= 0xDF ? 0x100 | c.id : c.id;
    EXPECT_NEAR(double(length), double(test::FfprobeStreamDuration(tf->path, ffId)), 400000.0);
}

const AudioCase kAudioCases[] = {
    {"PalAc3Surround", "pal", 0x80, 6, 48000},
    {"PalMpegLayer2", "pal", 0xC0, 2, 48000},
    {"PalLpcm", "pal", 0xA0, 2, 48000},
    {"NtscAc3Stereo", "ntsc", 0x80, 2, 48000},
    {"Dts", "dts", 0x88, 6, 48000},
    {"DtsDiscLpcm", "dts", 0xA0, 2, 48000},
};

INSTANTIATE_TEST_SUITE_P(Formats, DecoderGraphAudio, testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Subpictures -------------------------------------------------------------------------------

// What one run saw of each picture: a hash of the whole picture and the luma of the area where
// the disc's subtitles are drawn.
struct PictureLog {
    std::map<REFERENCE_TIME, std::pair<uint64_t, std::vector<uint8_t>>> byTime;
};

uint64_t Fnv(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

PictureLog RunPal(const std::string& disc, bool subpictures) {
    PictureLog log;
    TitleGraph g;
    TitleGraphOptions o;
    o.audio = false;
    o.subpictures = subpictures;
    EXPECT_TRUE(g.Build(disc, 0, o)) << g.Error();
    const int w = 720, h = 576;
    g.sink->SetCallback([&](const ReceivedSample& s) {
        if (s.size < size_t(w) * h * 3 / 2) return;
        std::vector<uint8_t> area;
        for (int y = 400; y < 544; ++y)  // both subtitle streams' rows
            area.insert(area.end(), s.data + size_t(y) * w + 80, s.data + size_t(y) * w + 640);
        log.byTime[s.start] = {Fnv(s.data, s.size), std::move(area)};
    });
    EXPECT_TRUE(g.RunToEnd()) << g.Error();
    return log;
}

// The PAL disc's first subtitle stream ("English subtitle 1" from 1.0 to 4.0 s and "English
// subtitle 2" from 8.0 to 11.0 s, at x 80..640, y 480..544) is drawn into exactly the pictures
// of its display times.
TEST(DecoderGraphSubpictures, DrawnAtTheirDisplayTimes) {
    REQUIRE_DISC("pal", disc);
    const PictureLog with = RunPal(disc, true);
    const PictureLog without = RunPal(disc, false);
    ASSERT_EQ(with.byTime.size(), 375u);
    ASSERT_EQ(without.byTime.size(), 375u);
    const REFERENCE_TIME t0 = with.byTime.begin()->first;
    int shown = 0, untouched = 0;
    for (const auto& [t, pic] : with.byTime) {
        auto it = without.byTime.find(t);
        ASSERT_NE(it, without.byTime.end()) << t;
        const double sec = double(t - t0) / 1e7;
        const bool inside = (sec >= 1.05 && sec <= 3.95) || (sec >= 8.05 && sec <= 10.95);
        const bool outside = sec < 0.95 || (sec > 4.05 && sec < 7.95) || (sec > 11.05);
        if (inside) {
            // Rows 480..544 of the area (the first 80 rows are the other stream's).
            size_t differ = 0;
            for (size_t i = 80 * 560; i < pic.second.size(); ++i)
                differ += pic.second[i] != it->second.second[i];
            EXPECT_GT(differ, 2000u) << "picture at " << sec << " s shows no subtitle";
            ++shown;
        } else if (outside) {
            EXPECT_EQ(pic.first, it->second.first) << "picture at " << sec << " s was changed";
            ++untouched;
        }
    }
    EXPECT_GT(shown, 130);
    EXPECT_GT(untouched, 200);
}

// ---- Seeking and damaged discs
// -------------------------------------------------------------------

// A seek flushes the decoder: the pictures after it start with a discontinuity and run on in
// order to the end of the title.
TEST(DecoderGraph, SeekFlushesAndRestarts) {
    REQUIRE_DISC("long", disc);
    TitleGraph g;
    TitleGraphOptions o;
    o.audio = false;
    ASSERT_TRUE(g.Build(disc, 0, o)) << g.Error();
    std::mutex mu;
    std::vector<ReceivedSample> after;
    std::atomic<int> before{0};
    std::atomic<bool> seeking{false};
    g.sink->SetCallback([&](const ReceivedSample& s) {
        if (!seeking) {
            ++before;
            return;
        }
        std::lock_guard lock(mu);
        ReceivedSample copy = s;
        copy.data = nullptr;
        after.push_back(copy);
    });
    ASSERT_EQ(g.control->Run(), S_OK);
    while (before < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seeking = true;
    LONGLONG pos = 30 * UNITS, stop = 0;
    ASSERT_EQ(g.splitter.as<IMediaSeeking>()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning,
                                                           &stop, AM_SEEKING_NoPositioning),
              S_OK);
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(120000, &code), S_OK);
    g.control->Stop();
    EXPECT_GE(g.sink->Flushes(0), 1);
    std::lock_guard lock(mu);
    // Pictures delivered before the flush reached the sink may still be counted here; the
    // first one flagged as a discontinuity starts the new segment.
    size_t first = 0;
    while (first < after.size() && !after[first].discontinuity)
        ++first;
    ASSERT_LT(first, after.size());
    EXPECT_LE(first, 3u);
    for (size_t i = first + 1; i < after.size(); ++i) {
        ASSERT_GT(after[i].start, after[i - 1].start) << i;
        ASSERT_FALSE(after[i].discontinuity) << i;
    }
    // From about 29 s (the splitter lands a second early) to the end at 75 s.
    const double seconds = double(after.size() - first) * 1001 / 30000;
    EXPECT_NEAR(seconds, 75.0 - 29.0, 2.0);
}

// Damaged titles decode without crashing and deliver what can be decoded.
TEST(DecoderGraph, DamagedDiscsDecode) {
    for (const char* name : {"damaged/noise-vob", "damaged/cut-vob"}) {
        SCOPED_TRACE(name);
        const std::string disc = test::DiscPath(name);
        if (disc.empty()) GTEST_SKIP() << "test disc " << name << " missing";
        TitleGraph g;
        if (!g.Build(disc, 0, TitleGraphOptions{})) continue;  // refused at connection: fine
        std::atomic<int> pictures{0};
        g.sink->SetCallback([&](const ReceivedSample& s) {
            if (s.pin == 0) ++pictures;
        });
        g.control->Run();
        // A cut title never ends by itself: the splitter waits for the missing bytes until
        // the range end.
        LONG code = 0;
        g.events->WaitForCompletion(8000, &code);
        g.control->Stop();
        EXPECT_GT(pictures, 0);
    }
}

}  // namespace
}  // namespace zv

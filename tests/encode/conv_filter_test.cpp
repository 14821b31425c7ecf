#include "encode/conv_filter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "encode/media_encoder.h"
#include "encode_support.h"
#include "media/graph.h"
#include "sink_rig.h"
#include "support/collecting_sink.h"
#include "support/wait.h"

extern "C" {
#include <libavutil/log.h>
}

using enctest::Probe;
using enctest::SinkRig;
using enctest::TempDir;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

EncodingParams Params(const char* vcodec, int w, int h, int frameRate, const char* acodec,
                      int rate = 48000, int channels = 2) {
    EncodingParams p;
    p.hasVideo = vcodec != nullptr;
    p.width = w;
    p.height = h;
    p.frameRate = frameRate;
    p.videoBitRate = 400000;
    if (vcodec) std::strncpy(p.videoCodecName, vcodec, sizeof p.videoCodecName - 1);
    p.hasAudio = acodec != nullptr;
    p.sampleRate = rate;
    p.channels = channels;
    p.audioBitRate = 128000;
    if (acodec) std::strncpy(p.audioCodecName, acodec, sizeof p.audioCodecName - 1);
    return p;
}

class ConvFilterTest : public ::testing::Test {
  protected:
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    // Opens `enc` on a file of this test and hands it to the rig's sink with the profile's frame
    // duration and the range [start, end).
    void Setup(SinkRig& rig, MediaEncoder& enc, const EncodingParams& p, REFERENCE_TIME start,
               REFERENCE_TIME end, const std::string& name = "out.avi") {
        ASSERT_TRUE(enc.Open(dir / name, p)) << enc.LastError();
        rig.sink()->SetEncoder(&enc);
        rig.sink()->SetFrameDuration(1e10 / p.frameRate);
        rig.sink()->SetRange(start, end);
    }
    TempDir dir;
};

TEST_F(ConvFilterTest, PinsAndClassAsTheGraphBuilderExpectsThem) {
    ComPtr<CConvFilter> f;
    ASSERT_EQ(CConvFilter::Create(&f), S_OK);
    CLSID clsid;
    ASSERT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, MakeGuid("A4DA1077-2239-4C9E-AA16-C88DD9F35131"));
    EXPECT_EQ(f->GetPinCount(), 3);
    EXPECT_EQ(f->GetPin(3), nullptr);
    EXPECT_EQ(f->GetPin(-1), nullptr);
    std::vector<ComPtr<IPin>> pins;
    ASSERT_EQ(f->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins.size(), 3u);
    const std::pair<const wchar_t*, PIN_DIRECTION> expected[] = {
        {L"Audio In", PINDIR_INPUT}, {L"Video In", PINDIR_INPUT}, {L"Video Pre", PINDIR_OUTPUT}};
    for (size_t i = 0; i < 3; ++i) {
        PIN_INFO info;
        ASSERT_EQ(pins[i]->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.achName, expected[i].first);
        EXPECT_EQ(info.dir, expected[i].second);
    }
    EXPECT_EQ(CConvFilter::Create(nullptr), E_POINTER);
}

// ---- Constant frame rate ---------------------------------------------------------------------

struct RateCase {
    const char* name;
    REFERENCE_TIME inPeriod;  // 100-ns units
    int outRate;              // frames per 1000 s
    int inFrames;
};

class ConstantRateTest : public ConvFilterTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ConstantRateTest, OneFramePerOutputPeriodFromTheRangeStart) {
    // A continuous input whose last picture stops at the range end: the output has
    // ceil(range / output period) frames, each input picture written as often as output
    // periods begin during it.
    const RateCase rc = GetParam();
    SinkRig rig(false, true);
    MediaEncoder enc;
    const auto p = Params("mpeg4", 160, 120, rc.outRate, nullptr);
    const REFERENCE_TIME rangeStart = 5 * kSecond;
    const REFERENCE_TIME length = rc.inPeriod * rc.inFrames;
    Setup(rig, enc, p, rangeStart, rangeStart + length);
    const double outPeriod = 1e10 / rc.outRate;
    auto pic = enctest::MovingPicture(160, 120, 0);
    std::vector<int> writes;
    for (int k = 0; k < rc.inFrames; ++k) {
        const int64_t before = enc.VideoFrames();
        ASSERT_EQ(rig.Video(pic, rangeStart + k * rc.inPeriod, rangeStart + (k + 1) * rc.inPeriod),
                  S_OK);
        writes.push_back(int(enc.VideoFrames() - before));
        // Exactly the output periods that begin before this picture's stop.
        const REFERENCE_TIME stop = (k + 1) * rc.inPeriod;
        const int64_t due = int64_t(std::ceil(stop / outPeriod - 1e-9));
        EXPECT_EQ(enc.VideoFrames(), due) << "after input " << k;
    }
    EXPECT_EQ(enc.VideoFrames(), int64_t(std::ceil(length / outPeriod - 1e-9)));
    EXPECT_EQ(rig.sink()->GetVideoTime(), REFERENCE_TIME(enc.VideoFrames() * outPeriod));
    int dropped = 0, repeated = 0;
    for (int w : writes) {
        dropped += w == 0;
        repeated += w > 1;
    }
    if (rc.inPeriod < outPeriod) {
        // Faster input: pictures are dropped, evenly.
        EXPECT_NEAR(double(dropped) / rc.inFrames, 1.0 - rc.inPeriod / outPeriod, 0.01);
        EXPECT_EQ(repeated, 0);
    } else if (rc.inPeriod > outPeriod) {
        EXPECT_GT(repeated, 0);
        EXPECT_EQ(dropped, 0);
    } else {
        EXPECT_EQ(dropped + repeated, 0);
    }
    EXPECT_TRUE(enc.Close());
}

INSTANTIATE_TEST_SUITE_P(Examples, ConstantRateTest,
                         ::testing::Values(
                             // About one picture in six dropped.
                             RateCase{"Ntsc29_97To25", 333667, 25000, 300},
                             // Some pictures encoded twice.
                             RateCase{"Film23_976To29_97", 417083, 29970, 240},
                             RateCase{"Same25", 400000, 25000, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvFilterTest, RangeDecidesWhichPicturesCount) {
    struct Case {
        const char* name;
        REFERENCE_TIME start, stop;  // relative to the range start
        bool timed;
        bool written;
    } cases[] = {
        {"entirely before the start", -2 * 400000, -400000, true, false},
        {"stopping exactly at the start: nothing due", -400000, 0, true, false},
        {"straddling the start", -200000, 200000, true, true},
        {"inside", 4 * kSecond, 4 * kSecond + 400000, true, true},
        {"starting exactly at the end", 10 * kSecond, 10 * kSecond + 400000, true, true},
        {"starting after the end", 10 * kSecond + 1, 10 * kSecond + 400000, true, false},
        {"without times", 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig rig(false, true);
        MediaEncoder enc;
        const REFERENCE_TIME rangeStart = 20 * kSecond;
        Setup(rig, enc, Params("mpeg4", 160, 120, 25000, nullptr), rangeStart,
              rangeStart + 10 * kSecond);
        auto pic = enctest::MovingPicture(160, 120, 0);
        ASSERT_EQ(rig.Video(pic, rangeStart + c.start, rangeStart + c.stop, c.timed), S_OK);
        EXPECT_EQ(enc.VideoFrames() > 0, c.written);
        if (!c.timed) {
            EXPECT_EQ(enc.VideoFrames(), 1);
        }
        EXPECT_TRUE(enc.Close());
    }
}

// Pictures that do not line up with the range (a trim of a DVD title: the pictures begin a few
// milliseconds after the time line's zero): the picture that straddles the range end adds no
// frame due after it; the output has ceil(length / period) frames.
TEST_F(ConvFilterTest, NoFrameDueAfterTheRangeEnd) {
    for (const REFERENCE_TIME offset : {REFERENCE_TIME(0), REFERENCE_TIME(53333)}) {
        SCOPED_TRACE(offset);
        SinkRig rig(false, true);
        MediaEncoder enc;
        const auto p = Params("mpeg4", 160, 120, 29970, nullptr);
        const REFERENCE_TIME rangeStart = 5 * kSecond, length = 7 * kSecond;
        Setup(rig, enc, p, rangeStart, rangeStart + length);
        auto pic = enctest::MovingPicture(160, 120, 0);
        constexpr REFERENCE_TIME kPeriod = 333667;
        for (REFERENCE_TIME t = rangeStart - kPeriod + offset; t < rangeStart + length + kSecond;
             t += kPeriod)
            ASSERT_EQ(rig.Video(pic, t, t + kPeriod), S_OK);
        EXPECT_EQ(enc.VideoFrames(), 210);  // ceil(7 s / 1001/30000 s)
        EXPECT_TRUE(enc.Close());
    }
}

TEST_F(ConvFilterTest, DamagedPicturesNeitherStallNorFlood) {
    SinkRig rig(false, true);
    MediaEncoder enc;
    const auto p = Params("mpeg4", 160, 120, 25000, nullptr);
    Setup(rig, enc, p, 0, 10 * kSecond);
    auto pic = enctest::MovingPicture(160, 120, 0);
    // Shorter than a picture: refused by the encoder, the due time stays.
    std::vector<uint8_t> shortPic(pic.begin(), pic.begin() + 1000);
    EXPECT_EQ(rig.Video(shortPic, 0, 400000), S_OK);
    EXPECT_EQ(enc.VideoFrames(), 0);
    EXPECT_EQ(rig.sink()->GetVideoTime(), 0);
    // The next good picture goes to the same due time.
    EXPECT_EQ(rig.Video(pic, 0, 400000), S_OK);
    EXPECT_EQ(enc.VideoFrames(), 1);
    // A stop time far beyond the range fills the output only up to its end.
    EXPECT_EQ(rig.Video(pic, 400000, INT64_MAX / 2), S_OK);
    EXPECT_EQ(enc.VideoFrames(), 250);
    EXPECT_TRUE(enc.Close());

    // No frame duration given: one frame per picture, never an endless loop.
    SinkRig rig2(false, true);
    MediaEncoder enc2;
    ASSERT_TRUE(enc2.Open(dir / "nodur.avi", p));
    rig2.sink()->SetEncoder(&enc2);
    rig2.sink()->SetRange(0, 10 * kSecond);
    EXPECT_EQ(rig2.Video(pic, 0, 400000), S_OK);
    EXPECT_EQ(enc2.VideoFrames(), 1);
    EXPECT_TRUE(enc2.Close());
}

// ---- One origin for picture and sound ---------------------------------------------------------

// A range that starts between two pictures begins at the start of the picture showing there,
// and the sound goes with it; a first picture after the range start keeps its frame grid, at
// the boundary nearest the range start. A tone that starts 0.1 s after the range start must be
// where the pictures put that time, whether the sound comes before the first picture (it is
// held until then) or after it, and when its first samples come without times (decoded
// before the stream's first time stamp).
TEST_F(ConvFilterTest, PictureAndSoundShareTheFirstPicturesOrigin) {
    constexpr double kPeriod = 1e7 * 1001 / 30000;
    struct Case {
        const char* name;
        double firstPicture;  // seconds from the range start
        bool timedPictures;
        double origin;         // where the file's zero lies, seconds from the range start
        int untimedSound = 0;  // sound samples of 40 ms without times at its head
    } cases[] = {
        {"picture straddling the start", -0.0284, true, -0.0284},
        {"picture starting at the start", 0, true, 0},
        {"picture starting a little after the start", 0.010, true, 0.010},
        {"picture starting most of a period after", 0.025, true, 0.025 - kPeriod / 1e7},
        {"pictures without times", 0, false, 0},
        {"sound without times at first", -0.0284, true, -0.0284, 3},
    };
    for (const auto& c : cases) {
        for (const bool soundFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (soundFirst ? ", sound first" : ", picture first"));
            SinkRig rig(true, true);
            MediaEncoder enc;
            const REFERENCE_TIME rangeStart = 5 * kSecond;
            const std::string name = std::string("origin") + (soundFirst ? "1" : "2") + ".avi";
            Setup(rig, enc, Params("mpeg4", 160, 120, 29970, "pcm_s16le"), rangeStart,
                  rangeStart + kSecond / 2, name);
            auto sound = [&] {
                // From 50 ms before the range start: silence, then the tone at +0.1 s.
                std::vector<int16_t> pcm(size_t(7200) * 2, 0);
                auto tone = enctest::Tone(48000, 2, 0, 19200);
                pcm.insert(pcm.end(), tone.begin(), tone.end());
                for (size_t at = 0; at < pcm.size(); at += 1920 * 2) {
                    // 40 ms parts; the last one is shorter.
                    const size_t end = std::min(at + 1920 * 2, pcm.size());
                    std::vector<int16_t> part(pcm.begin() + long(at), pcm.begin() + long(end));
                    const REFERENCE_TIME t =
                        rangeStart - kSecond / 20 + REFERENCE_TIME(at / 2) * kSecond / 48000;
                    const REFERENCE_TIME length = REFERENCE_TIME(part.size() / 2) * kSecond / 48000;
                    const bool timed = at / (1920 * 2) >= size_t(c.untimedSound);
                    ASSERT_EQ(rig.Audio(part, t, t + length, timed), S_OK);
                }
            };
            auto pictures = [&] {
                for (int k = 0; k < 16; ++k) {
                    const auto t = rangeStart +
                                   REFERENCE_TIME(std::llround(c.firstPicture * 1e7 + k * kPeriod));
                    ASSERT_EQ(rig.Video(enctest::MovingPicture(160, 120, k), t,
                                        t + REFERENCE_TIME(kPeriod), c.timedPictures),
                              S_OK);
                }
            };
            if (soundFirst) {
                sound();
                EXPECT_EQ(enc.AudioSamples(), 0);  // held for the first picture
                pictures();
            } else {
                pictures();
                sound();
            }
            ASSERT_TRUE(enc.Close()) << enc.LastError();
            auto rep = Probe(dir / name);
            const auto* v = rep.Find("video");
            const auto* a = rep.Find("audio");
            ASSERT_TRUE(v && a) << rep.error;
            EXPECT_NEAR(a->firstAudible - v->start, 0.1 - c.origin, 1e-4);
        }
    }
}

// Held sound is not lost when no picture comes to fix the origin: it is placed against the
// range start when the picture input ends, or once more than kHeldAudioSeconds are held.
TEST_F(ConvFilterTest, HeldSoundIsPlacedWhenNoPictureComes) {
    auto pcm = enctest::Tone(48000, 2, 0, 48000);  // 1 s
    {
        SinkRig rig(true, true);
        MediaEncoder enc;
        Setup(rig, enc, Params("mpeg4", 160, 120, 25000, "pcm_s16le"), 0, 60 * kSecond);
        ASSERT_EQ(rig.Audio(pcm, 0, kSecond), S_OK);
        EXPECT_EQ(enc.AudioSamples(), 0);
        rig.Pin(1)->EndOfStream();
        EXPECT_EQ(enc.AudioSamples(), 48000);
        EXPECT_TRUE(enc.Close());
    }
    {
        SinkRig rig(true, true);
        MediaEncoder enc;
        Setup(rig, enc, Params("mpeg4", 160, 120, 25000, "pcm_s16le"), 0, 60 * kSecond, "b.avi");
        for (int i = 0; i < CConvFilter::kHeldAudioSeconds; ++i)
            ASSERT_EQ(rig.Audio(pcm, i * kSecond, (i + 1) * kSecond), S_OK);
        EXPECT_EQ(enc.AudioSamples(), 0);
        ASSERT_EQ(rig.Audio(pcm, 10 * kSecond, 11 * kSecond), S_OK);
        EXPECT_EQ(enc.AudioSamples(), 11 * 48000);
        EXPECT_TRUE(enc.Close());
    }
}

TEST_F(ConvFilterTest, SoundInsideTheRangeIsWrittenAndTimed) {
    SinkRig rig(true, false);
    MediaEncoder enc;
    const REFERENCE_TIME rangeStart = 3 * kSecond, rangeEnd = 4 * kSecond;
    Setup(rig, enc, Params(nullptr, 0, 0, 0, "pcm_s16le"), rangeStart, rangeEnd, "a.wav");
    auto pcm = enctest::Tone(48000, 2, 0, 4800);  // 100 ms
    struct Case {
        REFERENCE_TIME start;
        bool taken;   // counts as in range: the sound time follows it
        int64_t end;  // where the file's sound ends after it (samples): each piece lands at its
                      // own time, a gap before it filled with silence
    } cases[] = {{rangeStart - 2000000, false, 0},     // ends before the range
                 {rangeStart - 500000, true, 2400},    // straddles the start: its tail is kept
                 {rangeStart + 5000000, true, 28800},  // inside, 0.45 s after the last
                 {rangeEnd - 500000, true, 48000},     // straddles the end: its head is kept
                 {rangeEnd, true, 48000},              // nothing of it lies inside
                 {rangeEnd + 1, false, 48000}};
    REFERENCE_TIME last = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(rig.Audio(pcm, c.start, c.start + 1000000), S_OK);
        EXPECT_EQ(enc.AudioSamples(), c.end) << c.start;
        if (c.taken) last = c.start;
        EXPECT_EQ(rig.sink()->GetAudioTime(), last);
    }
    EXPECT_TRUE(enc.Close());
}

TEST_F(ConvFilterTest, ClosedEncoderMeansEverySampleIsIgnored) {
    SinkRig rig(true, true);
    MediaEncoder enc;  // never opened
    rig.sink()->SetEncoder(&enc);
    rig.sink()->SetFrameDuration(400000);
    rig.sink()->SetRange(0, kSecond);
    auto pic = enctest::MovingPicture(160, 120, 0);
    auto pcm = enctest::Tone(48000, 2, 0, 480);
    EXPECT_EQ(rig.Video(pic, 0, 400000), S_OK);
    EXPECT_EQ(rig.Audio(pcm, 0, 100000), S_OK);
    EXPECT_EQ(rig.sink()->GetVideoTime(), 0);
    // The run still completes.
    rig.Pin(0)->EndOfStream();
    rig.Pin(1)->EndOfStream();
    EXPECT_EQ(rig.events()->Count(EC_COMPLETE), 1u);
}

// ---- Completion ------------------------------------------------------------------------------

TEST_F(ConvFilterTest, CompleteOnceEveryConnectedInputHasEnded) {
    struct Case {
        const char* name;
        bool audio, video;
        std::vector<int> ends;  // pins that see end of stream, in order
        size_t completeAfter;   // index in `ends` after which EC_COMPLETE is there
    } cases[] = {
        {"video only", false, true, {1}, 0},
        {"audio only", true, false, {0}, 0},
        {"both, video first", true, true, {1, 0}, 1},
        {"both, audio first", true, true, {0, 1}, 1},
        {"both, repeated end", true, true, {0, 0, 1, 1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig rig(c.audio, c.video);
        for (size_t i = 0; i < c.ends.size(); ++i) {
            EXPECT_EQ(rig.Pin(c.ends[i])->EndOfStream(), S_OK);
            EXPECT_EQ(rig.events()->Count(EC_COMPLETE), i >= c.completeAfter ? 1u : 0u) << i;
        }
        auto ev = rig.events()->Events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].p1, S_OK);
        EXPECT_EQ(ev[0].p2, LONG_PTR(static_cast<IBaseFilter*>(rig.sink())));
    }
}

TEST_F(ConvFilterTest, EndOfStreamCountsAgainAfterAFlushOrRestart) {
    SinkRig rig(false, true);
    rig.Pin(1)->EndOfStream();
    EXPECT_EQ(rig.events()->Count(EC_COMPLETE), 1u);
    rig.Pin(1)->BeginFlush();
    rig.Pin(1)->EndFlush();
    rig.Pin(1)->EndOfStream();
    EXPECT_EQ(rig.events()->Count(EC_COMPLETE), 2u);
}

TEST_F(ConvFilterTest, APausedSinkHoldsPicturesUntilItRunsAndAFlushDropsThem) {
    SinkRig rig(false, true, 64, 48);
    MediaEncoder enc;
    Setup(rig, enc, Params("mpeg4", 64, 48, 25000, nullptr), 0, 100 * kSecond);
    ASSERT_EQ(rig.sink()->Pause(), S_OK);
    const auto pic = enctest::MovingPicture(64, 48, 0);
    std::atomic<int> delivered{0};
    std::thread held([&] {
        for (int i = 0; i < 3; ++i)
            if (rig.Video(pic, i * 400000LL, (i + 1) * 400000LL) == S_OK) ++delivered;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(enc.VideoFrames(), 0) << "nothing is written while paused";
    EXPECT_EQ(delivered.load(), 0);
    ASSERT_EQ(rig.sink()->Run(0), S_OK);
    held.join();
    EXPECT_EQ(delivered.load(), 3);
    EXPECT_EQ(enc.VideoFrames(), 3);

    ASSERT_EQ(rig.sink()->Pause(), S_OK);
    HRESULT dropped = S_OK;
    std::thread flushed([&] { dropped = rig.Video(pic, 3 * 400000LL, 4 * 400000LL); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.Pin(1)->BeginFlush();
    flushed.join();
    rig.Pin(1)->EndFlush();
    EXPECT_NE(dropped, S_OK) << "a flush lets the held picture go unwritten";
    EXPECT_EQ(enc.VideoFrames(), 3);
    rig.sink()->Stop();
}

// ---- Preview ---------------------------------------------------------------------------------

TEST_F(ConvFilterTest, EveryFifthPictureGoesToThePreviewAsItIs) {
    SinkRig rig(false, true, 64, 48);
    zv::test::CollectingSink* view = nullptr;
    ComPtr<IBaseFilter> viewF = zv::test::CollectingSink::Create({}, &view);
    std::vector<ComPtr<IPin>> viewPins;
    viewF->EnumPins(&viewPins);
    ASSERT_EQ(rig.Pin(2)->Connect(viewPins[0].get(), nullptr), S_OK);
    MediaEncoder enc;
    Setup(rig, enc, Params("mpeg4", 64, 48, 25000, nullptr), 0, 100 * kSecond);
    ASSERT_EQ(viewF->Pause(), S_OK);
    ASSERT_EQ(rig.sink()->Pause(), S_OK);
    ASSERT_EQ(rig.sink()->Run(0), S_OK);

    using Kind = zv::test::SinkEvent;
    auto send = [&](int first, int n) {
        for (int i = first; i < first + n; ++i)
            ASSERT_EQ(
                rig.Video(enctest::MovingPicture(64, 48, i), i * 400000LL, (i + 1) * 400000LL),
                S_OK);
    };
    send(0, 12);  // pictures 0, 5 and 10
    ASSERT_TRUE(zv::test::WaitUntil([&] { return view->Count(Kind::Sample) >= 3; }));
    rig.sink()->EnablePreview(false);
    send(12, 7);  // nothing, and the count stands still
    rig.sink()->EnablePreview(true);
    send(19, 4);  // counted as 12..15: the fourth is the 15th
    ASSERT_TRUE(zv::test::WaitUntil([&] { return view->Count(Kind::Sample) >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto events = view->Events();
    std::vector<uint32_t> sums;
    for (const auto& e : events) {
        if (e.kind != Kind::Sample) continue;
        EXPECT_EQ(e.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);  // shown at once
        EXPECT_EQ(e.size, 64 * 48 * 3 / 2);
        sums.push_back(e.checksum);
    }
    std::vector<uint32_t> expected;
    for (int i : {0, 5, 10, 22}) {
        auto pic = enctest::MovingPicture(64, 48, i);
        expected.push_back(zv::test::Checksum(pic.data(), LONG(pic.size())));
    }
    EXPECT_EQ(sums, expected);
    EXPECT_EQ(enc.VideoFrames(), 23);  // encoding is not affected by the preview
    rig.sink()->Stop();
    viewF->Stop();
    rig.Pin(2)->Disconnect();
    viewPins[0]->Disconnect();
    EXPECT_TRUE(enc.Close());
}

TEST_F(ConvFilterTest, PreviewSurvivesStopsWhilePicturesArrive) {
    // The graph stops the sink before its upstream filters, so pictures (and their preview
    // copies) keep arriving while the preview's queue is deleted and made again.
    SinkRig rig(false, true, 64, 48);
    zv::test::CollectingSink* view = nullptr;
    ComPtr<IBaseFilter> viewF = zv::test::CollectingSink::Create({}, &view);
    std::vector<ComPtr<IPin>> viewPins;
    viewF->EnumPins(&viewPins);
    ASSERT_EQ(rig.Pin(2)->Connect(viewPins[0].get(), nullptr), S_OK);
    MediaEncoder enc;
    Setup(rig, enc, Params("mpeg4", 64, 48, 25000, nullptr), 0, 1000 * kSecond);
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    std::thread pictures([&] {
        auto pic = enctest::MovingPicture(64, 48, 0);
        for (int i = 0; i < 400; ++i) {
            // The encoder takes pictures faster than the sink can be stopped and started: every
            // 50 pictures wait (a while at most) for another stop, so that stops fall among them.
            if (i % 50 == 0) {
                const int seen = cycles;
                for (int w = 0; w < 1000 && cycles == seen; ++w)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            rig.Video(pic, i * 400000LL, (i + 1) * 400000LL);
        }
        done = true;
    });
    while (!done) {
        viewF->Pause();
        rig.sink()->Pause();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        rig.sink()->Stop();
        viewF->Stop();
        ++cycles;
    }
    pictures.join();
    EXPECT_GT(cycles, 1);
    EXPECT_EQ(enc.VideoFrames(), 400);
    rig.Pin(2)->Disconnect();
    viewPins[0]->Disconnect();
    EXPECT_TRUE(enc.Close());
}

TEST_F(ConvFilterTest, PreviewOffersTheVideoInputType) {
    SinkRig rig(false, true, 64, 48);
    CMediaType mt;
    auto* pre = static_cast<CVideoPrePin*>(rig.sink()->GetPin(2));
    EXPECT_EQ(pre->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(pre->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(pre->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt, zv::test::MakeVideoType(64, 48, 400000));
}

// ---- Seeking ---------------------------------------------------------------------------------

TEST_F(ConvFilterTest, SeekingIsPassedUpstreamOfTheAudioInput) {
    SinkRig rig(true, true);
    ComPtr<IMediaSeeking> seeking = QueryAs<IMediaSeeking>(static_cast<IBaseFilter*>(rig.sink()));
    ASSERT_TRUE(seeking);
    ComPtr<IMediaPosition> position =
        QueryAs<IMediaPosition>(static_cast<IBaseFilter*>(rig.sink()));
    ASSERT_TRUE(position);
    LONGLONG sinkDuration = 0, sourceDuration = -1;
    ASSERT_EQ(seeking->GetDuration(&sinkDuration), S_OK);
    ComPtr<IMediaSeeking> up = QueryAs<IMediaSeeking>(rig.source()->GetPin(0));
    ASSERT_EQ(up->GetDuration(&sourceDuration), S_OK);
    EXPECT_EQ(sinkDuration, sourceDuration);
}

// ---- In a running graph -----------------------------------------------------------------------

TEST_F(ConvFilterTest, RunsInAGraphWithTwoStreamingThreads) {
    // Picture and sound arrive on their own threads; every encoder call is serialised by the
    // sink, the run completes when both have ended, and the file holds everything.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    using zv::test::StreamSpec;
    StreamSpec a;
    a.kind = StreamSpec::Audio;
    a.framesPerSample = 1920;  // 40 ms
    a.duration = 400000;
    a.sampleCount = 50;
    StreamSpec v;
    v.kind = StreamSpec::Video;
    v.width = 160;
    v.height = 120;
    v.duration = 400000;
    v.sampleCount = 75;
    zv::test::PushSource* src = nullptr;
    ComPtr<IBaseFilter> srcF = zv::test::PushSource::Create({a, v}, &src);
    ComPtr<CConvFilter> sink;
    ASSERT_EQ(CConvFilter::Create(&sink), S_OK);
    ASSERT_EQ(graph->AddFilter(srcF.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Conver"), S_OK);
    std::vector<ComPtr<IPin>> pins;
    sink->EnumPins(&pins);
    ASSERT_EQ(graph->ConnectDirect(src->GetPin(0), pins[0].get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(src->GetPin(1), pins[1].get(), nullptr), S_OK);

    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(dir / "graph.mp4", Params("mpeg4", 160, 120, 25000, "aac")))
        << enc.LastError();
    sink->SetEncoder(&enc);
    sink->SetFrameDuration(400000);
    sink->SetRange(0, 3 * kSecond);
    ComPtr<IMediaControl> control = graph.as<IMediaControl>();
    ComPtr<IMediaEvent> events = graph.as<IMediaEvent>();
    ASSERT_TRUE(control && events);
    events->CancelDefaultHandling(EC_COMPLETE);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool complete = false;
    while (!complete && events->GetEvent(&code, &p1, &p2, 20000) == S_OK) {
        complete = code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
    }
    EXPECT_TRUE(complete);
    control->Stop();
    EXPECT_EQ(enc.VideoFrames(), 75);
    EXPECT_EQ(sink->GetVideoTime(), 3 * kSecond);
    EXPECT_EQ(sink->GetAudioTime(), 49 * 400000);
    ASSERT_TRUE(enc.Close()) << enc.LastError();
    for (auto& p : pins)
        p->Disconnect();
    src->GetPin(0)->Disconnect();
    src->GetPin(1)->Disconnect();
    auto rep = Probe(dir / "graph.mp4");
    const auto* vs = rep.Find("video");
    const auto* as = rep.Find("audio");
    ASSERT_TRUE(vs && as) << rep.error;
    EXPECT_EQ(vs->frames, 75);
    EXPECT_NEAR(as->duration, 3.0, 0.03);
}

// ---- Time lines through the sink -------------------------------------------------------------

// One item: pictures at 25 fps over [rangeStart, rangeStart + seconds) and sound that begins
// `soundDelay` after the picture, delivered in 40 ms samples, interleaved as two upstream
// threads would deliver them.
void RunItem(SinkRig& rig, REFERENCE_TIME rangeStart, double seconds, double soundDelay) {
    const int frames = int(seconds * 25);
    const int64_t firstSample = std::llround(soundDelay * 48000);
    const int64_t samples = std::llround(seconds * 48000);
    int f = 0;
    int64_t s = firstSample;
    while (f < frames || s < samples) {
        const double tv = f < frames ? f / 25.0 : 1e9;
        const double ta = s < samples ? double(s) / 48000 : 1e9;
        if (tv <= ta) {
            ASSERT_EQ(rig.Video(enctest::MovingPicture(160, 120, f), rangeStart + f * 400000LL,
                                rangeStart + (f + 1) * 400000LL),
                      S_OK);
            ++f;
        } else {
            const int64_t n = std::min<int64_t>(1920, samples - s);
            ASSERT_EQ(rig.Audio(enctest::Tone(48000, 2, s, n), rangeStart + s * kSecond / 48000,
                                rangeStart + (s + n) * kSecond / 48000),
                      S_OK);
            s += n;
        }
    }
    rig.Pin(0)->EndOfStream();
    rig.Pin(1)->EndOfStream();
    EXPECT_EQ(rig.events()->Count(EC_COMPLETE), 1u);
}

TEST_F(ConvFilterTest, SoundStartingLateIsPlacedLateInSingleAndMergedFiles) {
    // Input whose sound begins 120 ms after its picture: the first audible sample is 120 ms into
    // the file, and stays 120 ms after the second item's first picture in a merged file. The
    // second item comes from later in its title (range start 7 s).
    struct Format {
        const char* ext;
        const char* vcodec;
        const char* acodec;
        int frameSamples;
    } formats[] = {{"mp4", "libx264", "aac", 1024},
                   {"avi", "mpeg4", "libmp3lame", 1152},
                   {"mpg", "mpeg1video", "mp2", 1152},
                   {"wmv", "wmv2", "wmav2", 2048}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string path = dir / (std::string("late.") + f.ext);
        MediaEncoder enc;
        auto p = Params(f.vcodec, 160, 120, 25000, f.acodec);
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        const REFERENCE_TIME starts[] = {0, 7 * kSecond};
        for (REFERENCE_TIME rangeStart : starts) {
            SinkRig rig(true, true);
            rig.sink()->SetEncoder(&enc);
            rig.sink()->SetFrameDuration(400000);
            rig.sink()->SetRange(rangeStart, rangeStart + 2 * kSecond);
            RunItem(rig, rangeStart, 2.0, 0.120);
        }
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        auto rep = Probe(path);
        const auto* v = rep.Find("video");
        const auto* a = rep.Find("audio");
        ASSERT_TRUE(v && a) << rep.error;
        EXPECT_EQ(v->frames, 100);
        const double tolerance = double(f.frameSamples) / 48000 + 0.002;
        ASSERT_EQ(a->onsets.size(), 2u);
        EXPECT_NEAR(a->onsets[0] - v->start, 0.120, tolerance);
        EXPECT_NEAR(a->onsets[1] - v->start, 2.120, tolerance);
    }
}

}  // namespace

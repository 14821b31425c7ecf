// Deinterlacing: the automatic mode's choice from a stream's first pictures, the deinterlacer's
// picture and time bookkeeping on small made-up pictures, and the video conversion filter on
// the decoded pictures of the interlaced test disc (interlaced video, hard telecine) and of a
// progressive title.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "filters/deinterlacer.h"
#include "filters/videoconv.h"
#include "framesink.h"
#include "media/graph.h"
#include "support/push_source.h"
#include "support/wait.h"
#include "titlegraph.h"
#include "titlesource.h"

namespace zv {
namespace {

using test::PinOf;
using test::ReceivedSample;

// ---- The automatic mode's choice -------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    FieldCounts counts;
    FieldTreatment expected;
};

FieldCounts Counts(int pictures, int known, int flaggedProgressive, int tff, int bff,
                   int progressive, int undetermined, int repeatedTop, int repeatedBottom) {
    FieldCounts c;
    c.pictures = pictures;
    c.flagsKnown = known;
    c.flaggedProgressive = flaggedProgressive;
    c.tff = tff;
    c.bff = bff;
    c.progressive = progressive;
    c.undetermined = undetermined;
    c.repeatedTop = repeatedTop;
    c.repeatedBottom = repeatedBottom;
    return c;
}

class TreatmentChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(TreatmentChoice, FromTheCounts) {
    EXPECT_EQ(ChooseTreatment(GetParam().counts), GetParam().expected)
        << TreatmentName(ChooseTreatment(GetParam().counts));
}

const ChoiceCase kChoiceCases[] = {
    {"NothingSeen", Counts(0, 0, 0, 0, 0, 0, 0, 0, 0), FieldTreatment::None},
    // The detector's view does not matter when the stream says every picture is progressive
    // (soft telecine included: the decoder already shows each film frame for its fields).
    {"FlaggedProgressive", Counts(36, 36, 36, 20, 0, 16, 0, 7, 7), FieldTreatment::None},
    {"InterlacedVideo", Counts(36, 36, 0, 35, 0, 0, 1, 0, 0), FieldTreatment::Deinterlace},
    {"BottomFieldFirstVideo", Counts(36, 36, 0, 0, 30, 5, 1, 0, 1), FieldTreatment::Deinterlace},
    // The measured 3:2 pulldown of the test disc: combed pictures, a repeated field in two of
    // every five.
    {"HardTelecine", Counts(36, 36, 0, 29, 0, 7, 0, 7, 7), FieldTreatment::Detelecine},
    {"ProgressiveCodedInterlaced", Counts(36, 36, 0, 1, 0, 34, 1, 0, 0), FieldTreatment::None},
    // A still start says nothing; the flags say interlaced.
    {"StillPictures", Counts(36, 36, 0, 0, 0, 2, 34, 0, 0), FieldTreatment::Deinterlace},
    {"FlagsUnknownProgressive", Counts(36, 0, 0, 0, 0, 36, 0, 0, 0), FieldTreatment::None},
    {"SomeFlaggedProgressive", Counts(36, 36, 12, 24, 0, 12, 0, 0, 0), FieldTreatment::Deinterlace},
};

INSTANTIATE_TEST_SUITE_P(Cases, TreatmentChoice, testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The deinterlacer on made-up pictures ----------------------------------------------------

constexpr int kW = 64, kH = 48;
constexpr REFERENCE_TIME kPeriod = 333667;

// A picture of flat grey `level`, tightly packed Y V U.
std::vector<uint8_t> FlatPicture(uint8_t level) {
    std::vector<uint8_t> v(PlanarPictureSize(kW, kH), 128);
    std::memset(v.data(), level, size_t(kW) * kH);
    return v;
}

struct Out {
    std::vector<PictureTimes> times;
    Deinterlacer::Sink Sink() {
        return [this](const PlanarPicture& p, const PictureTimes& t) {
            EXPECT_NE(p.data[0], nullptr);
            EXPECT_GE(p.stride[0], kW);
            times.push_back(t);
            return S_OK;
        };
    }
    std::vector<REFERENCE_TIME> Starts() const {
        std::vector<REFERENCE_TIME> s;
        for (const auto& t : times)
            s.push_back(t.start);
        return s;
    }
};

// Pushes pictures first..first+count-1, picture i at time i periods, flagged interlaced; the
// first (with discontinuityFirst) and picture `marked` carry a discontinuity.
void PushRun(Deinterlacer& d, Out& out, int first, int count, bool discontinuityFirst = false,
             int marked = -1) {
    for (int i = first; i < first + count; ++i) {
        const auto pic = FlatPicture(uint8_t(16 + (i * 7) % 200));
        PictureTimes t;
        t.start = i * kPeriod;
        t.stop = t.start + kPeriod;
        t.hasStart = t.hasStop = true;
        t.discontinuity = (discontinuityFirst && i == first) || i == marked;
        ASSERT_EQ(d.Push(pic.data(), pic.size(), kPictureFieldsKnown | kPictureTopFieldFirst, t,
                         out.Sink()),
                  S_OK);
    }
}

std::vector<REFERENCE_TIME> Times(int first, int count) {
    std::vector<REFERENCE_TIME> v;
    for (int i = first; i < first + count; ++i)
        v.push_back(i * kPeriod);
    return v;
}

// bwdif keeps one picture per picture: every one comes out with its own times and marks
// (though the filter answers a picture with the one before it), the last ones at the end of
// the stream.
TEST(Deinterlacer, OnePictureOutPerPictureInWithItsTimes) {
    Deinterlacer d;
    ASSERT_EQ(d.Configure(DeinterlaceMode::On, kW, kH, kPeriod), S_OK);
    EXPECT_FALSE(d.Bypassed());
    Out out;
    PushRun(d, out, 0, 10, true, 6);
    EXPECT_LT(out.times.size(), 10u);  // the filter looks one picture ahead
    ASSERT_EQ(d.Drain(out.Sink()), S_OK);
    EXPECT_EQ(out.Starts(), Times(0, 10));
    ASSERT_EQ(out.times.size(), 10u);
    for (size_t i = 0; i < out.times.size(); ++i) {
        EXPECT_EQ(out.times[i].stop, out.times[i].start + kPeriod);
        EXPECT_EQ(out.times[i].discontinuity, i == 0 || i == 6) << i;
    }
}

// A seek forgets what the filters hold: nothing from before it comes out after it, and the
// pictures after it all do.
TEST(Deinterlacer, ResetLeavesNoStalePicture) {
    for (DeinterlaceMode mode : {DeinterlaceMode::On, DeinterlaceMode::Auto}) {
        SCOPED_TRACE(int(mode));
        Deinterlacer d;
        ASSERT_EQ(d.Configure(mode, kW, kH, kPeriod), S_OK);
        Out before;
        PushRun(d, before, 0, 8);
        d.Reset();
        Out after;
        PushRun(d, after, 100, 6, true);
        ASSERT_EQ(d.Drain(after.Sink()), S_OK);
        EXPECT_EQ(after.Starts(), Times(100, 6));
        ASSERT_FALSE(after.times.empty());
        EXPECT_TRUE(after.times.front().discontinuity);
    }
}

// A stream shorter than the automatic mode's look still decides at its end and loses no
// picture.
TEST(Deinterlacer, AutoDecidesAtTheEndOfAShortStream) {
    Deinterlacer d;
    ASSERT_EQ(d.Configure(DeinterlaceMode::Auto, kW, kH, kPeriod), S_OK);
    Out out;
    PushRun(d, out, 0, 5);
    EXPECT_EQ(d.Treatment(), FieldTreatment::Undecided);
    EXPECT_TRUE(out.times.empty());  // held while looking
    ASSERT_EQ(d.Drain(out.Sink()), S_OK);
    EXPECT_NE(d.Treatment(), FieldTreatment::Undecided);
    EXPECT_EQ(d.Probe().pictures, 5);
    EXPECT_EQ(out.Starts(), Times(0, 5));
}

// Progressive flags decide for "none" once the look is over; the pictures looked at come out
// unchanged, and from then on the caller converts them itself.
TEST(Deinterlacer, AutoLeavesFlaggedProgressivePicturesAlone) {
    Deinterlacer d;
    ASSERT_EQ(d.Configure(DeinterlaceMode::Auto, kW, kH, kPeriod), S_OK);
    int out = 0;
    for (int i = 0; i < Deinterlacer::kProbePictures; ++i) {
        const auto pic = FlatPicture(uint8_t(20 + i));
        PictureTimes t;
        t.start = i * kPeriod;
        t.hasStart = true;
        ASSERT_EQ(d.Push(pic.data(), pic.size(), kPictureFieldsKnown | kPictureProgressive, t,
                         [&](const PlanarPicture& p, const PictureTimes& pt) {
                             EXPECT_EQ(pt.start, out * kPeriod);
                             EXPECT_FALSE(pt.hasStop);
                             for (int y = 0; y < kH; ++y)
                                 for (int x = 0; x < kW; ++x)
                                     EXPECT_EQ(p.data[0][y * p.stride[0] + x], 20 + out);
                             ++out;
                             return S_OK;
                         }),
                  S_OK);
    }
    EXPECT_EQ(d.Treatment(), FieldTreatment::None);
    EXPECT_EQ(out, Deinterlacer::kProbePictures);
    EXPECT_TRUE(d.Bypassed());
}

// Film through a 3:2 pulldown, made up: film frame k is vertical stripes moved 4 pixels a
// frame; the pictures weave (top, bottom) fields of film frames A A, B B, B C, C D, D D.
std::vector<uint8_t> PulldownPicture(int picture) {
    static const int kTop[5] = {0, 1, 1, 2, 3}, kBottom[5] = {0, 1, 2, 3, 3};
    const int cycle = picture / 5, at = picture % 5;
    std::vector<uint8_t> v(PlanarPictureSize(kW, kH), 128);
    for (int y = 0; y < kH; ++y) {
        const int film = 4 * cycle + (y % 2 ? kBottom[at] : kTop[at]);
        for (int x = 0; x < kW; ++x)
            v[size_t(y) * kW + size_t(x)] = (x + 4 * film) % 16 < 8 ? 200 : 50;
    }
    return v;
}

// Hard telecine: the automatic mode finds the pulldown and gives 4 pictures for every 5, a
// film period (1.25 pictures) apart. Across a break in the times (a stretch the disc lost) the
// pictures after it keep their own times instead of running on from before it.
TEST(Deinterlacer, DetelecineTimesFollowABreakInTheStream) {
    Deinterlacer d;
    ASSERT_EQ(d.Configure(DeinterlaceMode::Auto, kW, kH, kPeriod), S_OK);
    Out out;
    auto push = [&](int picture, REFERENCE_TIME start) {
        const auto pic = PulldownPicture(picture);
        PictureTimes t;
        t.start = start;
        t.stop = start + kPeriod;
        t.hasStart = t.hasStop = true;
        ASSERT_EQ(d.Push(pic.data(), pic.size(), kPictureFieldsKnown | kPictureTopFieldFirst, t,
                         out.Sink()),
                  S_OK);
    };
    for (int i = 0; i < 60; ++i)
        push(i, i * kPeriod);
    ASSERT_EQ(d.Treatment(), FieldTreatment::Detelecine)
        << TreatmentName(d.Treatment()) << ": " << d.Probe().tff + d.Probe().bff << " combed, "
        << d.Probe().repeatedTop + d.Probe().repeatedBottom << " repeated";
    constexpr REFERENCE_TIME kBreak = 360 * kPeriod;
    for (int i = 0; i < 40; ++i)
        push(60 + i, kBreak + i * kPeriod);
    ASSERT_EQ(d.Drain(out.Sink()), S_OK);

    const double film = 1e7 * 1001 / 24000;
    std::vector<REFERENCE_TIME> before, after;
    for (const PictureTimes& t : out.times)
        (t.start < kBreak ? before : after).push_back(t.start);
    ASSERT_EQ(before.size() + after.size(), out.times.size());
    EXPECT_EQ(before.size(), 48u);
    EXPECT_EQ(after.size(), 32u);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(double(before[i]), double(i) * film, 1.0) << i;
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR(double(after[i] - kBreak), double(i) * film, 1.0) << i;
    // Every picture out lies after the last one before it.
    for (size_t i = 1; i < out.times.size(); ++i)
        EXPECT_GT(out.times[i].start, out.times[i - 1].start) << i;
}

TEST(Deinterlacer, RefusesShortPictures) {
    Deinterlacer d;
    ASSERT_EQ(d.Configure(DeinterlaceMode::On, kW, kH, kPeriod), S_OK);
    const auto pic = FlatPicture(50);
    Out out;
    EXPECT_EQ(d.Push(pic.data(), pic.size() - 1, 0, PictureTimes{}, out.Sink()), E_FAIL);
    EXPECT_EQ(d.Configure(DeinterlaceMode::On, 0, kH, kPeriod), E_INVALIDARG);
}

// A picture copied into a pooled buffer holds the same planes as one in a buffer of its own,
// and the next picture reuses the buffer the last one let go of: no fresh allocation (and no
// freshly mapped pages) per picture.
TEST(CopyPackedPicture, PooledBuffersHoldThePlanesAndComeBack) {
    std::vector<uint8_t> pic(PlanarPictureSize(kW, kH));
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = uint8_t(i * 7 + i / 719);
    PictureBufferPool pool;
    AvFramePtr own = CopyPackedPicture(pic.data(), kW, kH);
    AvFramePtr pooled = CopyPackedPicture(pic.data(), kW, kH, &pool);
    ASSERT_TRUE(own && pooled);
    const PlanarPicture a = PlanesOf(*own), b = PlanesOf(*pooled);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kW / 2 : kW, rows = plane ? kH / 2 : kH;
        EXPECT_EQ(b.stride[plane] % 64, 0);
        for (int y = 0; y < rows; ++y)
            ASSERT_EQ(std::memcmp(a.data[plane] + size_t(y) * a.stride[plane],
                                  b.data[plane] + size_t(y) * b.stride[plane], size_t(w)),
                      0)
                << "plane " << plane << " row " << y;
    }
    const uint8_t* first = pooled->data[0];
    pooled.reset();
    AvFramePtr next = CopyPackedPicture(pic.data(), kW, kH, &pool);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->data[0], first);
}

// ---- The conversion filter in a graph -------------------------------------------------------

// A seek in the middle of a stream: after it, the pictures of the new segment come out, every
// one (the last ones at the end of the stream) and in order, and nothing from before it.
TEST(DeinterlaceInAGraph, SeekLeavesNoStalePictureAndTheEndLosesNone) {
    constexpr REFERENCE_TIME kDuration = 400000;
    test::StreamSpec stream;
    stream.kind = test::StreamSpec::Video;
    stream.sampleCount = 60;
    stream.duration = kDuration;
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    test::PushSource* push = nullptr;
    test::FrameSink* sink = nullptr;
    ComPtr<IBaseFilter> source = test::PushSource::Create({stream}, &push);
    ComPtr<IBaseFilter> sinkF = test::FrameSink::Create(1, &sink);
    ComPtr<IBaseFilter> conv;
    ASSERT_EQ(CreateMyVideoConveFilter(conv.put()), S_OK);
    ASSERT_EQ(conv.as<IMyVideoConvFilter>()->SetDeinterlace(int32_t(DeinterlaceMode::On)), S_OK);
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(conv.get(), L"VideoConver");
    graph->AddFilter(sinkF.get(), L"Sink");
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), PINDIR_OUTPUT, 0),
                                   PinOf(conv.get(), PINDIR_INPUT, 0), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(conv.get(), PINDIR_OUTPUT, 0), sink->In(0), nullptr),
              S_OK);

    std::mutex mu;
    std::vector<std::pair<REFERENCE_TIME, bool>> got;  // start, discontinuity
    std::atomic<bool> seeked{false};
    sink->SetCallback([&](const ReceivedSample& s) {
        size_t n;
        {
            std::lock_guard lock(mu);
            got.push_back({s.start, s.discontinuity});
            n = got.size();
        }
        // Hold the stream with pictures inside the filter until the seek.
        if (n >= 4) test::WaitUntil([&] { return seeked.load(); });
    });
    auto control = graph.as<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(test::WaitUntil([&] {
        std::lock_guard lock(mu);
        return got.size() >= 4;
    }));
    seeked = true;
    ASSERT_EQ(push->SeekAll(20 * kDuration, nullptr), S_OK);  // sample 20 starts the segment
    LONG code = 0;
    EXPECT_EQ(graph.as<IMediaEvent>()->WaitForCompletion(60000, &code), S_OK);
    control->Stop();

    std::lock_guard lock(mu);
    size_t first = 0;  // the first picture after the seek is the last one marked
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].second) first = i;
    ASSERT_GT(first, 0u);
    std::vector<REFERENCE_TIME> after, want;
    for (size_t i = first; i < got.size(); ++i)
        after.push_back(got[i].first);
    for (int i = 0; i < 40; ++i)
        want.push_back(i * kDuration);
    EXPECT_EQ(after, want);
}

// ---- The conversion filter on decoded titles -------------------------------------------------

uint64_t Fnv(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The frame code of an authored 720-wide picture: 16 cells of 32 x 32 at y 32..63, x 96 + 32 i,
// white for bit 15 - i.
int FrameCode(const uint8_t* y) {
    int code = 0;
    for (int i = 0; i < 16; ++i) {
        int sum = 0;
        for (int r = 36; r < 60; ++r)
            for (int c = 100; c < 124; ++c)
                sum += y[size_t(r) * 720 + size_t(96 + 32 * i) + size_t(c - 96)];
        code = code * 2 + (sum / (24 * 24) >= 128 ? 1 : 0);
    }
    return code;
}

struct Converted {
    std::vector<REFERENCE_TIME> starts, stops;
    std::vector<uint64_t> hashes;
    std::vector<int> codes;
    FieldCounts combing;  // the interlace detector on the converted pictures
    FieldTreatment treatment = FieldTreatment::Undecided;
    FieldCounts probe;
};

// Converts title `title` (0-based) of `disc` with the deinterlacing mode; the output is the
// input's 720 x 480, or 320 x 240 "Keep Original" with `scaled`.
void ConvertTitle(const std::string& disc, int title, DeinterlaceMode mode, bool scaled,
                  Converted* c) {
    ComPtr<IBaseFilter> conv;
    ASSERT_EQ(CreateMyVideoConveFilter(conv.put()), S_OK);
    auto vc = conv.as<IMyVideoConvFilter>();
    const int w = scaled ? 320 : 720, h = scaled ? 240 : 480;
    vc->SetCropZoom(scaled ? 0 : 1, 0, 0, 720, 480, 0, 0, w, h);
    ASSERT_EQ(vc->SetDeinterlace(int32_t(mode)), S_OK);
    test::TitleGraph g;
    test::TitleGraphOptions o;
    o.audio = false;
    o.insert = [&](IGraphBuilder* graph, IBaseFilter* vdec, IBaseFilter*) {
        graph->AddFilter(conv.get(), L"VideoConver");
        EXPECT_EQ(graph->ConnectDirect(PinOf(vdec, PINDIR_OUTPUT, 0),
                                       PinOf(conv.get(), PINDIR_INPUT, 0), nullptr),
                  S_OK);
        return std::pair<IPin*, IPin*>{PinOf(conv.get(), PINDIR_OUTPUT, 0), nullptr};
    };
    ASSERT_TRUE(g.Build(disc, title, o)) << g.Error();
    InterlaceDetector idet;
    ASSERT_EQ(idet.Open(w, h, 30000, 1001), S_OK);
    g.sink->SetCallback([&](const ReceivedSample& s) {
        ASSERT_EQ(s.size, PlanarPictureSize(w, h));
        ASSERT_TRUE(s.timed);
        c->starts.push_back(s.start);
        c->stops.push_back(s.stop);
        c->hashes.push_back(Fnv(s.data, s.size));
        if (!scaled) c->codes.push_back(FrameCode(s.data));
        AvFramePtr f = CopyPackedPicture(s.data, w, h);
        ASSERT_TRUE(f);
        EXPECT_EQ(idet.Add(f.get()), S_OK);
    });
    ASSERT_TRUE(g.RunToEnd()) << g.Error();
    c->combing = idet.Finish();
    auto* filter = static_cast<CMyVideoConveFilter*>(conv.get());
    c->treatment = filter->Treatment();
    c->probe = filter->FieldProbe();
}

int Combed(const FieldCounts& c) {
    return c.tff + c.bff;
}

class InterlacedDisc : public testing::Test {
  protected:
    void SetUp() override {
        disc_ = test::DiscPath("interlaced");
        if (disc_.empty())
            GTEST_SKIP() << "test disc interlaced missing: run scripts/make-test-dvds";
    }
    std::string disc_;
};

// Interlaced video: without deinterlacing nearly every picture is combed; deinterlaced (asked
// for, or chosen by the automatic mode from the stream) under 1 %, every picture kept with its
// time.
TEST_F(InterlacedDisc, InterlacedVideoComesOutWithoutCombing) {
    struct Case {
        DeinterlaceMode mode;
        FieldTreatment treatment;
        bool combed;
    };
    const Case cases[] = {{DeinterlaceMode::Off, FieldTreatment::None, true},
                          {DeinterlaceMode::Auto, FieldTreatment::Deinterlace, false},
                          {DeinterlaceMode::On, FieldTreatment::Deinterlace, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.mode));
        Converted c;
        ConvertTitle(disc_, 0, k.mode, false, &c);
        EXPECT_EQ(c.treatment, k.treatment) << TreatmentName(c.treatment);
        ASSERT_EQ(c.starts.size(), 90u);
        for (size_t i = 1; i < c.starts.size(); ++i)
            EXPECT_NEAR(double(c.starts[i] - c.starts[i - 1]), double(kPeriod), 1.0) << i;
        const int judged = Combed(c.combing) + c.combing.progressive;
        RecordProperty(
            std::string("combed_") + TreatmentName(c.treatment) + "_" + std::to_string(int(k.mode)),
            std::to_string(Combed(c.combing)) + " of " + std::to_string(judged));
        if (k.combed) {
            EXPECT_GT(Combed(c.combing) * 2, judged);
        } else {
            EXPECT_LT(Combed(c.combing) * 100, c.combing.pictures)
                << Combed(c.combing) << " of " << c.combing.pictures << " combed";
        }
    }
}

// Hard telecine: the automatic mode matches the fields back into the film's 72 frames, each
// once and in order (their frame codes 0..71), at 24000/1001 frames a second.
TEST_F(InterlacedDisc, HardTelecineComesBackAsFilm) {
    Converted c;
    ConvertTitle(disc_, 1, DeinterlaceMode::Auto, false, &c);
    ASSERT_EQ(c.treatment, FieldTreatment::Detelecine)
        << TreatmentName(c.treatment) << ": " << c.probe.tff << " tff, " << c.probe.progressive
        << " progressive, " << c.probe.repeatedTop + c.probe.repeatedBottom << " repeated";
    RecordProperty("probe", std::to_string(c.probe.tff) + " tff, " +
                                std::to_string(c.probe.progressive) + " progressive, " +
                                std::to_string(c.probe.repeatedTop + c.probe.repeatedBottom) +
                                " repeated of " + std::to_string(c.probe.pictures));
    RecordProperty("combed",
                   std::to_string(Combed(c.combing)) + " of " + std::to_string(c.combing.pictures));
    ASSERT_EQ(c.codes.size(), 72u);
    for (int i = 0; i < 72; ++i)
        EXPECT_EQ(c.codes[size_t(i)], i) << "picture " << i;
    EXPECT_EQ(std::set<uint64_t>(c.hashes.begin(), c.hashes.end()).size(), 72u);
    const double filmPeriod = 1e7 * 1001 / 24000;
    for (size_t i = 0; i < c.starts.size(); ++i) {
        EXPECT_NEAR(double(c.starts[i] - c.starts[0]), double(i) * filmPeriod, 1.0) << i;
        EXPECT_NEAR(double(c.stops[i] - c.starts[i]), filmPeriod, 1.0) << i;
    }
    EXPECT_EQ(c.starts[0], 0);
    EXPECT_LT(Combed(c.combing) * 100, c.combing.pictures);
}

// A progressive title is left exactly as it was: the same pictures at the same times with the
// automatic mode as without deinterlacing, at the input's size and rescaled.
TEST(DeinterlaceProgressive, AutoLeavesAProgressiveTitleBitIdentical) {
    const std::string disc = test::DiscPath("ntsc");
    if (disc.empty()) GTEST_SKIP() << "test disc ntsc missing: run scripts/make-test-dvds";
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "320 x 240" : "720 x 480");
        Converted off, autoMode;
        ConvertTitle(disc, 0, DeinterlaceMode::Off, scaled, &off);
        ConvertTitle(disc, 0, DeinterlaceMode::Auto, scaled, &autoMode);
        EXPECT_EQ(autoMode.treatment, FieldTreatment::None);
        EXPECT_EQ(autoMode.probe.flaggedProgressive, Deinterlacer::kProbePictures);
        ASSERT_EQ(off.hashes.size(), 600u);
        EXPECT_EQ(autoMode.starts, off.starts);
        EXPECT_EQ(autoMode.stops, off.stops);
        EXPECT_EQ(autoMode.hashes, off.hashes);
    }
}

TEST(DeinterlaceSetting, RefusesUnknownModes) {
    ComPtr<IBaseFilter> conv;
    ASSERT_EQ(CreateMyVideoConveFilter(conv.put()), S_OK);
    auto vc = conv.as<IMyVideoConvFilter>();
    EXPECT_EQ(vc->SetDeinterlace(3), E_INVALIDARG);
    EXPECT_EQ(vc->SetDeinterlace(-1), E_INVALIDARG);
    EXPECT_EQ(vc->SetDeinterlace(2), S_OK);
}

}  // namespace
}  // namespace zv

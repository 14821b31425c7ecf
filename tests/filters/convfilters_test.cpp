// The video and audio conversion filters and the tee in graphs: fed by the test push source or
// by the real DVD source, splitter and decoders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "filters/audioconv.h"
#include "filters/tee.h"
#include "filters/videoconv.h"
#include "framesink.h"
#include "media/graph.h"
#include "media/guids.h"
#include "support/push_source.h"
#include "support/wait.h"
#include "titlegraph.h"
#include "titlesource.h"

namespace zv {
namespace {

using test::FrameSink;
using test::PinOf;
using test::ReceivedSample;

// push source -> [filters] -> frame sink, in a graph.
struct Chain {
    // Each Chain owns its own graph; control and events are interfaces queried from it.
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IBaseFilter> source, sinkF;
    test::PushSource* push = nullptr;
    FrameSink* sink = nullptr;

    explicit Chain(const std::vector<test::StreamSpec>& specs, int sinkPins = 1) {
        CreateFilterGraph(graph.put());
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEvent>();
        source = test::PushSource::Create(specs, &push);
        sinkF = FrameSink::Create(sinkPins, &sink);
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(sinkF.get(), L"Sink");
    }
    // Stopping on destruction keeps streaming threads from calling a sink callback whose captures
    // have already gone out of scope.
    ~Chain() {
        if (control) control->Stop();
    }
    HRESULT Add(IBaseFilter* f, LPCWSTR name) { return graph->AddFilter(f, name); }
    // A null media type lets the two pins negotiate the type themselves.
    HRESULT Connect(IPin* out, IPin* in) { return graph->ConnectDirect(out, in, nullptr); }
    // Waits up to 60 s and stops the graph in every case; success requires both the wait to
    // succeed and the end code to be EC_COMPLETE.
    bool RunToEnd() {
        if (FAILED(control->Run())) return false;
        LONG code = 0;
        const HRESULT hr = events->WaitForCompletion(60000, &code);
        control->Stop();
        return SUCCEEDED(hr) && code == EC_COMPLETE;
    }
};

test::StreamSpec VideoSpec(int w, int h, int count) {
    test::StreamSpec s;
    s.kind = test::StreamSpec::Video;
    s.width = w;
    s.height = h;
    // The push source sends this many samples before ending the stream.
    s.sampleCount = count;
    return s;
}

test::StreamSpec AudioSpec(int framesPerSample, REFERENCE_TIME duration, int count) {
    test::StreamSpec s;
    s.kind = test::StreamSpec::Audio;
    s.framesPerSample = framesPerSample;
    // Duration is each sample's length in 100 ns units; for example, 10000000 is one second per
    // sample.
    s.duration = duration;
    s.sampleCount = count;
    return s;
}

ComPtr<IBaseFilter> Make(HRESULT (*create)(IBaseFilter**)) {
    ComPtr<IBaseFilter> f;
    // EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT; a failure
    // is recorded and the possibly empty pointer is still returned.
    EXPECT_EQ(create(f.put()), S_OK);
    return f;
}

// ---- Video conversion ------------------------------------------------------------------------

TEST(VideoConvFilter, IdentityAndInterface) {
    auto f = Make(CreateMyVideoConveFilter);
    CLSID id;
    f->GetClassID(&id);
    EXPECT_EQ(id, MakeGuid("4BB8A01A-CC73-4F1B-AB7B-18E7209C3E9D"));
    EXPECT_EQ(IID_IMyVideoConvFilter, MakeGuid("A264C372-A83D-42E1-9D93-D6F10B3D95CD"));
    auto conv = f.as<IMyVideoConvFilter>();
    ASSERT_TRUE(conv);
    // These setters take out-of-range values such as -5, 999 and 1000 and return S_OK.
    EXPECT_EQ(conv->SetCropZoom(0, 0, 0, 720, 480, 0, 0, 320, 240), S_OK);
    EXPECT_EQ(conv->SetBrightness(-5), S_OK);
    EXPECT_EQ(conv->SetHue(999), S_OK);
    EXPECT_EQ(conv->SetSaturation(1000), S_OK);
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(CreateMyVideoConveFilter(nullptr), E_POINTER);
}

// A refused type still sets the rectangles when none were given: the output then has the
// refused type's size.
TEST(VideoConvFilter, RefusedTypeSetsRectanglesAllTheSame) {
    auto f = Make(CreateMyVideoConveFilter);
    IPin* in = PinOf(f.get(), PINDIR_INPUT, 0);
    CMediaType rgb = test::MakeVideoType(640, 360, 400000);
    rgb.subtype = MEDIASUBTYPE_RGB24;
    // This RGB24 query comes first and the filter has no SetCropZoom rectangles yet, so this
    // refused type is the one that fixes the output to 640 x 360.
    EXPECT_NE(in->QueryAccept(&rgb), S_OK);
    CMediaType vi2 = test::MakeVideoType(720, 480, 400000);
    vi2.formattype = FORMAT_MPEG2Video;  // not a picture the filter reads
    EXPECT_NE(in->QueryAccept(&vi2), S_OK);

    // The source then delivers 720 x 480, yet the output keeps the 640 x 360 from the refused
    // query.
    Chain c({VideoSpec(720, 480, 3)});
    c.Add(f.get(), L"VideoConver");
    ASSERT_EQ(c.Connect(PinOf(c.source.get(), PINDIR_OUTPUT, 0), in), S_OK);
    ASSERT_EQ(c.Connect(PinOf(f.get(), PINDIR_OUTPUT, 0), c.sink->In(0)), S_OK);
    CMediaType out;
    PinOf(f.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&out);
    // The first type checked fixed the rectangles; later types leave them.
    EXPECT_EQ(out.VideoHeader()->biWidth, 640);
    EXPECT_EQ(out.VideoHeader()->biHeight, 360);
}

TEST(VideoConvFilter, OutputTypeAndBuffers) {
    auto f = Make(CreateMyVideoConveFilter);
    f.as<IMyVideoConvFilter>()->SetCropZoom(0, 0, 0, 720, 480, 0, 0, 320, 240);
    Chain c({VideoSpec(720, 480, 5)});
    c.Add(f.get(), L"VideoConver");
    // The output connects only after the input.
    EXPECT_TRUE(FAILED(c.Connect(PinOf(f.get(), PINDIR_OUTPUT, 0), c.sink->In(0))));
    ASSERT_EQ(c.Connect(PinOf(c.source.get(), PINDIR_OUTPUT, 0), PinOf(f.get(), PINDIR_INPUT, 0)),
              S_OK);
    ASSERT_EQ(c.Connect(PinOf(f.get(), PINDIR_OUTPUT, 0), c.sink->In(0)), S_OK);
    CMediaType out;
    PinOf(f.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&out);
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_YV12);
    EXPECT_EQ(out.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(out.VideoHeader()->biWidth, 320);
    EXPECT_EQ(out.VideoHeader()->biHeight, 240);
    // YV12 takes 1.5 bytes per pixel: 320 * 240 * 3 / 2 = 115200.
    EXPECT_EQ(out.VideoHeader()->biSizeImage, 115200u);
    int frames = 0;
    c.sink->SetCallback([&](const ReceivedSample& s) {
        EXPECT_EQ(s.size, 115200u);
        ++frames;
    });
    ASSERT_TRUE(c.RunToEnd());
    // One output per input sample: the source sent 5.
    EXPECT_EQ(frames, 5);
}

// A picture the conversion leaves as it is goes on in its own sample; any change of size or
// colour makes a new one.
TEST(VideoConvFilter, OnlyUntouchedPicturesGoOnAsTheyCame) {
    struct Case {
        const char* name;
        void (*setup)(IMyVideoConvFilter*);
        bool same;
    } cases[] = {
        {"untouched", [](IMyVideoConvFilter*) {}, true},
        {"brighter", [](IMyVideoConvFilter* c) { c->SetBrightness(200); }, false},
        {"saturated", [](IMyVideoConvFilter* c) { c->SetSaturation(100); }, false},
        {"cropped", [](IMyVideoConvFilter* c) { c->SetCropZoom(1, 8, 8, 56, 40, 0, 0, 64, 48); },
         false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto f = Make(CreateMyVideoConveFilter);
        tc.setup(f.as<IMyVideoConvFilter>().get());
        Chain c({VideoSpec(64, 48, 6)});
        c.Add(f.get(), L"VideoConver");
        ASSERT_EQ(
            c.Connect(PinOf(c.source.get(), PINDIR_OUTPUT, 0), PinOf(f.get(), PINDIR_INPUT, 0)),
            S_OK);
        ASSERT_EQ(c.Connect(PinOf(f.get(), PINDIR_OUTPUT, 0), c.sink->In(0)), S_OK);
        int index = 0, same = 0;
        std::vector<REFERENCE_TIME> starts;
        c.sink->SetCallback([&](const ReceivedSample& s) {
            // The checksum is compared with the push source's pattern for stream 0 at the same
            // index; only bytes passed on untouched can match.
            same += test::Checksum(s.data, LONG(s.size)) ==
                    test::ExpectedChecksum(0, index++, LONG(s.size));
            starts.push_back(s.start);
        });
        ASSERT_TRUE(c.RunToEnd());
        ASSERT_EQ(index, 6);
        EXPECT_EQ(same, tc.same ? 6 : 0);
        // Start times must be 400000 apart (40 ms in 100 ns units) in every case, so no conversion
        // alters the timestamps.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(starts[size_t(i)], i * 400000);
    }
}

// The worked examples on real decoded pictures, and the picture's shape as shown: row and
// column counts of the black bands. DVD pixels are not square: with the title's display
// aspect given (as the conversion gives it) or read from the decoder's VIDEOINFOHEADER2 type,
// "Keep Original" fills a 4:3 frame with a 4:3 title and puts a 16:9 title between bars; the
// 720 x 480 -> 320 x 240 example keeps its 14-row bands only for square pixels (no aspect).
enum class AspectFrom { None, Setter, DecoderType };

struct BandCase {
    const char* name;
    const char* disc;
    int frames;
    AspectFrom from;
    // Used only when from is Setter; the expected bands are counted in whole rows and columns of
    // the luma plane.
    int32_t displayX, displayY;  // for AspectFrom::Setter
    int32_t mode;
    RECT crop;
    int outW, outH;
    int top, bottom, left, right;  // black bands expected
};

class VideoConvBands : public testing::TestWithParam<BandCase> {};

TEST_P(VideoConvBands, OnDecodedPictures) {
    const BandCase& bc = GetParam();
    const std::string disc = test::DiscPath(bc.disc);
    // Needs a generated test disc; without one the case is skipped rather than failed.
    if (disc.empty())
        GTEST_SKIP() << "test disc " << bc.disc << " missing: run scripts/make-test-dvds";
    ComPtr<IBaseFilter> conv = Make(CreateMyVideoConveFilter);
    auto vc = conv.as<IMyVideoConvFilter>();
    vc->SetCropZoom(bc.mode, bc.crop.left, bc.crop.top, bc.crop.right, bc.crop.bottom, 0, 0,
                    bc.outW, bc.outH);
    // Only the Setter cases pass the aspect by call; the DecoderType cases rely on the connection
    // type, and the None cases give no aspect at all.
    if (bc.from == AspectFrom::Setter) {
        EXPECT_EQ(vc->SetPictureAspect(bc.displayX, bc.displayY, 1, 1), S_OK);
    }
    test::TitleGraph g;
    test::TitleGraphOptions o;
    o.audio = false;
    // Puts the conversion filter between the video decoder and the sink and returns its output as
    // the video pin, with no audio pin.
    o.insert = [&](IGraphBuilder* graph, IBaseFilter* vdec, IBaseFilter*) {
        graph->AddFilter(conv.get(), L"VideoConver");
        IPin* out = PinOf(vdec, PINDIR_OUTPUT, 0);
        // The decoder offers VIDEOINFOHEADER first, then VIDEOINFOHEADER2 with the picture's
        // aspect; take the second to hand the filter the aspect through the type.
        std::vector<CMediaType> types;
        out->EnumMediaTypes(&types);
        const CMediaType* mt = nullptr;
        // mt stays null outside the DecoderType case, and ConnectDirect then negotiates. Otherwise
        // the last VIDEOINFOHEADER2 type offered is used, and a missing one is reported as a
        // failure.
        if (bc.from == AspectFrom::DecoderType) {
            for (const CMediaType& t : types)
                if (t.formattype == FORMAT_VideoInfo2) mt = &t;
            EXPECT_NE(mt, nullptr);
        }
        EXPECT_EQ(graph->ConnectDirect(out, PinOf(conv.get(), PINDIR_INPUT, 0), mt), S_OK);
        return std::pair<IPin*, IPin*>{PinOf(conv.get(), PINDIR_OUTPUT, 0), nullptr};
    };
    ASSERT_TRUE(g.Build(disc, 0, o)) << g.Error();
    const int w = bc.outW, h = bc.outH;
    int frames = 0, wrong = 0;
    g.sink->SetCallback([&](const ReceivedSample& s) {
        ++frames;
        // Every output frame must be the requested size in YV12: w * h * 3 / 2 bytes.
        ASSERT_EQ(s.size, size_t(w) * h * 3 / 2);
        // A luma value of 16 counts as black; a row or column is a band only if every pixel in it
        // is 16.
        auto blackRow = [&](int y) {
            for (int x = 0; x < w; ++x)
                if (s.data[size_t(y) * w + x] != 16) return false;
            return true;
        };
        auto blackColumn = [&](int x) {
            for (int y = 0; y < h; ++y)
                if (s.data[size_t(y) * w + x] != 16) return false;
            return true;
        };
        int top = 0, bottom = 0, left = 0, right = 0;
        // Bands are counted inward from each edge until the first row or column with any non-black
        // pixel.
        while (top < h && blackRow(top))
            ++top;
        while (bottom < h && blackRow(h - 1 - bottom))
            ++bottom;
        while (left < w && blackColumn(left))
            ++left;
        while (right < w && blackColumn(w - 1 - right))
            ++right;
        if (top != bc.top || bottom != bc.bottom || left != bc.left || right != bc.right) ++wrong;
        // The bands' chroma is neutral.
        const uint8_t* v = s.data + size_t(w) * h;
        // The byte after the luma plane is the first chroma byte at the top-left corner, which
        // lies in the top band when there is one, so it must be neutral 128.
        if (bc.top > 0 && v[0] != 128) ++wrong;
    });
    ASSERT_TRUE(g.RunToEnd()) << g.Error();
    EXPECT_EQ(frames, bc.frames);
    EXPECT_EQ(wrong, 0);
}

// Worked sizes: 720 x 480 square pixels scaled to 320 wide are about 213 rows, leaving 14 black
// rows top and bottom. A 16:9 picture at 320 wide is 180 rows, leaving 30 and 30. A 4:3 picture
// 240 rows tall is 320 wide, so a 426-wide frame gets 54 and 54 columns. A 348 x 480 crop at 240
// rows is 174 wide, leaving 74 and 74.
const BandCase kBandCases[] = {
    {"SquarePixelsKeepOriginalTo320x240",
     "ntsc",
     600,
     AspectFrom::None,
     0,
     0,
     0,
     {0, 0, 720, 480},
     320,
     240,
     14,
     14,
     0,
     0},
    {"Ntsc4x3KeepOriginalTo320x240",
     "ntsc",
     600,
     AspectFrom::Setter,
     4,
     3,
     0,
     {0, 0, 720, 480},
     320,
     240,
     0,
     0,
     0,
     0},
    {"Pal16x9KeepOriginalTo320x240",
     "pal",
     375,
     AspectFrom::Setter,
     16,
     9,
     0,
     {0, 0, 720, 576},
     320,
     240,
     30,
     30,
     0,
     0},
    {"Pal16x9AspectFromTheDecoderType",
     "pal",
     375,
     AspectFrom::DecoderType,
     0,
     0,
     0,
     {0, 0, 720, 576},
     320,
     240,
     30,
     30,
     0,
     0},
    {"Ntsc4x3KeepOriginalTo16x9Frame",
     "ntsc",
     600,
     AspectFrom::Setter,
     4,
     3,
     0,
     {0, 0, 720, 480},
     426,
     240,
     0,
     0,
     54,
     54},
    {"FourThreeTieOn320x240",
     "ntsc",
     600,
     AspectFrom::None,
     0,
     0,
     3,
     {0, 0, 720, 480},
     320,
     240,
     0,
     0,
     0,
     0},
    {"SixteenNineOn320x240",
     "ntsc",
     600,
     AspectFrom::None,
     0,
     0,
     2,
     {0, 0, 720, 480},
     320,
     240,
     30,
     30,
     0,
     0},
    {"NarrowCropKeepOriginal",
     "ntsc",
     600,
     AspectFrom::None,
     0,
     0,
     0,
     {0, 0, 348, 480},
     320,
     240,
     0,
     0,
     74,
     74},
};

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Examples, VideoConvBands, testing::ValuesIn(kBandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A crop of the output's size at an offset, mode "Full Screen": the output is exactly that
// region of the decoded picture (compared through the tee's two branches).
TEST(VideoConvFilter, CropOnlyMatchesTheDecodedRegion) {
    const std::string disc = test::DiscPath("ntsc");
    if (disc.empty()) GTEST_SKIP() << "test disc ntsc missing: run scripts/make-test-dvds";
    ComPtr<IBaseFilter> tee = Make(CreateMyTeeFilter), conv = Make(CreateMyVideoConveFilter);
    // The crop 100,50 to 420,290 is exactly 320 x 240, the output size, so mode 1 should copy that
    // region without scaling.
    conv.as<IMyVideoConvFilter>()->SetCropZoom(1, 100, 50, 420, 290, 0, 0, 320, 240);
    test::TitleGraph g;
    test::TitleGraphOptions o;
    o.audio = false;
    o.insert = [&](IGraphBuilder* graph, IBaseFilter* vdec, IBaseFilter*) {
        graph->AddFilter(tee.get(), L"Tee");
        graph->AddFilter(conv.get(), L"VideoConver");
        EXPECT_EQ(graph->ConnectDirect(PinOf(vdec, PINDIR_OUTPUT, 0),
                                       PinOf(tee.get(), PINDIR_INPUT, 0), nullptr),
                  S_OK);
        EXPECT_EQ(graph->ConnectDirect(PinOf(tee.get(), PINDIR_OUTPUT, 1),
                                       PinOf(conv.get(), PINDIR_INPUT, 0), nullptr),
                  S_OK);
        return std::pair<IPin*, IPin*>{PinOf(tee.get(), PINDIR_OUTPUT, 0),
                                       PinOf(conv.get(), PINDIR_OUTPUT, 0)};
    };
    ASSERT_TRUE(g.Build(disc, 0, o)) << g.Error();
    // The two tee branches deliver on different threads, so both maps are filled under this mutex
    // and keyed by start time to pair frames up.
    std::mutex mu;
    std::map<REFERENCE_TIME, std::vector<uint8_t>> region, converted;
    g.sink->SetCallback([&](const ReceivedSample& s) {
        std::vector<uint8_t> v;
        if (s.pin == 0) {  // the decoder's 720 x 480 picture: cut the region out
            for (int y = 50; y < 290; ++y)
                v.insert(v.end(), s.data + size_t(y) * 720 + 100, s.data + size_t(y) * 720 + 420);
            for (int plane = 0; plane < 2; ++plane) {
                // Each chroma plane is 360 x 240, so the region halves to rows 25 to 144 and
                // columns 50 to 209; the two planes follow the luma plane one after the other.
                const uint8_t* c = s.data + 720 * 480 + plane * 360 * 240;
                for (int y = 25; y < 145; ++y)
                    v.insert(v.end(), c + size_t(y) * 360 + 50, c + size_t(y) * 360 + 210);
            }
        } else {
            v.assign(s.data, s.data + s.size);
        }
        std::lock_guard lock(mu);
        (s.pin == 0 ? region : converted)[s.start] = std::move(v);
    });
    ASSERT_TRUE(g.RunToEnd()) << g.Error();
    // Both branches must see all 600 frames of the ntsc disc's title, and each cut region must
    // equal the converted frame with the same start time byte for byte.
    ASSERT_EQ(region.size(), 600u);
    ASSERT_EQ(converted.size(), 600u);
    for (const auto& [t, v] : region) {
        auto it = converted.find(t);
        ASSERT_NE(it, converted.end());
        ASSERT_EQ(it->second, v) << "picture at " << t;
    }
}

// ---- Audio conversion ------------------------------------------------------------------------

TEST(AudioConvFilter, IdentityAndInterface) {
    auto f = Make(CreateMyAudioConveFilter);
    CLSID id;
    f->GetClassID(&id);
    EXPECT_EQ(id, MakeGuid("F410BCFF-57B4-4A02-A1EE-41FC4C22A1C9"));
    EXPECT_EQ(IID_IMyAudioConvFilter, MakeGuid("D9983DA2-084D-4BA4-BCD4-9C61DB0FC2B3"));
    ASSERT_TRUE(f.as<IMyAudioConvFilter>());
    CMediaType video = test::MakeVideoType(64, 48, 400000);
    // The audio conversion's input refuses a video type.
    EXPECT_NE(PinOf(f.get(), PINDIR_INPUT, 0)->QueryAccept(&video), S_OK);
}

// Collects the sound a chain delivers.
struct SoundLog {
    // The sink calls Add from a streaming thread, so the mutex guards both fields.
    std::mutex mu;
    std::vector<uint8_t> bytes;
    int samples = 0;
    void Add(const ReceivedSample& s) {
        std::lock_guard lock(mu);
        bytes.insert(bytes.end(), s.data, s.data + s.size);
        ++samples;
    }
};

struct AudioChain : Chain {
    // The filter is created when the chain is built, so ConnectAll can only add and connect it.
    ComPtr<IBaseFilter> conv = Make(CreateMyAudioConveFilter);
    SoundLog log;
    explicit AudioChain(const test::StreamSpec& stream) : Chain({stream}) {}
    HRESULT ConnectAll() {
        Add(conv.get(), L"AudioConver");
        HRESULT hr =
            Connect(PinOf(source.get(), PINDIR_OUTPUT, 0), PinOf(conv.get(), PINDIR_INPUT, 0));
        if (FAILED(hr)) return hr;
        // The callback is installed before the output connects, so every sample that reaches the
        // sink is logged.
        sink->SetCallback([this](const ReceivedSample& s) { log.Add(s); });
        return Connect(PinOf(conv.get(), PINDIR_OUTPUT, 0), sink->In(0));
    }
};

// Builds the bytes the push source should send: each sample is filled with stream 0's pattern at
// its own index. For example, 48000 stereo 16-bit frames take 48000 * 4 bytes.
std::vector<uint8_t> Pattern(int samples, LONG bytes) {
    std::vector<uint8_t> v(size_t(samples) * size_t(bytes));
    for (int i = 0; i < samples; ++i)
        test::FillPattern(v.data() + size_t(i) * bytes, bytes, 0, i);
    return v;
}

// Input samples far larger than an output buffer: every byte arrives, in order, the last ones
// before the end of stream.
TEST(AudioConvFilter, LargeSamplesLoseNoByte) {
    // Ten one-second samples of 48000 frames each, far larger than one output buffer.
    test::StreamSpec stream = AudioSpec(48000, 10000000, 10);
    AudioChain c(stream);
    ASSERT_EQ(c.ConnectAll(), S_OK);
    ASSERT_TRUE(c.RunToEnd());
    // Without SetOutputFormat nothing is resampled, so the output must equal the input pattern
    // exactly.
    EXPECT_FALSE(static_cast<CMyAudioConveFilter*>(c.conv.get())->Resampling());
    EXPECT_EQ(c.log.bytes, Pattern(10, 48000 * 4));
}

TEST(AudioConvFilter, ResamplesToTheProfileRate) {
    // One hundred samples of 4800 frames make 10 s at 48 kHz; at 44100 that is 441000 output
    // frames.
    test::StreamSpec stream = AudioSpec(4800, 1000000, 100);
    AudioChain c(stream);
    c.conv.as<IMyAudioConvFilter>()->SetOutputFormat(2, 44100);
    ASSERT_EQ(c.ConnectAll(), S_OK);
    CMediaType out;
    PinOf(c.conv.get(), PINDIR_OUTPUT, 0)->ConnectionMediaType(&out);
    EXPECT_EQ(out.WaveFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(out.WaveFormat()->nChannels, 2);
    EXPECT_EQ(out.WaveFormat()->nBlockAlign, 4);
    // 44100 frames per second * 4 bytes per stereo 16-bit frame = 176400.
    EXPECT_EQ(out.WaveFormat()->nAvgBytesPerSec, 176400u);
    ASSERT_TRUE(c.RunToEnd());
    EXPECT_TRUE(static_cast<CMyAudioConveFilter*>(c.conv.get())->Resampling());
    // Four bytes per output frame; allows 4 frames of resampler rounding.
    EXPECT_NEAR(double(c.log.bytes.size()) / 4, 441000.0, 4.0);
}

TEST(AudioConvFilter, VolumeRoundsAndSaturates) {
    test::StreamSpec stream = AudioSpec(480, 100000, 4);
    for (int32_t volume : {512, 128, 0}) {
        SCOPED_TRACE(volume);
        AudioChain c(stream);
        c.conv.as<IMyAudioConvFilter>()->SetVolume(volume);
        ASSERT_EQ(c.ConnectAll(), S_OK);
        ASSERT_TRUE(c.RunToEnd());
        auto expect = Pattern(4, 480 * 4);
        // The expected bytes use the core's ApplyVolume, so the filter must apply gain exactly as
        // the core does, for gains of 2, 0.5 and 0.
        ApplyVolume(reinterpret_cast<int16_t*>(expect.data()), expect.size() / 2, volume);
        EXPECT_EQ(c.log.bytes, expect);
    }
}

// A flush (seek) empties the ring: what comes after it starts with the first sample delivered
// after the seek, never with sound from before it.
TEST(AudioConvFilter, FlushEmptiesTheRing) {
    // Two hundred one-second samples keep the stream running long enough to seek mid-way.
    test::StreamSpec stream = AudioSpec(48000, 10000000, 200);
    AudioChain c(stream);
    ASSERT_EQ(c.ConnectAll(), S_OK);
    std::mutex mu;
    std::vector<uint8_t> firstAfter;
    REFERENCE_TIME firstAfterStart = -1;
    std::atomic<int> outputs{0};
    std::atomic<bool> seeked{false};
    c.sink->SetCallback([&](const ReceivedSample& s) {
        // Hold the stream after a few outputs, with sound still in the ring, until the seek.
        // The output held here was received before the flush; the first one after the seek
        // is the one marked as a discontinuity (the only earlier one is the very first).
        if (++outputs >= 4) test::WaitUntil([&] { return seeked.load(); });
        std::lock_guard lock(mu);
        // Only the first non-empty discontinuous sample after the seek is kept, at most 64 bytes
        // of it.
        if (seeked && s.discontinuity && firstAfter.empty() && s.size > 0) {
            firstAfter.assign(s.data, s.data + std::min<size_t>(s.size, 64));
            firstAfterStart = s.start;
        }
    });
    ASSERT_EQ(c.control->Run(), S_OK);
    ASSERT_TRUE(test::WaitUntil([&] { return outputs >= 4; }));
    seeked = true;
    // With one-second samples, 5 s falls on the start of sample 5.
    ASSERT_EQ(c.push->SeekAll(5 * 10000000, nullptr), S_OK);  // sample 5
    ASSERT_TRUE(test::WaitUntil([&] {
        std::lock_guard lock(mu);
        return !firstAfter.empty();
    }));
    c.control->Stop();
    std::vector<uint8_t> sample5(48000 * 4);
    test::FillPattern(sample5.data(), LONG(sample5.size()), 0, 5);
    // The sink's input must have seen at least one flush.
    EXPECT_GE(c.sink->Flushes(0), 1);
    std::lock_guard lock(mu);
    // The new segment counts from zero, so sample 5 starts at time 0, and its first bytes must be
    // sample 5's own pattern.
    EXPECT_EQ(firstAfterStart, 0);  // sample 5 starts the new segment
    EXPECT_TRUE(std::equal(firstAfter.begin(), firstAfter.end(), sample5.begin()));
}

// The decoder switching to another audio track mid-connection (PAL disc: the splitter starts
// on LPCM stereo, the AC-3 5.1 track is chosen): the conversion follows the new input format
// and still delivers the profile's stereo at 44.1 kHz for the stream's whole length.
TEST(AudioConvFilter, FollowsTrackSwitchFromTheDecoder) {
    const std::string disc = test::DiscPath("pal");
    if (disc.empty()) GTEST_SKIP() << "test disc pal missing: run scripts/make-test-dvds";
    ComPtr<IBaseFilter> conv = Make(CreateMyAudioConveFilter);
    conv.as<IMyAudioConvFilter>()->SetOutputFormat(2, 44100);
    test::TitleGraph g;
    test::TitleGraphOptions o;
    o.video = false;
    // The stream id asked of the title graph; the duration check below uses the same id.
    o.audioId = 0x80;
    o.insert = [&](IGraphBuilder* graph, IBaseFilter*, IBaseFilter* adec) {
        graph->AddFilter(conv.get(), L"AudioConver");
        EXPECT_EQ(graph->ConnectDirect(PinOf(adec, PINDIR_OUTPUT, 0),
                                       PinOf(conv.get(), PINDIR_INPUT, 0), nullptr),
                  S_OK);
        return std::pair<IPin*, IPin*>{nullptr, PinOf(conv.get(), PINDIR_OUTPUT, 0)};
    };
    ASSERT_TRUE(g.Build(disc, 0, o)) << g.Error();
    size_t bytes = 0;
    bool typeChanged = false;
    g.sink->SetCallback([&](const ReceivedSample& s) {
        bytes += s.size;
        // Records whether any delivered sample carried a media type change.
        typeChanged = typeChanged || s.typeChange.has_value();
    });
    ASSERT_TRUE(g.RunToEnd()) << g.Error();
    EXPECT_FALSE(typeChanged);  // the profile's format throughout
    auto tf = test::ExtractTitle(disc, 1);
    ASSERT_TRUE(tf);
    // Bytes become seconds at 4 bytes per frame and 44100 frames per second. The result is
    // compared with ffprobe's duration of the same stream in the extracted title, converted from
    // 100 ns units, within 40 ms.
    const double seconds = double(bytes) / 4 / 44100;
    EXPECT_NEAR(seconds, double(test::FfprobeStreamDuration(tf->path, 0x80)) / 1e7, 0.04);
}

// ---- Tee -------------------------------------------------------------------------------------

TEST(TeeFilter, ConnectionRules) {
    auto tee = Make(CreateMyTeeFilter);
    CLSID id;
    tee->GetClassID(&id);
    EXPECT_EQ(id, MakeGuid("116A8145-0946-11CF-ACB1-444553540000"));
    std::vector<ComPtr<IPin>> pins;
    tee->EnumPins(&pins);
    // Three pins, in the order Input, Output0, Output1.
    ASSERT_EQ(pins.size(), 3u);
    const wchar_t* names[] = {L"Input", L"Output0", L"Output1"};
    for (int i = 0; i < 3; ++i) {
        PIN_INFO info;
        pins[size_t(i)]->QueryPinInfo(&info);
        EXPECT_EQ(info.achName, names[i]);
    }
    CMediaType vi = test::MakeVideoType(64, 48, 400000);
    CMediaType vi2 = vi;
    vi2.formattype = FORMAT_VideoInfo2;
    EXPECT_EQ(pins[0]->QueryAccept(&vi), S_OK);
    // The input takes the VIDEOINFOHEADER type but refuses the same picture as VIDEOINFOHEADER2.
    EXPECT_NE(pins[0]->QueryAccept(&vi2), S_OK);
    CMediaType flipped = vi;
    reinterpret_cast<VIDEOINFOHEADER*>(flipped.Format())->bmiHeader.biHeight = -48;
    // It also refuses a negative height, which marks a top-down picture.
    EXPECT_NE(pins[0]->QueryAccept(&flipped), S_OK);

    // Outputs expose neither seeking interface.
    EXPECT_FALSE(pins[1].as<IMediaSeeking>());
    EXPECT_FALSE(pins[2].as<IMediaPosition>());

    // An output connects only after the input: the stream type is still empty.
    Chain c({VideoSpec(64, 48, 3)}, 2);
    c.Add(tee.get(), L"Tee");
    EXPECT_TRUE(FAILED(c.Connect(pins[1].get(), c.sink->In(0))));
    ASSERT_EQ(c.Connect(PinOf(c.source.get(), PINDIR_OUTPUT, 0), pins[0].get()), S_OK);
    // Once the input is connected, an output accepts only the input's type: the same picture at 64
    // x 64 is refused.
    EXPECT_EQ(pins[1]->QueryAccept(&vi), S_OK);
    CMediaType other = test::MakeVideoType(64, 64, 400000);
    EXPECT_NE(pins[1]->QueryAccept(&other), S_OK);
    ASSERT_EQ(c.Connect(pins[1].get(), c.sink->In(0)), S_OK);
}

TEST(TeeFilter, BranchesGetTheSameSamples) {
    // Runs once with only Output0 connected and once with both outputs connected.
    for (bool both : {false, true}) {
        SCOPED_TRACE(both ? "both outputs" : "Output0 only");
        auto tee = Make(CreateMyTeeFilter);
        Chain c({VideoSpec(64, 48, 50)}, 2);
        c.Add(tee.get(), L"Tee");
        ASSERT_EQ(
            c.Connect(PinOf(c.source.get(), PINDIR_OUTPUT, 0), PinOf(tee.get(), PINDIR_INPUT, 0)),
            S_OK);
        ASSERT_EQ(c.Connect(PinOf(tee.get(), PINDIR_OUTPUT, 0), c.sink->In(0)), S_OK);
        if (both) {
            ASSERT_EQ(c.Connect(PinOf(tee.get(), PINDIR_OUTPUT, 1), c.sink->In(1)), S_OK);
        }
        std::mutex mu;
        std::vector<uint32_t> sums[2];
        c.sink->SetCallback([&](const ReceivedSample& s) {
            std::lock_guard lock(mu);
            sums[s.pin].push_back(test::Checksum(s.data, LONG(s.size)));
        });
        ASSERT_TRUE(c.RunToEnd());
        std::lock_guard lock(mu);
        ASSERT_EQ(sums[0].size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(sums[0][size_t(i)], test::ExpectedChecksum(0, i, 64 * 48 * 3 / 2)) << i;
        // An unconnected Output1 receives nothing; a connected one receives the same 50 checksums
        // in the same order.
        EXPECT_EQ(sums[1].size(), both ? 50u : 0u);
        if (both) {
            EXPECT_EQ(sums[1], sums[0]);
        }
    }
}

TEST(TeeFilter, FlushReachesBothBranches) {
    auto tee = Make(CreateMyTeeFilter);
    // Two thousand samples keep the stream running, so the seek lands while delivery is still
    // under way.
    Chain c({VideoSpec(64, 48, 2000)}, 2);
    c.Add(tee.get(), L"Tee");
    ASSERT_EQ(c.Connect(PinOf(c.source.get(), PINDIR_OUTPUT, 0), PinOf(tee.get(), PINDIR_INPUT, 0)),
              S_OK);
    ASSERT_EQ(c.Connect(PinOf(tee.get(), PINDIR_OUTPUT, 0), c.sink->In(0)), S_OK);
    ASSERT_EQ(c.Connect(PinOf(tee.get(), PINDIR_OUTPUT, 1), c.sink->In(1)), S_OK);
    std::atomic<int> received{0};
    c.sink->SetCallback([&](const ReceivedSample&) { ++received; });
    ASSERT_EQ(c.control->Run(), S_OK);
    // The seek comes only after more than 10 samples have arrived, so it flushes a running stream.
    ASSERT_TRUE(test::WaitUntil([&] { return received > 10; }));
    ASSERT_EQ(c.push->SeekAll(0, nullptr), S_OK);
    c.control->Stop();
    // Each sink pin must count at least one flush, one for each tee branch.
    EXPECT_GE(c.sink->Flushes(0), 1);
    EXPECT_GE(c.sink->Flushes(1), 1);
}

}  // namespace
}  // namespace zv

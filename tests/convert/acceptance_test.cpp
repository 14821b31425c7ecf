// Acceptance checks of whole conversions on the authored discs: the output files are decoded
// with libavformat/libavcodec and compared with what the discs hold (MANIFEST.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "conv_fixture.h"
#include "video_frames.h"

using namespace convtest;
using zv::convert::ItemStatus;

// 7 s from 5 s of the "ntsc" title: 7 s of output whose pictures carry the frame codes of
// the source from 5 s on, one after the other.
TEST(ConvertAcceptance, TrimShowsTheRightTimeCodes) {
    ZV_NEED_DISC(disc, "ntsc");
    enctest::TempDir dir;
    const auto summary = Convert(Options(disc, dir.path(), 1, 5000, 7000));
    ASSERT_TRUE(summary.ok);
    std::vector<int> codes;
    ForEachPicture(dir / "Title_01.mp4", [&](const Picture& p) {
        // The shared edit settings start on "Keep Original": the 4:3 title fills the 4:3
        // 640 x 480 frame.
        codes.push_back(ReadFrameCode(p, 640.0 / 720.0, 1.0));
    });
    if (getenv("ZV_DUMP"))
        for (int c : codes)
            printf("%d ", c);
    // ceil(7 s / period) pictures.
    EXPECT_EQ(codes.size(), size_t(std::ceil(7.0 / kNtscFrame)));
    ASSERT_FALSE(codes.empty());
    // The picture showing at 5 s is source frame 149 (4.972 .. 5.005 s).
    EXPECT_EQ(codes.front(), 149);
    int repeats = 0;
    for (size_t i = 1; i < codes.size(); ++i) {
        EXPECT_LE(codes[i] - codes[i - 1], 1) << "picture " << i;
        EXPECT_GE(codes[i] - codes[i - 1], 0) << "picture " << i;
        repeats += codes[i] == codes[i - 1];
    }
    EXPECT_LE(repeats, 1);  // same frame rate in and out
    EXPECT_NEAR(codes.back(), 149 + 209, 1);
}

// The "cells" disc: three parts of 120 pictures (frame codes 0-359; 330, 440, 550 Hz), each
// with time stamps starting near 0.5 s again; title 1 has a chapter per part, title 2 one
// chapter for all three. A trim lands on the title's playing time, whichever part holds it (it
// used to land by time stamp, in whichever part came first), and the pictures run on across
// a part's end without a gap or a step back; so does a whole title. The title's time starts
// at its first stamp, the sound's, 5.3 ms before the first picture. The sound is heard where
// its part is (each tone 0.1 s either side of a time clear of the parts' ends).
TEST(ConvertAcceptance, TrimsOnCellsThatStartTheirClocksAgain) {
    ZV_NEED_DISC(disc, "cells");
    struct Tone {
        double at, hz;  // seconds into the file
    };
    const struct {
        int title;
        int64_t startMs, lengthMs;
        int firstCode;
        size_t pictures;
        std::vector<Tone> tones;
    } cases[] = {
        {1, 3500, 1000, 104, 30, {{0.2, 330}, {0.7, 440}}},  // across the start of chapter 2
        {1, 9000, 1000, 269, 30, {{0.5, 550}}},
        {2, 3500, 1000, 104, 30, {{0.2, 330}, {0.7, 440}}},  // across a cell in the chapter
        {2, 5000, 1000, 149, 30, {{0.5, 440}}},
        {2, 9000, 1000, 269, 30, {{0.5, 550}}},
        // The whole title: each part's sound ends about 0.1 s before its pictures; the next
        // part's sound still starts with its pictures (at 4.004 and 8.008 s), not early by the
        // gaps before it.
        {2,
         0,
         0,
         0,
         360,
         {{2, 330}, {3.78, 330}, {4.12, 440}, {6, 440}, {7.78, 440}, {8.12, 550}, {10, 550}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "title " << c.title << " from " << c.startMs);
        enctest::TempDir dir;
        const auto summary = Convert(Options(disc, dir.path(), c.title, c.startMs, c.lengthMs));
        ASSERT_TRUE(summary.ok);
        const std::string file = dir / ("Title_0" + std::to_string(c.title) + ".mp4");
        std::vector<int> codes;
        ForEachPicture(
            file, [&](const Picture& p) { codes.push_back(ReadFrameCode(p, 640.0 / 720.0, 1.0)); });
        ASSERT_EQ(codes.size(), c.pictures);
        EXPECT_EQ(codes.front(), c.firstCode);
        int repeats = 0;
        for (size_t i = 1; i < codes.size(); ++i) {
            EXPECT_GE(codes[i] - codes[i - 1], 0) << "picture " << i;
            EXPECT_LE(codes[i] - codes[i - 1], 1) << "picture " << i;
            repeats += codes[i] == codes[i - 1];
        }
        EXPECT_LE(repeats, 1);
        const Sound sound = DecodeSound(file);
        for (const Tone& t : c.tones)
            EXPECT_NEAR(sound.ToneHz(t.at - 0.1, t.at + 0.1), t.hz, 15) << "at " << t.at;
    }
}

// An NTSC program chain counts its playback time at a nominal 30 pictures a second: the "ntsc"
// title is listed as 20.000 s but holds 600 pictures (20.02 s). A whole title keeps every one of
// them, its last ones included.
TEST(ConvertAcceptance, WholeNtscTitleKeepsItsLastPictures) {
    ZV_NEED_DISC(disc, "ntsc");
    enctest::TempDir dir;
    const auto summary = Convert(Options(disc, dir.path(), 1));
    ASSERT_TRUE(summary.ok);
    std::vector<int> codes;
    ForEachPicture(dir / "Title_01.mp4", [&](const Picture& p) {
        codes.push_back(ReadFrameCode(p, 640.0 / 720.0, 1.0));
    });
    ASSERT_EQ(codes.size(), 600u);
    EXPECT_EQ(codes.front(), 0);
    EXPECT_EQ(codes.back(), 599);
}

// "Keep Original" on the 4:3 profile keeps the title's shape as shown: the 4:3 "ntsc" title
// fills the 640 x 480 frame, the 16:9 "pal" title is 640 x 360 between black bands of 60 rows
// (it used to be squeezed to 600 x 480, the 4:3 one stretched between bands of 28 rows).
TEST(ConvertAcceptance, KeepOriginalZoomKeepsTheTitlesShape) {
    const struct {
        const char* disc;
        int band;
        double fps;
        int rows;  // the title's
    } cases[] = {{"ntsc", 0, 30000.0 / 1001, 480}, {"pal", 60, 25.0, 576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const std::string disc = Disc(c.disc);
        if (disc.empty()) GTEST_SKIP() << "test disc " << c.disc << " not authored";
        enctest::TempDir dir;
        auto o = Options(disc, dir.path(), 1, 2000, 1000);
        o.edit.zoomMode = 0;
        ASSERT_TRUE(Convert(o).ok);
        std::vector<int> codes;
        ForEachPicture(dir / "Title_01.mp4", [&](const Picture& p) {
            if (c.band > 0) {
                EXPECT_LT(p.MeanY(0, 0, 640, c.band - 2), 20);
                EXPECT_LT(p.MeanY(0, 482 - c.band, 640, 480), 20);
            }
            EXPECT_GT(p.MeanY(0, c.band + 4, 640, 480 - c.band - 4), 40);
            // The frame code reads where the title's shape puts it.
            codes.push_back(
                ReadFrameCode(p, 640.0 / 720.0, (480.0 - 2 * c.band) / c.rows, 0, c.band));
        });
        ASSERT_GT(codes.size(), 20u);
        EXPECT_NEAR(codes.front(), 2 * c.fps, 1.5);
        EXPECT_NEAR(codes.back(), 3 * c.fps, 2.5);
        for (size_t i = 1; i < codes.size(); ++i)
            EXPECT_TRUE(codes[i] == codes[i - 1] || codes[i] == codes[i - 1] + 1)
                << "picture " << i;
    }
}

namespace {

// The white square of the "shape" discs as a picture shows it: width and height in output
// pixels, measured with sub-pixel precision as the sums of each pixel's whiteness (luma 16 ->
// 0, 235 -> 1) along the rows and columns through the square's middle half.
struct SquareSize {
    double w = 0, h = 0;
};
SquareSize MeasureSquare(const Picture& p) {
    auto white = [&](int x, int y) {
        const double v = (p.y[size_t(y) * size_t(p.stride) + size_t(x)] - 16.0) / 219.0;
        return std::clamp(v, 0.0, 1.0);
    };
    double sum = 0, cx = 0, cy = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double c = white(x, y);
            sum += c;
            cx += c * x;
            cy += c * y;
        }
    SquareSize s;
    if (sum <= 0) return s;
    cx /= sum;
    cy /= sum;
    // A first guess of the size from the area, then the rows and columns through its middle.
    const double half = std::sqrt(sum) / 4;
    int rows = 0, cols = 0;
    for (int y = int(cy - half); y <= int(cy + half); ++y, ++rows)
        for (int x = 0; x < p.width; ++x)
            s.w += white(x, y);
    for (int x = int(cx - half); x <= int(cx + half); ++x, ++cols)
        for (int y = 0; y < p.height; ++y)
            s.h += white(x, y);
    s.w /= rows;
    s.h /= cols;
    return s;
}

// A copy of the catalogue's profile `name` at another picture size, alone in `into`.
void ProfileAtSize(const char* name, int w, int h, ProfileCatalogue& into) {
    const auto found = zv::convert::FindProfile(Profiles(), name);
    ASSERT_TRUE(found.profile) << found.error;
    ProfileSettings p = *found.profile;
    p.encoding.width = w;
    p.encoding.height = h;
    into.Add(p);
}

struct ShapeCase {
    const char* disc;
    int title;
    const char* aspect;  // of the title
    const char* profile;
    const char* ext;
    int outW, outH;
    int sarNum, sarDen;  // the output's pixel shape
};

class ShapeTest : public testing::TestWithParam<ShapeCase> {};

// 4:3 and 16:9 titles of both standards into 4:3 and 16:9 frames, and into frames of their own
// stored size (which carry the title's pixel shape): with "Keep Original" the square drawn on
// the disc stays square as shown, within 1 %.
TEST_P(ShapeTest, ASquareStaysSquare) {
    const ShapeCase& c = GetParam();
    ZV_NEED_DISC(disc, c.disc);
    enctest::TempDir dir;
    auto o = Options(disc, dir.path(), c.title);
    o.profile = c.profile;
    o.edit.zoomMode = 0;
    ProfileCatalogue profiles;
    ProfileAtSize(c.profile, c.outW, c.outH, profiles);
    zv::convert::ConversionRun run;
    ASSERT_TRUE(run.Prepare(o, profiles)) << run.Error();
    const auto summary = run.Execute();
    ASSERT_TRUE(summary.ok);
    ASSERT_EQ(summary.files.size(), 1u);
    const std::string file = summary.files[0];
    EXPECT_EQ(file.substr(file.size() - 4), c.ext);

    const auto rep = enctest::Probe(file);
    const auto* v = rep.Find("video");
    ASSERT_TRUE(v) << rep.error;
    EXPECT_EQ(v->width, c.outW);
    EXPECT_EQ(v->height, c.outH);
    EXPECT_EQ(v->sarNum, c.sarNum);
    EXPECT_EQ(v->sarDen, c.sarDen);

    int measured = 0;
    ForEachPicture(file, [&](const Picture& p) {
        if (p.time < 1.0 || measured >= 3) return;
        ++measured;
        const SquareSize s = MeasureSquare(p);
        const double shown = s.w * c.sarNum / (s.h * c.sarDen);
        EXPECT_NEAR(shown, 1.0, 0.01) << s.w << " x " << s.h << " pixels at " << p.time << " s";
        // 256 of the title's rows, scaled as the whole title is.
        EXPECT_GT(s.h, 100);
    });
    EXPECT_EQ(measured, 3);
}

constexpr const char* kDvd = "DVD-DVD Video";

const ShapeCase kShapeCases[] = {
    {"shape-ntsc", 1, "4:3", kMp4, ".mp4", 640, 480, 1, 1},
    {"shape-ntsc", 2, "16:9", kMp4, ".mp4", 640, 480, 1, 1},
    {"shape-pal", 1, "4:3", kMp4, ".mp4", 640, 480, 1, 1},
    {"shape-pal", 2, "16:9", kMp4, ".mp4", 640, 480, 1, 1},
    {"shape-ntsc", 1, "4:3", kMp4, ".mp4", 854, 480, 1, 1},
    {"shape-ntsc", 2, "16:9", kMp4, ".mp4", 854, 480, 1, 1},
    {"shape-pal", 1, "4:3", kMp4, ".mp4", 854, 480, 1, 1},
    {"shape-pal", 2, "16:9", kMp4, ".mp4", 854, 480, 1, 1},
    {"shape-ntsc", 1, "4:3", kDvd, ".vob", 720, 480, 8, 9},
    {"shape-ntsc", 2, "16:9", kDvd, ".vob", 720, 480, 32, 27},
    {"shape-pal", 1, "4:3", kDvd, ".vob", 720, 576, 16, 15},
    {"shape-pal", 2, "16:9", kDvd, ".vob", 720, 576, 64, 45},
    // A PAL title into the NTSC DVD size is not its own size: square pixels, 3:2 as shown.
    {"shape-pal", 2, "16:9", kDvd, ".vob", 720, 480, 1, 1},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Titles, ShapeTest, testing::ValuesIn(kShapeCases), [](const auto& info) {
    const ShapeCase& c = info.param;
    std::string n = std::string(c.disc) + "_" + std::to_string(c.title) + "_" + c.aspect + "_to_" +
                    std::to_string(c.outW) + "x" + std::to_string(c.outH);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Volume 0 gives silence; the same range at full volume does not.
TEST(ConvertAcceptance, VolumeZeroIsSilent) {
    ZV_NEED_DISC(disc, "sample");
    for (int volume : {0, 256}) {
        enctest::TempDir dir;
        auto o = Options(disc, dir.path(), 1, 1000, 2000);
        o.edit.volume = volume;
        ASSERT_TRUE(Convert(o).ok);
        const Sound s = DecodeSound(dir / "Title_01.mp4");
        ASSERT_GT(s.samples.size(), size_t(s.rate));
        if (volume == 0)
            EXPECT_LT(s.Peak(), 1e-3);
        else
            EXPECT_GT(s.Peak(), 0.1);
    }
}

// A chosen track reaches the file: the LPCM, MPEG and default AC-3 tracks of the "pal" title
// carry different tones, so the three outputs sound different, and the two whose left channel
// holds one tone sound at its frequency through the rate conversion to the profile's rate.
TEST(ConvertAcceptance, ChosenAudioTrackReachesTheFile) {
    ZV_NEED_DISC(disc, "pal");
    std::vector<double> hz;
    for (const char* audio : {"0xa0", "de", ""}) {
        SCOPED_TRACE(audio);
        enctest::TempDir dir;
        auto o = Options(disc, dir.path(), 1, 3000, 2000);
        o.audio = audio;
        ASSERT_TRUE(Convert(o).ok);
        hz.push_back(DecodeSound(dir / "Title_01.mp4").ToneHz(0.5, 1.5));
    }
    EXPECT_NEAR(hz[0], 330.0, 3.0);   // LPCM, left 330 Hz
    EXPECT_NEAR(hz[1], 523.25, 3.0);  // MPEG-1 layer II, left 523.25 Hz
    EXPECT_GT(std::fabs(hz[0] - hz[1]), 0.05 * hz[0]);
    EXPECT_GT(std::fabs(hz[0] - hz[2]), 0.05 * hz[0]);
    EXPECT_GT(std::fabs(hz[1] - hz[2]), 0.05 * hz[1]);
}

namespace {

// The luma of the lower 3/8 of the first picture at or after 2.5 s of a 3 s conversion of the
// "pal" disc's title with the given subtitle choice.
struct LowerPart {
    int width = 0, top = 0;
    std::vector<uint8_t> luma;
};
LowerPart RenderLowerPart(const std::string& disc, const char* subtitle) {
    enctest::TempDir dir;
    auto o = Options(disc, dir.path(), 1, 0, 3000);
    o.subtitle = subtitle;
    EXPECT_TRUE(Convert(o).ok);
    LowerPart l;
    ForEachPicture(dir / "Title_01.mp4", [&](const Picture& p) {
        if (!l.luma.empty() || p.time < 2.5) return;
        l.width = p.width;
        l.top = p.height * 5 / 8;
        for (int y = l.top; y < p.height; ++y)
            l.luma.insert(l.luma.end(), p.y + size_t(y) * p.stride,
                          p.y + size_t(y) * p.stride + p.width);
    });
    return l;
}

// Mean absolute luma difference, and the mean row (in the picture) of the clearly changed
// pixels (-1 when none).
struct Change {
    double mean = 0, row = -1;
};
Change Compare(const LowerPart& a, const LowerPart& b) {
    Change c;
    if (a.luma.size() != b.luma.size() || a.luma.empty()) return c;
    double sum = 0, rows = 0, changed = 0;
    for (size_t k = 0; k < a.luma.size(); ++k) {
        const int d = std::abs(int(a.luma[k]) - int(b.luma[k]));
        sum += d;
        if (d > 40) {
            rows += double(a.top + int(k / size_t(a.width)));
            changed += 1;
        }
    }
    c.mean = sum / double(a.luma.size());
    if (changed > 0) c.row = rows / changed;
    return c;
}

// Output rows of the "pal" subtitles: the 16:9 title is 640 x 360 between bands of 60 rows,
// 360 picture rows for 576 source rows.
constexpr double kSpanishRow = 60 + 431 * 360.0 / 576;  // source rows 410..453
constexpr double kEnglishRow = 60 + 511 * 360.0 / 576;  // source rows 490..533

}  // namespace

// A subtitle low in a 576-line picture is drawn: the whole picture is converted, not the top
// 480 rows of it. At 2.5 s both the English (1.0 .. 4.0 s) and the Spanish (2.0 .. 5.0 s)
// subtitle are on screen, so the two runs differ in both subtitles' rows.
TEST(ConvertAcceptance, SubtitleLowInA576LinePictureIsDrawn) {
    ZV_NEED_DISC(disc, "pal");
    const LowerPart es = RenderLowerPart(disc, "es");
    const LowerPart en = RenderLowerPart(disc, "0x20");
    ASSERT_FALSE(es.luma.empty());
    const Change c = Compare(en, es);
    EXPECT_GT(c.mean, 3.0);
    EXPECT_NEAR(c.row, (kSpanishRow + kEnglishRow) / 2, 8) << "both subtitles' rows differ";
}

// A chosen subtitle is drawn into the pictures, and "none" draws nothing: against a run without
// subtitles each changes the lower part of the picture, in its own rows. However the threads
// are scheduled: the decoder lets a picture go only once the subpicture stream has been read
// past its time.
TEST(ConvertAcceptance, ChosenSubtitleReachesTheFile) {
    ZV_NEED_DISC(disc, "pal");
    const LowerPart none = RenderLowerPart(disc, "none");
    const LowerPart again = RenderLowerPart(disc, "none");
    const LowerPart es = RenderLowerPart(disc, "es");
    const LowerPart en = RenderLowerPart(disc, "0x20");
    ASSERT_FALSE(none.luma.empty());
    EXPECT_LT(Compare(none, again).mean, 1.0);
    const Change spanish = Compare(none, es);
    const Change english = Compare(none, en);
    EXPECT_GT(spanish.mean, 3.0);
    EXPECT_GT(english.mean, 3.0);
    EXPECT_NEAR(spanish.row, kSpanishRow, 15);
    EXPECT_NEAR(english.row, kEnglishRow, 15);
}

// Damaged copies of the "ntsc" disc (20 s): the run ends on its own (never through the stall
// time-out) with the readable part converted into a finished, playable file, and the stretch
// the disc lost reported as a range of the title with its reason.
TEST(ConvertAcceptance, DamagedDiscsEndWithAReport) {
    const struct {
        const char* name;
        double seconds;  // what can be read
        double lostFrom, lostTo;
        const char* reason;
    } cases[] = {
        {"damaged/noise-vob", 20.0, 10.0, 10.3, "damaged data"},
        {"damaged/cut-vob", 10.06, 10.0, 20.0, "unreadable sectors"},
        {"damaged/half.iso", 9.59, 9.5, 20.0, "unreadable sectors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disc = Disc(c.name);
        if (disc.empty()) GTEST_SKIP() << c.name << " not authored";
        enctest::TempDir dir;
        auto o = Options(disc, dir.path(), 1);
        o.profile = "MPEG1 Video";
        zv::convert::ConversionRun run;
        ASSERT_TRUE(run.Prepare(o, Profiles())) << run.Error();
        const auto summary = run.Execute();
        ASSERT_EQ(summary.items.size(), 1u);
        const auto& r = summary.items[0];
        EXPECT_EQ(r.status, ItemStatus::Converted) << r.error;
        EXPECT_TRUE(summary.ok);
        EXPECT_TRUE(summary.losses);
        EXPECT_NEAR(r.convertedSeconds, c.seconds, 1.0);
        ASSERT_EQ(r.lost.size(), 1u);
        EXPECT_NEAR(double(r.lost[0].startMs) / 1000.0, c.lostFrom, 0.3);
        EXPECT_NEAR(double(r.lost[0].endMs) / 1000.0, c.lostTo, 0.3);
        EXPECT_EQ(r.lost[0].reason, c.reason);
        const auto rep = enctest::Probe(dir / "Title_01.mpg");
        EXPECT_TRUE(rep.opened) << rep.error;
        if (const auto* v = rep.Find("video")) {
            EXPECT_NEAR(v->duration, c.seconds, 1.0);
        }
    }
}

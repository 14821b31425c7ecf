// Picture and sound together: the "sync" disc shows a white picture and sounds a beep at the
// same instant near every whole second (picture 30 k, 30 k x 1001/30000 s; the beep's first
// sample, sample 48048 k at 48 kHz). The output files are decoded as a player would, and every
// flash is compared with its beep: at most a millisecond apart for whole titles, trims starting
// anywhere between two pictures, merge joints, and every container the profiles use. Sound kept
// as the disc has it (AC-3 frames copied, cut only between frames) stays within one picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "video_frames.h"

using namespace convtest;
using zv::convert::ItemStatus;

namespace {

constexpr double kTolerance = 0.001;  // seconds between a flash and its beep

// Times of the white flashes of the "sync" disc's pictures and of the beeps' starts, in the
// file's own clock.
struct Marks {
    std::vector<double> flashes, beeps;
};

Marks FindMarks(const std::string& path) {
    Marks m;
    ForEachPicture(path, [&](const Picture& p) {
        if (p.MeanY() > 128) m.flashes.push_back(p.time);
    });
    // A beep starts at full height (a cosine at -6 dBFS, 0.5): its start is where the sound
    // first passes half that height after a quiet stretch. Half height is where a band-limited
    // step crosses, so resampling and lossy coding (ringing, pre-echo well under it) move it by
    // a sample or two only.
    const Sound s = DecodeSound(path);
    double quiet = 1;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        if (std::fabs(s.samples[i]) > 0.25) {
            if (quiet >= 0.3) m.beeps.push_back(s.start + double(i) / s.rate);
            quiet = 0;
        } else {
            quiet += 1.0 / s.rate;
        }
    }
    return m;
}

// As many flashes and beeps as expected, each beep within `tolerance` of its flash.
void ExpectInSync(const Marks& m, size_t expected, double tolerance = kTolerance) {
    if (getenv("ZV_DUMP")) {
        for (size_t i = 0; i < std::max(m.flashes.size(), m.beeps.size()); ++i) {
            const double f = i < m.flashes.size() ? m.flashes[i] : NAN;
            const double b = i < m.beeps.size() ? m.beeps[i] : NAN;
            printf("mark %zu: flash %.4f beep %.4f: sound %+.2f ms\n", i + 1, f, b, (b - f) * 1000);
        }
    }
    ASSERT_EQ(m.flashes.size(), expected);
    ASSERT_EQ(m.beeps.size(), expected);
    for (size_t i = 0; i < expected; ++i)
        EXPECT_NEAR(m.beeps[i], m.flashes[i], tolerance)
            << "mark " << i + 1 << ": flash at " << m.flashes[i] << " s, beep at " << m.beeps[i];
}

// Start of the disc picture that shows at `seconds` of the title.
double PictureStart(double seconds) {
    return std::floor(seconds / kNtscFrame) * kNtscFrame;
}

// Adds profile `id` of Format.xml to `out` at the smallest picture size its list
// offers (the sync does not depend on it, the encoding time does).
bool AddSmallProfile(int id, ProfileCatalogue& out) {
    ProfileSettings p{};
    if (!Profiles().Find(id, p)) return false;
    const std::wstring list = p.resolutionList;
    size_t at = 0;
    while (at < list.size()) {
        int w = 0, h = 0;
        if (std::swscanf(list.c_str() + at, L"%d*%d", &w, &h) == 2 && w > 0 && h > 0 &&
            w * h < p.encoding.width * p.encoding.height) {
            p.encoding.width = w;
            p.encoding.height = h;
        }
        const size_t comma = list.find(L',', at);
        at = comma == std::wstring::npos ? list.size() : comma + 1;
    }
    return out.Add(p);
}

zv::convert::RunSummary ConvertProfile(zv::convert::ConversionOptions o, int id) {
    ProfileCatalogue catalogue;
    if (!AddSmallProfile(id, catalogue)) {
        ADD_FAILURE() << "no profile " << id;
        return {};
    }
    o.profile = std::to_string(id);
    zv::convert::ConversionRun run;
    if (!run.Prepare(o, catalogue)) {
        ADD_FAILURE() << "prepare: " << run.Error();
        return {};
    }
    return run.Execute();
}

}  // namespace

// The whole first title of the "sync" disc (12.000 s, 360 pictures) to MP4: the profile's
// size, rates and codecs, the title's duration within one frame, ceil(duration / period)
// pictures, and every flash with its beep.
TEST(ConvertSync, WholeTitleToMp4) {
    ZV_NEED_DISC(disc, "sync");
    enctest::TempDir dir;
    const auto summary = Convert(Options(disc, dir.path(), 1));
    ASSERT_EQ(summary.items.size(), 1u);
    ASSERT_EQ(summary.items[0].status, ItemStatus::Converted) << summary.items[0].error;
    ASSERT_TRUE(summary.ok);
    const std::string file = dir / "Title_01.mp4";
    ASSERT_EQ(summary.files, std::vector<std::string>{file});

    const auto rep = enctest::Probe(file);
    ASSERT_TRUE(rep.opened) << rep.error;
    const auto* v = rep.Find("video");
    const auto* a = rep.Find("audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec, "h264");
    EXPECT_EQ(a->codec, "aac");
    EXPECT_EQ(v->width, 640);
    EXPECT_EQ(v->height, 480);
    EXPECT_NEAR(v->frameRate, 29.97, 0.01);
    const auto found = zv::convert::FindProfile(Profiles(), kMp4);
    ASSERT_TRUE(found.profile) << found.error;
    const ProfileSettings& p = *found.profile;
    EXPECT_EQ(a->sampleRate, p.encoding.sampleRate);
    EXPECT_EQ(a->channels, p.encoding.channels);

    const double title = 12.0;  // the disc's playback time
    EXPECT_EQ(v->frames, int64_t(std::ceil(title / kNtscFrame)));
    EXPECT_NEAR(v->duration, title, kNtscFrame);
    EXPECT_NEAR(a->duration, title, kNtscFrame);
    EXPECT_EQ(v->decodeErrors, 0);

    ExpectInSync(FindMarks(file), 11);
}

// Ranges starting anywhere in a picture: picture and sound share one origin, the start of the
// picture showing at the range start, so the first flash is where that picture puts it and
// every beep goes with its flash.
class TrimSyncTest : public ::testing::TestWithParam<int> {};

TEST_P(TrimSyncTest, RangeStartingBetweenPicturesStaysInSync) {
    ZV_NEED_DISC(disc, "sync");
    const int startMs = GetParam();
    enctest::TempDir dir;
    // MP4 (H.264, AAC) at 320 x 240; two marks (6.006 and 7.007 s) in every range.
    const auto summary = ConvertProfile(Options(disc, dir.path(), 1, startMs, 2000), 33);
    ASSERT_TRUE(summary.ok);
    const Marks m = FindMarks(dir / "Title_01.mp4");
    ExpectInSync(m, 2);
    ASSERT_FALSE(m.flashes.empty());
    EXPECT_NEAR(m.flashes[0], 6.006 - PictureStart(startMs / 1000.0), 1e-4);
}

// Starts between marks 5 and 6: 5.105 s lies 0.1 ms before the end of picture 152
// (5.071 .. 5.105 s), 5.106 s just into picture 153, 5.120 s in its middle, 5.138 s 0.5 ms
// before its end, 5.300 s late in picture 158.
INSTANTIATE_TEST_SUITE_P(Starts, TrimSyncTest, ::testing::Values(5105, 5106, 5120, 5138, 5300),
                         [](const auto& info) { return "At" + std::to_string(info.param) + "ms"; });

// Two titles merged into one file: every mark in sync, also after the joint, and the second
// title's marks one first-title length later.
TEST(ConvertSync, MergedTitlesStayInSyncAcrossTheJoint) {
    ZV_NEED_DISC(disc, "sync");
    enctest::TempDir dir;
    auto o = Options(disc, dir.path(), 1);
    o.titles = {{1, 0, 0}, {2, 0, 0}};
    o.merge = true;
    const auto summary = Convert(o);
    ASSERT_TRUE(summary.ok);
    ASSERT_EQ(summary.files, std::vector<std::string>{dir / "Title_01.mp4"});
    EXPECT_EQ(FilesIn(dir.path()), 1u);
    const Marks m = FindMarks(dir / "Title_01.mp4");
    ExpectInSync(m, 11 + 7);
    ASSERT_EQ(m.flashes.size(), 18u);
    // The first title lasts 360 pictures; the second one's first mark (1.001 s) follows.
    EXPECT_NEAR(m.flashes[11], 360 * kNtscFrame + 1.001, kNtscFrame + 1e-4);
}

// Two trimmed ranges merged into an AVI with MP3 sound: the joint, the trims' own origins and
// the sound encoder's start-up delay together.
TEST(ConvertSync, MergedTrimsInAviStayInSync) {
    ZV_NEED_DISC(disc, "sync");
    enctest::TempDir dir;
    auto o = Options(disc, dir.path(), 1);
    o.titles = {{1, 5300, 2000}, {2, 2630, 2500}};  // marks 6, 7; then 3, 4, 5
    o.merge = true;
    const auto summary = ConvertProfile(o, 58);  // AVI, MPEG-4 320 x 240, MP3 44.1 kHz
    ASSERT_TRUE(summary.ok);
    ExpectInSync(FindMarks(dir / "Title_01.avi"), 2 + 3);
}

// One profile of each container that holds a picture, a range starting between two pictures.
// (3GP at 29.97 fps: the 15 fps profiles show every other disc picture, and a one-picture flash
// may be one they leave out.)
struct ContainerCase {
    const char* name;
    int profile;
    const char* ext;
};

class ContainerSyncTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerSyncTest, TrimmedRangeStaysInSync) {
    ZV_NEED_DISC(disc, "sync");
    const ContainerCase c = GetParam();
    enctest::TempDir dir;
    // 2.620 s lies in picture 78 (2.603 .. 2.636 s); marks 3 and 4 (3.003, 4.004 s).
    const auto summary = ConvertProfile(Options(disc, dir.path(), 1, 2620, 1600), c.profile);
    ASSERT_TRUE(summary.ok);
    ExpectInSync(FindMarks(dir / (std::string("Title_01.") + c.ext)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ContainerSyncTest,
    ::testing::Values(
        ContainerCase{"AsfMsmpeg4Wma", 0, "asf"}, ContainerCase{"AviMpeg4Mp3", 58, "avi"},
        ContainerCase{"AviMjpegPcm", 91, "avi"}, ContainerCase{"DvPcm", 2, "dv"},
        ContainerCase{"VobMpeg2Ac3", 3, "vob"}, ContainerCase{"Mp4H264Aac", 33, "mp4"},
        ContainerCase{"MovH264Aac", 6, "mov"}, ContainerCase{"MpgMpeg1Mp2", 8, "mpg"},
        ContainerCase{"WmvWmv2Wma", 74, "wmv"}, ContainerCase{"MkvH264Aac", 11, "mkv"},
        ContainerCase{"TsMpeg2Ac3", 29, "ts"}, ContainerCase{"ThreeGpMpeg4Aac", 57, "3gp"},
        ContainerCase{"FlvFlvMp3", 66, "flv"}, ContainerCase{"FlvH264Aac", 68, "flv"},
        ContainerCase{"SwfFlvMp3", 67, "swf"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sound kept as the disc has it ------------------------------------------------------------

// Copied AC-3 is cut only between its frames (32 ms at 48 kHz): the frame that overlaps a
// range's start is kept at its own time, and a merge joint may move the next item's sound by
// up to a frame so that it never overlaps the sound before it. Every beep stays within one
// picture of its flash.
constexpr double kCopyTolerance = 0.033;

struct CopyCase {
    const char* name;
    int profile;
    const char* ext;
    std::vector<zv::convert::TitleRange> titles;
    bool merge;
    size_t marks;
};

class AudioCopySyncTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AudioCopySyncTest, CopiedSoundStaysWithinAPicture) {
    ZV_NEED_DISC(disc, "sync");
    const CopyCase c = GetParam();
    enctest::TempDir dir;
    auto o = Options(disc, dir.path(), 1);
    o.titles = c.titles;
    o.merge = c.merge;
    o.audioCopy = true;
    const auto summary = ConvertProfile(o, c.profile);
    ASSERT_TRUE(summary.ok);
    const std::string file = dir / (std::string("Title_01.") + c.ext);
    const auto rep = enctest::Probe(file);
    ASSERT_TRUE(rep.opened) << rep.error;
    const auto* a = rep.Find("audio");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->codec, "ac3");
    ExpectInSync(FindMarks(file), c.marks, kCopyTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AudioCopySyncTest,
    ::testing::Values(
        // Whole title: 11 marks.
        CopyCase{"WholeTitleMkv", 11, "mkv", {{1, 0, 0}}, false, 11},
        CopyCase{"WholeTitleMp4", 33, "mp4", {{1, 0, 0}}, false, 11},
        // 5.120 s lies in the middle of a picture and of an AC-3 frame; marks 6 and 7.
        CopyCase{"TrimMkv", 11, "mkv", {{1, 5120, 2000}}, false, 2},
        CopyCase{"TrimMp4", 33, "mp4", {{1, 5120, 2000}}, false, 2},
        CopyCase{"TrimMpg", 9, "mpg", {{1, 5120, 2000}}, false, 2},
        // Two titles, then two trims, merged: the joints.
        CopyCase{"MergedTitlesMkv", 11, "mkv", {{1, 0, 0}, {2, 0, 0}}, true, 11 + 7},
        CopyCase{"MergedTrimsMp4", 33, "mp4", {{1, 5300, 2000}, {2, 2630, 2500}}, true, 2 + 3}),
    [](const auto& info) { return std::string(info.param.name); });

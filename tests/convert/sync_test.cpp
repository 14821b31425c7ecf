// Picture and sound together: the "sync" disc shows a white picture and sounds a beep at the
// same instant near every whole second; the output files are decoded and every flash is
// compared with its beep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "conv_fixture.h"
#include "video_frames.h"

using namespace convtest;
using zv::convert::ItemStatus;

namespace {

// Times of the white flashes of the "sync" disc's pictures and of the beeps' starts.
struct Marks {
    std::vector<double> flashes, beeps;
};

Marks FindMarks(const std::string& path) {
    Marks m;
    ForEachPicture(path, [&](const Picture& p) {
        if (p.MeanY() > 128) m.flashes.push_back(p.time);
    });
    const Sound s = DecodeSound(path);
    double quiet = 1;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        if (std::fabs(s.samples[i]) > 0.05) {
            if (quiet >= 0.05) m.beeps.push_back(s.start + double(i) / s.rate);
            quiet = 0;
        } else {
            quiet += 1.0 / s.rate;
        }
    }
    return m;
}

// Every flash has a beep within one frame, and there are as many of each as expected.
void ExpectInSync(const Marks& m, size_t expected) {
    if (getenv("ZV_DUMP")) {
        for (double f : m.flashes)
            printf("flash %.4f\n", f);
        for (double b : m.beeps)
            printf("beep %.4f\n", b);
    }
    ASSERT_EQ(m.flashes.size(), expected);
    ASSERT_EQ(m.beeps.size(), expected);
    for (size_t i = 0; i < expected; ++i)
        EXPECT_NEAR(m.flashes[i], m.beeps[i], kNtscFrame + 1e-4)
            << "mark " << i + 1 << ": flash at " << m.flashes[i] << " s, beep at " << m.beeps[i];
}

}  // namespace

// The whole first title of the "sync" disc (12.000 s, 360 pictures) to MP4: the profile's
// size, rates and codecs, the title's duration within one frame, ceil(duration / period)
// pictures, and every flash with its beep.
TEST(ConvertAcceptance, WholeTitleToMp4) {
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

// A range starting between two marks (5.3 s) keeps picture and sound together, up to its end.
TEST(ConvertAcceptance, TrimmedRangeStaysInSync) {
    ZV_NEED_DISC(disc, "sync");
    enctest::TempDir dir;
    const int64_t trim = getenv("ZV_TRIM") ? atoi(getenv("ZV_TRIM")) : 5300;
    const auto summary = Convert(Options(disc, dir.path(), 1, trim, 5000));
    ASSERT_TRUE(summary.ok);
    const Marks m = FindMarks(dir / "Title_01.mp4");
    ExpectInSync(m, 5);  // marks 6 .. 10, at 0.706 .. 4.71 s of the file
    ASSERT_FALSE(m.flashes.empty());
    EXPECT_NEAR(m.flashes[0], 6.006 - 5.3, kNtscFrame + 1e-4);
}

// Two titles merged into one file: every mark in sync, also after the joint, and the second
// title's marks one first-title length later.
TEST(ConvertAcceptance, MergedTitlesStayInSyncAcrossTheJoint) {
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

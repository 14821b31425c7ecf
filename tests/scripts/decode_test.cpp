// The pictures and sound of the authored discs, decoded with the ffmpeg command line: frame
// codes that number every frame, the titles' colours, and the sync marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "disc_design.h"
#include "disc_tools.h"

using namespace zvdisc;

namespace {

std::string VobPath(const std::string& disc, int vts) {
    char name[32];
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_1.VOB", vts);
    return DiscPath(disc + name);
}

// Runs ffmpeg on a VOB with the given output options and returns what it writes to stdout.
std::string Decode(const std::string& vob, const std::string& args) {
    const CommandResult r = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(vob) + " " +
                                       args + " - 2>/dev/null");
    EXPECT_EQ(r.status, 0) << "ffmpeg failed on " << vob;
    return r.out;
}

std::string DecodePictures(const std::string& vob, const std::string& filter) {
    return Decode(vob, "-map 0:v:0 -fps_mode passthrough -vf " + filter + " -f rawvideo");
}

const DiscDesign& Design(const std::string& name) {
    return *std::find_if(Discs().begin(), Discs().end(),
                         [&](const DiscDesign& d) { return d.name == name; });
}

class FrameCode : public ::testing::TestWithParam<std::string> {};

// The frame code is a row of 16 cells of 32 x 32 at y 32, x 96 + 32 * i; cell i is white
// when bit 15 - i of the frame's index is set.
TEST_P(FrameCode, NumbersEveryFrameOfTheTitleInOrder) {
    ZV_REQUIRE_DISCS();
    const TitleDesign& title = Design(GetParam()).titles.at(0);
    const std::string cells = DecodePictures(VobPath(GetParam(), 1),
                                             "crop=512:32:96:32,scale=16:1:flags=area,format=gray");
    ASSERT_EQ(cells.size(), size_t(title.frames) * 16);
    for (int f = 0; f < title.frames; ++f) {
        int code = 0;
        for (int i = 0; i < 16; ++i) {
            const int level = uint8_t(cells[size_t(f) * 16 + size_t(i)]);
            ASSERT_TRUE(level < 60 || level > 190)
                << "frame " << f << " cell " << i << ": " << level;
            code = code << 1 | (level > 128);
        }
        ASSERT_EQ(code, f);
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, FrameCode,
                         ::testing::Values("ntsc", "pal", "dts", "long", "sample"),
                         [](const auto& info) { return info.param; });

TEST(MultiDisc, TitlesAreSolidColoursOfTheirLengthsInOrder) {
    ZV_REQUIRE_DISCS();
    // The four titles lie one after another in the title set's VOB.
    const std::string rgb =
        DecodePictures(VobPath("multi", 1), "crop=32:32:16:16,scale=1:1:flags=area,format=rgb24");
    struct Colour {
        const char* name;
        int r, g, b;
    };
    static const Colour kColours[] = {
        {"red", 255, 0, 0}, {"green", 0, 128, 0}, {"blue", 0, 0, 255}, {"yellow", 255, 255, 0}};
    std::vector<std::pair<std::string, int>> runs;
    for (size_t f = 0; f + 3 <= rgb.size(); f += 3) {
        const int r = uint8_t(rgb[f]), g = uint8_t(rgb[f + 1]), b = uint8_t(rgb[f + 2]);
        std::string name = "other";
        for (const Colour& c : kColours)
            if (std::abs(r - c.r) + std::abs(g - c.g) + std::abs(b - c.b) < 60) name = c.name;
        if (runs.empty() || runs.back().first != name)
            runs.push_back({name, 1});
        else
            ++runs.back().second;
    }
    const std::vector<std::pair<std::string, int>> want = {
        {"red", Design("multi").titles[0].frames},
        {"green", Design("multi").titles[1].frames},
        {"blue", Design("multi").titles[2].frames},
        {"yellow", Design("multi").titles[3].frames}};
    EXPECT_EQ(runs, want);
}

// libavfilter's interlace detector over frames [first, first + count) of a VOB: pictures
// judged top field first, and pictures repeating a field of the one before.
struct FieldJudgement {
    int tff = -1, repeated = -1;
};

FieldJudgement DetectFields(const std::string& vob, int first, int count) {
    const CommandResult r =
        RunCommand("ffmpeg -nostdin -hide_banner -i " + ShellQuote(vob) +
                   " -map 0:v:0 -vf trim=start_frame=" + std::to_string(first) +
                   ":end_frame=" + std::to_string(first + count) + ",idet -f null - 2>&1");
    EXPECT_EQ(r.status, 0);
    FieldJudgement j;
    const auto single = r.out.find("Single frame detection:");
    const auto repeated = r.out.find("Repeated Fields:");
    int top = 0, bottom = 0;
    if (single != std::string::npos)
        std::sscanf(r.out.c_str() + single, "Single frame detection: TFF: %d", &j.tff);
    if (repeated != std::string::npos &&
        std::sscanf(r.out.c_str() + repeated, "Repeated Fields: Neither: %*d Top: %d Bottom: %d",
                    &top, &bottom) == 2)
        j.repeated = top + bottom;
    return j;
}

// Title 1 is interlaced video: every picture's fields from two moments, top first, none
// repeated. Title 2 is a 3:2 pulldown: a field repeated in two of every five pictures.
TEST(InterlacedDisc, InterlacedVideoAndAThreeTwoPulldown) {
    ZV_REQUIRE_DISCS();
    const std::string vob = VobPath("interlaced", 1);
    const FieldJudgement video = DetectFields(vob, 0, 90);
    EXPECT_GE(video.tff, 88);
    EXPECT_EQ(video.repeated, 0);
    const FieldJudgement film = DetectFields(vob, 90, 90);
    EXPECT_EQ(film.repeated, 36);
}

// First PTS of the video and of the first AC-3 stream of a VOB.
std::pair<int64_t, int64_t> FirstPts(const std::string& vob) {
    int64_t video = INT64_MAX, audio = INT64_MAX;
    for (const Pes& p : WalkProgramStream(ReadFile(vob))) {
        if (!p.pts) continue;
        if (p.streamId == 0xE0) video = std::min(video, *p.pts);
        if (p.substream == 0x80) audio = std::min(audio, *p.pts);
    }
    return {video, audio};
}

class SyncTitle : public ::testing::TestWithParam<int> {};

// A white frame at the frame nearest every whole second from 1 s, and a 1 kHz burst whose
// first sample plays at that frame's time.
TEST_P(SyncTitle, FlashesAndBeepsAtTheFrameNearestEverySecond) {
    ZV_REQUIRE_DISCS();
    const int index = GetParam();
    const TitleDesign& title = Design("sync").titles.at(size_t(index));
    const std::string vob = VobPath("sync", title.vts);
    std::vector<int> marks;
    for (int s = 1; SyncMarkFrame(s) < title.frames; ++s)
        marks.push_back(SyncMarkFrame(s));

    const std::string luma = DecodePictures(vob, "scale=16:16:flags=area,format=gray");
    ASSERT_EQ(luma.size(), size_t(title.frames) * 256);
    std::vector<int> flashes;
    for (int f = 0; f < title.frames; ++f) {
        int sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += uint8_t(luma[size_t(f) * 256 + size_t(i)]);
        if (sum / 256 > 128) flashes.push_back(f);
    }
    EXPECT_EQ(flashes, marks);

    // Sound: onsets of the bursts in the decoded first channel, placed on the video's time
    // line through the streams' first time stamps.
    const auto [videoPts, audioPts] = FirstPts(vob);
    ASSERT_NE(videoPts, INT64_MAX);
    ASSERT_NE(audioPts, INT64_MAX);
    const std::string pcm = Decode(vob, "-map 0:a:0 -f s16le");
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t count = pcm.size() / 4;
    std::vector<double> onsets;
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        if (std::abs(samples[2 * i]) < 8000) continue;
        if (!any || i - lastLoud > 48000 / 5)
            onsets.push_back(double(audioPts - videoPts) / 90000.0 + double(i) / 48000.0);
        any = true;
        lastLoud = i;
    }
    ASSERT_EQ(onsets.size(), marks.size());
    for (size_t m = 0; m < marks.size(); ++m) {
        const double frameTime = marks[m] * 1001.0 / 30000.0;
        EXPECT_NEAR(onsets[m], frameTime, 0.0005) << "mark " << m + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Titles, SyncTitle, ::testing::Values(0, 1),
                         [](const auto& info) { return "title" + std::to_string(info.param + 1); });

}  // namespace

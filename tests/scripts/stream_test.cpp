// The packets of the authored discs: which stream ids they carry, whether the DVD LPCM
// private headers agree with the time stamps, and when the subpictures are shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "disc_design.h"
#include "disc_tools.h"

using namespace zvdisc;

namespace {

std::string VobPath(const std::string& disc, int vts) {
    char name[32];
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_1.VOB", vts);
    return DiscPath(disc + name);
}

std::vector<DiscDesign> FolderDiscs() {
    std::vector<DiscDesign> out;
    for (const DiscDesign& d : Discs())
        if (d.name.find('.') == std::string::npos) out.push_back(d);
    return out;
}

// Test names take letters, digits and underscores: "shape-ntsc" becomes "shape_ntsc".
std::string TestName(const ::testing::TestParamInfo<DiscDesign>& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

class DiscPackets : public ::testing::TestWithParam<DiscDesign> {};

// The real ids, which lsdvd does not show for the second and later audio tracks.
TEST_P(DiscPackets, CarryExactlyTheDesignedStreamIds) {
    ZV_REQUIRE_DISCS();
    const DiscDesign& d = GetParam();
    std::map<int, std::set<std::pair<int, int>>> want;  // per title set
    for (const TitleDesign& t : d.titles) {
        want[t.vts].insert({0xE0, -1});
        for (const AudioDesign& a : t.audio)
            want[t.vts].insert({a.pesId, a.substream});
        for (const SubtitleDesign& s : t.subtitles)
            want[t.vts].insert({0xBD, s.substream});
    }
    for (const auto& [vts, ids] : want) {
        SCOPED_TRACE("title set " + std::to_string(vts));
        std::set<std::pair<int, int>> got;
        for (const Pes& p : WalkProgramStream(ReadFile(VobPath(d.name, vts)))) {
            if (p.streamId == 0xBB || p.streamId == 0xBE || p.streamId == 0xBF) continue;
            got.insert({p.streamId, p.substream});
        }
        EXPECT_EQ(got, ids);
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscPackets, ::testing::ValuesIn(FolderDiscs()), TestName);

// DVD LPCM private header after the substream id: number of frame headers, first access unit
// pointer (counted from its own last byte, so 4 addresses the first audio byte after the 3
// attribute bytes), then emphasis/mute/frame number, quantisation/frequency/channels, dynamic
// range. Frames last 1/600 s. Every count and pointer must describe the frames that begin in
// the packet, and the PTS must stamp the first of them.
class LpcmHeaders : public ::testing::TestWithParam<std::string> {};

TEST_P(LpcmHeaders, CountAndPointerDescribeTheFramesTheTimeStampsName) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> vob = ReadFile(VobPath(GetParam(), 1));
    struct Track {
        int64_t firstPts = -1, bytes = 0, perSecond = 0, frame = 0, packets = 0;
    };
    std::map<int, Track> tracks;
    for (const Pes& p : WalkProgramStream(vob)) {
        if (p.substream < 0xA0 || p.substream > 0xA7) continue;
        ASSERT_GE(p.end - p.payload, 7u);
        const uint8_t* h = &vob[p.payload];
        Track& t = tracks[p.substream];
        if (t.packets++ == 0) {
            ASSERT_TRUE(p.pts) << "the first LPCM packet has no PTS";
            static const int kRates[] = {48000, 96000};
            static const int kBits[] = {16, 20, 24};
            ASSERT_LT(h[5] >> 4 & 3, 2);
            ASSERT_LT(h[5] >> 6, 3);
            t.firstPts = *p.pts;
            t.perSecond = int64_t(kRates[h[5] >> 4 & 3]) * ((h[5] & 7) + 1) * kBits[h[5] >> 6] / 8;
            t.frame = t.perSecond / 600;
        }
        const int64_t length = int64_t(p.end - p.payload) - 7;
        const int64_t first = (t.bytes + t.frame - 1) / t.frame * t.frame;
        const int64_t frames =
            first < t.bytes + length ? (t.bytes + length - 1 - first) / t.frame + 1 : 0;
        SCOPED_TRACE("LPCM packet at offset " + std::to_string(p.offset));
        EXPECT_EQ(int(h[1]), frames);
        if (frames > 0) {
            EXPECT_EQ(h[2] << 8 | h[3], 4 + first - t.bytes);
            ASSERT_TRUE(p.pts) << "a packet where frames begin has no PTS";
            EXPECT_EQ(*p.pts, t.firstPts + first * 90000 / t.perSecond);
        }
        t.bytes += length;
        if (HasFailure()) return;  // one broken packet says enough
    }
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_GT(tracks.begin()->second.packets, 100);
}

INSTANTIATE_TEST_SUITE_P(Discs, LpcmHeaders, ::testing::Values("pal", "dts"),
                         [](const auto& info) { return info.param; });

// Display start and stop of one subpicture unit, in seconds after its PTS: the control
// sequences hold a 16-bit delay in units of 1024/90000 s, the offset of the next sequence and
// commands up to 0xFF (01 start display, 02 stop display).
std::pair<double, double> SubpictureTimes(const std::vector<uint8_t>& spu) {
    double start = -1, stop = -1;
    static const std::map<int, int> kArgBytes = {{0, 0}, {1, 0}, {2, 0}, {3, 2},
                                                 {4, 2}, {5, 6}, {6, 4}};
    size_t at = size_t(spu.at(2)) << 8 | spu.at(3);
    for (int guard = 0; guard < 16 && at + 4 <= spu.size(); ++guard) {
        const double delay = (spu[at] << 8 | spu[at + 1]) * 1024.0 / 90000.0;
        const size_t next = size_t(spu[at + 2]) << 8 | spu[at + 3];
        for (size_t i = at + 4; i < spu.size() && spu[i] != 0xFF;) {
            const int cmd = spu[i];
            if ((cmd == 0 || cmd == 1) && start < 0) start = delay;
            if (cmd == 2) stop = delay;
            const auto arg = kArgBytes.find(cmd);
            if (arg == kArgBytes.end()) break;
            i += 1 + size_t(arg->second);
        }
        if (next == at) break;
        at = next;
    }
    return {start, stop};
}

TEST(Subpictures, PalSubtitlesAreShownAtTheDesignedTimes) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> vob = ReadFile(VobPath("pal", 1));
    int64_t videoPts = INT64_MAX;
    std::map<int, std::vector<std::pair<int64_t, std::vector<uint8_t>>>> units;
    for (const Pes& p : WalkProgramStream(vob)) {
        if (p.streamId == 0xE0 && p.pts) videoPts = std::min(videoPts, *p.pts);
        if (p.substream < 0x20 || p.substream > 0x3F) continue;
        auto& list = units[p.substream];
        if (p.pts || list.empty()) list.push_back({p.pts.value_or(-1), {}});
        list.back().second.insert(list.back().second.end(),
                                  vob.begin() + std::ptrdiff_t(p.payload + 1),
                                  vob.begin() + std::ptrdiff_t(p.end));
    }
    ASSERT_NE(videoPts, INT64_MAX);
    const TitleDesign& title = std::find_if(Discs().begin(), Discs().end(), [](const auto& d) {
                                   return d.name == "pal";
                               })->titles[0];
    ASSERT_EQ(units.size(), title.subtitles.size());
    for (const SubtitleDesign& s : title.subtitles) {
        SCOPED_TRACE("subpicture stream " + s.lang);
        const auto& list = units[s.substream];
        ASSERT_EQ(list.size(), s.events.size());
        for (size_t e = 0; e < list.size(); ++e) {
            ASSERT_GE(list[e].first, 0);
            const auto [start, stop] = SubpictureTimes(list[e].second);
            ASSERT_GE(start, 0);
            ASSERT_GT(stop, start);
            const double at = double(list[e].first - videoPts) / 90000.0;
            EXPECT_NEAR(at + start, s.events[e].start, 0.02);
            EXPECT_NEAR(at + stop, s.events[e].end, 0.02);
        }
    }
}

}  // namespace

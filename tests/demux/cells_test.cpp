// The title's time line across cells that do not share a clock: the extras disc's copy (the
// film's cells played 1, 3, 2: stamps jump ahead and back), the cells disc (every cell's stamps
// start near 0.5 s again; a chapter per cell, and all cells in one chapter), and a title that
// plays its cells in order. Read from the start, the picture packets are dated on the title's
// playing time; a seek lands a second before its target and dates the same packets the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "demux/mpegsplitter.h"
#include "discs.h"
#include "filters.h"
#include "support/timeout.h"
#include "support/wait.h"

using namespace zvtest;
using namespace std::chrono_literals;
using zv::test::WaitUntil;
using zv::test::WithDeadline;

namespace {

struct Timed {
    REFERENCE_TIME start;
    std::string stream;  // the picture stream's bytes from the sample on (kKeyBytes of them)
};

// A stamped packet always starts a sample of its own, but packets without a stamp may join
// the sample before them, depending on how fast they are taken: a stamped sample is told by
// the stream bytes that begin with it.
constexpr size_t kKeyBytes = 1024;

// The stamped picture samples the sink holds, in arrival order (those with kKeyBytes after
// them).
std::vector<Timed> TimedPictures(PayloadSink* sink) {
    const std::vector<BYTE> bytes = sink->Bytes(0);
    std::vector<Timed> out;
    for (const auto& s : sink->Samples(0))
        if (s.timed && s.offset + kKeyBytes <= bytes.size())
            out.push_back(
                {s.start, std::string(bytes.begin() + std::ptrdiff_t(s.offset),
                                      bytes.begin() + std::ptrdiff_t(s.offset + kKeyBytes))});
    return out;
}

}  // namespace

TEST(MpegSplitterCells, SeekAgreesWithReadingFromTheStart) {
    ZV_REQUIRE_DISCS();
    const struct {
        const char* disc;
        int title;                  // 0-based
        double seconds;             // the title's pictures, from its first stamp
        std::vector<double> seeks;  // seconds
    } cases[] = {
        {"extras", 2, 24.024, {9, 12, 17, 22}},
        {"cells", 0, 12.012, {3, 5, 9}},
        {"cells", 1, 12.012, {3, 5, 9, 11.5}},
        {"long", 0, 75.075, {30, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disc << " title " << c.title + 1);
        Disc disc(c.disc);
        ASSERT_TRUE(disc.ok());
        Rig rig(MakeTitleReader(disc, c.title), &disc.title(c.title));
        ASSERT_EQ(rig.connected, S_OK);
        PayloadSink* sink = nullptr;
        auto sinkF = MakePayloadSink(2, &sink);
        rig.SetSink(sinkF.get());
        ASSERT_EQ(rig.Connect(0, sink->In(0)), S_OK);
        ASSERT_EQ(rig.Connect(1, sink->In(1)), S_OK);

        // From the start: pictures come in stream order (a reference picture a few frame
        // periods ahead of the pictures shown before it), never a second apart, and up to the
        // title's end.
        rig.Run();
        ASSERT_TRUE(sink->WaitAllEnded(30s));
        const std::vector<Timed> linear = TimedPictures(sink);
        ASSERT_GT(linear.size(), 10u);
        REFERENCE_TIME last = linear.front().start;
        for (size_t i = 1; i < linear.size(); ++i) {
            const REFERENCE_TIME step = linear[i].start - linear[i - 1].start;
            EXPECT_GT(step, -UNITS / 5) << "picture " << i << " at " << linear[i].start;
            EXPECT_LT(step, UNITS) << "picture " << i << " at " << linear[i].start;
            last = std::max(last, linear[i].start);
        }
        // The last stamp is that of one of the last few pictures.
        EXPECT_LE(double(last) / UNITS, c.seconds);
        EXPECT_GT(double(last) / UNITS, c.seconds - 0.25);
        std::multimap<std::string, REFERENCE_TIME> at;
        for (const Timed& t : linear)
            at.emplace(t.stream, t.start);

        auto seeking = rig.as<IMediaSeeking>();
        for (double seconds : c.seeks) {
            SCOPED_TRACE(testing::Message() << "seek to " << seconds << " s");
            LONGLONG target = LONGLONG(seconds * UNITS);
            WithDeadline("seek", [&] {
                return seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning);
            });
            ASSERT_TRUE(
                WaitUntil([&] { return TimedPictures(sink).size() >= 40 || sink->Ended(0); }));
            const std::vector<Timed> got = TimedPictures(sink);
            ASSERT_FALSE(got.empty());
            // Times count from the target; reading starts at the unit presenting the target less
            // a second (units last about half a second).
            const REFERENCE_TIME first = got.front().start + target;
            EXPECT_LE(first, target - UNITS);
            EXPECT_GT(first, target - UNITS - 6 * UNITS / 10);
            for (size_t i = 0; i < std::min<size_t>(got.size(), 40); ++i) {
                // The same packet, read from the start, had the same time (less than 1 ms apart:
                // the chapter table counts whole milliseconds).
                const auto [from, to] = at.equal_range(got[i].stream);
                ASSERT_NE(from, to) << "picture " << i << " was never read from the start";
                REFERENCE_TIME nearest = INT64_MAX;
                for (auto it = from; it != to; ++it)
                    nearest = std::min(nearest, std::abs(it->second - (got[i].start + target)));
                EXPECT_LT(nearest, 10000) << "picture " << i << " at " << got[i].start + target;
            }
        }
        rig.Stop();
    }
}

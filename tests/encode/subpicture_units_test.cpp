// The display times a DVD subpicture unit's own commands give, as the sink reads them to state
// how long each unit of a subtitle stream shows: the stop command's delay, none, and units that
// are damaged or not whole (read without going past them or looping).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encode/conv_filter.h"

namespace {

// A unit of `pixels` bytes of picture data followed by the given control sequences (each a
// delay in 1024/90000 s units and its commands; the last one points at itself).
std::vector<BYTE> Unit(size_t pixels, const std::vector<std::pair<int, std::vector<BYTE>>>& seqs) {
    std::vector<BYTE> u(4 + pixels, 0);
    std::vector<size_t> starts;
    size_t at = u.size();
    for (const auto& s : seqs) {
        starts.push_back(at);
        at += 4 + s.second.size();
    }
    for (size_t i = 0; i < seqs.size(); ++i) {
        const size_t next = i + 1 < seqs.size() ? starts[i + 1] : starts[i];
        u.push_back(BYTE(seqs[i].first >> 8));
        u.push_back(BYTE(seqs[i].first));
        u.push_back(BYTE(next >> 8));
        u.push_back(BYTE(next));
        u.insert(u.end(), seqs[i].second.begin(), seqs[i].second.end());
    }
    u[0] = BYTE(u.size() >> 8);
    u[1] = BYTE(u.size());
    u[2] = BYTE(starts.empty() ? 0 : starts[0] >> 8);
    u[3] = BYTE(starts.empty() ? 0 : starts[0]);
    return u;
}

}  // namespace

TEST(SubpictureUnitTimes, StopDelayOfTheUnitsOwnCommands) {
    const std::vector<BYTE> show = {0x03, 0x01, 0x23, 0x04, 0xff, 0xf0, 0x05, 0, 0,    0,
                                    0,    0,    0,    0x06, 0,    4,    0,    8, 0x01, 0xff};
    const std::vector<BYTE> forcedShow = {0x00, 0xff};
    struct Case {
        const char* name;
        std::vector<BYTE> unit;
        bool whole;
        REFERENCE_TIME stop;  // 100 ns, -1: none
    } cases[] = {
        // 3 s is 263.67 units of 1024/90000 s: 264 units, 3.0037 s.
        {"shown then stopped", Unit(8, {{0, show}, {264, {0x02, 0xff}}}), true,
         REFERENCE_TIME(264) * 1024 * 1000 / 9},
        {"forced start, stopped", Unit(8, {{0, forcedShow}, {90, {0x02, 0xff}}}), true,
         REFERENCE_TIME(90) * 1024 * 1000 / 9},
        {"no stop command", Unit(8, {{0, show}}), true, -1},
        {"an unknown command ends the sequence", Unit(8, {{0, {0x01, 0x42, 0x02, 0xff}}}), true,
         -1},
        {"a colour change skipped by its length",
         Unit(8, {{0, {0x07, 0, 4, 0x02, 0x02, 0xff}}, {50, {0x02, 0xff}}}), true,
         REFERENCE_TIME(50) * 1024 * 1000 / 9},
        {"a sequence pointing back",
         [] {
             auto u = Unit(8, {{0, {0x01, 0xff}}, {10, {0x02, 0xff}}});
             u[u.size() - 4] = 0;  // the last one's next offset: 4, before it
             u[u.size() - 3] = 4;
             return u;
         }(),
         true, REFERENCE_TIME(10) * 1024 * 1000 / 9},
        {"size differs from the bytes",
         [] {
             auto u = Unit(8, {{0, {0x01, 0xff}}});
             u.pop_back();
             return u;
         }(),
         false, -1},
        {"too short", {0, 3, 0}, false, -1},
        {"control offset past the end", {0, 6, 0x40, 0, 0, 0}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REFERENCE_TIME stop = 12345;
        EXPECT_EQ(SubpictureUnitTimes(c.unit.data(), c.unit.size(), &stop), c.whole);
        EXPECT_EQ(stop, c.stop);
    }
}

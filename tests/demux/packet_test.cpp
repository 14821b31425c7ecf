// The output pins' packet queue: continuation packets merge into a timed predecessor.
#include <gtest/gtest.h>

#include <vector>

#include "demux/packet.h"

namespace {

// Each byte of the data holds the packet's size, so after a merge the 100-byte and 30-byte parts
// can be told apart; a timed packet gets a stop one unit after its start.
std::unique_ptr<Packet> Make(size_t size, REFERENCE_TIME start, bool appendable,
                             bool discontinuity = false, bool type = false) {
    auto p = std::make_unique<Packet>();
    p->data.assign(size, BYTE(size));
    p->rtStart = start;
    p->rtStop = start == INVALID_TIME ? INVALID_TIME : start + 1;
    p->bAppendable = appendable ? TRUE_ : FALSE_;
    p->bDiscontinuity = discontinuity ? TRUE_ : FALSE_;
    if (type) p->pmt = std::make_unique<CMediaType>(MEDIATYPE_Audio);
    return p;
}

}  // namespace

// A continuation merges only if it is appendable, untimed, has no discontinuity and no new media
// type, and the tail it would join is timed; each case breaks exactly one of these.
TEST(PacketQueue, MergesContinuationsIntoATimedTail) {
    struct Case {
        const char* name;
        bool tailTimed;
        bool appendable, discontinuity, type, timed;
        bool merged;
    } cases[] = {
        {"continuation after a timed packet", true, true, false, false, false, true},
        {"continuation after an untimed packet", false, true, false, false, false, false},
        {"not appendable", true, false, false, false, false, false},
        {"with a discontinuity", true, true, true, false, false, false},
        {"with a new media type", true, true, false, true, false, false},
        {"with its own time", true, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketQueue q;
        // An untimed tail is made appendable itself, so whether it merges rests on the tail being
        // untimed.
        q.Add(Make(100, c.tailTimed ? 1000 : INVALID_TIME, !c.tailTimed));
        q.Add(Make(30, c.timed ? 2000 : INVALID_TIME, c.appendable, c.discontinuity, c.type));
        EXPECT_EQ(q.GetCount(), c.merged ? 1 : 2);
        // GetSize counts payload bytes, not packets, so it is 130 whether or not the packets
        // merged.
        EXPECT_EQ(q.GetSize(), 130);
        std::unique_ptr<Packet> p;
        ASSERT_TRUE(q.Remove(p));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->data.size(), c.merged ? 130u : 100u);
        if (c.merged) {
            // The first part's last byte and the appended part's first byte meet at index 100,
            // showing the continuation was added after the tail.
            EXPECT_EQ(p->data[99], 100);
            EXPECT_EQ(p->data[100], 30);
        }
        EXPECT_EQ(q.GetSize(), c.merged ? 0 : 30);
    }
}

TEST(PacketQueue, EndOfStreamAndClearing) {
    PacketQueue q;
    std::unique_ptr<Packet> p;
    EXPECT_FALSE(q.Remove(p));  // empty
    q.Add(Make(10, 0, false));
    // A null packet stands for end of stream; it is an entry of its own and adds no bytes.
    q.Add(nullptr);  // end of stream
    // Nothing merges into an end-of-stream entry.
    q.Add(Make(5, INVALID_TIME, true));
    EXPECT_EQ(q.GetCount(), 3);
    EXPECT_EQ(q.GetSize(), 15);
    ASSERT_TRUE(q.Remove(p));
    EXPECT_TRUE(p);
    ASSERT_TRUE(q.Remove(p));
    // The second entry comes out as a null pointer, the end-of-stream marker, while Remove still
    // returns true.
    EXPECT_FALSE(p);
    q.RemoveAll();
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetSize(), 0);
}

// The span of stream time a queue holds bounds the splitter's read-ahead: only timed packets
// count, and time that went backwards (a new segment) gives no span rather than a huge one.
TEST(PacketQueue, DurationSpansTheTimedPackets) {
    struct Case {
        const char* name;
        std::vector<REFERENCE_TIME> starts;  // INVALID_TIME: untimed, not appendable
        REFERENCE_TIME span;
    } cases[] = {
        {"empty", {}, 0},
        {"one timed packet", {500}, 0},
        {"untimed only", {INVALID_TIME, INVALID_TIME}, 0},
        {"first to last timed", {INVALID_TIME, 1000, 2000, INVALID_TIME, 4000, INVALID_TIME}, 3000},
        {"time went backwards", {9000, 1000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketQueue q;
        for (REFERENCE_TIME t : c.starts)
            q.Add(Make(10, t, false));
        // The span is the last timed start minus the first: 4000 − 1000 = 3000, while 1000 − 9000
        // is negative and gives 0.
        EXPECT_EQ(q.GetDuration(), c.span);
    }
    PacketQueue q;
    for (REFERENCE_TIME t : {1000, 2000, 5000})
        q.Add(Make(10, t, false));
    std::unique_ptr<Packet> head;
    ASSERT_TRUE(q.Remove(head));
    // With the head at 1000 removed, the span runs from 2000 to 5000.
    EXPECT_EQ(q.GetDuration(), 3000) << "the span follows the head";
}

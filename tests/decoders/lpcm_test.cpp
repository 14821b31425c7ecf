#include "decoders/lpcm.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(LpcmUnpacker, Layouts) {
    // Two stereo frames: L0 = 0x1234(5/56), R0 = 0x789A(B/BC), L1 = 0xFEDC(B/BA), R1 =
    // 0x0102(0/03).
    struct Case {
        int bits;
        std::vector<uint8_t> group;
    } const cases[] = {
        {16, {0x12, 0x34, 0x78, 0x9A, 0xFE, 0xDC, 0x01, 0x02}},
        // 20 bits: the four high words, then one byte per channel with both frames' nibbles.
        {20, {0x12, 0x34, 0x78, 0x9A, 0xFE, 0xDC, 0x01, 0x02, 0x5B, 0xB0}},
        // 24 bits: the four high words, then the four low bytes in the same order.
        {24, {0x12, 0x34, 0x78, 0x9A, 0xFE, 0xDC, 0x01, 0x02, 0x56, 0xBC, 0xBA, 0x03}},
    };
    const std::vector<int16_t> expect = {0x1234, 0x789A, int16_t(0xFEDC), 0x0102};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        LpcmUnpacker u;
        ASSERT_TRUE(u.Configure(2, c.bits));
        EXPECT_EQ(u.GroupBytes(), c.bits == 16 ? 4u : c.group.size());
        std::vector<int16_t> out;
        // Fed one byte at a time: incomplete groups are held until the rest arrives.
        for (uint8_t b : c.group)
            u.Unpack(&b, 1, out);
        EXPECT_EQ(out, expect);
        EXPECT_EQ(u.HeldBytes(), 0u);
    }
}

TEST(LpcmUnpacker, HoldsIncompleteGroupAcrossPayloads) {
    LpcmUnpacker u;
    ASSERT_TRUE(u.Configure(6, 24));  // 36-byte groups of two frames
    std::vector<uint8_t> data(36 * 3 + 10);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    std::vector<int16_t> out;
    EXPECT_EQ(u.Unpack(data.data(), 50, out), 2u);
    EXPECT_EQ(u.HeldBytes(), 14u);
    EXPECT_EQ(u.Unpack(data.data() + 50, data.size() - 50, out), 4u);
    EXPECT_EQ(u.HeldBytes(), 10u);
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(out[12], int16_t(36 << 8 | 37));  // second group's first sample
    u.Reset();
    EXPECT_EQ(u.HeldBytes(), 0u);
}

TEST(LpcmUnpacker, RefusesLayoutsTheFormatLacks) {
    LpcmUnpacker u;
    EXPECT_FALSE(u.Configure(0, 16));
    EXPECT_FALSE(u.Configure(9, 16));
    EXPECT_FALSE(u.Configure(2, 18));
    EXPECT_FALSE(u.Configure(2, 32));
}

}  // namespace
}  // namespace zv

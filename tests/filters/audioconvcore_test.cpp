/*
 * Tests the audio conversion core: PcmResampler's rate and channel conversion of interleaved
 * 16-bit samples, ByteRing's fixed-capacity byte queue, and ApplyVolume's gain. As the calls show,
 * Open takes output channels, input channels, output rate, then input rate; Convert returns output
 * frames and Output exposes them. Volume works in 1/256 steps, so 256 leaves a sample unchanged
 * and 512 doubles it. Each test builds its own objects, so no state carries between tests.
 */
#include "filters/audioconvcore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace zv {
namespace {

// Every channel of a frame gets the same value; at amp 8000 a quarter period (i = rate / 4hz)
// reaches the peak of 8000, well inside int16.
std::vector<int16_t> Sine(int frames, int channels, int rate, double hz, double amp = 8000) {
    std::vector<int16_t> v(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * channels + c] = int16_t(amp * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

TEST(PcmResampler, RateConversionSizes) {
    struct {
        int inRate, outRate, channels, frames;
    } const rows[] = {
        {48000, 44100, 2, 4800},
        {44100, 48000, 2, 4410},
        {48000, 22050, 6, 4800},
        {32000, 48000, 1, 3200},
    };
    for (const auto& r : rows) {
        PcmResampler rs;
        ASSERT_TRUE(rs.Open(r.channels, r.channels, r.outRate, r.inRate));
        const auto in = Sine(r.frames, r.channels, r.inRate, 440);
        // For example, 4800 frames at 48000 -> 44100 should give 4800 * 44100 / 48000 = 4410
        // frames.
        const double expect = double(r.frames) * r.outRate / r.inRate;
        const int first = rs.Convert(in.data(), r.frames);
        // Allows 16 frames for what the first call keeps back in the filter.
        EXPECT_NEAR(first, expect, 16) << r.inRate << "->" << r.outRate;
        // Over a long run nothing is lost: the total follows the rate ratio exactly, give or
        // take the frames still in the filter, which Drain returns.
        long total = first;
        for (int i = 1; i < 50; ++i)
            total += rs.Convert(in.data(), r.frames);
        total += rs.Drain();
        // Fifty calls of 4410 expected frames give 220500, and Drain's remainder must bring the
        // total within 2 of that.
        EXPECT_NEAR(double(total), expect * 50, 2) << r.inRate << "->" << r.outRate;
    }
}

TEST(PcmResampler, LargeInputIsConvertedWhole) {
    PcmResampler rs;
    ASSERT_TRUE(rs.Open(2, 2, 44100, 48000));
    const auto in = Sine(480000, 2, 48000, 1000);  // 10 s in one sample, 1.9 MB
    const int n = rs.Convert(in.data(), 480000);
    // 480000 frames * 44100 / 48000 = 441000, within the same 16-frame allowance as a single call.
    EXPECT_NEAR(n, 441000, 16);
}

TEST(PcmResampler, MonoStereoMixing) {
    {
        PcmResampler rs;
        ASSERT_TRUE(rs.Open(2, 1, 48000, 48000));
        const int16_t in[4] = {1000, -2000, 32767, -32768};
        // With equal rates, each input frame gives exactly one output frame; the single mono value
        // is copied into both output channels.
        ASSERT_EQ(rs.Convert(in, 4), 4);
        const auto* out = reinterpret_cast<const int16_t*>(rs.Output());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[2 * i], in[i]);
            EXPECT_EQ(out[2 * i + 1], in[i]);
        }
    }
    {
        PcmResampler rs;
        ASSERT_TRUE(rs.Open(1, 2, 48000, 48000));
        const int16_t in[6] = {1000, 3000, -2000, 2000, 30000, 30000};
        ASSERT_EQ(rs.Convert(in, 3), 3);
        const auto* out = reinterpret_cast<const int16_t*>(rs.Output());
        // Stereo pairs are averaged: (1000 + 3000) / 2 = 2000, (-2000 + 2000) / 2 = 0, (30000 +
        // 30000) / 2 = 30000.
        EXPECT_EQ(out[0], 2000);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 30000);
    }
}

TEST(PcmResampler, SurroundToStereoDoesNotClip) {
    PcmResampler rs;
    ASSERT_TRUE(rs.Open(2, 6, 48000, 48000));
    std::vector<int16_t> in(6 * 100, 32767);
    ASSERT_EQ(rs.Convert(in.data(), 100), 100);
    const auto* out = reinterpret_cast<const int16_t*>(rs.Output());
    // 100 frames of 2 channels give 200 values; a full-scale six-channel mix must stay loud yet
    // never pass 32767.
    for (int i = 0; i < 200; ++i) {
        EXPECT_GT(out[i], 20000);
        EXPECT_LE(out[i], 32767);
    }
}

TEST(PcmResampler, RefusesAbsurdFormats) {
    PcmResampler rs;
    EXPECT_FALSE(rs.Open(0, 2, 48000, 48000));
    EXPECT_FALSE(rs.Open(2, 2, 0, 48000));
    EXPECT_FALSE(rs.Open(2, 65535, 48000, 48000));
    // None of the three refused Opens leaves the resampler open.
    EXPECT_FALSE(rs.IsOpen());
}

TEST(ByteRing, WrapsAndReportsWhatFits) {
    ByteRing ring(10);
    std::vector<uint8_t> a(7);
    std::iota(a.begin(), a.end(), 1);
    // Capacity 10: the first 7 bytes fit, and reading 5 leaves bytes 6 and 7 at positions 5 and 6.
    EXPECT_EQ(ring.Write(a.data(), 7), 7u);
    uint8_t out[16] = {};
    EXPECT_EQ(ring.Read(out, 5), 5u);        // read position 5
    // These bytes fill positions 7 to 9 and wrap to 0 to 3, so Fill reaches 9 and only one free
    // byte remains.
    EXPECT_EQ(ring.Write(a.data(), 7), 7u);  // wraps at the end
    EXPECT_EQ(ring.Fill(), 9u);
    EXPECT_EQ(ring.Write(a.data(), 7), 1u);  // only the free byte fits
    // A 16-byte read returns all 10 bytes in write order across the wrap.
    EXPECT_EQ(ring.Read(out, 16), 10u);
    const uint8_t expect[10] = {6, 7, 1, 2, 3, 4, 5, 6, 7, 1};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i], expect[i]) << i;
    EXPECT_EQ(ring.Fill(), 0u);
    ring.Write(a.data(), 3);
    ring.Clear();
    EXPECT_EQ(ring.Fill(), 0u);
    EXPECT_EQ(ring.Read(out, 4), 0u);
}

TEST(ApplyVolume, Rounding) {
    struct {
        int16_t in;
        int32_t vol;
        int16_t out;
    } const rows[] = {
        {1, 128, 1},       {-1, 128, 0},        {3, 128, 2},           {-3, 128, -1},
        {1000, 512, 2000}, {20000, 512, 32767}, {-20000, 512, -32768}, {12345, 0, 0},
        {-12345, 0, 0},    {12345, 256, 12345}, {-32768, 256, -32768}, {32767, 1 << 24, 32767},
        {-5, -256, 5},
    };
    // Halves round toward positive: 1 * 128 / 256 = 0.5 gives 1, -0.5 gives 0, 1.5 gives 2 and
    // -1.5 gives -1. Products saturate: 20000 * 2 becomes 32767. A negative volume flips the sign:
    // -5 at -256 gives 5.
    for (const auto& r : rows) {
        int16_t s = r.in;
        ApplyVolume(&s, 1, r.vol);
        EXPECT_EQ(s, r.out) << r.in << " x " << r.vol;
    }
}

}  // namespace
}  // namespace zv

/*
 * Checks the sine and cosine lookup and the in-place luma gain and chroma hue and saturation
 * helpers against hand-worked sample values. The hue rotation takes its sines and cosines from a
 * TrigTables passed in by the caller.
 */
#include "filters/videoeffects.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(TrigTables, TellingEntries) {
    const TrigTables t;
    struct {
        int deg;
        int sin, cos;
    } const rows[] = {
        {90, 127, 0},   {30, 63, 110},   {0, 0, 128},    {60, 110, 64},
        {180, 0, -127}, {-180, 0, -127}, {-90, -127, 0}, {45, 90, 90},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(t.Sin(r.deg), r.sin) << "sin " << r.deg;
        EXPECT_EQ(t.Cos(r.deg), r.cos) << "cos " << r.deg;
    }
}

TEST(ApplyBrightness, GainAndLimit) {
    struct {
        uint8_t y;
        int32_t gain;
        uint8_t out;
    } const rows[] = {
        {100, 256, 200}, {200, 256, 255}, {255, 129, 255}, {16, 0, 0},
        {235, 0, 0},     {100, 64, 50},   {101, 64, 50},   {7, 128, 7},
    };
    for (const auto& r : rows) {
        uint8_t y = r.y;
        ApplyBrightness(&y, 1, r.gain);
        EXPECT_EQ(y, r.out) << int(r.y) << " x " << r.gain;
    }
}

TEST(ApplyHueSaturation, RotationAndGain) {
    const TrigTables t;
    struct {
        uint8_t a, b;
        int32_t hue, sat;
        uint8_t outA, outB;
    } const rows[] = {
        {178, 78, 0, 128, 228, 28},  // saturation 128 doubles distances from 128
        {255, 0, 0, 128, 255, 0},    // and saturates
        {255, 0, 0, 0, 128, 128},    // saturation 0: grey
        {17, 240, 0, 0, 128, 128},   {200, 60, 0, 64, 200, 60},  // neutral values change nothing
        {228, 128, 90, 64, 128, 29},  // 90 degrees: A1 = (127*0)>>7, B1 = -((127*100)>>7)
        {127, 128, 0, 64, 127, 128},  // arithmetic shift keeps -1 as -1
    };
    for (const auto& r : rows) {
        uint8_t a = r.a, b = r.b;
        // The two chroma values are passed as separate pointers with a count of 1, so only this
        // one pair is changed.
        ApplyHueSaturation(&a, &b, 1, r.hue, r.sat, t);
        EXPECT_EQ(a, r.outA) << int(r.a) << "," << int(r.b) << " hue " << r.hue << " sat " << r.sat;
        EXPECT_EQ(b, r.outB) << int(r.a) << "," << int(r.b) << " hue " << r.hue << " sat " << r.sat;
    }
}

}  // namespace
}  // namespace zv

/*
 * Tests that PicturePipeline turns a tightly packed YV12 frame into an output picture with the
 * crop, black bands, scaling and picture effects chosen by a VideoGeometry. Each test builds the
 * geometry with DecideVideoGeometry, passes it to Configure, then calls Process with the input
 * buffer, the output buffer and an output row width. Yv12 writes and reads the inputs and outputs
 * sample by sample, so the expectations can be stated as plane coordinates. Bands show as luma 16
 * and chroma 128, and the fill values are chosen to differ from those.
 */
#include "filters/picturepipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace zv {
namespace {

// A tightly packed YV12 picture with helpers to read and write samples.
struct Yv12 {
    int w, h;
    std::vector<uint8_t> buf;
    Yv12(int w_, int h_) : w(w_), h(h_), buf(PlanarPictureSize(w_, h_)) {}
    uint8_t& Y(int x, int y) { return buf[size_t(y) * w + x]; }
    // Planes are stored Y, then V, then U, each chroma plane (w/2) x (h/2). For 720 x 480, V
    // starts at byte 345600 and U at 345600 + 86400 = 432000.
    uint8_t& V(int x, int y) { return buf[size_t(w) * h + size_t(y) * (w / 2) + x]; }
    uint8_t& U(int x, int y) {
        return buf[size_t(w) * h + size_t(w / 2) * (h / 2) + size_t(y) * (w / 2) + x];
    }
    void Fill(uint8_t y, uint8_t v, uint8_t u) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                Y(i, j) = y;
        for (int j = 0; j < h / 2; ++j)
            for (int i = 0; i < w / 2; ++i) {
                V(i, j) = v;
                U(i, j) = u;
            }
    }
    // Every sample depends on both coordinates, so a shifted crop, a swapped plane or a wrong
    // stride changes the values read back. The uint8_t casts wrap modulo 256.
    void Pattern() {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                Y(i, j) = uint8_t(i * 7 + j * 13);
        for (int j = 0; j < h / 2; ++j)
            for (int i = 0; i < w / 2; ++i) {
                V(i, j) = uint8_t(i * 3 + j);
                // U runs down from 255 while V runs up, so swapping the two chroma planes is
                // detected.
                U(i, j) = uint8_t(255 - i - j * 5);
            }
    }
};

struct Converter {
    PicturePipeline pipe;
    Yv12 out;
    // Configure runs once, before any Process call. EXPECT is used so that a failure is recorded
    // while the constructor still finishes.
    Converter(const VideoGeometry& g) : out(g.outW, g.outH) { EXPECT_EQ(pipe.Configure(g), S_OK); }
    HRESULT Process(Yv12& in, const PictureEffects& fx = {}) {
        // Passing out.w as the row width asks for a tightly packed output, which matches the Yv12
        // layout of out.
        return pipe.Process(in.buf.data(), in.buf.size(), out.buf.data(), out.buf.size(), out.w,
                            fx);
    }
};

VideoGeometry Geometry(int inW, int inH, RECT crop, int outW, int outH, int32_t mode) {
    return DecideVideoGeometry(inW, inH, crop, RECT{0, 0, outW, outH}, mode);
}

TEST(PicturePipeline, SameSizeFullFramePassesThroughUnchanged) {
    Yv12 in(720, 480);
    in.Pattern();
    Converter r(Geometry(720, 480, {0, 0, 720, 480}, 720, 480, kZoomFullScreen));
    ASSERT_EQ(r.Process(in), S_OK);
    EXPECT_EQ(r.out.buf, in.buf);
}

// The worked example: 14 black rows above and below a 320 x 212 picture.
TEST(PicturePipeline, KeepOriginalLetterboxRowsAndColumns) {
    Yv12 in(720, 480);
    // Luma 180 and chroma 200 / 60 differ from the band values 16 and 128, so every sample tells
    // band from picture.
    in.Fill(180, 200, 60);
    Converter r(Geometry(720, 480, {0, 0, 720, 480}, 320, 240, kZoomKeepOriginal));
    ASSERT_EQ(r.Process(in), S_OK);
    int blackTop = 0, blackBottom = 0, picture = 0;
    for (int y = 0; y < 240; ++y) {
        bool black = true, pic = true;
        for (int x = 0; x < 320; ++x) {
            black = black && r.out.Y(x, y) == 16;
            pic = pic && r.out.Y(x, y) == 180;
        }
        // No row may mix band and picture samples, so the band edge must fall exactly on a row
        // boundary.
        ASSERT_TRUE(black || pic) << "row " << y << " is neither band nor picture";
        // A black row counts toward the top band until the first picture row has been seen, and
        // toward the bottom band after that.
        if (black) (picture == 0 ? blackTop : blackBottom)++;
        if (pic) picture++;
    }
    EXPECT_EQ(blackTop, 14);
    EXPECT_EQ(picture, 212);
    EXPECT_EQ(blackBottom, 14);
    // Chroma: 7 rows of 128 on each side, the picture's own V and U in stored order.
    for (int y = 0; y < 120; ++y) {
        // The chroma bands are half the luma bands: 14 / 2 = 7 rows, then 212 / 2 = 106 picture
        // rows (7 to 112), then band from row 113.
        const bool band = y < 7 || y >= 113;
        EXPECT_EQ(r.out.V(100, y), band ? 128 : 200) << "row " << y;
        EXPECT_EQ(r.out.U(100, y), band ? 128 : 60) << "row " << y;
    }
}

TEST(PicturePipeline, SideBandsAreBlackColumns) {
    Yv12 in(720, 480);
    in.Fill(180, 200, 60);
    // The 348-column crop becomes 172 x 240 between two 74-column bands: 74 + 172 + 74 = 320, so
    // picture columns run from 74 to 245.
    Converter r(Geometry(720, 480, {0, 0, 348, 480}, 320, 240, kZoomKeepOriginal));
    ASSERT_EQ(r.Process(in), S_OK);
    for (int x = 0; x < 320; ++x) {
        const bool band = x < 74 || x >= 246;
        EXPECT_EQ(r.out.Y(x, 120), band ? 16 : 180) << "column " << x;
    }
}

TEST(PicturePipeline, CropOnlyCopiesTheRegion) {
    Yv12 in(720, 480);
    in.Pattern();
    // The crop is 320 x 240, exactly the output size, so Process copies it with no scaling. Its
    // chroma offset is half the luma offset, (50, 25). Sampling every few rows and columns keeps
    // the test short.
    Converter r(Geometry(720, 480, {100, 50, 420, 290}, 320, 240, kZoomFullScreen));
    ASSERT_EQ(r.Process(in), S_OK);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 5)
            ASSERT_EQ(r.out.Y(x, y), in.Y(x + 100, y + 50));
    for (int y = 0; y < 120; y += 3)
        for (int x = 0; x < 160; x += 3) {
            ASSERT_EQ(r.out.V(x, y), in.V(x + 50, y + 25));
            ASSERT_EQ(r.out.U(x, y), in.U(x + 50, y + 25));
        }
}

// A crop reaching past the frame reads only inside it (checked under the sanitizer build).
TEST(PicturePipeline, ClampedCropStaysInsideThePicture) {
    Yv12 in(720, 480);
    in.Pattern();
    // The crop is clamped to 600..720 by 400..480, which is 120 x 80 like the output. The output
    // corners therefore map to the last input row and column.
    const VideoGeometry g = Geometry(720, 480, {600, 400, 1000, 900}, 120, 80, kZoomFullScreen);
    Converter r(g);
    ASSERT_EQ(r.Process(in), S_OK);
    EXPECT_EQ(r.out.Y(0, 0), in.Y(600, 400));
    EXPECT_EQ(r.out.Y(119, 79), in.Y(719, 479));
}

TEST(PicturePipeline, ScalingKeepsPlaneOrder) {
    Yv12 in(720, 576);
    in.Fill(90, 230, 20);
    // A uniform fill stays exact through scaling, so each plane must still hold its own value
    // after 720 x 576 becomes 352 x 288.
    Converter r(Geometry(720, 576, {0, 0, 720, 576}, 352, 288, kZoomFullScreen));
    ASSERT_EQ(r.Process(in), S_OK);
    EXPECT_EQ(r.out.Y(176, 144), 90);
    EXPECT_EQ(r.out.V(88, 72), 230);
    EXPECT_EQ(r.out.U(88, 72), 20);
}

TEST(PicturePipeline, EffectExtremes) {
    Yv12 in(720, 480);
    in.Fill(100, 178, 78);
    Converter r(Geometry(720, 480, {0, 0, 720, 480}, 320, 240, kZoomKeepOriginal));

    // The first effect value scales luma as y * gain >> 7, so 256 doubles it: 100 becomes 200. The
    // third value 64 leaves chroma unchanged.
    ASSERT_EQ(r.Process(in, {256, 0, 64}), S_OK);
    EXPECT_EQ(r.out.Y(10, 120), 200);
    EXPECT_EQ(r.out.Y(10, 0), 32);  // the bands are adjusted too

    in.Fill(200, 178, 78);
    ASSERT_EQ(r.Process(in, {256, 0, 64}), S_OK);
    // 200 * 2 = 400, which is clamped to 255.
    EXPECT_EQ(r.out.Y(10, 120), 255);

    // A gain of 0 zeroes every luma row, including the band rows.
    ASSERT_EQ(r.Process(in, {0, 0, 64}), S_OK);
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(r.out.Y(5, y), 0) << "row " << y;

    ASSERT_EQ(r.Process(in, {128, 0, 128}), S_OK);
    // Saturation 128 doubles each distance from 128: 178 is 50 above and becomes 228, and 78 is 50
    // below and becomes 28.
    EXPECT_EQ(r.out.V(80, 60), 228);
    EXPECT_EQ(r.out.U(80, 60), 28);

    // Saturation 0 sets every chroma sample to 128. The loop starts just past the luma plane, so
    // it covers both chroma planes.
    ASSERT_EQ(r.Process(in, {128, 0, 0}), S_OK);
    for (size_t i = size_t(320) * 240; i < r.out.buf.size(); ++i)
        ASSERT_EQ(r.out.buf[i], 128);
}

TEST(PicturePipeline, OutputRowWidthIsRespected) {
    Yv12 in(720, 480);
    in.Fill(77, 66, 55);
    PicturePipeline pipe;
    ASSERT_EQ(pipe.Configure(Geometry(720, 480, {0, 0, 720, 480}, 320, 240, kZoomFullScreen)),
              S_OK);
    const int rowWidth = 384;
    std::vector<uint8_t> out(pipe.OutputSize(rowWidth), 0xEE);
    // With a 384-byte luma stride, each chroma row has a stride of 192: 92160 + 2 * 23040 = 138240
    // bytes.
    ASSERT_EQ(out.size(), size_t(384 * 240 + 2 * 192 * 120));
    ASSERT_EQ(pipe.Process(in.buf.data(), in.buf.size(), out.data(), out.size(), rowWidth, {}),
              S_OK);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[319], 77);
    EXPECT_EQ(out[320], 0xEE);  // padding past the picture is not written
    EXPECT_EQ(out[384], 77);
    // The V plane starts right after 240 luma rows of stride 384. Its row holds 160 samples, so
    // byte 160 of that row is padding.
    EXPECT_EQ(out[384 * 240], 66);
    EXPECT_EQ(out[384 * 240 + 160], 0xEE);
    EXPECT_EQ(out[384 * 240 + 192 * 120], 55);
}

// The picture is made in the output buffer when its planes allow it (even row width) and in a
// work picture copied out otherwise (odd row width): both give the same samples, with the
// bands, the scaling and the effects applied once.
TEST(PicturePipeline, OutputBufferAndWorkPictureAgree) {
    struct Case {
        const char* name;
        RECT crop;
        int outW, outH;
        int32_t mode;
        PictureEffects fx;
    } cases[] = {
        {"letterboxed, scaled, effects",
         {0, 0, 720, 480},
         320,
         240,
         kZoomKeepOriginal,
         {200, 30, 90}},
        {"pillarboxed", {0, 0, 720, 480}, 320, 180, kZoomKeepOriginal, {}},
        {"cropped, same size", {8, 6, 712, 474}, 704, 468, kZoomFullScreen, {96, -20, 40}},
    };
    Yv12 in(720, 480);
    in.Pattern();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PicturePipeline pipe;
        ASSERT_EQ(pipe.Configure(Geometry(720, 480, c.crop, c.outW, c.outH, c.mode)), S_OK);
        std::vector<std::vector<uint8_t>> pictures;
        // The row width is outW + 2 for the output-buffer path and outW + 1 for the work-picture
        // path. An odd row width still yields a chroma stride of rowWidth / 2: for outW 320, 321 /
        // 2 = 160.
        for (int rowWidth : {c.outW + 2, c.outW + 1}) {
            std::vector<uint8_t> out(pipe.OutputSize(rowWidth), 0xEE);
            ASSERT_EQ(
                pipe.Process(in.buf.data(), in.buf.size(), out.data(), out.size(), rowWidth, c.fx),
                S_OK);
            // Gathered tightly packed, plane by plane.
            std::vector<uint8_t> packed;
            const uint8_t* plane = out.data();
            for (int i = 0; i < 3; ++i) {
                // These strides follow the plane layout checked in OutputRowWidthIsRespected.
                const int stride = i == 0 ? rowWidth : rowWidth / 2;
                const int w = i == 0 ? c.outW : c.outW / 2, h = i == 0 ? c.outH : c.outH / 2;
                for (int y = 0; y < h; ++y)
                    packed.insert(packed.end(), plane + size_t(y) * stride,
                                  plane + size_t(y) * stride + w);
                // The planes follow one another with no gap, each taking stride * h bytes.
                plane += size_t(stride) * h;
            }
            pictures.push_back(std::move(packed));
        }
        // EXPECT_TRUE on == avoids printing both whole pictures when they differ.
        EXPECT_TRUE(pictures[0] == pictures[1]);
    }
}

TEST(PicturePipeline, RefusesBuffersTooSmall) {
    Yv12 in(720, 480);
    Converter r(Geometry(720, 480, {0, 0, 720, 480}, 320, 240, kZoomFullScreen));
    // A 1000-byte output cannot hold a 320 x 240 picture.
    std::vector<uint8_t> small(1000);
    EXPECT_EQ(r.pipe.Process(in.buf.data(), in.buf.size(), small.data(), small.size(), 320, {}),
              E_FAIL);
    // An input size of 100 bytes is smaller than a 720 x 480 frame.
    EXPECT_EQ(r.pipe.Process(in.buf.data(), 100, r.out.buf.data(), r.out.buf.size(), 320, {}),
              E_FAIL);
    // A row width of 300 is narrower than the 320-sample output picture, so Process refuses it.
    EXPECT_EQ(
        r.pipe.Process(in.buf.data(), in.buf.size(), r.out.buf.data(), r.out.buf.size(), 300, {}),
        E_FAIL);
}

TEST(PicturePipeline, EmptyFramesAreRefused) {
    PicturePipeline pipe;
    // A zero-sized input frame is refused at Configure, before any buffer is seen.
    EXPECT_EQ(pipe.Configure(Geometry(0, 0, {0, 0, 0, 0}, 320, 240, kZoomFullScreen)),
              E_INVALIDARG);
    // A zero output width is refused in the same way.
    EXPECT_EQ(pipe.Configure(Geometry(720, 480, {0, 0, 720, 480}, 0, 240, kZoomFullScreen)),
              E_INVALIDARG);
}

// Odd output sizes: the scaler writes rounded-up chroma, which must stay inside the work
// picture (checked under the sanitizer build).
TEST(PicturePipeline, OddOutputSizeStaysInBounds) {
    Yv12 in(720, 480);
    in.Pattern();
    // Only S_OK is checked here; writes past the bounds show up under the sanitizer.
    Converter r(Geometry(720, 480, {0, 0, 720, 480}, 321, 241, kZoomFullScreen));
    EXPECT_EQ(r.Process(in), S_OK);
}

}  // namespace
}  // namespace zv

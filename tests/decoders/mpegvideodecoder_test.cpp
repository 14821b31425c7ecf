/*
 * Decodes the video stream of every title on each listed test disc with MpegVideoDecoder. Each
 * picture is checked against ffmpeg's raw yuv420p output, read from a pipe one frame per delivered
 * picture and compared by PSNR. Afterwards the picture count is checked against ffprobe, the first
 * picture must carry the discontinuity flag and each duration must equal FramePeriod. Start times
 * must rise strictly and lie within one period of ffprobe's pts.
 */
#include "decoders/mpegvideodecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "titlesource.h"

namespace zv {
namespace {

using test::StreamKind;

// The decoded picture as tightly packed I420 (Y, U, V), the layout ffmpeg writes.
std::vector<uint8_t> ToI420(const AVFrame* f) {
    // Assumes 4:2:0 with even sizes: 720x576 gives 414720 luma bytes plus two 103680-byte chroma
    // planes, 622080 in all.
    const int w = f->width, h = f->height;
    std::vector<uint8_t> v(size_t(w) * h * 3 / 2);
    uint8_t* o = v.data();
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        // Rows are copied one by one because linesize may exceed the visible width; the output
        // advances by exactly the plane width.
        for (int y = 0; y < ph; ++y, o += pw)
            std::memcpy(o, f->data[p] + size_t(y) * f->linesize[p], size_t(pw));
    }
    return v;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical pictures would divide by zero, so they score 99, above any real result.
    if (se == 0) return 99;
    // A mean squared error of 1 gives about 48.1 dB, so the 50 dB bar below needs an error under
    // about 0.65.
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

using test::FfprobeFrameCount;
using test::FfprobeFramePts;

class MpegVideoDecoderDisc : public testing::TestWithParam<const char*> {};

// Every authored title decodes to ffmpeg's own pictures, as many as ffprobe counts, with
// start times that increase and match the packets' time stamps.
TEST_P(MpegVideoDecoderDisc, TitlesMatchFfmpeg) {
    const std::string disc = test::DiscPath(GetParam());
    if (disc.empty()) GTEST_SKIP() << "test disc missing: run scripts/make-test-dvds";
    for (int title = 1; title <= test::TitleCount(disc); ++title) {
        SCOPED_TRACE(disc + " title " + std::to_string(title));
        auto tf = test::ExtractTitle(disc, title);
        ASSERT_TRUE(tf);
        CMediaType type;
        int64_t base = 0;
        // The base filled in here is subtracted from ffprobe's pts below.
        const auto packets = test::ReadStream(tf->path, StreamKind::Video, 0xE0, &type, &base);
        ASSERT_FALSE(packets.empty());

        MpegVideoDecoder dec;
        ASSERT_EQ(dec.Open(type), S_OK);
        const REFERENCE_TIME period = dec.FramePeriod();
        ASSERT_GT(period, 0);

        // Passthrough keeps ffmpeg from dropping or duplicating frames, so its frames line up one
        // to one with the decoder's.
        FILE* ref = popen(("ffmpeg -v error -i '" + tf->path +
                           "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -")
                              .c_str(),
                          "r");
        ASSERT_NE(ref, nullptr);
        const size_t frameBytes = size_t(dec.Width()) * dec.Height() * 3 / 2;
        std::vector<uint8_t> refFrame(frameBytes);
        std::vector<REFERENCE_TIME> starts;
        // Starts at the best score and keeps the minimum; a picture with no reference frame left
        // forces 0 so the test fails.
        double worst = 99;
        bool firstDiscontinuity = false;
        auto sink = [&](DecodedPicture&& p) {
            if (starts.empty()) firstDiscontinuity = p.discontinuity;
            starts.push_back(p.start);
            // Each picture's duration must equal the frame period to within one 100 ns unit.
            EXPECT_LE(std::llabs(p.stop - p.start - period), 1) << "picture " << starts.size();
            if (fread(refFrame.data(), 1, frameBytes, ref) == frameBytes)
                worst = std::min(worst, Psnr(ToI420(p.frame.get()), refFrame));
            else
                worst = 0;
            return S_OK;
        };
        bool first = true;
        for (const auto& pk : packets) {
            ASSERT_EQ(dec.Decode(pk.payload.data(), pk.payload.size(), pk.start, first, sink),
                      S_OK);
            first = false;
        }
        ASSERT_EQ(dec.Drain(sink), S_OK);
        pclose(ref);

        EXPECT_TRUE(firstDiscontinuity);
        EXPECT_EQ(int(starts.size()), FfprobeFrameCount(tf->path));
        EXPECT_GT(worst, 50.0);
        const auto pts = FfprobeFramePts(tf->path);
        ASSERT_EQ(pts.size(), starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            if (i) {
                ASSERT_GT(starts[i], starts[i - 1]) << "picture " << i;
            }
            // Pictures whose pts is INT64_MIN have no time to compare and are skipped.
            if (pts[i] == INT64_MIN) continue;
            // Turns 90 kHz ticks into 100 ns units: 3600 ticks after the base give 400000, i.e. 40
            // ms.
            const REFERENCE_TIME expect = (pts[i] - base) * 10000 / 90;
            ASSERT_LE(std::llabs(starts[i] - expect), period) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, MpegVideoDecoderDisc, testing::ValuesIn(test::kGoodDiscs),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zv

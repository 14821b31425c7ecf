/*
 * Converts one planar 4:2:0 picture into an output buffer in a fixed order: the input planes are
 * viewed through the crop window, then either rescaled with swscale or copied into a target
 * window, black bands are painted around that window, and brightness is applied to luma while hue
 * and saturation are applied to chroma. The work happens either in the output buffer itself or in
 * the packed work picture, which is then copied out. Configure must succeed first: Process fails
 * while work_ is null, and it reads the geometry, the scaler and the work picture that Configure
 * set up.
 */
#include "filters/picturepipeline.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace zv {

namespace {

// One plane view: pointer, row stride, width and height in samples.
struct Plane {
    uint8_t* data;
    int stride;
    int w, h;
};

struct Planes {
    Plane p[3];
};

// The three planes of a tightly packed w x h picture; chroma planes of (w/2) x (h/2), or of
// ((w+1)/2) x ((h+1)/2) with `roundUp` (the scaler writes that much for odd sizes).
Planes PackedPlanes(uint8_t* base, int w, int h, bool roundUp = false) {
    // Example: w=5, h=3 gives 3 x 2 chroma with roundUp and 2 x 1 without it.
    const int cw = roundUp ? (w + 1) / 2 : w / 2, ch = roundUp ? (h + 1) / 2 : h / 2;
    Planes r;
    r.p[0] = {base, w, w, h};
    // The chroma planes follow the luma plane back to back; for 5 x 3 with roundUp they start at
    // bytes 15 and 21.
    r.p[1] = {base + size_t(w) * h, cw, cw, ch};
    r.p[2] = {base + size_t(w) * h + size_t(cw) * ch, cw, cw, ch};
    return r;
}

// A w x h window of `full` at luma offset (x, y); chroma by half of each.
Planes Window(const Planes& full, int x, int y, int w, int h) {
    Planes r;
    // The chroma offsets are halved with truncation. A window at (3, 5) starts its chroma at (1,
    // 2), so an odd crop shifts chroma by half a sample.
    r.p[0] = {full.p[0].data + size_t(y) * full.p[0].stride + x, full.p[0].stride, w, h};
    for (int i = 1; i < 3; ++i)
        r.p[i] = {full.p[i].data + size_t(y / 2) * full.p[i].stride + x / 2, full.p[i].stride,
                  w / 2, h / 2};
    return r;
}

void CopyPlane(const Plane& from, const Plane& to) {
    // Only the overlap of the two planes is copied, so a larger source is clipped to the
    // destination and a smaller one leaves the rest untouched.
    const int w = std::min(from.w, to.w), h = std::min(from.h, to.h);
    for (int y = 0; y < h; ++y)
        std::memcpy(to.data + size_t(y) * to.stride, from.data + size_t(y) * from.stride,
                    size_t(w));
}

void FillRect(const Plane& pl, int x, int y, int w, int h, uint8_t v) {
    // The rectangle is clipped to the plane, so negative or oversized bands write nothing outside
    // it; x beyond the width gives a zero width.
    x = std::clamp(x, 0, pl.w);
    y = std::clamp(y, 0, pl.h);
    w = std::clamp(w, 0, pl.w - x);
    h = std::clamp(h, 0, pl.h - y);
    for (int r = 0; r < h; ++r)
        std::memset(pl.data + size_t(y + r) * pl.stride + x, v, size_t(w));
}

}  // namespace

PicturePipeline::~PicturePipeline() {
    Release();
}

void PicturePipeline::Release() {
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    av_freep(&work_);
}

HRESULT PicturePipeline::Configure(const VideoGeometry& g) {
    // Release runs before the checks, so a failed Configure leaves no scaler and no work picture,
    // and IsConfigured is false.
    Release();
    g_ = g;
    if (g.inW <= 0 || g.inH <= 0 || g.outW <= 0 || g.outH <= 0) return E_INVALIDARG;
    if (g.scaleStep) {
        if (g.targetW() <= 0 || g.targetH() <= 0) return E_FAIL;
        // The scaler maps the cropped size to the target size inside the bands, not to the full
        // output size.
        sws_ = sws_getContext(g.cropW, g.cropH, AV_PIX_FMT_YUV420P, g.targetW(), g.targetH(),
                              AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws_) return E_FAIL;
    }
    // Sized for rounded-up chroma because the scaler writes that much: outW=5, outH=3 needs 15 +
    // 2*3*2 = 27 bytes.
    const size_t workSize =
        size_t(g.outW) * g.outH + 2 * size_t((g.outW + 1) / 2) * size_t((g.outH + 1) / 2);
    work_ = static_cast<uint8_t*>(av_malloc(workSize));
    if (!work_) {
        Release();
        return E_FAIL;
    }
    return S_OK;
}

size_t PicturePipeline::OutputSize(int outRowWidth) const {
    const int rw = outRowWidth;
    // Example: rw=6, outH=4 needs 24 + 2*3*2 = 36 bytes; chroma rows are rw/2 bytes apart.
    return size_t(rw) * g_.outH + 2 * size_t(rw / 2) * size_t(g_.outH / 2);
}

bool PicturePipeline::Direct(int outRowWidth) const {
    // The output buffer takes the scaler's writes directly when every plane edge falls on a
    // whole chroma sample: the scaler writes (w+1)/2 x (h+1)/2 chroma samples, which for an odd
    // target would run past the output's chroma planes.
    return outRowWidth % 2 == 0 && g_.outW % 2 == 0 && g_.outH % 2 == 0 && g_.borderLeft % 2 == 0 &&
           g_.borderTop % 2 == 0 && g_.targetW() % 2 == 0 && g_.targetH() % 2 == 0;
}

bool PicturePipeline::Untouched(int outRowWidth, const PictureEffects& fx) const {
    return work_ && !g_.cropStep && !g_.scaleStep && !g_.borderStep && g_.outW == g_.inW &&
           g_.outH == g_.inH && outRowWidth == g_.inW &&
           std::clamp(fx.brightness, 0, 256) == kNeutralBrightness &&
           std::clamp(fx.hue, -180, 180) == kNeutralHue &&
           std::clamp(fx.saturation, 0, 128) == kNeutralSaturation;
}

HRESULT PicturePipeline::Process(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                                 int outRowWidth, const PictureEffects& fx) {
    if (!in) return E_FAIL;
    if (inSize < PlanarPictureSize(g_.inW, g_.inH)) return E_FAIL;
    // The cast exists only to fit the Plane type; the input planes are only read from.
    const Planes packed = PackedPlanes(const_cast<uint8_t*>(in), g_.inW, g_.inH);
    PlanarPicture pic;
    for (int i = 0; i < 3; ++i) {
        pic.data[i] = packed.p[i].data;
        pic.stride[i] = packed.p[i].stride;
    }
    return Process(pic, out, outSize, outRowWidth, fx);
}

HRESULT PicturePipeline::Process(const PlanarPicture& in, uint8_t* out, size_t outSize,
                                 int outRowWidth, const PictureEffects& fx) {
    if (!work_ || !in.data[0] || !in.data[1] || !in.data[2] || !out) return E_FAIL;
    // The row width must hold a full output row, and the buffer must hold all three planes at that
    // width.
    if (outRowWidth < g_.outW || outSize < OutputSize(outRowWidth)) return E_FAIL;

    Planes src;
    for (int i = 0; i < 3; ++i)
        src.p[i] = {const_cast<uint8_t*>(in.data[i]), in.stride[i], i ? g_.inW / 2 : g_.inW,
                    i ? g_.inH / 2 : g_.inH};
    const Planes view = g_.cropStep ? Window(src, g_.crop.left, g_.crop.top, g_.cropW, g_.cropH)
                                    : Window(src, 0, 0, g_.inW, g_.inH);
    const Planes outPlanes = {{
        {out, outRowWidth, g_.outW, g_.outH},
        {out + size_t(outRowWidth) * g_.outH, outRowWidth / 2, g_.outW / 2, g_.outH / 2},
        {out + size_t(outRowWidth) * g_.outH + size_t(outRowWidth / 2) * (g_.outH / 2),
         outRowWidth / 2, g_.outW / 2, g_.outH / 2},
    }};
    // The picture is made in the output buffer itself, or else in the work picture and copied.
    const bool direct = Direct(outRowWidth);
    // The work picture uses rounded-up chroma planes, so the scaler's extra chroma column and row
    // for odd sizes land inside it.
    const Planes work = direct ? outPlanes : PackedPlanes(work_, g_.outW, g_.outH, true);
    // The scaled or copied picture goes into the window left after the left and top bands.
    const Planes target = Window(work, g_.borderLeft, g_.borderTop, g_.targetW(), g_.targetH());

    if (g_.scaleStep) {
        const uint8_t* srcSlice[4] = {view.p[0].data, view.p[1].data, view.p[2].data, nullptr};
        const int srcStride[4] = {view.p[0].stride, view.p[1].stride, view.p[2].stride, 0};
        uint8_t* dst[4] = {target.p[0].data, target.p[1].data, target.p[2].data, nullptr};
        const int dstStride[4] = {target.p[0].stride, target.p[1].stride, target.p[2].stride, 0};
        // The whole crop height is given as one slice starting at row 0.
        sws_scale(sws_, srcSlice, srcStride, 0, g_.cropH, dst, dstStride);
    } else {
        for (int i = 0; i < 3; ++i)
            CopyPlane(view.p[i], target.p[i]);
    }

    if (g_.borderStep) {
        for (int i = 0; i < 3; ++i) {
            // Chroma bands are half the luma band, rounded down: a top band of 3 gives 1 chroma
            // row.
            const int div = i == 0 ? 1 : 2;
            const Plane& pl = work.p[i];
            // 16 is black luma and 128 neutral chroma in limited-range YUV.
            const uint8_t black = i == 0 ? 16 : 128;
            const int t = g_.borderTop / div, b = g_.borderBottom / div;
            const int l = g_.borderLeft / div, r = g_.borderRight / div;
            FillRect(pl, 0, 0, pl.w, t, black);
            FillRect(pl, 0, pl.h - b, pl.w, b, black);
            // The left and right strips cover only the rows between the top and bottom bands,
            // which the first two calls already filled.
            FillRect(pl, 0, t, l, pl.h - t - b, black);
            FillRect(pl, pl.w - r, t, r, pl.h - t - b, black);
        }
    }

    const int32_t brightness = std::clamp(fx.brightness, 0, 256);
    const int32_t hue = std::clamp(fx.hue, -180, 180);
    const int32_t saturation = std::clamp(fx.saturation, 0, 128);
    // The effects run over the whole work plane, bands included, after the picture and its bands
    // are in place.
    if (brightness != kNeutralBrightness) {
        const Plane& y = work.p[0];
        for (int row = 0; row < y.h; ++row)
            ApplyBrightness(y.data + size_t(row) * y.stride, size_t(y.w), brightness);
    }
    if (hue != kNeutralHue || saturation != kNeutralSaturation) {
        const Plane &u = work.p[1], &v = work.p[2];
        for (int row = 0; row < u.h; ++row)
            ApplyHueSaturation(u.data + size_t(row) * u.stride, v.data + size_t(row) * v.stride,
                               size_t(u.w), hue, saturation, tables_);
    }

    // Copying clips the work picture's rounded-up chroma to the output's w/2 x h/2 planes.
    if (!direct)
        for (int i = 0; i < 3; ++i)
            CopyPlane(work.p[i], outPlanes.p[i]);
    return S_OK;
}

}  // namespace zv

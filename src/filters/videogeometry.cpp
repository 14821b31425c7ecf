#include "filters/videogeometry.h"

#include <algorithm>
#include <numeric>

namespace zv {

namespace {

int RoundUpEven(int v) {
    return (v + 1) / 2 * 2;
}

// num / den in lowest terms, each at most 65535 (an approximation beyond that: no picture's
// shape needs more, and the placement's products then stay well inside 64 bits).
Ratio Reduced(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) return {};
    const int64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    while (num > 65535 || den > 65535) {
        num = std::max<int64_t>((num + 1) / 2, 1);
        den = std::max<int64_t>((den + 1) / 2, 1);
    }
    return {int(num), int(den)};
}

}  // namespace

Ratio SampleAspectOf(Ratio display, int w, int h) {
    if (!display.Known() || w <= 0 || h <= 0) return {};
    return Reduced(int64_t(display.num) * h, int64_t(display.den) * w);
}

Ratio OutputSampleAspect(Ratio titleSample, int titleW, int titleH, int outW, int outH) {
    if (titleSample.Known() && titleW > 0 && titleW == outW && titleH == outH) return titleSample;
    return kSquarePixels;
}

RECT FitToRatio(const RECT& o, int64_t num, int64_t den) {
    const int64_t w = o.right - o.left;
    const int64_t h = o.bottom - o.top;
    RECT p = o;
    if (h <= 0 || w <= 0 || num <= 0 || den <= 0) return p;
    if (num * h > w * den) {
        const int d = int((h - w * den / num) / 2);
        p.top += d;
        p.bottom -= d;
    } else {
        const int d = int((w - h * num / den) / 2);
        p.left += d;
        p.right -= d;
    }
    return p;
}

RECT FitToAspect(const RECT& o, float a) {
    const int w = o.right - o.left;
    const int h = o.bottom - o.top;
    RECT p = o;
    if (h <= 0 || w <= 0 || !(a > 0.0f)) return p;
    // The aspect is a float (1.7777778 and 1.3333334 for the fixed modes) while the frame's
    // own ratio is a double: 1.3333334f is then strictly greater than 320.0 / 240.
    if (double(a) > double(w) / double(h)) {
        const int d = (h - int(float(w) / a)) / 2;
        p.top += d;
        p.bottom -= d;
    } else {
        const int d = (w - int(a * float(h))) / 2;
        p.left += d;
        p.right -= d;
    }
    return p;
}

RECT ZoomPlacement(int32_t zoomMode, int cropW, int cropH, const RECT& o, Ratio inSample,
                   Ratio outSample) {
    switch (zoomMode) {
        case kZoomKeepOriginal: {
            if (cropW <= 0 || cropH <= 0) return o;
            // Keep Original fits the crop's display shape, not its count of stored pixels: a
            // DVD's pixels are not square. Against an output whose own pixels are not square,
            // that shape takes (cropW x in) / (cropH x out) stored output pixels. Exact
            // integers, so that a whole 4:3 title fills a 4:3 frame to the pixel.
            inSample = inSample.Known() ? Reduced(inSample.num, inSample.den) : kSquarePixels;
            outSample = outSample.Known() ? Reduced(outSample.num, outSample.den) : kSquarePixels;
            return FitToRatio(o, int64_t(cropW) * inSample.num * outSample.den,
                              int64_t(cropH) * inSample.den * outSample.num);
        }
        case kZoom16x9:
            return FitToAspect(o, 1.7777778f);
        case kZoom4x3:
            return FitToAspect(o, 1.3333334f);
        case kZoomFullScreen:
        default:
            return o;
    }
}

VideoGeometry DecideVideoGeometry(int inW, int inH, const RECT& crop, const RECT& out,
                                  int32_t zoomMode, Ratio inSample, Ratio outSample) {
    VideoGeometry g;
    g.inW = std::max(inW, 0);
    g.inH = std::max(inH, 0);
    g.outW = out.right - out.left;
    g.outH = out.bottom - out.top;

    // Keep every read inside the decoded picture: clamp the rectangle to the frame. The scaler
    // reads chroma for (w+1)/2 columns, so the bounds are the frame's even size (decoded
    // pictures always have one; an odd last row or column is left out).
    const LONG maxW = g.inW & ~1, maxH = g.inH & ~1;
    RECT c;
    c.left = std::clamp<LONG>(crop.left, 0, maxW);
    c.top = std::clamp<LONG>(crop.top, 0, maxH);
    c.right = std::clamp<LONG>(crop.right, c.left, maxW);
    c.bottom = std::clamp<LONG>(crop.bottom, c.top, maxH);
    if (c.right - c.left <= 0 || c.bottom - c.top <= 0) c = RECT{0, 0, maxW, maxH};
    g.crop = c;
    g.cropW = c.right - c.left;
    g.cropH = c.bottom - c.top;

    g.cropStep = g.cropW > 0 && g.cropH > 0 && (g.cropW != g.inW || g.cropH != g.inH);
    if (g.cropStep) {
        g.marginLeft = c.left;
        g.marginTop = c.top;
        g.marginRight = g.inW - c.right;
        g.marginBottom = g.inH - c.bottom;
    }

    g.placement = ZoomPlacement(zoomMode, g.cropW, g.cropH, out, inSample, outSample);
    const RECT& p = g.placement;
    g.borderStep = (p.right - p.left) != g.outW || (p.bottom - p.top) != g.outH;
    if (g.borderStep) {
        g.borderLeft = RoundUpEven(p.left);
        g.borderTop = RoundUpEven(p.top);
        g.borderRight = RoundUpEven(g.outW - p.right);
        g.borderBottom = RoundUpEven(g.outH - p.bottom);
    }

    g.scaleStep = g.outW != g.cropW + g.borderLeft + g.borderRight ||
                  g.outH != g.cropH + g.borderTop + g.borderBottom;
    return g;
}

}  // namespace zv

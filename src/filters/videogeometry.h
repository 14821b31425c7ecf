// Geometry of the video conversion: which part of the decoded picture is taken (crop), where it
// lands in the output frame (zoom mode, black bands) and whether it has to be rescaled.
// Decided once per output connection and reused for every picture.
#pragma once

#include <cstdint>

#include "media/mediatype.h"

namespace zv {

enum ZoomMode : int32_t {
    kZoomKeepOriginal = 0,  // "Keep Original": the crop's own display shape
    kZoomFullScreen = 1,    // "Full Screen": stretch to the output frame
    kZoom16x9 = 2,          // "16:9"
    kZoom4x3 = 3,           // "4:3"
};

// A ratio of two positive numbers (an aspect); {0, 0} stands for "not known".
struct Ratio {
    int num = 0, den = 0;
    bool Known() const { return num > 0 && den > 0; }
    friend bool operator==(const Ratio&, const Ratio&) = default;
};

inline constexpr Ratio kSquarePixels{1, 1};

// The shape of one stored pixel (sample aspect, width / height) of a w x h picture shown at
// display aspect `display` (4:3, 16:9): display x h / w, reduced. ISO/IEC 13818-2 (6.3.3)
// gives aspect_ratio_information as the display aspect of the whole coded frame when no
// sequence display extension narrows it, which is how DVD titles are authored. Unknown (0:0)
// when either the aspect or the size is.
Ratio SampleAspectOf(Ratio display, int w, int h);

// The sample aspect the output pictures carry: the title's own when the output frame has the
// title's stored size (720 x 480 or 720 x 576 into DVD MPEG-2 or DV), so that the whole title
// fills the frame and players show it in its shape; square pixels otherwise.
Ratio OutputSampleAspect(Ratio titleSample, int titleW, int titleH, int outW, int outH);

struct VideoGeometry {
    int inW = 0, inH = 0;    // input frame
    int outW = 0, outH = 0;  // output frame (size of the output rectangle)
    RECT crop;               // source region actually used, always inside the input frame
    int cropW = 0, cropH = 0;

    bool cropStep = false;  // source region differs from the whole input frame
    int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;

    RECT placement;           // where the picture goes inside the output rectangle
    bool borderStep = false;  // black bands around the picture
    int borderLeft = 0, borderTop = 0, borderRight = 0, borderBottom = 0;

    bool scaleStep = false;  // the source region is rescaled into the target region
    // Size of the target region: the output frame less the (even) black bands.
    int targetW() const { return outW - borderLeft - borderRight; }
    int targetH() const { return outH - borderTop - borderBottom; }
};

// Fits rectangle `o` to aspect ratio `a` (width / height) by taking an equal amount off the
// top and bottom (the aspect is wider than the rectangle) or off the left and right (it is
// narrower, or exactly equal).
RECT FitToAspect(const RECT& o, float a);

// Fits rectangle `o` to the exact aspect num / den, as FitToAspect does (a tie keeps the
// whole rectangle).
RECT FitToRatio(const RECT& o, int64_t num, int64_t den);

// The zoom placement of a cropW x cropH source inside output rectangle `o`. "Keep Original"
// fits the crop's display shape, cropW x inSample / (cropH), against the output's display
// shape (its pixels are outSample wide); unknown sample aspects count as square pixels. The
// other modes place by the output's stored size, whatever the pixels.
RECT ZoomPlacement(int32_t zoomMode, int cropW, int cropH, const RECT& o,
                   Ratio inSample = kSquarePixels, Ratio outSample = kSquarePixels);

// Decides the crop, border and scale steps for a picture of inW x inH taken from `crop` into
// the output rectangle `out`. A crop rectangle reaching outside the input frame is clamped to
// it; one left empty by the clamping stands for the whole frame. `inSample` is the shape of
// the input's pixels, `outSample` that of the output's (see ZoomPlacement).
VideoGeometry DecideVideoGeometry(int inW, int inH, const RECT& crop, const RECT& out,
                                  int32_t zoomMode, Ratio inSample = kSquarePixels,
                                  Ratio outSample = kSquarePixels);

}  // namespace zv

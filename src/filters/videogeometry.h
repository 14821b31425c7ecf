// Geometry of the video conversion: which part of the decoded picture is taken (crop), where it
// lands in the output frame (zoom mode, black bands) and whether it has to be rescaled.
// Decided once per output connection and reused for every picture.
#pragma once

#include "media/mediatype.h"

namespace zv {

enum ZoomMode : int32_t {
    kZoomKeepOriginal = 0,  // "Keep Original": the crop's own aspect
    kZoomFullScreen = 1,    // "Full Screen": stretch to the output frame
    kZoom16x9 = 2,          // "16:9"
    kZoom4x3 = 3,           // "4:3"
};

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

// The zoom placement of a cropW x cropH source inside output rectangle `o`.
RECT ZoomPlacement(int32_t zoomMode, int cropW, int cropH, const RECT& o);

// Decides the crop, border and scale steps for a picture of inW x inH taken from `crop` into
// the output rectangle `out`. A crop rectangle reaching outside the input frame is clamped to
// it; one left empty by the clamping stands for the whole frame.
VideoGeometry DecideVideoGeometry(int inW, int inH, const RECT& crop, const RECT& out,
                                  int32_t zoomMode);

}  // namespace zv

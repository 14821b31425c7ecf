// The per-picture work of the video conversion: crop, rescale or copy into a work picture,
// black bands, brightness, hue and saturation, and the copy into the output buffer.
//
// Pictures are planar 4:2:0, tightly packed: the luma plane, then two chroma planes of
// (w/2) x (h/2). The planes are processed in the order they are stored, so YV12 (Y, V, U)
// goes through unchanged in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/videoeffects.h"
#include "filters/videogeometry.h"
#include "media/com.h"

struct SwsContext;

namespace zv {

struct PictureEffects {
    int32_t brightness = kNeutralBrightness;
    int32_t hue = kNeutralHue;
    int32_t saturation = kNeutralSaturation;
};

// The three planes of a 4:2:0 picture in stored order (luma, then the two chroma planes) with
// their row strides in bytes.
struct PlanarPicture {
    const uint8_t* data[3] = {};
    int stride[3] = {};
};

// Bytes of a tightly packed 4:2:0 picture of w x h.
inline size_t PlanarPictureSize(int w, int h) {
    return size_t(w) * size_t(h) + 2 * size_t(w / 2) * size_t(h / 2);
}

class PicturePipeline {
  public:
    PicturePipeline() = default;
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;
    ~PicturePipeline();

    // Makes the scaler (when the geometry rescales) and the work picture for `g`; E_FAIL when
    // either cannot be made, E_INVALIDARG for an empty frame. Replaces any previous set-up.
    HRESULT Configure(const VideoGeometry& g);
    bool IsConfigured() const { return work_ != nullptr; }
    const VideoGeometry& Geometry() const { return g_; }

    // Bytes the output buffer needs at the given luma row width.
    size_t OutputSize(int outRowWidth) const;

    // Converts one input picture (PlanarPictureSize(inW, inH) bytes) into `out`, whose luma
    // rows are outRowWidth bytes apart and chroma rows outRowWidth / 2. E_FAIL when a buffer
    // is too small for the configured geometry.
    HRESULT Process(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, int outRowWidth,
                    const PictureEffects& fx);
    // The same from a picture of the configured input size held in planes of their own.
    HRESULT Process(const PlanarPicture& in, uint8_t* out, size_t outSize, int outRowWidth,
                    const PictureEffects& fx);

    // Whether Process would give back the input picture unchanged (no crop, scaling, bands or
    // effects, the same row width): the picture can then go on as it is.
    bool Untouched(int outRowWidth, const PictureEffects& fx) const;

  private:
    void Release();
    // Whether Process can make the picture in an output buffer of this row width.
    bool Direct(int outRowWidth) const;

    VideoGeometry g_;
    SwsContext* sws_ = nullptr;
    uint8_t* work_ = nullptr;  // av_malloc'd outW x outH picture
    TrigTables tables_;
};

}  // namespace zv

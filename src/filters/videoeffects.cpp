/*
 * Table-driven integer picture adjustments. TrigTables holds the sine and cosine for each whole
 * degree, which ApplyHueSaturation uses to rotate chroma pairs, while ApplyBrightness scales luma.
 */
#include "filters/videoeffects.h"

#include <algorithm>
#include <cmath>

namespace zv {

TrigTables::TrigTables() {
    for (int a = -180; a <= 180; ++a) {
        const double rad = a * 3.1415926 / 180;
        // Index a + 180 maps -180..180 onto 0..360.
        sin_[size_t(a + 180)] = int16_t(std::trunc(std::sin(rad) * 128));
        cos_[size_t(a + 180)] = int16_t(std::trunc(std::cos(rad) * 128));
    }
}

void ApplyBrightness(uint8_t* luma, size_t count, int32_t brightness) {
    for (size_t i = 0; i < count; ++i) {
        // Neutral 128 leaves Y unchanged. A value of 200 at gain 256 gives 400, limited to 255.
        const int32_t v = (int32_t(luma[i]) * brightness) >> 7;
        luma[i] = uint8_t(std::min(v, 255));
    }
}

void ApplyHueSaturation(uint8_t* first, uint8_t* second, size_t count, int32_t hue,
                        int32_t saturation, const TrigTables& tables) {
    const int32_t c = tables.Cos(hue);
    const int32_t s = tables.Sin(hue);
    for (size_t i = 0; i < count; ++i) {
        const int32_t a = int32_t(first[i]) - 128;
        const int32_t b = int32_t(second[i]) - 128;
        // At hue 0 and saturation 64, c is 128 and s is 0, so each sample comes back unchanged.
        const int32_t a1 = ((c * a) >> 7) + ((s * b) >> 7);
        const int32_t b1 = ((c * b) >> 7) - ((s * a) >> 7);
        first[i] = uint8_t(std::clamp(((a1 * saturation) >> 6) + 128, 0, 255));
        second[i] = uint8_t(std::clamp(((b1 * saturation) >> 6) + 128, 0, 255));
    }
}

}  // namespace zv

// Picture adjustments of the video conversion: a luma gain ("Brightness") and a chroma rotation
// and gain (the crop dialog's "Contrast" and "Saturation"), in integer arithmetic over
// precomputed 1/128 sine and cosine tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv {

inline constexpr int32_t kNeutralBrightness = 128;  // luma gain in 1/128 steps, 0..256
inline constexpr int32_t kNeutralHue = 0;           // chroma rotation in degrees, -180..180
inline constexpr int32_t kNeutralSaturation = 64;   // chroma gain in 1/64 steps, 0..128

// trunc(sin(a) * 128) and trunc(cos(a) * 128) for a = -180..180 degrees, the angle taken in
// radians as a * 3.1415926 / 180 (so sine at 90 degrees is 127, not 128).
class TrigTables {
  public:
    TrigTables();
    int16_t Sin(int degrees) const { return sin_[size_t(degrees + 180)]; }
    int16_t Cos(int degrees) const { return cos_[size_t(degrees + 180)]; }

  private:
    std::array<int16_t, 361> sin_{};
    std::array<int16_t, 361> cos_{};
};

// Y' = (Y * brightness) >> 7, limited to 255, over `count` luma samples.
void ApplyBrightness(uint8_t* luma, size_t count, int32_t brightness);

// Rotates and scales every chroma pair: first is the first stored chroma plane (V for YV12),
// second the other; both hold `count` samples. With c = cos(hue), s = sin(hue) from the tables:
//   A1 = ((c*A) >> 7) + ((s*B) >> 7),  B1 = ((c*B) >> 7) - ((s*A) >> 7)
//   first = ((A1 * saturation) >> 6) + 128,  second = ((B1 * saturation) >> 6) + 128
// with A = first - 128, B = second - 128, each result limited to 0..255.
void ApplyHueSaturation(uint8_t* first, uint8_t* second, size_t count, int32_t hue,
                        int32_t saturation, const TrigTables& tables);

}  // namespace zv

// Decodes the video stream of an output file picture by picture, for checks of what a player
// would show: each picture's time and its luma plane.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace convtest {

struct Picture {
    double time = 0;  // seconds, from the stream's time stamps
    int width = 0, height = 0;
    const uint8_t* y = nullptr;  // luma plane
    int stride = 0;

    // Mean luma of the rectangle [x0, x1) x [y0, y1).
    double MeanY(int x0, int y0, int x1, int y1) const;
    double MeanY() const { return MeanY(0, 0, width, height); }
};

// Calls `visit` for every decoded picture in presentation order; false (with *error) when
// the file or its video cannot be opened.
bool ForEachPicture(const std::string& path, const std::function<void(const Picture&)>& visit,
                    std::string* error = nullptr);

// The frame code burnt into the authored test pictures: 16 cells of 32 x 32 at y 32..63,
// x 96 + 32 i of the 720 x 480 source; cell i white when bit 15 - i of the frame's index is
// set. `sx`, `sy` map source pixels to the picture (scale and offset).
int ReadFrameCode(const Picture& p, double sx, double sy, double ox = 0, double oy = 0);

}  // namespace convtest

namespace convtest {

// The first channel of an output file's audio (its `stream`-th audio stream, 0 for the first),
// decoded to float, with its rate and the time of its first sample. Empty when the file has no
// such audio.
struct Sound {
    int rate = 0;
    double start = 0;
    std::vector<float> samples;

    // Frequency of a steady tone between `from` and `to` seconds, from its zero crossings.
    double ToneHz(double from, double to) const;
    // Largest absolute sample.
    double Peak() const;
};
Sound DecodeSound(const std::string& path, int stream = 0);

}  // namespace convtest

// DVD linear PCM: big-endian samples of 16, 20 or 24 bits as the DVD-Video format stores them
// (the splitter has already removed the 3-byte audio frame header), to interleaved native
// signed 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

class LpcmUnpacker {
  public:
    // False for a layout the format does not have.
    bool Configure(int channels, int bitsPerSample);
    int Channels() const { return channels_; }
    int Bits() const { return bits_; }
    // Bytes of one group: 16-bit samples are stored one frame at a time; 20- and 24-bit
    // samples two frames at a time, first the high 16 bits of all samples of both frames, then
    // their low bits (one byte per sample for 24 bits, one nibble for 20 bits).
    size_t GroupBytes() const;
    int GroupFrames() const { return bits_ == 16 ? 1 : 2; }

    // Unpacks every whole group of `data` (with the bytes held back from the previous call
    // in front) and appends the frames to `out`; keeps the bytes of an incomplete group.
    // Returns the frames appended.
    size_t Unpack(const uint8_t* data, size_t size, std::vector<int16_t>& out);
    size_t HeldBytes() const { return held_.size(); }
    void Reset() { held_.clear(); }

  private:
    void UnpackGroup(const uint8_t* g, int16_t* out) const;

    int channels_ = 0, bits_ = 0;
    std::vector<uint8_t> held_;
};

}  // namespace zv

// The sound path of the audio conversion: rate and channel conversion of interleaved signed
// 16-bit PCM (libswresample), the byte ring that re-cuts the stream into output buffers, and
// the volume gain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwrContext;

namespace zv {

// Converts interleaved S16 between channel counts and rates. The output buffer grows to the
// largest input it is given, so no input is ever cut short.
class PcmResampler {
  public:
    PcmResampler() = default;
    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;
    ~PcmResampler();

    // False when the conversion cannot be set up (counts or rates out of range).
    bool Open(int outChannels, int inChannels, int outRate, int inRate);
    void Close();
    bool IsOpen() const { return swr_ != nullptr; }

    // Converts `frames` input frames; returns the output frames now in Output() (possibly 0:
    // the filter keeps a few frames back), or -1 on failure.
    int Convert(const int16_t* in, int frames);
    // Returns the frames still held back by the filter (at end of stream).
    int Drain();
    const uint8_t* Output() const { return out_.data(); }
    int OutputChannels() const { return outChannels_; }

  private:
    int Run(const uint8_t* in, int frames);

    SwrContext* swr_ = nullptr;
    int outChannels_ = 0, inChannels_ = 0, outRate_ = 0, inRate_ = 0;
    std::vector<uint8_t> out_;
};

// A fixed-size byte ring (FIFO). Writes accept at most the free space.
class ByteRing {
  public:
    explicit ByteRing(size_t capacity) : buf_(capacity) {}
    size_t Capacity() const { return buf_.size(); }
    size_t Fill() const { return fill_; }
    size_t Free() const { return buf_.size() - fill_; }
    // Copies min(n, Free()) bytes in; returns how many.
    size_t Write(const uint8_t* p, size_t n);
    // Copies min(n, Fill()) bytes out; returns how many.
    size_t Read(uint8_t* p, size_t n);
    void Clear() { rd_ = wr_ = fill_ = 0; }

  private:
    std::vector<uint8_t> buf_;
    size_t rd_ = 0, wr_ = 0, fill_ = 0;
};

// s' = (s * volume + 128) >> 8, limited to -32768..32767, for `count` samples.
void ApplyVolume(int16_t* samples, size_t count, int32_t volume);

}  // namespace zv

/*
 * Turns DVD LPCM bytes into interleaved 16-bit samples one group at a time. Configure sets the
 * channel count and bit depth and drops any held bytes. Unpack first completes a partial group
 * held from the previous call, then decodes the whole groups and keeps the tail. Until Configure
 * succeeds, Unpack returns zero.
 */
#include "decoders/lpcm.h"

#include <algorithm>

namespace zv {

bool LpcmUnpacker::Configure(int channels, int bitsPerSample) {
    if (channels < 1 || channels > 8) return false;
    if (bitsPerSample != 16 && bitsPerSample != 20 && bitsPerSample != 24) return false;
    channels_ = channels;
    bits_ = bitsPerSample;
    held_.clear();
    return true;
}

size_t LpcmUnpacker::GroupBytes() const {
    // Two frames of 20-bit samples take 2 * channels * 20 / 8 = 5 * channels bytes.
    return bits_ == 16 ? size_t(channels_) * 2 : size_t(channels_) * 2 * size_t(bits_) / 8;
}

void LpcmUnpacker::UnpackGroup(const uint8_t* g, int16_t* out) const {
    // The high 16 bits of each sample come first, in frame order; the low bits that follow
    // are dropped in the reduction to 16 bits.
    const int samples = channels_ * GroupFrames();
    // For 20- and 24-bit groups only the first 2 * samples bytes are read, which are the high
    // halves.
    for (int i = 0; i < samples; ++i)
        out[i] = int16_t(uint16_t(g[2 * i] << 8 | g[2 * i + 1]));
}

size_t LpcmUnpacker::Unpack(const uint8_t* data, size_t size, std::vector<int16_t>& out) {
    if (channels_ == 0) return 0;
    const size_t group = GroupBytes();
    const size_t perGroup = size_t(channels_) * GroupFrames();
    size_t frames = 0;
    // Example with 2 channels at 24 bits, so a group is 12 bytes: with 5 bytes held and a 10-byte
    // payload, 7 are taken and one group is unpacked, and the 3 bytes left form no whole group and
    // are held.
    if (!held_.empty()) {
        const size_t take = std::min(group - held_.size(), size);
        held_.insert(held_.end(), data, data + take);
        data += take;
        size -= take;
        // A payload too short to complete the held group appends nothing; the bytes stay held.
        if (held_.size() < group) return 0;
        const size_t at = out.size();
        out.resize(at + perGroup);
        UnpackGroup(held_.data(), out.data() + at);
        frames += size_t(GroupFrames());
        held_.clear();
    }
    const size_t groups = size / group;
    const size_t at = out.size();
    out.resize(at + groups * perGroup);
    for (size_t i = 0; i < groups; ++i)
        UnpackGroup(data + i * group, out.data() + at + i * perGroup);
    frames += groups * size_t(GroupFrames());
    held_.assign(data + groups * group, data + size);
    return frames;
}

}  // namespace zv

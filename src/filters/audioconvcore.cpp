/*
 * Wraps a libswresample context for interleaved signed 16-bit conversion, plus a fixed-size byte
 * FIFO and a gain routine. Convert and Drain share Run, which sizes the output vector and leaves
 * the frames there for Output(). ByteRing keeps read and write offsets with a fill count, so a
 * full ring and an empty one differ.
 */
#include "filters/audioconvcore.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/channellayout.h"

namespace zv {

PcmResampler::~PcmResampler() {
    Close();
}

void PcmResampler::Close() {
    swr_free(&swr_);
}

bool PcmResampler::Open(int outChannels, int inChannels, int outRate, int inRate) {
    Close();
    if (outChannels < 1 || outChannels > 64 || inChannels < 1 || inChannels > 64) return false;
    if (outRate < 1 || inRate < 1) return false;
    ChannelLayout outLayout(outChannels), inLayout(inChannels);
    int err = swr_alloc_set_opts2(&swr_, outLayout.get(), AV_SAMPLE_FMT_S16, outRate,
                                  inLayout.get(), AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
    if (err < 0 || !swr_) return false;
    // A 16-tap polyphase filter with 2^10 phases and cut-off at 0.8 of Nyquist, no
    // interpolation between phases.
    av_opt_set_int(swr_, "filter_size", 16, 0);
    // The options and the mix matrix must be set before swr_init, which reads them.
    av_opt_set_int(swr_, "phase_shift", 10, 0);
    av_opt_set_int(swr_, "linear_interp", 0, 0);
    av_opt_set_double(swr_, "cutoff", 0.8, 0);
    // Mono and stereo convert as a copy to both sides and as the average of both sides.
    if (outChannels == 2 && inChannels == 1) {
        const double m[2] = {1.0, 1.0};
        // The last argument is the stride between output rows: mono to stereo has two rows of one
        // coefficient each, stereo to mono one row of two, so a left 1000 and right 2000 give
        // 1500.
        swr_set_matrix(swr_, m, 1);
    } else if (outChannels == 1 && inChannels == 2) {
        const double m[2] = {0.5, 0.5};
        swr_set_matrix(swr_, m, 2);
    }
    if (swr_init(swr_) < 0) {
        Close();
        return false;
    }
    outChannels_ = outChannels;
    inChannels_ = inChannels;
    outRate_ = outRate;
    inRate_ = inRate;
    return true;
}

int PcmResampler::Run(const uint8_t* in, int frames) {
    if (!swr_) return -1;
    // The bound covers the new frames plus any held back; a bound of 1100 stereo frames sizes out_
    // to 4400 bytes, and out_ only grows.
    const int cap = swr_get_out_samples(swr_, frames);
    if (cap < 0) return -1;
    const size_t need = size_t(cap) * size_t(outChannels_) * 2;
    if (out_.size() < need) out_.resize(need);
    uint8_t* outp = out_.data();
    const uint8_t* inp = in;
    // A null input makes swr_convert flush what it holds, which Drain relies on.
    const int n = swr_convert(swr_, &outp, cap, in ? &inp : nullptr, frames);
    return n < 0 ? -1 : n;
}

int PcmResampler::Convert(const int16_t* in, int frames) {
    if (frames <= 0) return 0;
    return Run(reinterpret_cast<const uint8_t*>(in), frames);
}

int PcmResampler::Drain() {
    return Run(nullptr, 0);
}

size_t ByteRing::Write(const uint8_t* p, size_t n) {
    n = std::min(n, Free());
    if (n == 0) return 0;
    const size_t cap = buf_.size();
    // With capacity 8, wr_ 6 and 4 bytes, two go to the end, two go to the start, and wr_ becomes
    // 2.
    size_t first = std::min(n, cap - wr_);
    std::memcpy(buf_.data() + wr_, p, first);
    std::memcpy(buf_.data(), p + first, n - first);
    wr_ = (wr_ + n) % cap;
    fill_ += n;
    return n;
}

size_t ByteRing::Read(uint8_t* p, size_t n) {
    n = std::min(n, fill_);
    if (n == 0) return 0;
    const size_t cap = buf_.size();
    size_t first = std::min(n, cap - rd_);
    std::memcpy(p, buf_.data() + rd_, first);
    std::memcpy(p + first, buf_.data(), n - first);
    rd_ = (rd_ + n) % cap;
    fill_ -= n;
    return n;
}

void ApplyVolume(int16_t* samples, size_t count, int32_t volume) {
    for (size_t i = 0; i < count; ++i) {
        // Adding 128 rounds: 1000 at volume 128 gives 500, and 20000 at volume 512 gives 40000,
        // clamped to 32767.
        const int64_t v = (int64_t(samples[i]) * volume + 128) >> 8;
        samples[i] = int16_t(std::clamp<int64_t>(v, -32768, 32767));
    }
}

}  // namespace zv

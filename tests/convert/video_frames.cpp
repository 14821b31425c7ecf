/*
 * Decodes a media file with libavformat and libavcodec into per-picture views (time, luma plane)
 * and first-channel float audio, and measures them: mean luma of a rectangle, a 16-bit code read
 * from bright cells, tone frequency and peak level. ForEachPicture and DecodeSound follow the same
 * steps: open the input, pick a stream, open its decoder, send each packet of that stream and
 * drain every ready frame, then flush with a null packet and drain again. A Picture handed to
 * `visit` points into the decoder's frame, so it is valid only during the callback.
 */
#include "video_frames.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace convtest {

// The rectangle is clipped to the picture, and an empty or fully outside rectangle returns 0
// instead of dividing by zero.
double Picture::MeanY(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    int64_t n = 0;
    for (int r = std::max(0, y0); r < std::min(height, y1); ++r)
        for (int c = std::max(0, x0); c < std::min(width, x1); ++c) {
            sum += y[size_t(r) * size_t(stride) + size_t(c)];
            ++n;
        }
    return n ? sum / double(n) : 0;
}

// Cell i's centre is at source (112 + 32 i, 48), and its mean is taken over a box of about 16 x 16
// source pixels, scaled. With sx = sy = 1, cell 0 spans x 104..120 and y 40..56. Cell 0 becomes
// the most significant bit, and a mean above 128 reads as 1.
int ReadFrameCode(const Picture& p, double sx, double sy, double ox, double oy) {
    int code = 0;
    for (int i = 0; i < 16; ++i) {
        const double cx = 96 + 32 * i + 16, cy = 48;
        const int x = int(ox + cx * sx), yy = int(oy + cy * sy);
        const int hx = std::max(1, int(8 * sx)), hy = std::max(1, int(8 * sy));
        const double m = p.MeanY(x - hx, yy - hy, x + hx, yy + hy);
        code = code * 2 + (m > 128 ? 1 : 0);
    }
    return code;
}

bool ForEachPicture(const std::string& path, const std::function<void(const Picture&)>& visit,
                    std::string* error) {
    // Returning false lets every check end with `return fail(...)`; `error` may be null.
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return fail("cannot open " + path);
    // The guard closes the input on every early return below.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> fguard(
        fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(fmt, nullptr) < 0) return fail("no stream information");
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) return fail("no video stream");
    AVStream* st = fmt->streams[vi];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return fail("no decoder");
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> cguard(
        ctx, [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(ctx, st->codecpar);
    // Setting the packet time base lets the decoder fill best_effort_timestamp in the stream's
    // units.
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, dec, nullptr) < 0) return fail("cannot open the decoder");

    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Runs after every packet and after the flush, and takes out all frames that are ready.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            Picture p;
            const int64_t ts = frame->best_effort_timestamp;
            // A missing stamp becomes 0 s. For example, 90000 in a 1/90000 time base gives 1.0 s.
            p.time = ts == AV_NOPTS_VALUE ? 0 : double(ts) * av_q2d(st->time_base);
            p.width = frame->width;
            p.height = frame->height;
            // Only plane 0 is exposed, and av_frame_unref below releases it once visit returns.
            p.y = frame->data[0];
            p.stride = frame->linesize[0];
            visit(p);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi) {
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    // A null packet starts draining, so the decoder releases the pictures it was still holding for
    // reordering.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return true;
}

}  // namespace convtest

extern "C" {
#include <libswresample/swresample.h>
}

namespace convtest {

// The window is clipped to the samples and needs more than two of them. Each cycle crosses zero
// twice: at a rate of 48000, a 1 s window with 880 crossings gives 440 Hz.
double Sound::ToneHz(double from, double to) const {
    const auto a = size_t(std::max(0.0, (from - start) * rate));
    const auto b = std::min(samples.size(), size_t(std::max(0.0, (to - start) * rate)));
    if (b <= a + 2) return 0;
    int crossings = 0;
    for (size_t i = a + 1; i < b; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    return crossings / 2.0 / (double(b - a) / rate);
}

// Returns 0 when there are no samples.
double Sound::Peak() const {
    double m = 0;
    for (float s : samples)
        m = std::max(m, double(std::fabs(s)));
    return m;
}

Sound DecodeSound(const std::string& path, int stream) {
    Sound out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> fguard(
        fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(fmt, nullptr) < 0) return out;
    int ai = -1;
    // k counts audio streams only, so `stream` indexes among the audio streams, not among all
    // streams.
    for (unsigned i = 0, k = 0; i < fmt->nb_streams && ai < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(k++) == stream)
            ai = int(i);
    if (ai < 0) return out;
    AVStream* st = fmt->streams[ai];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> cguard(
        ctx, [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, dec, nullptr) < 0) return out;
    SwrContext* swr = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool first = true;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // The converter is built once, from the first frame's layout, format and rate, and
            // only changes the sample format to interleaved float. Later frames are assumed to
            // keep those parameters.
            if (!swr) {
                swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate,
                                    &frame->ch_layout, AVSampleFormat(frame->format),
                                    frame->sample_rate, 0, nullptr);
                swr_init(swr);
                out.rate = frame->sample_rate;
            }
            // The start time comes from the first decoded frame only.
            if (first) {
                const int64_t ts = frame->best_effort_timestamp;
                out.start = ts == AV_NOPTS_VALUE ? 0 : double(ts) * av_q2d(st->time_base);
                first = false;
            }
            const int ch = frame->ch_layout.nb_channels;
            std::vector<float> buf(size_t(frame->nb_samples) * size_t(ch) + 64);
            uint8_t* o[1] = {reinterpret_cast<uint8_t*>(buf.data())};
            const int n =
                swr_convert(swr, o, frame->nb_samples,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            // Keeps channel 0 only: in interleaved output its sample i is at index i * ch.
            for (int i = 0; i < n; ++i)
                out.samples.push_back(buf[size_t(i) * size_t(ch)]);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == ai) {
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    // The flush returns the decoder's last frames before the resampler is freed.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    return out;
}

}  // namespace convtest

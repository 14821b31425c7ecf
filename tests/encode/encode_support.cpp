/*
 * Builds synthetic test input and inspects encoded output. MovingPicture and Tone make Y, V, U
 * pictures and S16 tone samples whose content depends only on their index, so any run can be
 * regenerated. Probe opens a file with libavformat and sets up one Decoder per stream. It sends
 * each packet to its stream's decoder, drains the decoded frames into that stream's StreamReport,
 * and finally flushes every decoder with a null packet. Per-stream arrays indexed by stream number
 * carry timing and audio-scan state between drains. AudioFramingOf opens an encoder only to read
 * its frame size and priming, and TempDir and FileExists handle the file system.
 */
#include "encode_support.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace enctest {

// The buffer holds the Y plane, then V, then U, each chroma plane being (w/2) x (h/2); for 320 x
// 240 that is 76800 + 2 x 19200 = 115200 bytes, i.e. w*h*3/2.
std::vector<uint8_t> MovingPicture(int w, int h, int index) {
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> pic(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* y = pic.data();
    uint8_t* v = y + size_t(w) * h;
    uint8_t* u = v + size_t(cw) * ch;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[size_t(r) * w + c] = uint8_t(32 + (r + c + 4 * index) % 192);
    const int side = std::max(8, h / 6);
    // The max(1, ...) keeps the modulo divisor positive when the square is as wide as the frame;
    // for 320 x 240 the side is 40 and the square's left edge runs over (index*7) % 280.
    const int bx = (index * 7) % std::max(1, w - side), by = (index * 3) % std::max(1, h - side);
    for (int r = by; r < by + side; ++r)
        for (int c = bx; c < bx + side; ++c)
            y[size_t(r) * w + c] = 235;
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            // V lies in 96..159 and U in 97..160, so the two planes stay distinguishable for
            // plane-order checks.
            v[size_t(r) * cw + c] = uint8_t(96 + (r + index) % 64);
            u[size_t(r) * cw + c] = uint8_t(160 - (c + index) % 64);
        }
    return pic;
}

std::vector<int16_t> Tone(int sampleRate, int channels, int64_t first, int64_t n) {
    std::vector<int16_t> pcm(size_t(n) * channels);
    for (int64_t i = 0; i < n; ++i) {
        // Time comes from the absolute sample index first + i, so consecutive calls continue the
        // sine without a phase jump.
        const double t = double(first + i) / sampleRate;
        const auto s = int16_t(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * t)));
        for (int c = 0; c < channels; ++c)
            pcm[size_t(i) * channels + c] = s;
    }
    return pcm;
}

// Returns the first stream of that type, or nullptr; the pointer stays valid only while `streams`
// is not resized.
const StreamReport* FileReport::Find(const std::string& type) const {
    for (const auto& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

namespace {

struct Decoder {
    AVCodecContext* ctx = nullptr;
    SwrContext* swr = nullptr;  // to packed float, for the level scan
    ~Decoder() {
        avcodec_free_context(&ctx);
        swr_free(&swr);
    }
};

struct AudioScan {
    // Starting at 1 s of quiet makes the very first audible sample count as an onset.
    double quietRun = 1.0;  // seconds of quiet before the current position
    double windowSum = 0;
    int windowCount = 0;
};

// Only the first channel is inspected, after conversion to float where the tone peaks at
// 16384/32768 = 0.5, so the 0.05 threshold is a tenth of the tone. Window sums carry over between
// frames through `scan`.
void ScanAudio(StreamReport& r, AudioScan& scan, Decoder& d, const AVFrame* f, double t0) {
    // The converter is made on the first frame, from that frame's layout, rate and format, and
    // reused for later frames.
    if (!d.swr) {
        auto* layout = const_cast<AVChannelLayout*>(&f->ch_layout);
        swr_alloc_set_opts2(&d.swr, layout, AV_SAMPLE_FMT_FLT, f->sample_rate, layout,
                            AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        swr_init(d.swr);
    }
    const int ch = f->ch_layout.nb_channels;
    std::vector<float> buf(size_t(f->nb_samples) * ch + 64);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
    const int n = swr_convert(d.swr, out, f->nb_samples,
                              const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    // Ten-millisecond windows: 480 samples at 48 kHz, 441 at 44.1 kHz.
    const int window = std::max(1, f->sample_rate / 100);
    for (int i = 0; i < n; ++i) {
        const double v = std::fabs(buf[size_t(i) * ch]);
        const double t = t0 + double(i) / f->sample_rate;
        scan.windowSum += v;
        if (++scan.windowCount == window) {
            r.audioLevels.push_back(scan.windowSum / window);
            scan.windowSum = 0;
            scan.windowCount = 0;
        }
        if (v > 0.05) {
            if (r.firstAudible < 0) r.firstAudible = t;
            r.lastAudible = t;
            // An onset needs at least 50 ms of accumulated quiet, e.g. 2400 sub-threshold samples
            // at 48 kHz.
            if (scan.quietRun >= 0.05) r.onsets.push_back(t);
            scan.quietRun = 0;
        } else {
            scan.quietRun += 1.0 / f->sample_rate;
        }
    }
}

}  // namespace

FileReport Probe(const std::string& path) {
    FileReport rep;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        rep.error = "cannot open " + path;
        return rep;
    }
    // Closes the input on every return path after a successful open.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
        fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        rep.error = "no stream information";
        return rep;
    }
    rep.opened = true;
    rep.container = fmt->iformat->name;
    std::vector<std::unique_ptr<Decoder>> decs;
    std::vector<AudioScan> scans(fmt->nb_streams);
    std::vector<double> lastEnd(fmt->nb_streams, 0);
    std::vector<bool> started(fmt->nb_streams, false);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        StreamReport r;
        auto d = std::make_unique<Decoder>();
        const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
        r.type = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                 : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                                  : "other";
        r.codec = avcodec_get_name(st->codecpar->codec_id);
        // Without a usable decoder, ctx stays null (or the failed open is counted), and the read
        // loop skips that stream's packets.
        if (dec) {
            d->ctx = avcodec_alloc_context3(dec);
            avcodec_parameters_to_context(d->ctx, st->codecpar);
            d->ctx->pkt_timebase = st->time_base;
            if (avcodec_open2(d->ctx, dec, nullptr) < 0) ++r.decodeErrors;
        } else {
            ++r.decodeErrors;
        }
        r.width = st->codecpar->width;
        r.height = st->codecpar->height;
        r.frameRate = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
        // Falls back to r_frame_rate when the average rate is unknown.
        if (r.frameRate == 0 && st->r_frame_rate.den) r.frameRate = av_q2d(st->r_frame_rate);
        r.sampleRate = st->codecpar->sample_rate;
        r.channels = st->codecpar->ch_layout.nb_channels;
        rep.streams.push_back(r);
        decs.push_back(std::move(d));
    }

    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](unsigned i) {
        StreamReport& r = rep.streams[i];
        Decoder& d = *decs[i];
        AVStream* st = fmt->streams[i];
        for (;;) {
            int ret = avcodec_receive_frame(d.ctx, frame);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            if (ret < 0) {
                ++r.decodeErrors;
                return;
            }
            if (frame->decode_error_flags) ++r.decodeErrors;
            const int64_t ts = frame->best_effort_timestamp;
            // A frame without a timestamp is placed at the end of the previous frame of its
            // stream.
            const double t = ts == AV_NOPTS_VALUE ? lastEnd[i] : ts * av_q2d(st->time_base);
            if (!started[i]) {
                started[i] = true;
                r.start = t;
            }
            if (r.type == "video") {
                // Measured on the first picture only; the chroma loops assume planes of half width
                // and half height.
                if (r.frames == 0) {
                    double su = 0, sv = 0;
                    const int cw = frame->width / 2, chh = frame->height / 2;
                    for (int y = 0; y < chh; ++y)
                        for (int x = 0; x < cw; ++x) {
                            su += frame->data[1][y * frame->linesize[1] + x];
                            sv += frame->data[2][y * frame->linesize[2] + x];
                        }
                    r.meanU = su / (double(cw) * chh);
                    r.meanV = sv / (double(cw) * chh);
                    const AVRational sar = av_guess_sample_aspect_ratio(fmt, st, frame);
                    av_reduce(&r.sarNum, &r.sarDen, sar.num, sar.den, INT32_MAX);
                }
                // Only key pictures among the first 200 decoded frames are recorded, in decode
                // order.
                if ((frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I) && r.frames < 200)
                    r.keyFrames.push_back(int(r.frames));
                ++r.frames;
                const double period = r.frameRate > 0 ? 1.0 / r.frameRate : 0;
                // At 25 fps a last frame at 1.96 s gives lastEnd 2.0, so a stream starting at 0
                // lasts 2.0 s.
                lastEnd[i] = std::max(lastEnd[i], t + period);
                r.duration = lastEnd[i] - r.start;
            } else if (r.type == "audio") {
                ScanAudio(r, scans[i], d, frame, t);
                r.samples += frame->nb_samples;
                lastEnd[i] = t + double(frame->nb_samples) / frame->sample_rate;
                // Audio duration counts decoded samples, not timestamps, so gaps in timestamps
                // don't change it.
                r.duration = double(r.samples) / frame->sample_rate;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        const unsigned i = unsigned(pkt->stream_index);
        // Packets of streams added after stream info, or without a decoder, are dropped.
        if (i < decs.size() && decs[i]->ctx) {
            if (avcodec_send_packet(decs[i]->ctx, pkt) < 0) ++rep.streams[i].decodeErrors;
            drain(i);
        }
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < decs.size(); ++i) {
        if (!decs[i]->ctx) continue;
        // A null packet puts the decoder into draining mode so that frames it still holds come out
        // before EOF.
        avcodec_send_packet(decs[i]->ctx, nullptr);
        drain(i);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return rep;
}

AudioFraming AudioFramingOf(const std::string& encoder, int rate, int channels, int bitRate) {
    AudioFraming f;
    const AVCodec* c = avcodec_find_encoder_by_name(encoder.c_str());
    if (!c) return f;
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    // Uses the encoder's first listed sample format, falling back to S16 when it lists none.
    ctx->sample_fmt = c->sample_fmts ? c->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->bit_rate = bitRate;
    ctx->time_base = {1, rate};
    if (avcodec_open2(ctx, c, nullptr) >= 0) {
        // frame_size and initial_padding are only known after a successful open; otherwise both
        // stay 0.
        f.frameSize = ctx->frame_size;
        f.priming = ctx->initial_padding;
    }
    avcodec_free_context(&ctx);
    return f;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-encode-XXXXXX").string();
    // mkdtemp fills in the XXXXXX; on failure path_ stays empty and the destructor removes
    // nothing.
    if (char* p = mkdtemp(tmpl.data())) path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool FileExists(const std::string& path) {
    struct stat st;
    // True for any existing entry, a directory included.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace enctest

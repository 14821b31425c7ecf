#include "encode/audioframer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/guids.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zv {

namespace {

AVCodecID ParserCodec(AudioCoding coding) {
    switch (coding) {
        case AudioCoding::Ac3:
            return AV_CODEC_ID_AC3;
        case AudioCoding::Dts:
            return AV_CODEC_ID_DTS;
        case AudioCoding::Mpeg:
            return AV_CODEC_ID_MP2;  // the MPEG audio parser takes layers I to III
        case AudioCoding::Lpcm:
            break;
    }
    return AV_CODEC_ID_NONE;
}

// Whether a frame the parser cut begins as a frame of the coding does: bytes before the first
// sync word (a frame cut off where reading began) come out as a "frame" of their own.
bool StartsWithSync(AudioCoding coding, const uint8_t* p, int size) {
    if (size < 4) return false;
    const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    switch (coding) {
        case AudioCoding::Ac3:
            return (w >> 16) == 0x0B77;
        case AudioCoding::Dts:
            // The core frame's sync word, big-endian (as a DVD carries it) or in the 14-bit
            // and little-endian forms.
            return w == 0x7FFE8001 || w == 0x1FFFE800 || w == 0xFE7F0180 || w == 0xFF1F00E8;
        case AudioCoding::Mpeg:
            return (w >> 21) == 0x7FF;
        case AudioCoding::Lpcm:
            break;
    }
    return false;
}

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

}  // namespace

struct AudioFramer::Parser {
    std::unique_ptr<AVCodecContext, ContextDeleter> ctx;
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser;
    std::vector<uint8_t> padded;  // the payload with the margin libavcodec reads past its end
};

AudioFramer::AudioFramer() = default;
AudioFramer::~AudioFramer() = default;

bool AudioFramer::Reset(AudioCoding coding) {
    p_.reset();
    coding_ = coding;
    Flush();
    const AVCodecID id = ParserCodec(coding);
    if (id == AV_CODEC_ID_NONE) return false;
    auto p = std::make_unique<Parser>();
    p->ctx.reset(avcodec_alloc_context3(nullptr));
    p->parser.reset(av_parser_init(id));
    if (!p->ctx || !p->parser) return false;
    p->ctx->codec_type = AVMEDIA_TYPE_AUDIO;
    p->ctx->codec_id = id;
    p_ = std::move(p);
    return true;
}

bool AudioFramer::IsOpen() const {
    return p_ != nullptr;
}

void AudioFramer::Flush() {
    waiting_.clear();
    waitingSamples_ = 0;
    anchor_ = INVALID_TIME;
    samplesSinceAnchor_ = 0;
    anchorRate_ = 0;
    if (p_) {
        const AVCodecID id = AVCodecID(p_->ctx->codec_id);
        p_->parser.reset(av_parser_init(id == AV_CODEC_ID_NONE ? ParserCodec(coding_) : id));
    }
}

void AudioFramer::Push(const uint8_t* data, size_t size, REFERENCE_TIME start, const Sink& sink) {
    if (!p_ || !p_->parser || (!data && size)) return;
    p_->padded.assign(data, data + size);
    p_->padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* in = p_->padded.data();
    int64_t pts = start == INVALID_TIME ? AV_NOPTS_VALUE : start;
    while (size > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int chunk = size > size_t(INT32_MAX) ? INT32_MAX : int(size);
        const int used = av_parser_parse2(p_->parser.get(), p_->ctx.get(), &out, &outSize, in,
                                          chunk, pts, AV_NOPTS_VALUE, 0);
        if (used < 0) return;
        in += used;
        size -= size_t(used);
        pts = AV_NOPTS_VALUE;  // the stamp goes with the first frame that starts in this payload
        if (outSize > 0) Emit(out, outSize, p_->parser->pts, sink);
        if (used == 0 && outSize == 0) break;
    }
}

void AudioFramer::Drain(const Sink& sink) {
    if (!p_ || !p_->parser) return;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(p_->parser.get(), p_->ctx.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    // What the parser still held may be the beginning of a frame that the stream cut off:
    // only a frame as long as the whole ones goes out.
    if (outSize > 0 && outSize >= smallestFrame_) Emit(out, outSize, p_->parser->pts, sink);
    Flush();
}

void AudioFramer::Emit(const uint8_t* data, int size, int64_t pts, const Sink& sink) {
    if (!StartsWithSync(coding_, data, size)) return;
    const AVCodecContext* c = p_->ctx.get();
    const int rate = c->sample_rate;
    const int samples = p_->parser->duration;
    if (rate <= 0 || samples <= 0) return;  // no header read: nothing to time it by
    // A stamp restarts the time line when it is the first, the rate changed, or it lies
    // further from where the frames have run to than multiplexing jitter would put it.
    if (pts != AV_NOPTS_VALUE) {
        const REFERENCE_TIME running = anchor_ == INVALID_TIME || anchorRate_ != rate
                                           ? INVALID_TIME
                                           : anchor_ + samplesSinceAnchor_ * 10000000 / anchorRate_;
        if (running == INVALID_TIME || std::llabs(pts - running) >= kMaxDrift) {
            anchor_ = pts;
            samplesSinceAnchor_ = 0;
            anchorRate_ = rate;
        }
    }
    if (smallestFrame_ == 0 || size < smallestFrame_) smallestFrame_ = size;
    CodedFrame f;
    f.data = data;
    f.size = size_t(size);
    f.codecId = c->codec_id;
    f.sampleRate = rate;
    f.channels = c->ch_layout.nb_channels;
    f.samples = samples;
    if (anchor_ == INVALID_TIME) {
        // Before the stream's first stamp: kept until it comes (a second of sound at most).
        Waiting w{std::vector<uint8_t>(data, data + size), f};
        waiting_.push_back(std::move(w));
        waitingSamples_ += samples;
        while (!waiting_.empty() && waitingSamples_ > rate) {
            waitingSamples_ -= waiting_.front().frame.samples;
            waiting_.erase(waiting_.begin());
        }
        return;
    }
    if (!waiting_.empty()) {
        // The frames that waited run up to this one without a gap.
        std::vector<Waiting> waiting;
        waiting.swap(waiting_);
        REFERENCE_TIME t = anchor_ - waitingSamples_ * 10000000 / rate;
        waitingSamples_ = 0;
        for (Waiting& w : waiting) {
            w.frame.data = w.bytes.data();
            w.frame.start = t;
            t += REFERENCE_TIME(w.frame.samples) * 10000000 / w.frame.sampleRate;
            w.frame.stop = t;
            sink(w.frame);
        }
    }
    if (rate != anchorRate_) {
        // Another rate without a stamp: go on from where the frames have run to.
        anchor_ += samplesSinceAnchor_ * 10000000 / anchorRate_;
        samplesSinceAnchor_ = 0;
        anchorRate_ = rate;
    }
    f.start = anchor_ + samplesSinceAnchor_ * 10000000 / rate;
    samplesSinceAnchor_ += samples;
    f.stop = anchor_ + samplesSinceAnchor_ * 10000000 / rate;
    sink(f);
}

}  // namespace zv

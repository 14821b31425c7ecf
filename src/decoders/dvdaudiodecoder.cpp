#include "decoders/dvdaudiodecoder.h"

#include <algorithm>
#include <cstdlib>

#include "media/audiocoding.h"
#include "media/guids.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace zv {

namespace {

// The coding of a splitter audio type that describes its sound; nothing otherwise.
std::optional<AudioCoding> KindOf(const CMediaType& mt) {
    if (!mt.WaveFormat()) return std::nullopt;
    return CodingOfType(mt);
}

AVCodecID MpegCodec(const CMediaType& mt) {
    const WAVEFORMATEX* wfx = mt.WaveFormat();
    if (wfx->wFormatTag == WAVE_FORMAT_MPEGLAYER3 || mt.subtype == MEDIASUBTYPE_MP3)
        return AV_CODEC_ID_MP3;
    if (const auto* m = mt.FormatAs<MPEG1WAVEFORMAT>(); m && wfx->cbSize >= 22) {
        if (m->fwHeadLayer == ACM_MPEG_LAYER1) return AV_CODEC_ID_MP1;
        if (m->fwHeadLayer == ACM_MPEG_LAYER3) return AV_CODEC_ID_MP3;
    }
    return AV_CODEC_ID_MP2;
}

}  // namespace

bool DvdAudioDecoder::IsSupportedType(const CMediaType& mt) {
    const auto k = KindOf(mt);
    if (!k) return false;
    const WAVEFORMATEX* wfx = mt.WaveFormat();
    if (*k == AudioCoding::Lpcm) {
        LpcmUnpacker probe;
        return wfx->nSamplesPerSec > 0 && probe.Configure(wfx->nChannels, wfx->wBitsPerSample);
    }
    return true;
}

PcmFormat DvdAudioDecoder::AnnouncedFormat(const CMediaType& mt) {
    const WAVEFORMATEX* wfx = mt.WaveFormat();
    if (!wfx) return {};
    return {wfx->nChannels, int(wfx->nSamplesPerSec)};
}

DvdAudioDecoder::~DvdAudioDecoder() {
    Close();
}

void DvdAudioDecoder::Close() {
    parser_.reset();
    ctx_.reset();
    pkt_.reset();
    frame_.reset();
    swr_free(&swr_);
    swrInLayout_.Reset();
    swrInFormat_ = -1;
    isLpcm_ = false;
    codecId_ = 0;
}

HRESULT DvdAudioDecoder::Open(const CMediaType& mt, PcmFormat output) {
    Close();
    if (!IsSupportedType(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    const AudioCoding kind = *KindOf(mt);  // supported, so known
    const WAVEFORMATEX* wfx = mt.WaveFormat();
    out_ = output.channels > 0 && output.rate > 0 ? output : AnnouncedFormat(mt);
    if (kind == AudioCoding::Lpcm) {
        lpcm_.Configure(wfx->nChannels, wfx->wBitsPerSample);
        lpcmFormat_ = {wfx->nChannels, int(wfx->nSamplesPerSec)};
        isLpcm_ = true;
    } else {
        const AVCodecID id = kind == AudioCoding::Ac3   ? AV_CODEC_ID_AC3
                             : kind == AudioCoding::Dts ? AV_CODEC_ID_DTS
                                                        : MpegCodec(mt);
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec) return E_FAIL;
        ctx_.reset(avcodec_alloc_context3(codec));
        parser_.reset(av_parser_init(id));
        pkt_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!ctx_ || !parser_ || !pkt_ || !frame_) {
            Close();
            return E_OUTOFMEMORY;
        }
        ctx_->pkt_timebase = kGraphTimeBase;
        if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
            Close();
            return E_FAIL;
        }
        codecId_ = id;
    }
    if (out_.channels < 1 || out_.rate < 1) {
        Close();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    ResetTiming();
    return S_OK;
}

void DvdAudioDecoder::ResetTiming() {
    anchor_ = INVALID_TIME;
    framesSinceAnchor_ = 0;
    pendingDiscontinuity_ = true;
    held_.clear();
    heldFrames_ = 0;
}

void DvdAudioDecoder::Resync(REFERENCE_TIME stamp, int64_t heldFrames) {
    // Sound runs on without gaps from the last time stamp. A stamp that differs from that
    // running time by less than kMaxDrift is muxing jitter (DVD multiplexers may put a frame's
    // stamp one frame off) and is not followed; a larger jump, or any stamp after a
    // discontinuity, restarts the time line.
    if (anchor_ != INVALID_TIME && !pendingDiscontinuity_ && out_.rate > 0) {
        const REFERENCE_TIME running =
            anchor_ + (framesSinceAnchor_ + heldFrames) * 10000000 / out_.rate;
        if (std::llabs(stamp - running) < kMaxDrift) return;
    }
    anchor_ = stamp;
    // Sound held for want of a time comes just before the stamped frame.
    framesSinceAnchor_ = -heldFrames - heldFrames_;
}

void DvdAudioDecoder::Flush() {
    if (ctx_) {
        avcodec_flush_buffers(ctx_.get());
        parser_.reset(av_parser_init(codecId_));
    }
    lpcm_.Reset();
    swr_free(&swr_);
    swrInFormat_ = -1;
    ResetTiming();
}

HRESULT DvdAudioDecoder::Decode(const uint8_t* data, size_t size, REFERENCE_TIME start,
                                bool discontinuity, const Sink& sink) {
    if (!IsOpen()) return E_UNEXPECTED;
    if (discontinuity) pendingDiscontinuity_ = true;
    if (isLpcm_) return DecodeLpcm(data, size, start, sink);
    data = padded_.Set(data, size);
    while (size > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int chunk = size > size_t(INT32_MAX) ? INT32_MAX : int(size);
        const int used = av_parser_parse2(parser_.get(), ctx_.get(), &out, &outSize, data, chunk,
                                          start, AV_NOPTS_VALUE, 0);
        if (used < 0) return E_FAIL;
        data += used;
        size -= size_t(used);
        start = INVALID_TIME;
        if (outSize > 0) {
            pkt_->data = out;
            pkt_->size = outSize;
            pkt_->pts = parser_->pts;
            pkt_->dts = AV_NOPTS_VALUE;
            HRESULT hr = SendAndReceive(pkt_.get(), sink);
            if (FAILED(hr)) return hr;
        }
        if (used == 0 && outSize == 0) break;
    }
    return S_OK;
}

HRESULT DvdAudioDecoder::Drain(const Sink& sink) {
    if (!IsOpen()) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (ctx_) {
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser_.get(), ctx_.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            pkt_->data = out;
            pkt_->size = outSize;
            pkt_->pts = parser_->pts;
            pkt_->dts = AV_NOPTS_VALUE;
            hr = SendAndReceive(pkt_.get(), sink);
        }
        if (SUCCEEDED(hr)) hr = SendAndReceive(nullptr, sink);
        avcodec_flush_buffers(ctx_.get());
        parser_.reset(av_parser_init(codecId_));
    }
    // Frames still inside a rate converter.
    if (SUCCEEDED(hr) && swr_ && swrInRate_ != swrOut_.rate) {
        const int cap = swr_get_out_samples(swr_, 0);
        if (cap > 0) {
            pcm_.resize(size_t(cap) * size_t(swrOut_.channels));
            uint8_t* o = reinterpret_cast<uint8_t*>(pcm_.data());
            const int n = swr_convert(swr_, &o, cap, nullptr, 0);
            if (n > 0) hr = DeliverPcm(pcm_.data(), n, sink);
        }
    }
    if (SUCCEEDED(hr)) hr = EmitHeld(sink);
    lpcm_.Reset();
    return hr;
}

HRESULT DvdAudioDecoder::SendAndReceive(AVPacket* pkt, const Sink& sink) {
    for (;;) {
        int err = avcodec_send_packet(ctx_.get(), pkt);
        const bool again = err == AVERROR(EAGAIN);
        // A damaged frame is skipped; the next sync word starts over. The AC-3 decoder names
        // its damage with codes of its own (a bad sync, frame size, CRC ...), so every error
        // but a lack of memory is taken as damage.
        if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
        for (;;) {
            err = avcodec_receive_frame(ctx_.get(), frame_.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
            if (err < 0) {
                if (err != AVERROR(ENOMEM)) continue;
                return E_OUTOFMEMORY;
            }
            HRESULT hr = Deliver(frame_.get(), sink);
            av_frame_unref(frame_.get());
            if (FAILED(hr)) return hr;
        }
        if (!again) return S_OK;
    }
}

bool DvdAudioDecoder::SetupConverter(const AVChannelLayout& layout, int format, int rate) {
    if (swr_ && swrInFormat_ == format && swrInRate_ == rate && swrOut_ == out_ &&
        av_channel_layout_compare(swrInLayout_.get(), &layout) == 0)
        return true;
    swr_free(&swr_);
    swrInLayout_.Reset();
    // Same channel count: the channels keep their order (no mixing). Otherwise mix to the
    // usual layout of the output count.
    ChannelLayout outLayout(out_.channels);
    if (layout.nb_channels == out_.channels && outLayout.CopyFrom(layout) < 0) return false;
    int err = swr_alloc_set_opts2(&swr_, outLayout.get(), AV_SAMPLE_FMT_S16, out_.rate,
                                  const_cast<AVChannelLayout*>(&layout), AVSampleFormat(format),
                                  rate, 0, nullptr);
    if (err < 0 || !swr_ || swr_init(swr_) < 0 || swrInLayout_.CopyFrom(layout) < 0) {
        swr_free(&swr_);
        return false;
    }
    swrInFormat_ = format;
    swrInRate_ = rate;
    swrOut_ = out_;
    return true;
}

HRESULT DvdAudioDecoder::Deliver(const AVFrame* f, const Sink& sink) {
    if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return S_OK;
    const PcmFormat decoded{f->ch_layout.nb_channels, f->sample_rate};
    if (!(decoded == out_) && choice_) out_ = choice_(decoded);
    if (f->pts != AV_NOPTS_VALUE) Resync(f->pts, 0);
    if (!SetupConverter(f->ch_layout, f->format, f->sample_rate)) return E_FAIL;
    const int cap = swr_get_out_samples(swr_, f->nb_samples);
    if (cap < 0) return E_FAIL;
    pcm_.resize(size_t(cap) * size_t(out_.channels));
    uint8_t* o = reinterpret_cast<uint8_t*>(pcm_.data());
    const int n =
        swr_convert(swr_, &o, cap, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n < 0) return E_FAIL;
    return DeliverPcm(pcm_.data(), n, sink);
}

HRESULT DvdAudioDecoder::DecodeLpcm(const uint8_t* data, size_t size, REFERENCE_TIME start,
                                    const Sink& sink) {
    if (start != INVALID_TIME) {
        // The time stamp belongs to the first new byte; frames of an incomplete group held
        // from the previous payload come just before it.
        Resync(start,
               int64_t(lpcm_.HeldBytes() * size_t(lpcm_.GroupFrames()) / lpcm_.GroupBytes()));
    }
    std::vector<int16_t>& raw = pcm_;
    raw.clear();
    const size_t frames = lpcm_.Unpack(data, size, raw);
    if (frames == 0) return S_OK;
    if (!(lpcmFormat_ == out_) && choice_) out_ = choice_(lpcmFormat_);
    if (lpcmFormat_ == out_) return DeliverPcm(raw.data(), int(frames), sink);
    const ChannelLayout layout(lpcmFormat_.channels);
    if (!SetupConverter(*layout.get(), AV_SAMPLE_FMT_S16, lpcmFormat_.rate)) return E_FAIL;
    const int cap = swr_get_out_samples(swr_, int(frames));
    if (cap < 0) return E_FAIL;
    converted_.resize(size_t(cap) * size_t(out_.channels));
    uint8_t* o = reinterpret_cast<uint8_t*>(converted_.data());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(raw.data());
    const int n = swr_convert(swr_, &o, cap, &in, int(frames));
    if (n < 0) return E_FAIL;
    return DeliverPcm(converted_.data(), n, sink);
}

HRESULT DvdAudioDecoder::DeliverPcm(const int16_t* pcm, int frames, const Sink& sink) {
    if (frames <= 0) return S_OK;
    // A stream that starts inside a frame (after a seek) gives its first frames no time stamp:
    // the parser hands the bytes before the first sync word out as a frame of their own, which
    // takes the payload's stamp and fails to decode (or drops the first frame to confirm its
    // sync), so the next stamp is the first that belongs to a frame we decode (ISO/IEC 13818-1
    // 2.4.3.7: it is that of the first access unit starting in its packet). The sound before it
    // is kept and dated back from it; without a stamp within a second it goes out untimed.
    if (anchor_ == INVALID_TIME && heldFrames_ + frames <= out_.rate &&
        (held_.empty() || heldFormat_ == out_)) {
        heldFormat_ = out_;
        held_.insert(held_.end(), pcm, pcm + size_t(frames) * size_t(out_.channels));
        heldFrames_ += frames;
        return S_OK;
    }
    if (HRESULT hr = EmitHeld(sink); FAILED(hr)) return hr;
    return EmitPcm(pcm, frames, out_, sink);
}

HRESULT DvdAudioDecoder::EmitHeld(const Sink& sink) {
    if (held_.empty()) return S_OK;
    std::vector<int16_t> held;
    held.swap(held_);
    const int frames = int(heldFrames_);
    heldFrames_ = 0;
    return EmitPcm(held.data(), frames, heldFormat_, sink);
}

HRESULT DvdAudioDecoder::EmitPcm(const int16_t* pcm, int frames, const PcmFormat& format,
                                 const Sink& sink) {
    if (frames <= 0) return S_OK;
    PcmBlock b;
    b.samples = pcm;
    b.frames = frames;
    b.format = format;
    if (anchor_ != INVALID_TIME) {
        b.start = anchor_ + framesSinceAnchor_ * 10000000 / format.rate;
        b.stop = anchor_ + (framesSinceAnchor_ + frames) * 10000000 / format.rate;
    }
    framesSinceAnchor_ += frames;
    b.discontinuity = pendingDiscontinuity_;
    pendingDiscontinuity_ = false;
    return sink(b);
}

}  // namespace zv

/*
 * Wraps libavcodec's MPEG-1/MPEG-2 video parser and decoder. Open checks the media type, copies
 * any sequence header from the format block into the codec's extradata, and opens the codec and a
 * new parser. Decode runs the payload through the parser, which cuts it into whole pictures that
 * carry the packet's time stamp; each picture goes to SendAndReceive, and every frame that comes
 * out passes through Emit, which applies the key-picture, damage and timing rules before handing
 * the frame to the sink. Drain empties parser and codec at the end of a stream and leaves both
 * ready for more, while Flush discards everything on a seek. Open must come first: Decode and
 * Drain return E_UNEXPECTED without it.
 */
#include "decoders/mpegvideodecoder.h"

#include <cstring>

#include "media/guids.h"

namespace zv {

namespace {

// The sequence header (and extension) carried in the format block, if any.
std::pair<const uint8_t*, size_t> SequenceHeader(const CMediaType& mt) {
    const BYTE* f = mt.Format();
    const size_t n = mt.FormatLength();
    // The size check guarantees that the struct is present up to where the header starts, and
    // cbSequenceHeader lies before that point.
    if (mt.formattype == FORMAT_MPEG2Video && n >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
        const auto* vi = reinterpret_cast<const MPEG2VIDEOINFO*>(f);
        const size_t off = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        // The announced length is clamped to the bytes the block really holds past the offset. For
        // example, a cbSequenceHeader of 140 with only 100 bytes left gives 100. A block that ends
        // at the offset gives 0, and no extradata is set.
        const size_t len = std::min<size_t>(vi->cbSequenceHeader, n - off);
        return {f + off, len};
    }
    if (mt.formattype == FORMAT_MPEGVideo && n >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
        const auto* vi = reinterpret_cast<const MPEG1VIDEOINFO*>(f);
        const size_t off = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        const size_t len = std::min<size_t>(vi->cbSequenceHeader, n - off);
        return {f + off, len};
    }
    return {nullptr, 0};
}

AVCodecID CodecFor(const CMediaType& mt) {
    // Only video major types map to a codec. Any other major type or subtype gives
    // AV_CODEC_ID_NONE, which IsSupportedType rejects.
    if (!(mt.majortype == MEDIATYPE_Video)) return AV_CODEC_ID_NONE;
    if (mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) return AV_CODEC_ID_MPEG2VIDEO;
    if (mt.subtype == MEDIASUBTYPE_MPEG1Payload || mt.subtype == MEDIASUBTYPE_MPEG1Packet ||
        mt.subtype == MEDIASUBTYPE_MPEG1Video)
        return AV_CODEC_ID_MPEG1VIDEO;
    return AV_CODEC_ID_NONE;
}

}  // namespace

bool MpegVideoDecoder::IsSupportedType(const CMediaType& mt) {
    const AVCodecID id = CodecFor(mt);
    if (id == AV_CODEC_ID_NONE) return false;
    // The format type must match the codec so that VideoHeader and SequenceHeader read the right
    // structure. MPEG-1 also accepts a plain VIDEOINFOHEADER, which yields no sequence header.
    if (id == AV_CODEC_ID_MPEG2VIDEO && !(mt.formattype == FORMAT_MPEG2Video)) return false;
    if (id == AV_CODEC_ID_MPEG1VIDEO &&
        !(mt.formattype == FORMAT_MPEGVideo || mt.formattype == FORMAT_VideoInfo))
        return false;
    const BITMAPINFOHEADER* bih = mt.VideoHeader();
    // A negative height (top-down) is allowed, but a zero height or a non-positive width is not.
    return bih && bih->biWidth > 0 && bih->biHeight != 0;
}

HRESULT MpegVideoDecoder::Open(const CMediaType& mt, int threads) {
    // Reopening for a new type first drops the old context, parser, packet and frame.
    Close();
    if (!IsSupportedType(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    const AVCodecID id = CodecFor(mt);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return E_FAIL;
    ctx_.reset(avcodec_alloc_context3(codec));
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!ctx_ || !pkt_ || !frame_) {
        Close();
        return E_OUTOFMEMORY;
    }
    const BITMAPINFOHEADER* bih = mt.VideoHeader();
    width_ = bih->biWidth;
    height_ = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    // AvgTimePerFrame sits at byte 40 of both VIDEOINFOHEADER and VIDEOINFOHEADER2.
    period_ = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame;

    auto [seq, seqLen] = SequenceHeader(mt);
    if (seqLen > 0) {
        // av_mallocz zeroes the extra AV_INPUT_BUFFER_PADDING_SIZE bytes that libavcodec requires
        // after extradata.
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(seqLen + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata) {
            Close();
            return E_OUTOFMEMORY;
        }
        std::memcpy(ctx_->extradata, seq, seqLen);
        ctx_->extradata_size = int(seqLen);
    }
    // Time stamps pass through unscaled, so the codec is told they are in kGraphTimeBase units.
    ctx_->pkt_timebase = kGraphTimeBase;
    ctx_->thread_count = threads;
    ctx_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
        Close();
        return E_FAIL;
    }
    // codecId_ must be set before ResetParser, which builds the parser from it.
    codecId_ = id;
    ResetParser();
    if (!parser_) {
        Close();
        return E_OUTOFMEMORY;
    }
    waitKey_ = true;
    pendingDiscontinuity_ = true;
    lastStart_ = nextStart_ = INVALID_TIME;
    return S_OK;
}

void MpegVideoDecoder::Close() {
    parser_.reset();
    ctx_.reset();
    pkt_.reset();
    frame_.reset();
    codecId_ = 0;
}

void MpegVideoDecoder::ResetParser() {
    parser_.reset(av_parser_init(codecId_));
}

HRESULT MpegVideoDecoder::Decode(const uint8_t* data, size_t size, REFERENCE_TIME start,
                                 bool discontinuity, const Sink& sink) {
    if (!ctx_) return E_UNEXPECTED;
    // Clearing lastStart_ stops the next picture's time from being compared against a time from
    // before the jump.
    if (discontinuity) {
        pendingDiscontinuity_ = true;
        lastStart_ = INVALID_TIME;
    }
    data = padded_.Set(data, size);
    while (size > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // av_parser_parse2 takes an int size, so a larger payload is consumed over several
        // iterations.
        const int chunk = size > size_t(INT32_MAX) ? INT32_MAX : int(size);
        const int used = av_parser_parse2(parser_.get(), ctx_.get(), &out, &outSize, data, chunk,
                                          start, AV_NOPTS_VALUE, 0);
        if (used < 0) return E_FAIL;
        data += used;
        size -= size_t(used);
        // The time stamp belongs to the first picture that begins in this payload; the
        // parser keeps it with that picture.
        start = INVALID_TIME;
        // outSize is positive only when the parser has completed a picture.
        if (outSize > 0) {
            pkt_->data = out;
            pkt_->size = outSize;
            pkt_->pts = parser_->pts;
            pkt_->dts = AV_NOPTS_VALUE;
            HRESULT hr = SendAndReceive(pkt_.get(), sink);
            if (FAILED(hr)) return hr;
        }
        // If the parser neither consumed nor produced anything, the loop stops instead of
        // spinning.
        if (used == 0 && outSize == 0) break;
    }
    return S_OK;
}

HRESULT MpegVideoDecoder::Drain(const Sink& sink) {
    if (!ctx_) return E_UNEXPECTED;
    draining_ = true;
    uint8_t* out = nullptr;
    int outSize = 0;
    // Empty input makes the parser release the picture it is still assembling.
    av_parser_parse2(parser_.get(), ctx_.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    HRESULT hr = S_OK;
    if (outSize > 0) {
        pkt_->data = out;
        pkt_->size = outSize;
        pkt_->pts = parser_->pts;
        pkt_->dts = AV_NOPTS_VALUE;
        hr = SendAndReceive(pkt_.get(), sink);
    }
    // A null packet puts the codec into draining, which returns every frame held for reordering
    // until AVERROR_EOF.
    if (SUCCEEDED(hr)) hr = SendAndReceive(nullptr, sink);
    draining_ = false;
    // Ready for more data after the drain (a new segment may follow).
    avcodec_flush_buffers(ctx_.get());
    ResetParser();
    return hr;
}

void MpegVideoDecoder::Flush() {
    if (!ctx_) return;
    avcodec_flush_buffers(ctx_.get());
    ResetParser();
    waitKey_ = true;
    pendingDiscontinuity_ = true;
    lastStart_ = nextStart_ = INVALID_TIME;
}

HRESULT MpegVideoDecoder::SendAndReceive(AVPacket* pkt, const Sink& sink) {
    for (;;) {
        int err = avcodec_send_packet(ctx_.get(), pkt);
        // EAGAIN means the codec will not take the packet until its pending frames are received.
        // The packet is then resent after the inner loop.
        const bool again = err == AVERROR(EAGAIN);
        // Damaged data is skipped; the decoder resynchronises on the next picture.
        if (err < 0 && !again && err != AVERROR_EOF && err != AVERROR_INVALIDDATA) return E_FAIL;
        for (;;) {
            err = avcodec_receive_frame(ctx_.get(), frame_.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
            if (err < 0) {
                // A frame that failed to decode is skipped, and receiving goes on.
                if (err == AVERROR_INVALIDDATA) continue;
                return E_FAIL;
            }
            HRESULT hr = Emit(sink);
            if (FAILED(hr)) return hr;
        }
        if (!again) return S_OK;
    }
}

HRESULT MpegVideoDecoder::Emit(const Sink& sink) {
    AVFrame* f = frame_.get();
    // After a seek the pictures before the first key picture refer to pictures that were
    // never decoded.
    if (waitKey_) {
        // A picture counts as a key picture if libavcodec flags it as a key frame or if its type
        // is I.
        if (!f->key_frame && f->pict_type != AV_PICTURE_TYPE_I) {
            av_frame_unref(f);
            return S_OK;
        }
        waitKey_ = false;
    }
    // The stream may end in the middle of a picture (the splitter stops reading at the end of
    // the range it delivers): such a picture comes out of the drain patched up by error
    // concealment, and is not shown.
    if (draining_ && f->decode_error_flags) {
        av_frame_unref(f);
        return S_OK;
    }
    // ISO/IEC 13818-2, 6.3.10: repeat_first_field makes a frame last three fields (soft
    // telecine), or two or three frames in a progressive sequence; libavcodec counts the
    // extra half-frames in repeat_pict.
    REFERENCE_TIME period = period_;
    // When the codec knows the stream's frame rate, that rate overrides the announced period. For
    // example, 30000/1001 gives av_rescale(10000000, 1001, 30000) = 333667.
    if (ctx_->framerate.num > 0 && ctx_->framerate.den > 0)
        period = av_rescale(10000000, ctx_->framerate.den, ctx_->framerate.num);
    // repeat_pict counts extra half-frames. With 0 the duration is one period; with 1 it is 333667
    // * 3 / 2 = 500500.
    const REFERENCE_TIME duration = period * (2 + f->repeat_pict) / 2;

    REFERENCE_TIME start = f->pts;
    if (start == AV_NOPTS_VALUE) start = f->best_effort_timestamp;
    // A missing time, or one not later than the previous picture's, is replaced by the previous
    // picture's stop. That is INVALID_TIME if no timed picture has gone out since the last reset.
    if (start == AV_NOPTS_VALUE || (lastStart_ != INVALID_TIME && start <= lastStart_))
        start = nextStart_;

    DecodedPicture pic;
    pic.frame.reset(av_frame_alloc());
    if (!pic.frame) return E_OUTOFMEMORY;
    // The reference moves to a fresh frame so that frame_ can be reused by the next
    // avcodec_receive_frame.
    av_frame_move_ref(pic.frame.get(), f);
    pic.start = start;
    pic.stop = start == INVALID_TIME ? INVALID_TIME : start + duration;
    pic.discontinuity = pendingDiscontinuity_;
    pendingDiscontinuity_ = false;
    // Only timed pictures advance the chain that fills in times for untimed ones.
    if (start != INVALID_TIME) {
        lastStart_ = start;
        nextStart_ = pic.stop;
    }
    return sink(std::move(pic));
}

}  // namespace zv

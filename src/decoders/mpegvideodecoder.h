// MPEG-1 and MPEG-2 video decoding over libavcodec: elementary-stream bytes with the packets'
// time stamps in, decoded pictures in display order with start and stop times out.
#pragma once

#include <functional>

#include "decoders/avutil.h"
#include "media/interfaces.h"

namespace zv {

struct DecodedPicture {
    FramePtr frame;  // planar 4:2:0 (YUV420P), libavcodec's buffers
    REFERENCE_TIME start = INVALID_TIME;
    REFERENCE_TIME stop = INVALID_TIME;
    bool discontinuity = false;
};

class MpegVideoDecoder {
  public:
    using Sink = std::function<HRESULT(DecodedPicture&&)>;

    // The splitter's MPEG-1 (MPEG1VIDEOINFO) and MPEG-2 (MPEG2VIDEOINFO) video types.
    static bool IsSupportedType(const CMediaType& mt);

    MpegVideoDecoder() = default;
    MpegVideoDecoder(const MpegVideoDecoder&) = delete;
    MpegVideoDecoder& operator=(const MpegVideoDecoder&) = delete;

    // Opens the decoder for `mt`; `threads` 0 lets libavcodec choose (one per core).
    HRESULT Open(const CMediaType& mt, int threads = 0);
    void Close();
    bool IsOpen() const { return ctx_ != nullptr; }

    // Picture size and frame period announced by the media type.
    int Width() const { return width_; }
    int Height() const { return height_; }
    REFERENCE_TIME FramePeriod() const { return period_; }

    // Decodes one input payload. `start` is the packet's time stamp (it belongs to the first
    // picture that begins in the payload) or INVALID_TIME. Every finished picture goes to
    // `sink`; an error from the sink stops decoding and is returned.
    HRESULT Decode(const uint8_t* data, size_t size, REFERENCE_TIME start, bool discontinuity,
                   const Sink& sink);
    // End of stream: delivers the pictures still held for reordering.
    HRESULT Drain(const Sink& sink);
    // Seek: forgets everything held; the next picture delivered is a key picture and carries
    // the discontinuity flag.
    void Flush();

  private:
    HRESULT SendAndReceive(AVPacket* pkt, const Sink& sink);
    HRESULT Emit(const Sink& sink);
    void ResetParser();

    CodecContextPtr ctx_;
    ParserPtr parser_;
    PacketPtr pkt_;
    PaddedCopy padded_;
    FramePtr frame_;
    int codecId_ = 0;
    int width_ = 0, height_ = 0;
    REFERENCE_TIME period_ = 0;
    bool waitKey_ = true;
    bool draining_ = false;
    bool pendingDiscontinuity_ = true;
    REFERENCE_TIME lastStart_ = INVALID_TIME;
    REFERENCE_TIME nextStart_ = INVALID_TIME;
};

}  // namespace zv

// DVD audio decoding: AC-3, MPEG-1 audio layers I-III, DTS (libavcodec) and DVD LPCM, all to
// interleaved signed 16-bit PCM with the packets' time stamps carried through.
#pragma once

#include <functional>
#include <vector>

#include "decoders/avutil.h"
#include "decoders/lpcm.h"
#include "media/channellayout.h"
#include "media/interfaces.h"

struct SwrContext;

namespace zv {

struct PcmFormat {
    int channels = 0;
    int rate = 0;
    bool operator==(const PcmFormat&) const = default;
};

// One block of decoded sound.
struct PcmBlock {
    const int16_t* samples = nullptr;  // interleaved, frames * format.channels
    int frames = 0;
    PcmFormat format;
    REFERENCE_TIME start = INVALID_TIME;
    REFERENCE_TIME stop = INVALID_TIME;
    bool discontinuity = false;
};

class DvdAudioDecoder {
  public:
    using Sink = std::function<HRESULT(const PcmBlock&)>;
    // Told the format the stream really decodes to whenever it differs from the output
    // format; returns the format to deliver (the new one, or the old one to convert to).
    using FormatChoice = std::function<PcmFormat(const PcmFormat& decoded)>;

    // AC-3, DTS, MPEG audio and DVD LPCM with a WAVEFORMATEX format block.
    static bool IsSupportedType(const CMediaType& mt);
    // The channels and rate announced by the type.
    static PcmFormat AnnouncedFormat(const CMediaType& mt);

    DvdAudioDecoder() = default;
    DvdAudioDecoder(const DvdAudioDecoder&) = delete;
    DvdAudioDecoder& operator=(const DvdAudioDecoder&) = delete;
    ~DvdAudioDecoder();

    // Opens the decoder for `mt`, delivering `output` (by default the announced format).
    HRESULT Open(const CMediaType& mt, PcmFormat output = {});
    void Close();
    bool IsOpen() const { return isLpcm_ || ctx_; }
    const PcmFormat& OutputFormat() const { return out_; }
    void SetFormatChoice(FormatChoice choice) { choice_ = std::move(choice); }

    // Decodes one payload; `start` is the packet's time stamp or INVALID_TIME.
    HRESULT Decode(const uint8_t* data, size_t size, REFERENCE_TIME start, bool discontinuity,
                   const Sink& sink);
    // End of stream: delivers what the decoder still holds.
    HRESULT Drain(const Sink& sink);
    // Seek: forgets everything held.
    void Flush();

  private:
    HRESULT DecodeLpcm(const uint8_t* data, size_t size, REFERENCE_TIME start, const Sink& sink);
    HRESULT SendAndReceive(AVPacket* pkt, const Sink& sink);
    HRESULT Deliver(const AVFrame* f, const Sink& sink);
    HRESULT DeliverPcm(const int16_t* pcm, int frames, const Sink& sink);
    HRESULT EmitPcm(const int16_t* pcm, int frames, const PcmFormat& format, const Sink& sink);
    HRESULT EmitHeld(const Sink& sink);
    bool SetupConverter(const AVChannelLayout& layout, int format, int rate);
    void ResetTiming();
    void Resync(REFERENCE_TIME stamp, int64_t heldFrames);

    static constexpr REFERENCE_TIME kMaxDrift = 400000;  // 40 ms

    CodecContextPtr ctx_;
    ParserPtr parser_;
    PacketPtr pkt_;
    PaddedCopy padded_;
    FramePtr frame_;
    int codecId_ = 0;
    bool isLpcm_ = false;
    LpcmUnpacker lpcm_;
    PcmFormat lpcmFormat_;

    PcmFormat out_;
    FormatChoice choice_;
    SwrContext* swr_ = nullptr;
    ChannelLayout swrInLayout_;
    int swrInFormat_ = -1, swrInRate_ = 0;
    PcmFormat swrOut_;
    std::vector<int16_t> pcm_, converted_;

    // Time of the next frame delivered: the last time stamp plus the frames since.
    REFERENCE_TIME anchor_ = INVALID_TIME;
    int64_t framesSinceAnchor_ = 0;
    bool pendingDiscontinuity_ = true;
    // Sound decoded before the first time stamp of a start, in the output format, waiting for
    // the first stamped frame to show where it belongs.
    std::vector<int16_t> held_;
    PcmFormat heldFormat_;
    int64_t heldFrames_ = 0;
};

}  // namespace zv

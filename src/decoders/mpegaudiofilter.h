// The MPEG audio decoder filter: AC-3, MPEG-1 audio layers I-III, DVD LPCM (16, 20, 24 bits)
// and DTS from the splitter's "Audio" pin to interleaved signed 16-bit PCM (FORMAT_WaveFormatEx)
// at the stream's rate and channel count, with the packets' times.
//
// A sample carrying a new media type (another audio track chosen) switches the decoder over
// without a gap: the old stream's last frames go out first. When the new stream decodes to
// another layout, the output changes format too if the downstream pin accepts the new type
// (QueryAccept; the type travels on the next sample); otherwise the sound is converted to the
// connected format.
#pragma once

#include <optional>

#include "decoders/dvdaudiodecoder.h"
#include "media/transform.h"

inline constexpr CLSID CLSID_MpaDecoder = MakeGuid("3D446B6F-71DE-4437-BE15-8CE47174340F");

// Creates the filter; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateMpegAudioDecoder(IBaseFilter** ppFilter);

namespace zv {

// Interleaved 16-bit PCM of `f`.
CMediaType PcmMediaType(const PcmFormat& f);

class CMpegAudioDecoderFilter : public CTransformFilter {
  public:
    explicit CMpegAudioDecoderFilter(HRESULT* phr);

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;

    static constexpr LONG kBufferBytes = 96000;

  private:
    HRESULT DeliverBlock(const PcmBlock& b);
    PcmFormat ChooseFormat(const PcmFormat& decoded);
    PcmFormat ConnectedFormat();

    DvdAudioDecoder m_decoder;                // under m_csReceive
    std::optional<CMediaType> m_pendingType;  // goes out on the next sample
};

}  // namespace zv

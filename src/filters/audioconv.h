// CMyAudioConveFilter: converts interleaved 16-bit PCM to the output profile's channel count
// and sample rate, applies the volume and re-cuts the sound into output buffers through a byte
// ring. A transform on CTransformFilter with the custom IMyAudioConvFilter.
//
// Beyond the plain transform: an input sample whose bytes do not all fit the ring is followed
// by as many extra output samples as it takes (no byte is ever dropped); a flush empties the
// ring, so no sound from before a seek is played after it; at end of stream the bytes still in
// the ring go out before the end of stream; a sample carrying a new input type (another audio
// track) rebuilds the conversion for it.
#pragma once

#include <atomic>

#include "filters/audioconvcore.h"
#include "media/transform.h"

inline constexpr CLSID CLSID_MyAudioConver = MakeGuid("F410BCFF-57B4-4A02-A1EE-41FC4C22A1C9");

struct IMyAudioConvFilter : IUnknown {
    static constexpr IID iid = MakeGuid("D9983DA2-084D-4BA4-BCD4-9C61DB0FC2B3");
    // The output's channel count (low 16 bits) and rate; call before the pins connect.
    // Values not set are taken from the input. S_OK.
    virtual HRESULT SetOutputFormat(int32_t channels, int32_t sampleRate) = 0;
    // Gain in 1/256 steps (256 unchanged), not clamped; from the next sample. S_OK.
    virtual HRESULT SetVolume(int32_t v) = 0;
};
inline constexpr IID IID_IMyAudioConvFilter = IMyAudioConvFilter::iid;

// Creates the filter; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateMyAudioConveFilter(IBaseFilter** ppFilter);

class CMyAudioConveFilter : public CTransformFilter, public IMyAudioConvFilter {
  public:
    explicit CMyAudioConveFilter(HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter, in the base's order.
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;

    // The sound-keeping additions (see above).
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;

    // IMyAudioConvFilter
    HRESULT SetOutputFormat(int32_t channels, int32_t sampleRate) override;
    HRESULT SetVolume(int32_t v) override;

    static constexpr size_t kRingBytes = 524288;
    static constexpr LONG kOutputBuffers = 4;
    static constexpr LONG kOutputBufferBytes = 115200;

    bool Resampling() const { return m_resample; }

  private:
    HRESULT SetupResampler();
    // Takes bytes from the ring into pOut (with the volume); the count taken.
    size_t ReadRing(IMediaSample* pOut);
    // Delivers the ring's bytes in extra samples until `pending` bytes fit into it, or (with
    // `all`) until the ring is empty.
    HRESULT DeliverExtra(IMediaSample* pIn, bool all);

    CMediaType m_mtIn, m_mtOut;
    uint16_t m_outChannels = 0xFFFF;  // not yet set
    int32_t m_outRate = 0x0FFFFFFF;   // not yet set
    std::atomic<int32_t> m_volume{256};
    bool m_resample = false;  // stays set for the filter's life once set
    zv::PcmResampler m_resampler;
    int m_inChannels = 0, m_inRate = 0;
    LONG m_inFrameBytes = 2;
    zv::ByteRing m_ring{kRingBytes};
    // Bytes of the current input sample that did not fit into the ring yet.
    const uint8_t* m_pending = nullptr;
    size_t m_pendingBytes = 0;
    REFERENCE_TIME m_lastStart = INVALID_TIME, m_lastStop = INVALID_TIME;
};

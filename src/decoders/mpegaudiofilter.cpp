/*
 * Wraps DvdAudioDecoder in a transform filter that outputs 16-bit PCM. StartStreaming opens the
 * decoder for the input type and the connected output format, and installs ChooseFormat as its
 * format choice. Receive feeds each sample's bytes, start time and discontinuity flag, and drains
 * and reopens the decoder when a sample carries a new type. DeliverBlock splits each decoded block
 * across output buffers. When the decoded format changes and downstream accepts it, ChooseFormat
 * switches the output type, and m_pendingType attaches that type to the next delivered sample.
 */
#include "decoders/mpegaudiofilter.h"

#include <algorithm>
#include <cstring>

#include "media/guids.h"

using zv::CMpegAudioDecoderFilter;

// Creates the filter as a COM object and hands out its reference; on any failure the out pointer
// is left null.
HRESULT CreateMpegAudioDecoder(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CMpegAudioDecoderFilter>(&hr);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

namespace zv {

// Builds an uncompressed 16-bit PCM type; for 2 channels at 48000 Hz the block align is 4 bytes
// and the byte rate 192000.
CMediaType PcmMediaType(const PcmFormat& f) {
    CMediaType mt(MEDIATYPE_Audio);
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    w->wFormatTag = WAVE_FORMAT_PCM;
    w->nChannels = WORD(f.channels);
    w->nSamplesPerSec = DWORD(f.rate);
    w->wBitsPerSample = 16;
    w->nBlockAlign = WORD(2 * f.channels);
    w->nAvgBytesPerSec = DWORD(f.rate) * w->nBlockAlign;
    w->cbSize = 0;
    mt.SetSampleSize(w->nBlockAlign);
    return mt;
}

// The constructor never reports failure; phr is left untouched.
CMpegAudioDecoderFilter::CMpegAudioDecoderFilter(HRESULT* phr)
    : CTransformFilter("MPEG audio decoder", nullptr, CLSID_MpaDecoder) {
    (void)phr;
}

HRESULT CMpegAudioDecoderFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    return DvdAudioDecoder::IsSupportedType(*mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegAudioDecoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    // Any 16-bit PCM layout will do: the decoder converts to it. (A new input type arriving on
    // a sample is checked against the connected output type.)
    const WAVEFORMATEX* w = mtOut->WaveFormat();
    if (!(mtOut->majortype == MEDIATYPE_Audio) || !(mtOut->subtype == MEDIASUBTYPE_PCM) || !w ||
        w->wBitsPerSample != 16 || w->nChannels < 1 || w->nChannels > 8 || w->nSamplesPerSec == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Offers a single output type, the PCM form of the input's announced channels and rate; an input
// without usable values offers none.
HRESULT CMpegAudioDecoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    const PcmFormat f = DvdAudioDecoder::AnnouncedFormat(m_pInput->CurrentMediaType());
    if (f.channels < 1 || f.rate < 1) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = PcmMediaType(f);
    return S_OK;
}

// Asks for at least four buffers of at least kBufferBytes each.
HRESULT CMpegAudioDecoderFilter::DecideBufferSize(IMemAllocator* pAlloc,
                                                  ALLOCATOR_PROPERTIES* pProp) {
    if (!pAlloc || !pProp) return E_POINTER;
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES want = *pProp, got;
    want.cBuffers = std::max<LONG>(want.cBuffers, 4);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, kBufferBytes);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    HRESULT hr = pAlloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // Fewer than 16 bytes cannot hold one frame of eight 16-bit channels.
    if (got.cBuffers < 1 || got.cbBuffer < 2 * 8) return E_FAIL;
    return S_OK;
}

// Returns zeros when the output type has no wave format; Open takes zeros to mean the announced
// format.
PcmFormat CMpegAudioDecoderFilter::ConnectedFormat() {
    const WAVEFORMATEX* w = m_pOutput->CurrentMediaType().WaveFormat();
    if (!w) return {};
    return {w->nChannels, int(w->nSamplesPerSec)};
}

HRESULT CMpegAudioDecoderFilter::StartStreaming() {
    // Drops a type left pending from an earlier run so it is not attached to this run's first
    // sample.
    m_pendingType.reset();
    HRESULT hr = m_decoder.Open(m_pInput->CurrentMediaType(), ConnectedFormat());
    if (FAILED(hr)) return hr;
    m_decoder.SetFormatChoice([this](const PcmFormat& f) { return ChooseFormat(f); });
    return S_OK;
}

HRESULT CMpegAudioDecoderFilter::StopStreaming() {
    m_decoder.Close();
    return S_OK;
}

// Accepts a decoded format only with 1 to 8 channels and when the downstream pin accepts its PCM
// type; otherwise the decoder keeps converting to the connected format. On acceptance the output
// pin's type changes at once and the type is queued for the next delivered sample.
PcmFormat CMpegAudioDecoderFilter::ChooseFormat(const PcmFormat& decoded) {
    const PcmFormat current = ConnectedFormat();
    if (decoded.channels < 1 || decoded.channels > 8) return current;
    IPin* downstream = m_pOutput->GetConnected();
    CMediaType mt = PcmMediaType(decoded);
    if (!downstream || downstream->QueryAccept(&mt) != S_OK) return current;
    m_pOutput->CurrentMediaType() = mt;
    m_pendingType = mt;
    return decoded;
}

HRESULT CMpegAudioDecoderFilter::Receive(IMediaSample* pSample) {
    const auto sink = [this](const PcmBlock& b) { return DeliverBlock(b); };
    AM_MEDIA_TYPE* mt = nullptr;
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        // Another track: the old one's last frames first, then the new decoder, which keeps
        // delivering the current format until its first frame shows what it decodes to.
        HRESULT hr = m_decoder.Drain(sink);
        // The type is copied before DeleteMediaType frees it, and it is freed even when draining
        // failed.
        const CMediaType newType = *mt;
        DeleteMediaType(mt);
        if (FAILED(hr)) return hr;
        m_pInput->CurrentMediaType() = newType;
        hr = m_decoder.Open(newType, ConnectedFormat());
        if (FAILED(hr)) return hr;
        m_decoder.SetFormatChoice([this](const PcmFormat& f) { return ChooseFormat(f); });
    }
    BYTE* p = nullptr;
    if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
    const LONG n = pSample->GetActualDataLength();
    REFERENCE_TIME start = INVALID_TIME, stop = INVALID_TIME;
    // The stop time is not passed on; the decoder derives stop times from frame counts.
    if (FAILED(pSample->GetTime(&start, &stop))) start = INVALID_TIME;
    return m_decoder.Decode(p, size_t(std::max<LONG>(n, 0)), start,
                            pSample->IsDiscontinuity() == S_OK, sink);
}

HRESULT CMpegAudioDecoderFilter::EndOfStream() {
    // Drain's result is ignored, so end of stream is always passed downstream.
    if (m_decoder.IsOpen()) m_decoder.Drain([this](const PcmBlock& b) { return DeliverBlock(b); });
    return CTransformFilter::EndOfStream();
}

HRESULT CMpegAudioDecoderFilter::EndFlush() {
    {
        // Flushing under the receive lock keeps it from overlapping a Receive that is still using
        // the decoder.
        CAutoLock lock(&m_csReceive);
        m_decoder.Flush();
    }
    return CTransformFilter::EndFlush();
}

// Copies the block into as many output samples as its frames need and splits its time span in
// proportion to frames. For example, 1000 frames over 0 to 200000 with room for 400 per buffer
// give 0-80000, 80000-160000 and 160000-200000. Only the first sample carries the block's
// discontinuity.
HRESULT CMpegAudioDecoderFilter::DeliverBlock(const PcmBlock& b) {
    const size_t frameBytes = size_t(b.format.channels) * 2;
    size_t done = 0;
    const size_t total = size_t(b.frames);
    bool first = true;
    while (done < total) {
        IMediaSample* out = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        ComPtr<IMediaSample> hold;
        hold.attach(out);
        BYTE* dst = nullptr;
        if (FAILED(out->GetPointer(&dst)) || !dst) return E_FAIL;
        // Room is counted in whole frames so no frame is split across samples.
        const size_t room = size_t(out->GetSize()) / frameBytes;
        if (room == 0) return E_FAIL;
        const size_t frames = std::min(room, total - done);
        std::memcpy(dst, b.samples + done * b.format.channels, frames * frameBytes);
        out->SetActualDataLength(LONG(frames * frameBytes));
        if (b.start != INVALID_TIME) {
            const REFERENCE_TIME span = b.stop - b.start;
            REFERENCE_TIME s = b.start + span * REFERENCE_TIME(done) / REFERENCE_TIME(total);
            REFERENCE_TIME e =
                b.start + span * REFERENCE_TIME(done + frames) / REFERENCE_TIME(total);
            out->SetTime(&s, &e);
        } else {
            out->SetTime(nullptr, nullptr);
        }
        out->SetSyncPoint(TRUE_);
        out->SetDiscontinuity(first && b.discontinuity ? TRUE_ : FALSE_);
        // The pending type rides on the first sample delivered after the switch.
        if (m_pendingType) {
            out->SetMediaType(&*m_pendingType);
            m_pendingType.reset();
        }
        hr = m_pOutput->Deliver(out);
        // Any result other than S_OK, S_FALSE included, stops delivery of the rest of the block.
        if (hr != S_OK) return hr;
        done += frames;
        first = false;
    }
    return S_OK;
}

}  // namespace zv

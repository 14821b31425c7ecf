/*
 * Turns 16-bit PCM into the chosen channel count and rate through zv::PcmResampler, then passes it
 * through a zv::ByteRing from which output samples are filled, with the volume applied. Transform
 * writes into the ring and fills one output sample. Any bytes that did not fit are kept in
 * m_pending, and Receive calls DeliverExtra to send more samples until they fit. EndOfStream
 * drains the resampler and empties the ring before passing the end on. EndFlush clears the ring
 * and the pending bytes.
 */
#include "filters/audioconv.h"

#include <algorithm>

#include "media/guids.h"

HRESULT CreateMyAudioConveFilter(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CMyAudioConveFilter>(&hr);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

CMyAudioConveFilter::CMyAudioConveFilter(HRESULT* /*phr*/)
    : CTransformFilter("Audio conversion", nullptr, CLSID_MyAudioConver) {}

HRESULT CMyAudioConveFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMyAudioConvFilter)
        return GetInterface(static_cast<IMyAudioConvFilter*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMyAudioConveFilter::SetOutputFormat(int32_t channels, int32_t sampleRate) {
    // Only the low 16 bits are kept, so 0x10002 becomes 2 channels.
    m_outChannels = uint16_t(channels & 0xFFFF);
    m_outRate = sampleRate;
    return S_OK;
}

HRESULT CMyAudioConveFilter::SetVolume(int32_t v) {
    m_volume = v;
    return S_OK;
}

HRESULT CMyAudioConveFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    if (!(mtIn->majortype == MEDIATYPE_Audio) || !(mtIn->subtype == MEDIASUBTYPE_PCM) ||
        !(mtIn->formattype == FORMAT_WaveFormatEx) || !mtIn->WaveFormat())
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMyAudioConveFilter::CheckTransform(const CMediaType*, const CMediaType*) {
    return S_OK;
}

HRESULT CMyAudioConveFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (direction == PINDIR_INPUT) {
        m_mtIn = *pmt;
        const WAVEFORMATEX* w = pmt->WaveFormat();
        if (!w) return VFW_E_TYPE_NOT_ACCEPTED;
        // Output values still at their not-set markers take the input's, so with no
        // SetOutputFormat call the output equals the input and nothing is converted.
        if (m_outChannels == 0xFFFF) m_outChannels = w->nChannels;
        if (m_outRate == 0x0FFFFFFF) m_outRate = int32_t(w->nSamplesPerSec);
        m_mtOut = *pmt;
        return S_OK;
    }
    return SetupResampler();
}

HRESULT CMyAudioConveFilter::SetupResampler() {
    const WAVEFORMATEX* w = m_mtIn.WaveFormat();
    if (!w) return E_UNEXPECTED;
    m_inChannels = w->nChannels;
    m_inRate = int(w->nSamplesPerSec);
    // For example, 44100 Hz stereo in with 48000 Hz stereo out sets m_resample; equal counts and
    // rates leave the bytes as they are.
    if (m_inChannels != m_outChannels || m_inRate != m_outRate) m_resample = true;
    m_resampler.Close();
    if (m_resample) {
        if (!m_resampler.Open(m_outChannels, m_inChannels, m_outRate, m_inRate)) return E_FAIL;
        // Input bytes per frame, for example 4 for stereo; Transform divides the sample length by
        // it to get frames.
        m_inFrameBytes = 2 * m_inChannels;
    }
    return S_OK;
}

HRESULT CMyAudioConveFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition != 0 || !m_pInput || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    auto* w = reinterpret_cast<WAVEFORMATEX*>(m_mtOut.Format());
    if (!w || m_mtOut.FormatLength() < sizeof(WAVEFORMATEX)) return VFW_S_NO_MORE_ITEMS;
    // Only the channel count and rate are rewritten, keeping 16-bit samples: 6 channels at 48000
    // give nBlockAlign 12 and nAvgBytesPerSec 576000.
    if (w->nChannels != m_outChannels || w->nSamplesPerSec != DWORD(m_outRate)) {
        w->nChannels = m_outChannels;
        w->nSamplesPerSec = DWORD(m_outRate);
        w->nBlockAlign = WORD(2 * m_outChannels);
        w->nAvgBytesPerSec = DWORD(w->nBlockAlign) * DWORD(m_outRate);
    }
    *pMediaType = m_mtOut;
    return S_OK;
}

HRESULT CMyAudioConveFilter::DecideBufferSize(IMemAllocator* pAlloc,
                                              ALLOCATOR_PROPERTIES* /*pProp*/) {
    if (!pAlloc) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES want{kOutputBuffers, kOutputBufferBytes, 1, 0}, got;
    HRESULT hr = pAlloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was asked; fewer or smaller buffers than asked for fail
    // the connection.
    if (got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer) return E_FAIL;
    return S_OK;
}

size_t CMyAudioConveFilter::ReadRing(IMediaSample* pOut) {
    BYTE* dst = nullptr;
    if (FAILED(pOut->GetPointer(&dst)) || !dst) return 0;
    // Whole 16-bit samples only, so that the volume never splits one.
    const size_t room = size_t(pOut->GetSize()) & ~size_t(1);
    const size_t n = m_ring.Read(dst, room);
    const int32_t volume = m_volume;
    // The atomic is read once, so one buffer uses one gain even if SetVolume runs meanwhile; 256
    // skips the multiply.
    if (volume != 256) zv::ApplyVolume(reinterpret_cast<int16_t*>(dst), n / 2, volume);
    pOut->SetActualDataLength(LONG(n));
    return n;
}

HRESULT CMyAudioConveFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || !src || FAILED(pOut->GetPointer(&dst)) || !dst)
        return E_FAIL;
    const LONG len = std::max<LONG>(pIn->GetActualDataLength(), 0);
    const uint8_t* data = src;
    size_t bytes = size_t(len);
    if (m_resample) {
        const int n =
            m_resampler.Convert(reinterpret_cast<const int16_t*>(src), len / m_inFrameBytes);
        if (n < 0) return E_FAIL;
        data = m_resampler.Output();
        // Output frames times channels times 2 bytes: 1115 stereo frames are 4460 bytes.
        bytes = size_t(n) * size_t(m_outChannels) * 2;
    }
    const size_t taken = m_ring.Write(data, bytes);
    // What the ring could not take is remembered; the pointer aims into pIn's buffer or the
    // resampler's output, which DeliverExtra reads within the same Receive.
    m_pending = data + taken;
    m_pendingBytes = bytes - taken;
    // pOut gets the ring's oldest bytes, not necessarily this input's, so output is re-cut to the
    // output buffer size.
    ReadRing(pOut);
    return S_OK;
}

HRESULT CMyAudioConveFilter::Receive(IMediaSample* pSample) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        // Another input format (audio track switched): convert from it from now on; the
        // output format stays.
        m_mtIn = *mt;
        DeleteMediaType(mt);
        HRESULT hr = SetupResampler();
        if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME s, e;
    const HRESULT hrTime = pSample->GetTime(&s, &e);
    if (SUCCEEDED(hrTime)) {
        m_lastStart = s;
        // A success other than S_OK carries only a start time, so the stop is one unit after it;
        // the extra samples sent at end of stream reuse these times.
        m_lastStop = hrTime == S_OK ? e : s + 1;
    }
    HRESULT hr = CTransformFilter::Receive(pSample);
    if (FAILED(hr)) {
        m_pendingBytes = 0;
        return hr;
    }
    // The base Receive delivered one sample; the leftover bytes go out in further ones.
    return DeliverExtra(pSample, false);
}

HRESULT CMyAudioConveFilter::DeliverExtra(IMediaSample* pIn, bool all) {
    // Each pass moves as many pending bytes as now fit, then empties up to one output buffer; with
    // all set it goes on until the ring is empty.
    while (m_pendingBytes > 0 || (all && m_ring.Fill() > 0)) {
        const size_t taken = m_ring.Write(m_pending, m_pendingBytes);
        m_pending += taken;
        m_pendingBytes -= taken;
        IMediaSample* out = nullptr;
        HRESULT hr;
        if (pIn) {
            // With an input sample, the output is set up from it as the base class does; at end of
            // stream a buffer is taken directly and given the last input's times.
            hr = InitializeOutputSample(pIn, &out);
        } else {
            hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (SUCCEEDED(hr) && m_lastStart != INVALID_TIME)
                out->SetTime(&m_lastStart, &m_lastStop);
        }
        if (FAILED(hr)) {
            // Pending bytes are dropped on any failure, so no later call reads through the old
            // pointer.
            m_pendingBytes = 0;
            return hr;
        }
        out->SetDiscontinuity(FALSE_);
        ReadRing(out);
        hr = m_pOutput->Deliver(out);
        out->Release();
        if (hr != S_OK) {
            m_pendingBytes = 0;
            return hr;
        }
    }
    return S_OK;
}

HRESULT CMyAudioConveFilter::EndOfStream() {
    // The frames the resampler still holds and the bytes in the ring go out first.
    if (m_resample && m_resampler.IsOpen() && m_pOutput->IsConnected()) {
        // The frames the resampler held back become pending bytes, written after what the ring
        // already holds.
        const int n = m_resampler.Drain();
        if (n > 0) {
            m_pending = m_resampler.Output();
            m_pendingBytes = size_t(n) * size_t(m_outChannels) * 2;
        }
    }
    if (m_pOutput->IsConnected()) DeliverExtra(nullptr, true);
    m_pendingBytes = 0;
    return CTransformFilter::EndOfStream();
}

HRESULT CMyAudioConveFilter::EndFlush() {
    {
        // Sound from before the seek is never played after it.
        CAutoLock lock(&m_csReceive);
        m_ring.Clear();
        m_pendingBytes = 0;
        // Rebuilding the resampler also drops the frames it held from before the flush.
        if (m_resample) SetupResampler();
    }
    return CTransformFilter::EndFlush();
}

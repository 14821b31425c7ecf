#include "encode/conv_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "encode/media_encoder.h"

// ---- Input pins ------------------------------------------------------------------------------

CConvInputPin::CConvInputPin(const char* pObjectName, CConvFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName), m_pConvFilter(pFilter) {}

HRESULT CConvInputPin::CheckMediaType(const CMediaType*) {
    return S_OK;
}

HRESULT CConvInputPin::EndOfStream() {
    m_bEndOfStream = true;
    m_pConvFilter->InputEnded();
    return S_OK;
}

HRESULT CConvInputPin::BeginFlush() {
    const HRESULT hr = CBaseInputPin::BeginFlush();
    m_pConvFilter->ReleaseWaiters();
    return hr;
}

HRESULT CConvInputPin::EndFlush() {
    // After a flush the stream starts again and will end again.
    {
        CAutoLock lock(&m_pConvFilter->m_Lock);
        m_bEndOfStream = false;
        m_pConvFilter->m_bCompleted = false;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CConvInputPin::Active() {
    CAutoLock lock(&m_pConvFilter->m_Lock);
    m_bEndOfStream = false;
    m_pConvFilter->m_bCompleted = false;
    return CBaseInputPin::Active();
}

CAudioInPin::CAudioInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CConvInputPin("Audio In", pFilter, pLock, phr, L"Audio In") {}

HRESULT CAudioInPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return m_pConvFilter->ReceiveAudio(pSample);
}

CVideoInPin::CVideoInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CConvInputPin("Video In", pFilter, pLock, phr, L"Video In") {}

HRESULT CVideoInPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CConvInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    const BITMAPINFOHEADER* bmi = m_mt.VideoHeader();
    m_pConvFilter->m_bmiVideo = bmi ? *bmi : BITMAPINFOHEADER{};
    m_pConvFilter->m_pVideoPre->SetOfferedType(m_mt);
    return S_OK;
}

HRESULT CVideoInPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return m_pConvFilter->ReceiveVideo(pSample);
}

// ---- Preview pin -----------------------------------------------------------------------------

CVideoPrePin::CVideoPrePin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("Video Pre", pFilter, pLock, phr, L"Video Pre"), m_pConvFilter(pFilter) {}

CVideoPrePin::~CVideoPrePin() = default;

void CVideoPrePin::SetOfferedType(const CMediaType& mt) {
    m_mtOffered = mt;
}

HRESULT CVideoPrePin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (const BITMAPINFOHEADER* bmi = pmt->VideoHeader()) m_lRowWidth = bmi->biWidth;
    return S_OK;
}

HRESULT CVideoPrePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0 || !m_mtOffered.IsValid()) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_mtOffered;
    return S_OK;
}

HRESULT CVideoPrePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    const BITMAPINFOHEADER* bmi = m_mtOffered.VideoHeader();
    LONG size = bmi ? LONG(bmi->biSizeImage) : 0;
    if (size == 0 && bmi) size = bmi->biWidth * std::abs(bmi->biHeight) * 4;
    pProp->cBuffers = 5;
    pProp->cbBuffer = size;
    pProp->cbAlign = 1;
    pProp->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CVideoPrePin::Active() {
    if (IsConnected()) {
        HRESULT hr = S_OK;
        std::unique_ptr<COutputQueue> queue;
        try {
            // Always queued, batches of 5 (not exact), a list of 5 samples, normal priority.
            queue = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE_, TRUE_, 5, FALSE_, 5,
                                                   THREAD_PRIORITY_NORMAL);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_QueueLock);
        m_pOutputQueue = std::move(queue);
    }
    return CBaseOutputPin::Active();
}

HRESULT CVideoPrePin::Inactive() {
    {
        std::lock_guard lock(m_QueueLock);
        m_pOutputQueue.reset();
    }
    return CBaseOutputPin::Inactive();
}

HRESULT CVideoPrePin::DeliverEndOfStream() {
    std::lock_guard lock(m_QueueLock);
    if (!m_pOutputQueue) return VFW_E_NOT_CONNECTED;
    m_pOutputQueue->EOS();
    return S_OK;
}

void CVideoPrePin::DeliverPicture(const BYTE* pic, LONG length, LONG w, LONG h) {
    // Never waits: no free buffer means no preview of this picture.
    std::lock_guard lock(m_QueueLock);
    if (!m_pOutputQueue || w <= 0 || h <= 0) return;
    const LONG row = m_lRowWidth >= w ? m_lRowWidth : w;
    const LONG need = row * h * 3 / 2;
    if (length < w * h * 3 / 2) return;
    ComPtr<IMediaSample> sample;
    if (FAILED(GetDeliveryBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT)) || !sample) return;
    BYTE* dst = nullptr;
    if (FAILED(sample->GetPointer(&dst)) || sample->GetSize() < need) return;
    // Y rows at the row width, then the two chroma planes (stored order) at half of it.
    for (LONG y = 0; y < h; ++y)
        std::memcpy(dst + y * row, pic + y * w, size_t(w));
    const BYTE* src = pic + w * h;
    dst += row * h;
    for (int plane = 0; plane < 2; ++plane) {
        for (LONG y = 0; y < h / 2; ++y)
            std::memcpy(dst + y * (row / 2), src + y * (w / 2), size_t(w / 2));
        src += (w / 2) * (h / 2);
        dst += (row / 2) * (h / 2);
    }
    sample->SetActualDataLength(need);
    sample->SetTime(nullptr, nullptr);         // shown at once
    m_pOutputQueue->Receive(sample.detach());  // the queue takes the reference
}

// ---- Filter ----------------------------------------------------------------------------------

CConvFilter::CConvFilter(HRESULT* phr)
    : CBaseFilter("Conversion sink", nullptr, &m_Lock, CLSID_ConvFilter, phr) {
    HRESULT hr = S_OK;
    try {
        m_pAudioIn = std::make_unique<CAudioInPin>(this, &m_Lock, &hr);
        m_pVideoIn = std::make_unique<CVideoInPin>(this, &m_Lock, &hr);
        m_pVideoPre = std::make_unique<CVideoPrePin>(this, &m_Lock, &hr);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (phr && FAILED(hr)) *phr = hr;
}

CConvFilter::~CConvFilter() = default;

HRESULT CConvFilter::Create(ComPtr<CConvFilter>* ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CConvFilter>(&hr);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;  // the partly made filter goes with `f`
    *ppFilter = static_cast<CConvFilter*>(f.get());
    return S_OK;
}

HRESULT CConvFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMediaPosition::iid || riid == IMediaSeeking::iid) {
        HRESULT hr = CreatePosition();
        if (FAILED(hr)) return hr;
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CConvFilter::CreatePosition() {
    CAutoLock lock(&m_Lock);
    if (m_pPosition) return S_OK;
    HRESULT hr = S_OK;
    try {
        m_pPosition = std::make_unique<CPosPassThru>("Conversion sink position", GetOwner(), &hr,
                                                     static_cast<IPin*>(m_pAudioIn.get()));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        m_pPosition.reset();
        return E_NOINTERFACE;
    }
    return S_OK;
}

int CConvFilter::GetPinCount() {
    return 3;
}

CBasePin* CConvFilter::GetPin(int n) {
    switch (n) {
        case 0:
            return m_pAudioIn.get();
        case 1:
            return m_pVideoIn.get();
        case 2:
            return m_pVideoPre.get();
        default:
            return nullptr;
    }
}

void CConvFilter::SetEncoder(MediaEncoder* pEncoder) {
    CAutoLock lock(&m_Lock);
    m_pEncoder = pEncoder;
    if (m_pEncoder) m_pEncoder->BeginItem();
}

void CConvFilter::SetFrameDuration(double duration) {
    CAutoLock lock(&m_Lock);
    m_dFrameDuration = duration;
}

void CConvFilter::SetRange(REFERENCE_TIME rtStart, REFERENCE_TIME rtEnd) {
    CAutoLock lock(&m_Lock);
    m_rtRangeStart = rtStart;
    m_rtRangeEnd = rtEnd;
}

void CConvFilter::EnablePreview(bool bEnable) {
    m_bPreview = bEnable;
}

HRESULT CConvFilter::Stop() {
    {
        std::lock_guard lk(m_GateLock);
        m_bStopping = true;
    }
    m_Gate.notify_all();
    return CBaseFilter::Stop();
}

HRESULT CConvFilter::Pause() {
    {
        std::lock_guard lk(m_GateLock);
        m_bStopping = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CConvFilter::Run(REFERENCE_TIME tStart) {
    {
        std::lock_guard lk(m_GateLock);
        m_bStopping = false;
    }
    const HRESULT hr = CBaseFilter::Run(tStart);
    ReleaseWaiters();
    return hr;
}

void CConvFilter::ReleaseWaiters() {
    // Taking the lock orders the change before any waiter's next look at it.
    { std::lock_guard lk(m_GateLock); }
    m_Gate.notify_all();
}

bool CConvFilter::WaitUntilRunning(const CConvInputPin* pin) {
    std::unique_lock lk(m_GateLock);
    if (m_State.load() != State_Paused) return true;
    m_Gate.wait(lk,
                [&] { return m_State.load() != State_Paused || m_bStopping || pin->IsFlushing(); });
    // Stopping lets a held picture through as before (the graph stops downstream first, so
    // it is written before the file closes); a flush drops it.
    return !pin->IsFlushing();
}

HRESULT CConvFilter::ReceiveVideo(IMediaSample* pSample) {
    if (!m_pEncoder || !m_pEncoder->HasVideo()) return S_OK;
    if (!WaitUntilRunning(m_pVideoIn.get())) return S_FALSE;
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    // A picture without times counts as in range and due now: it is written once.
    const bool timed = SUCCEEDED(pSample->GetTime(&rtStart, &rtStop));
    if (timed) {
        if (rtStop < m_rtRangeStart || rtStart > m_rtRangeEnd) return S_OK;
        rtStart -= m_rtRangeStart;
        rtStop -= m_rtRangeStart;
        // No frame is due at or after the range's end: the output has ceil(length / period)
        // frames, and a damaged stop time cannot repeat a picture for hours.
        if (m_rtRangeEnd > m_rtRangeStart)
            rtStop = std::min<REFERENCE_TIME>(rtStop, m_rtRangeEnd - m_rtRangeStart);
    }
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = pSample->GetActualDataLength();

    if (m_bPreview && m_pVideoPre->IsConnected()) {
        if (m_nPreviewCount.fetch_add(1) % 5 == 0)
            m_pVideoPre->DeliverPicture(data, length, m_bmiVideo.biWidth,
                                        std::abs(m_bmiVideo.biHeight));
    }

    CAutoLock lock(&m_Lock);
    auto due = [this](int64_t n) { return REFERENCE_TIME(double(n) * m_dFrameDuration); };
    if (!timed) rtStop = due(m_nVideoFrames) + 1;
    while (m_rtNextVideo.load() < rtStop) {
        if (m_pEncoder->WriteVideo(data, size_t(length < 0 ? 0 : length)) != 0) break;
        ++m_nVideoFrames;
        m_rtNextVideo = due(m_nVideoFrames);
        if (m_dFrameDuration <= 0) break;  // no frame clock: one frame per picture
    }
    return S_OK;
}

HRESULT CConvFilter::ReceiveAudio(IMediaSample* pSample) {
    if (!m_pEncoder || !m_pEncoder->HasAudio()) return S_OK;
    if (!WaitUntilRunning(m_pAudioIn.get())) return S_FALSE;
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    const HRESULT hrTime = pSample->GetTime(&rtStart, &rtStop);
    const bool timed = SUCCEEDED(hrTime);
    if (timed && (rtStop < m_rtRangeStart || rtStart > m_rtRangeEnd)) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    LONG length = pSample->GetActualDataLength();
    // Sound past the range end is cut off at the sample it falls in, so that the next item of
    // a merged run starts where this item's range ends, not up to one sound packet later.
    // (A range end more than a minute away cannot fall inside a sample.)
    if (timed && m_rtRangeEnd > m_rtRangeStart && m_rtRangeEnd - rtStart < 600000000) {
        const WAVEFORMATEX* wfx = m_pAudioIn->CurrentMediaType().WaveFormat();
        if (wfx && wfx->nBlockAlign > 0 && wfx->nSamplesPerSec > 0) {
            const int64_t frames =
                std::max<int64_t>(0, (m_rtRangeEnd - rtStart) * wfx->nSamplesPerSec / 10000000);
            length = LONG(std::min<int64_t>(length, frames * wfx->nBlockAlign));
        }
    }

    CAutoLock lock(&m_Lock);
    if (timed) m_rtLastAudio = rtStart;
    if (length <= 0) return S_OK;
    m_pEncoder->WriteAudio(data, size_t(length < 0 ? 0 : length),
                           timed ? rtStart - m_rtRangeStart : MediaEncoder::kNoTime);
    return S_OK;
}

void CConvFilter::InputEnded() {
    {
        CAutoLock lock(&m_Lock);
        if (m_bCompleted) return;
        for (CConvInputPin* pin : {static_cast<CConvInputPin*>(m_pAudioIn.get()),
                                   static_cast<CConvInputPin*>(m_pVideoIn.get())})
            if (pin->IsConnected() && !pin->AtEndOfStream()) return;
        m_bCompleted = true;
    }
    NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this)));
}

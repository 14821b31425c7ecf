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
    if (this == m_pConvFilter->m_pAudioIn.get()) {
        // Held sound is flushed like any other that has not been written yet.
        CAutoLock lock(&m_pConvFilter->m_Lock);
        m_pConvFilter->m_heldAudio.clear();
        m_pConvFilter->m_nHeldBytes = 0;
        m_pConvFilter->m_heldFrames.clear();
        m_pConvFilter->m_framer.Flush();
    }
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
    AM_MEDIA_TYPE* mt = nullptr;
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        {
            CAutoLock lock(&m_pConvFilter->m_Lock);
            m_mt = *mt;
        }
        DeleteMediaType(mt);
    }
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
    sample->SetTime(nullptr, nullptr);  // shown at once
    m_pOutputQueue->Receive(std::move(sample));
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
    m_rtOrigin = rtStart;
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
    {
        // Nothing comes any more: held sound goes into the file before it is closed.
        CAutoLock lock(&m_Lock);
        if (!m_heldAudio.empty() || !m_heldFrames.empty()) ReleaseHeldAudio();
    }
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
    // A picture that ends by the range start shows nowhere in the range.
    if (timed && (rtStop <= m_rtRangeStart || rtStart > m_rtRangeEnd)) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = pSample->GetActualDataLength();

    if (m_bPreview && m_pVideoPre->IsConnected()) {
        if (m_nPreviewCount.fetch_add(1) % 5 == 0)
            m_pVideoPre->DeliverPicture(data, length, m_bmiVideo.biWidth,
                                        std::abs(m_bmiVideo.biHeight));
    }

    CAutoLock lock(&m_Lock);
    if (!m_bOriginFixed) {
        FixOrigin(timed ? PictureOrigin(rtStart) : m_rtRangeStart);
        PlaceHeldAudio();
    }
    if (timed) {
        rtStart -= m_rtOrigin;
        rtStop -= m_rtOrigin;
        // No frame is due at or after the range's end: the output has ceil(length / period)
        // frames, and a damaged stop time cannot repeat a picture for hours.
        if (m_rtRangeEnd > m_rtRangeStart)
            rtStop = std::min<REFERENCE_TIME>(rtStop, m_rtRangeEnd - m_rtRangeStart);
    }
    auto due = [this](int64_t n) { return REFERENCE_TIME(double(n) * m_dFrameDuration); };
    if (!timed) rtStop = due(m_nVideoFrames) + 1;
    // The encoder may keep the sample instead of copying it, when its allocator has a spare
    // for the next picture.
    std::shared_ptr<const void> owner;
    if (VideoSamplesSpare()) {
        pSample->AddRef();
        owner.reset(pSample, [](IMediaSample* s) { s->Release(); });
    }
    while (m_rtNextVideo.load() < rtStop) {
        if (m_pEncoder->WriteVideo(data, size_t(length < 0 ? 0 : length), owner) != 0) break;
        ++m_nVideoFrames;
        m_rtNextVideo = due(m_nVideoFrames);
        if (m_dFrameDuration <= 0) break;  // no frame clock: one frame per picture
    }
    return S_OK;
}

bool CConvFilter::VideoSamplesSpare() const {
    IMemAllocator* alloc = m_pVideoIn->Allocator();
    ALLOCATOR_PROPERTIES props{};
    return alloc && SUCCEEDED(alloc->GetProperties(&props)) && props.cBuffers >= 2;
}

HRESULT CConvFilter::ReceiveAudio(IMediaSample* pSample) {
    if (!m_pEncoder || !m_pEncoder->HasAudio()) return S_OK;
    if (!WaitUntilRunning(m_pAudioIn.get())) return S_FALSE;
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&rtStart, &rtStop));
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = pSample->GetActualDataLength();

    CAutoLock lock(&m_Lock);
    if (!m_bOriginFixed && !PictureExpected()) FixOrigin(m_rtRangeStart);
    if (const auto coding = CopiedCoding()) {
        ReceiveCodedAudio(*coding, data, length, timed, rtStart);
        return S_OK;
    }
    if (timed && !AudioInRange(rtStart, rtStop)) return S_OK;
    if (timed && !m_bAudioTimed) {
        m_bAudioTimed = true;
        DateHeldAudio(rtStart);
    }
    // Sound waits for the origin, and sound without times for the first that has them.
    if (m_bOriginFixed && (m_bAudioTimed || timed)) {
        PlaceHeldAudio();
        TakeAudio(data, length, timed, rtStart, rtStop);
    } else {
        HoldAudio(data, length, timed, rtStart, rtStop);
    }
    return S_OK;
}

bool CConvFilter::AudioInRange(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) const {
    if (m_bOriginFixed)
        return rtStop >= m_rtOrigin && rtStart <= m_rtRangeEnd + (m_rtOrigin - m_rtRangeStart);
    // The origin will lie within an output period of the range start.
    const auto before = REFERENCE_TIME(std::max(0.0, m_dFrameDuration));
    return rtStop >= m_rtRangeStart - before && rtStart <= m_rtRangeEnd;
}

bool CConvFilter::PictureExpected() const {
    return m_pEncoder && m_pEncoder->HasVideo() && m_pVideoIn->IsConnected() &&
           !m_pVideoIn->AtEndOfStream();
}

REFERENCE_TIME CConvFilter::PictureOrigin(REFERENCE_TIME rtFirst) const {
    const double period = m_dFrameDuration;
    if (period <= 0) return m_rtRangeStart;
    const double lead = double(m_rtRangeStart - rtFirst);
    // The picture showing at the range start begins the output: the origin is the frame
    // boundary of its grid at or before the range start (its own start, unless it lasts
    // several output periods). A first picture after the range start (sound that starts
    // before the picture, a damaged start) keeps its grid too, at the boundary nearest the
    // range start.
    const double periods = lead >= 0 ? std::floor(lead / period) : -std::round(-lead / period);
    return rtFirst + REFERENCE_TIME(std::llround(periods * period));
}

void CConvFilter::FixOrigin(REFERENCE_TIME rtOrigin) {
    m_rtOrigin = rtOrigin;
    m_bOriginFixed = true;
}

void CConvFilter::PlaceHeldAudio() {
    PlaceHeldFrames();
    if (!m_bOriginFixed || !m_bAudioTimed || m_heldAudio.empty()) return;
    std::vector<HeldAudio> held;
    held.swap(m_heldAudio);
    m_nHeldBytes = 0;
    for (const HeldAudio& h : held)
        TakeAudio(h.data.data(), LONG(h.data.size()), h.timed, h.start, h.stop);
}

void CConvFilter::ReleaseHeldAudio() {
    if (!m_bOriginFixed) FixOrigin(m_rtRangeStart);
    m_bAudioTimed = true;  // sound still without times goes where it falls
    PlaceHeldAudio();
}

void CConvFilter::DateHeldAudio(REFERENCE_TIME rtNext) {
    // Sound decoded before the first time stamp (a range that starts in the middle of the
    // stream) runs on without a gap into the first sample that has one.
    const WAVEFORMATEX* wfx = m_pAudioIn->CurrentMediaType().WaveFormat();
    if (!wfx || wfx->nAvgBytesPerSec == 0) return;
    for (auto h = m_heldAudio.rbegin(); h != m_heldAudio.rend(); ++h) {
        if (h->timed) break;
        h->timed = true;
        h->stop = rtNext;
        h->start = rtNext - REFERENCE_TIME(h->data.size()) * 10000000 / wfx->nAvgBytesPerSec;
        rtNext = h->start;
    }
}

void CConvFilter::HoldAudio(const BYTE* data, LONG length, bool timed, REFERENCE_TIME rtStart,
                            REFERENCE_TIME rtStop) {
    if (timed) m_rtLastAudio = rtStart;
    if (length <= 0) return;
    const WAVEFORMATEX* wfx = m_pAudioIn->CurrentMediaType().WaveFormat();
    const size_t limit = wfx && wfx->nAvgBytesPerSec > 0
                             ? size_t(wfx->nAvgBytesPerSec) * kHeldAudioSeconds
                             : size_t(192000) * kHeldAudioSeconds;
    if (m_nHeldBytes + size_t(length) > limit) {
        // The picture or the time stamps are late beyond reason (a branch that failed, say):
        // place the sound against the range start rather than hold it without end.
        ReleaseHeldAudio();
        TakeAudio(data, length, timed, rtStart, rtStop);
        return;
    }
    m_heldAudio.push_back({std::vector<BYTE>(data, data + length), timed, rtStart, rtStop});
    m_nHeldBytes += size_t(length);
}

void CConvFilter::TakeAudio(const BYTE* data, LONG length, bool timed, REFERENCE_TIME rtStart,
                            REFERENCE_TIME rtStop) {
    // The range as the file sees it: one range length from the origin.
    const REFERENCE_TIME end = m_rtRangeEnd + (m_rtOrigin - m_rtRangeStart);
    if (timed && !AudioInRange(rtStart, rtStop)) return;
    // Sound past the range end is cut off at the sample it falls in, so that the next item of
    // a merged run starts where this item's range ends, not up to one sound packet later.
    // (A range end more than a minute away cannot fall inside a sample.)
    if (timed && end > m_rtOrigin && end - rtStart < 600000000) {
        const WAVEFORMATEX* wfx = m_pAudioIn->CurrentMediaType().WaveFormat();
        if (wfx && wfx->nBlockAlign > 0 && wfx->nSamplesPerSec > 0) {
            const int64_t frames =
                std::max<int64_t>(0, (end - rtStart) * wfx->nSamplesPerSec / 10000000);
            length = LONG(std::min<int64_t>(length, frames * wfx->nBlockAlign));
        }
    }
    if (timed) m_rtLastAudio = rtStart;
    if (length <= 0) return;
    if (m_pEncoder->CopiesAudio() && !m_bPcmDescribed) {
        // Copied LPCM: the file's sound takes the track's own rate and channels.
        m_bPcmDescribed = true;
        const WAVEFORMATEX* w = m_pAudioIn->CurrentMediaType().WaveFormat();
        m_bPcmRefused = !w || !m_pEncoder->SetCopiedPcm(int(w->nSamplesPerSec), w->nChannels);
    }
    if (m_bPcmRefused) return;
    m_pEncoder->WriteAudio(data, size_t(length),
                           timed ? rtStart - m_rtOrigin : MediaEncoder::kNoTime);
}

void CConvFilter::InputEnded() {
    {
        CAutoLock lock(&m_Lock);
        if (!m_bOriginFixed && !PictureExpected()) FixOrigin(m_rtRangeStart);
        if (m_pAudioIn->AtEndOfStream()) m_bAudioTimed = true;  // no time stamp is to come
        if (m_pAudioIn->AtEndOfStream()) EndCodedAudio();
        PlaceHeldAudio();
        if (m_bCompleted) return;
        for (CConvInputPin* pin : {static_cast<CConvInputPin*>(m_pAudioIn.get()),
                                   static_cast<CConvInputPin*>(m_pVideoIn.get())})
            if (pin->IsConnected() && !pin->AtEndOfStream()) return;
        m_bCompleted = true;
    }
    NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this)));
}

// ---- The disc's own sound ----------------------------------------------------------------------

std::optional<zv::AudioCoding> CConvFilter::CopiedCoding() const {
    if (!m_pEncoder || !m_pEncoder->CopiesAudio()) return std::nullopt;
    const auto coding = zv::CodingOfType(m_pAudioIn->CurrentMediaType());
    if (!coding || *coding == zv::AudioCoding::Lpcm) return std::nullopt;  // PCM comes decoded
    return coding;
}

void CConvFilter::ReceiveCodedAudio(zv::AudioCoding coding, const BYTE* data, LONG length,
                                    bool timed, REFERENCE_TIME rtStart) {
    // Another coding (the chosen track took over from the splitter's first): its own framer.
    if (!m_framer.IsOpen() || m_framer.Coding() != coding) {
        if (m_framer.IsOpen()) m_framer.Drain([this](const zv::CodedFrame& f) { TakeFrame(f); });
        if (!m_framer.Reset(coding)) return;
    }
    if (length <= 0) return;
    m_framer.Push(data, size_t(length), timed ? rtStart : INVALID_TIME,
                  [this](const zv::CodedFrame& f) { TakeFrame(f); });
}

void CConvFilter::TakeFrame(const zv::CodedFrame& f) {
    m_rtLastAudio = f.start;
    if (m_bOriginFixed) {
        PlaceHeldFrames();
        WriteFrame(f);
        return;
    }
    // Too far from the range to matter whatever origin the first picture sets.
    if (!AudioInRange(f.start, f.stop)) return;
    REFERENCE_TIME heldSpan = 0;
    if (!m_heldFrames.empty()) heldSpan = f.stop - m_heldFrames.front().frame.start;
    if (heldSpan > REFERENCE_TIME(kHeldAudioSeconds) * 10000000) {
        // The picture is late beyond reason: the sound goes against the range start.
        ReleaseHeldAudio();
        WriteFrame(f);
        return;
    }
    HeldFrame h{std::vector<BYTE>(f.data, f.data + f.size), f};
    h.frame.data = nullptr;  // points into h.data once placed
    m_heldFrames.push_back(std::move(h));
}

void CConvFilter::WriteFrame(const zv::CodedFrame& f) {
    // A frame is the smallest piece the sound can be cut into: the one that overlaps the
    // origin is kept whole (it begins a little before the picture), and the range ends before
    // the first frame that begins at or after its end.
    const REFERENCE_TIME end = m_rtRangeEnd + (m_rtOrigin - m_rtRangeStart);
    if (f.stop <= m_rtOrigin || (m_rtRangeEnd > m_rtRangeStart && f.start >= end)) return;
    m_pEncoder->WriteAudioFrame(f, f.start - m_rtOrigin);
}

void CConvFilter::PlaceHeldFrames() {
    if (!m_bOriginFixed || m_heldFrames.empty()) return;
    std::vector<HeldFrame> held;
    held.swap(m_heldFrames);
    for (HeldFrame& h : held) {
        h.frame.data = h.data.data();
        WriteFrame(h.frame);
    }
}

void CConvFilter::EndCodedAudio() {
    if (m_framer.IsOpen()) m_framer.Drain([this](const zv::CodedFrame& f) { TakeFrame(f); });
    // Nothing of the sound is waiting: none will come for this file.
    if (m_pEncoder && m_pEncoder->CopiesAudio() && m_heldFrames.empty() && m_heldAudio.empty())
        m_pEncoder->EndAudioWait();
}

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
    for (const auto& a : m_pConvFilter->m_audioIn)
        if (this == a.get()) {
            // Held sound is flushed like any other that has not been written yet.
            CAutoLock lock(&m_pConvFilter->m_Lock);
            a->ClearHeld();
        }
    for (const auto& s : m_pConvFilter->m_subtitleIn)
        if (this == s.get()) {
            // So are held subpicture units and a unit partly put together.
            CAutoLock lock(&m_pConvFilter->m_Lock);
            s->m_held.clear();
            s->m_unit.clear();
            s->m_rtUnit = INVALID_TIME;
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

CAudioInPin::CAudioInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr, int track,
                         LPCWSTR pName)
    : CConvInputPin("Audio In", pFilter, pLock, phr, pName), m_nTrack(track) {}

void CAudioInPin::ClearHeld() {
    m_heldAudio.clear();
    m_nHeldBytes = 0;
    m_heldFrames.clear();
    m_framer.Flush();
}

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
    return m_pConvFilter->ReceiveAudio(*this, pSample);
}

CSubtitleInPin::CSubtitleInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr, int track,
                               LPCWSTR pName)
    : CConvInputPin("Subtitle In", pFilter, pLock, phr, pName), m_nTrack(track) {}

HRESULT CSubtitleInPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return m_pConvFilter->ReceiveSubtitle(*this, pSample);
}

bool SubpictureUnitTimes(const BYTE* d, size_t size, REFERENCE_TIME* stop) {
    *stop = -1;
    auto be16 = [&](size_t at) { return size_t(d[at]) << 8 | d[at + 1]; };
    if (!d || size < 4 || be16(0) != size) return false;
    size_t pos = be16(2);
    // The display control sequences: each a delay (1024 / 90000 s units after the unit's
    // time stamp), the next sequence's offset and commands up to 0xff.
    for (int n = 0; n < 64 && pos + 4 <= size; ++n) {
        const REFERENCE_TIME delay = REFERENCE_TIME(be16(pos)) * 1024 * 1000 / 9;
        const size_t next = be16(pos + 2);
        for (size_t i = pos + 4; i < size;) {
            const BYTE cmd = d[i++];
            if (cmd == 0x02) *stop = delay;
            if (cmd == 0x03 || cmd == 0x04)
                i += 2;
            else if (cmd == 0x05)
                i += 6;
            else if (cmd == 0x06)
                i += 4;
            else if (cmd == 0x07 && i + 2 <= size)
                i += be16(i);
            else if (cmd > 0x02)
                break;  // 0xff ends the sequence; anything else cannot be read on
        }
        if (next == pos || next < pos) break;
        pos = next;
    }
    return true;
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
        m_audioIn.push_back(std::make_unique<CAudioInPin>(this, &m_Lock, &hr));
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
                                                     static_cast<IPin*>(m_audioIn[0].get()));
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
    return 2 + int(m_audioIn.size() + m_subtitleIn.size());
}

CBasePin* CConvFilter::GetPin(int n) {
    if (n >= 3 && size_t(n - 2) < m_audioIn.size()) return m_audioIn[size_t(n - 2)].get();
    if (n >= 3 && size_t(n - 2) - m_audioIn.size() < m_subtitleIn.size())
        return m_subtitleIn[size_t(n - 2) - m_audioIn.size()].get();
    switch (n) {
        case 0:
            return m_audioIn[0].get();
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

HRESULT CConvFilter::AddAudioInput(CBasePin** ppPin) {
    CAutoLock lock(&m_Lock);
    if (m_State.load() != State_Stopped) return VFW_E_NOT_STOPPED;
    const int track = int(m_audioIn.size());
    const std::wstring name = L"Audio In " + std::to_wstring(track + 1);
    HRESULT hr = S_OK;
    try {
        auto pin = std::make_unique<CAudioInPin>(this, &m_Lock, &hr, track, name.c_str());
        if (FAILED(hr)) return hr;
        m_audioIn.push_back(std::move(pin));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    IncrementPinVersion();
    if (ppPin) *ppPin = m_audioIn.back().get();
    return S_OK;
}

HRESULT CConvFilter::AddSubtitleInput(CBasePin** ppPin) {
    CAutoLock lock(&m_Lock);
    if (m_State.load() != State_Stopped) return VFW_E_NOT_STOPPED;
    const int track = int(m_subtitleIn.size());
    const std::wstring name = L"Subtitle In " + std::to_wstring(track + 1);
    HRESULT hr = S_OK;
    try {
        auto pin = std::make_unique<CSubtitleInPin>(this, &m_Lock, &hr, track, name.c_str());
        if (FAILED(hr)) return hr;
        m_subtitleIn.push_back(std::move(pin));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    IncrementPinVersion();
    if (ppPin) *ppPin = m_subtitleIn.back().get();
    return S_OK;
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
        bool held = false;
        for (const auto& a : m_audioIn)
            held |= !a->m_heldAudio.empty() || !a->m_heldFrames.empty();
        for (const auto& s : m_subtitleIn)
            held |= !s->m_held.empty();
        if (held) ReleaseHeldAudio();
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

    // The wait for the encoder happens outside the filter's lock, which the sound needs.
    m_pEncoder->WaitForVideoRoom();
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

HRESULT CConvFilter::ReceiveAudio(CAudioInPin& a, IMediaSample* pSample) {
    if (!m_pEncoder || !m_pEncoder->HasAudio(a.Track())) return S_OK;
    if (!WaitUntilRunning(&a)) return S_FALSE;
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&rtStart, &rtStop));
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = pSample->GetActualDataLength();

    CAutoLock lock(&m_Lock);
    if (!m_bOriginFixed && !PictureExpected()) FixOrigin(m_rtRangeStart);
    if (const auto coding = CopiedCoding(a)) {
        ReceiveCodedAudio(a, *coding, data, length, timed, rtStart);
        return S_OK;
    }
    if (timed && !AudioInRange(rtStart, rtStop)) return S_OK;
    if (timed && !a.m_bAudioTimed) {
        a.m_bAudioTimed = true;
        DateHeldAudio(a, rtStart);
    }
    // Sound waits for the origin, and sound without times for the first that has them.
    if (m_bOriginFixed && (a.m_bAudioTimed || timed)) {
        PlaceHeldAudio();
        TakeAudio(a, data, length, timed, rtStart, rtStop);
    } else {
        HoldAudio(a, data, length, timed, rtStart, rtStop);
    }
    return S_OK;
}

HRESULT CConvFilter::ReceiveSubtitle(CSubtitleInPin& s, IMediaSample* pSample) {
    if (!m_pEncoder || s.Track() >= m_pEncoder->SubtitleTracks()) return S_OK;
    if (!WaitUntilRunning(&s)) return S_FALSE;
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&rtStart, &rtStop));
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = pSample->GetActualDataLength();
    if (length <= 0) return S_OK;
    CAutoLock lock(&m_Lock);
    // A timed piece begins a unit; its first two bytes give the unit's size.
    if (timed) {
        s.m_unit.clear();
        s.m_rtUnit = rtStart;
    }
    if (s.m_rtUnit == INVALID_TIME) return S_OK;  // the rest of a unit begun before the range
    s.m_unit.insert(s.m_unit.end(), data, data + length);
    if (s.m_unit.size() < 2) return S_OK;
    const size_t size = size_t(s.m_unit[0]) << 8 | s.m_unit[1];
    if (s.m_unit.size() < size) return S_OK;
    s.m_unit.resize(size);  // padding after the unit
    TakeUnit(s, std::move(s.m_unit), s.m_rtUnit);
    s.m_unit.clear();
    s.m_rtUnit = INVALID_TIME;
    return S_OK;
}

void CConvFilter::TakeUnit(CSubtitleInPin& s, std::vector<BYTE> unit, REFERENCE_TIME start) {
    if (!m_bOriginFixed) {
        if (s.m_held.size() < 256) s.m_held.push_back({std::move(unit), start});
        return;
    }
    for (const auto& h : s.m_held)
        WriteUnit(s, h.data, h.start);
    s.m_held.clear();
    WriteUnit(s, unit, start);
}

void CConvFilter::WriteUnit(const CSubtitleInPin& s, const std::vector<BYTE>& unit,
                            REFERENCE_TIME start) {
    const REFERENCE_TIME end = m_rtRangeEnd + (m_rtOrigin - m_rtRangeStart);
    if (start < m_rtOrigin || (m_rtRangeEnd > m_rtRangeStart && start >= end)) return;
    REFERENCE_TIME stop = -1;
    if (!SubpictureUnitTimes(unit.data(), unit.size(), &stop)) return;
    m_pEncoder->WriteSubtitle(unit.data(), unit.size(), start - m_rtOrigin, stop, s.Track());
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
    if (m_bOriginFixed)
        for (const auto& s : m_subtitleIn) {
            for (const auto& h : s->m_held)
                WriteUnit(*s, h.data, h.start);
            s->m_held.clear();
        }
    for (const auto& pin : m_audioIn) {
        CAudioInPin& a = *pin;
        PlaceHeldFrames(a);
        if (!m_bOriginFixed || !a.m_bAudioTimed || a.m_heldAudio.empty()) continue;
        std::vector<CAudioInPin::HeldAudio> held;
        held.swap(a.m_heldAudio);
        a.m_nHeldBytes = 0;
        for (const auto& h : held)
            TakeAudio(a, h.data.data(), LONG(h.data.size()), h.timed, h.start, h.stop);
    }
}

void CConvFilter::ReleaseHeldAudio(CAudioInPin* only) {
    if (!m_bOriginFixed) FixOrigin(m_rtRangeStart);
    // Sound still without times goes where it falls.
    for (const auto& a : m_audioIn)
        if (!only || a.get() == only) a->m_bAudioTimed = true;
    PlaceHeldAudio();
}

void CConvFilter::DateHeldAudio(CAudioInPin& a, REFERENCE_TIME rtNext) {
    // Sound decoded before the first time stamp (a range that starts in the middle of the
    // stream) runs on without a gap into the first sample that has one.
    const WAVEFORMATEX* wfx = a.CurrentMediaType().WaveFormat();
    if (!wfx || wfx->nAvgBytesPerSec == 0) return;
    for (auto h = a.m_heldAudio.rbegin(); h != a.m_heldAudio.rend(); ++h) {
        if (h->timed) break;
        h->timed = true;
        h->stop = rtNext;
        h->start = rtNext - REFERENCE_TIME(h->data.size()) * 10000000 / wfx->nAvgBytesPerSec;
        rtNext = h->start;
    }
}

void CConvFilter::HoldAudio(CAudioInPin& a, const BYTE* data, LONG length, bool timed,
                            REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) {
    if (timed) m_rtLastAudio = rtStart;
    if (length <= 0) return;
    const WAVEFORMATEX* wfx = a.CurrentMediaType().WaveFormat();
    const size_t limit = wfx && wfx->nAvgBytesPerSec > 0
                             ? size_t(wfx->nAvgBytesPerSec) * kHeldAudioSeconds
                             : size_t(192000) * kHeldAudioSeconds;
    if (a.m_nHeldBytes + size_t(length) > limit) {
        // The picture or the time stamps are late beyond reason (a branch that failed, say):
        // place the sound against the range start rather than hold it without end.
        ReleaseHeldAudio(&a);
        TakeAudio(a, data, length, timed, rtStart, rtStop);
        return;
    }
    a.m_heldAudio.push_back({std::vector<BYTE>(data, data + length), timed, rtStart, rtStop});
    a.m_nHeldBytes += size_t(length);
}

void CConvFilter::TakeAudio(CAudioInPin& a, const BYTE* data, LONG length, bool timed,
                            REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) {
    // The range as the file sees it: one range length from the origin.
    const REFERENCE_TIME end = m_rtRangeEnd + (m_rtOrigin - m_rtRangeStart);
    if (timed && !AudioInRange(rtStart, rtStop)) return;
    // Sound past the range end is cut off at the sample it falls in, so that the next item of
    // a merged run starts where this item's range ends, not up to one sound packet later.
    // (A range end more than a minute away cannot fall inside a sample.)
    if (timed && end > m_rtOrigin && end - rtStart < 600000000) {
        const WAVEFORMATEX* wfx = a.CurrentMediaType().WaveFormat();
        if (wfx && wfx->nBlockAlign > 0 && wfx->nSamplesPerSec > 0) {
            const int64_t frames =
                std::max<int64_t>(0, (end - rtStart) * wfx->nSamplesPerSec / 10000000);
            length = LONG(std::min<int64_t>(length, frames * wfx->nBlockAlign));
        }
    }
    if (timed) m_rtLastAudio = rtStart;
    if (length <= 0) return;
    if (m_pEncoder->CopiesAudio() && !a.m_bPcmDescribed) {
        // Copied LPCM: the file's sound takes the track's own rate and channels.
        a.m_bPcmDescribed = true;
        const WAVEFORMATEX* w = a.CurrentMediaType().WaveFormat();
        a.m_bPcmRefused =
            !w || !m_pEncoder->SetCopiedPcm(int(w->nSamplesPerSec), w->nChannels, a.Track());
    }
    if (a.m_bPcmRefused) return;
    m_pEncoder->WriteAudio(data, size_t(length),
                           timed ? rtStart - m_rtOrigin : MediaEncoder::kNoTime, a.Track());
}

void CConvFilter::InputEnded() {
    {
        CAutoLock lock(&m_Lock);
        if (!m_bOriginFixed && !PictureExpected()) FixOrigin(m_rtRangeStart);
        for (const auto& a : m_audioIn)
            if (a->AtEndOfStream()) {
                a->m_bAudioTimed = true;  // no time stamp is to come
                EndCodedAudio(*a);
            }
        PlaceHeldAudio();
        if (m_bCompleted) return;
        if (m_pVideoIn->IsConnected() && !m_pVideoIn->AtEndOfStream()) return;
        for (const auto& s : m_subtitleIn)
            if (s->IsConnected() && !s->AtEndOfStream()) return;
        for (const auto& a : m_audioIn)
            if (a->IsConnected() && !a->AtEndOfStream()) return;
        m_bCompleted = true;
    }
    NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this)));
}

// ---- The disc's own sound ----------------------------------------------------------------------

std::optional<zv::AudioCoding> CConvFilter::CopiedCoding(const CAudioInPin& a) const {
    if (!m_pEncoder || !m_pEncoder->CopiesAudio()) return std::nullopt;
    const auto coding = zv::CodingOfType(a.CurrentMediaType());
    if (!coding || *coding == zv::AudioCoding::Lpcm) return std::nullopt;  // PCM comes decoded
    return coding;
}

void CConvFilter::ReceiveCodedAudio(CAudioInPin& a, zv::AudioCoding coding, const BYTE* data,
                                    LONG length, bool timed, REFERENCE_TIME rtStart) {
    // Another coding (the chosen track took over from the splitter's first): its own framer.
    if (!a.m_framer.IsOpen() || a.m_framer.Coding() != coding) {
        if (a.m_framer.IsOpen())
            a.m_framer.Drain([&](const zv::CodedFrame& f) { TakeFrame(a, f); });
        if (!a.m_framer.Reset(coding)) return;
    }
    if (length <= 0) return;
    a.m_framer.Push(data, size_t(length), timed ? rtStart : INVALID_TIME,
                    [&](const zv::CodedFrame& f) { TakeFrame(a, f); });
}

void CConvFilter::TakeFrame(CAudioInPin& a, const zv::CodedFrame& f) {
    m_rtLastAudio = f.start;
    if (m_bOriginFixed) {
        PlaceHeldFrames(a);
        WriteFrame(a, f);
        return;
    }
    // Too far from the range to matter whatever origin the first picture sets.
    if (!AudioInRange(f.start, f.stop)) return;
    REFERENCE_TIME heldSpan = 0;
    if (!a.m_heldFrames.empty()) heldSpan = f.stop - a.m_heldFrames.front().frame.start;
    if (heldSpan > REFERENCE_TIME(kHeldAudioSeconds) * 10000000) {
        // The picture is late beyond reason: the sound goes against the range start.
        ReleaseHeldAudio(&a);
        WriteFrame(a, f);
        return;
    }
    CAudioInPin::HeldFrame h{std::vector<BYTE>(f.data, f.data + f.size), f};
    h.frame.data = nullptr;  // points into h.data once placed
    a.m_heldFrames.push_back(std::move(h));
}

void CConvFilter::WriteFrame(const CAudioInPin& a, const zv::CodedFrame& f) {
    // A frame is the smallest piece the sound can be cut into: the one that overlaps the
    // origin is kept whole (it begins a little before the picture), and the range ends before
    // the first frame that begins at or after its end.
    const REFERENCE_TIME end = m_rtRangeEnd + (m_rtOrigin - m_rtRangeStart);
    if (f.stop <= m_rtOrigin || (m_rtRangeEnd > m_rtRangeStart && f.start >= end)) return;
    m_pEncoder->WriteAudioFrame(f, f.start - m_rtOrigin, a.Track());
}

void CConvFilter::PlaceHeldFrames(CAudioInPin& a) {
    if (!m_bOriginFixed || a.m_heldFrames.empty()) return;
    std::vector<CAudioInPin::HeldFrame> held;
    held.swap(a.m_heldFrames);
    for (auto& h : held) {
        h.frame.data = h.data.data();
        WriteFrame(a, h.frame);
    }
}

void CConvFilter::EndCodedAudio(CAudioInPin& a) {
    if (a.m_framer.IsOpen()) a.m_framer.Drain([&](const zv::CodedFrame& f) { TakeFrame(a, f); });
    // Nothing of the sound is waiting: none will come for this file.
    if (m_pEncoder && m_pEncoder->CopiesAudio() && a.m_heldFrames.empty() && a.m_heldAudio.empty())
        m_pEncoder->EndAudioWait(a.Track());
}

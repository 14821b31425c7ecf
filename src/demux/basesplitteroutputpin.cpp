#include "demux/basesplitteroutputpin.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "demux/basesplitter.h"

namespace {

// A queue above either bound holds the demultiplexing thread even when the filter's totals
// allow more. The time bound keeps the read-ahead of a fast reader in front of a slow consumer
// (an encoder) to a few seconds of stream, whatever the bit rate. It must stay above the
// distance between a stream's packets and another's in the file (on DVDs audio and video lie
// within a video object unit, at most 1 s, of each other): a consumer paced by another stream,
// as a renderer is by the sound clock, never waits for a packet behind a full queue.
// The time bound is the pin's kMaxQueueSpan.
constexpr int64_t kMaxQueueBytes = 0xC800000;  // 200 MiB
// How often a held demultiplexing thread looks at the queues again.
constexpr auto kQueuePoll = std::chrono::milliseconds(20);
// A delivery thread sleeps until a packet is queued or a command comes; a pin whose downstream
// takes the reading progress looks at it this often too.
constexpr DWORD kProgressPollMs = 5;
constexpr DWORD kIdlePollMs = 100;
// A jump of the reading time beyond this (a discontinuity of the source, damage skipped) folds
// into an offset, as the picture and sound pins fold their time stamps.
constexpr REFERENCE_TIME kMaxReadJump = 50000000;

}  // namespace

CBaseSplitterOutputPin::CBaseSplitterOutputPin(std::vector<CMediaType> mts, LPCWSTR pName,
                                               CBaseSplitterFilter* pFilter, CCritSec* pLock,
                                               HRESULT* phr, int nBuffers)
    : CBaseOutputPin("CBaseSplitterOutputPin", pFilter, pLock, phr, pName),
      CAMThread(phr),
      m_pSplitter(pFilter),
      m_mts(std::move(mts)),
      m_nBuffers(nBuffers > 0 ? nBuffers : 1) {}

CBaseSplitterOutputPin::~CBaseSplitterOutputPin() {
    StopThread();
}

HRESULT CBaseSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMediaSeeking::iid) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

std::vector<CMediaType> CBaseSplitterOutputPin::MediaTypes() const {
    std::lock_guard lock(m_csMediaTypes);
    return m_mts;
}

void CBaseSplitterOutputPin::OfferMediaType(const CMediaType& mt) {
    std::lock_guard lock(m_csMediaTypes);
    m_mts = {mt};
}

HRESULT CBaseSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    std::lock_guard lock(m_csMediaTypes);
    for (const CMediaType& mt : m_mts)
        if (mt == *pmt) return S_OK;
    return E_INVALIDARG;
}

HRESULT CBaseSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    std::lock_guard lock(m_csMediaTypes);
    if (size_t(iPosition) >= m_mts.size()) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_mts[size_t(iPosition)];
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc,
                                                 ALLOCATOR_PROPERTIES* pProperties) {
    if (!pAlloc || !pProperties) return E_POINTER;
    ULONG sampleSize = 1;
    {
        std::lock_guard lock(m_csMediaTypes);
        if (!m_mts.empty()) sampleSize = std::max<ULONG>(m_mts[0].GetSampleSize(), 1);
    }
    pProperties->cBuffers = m_nBuffers;
    pProperties->cbBuffer = LONG(std::min<ULONG>(sampleSize, ULONG(INT32_MAX)));
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < pProperties->cBuffers || actual.cbBuffer < pProperties->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    m_pProgress = QueryAs<IStreamReadProgress>(pReceivePin);
    if (m_pProgress && !IsDiscontinuous()) m_pProgress = nullptr;  // dense streams need none
    if (m_pProgress) m_pProgress->SetReporting(TRUE_);
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::BreakConnect() {
    if (m_pProgress) m_pProgress->SetReporting(FALSE_);
    m_pProgress = nullptr;
    return CBaseOutputPin::BreakConnect();
}

bool CBaseSplitterOutputPin::IsDiscontinuous() const {
    const CMediaType& mt = CurrentMediaType();
    return mt.majortype == MEDIATYPE_Text || mt.majortype == MEDIATYPE_ScriptCommand ||
           mt.majortype == MEDIATYPE_Subtitle || mt.subtype == MEDIASUBTYPE_DVD_SUBPICTURE;
}

// ---- Activation and the delivery thread ----------------------------------------------------

HRESULT CBaseSplitterOutputPin::Active() {
    CAutoLock lock(m_pLock);
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!ThreadExists()) {
        // The delivery state is set before the thread runs, so that a flush which begins at
        // once (a seek right after the start) is not undone by the thread's start.
        m_hrDeliver = S_OK;
        m_fFlushing = false;
        m_fFlushed = false;
        {
            std::lock_guard flushLock(m_csFlush);
            m_progress = ReadProgress{INVALID_TIME, 0, m_progress.gen + 1};
        }
        m_progressSent = ReadProgress{};
        m_rtReadPrev = INVALID_TIME;
        m_rtReadOffset = 0;
        m_eEndFlush.Set();
        Create();
    }
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    // The allocator is decommitted first: a delivery thread waiting for a buffer gives up,
    // so the exit command below finds it.
    if (m_pAllocator) m_pAllocator->Decommit();
    StopThread();
    return CBaseOutputPin::Inactive();
}

void CBaseSplitterOutputPin::StopThread() {
    if (ThreadExists()) {
        CallWorker(CMD_EXIT);
        Close();
    }
}

DWORD CBaseSplitterOutputPin::ThreadProc() {
    for (;;) {
        CAMEvent* wake[] = {GetRequestHandle(), &m_evQueued};
        WaitForMultipleEvents(wake, FALSE_, m_pProgress ? kProgressPollMs : kIdlePollMs);

        DWORD cmd;
        if (CheckRequest(&cmd)) {
            m_queue.RemoveAll();
            Reply(S_OK);
            return 0;
        }

        // How far reading had come before the queue is looked at: whatever was queued before
        // that goes first, so the downstream pin never hears of a time before its packets.
        const ReadProgress progress = LoadReadProgress();
        bool drained = true;
        int cnt = m_queue.GetCount();
        while (cnt-- > 0) {
            // While m_fDelivering is set, a flush does not end (see DeliverEndFlush): a packet
            // taken before a flush either sees the flush below or reaches the downstream pin
            // while it still flushes, never after.
            m_fDelivering = true;
            std::unique_ptr<Packet> p;
            if (!m_queue.Remove(p)) {  // a flush emptied the queue
                m_fDelivering = false;
                drained = false;
                break;
            }

            if (m_hrDeliver == S_OK) {
                m_fFlushed = false;
                const HRESULT hr = p ? DeliverPacket(std::move(p)) : DeliverEndOfStream();
                m_fDelivering = false;
                // A flush that began during the delivery ends before the next packet goes.
                m_eEndFlush.Wait();
                if (hr != S_OK && !m_fFlushed) {
                    m_hrDeliver = hr;
                    drained = false;
                    // A downstream filter that fails (a decoder that cannot go on) ends its
                    // branch: without its end of stream the graph would never complete, so the
                    // failure is reported to the graph at once. S_FALSE (the branch wants no
                    // more) and the refusals of a stopping graph are no failures.
                    if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED)
                        m_pSplitter->NotifyEvent(EC_ERRORABORT, hr, 0);
                    break;
                }
            }
            m_fDelivering = false;
        }
        if (drained) DeliverReadProgress(progress);
    }
}

HRESULT CBaseSplitterOutputPin::QueuePacket(std::unique_ptr<Packet> p) {
    if (!ThreadExists()) return S_FALSE;
    bool held = false;
    while (m_hrDeliver == S_OK && (!m_pSplitter->AnyQueueLow() || QueueFull())) {
        // Reading stops here until samples are taken: a consumer that holds pictures until
        // it hears of a later reading time must let them go now.
        if (!held) SetReaderHeld(m_pSplitter, held = true);
        std::this_thread::sleep_for(kQueuePoll);
    }
    if (held) SetReaderHeld(m_pSplitter, false);
    // Checked and queued under the flush lock: a packet read before a flush never lands in
    // the queue after the flush emptied it.
    std::lock_guard lock(m_csFlush);
    if (m_hrDeliver != S_OK) return m_hrDeliver;
    m_queue.Add(std::move(p));
    m_evQueued.Set();
    return m_hrDeliver;
}

bool CBaseSplitterOutputPin::QueueFull() const {
    return m_queue.GetSize() > kMaxQueueBytes ||
           (!IsDiscontinuous() && m_queue.GetDuration() > kMaxQueueSpan);
}

HRESULT CBaseSplitterOutputPin::DeliverPacket(std::unique_ptr<Packet> p) {
    const int64_t nBytes = int64_t(p->data.size());
    if (nBytes == 0) return S_OK;
    if (nBytes > INT_MAX / 3 * 2) return E_OUTOFMEMORY;

    if (p->rtStart != INVALID_TIME) {
        if (m_brs.rtLastDeliverTime == INVALID_TIME) {
            m_brs.rtLastDeliverTime = p->rtStart;
            m_brs.nBytesSinceLastDeliverTime = 0;
        }
        if (m_brs.rtLastDeliverTime + UNITS < p->rtStart) {
            const REFERENCE_TIME rtDiff = p->rtStart - m_brs.rtLastDeliverTime;
            const double secs = double(rtDiff) / UNITS;
            m_brs.nCurrentBitRate = int64_t(8 * m_brs.nBytesSinceLastDeliverTime / secs);
            m_brs.rtTotalTimeDelivered += rtDiff;
            m_brs.nTotalBytesDelivered += m_brs.nBytesSinceLastDeliverTime;
            m_brs.nAverageBitRate = int64_t(8 * m_brs.nTotalBytesDelivered /
                                            (double(m_brs.rtTotalTimeDelivered) / UNITS));
            m_brs.rtLastDeliverTime = p->rtStart;
            m_brs.nBytesSinceLastDeliverTime = 0;
        }
    }
    m_brs.nBytesSinceLastDeliverTime += nBytes;

    // Times scale with the playback rate; a missing time stays missing.
    const double rate = m_pSplitter->GetPlaybackRate();
    if (p->rtStart != INVALID_TIME && rate != 1.0) {
        p->rtStart = REFERENCE_TIME(double(p->rtStart) / rate);
        p->rtStop = REFERENCE_TIME(double(p->rtStop) / rate);
    }

    ComPtr<IMediaSample> pSample;
    HRESULT hr = GetDeliveryBuffer(pSample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;

    if (nBytes > pSample->GetSize()) {
        // Grow the buffers to one and a half times this payload.
        pSample = nullptr;
        ALLOCATOR_PROPERTIES props, actual;
        hr = m_pAllocator->GetProperties(&props);
        if (FAILED(hr)) return hr;
        props.cbBuffer = LONG(nBytes * 3 / 2);
        if (props.cBuffers > 1) {
            // Samples held downstream would keep the allocator from changing.
            CBaseOutputPin::DeliverBeginFlush();
            CBaseOutputPin::DeliverEndFlush();
        }
        if (FAILED(hr = m_pAllocator->Decommit())) return hr;
        if (FAILED(hr = m_pAllocator->SetProperties(&props, &actual))) return hr;
        if (FAILED(hr = m_pAllocator->Commit())) return hr;
        if (FAILED(hr = GetDeliveryBuffer(pSample.put(), nullptr, nullptr, 0))) return hr;
        if (nBytes > pSample->GetSize()) return E_OUTOFMEMORY;
    }

    if (p->pmt) {
        pSample->SetMediaType(p->pmt.get());
        p->bDiscontinuity = TRUE_;
        std::lock_guard lock(m_csMediaTypes);
        m_mts = {*p->pmt};
    }

    BYTE* pData = nullptr;
    if (FAILED(hr = pSample->GetPointer(&pData)) || !pData) return FAILED(hr) ? hr : E_POINTER;
    std::memcpy(pData, p->data.data(), size_t(nBytes));
    if (FAILED(hr = pSample->SetActualDataLength(LONG(nBytes)))) return hr;
    if (p->rtStart != INVALID_TIME)
        pSample->SetTime(&p->rtStart, &p->rtStop);
    else
        pSample->SetTime(nullptr, nullptr);
    pSample->SetMediaTime(nullptr, nullptr);
    pSample->SetDiscontinuity(p->bDiscontinuity);
    pSample->SetSyncPoint(p->bSyncPoint);
    pSample->SetPreroll(p->rtStart != INVALID_TIME && p->rtStart < 0 ? TRUE_ : FALSE_);
    return Deliver(pSample.get());
}

// ---- How far reading has come --------------------------------------------------------------

void CBaseSplitterOutputPin::NoteReadTime(CBaseSplitterFilter* splitter, REFERENCE_TIME rt) {
    // The entry of track 0 stands for a title without subpictures: no packet carries it.
    CBaseSplitterOutputPin* placeholder = splitter->FindStreamPin(0);
    for (CBaseSplitterOutputPin* pin : splitter->m_pActivePins)
        if (pin->m_pProgress && pin->IsDiscontinuous())
            pin->SetReadTime(rt - splitter->m_rtStart, pin == placeholder);
}

void CBaseSplitterOutputPin::SetReadTime(REFERENCE_TIME rt, bool noSamples) {
    REFERENCE_TIME t = rt + m_rtReadOffset;
    if (m_rtReadPrev != INVALID_TIME &&
        (t - m_rtReadPrev > kMaxReadJump || m_rtReadPrev - t > kMaxReadJump)) {
        m_rtReadOffset += m_rtReadPrev - t;
        t = m_rtReadPrev;
    }
    m_rtReadPrev = t;
    std::lock_guard lock(m_csFlush);
    if (m_hrDeliver != S_OK) return;  // flushing: the next segment starts afresh
    // Never back within a segment: a clock reference a little behind (damage) would otherwise
    // hold pictures again after the ones before them went.
    if (m_progress.rt == INVALID_TIME || t > m_progress.rt) m_progress.rt = t;
    if (noSamples)
        m_progress.flags |= IStreamReadProgress::kNoSamples;
    else
        m_progress.flags &= ~DWORD(IStreamReadProgress::kNoSamples);
}

void CBaseSplitterOutputPin::SetReaderHeld(CBaseSplitterFilter* splitter, bool held) {
    for (CBaseSplitterOutputPin* pin : splitter->m_pActivePins) {
        if (!pin->m_pProgress || !pin->IsDiscontinuous()) continue;
        std::lock_guard lock(pin->m_csFlush);
        if (pin->m_hrDeliver != S_OK) continue;
        if (held)
            pin->m_progress.flags |= IStreamReadProgress::kReaderHeld;
        else
            pin->m_progress.flags &= ~DWORD(IStreamReadProgress::kReaderHeld);
    }
}

CBaseSplitterOutputPin::ReadProgress CBaseSplitterOutputPin::LoadReadProgress() {
    std::lock_guard lock(m_csFlush);
    return m_progress;
}

void CBaseSplitterOutputPin::DeliverReadProgress(const ReadProgress& progress) {
    if (!m_pProgress || progress.rt == INVALID_TIME || progress == m_progressSent ||
        m_hrDeliver != S_OK)
        return;
    // As for a packet: a flush that begins now waits for this call or makes the downstream
    // pin refuse it; one that began since the progress was taken drops it.
    m_fDelivering = true;
    bool current;
    {
        std::lock_guard lock(m_csFlush);
        current = progress.gen == m_progress.gen;
    }
    if (current) {
        REFERENCE_TIME rt = progress.rt;
        const double rate = m_pSplitter->GetPlaybackRate();
        if (rate != 1.0) rt = REFERENCE_TIME(double(rt) / rate);
        m_pProgress->ReadUpTo(rt, progress.flags);
        m_progressSent = progress;
    }
    m_fDelivering = false;
    m_eEndFlush.Wait();
}

// ---- Flushing and segments -----------------------------------------------------------------

HRESULT CBaseSplitterOutputPin::DeliverBeginFlush() {
    m_eEndFlush.Reset();
    m_fFlushed = false;
    m_fFlushing = true;
    {
        std::lock_guard lock(m_csFlush);
        m_hrDeliver = S_FALSE;  // releases a demultiplexing thread waiting in QueuePacket
        m_queue.RemoveAll();
        m_progress = ReadProgress{INVALID_TIME, 0, m_progress.gen + 1};
    }
    HRESULT hr = IsConnected() ? CBaseOutputPin::DeliverBeginFlush() : S_OK;
    if (FAILED(hr)) m_eEndFlush.Set();
    return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverEndFlush() {
    if (!ThreadExists()) return S_FALSE;
    // A delivery that started before the flush finishes first (the downstream pin, still
    // flushing, refuses it quickly).
    while (m_fDelivering)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HRESULT hr = IsConnected() ? CBaseOutputPin::DeliverEndFlush() : S_OK;
    m_hrDeliver = S_OK;
    m_fFlushing = false;
    m_fFlushed = true;
    m_eEndFlush.Set();
    return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                  double dRate) {
    m_brs.rtLastDeliverTime = INVALID_TIME;
    m_rtReadPrev = INVALID_TIME;
    m_rtReadOffset = 0;
    if (m_fFlushing) return S_FALSE;
    if (!ThreadExists()) return S_FALSE;
    m_rtStart = tStart;
    return CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

// ---- IMediaSeeking, forwarded to the filter --------------------------------------------------

HRESULT CBaseSplitterOutputPin::GetCapabilities(DWORD* p) {
    return m_pSplitter->GetCapabilities(p);
}
HRESULT CBaseSplitterOutputPin::CheckCapabilities(DWORD* p) {
    return m_pSplitter->CheckCapabilities(p);
}
HRESULT CBaseSplitterOutputPin::IsFormatSupported(const GUID* p) {
    return m_pSplitter->IsFormatSupported(p);
}
HRESULT CBaseSplitterOutputPin::QueryPreferredFormat(GUID* p) {
    return m_pSplitter->QueryPreferredFormat(p);
}
HRESULT CBaseSplitterOutputPin::GetTimeFormat(GUID* p) {
    return m_pSplitter->GetTimeFormat(p);
}
HRESULT CBaseSplitterOutputPin::IsUsingTimeFormat(const GUID* p) {
    return m_pSplitter->IsUsingTimeFormat(p);
}
HRESULT CBaseSplitterOutputPin::SetTimeFormat(const GUID* p) {
    return m_pSplitter->SetTimeFormat(p);
}
HRESULT CBaseSplitterOutputPin::GetDuration(LONGLONG* p) {
    return m_pSplitter->GetDuration(p);
}
HRESULT CBaseSplitterOutputPin::GetStopPosition(LONGLONG* p) {
    return m_pSplitter->GetStopPosition(p);
}
HRESULT CBaseSplitterOutputPin::GetCurrentPosition(LONGLONG* p) {
    return m_pSplitter->GetCurrentPosition(p);
}
HRESULT CBaseSplitterOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                  LONGLONG Source, const GUID* pSourceFormat) {
    return m_pSplitter->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
}
HRESULT CBaseSplitterOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                             LONGLONG* pStop, DWORD dwStopFlags) {
    m_pSplitter->ApplySeek(this, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    return S_OK;
}
HRESULT CBaseSplitterOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    return m_pSplitter->GetPositions(pCurrent, pStop);
}
HRESULT CBaseSplitterOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    return m_pSplitter->GetAvailable(pEarliest, pLatest);
}
HRESULT CBaseSplitterOutputPin::SetRate(double dRate) {
    return m_pSplitter->SetRate(dRate);
}
HRESULT CBaseSplitterOutputPin::GetRate(double* p) {
    return m_pSplitter->GetRate(p);
}
HRESULT CBaseSplitterOutputPin::GetPreroll(LONGLONG* p) {
    return m_pSplitter->GetPreroll(p);
}

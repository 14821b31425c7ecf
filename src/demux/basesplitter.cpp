/*
 * Base of a demultiplexing source filter. The input pin takes the upstream IAsyncReader at
 * connection, and the filter rebuilds its output pins from it through CreateStreamPins. A worker
 * thread, created on Stopped to Paused, seeks, sends new segments, and runs DemuxRun until it
 * finishes or a command arrives. SendPacket routes each packet to its track's pin, rebasing times
 * to the segment and attaching a pending media type and a discontinuity flag. AnyQueueLow gives
 * the back-pressure on reading and sets the delivery threads' priority. Seeks from IMediaSeeking
 * flush every output pin around a CMD_SEEK handed to that thread.
 */
#include "demux/basesplitter.h"

#include <algorithm>

#include "media/log.h"

// ---- Input pin --------------------------------------------------------------------------------

CBaseSplitterInputPin::CBaseSplitterInputPin(CBaseSplitterFilter* pFilter, CCritSec* pLock,
                                             HRESULT* phr)
    : CBasePin("CBaseSplitterInputPin", pFilter, pLock, phr, L"Input", PINDIR_INPUT),
      m_pSplitter(pFilter) {}

HRESULT CBaseSplitterInputPin::GetAsyncReader(IAsyncReader** ppAsyncReader) {
    if (!ppAsyncReader) return E_POINTER;
    *ppAsyncReader = ComPtr<IAsyncReader>(m_pAsyncReader).detach();
    return *ppAsyncReader ? S_OK : VFW_E_NOT_CONNECTED;
}

// Any media type is accepted here; what counts is that the peer offers IAsyncReader, which
// CheckConnect requires.
HRESULT CBaseSplitterInputPin::CheckMediaType(const CMediaType* /*pmt*/) {
    return S_OK;
}

HRESULT CBaseSplitterInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    m_pAsyncReader = QueryAs<IAsyncReader>(pPin);
    return m_pAsyncReader ? S_OK : E_NOINTERFACE;
}

HRESULT CBaseSplitterInputPin::BreakConnect() {
    // The stream pins go first. While the filter is not stopped, RemoveStreamPins fails, so the
    // reader is kept and the connection stays up.
    HRESULT hr = m_pSplitter->BreakConnect();
    if (FAILED(hr)) return hr;
    m_pAsyncReader = nullptr;
    return CBasePin::BreakConnect();
}

HRESULT CBaseSplitterInputPin::CompleteConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CompleteConnect(pPin);
    if (FAILED(hr)) return hr;
    // The filter receives the reader and rebuilds its output pins from it; a failure there fails
    // the connection.
    return m_pSplitter->CompleteConnect(this, m_pAsyncReader.get());
}

// ---- Filter -----------------------------------------------------------------------------------

CBaseSplitterFilter::CBaseSplitterFilter(const char* pName, IUnknown* pUnk, HRESULT* phr,
                                         const CLSID& clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr), CAMThread(phr) {
    // The input pin locks with the filter's own lock, m_csFilter.
    m_pInput = std::make_unique<CBaseSplitterInputPin>(this, &m_csFilter, phr);
}

CBaseSplitterFilter::~CBaseSplitterFilter() {
    // Every thread ends before the members they use go away.
    StopDemuxThread();
    for (auto& pin : m_pOutputs)
        pin->Inactive();
    for (auto& pin : m_pRetiredOutputs)
        pin->Inactive();
}

void CBaseSplitterFilter::StopDemuxThread() {
    if (ThreadExists()) {
        // The flush comes first; CallWorker then waits for the thread's reply to CMD_EXIT, Close
        // waits for the thread to end, and the end of the flush sets m_eEndFlush again.
        DeliverBeginFlush();
        CallWorker(CMD_EXIT);
        Close();
        DeliverEndFlush();
    }
}

HRESULT CBaseSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The splitter always reads through its input pin; loading a file itself is refused.
    if (riid == IFileSourceFilter::iid && m_pInput) return E_NOINTERFACE;
    if (riid == IMediaSeeking::iid) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IKeyFrameInfo::iid) return GetInterface(static_cast<IKeyFrameInfo*>(this), ppv);
    if (riid == IBufferInfo::iid) return GetInterface(static_cast<IBufferInfo*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CBaseSplitterFilter::GetPinCount() {
    return int(m_pOutputs.size()) + (m_pInput ? 1 : 0);
}

// Output pins take indices 0..n-1 and the input pin comes last, at index n.
CBasePin* CBaseSplitterFilter::GetPin(int n) {
    if (n < 0) return nullptr;
    if (size_t(n) < m_pOutputs.size()) return m_pOutputs[size_t(n)].get();
    if (size_t(n) == m_pOutputs.size()) return m_pInput.get();
    return nullptr;
}

CBaseSplitterOutputPin* CBaseSplitterFilter::FindStreamPin(DWORD TrackNumber) {
    // The map is read by the demultiplexing thread for every packet, so it has a lock of its own,
    // separate from m_csFilter.
    CAutoLock lock(&m_csPinMap);
    auto it = m_pPinMap.find(TrackNumber);
    return it != m_pPinMap.end() ? it->second : nullptr;
}

// ---- Pins -------------------------------------------------------------------------------------

HRESULT CBaseSplitterFilter::AddStreamPin(DWORD TrackNumber,
                                          std::unique_ptr<CBaseSplitterOutputPin> pPin) {
    if (!pPin) return E_INVALIDARG;
    CAutoLock lock(&m_csPinMap);
    // A track number that is already mapped is pointed at the new pin, while the earlier pin stays
    // in m_pOutputs.
    m_pPinMap[TrackNumber] = pPin.get();
    m_pOutputs.push_back(std::move(pPin));
    IncrementPinVersion();
    return S_OK;
}

HRESULT CBaseSplitterFilter::RemoveStreamPins() {
    CAutoLock lock(&m_csFilter);
    // Pins are removed only while stopped, so no delivery is running on them.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    for (auto& pin : m_pOutputs) {
        if (IPin* pPinTo = pin->GetConnected()) {
            // The reference taken here keeps the peer alive while both ends of the connection are
            // broken.
            ComPtr<IPin> to(pPinTo);
            to->Disconnect();
            pin->Disconnect();
        }
        // Removed pins are moved to m_pRetiredOutputs rather than destroyed; the destructor calls
        // Inactive on them.
        m_pRetiredOutputs.push_back(std::move(pin));
    }
    m_pOutputs.clear();
    {
        CAutoLock lock2(&m_csPinMap);
        m_pPinMap.clear();
    }
    {
        CAutoLock lock3(&m_csmtnew);
        m_mtnew.clear();
    }
    IncrementPinVersion();
    m_rtDuration = 0;
    return S_OK;
}

HRESULT CBaseSplitterFilter::RetargetStreamPin(DWORD TrackNumberSrc, DWORD TrackNumberDst,
                                               const CMediaType* pmt) {
    CAutoLock lock(&m_csPinMap);
    auto it = m_pPinMap.find(TrackNumberSrc);
    if (it == m_pPinMap.end()) return E_FAIL;
    CBaseSplitterOutputPin* pin = it->second;
    if (pmt && pin->IsConnected()) {
        ComPtr<IPin> to(pin->GetConnected());
        if (to->QueryAccept(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_pPinMap.erase(it);
    m_pPinMap[TrackNumberDst] = pin;
    if (pmt && !pin->IsConnected()) {
        // Not connected yet: the pin connects with the new stream's type, and its first packet
        // needs to announce no change.
        pin->OfferMediaType(*pmt);
    } else if (pmt) {
        CAutoLock lock2(&m_csmtnew);
        // The pending type is attached, as pmt, to the next packet for this track in SendPacket,
        // and then forgotten.
        m_mtnew[TrackNumberDst] = *pmt;
    }
    return S_OK;
}

HRESULT CBaseSplitterFilter::CompleteConnect(CBaseSplitterInputPin* /*pPin*/,
                                             IAsyncReader* pAsyncReader) {
    // Each connection discards the previous pins and builds new ones from the reader.
    HRESULT hr = RemoveStreamPins();
    if (FAILED(hr)) return hr;
    if (!pAsyncReader) return E_NOINTERFACE;
    return CreateStreamPins(pAsyncReader);
}

HRESULT CBaseSplitterFilter::BreakConnect() {
    return RemoveStreamPins();
}

// ---- Demultiplexing thread ----------------------------------------------------------------

DWORD CBaseSplitterFilter::ThreadProc() {
    // When DemuxStart fails, the thread still answers every request with S_OK until CMD_EXIT, so
    // callers of CallWorker do not hang.
    if (!DemuxStart()) {
        for (;;) {
            const DWORD cmd = GetRequest();
            Reply(S_OK);
            if (cmd == CMD_EXIT) return 0;
        }
    }

    bool first = true;
    // The first pass runs with no request (cmd is -1) and so has none to reply to. Each later pass
    // is a command taken with GetRequest and is answered once the seek to its position is done.
    for (DWORD cmd = DWORD(-1);; cmd = GetRequest()) {
        if (!first && cmd == CMD_EXIT) {
            Reply(S_OK);
            return 0;
        }

        SetCurrentThreadPriority(THREAD_PRIORITY_NORMAL);
        // The new start and stop are the ones ApplySeek stored before calling the worker; on the
        // first pass, they are the values set while no thread existed.
        m_rtStart = m_rtNewStart.load();
        m_rtStop = m_rtNewStop.load();
        DemuxSeekTo(m_rtStart);
        // The reply lets ApplySeek's CallWorker return and go on to DeliverEndFlush, which sets
        // the m_eEndFlush this thread waits for next.
        if (!first) Reply(S_OK);
        first = false;

        // The flush around this command ends before new segments go out. Another command
        // (a seek that follows at once, with its own flush) is taken up instead.
        CAMEvent* events[] = {&m_eEndFlush, GetRequestHandle()};
        WaitForMultipleEvents(events, FALSE_, INFINITE);
        if (CommandWaiting()) continue;

        // Only pins that are connected and active go into m_pActivePins; SendPacket drops packets
        // for every other pin.
        m_pActivePins.clear();
        for (auto& pin : m_pOutputs) {
            if (m_fFlushing) break;
            if (pin->IsConnected() && pin->IsActive()) {
                m_pActivePins.push_back(pin.get());
                pin->DeliverNewSegment(m_rtStart, m_rtStop, m_dRate);
            }
        }

        // The set of tracks flagged so far is emptied, so each track's first packet after this
        // point is marked as a discontinuity.
        m_bDiscontinuitySent.clear();
        // DemuxRun is called again until it returns true.
        while (!DemuxRun()) {
        }

        for (CBaseSplitterOutputPin* pin : m_pActivePins) {
            // A waiting command stops the remaining end-of-stream notifications; the next pass
            // handles that command.
            if (CommandWaiting()) break;
            pin->QueueEndOfStream();
        }
    }
}

HRESULT CBaseSplitterFilter::SendPacket(std::unique_ptr<Packet> p) {
    if (!p) return E_POINTER;
    CBaseSplitterOutputPin* pPin = FindStreamPin(p->TrackNumber);
    // Packets for unknown, unconnected or inactive tracks are dropped with S_FALSE.
    if (!pPin || !pPin->IsConnected() ||
        std::find(m_pActivePins.begin(), m_pActivePins.end(), pPin) == m_pActivePins.end())
        return S_FALSE;

    // Times are rebased to the segment start, and m_rtCurrent keeps the absolute position. With a
    // segment starting at 10 s, a packet at 12 s goes out at 2 s. Packets without a start time are
    // left as they are.
    if (p->rtStart != INVALID_TIME) {
        m_rtCurrent = p->rtStart;
        p->rtStart -= m_rtStart;
        p->rtStop -= m_rtStart;
    }

    {
        CAutoLock lock(&m_csmtnew);
        auto it = m_mtnew.find(p->TrackNumber);
        if (it != m_mtnew.end()) {
            p->pmt = std::make_unique<CMediaType>(it->second);
            m_mtnew.erase(it);
        }
    }

    if (!m_bDiscontinuitySent.contains(p->TrackNumber)) p->bDiscontinuity = TRUE_;

    // These are copied out because the packet is moved into the pin's queue on the next line.
    const DWORD TrackNumber = p->TrackNumber;
    const BOOL bDiscontinuity = p->bDiscontinuity;

    HRESULT hr = pPin->QueuePacket(std::move(p));
    // A pin that refuses a packet leaves the active set. The failure is returned only when no
    // active pins remain.
    if (hr != S_OK) {
        // That pin is done; the others go on.
        std::erase(m_pActivePins, pPin);
        if (!m_pActivePins.empty()) hr = S_OK;
    } else if (bDiscontinuity) {
        // A track is recorded as flagged only once its flagged packet was queued, so a refused
        // first packet leaves the flag for the next one.
        m_bDiscontinuitySent.insert(TrackNumber);
    }
    return hr;
}

namespace {

// The queue thresholds of the demultiplexing thread's back-pressure, in packets and payload
// bytes. A pin of a dense stream (picture, sound) below either "low" threshold lets reading go
// on; otherwise reading goes on while the totals stay below the "full" thresholds. Each pin
// also holds reading on its own above its byte and stream-time bounds (the output pin's
// QueueFull). The delivery threads run at a lower priority while a queue runs dry, so that the
// demultiplexing thread refills it first, and at the normal one again once every dense queue is
// above its low mark or the totals are high. For the priority, a queue that spans kDrySpan of
// stream time is not dry, and one that spans kLowSpan is above its low mark, whatever its
// packets (reading still counts it as low): the time bound keeps a sound queue at a few dozen
// packets, which would otherwise count as dry for ever and leave the decoders below the
// encoder's priority for the whole conversion.
constexpr int kLowPackets = 100;
constexpr int64_t kLowBytes = 256 * 1024;
// A third of the low thresholds: 33 packets and 87,381 bytes.
constexpr int kDryPackets = kLowPackets / 3;
constexpr int64_t kDryBytes = kLowBytes / 3;
// A half and a quarter of the pin's largest queue span.
constexpr REFERENCE_TIME kLowSpan = CBaseSplitterOutputPin::kMaxQueueSpan / 2;
constexpr REFERENCE_TIME kDrySpan = CBaseSplitterOutputPin::kMaxQueueSpan / 4;
constexpr int kHighTotalPackets = 2000;
// Two thirds of the full total of 2 MiB: 1,398,101 bytes.
constexpr int64_t kHighTotalBytes = 2 * 1024 * 1024 * 2 / 3;
constexpr int kFullTotalPackets = 3000;
constexpr int64_t kFullTotalBytes = 2 * 1024 * 1024;

}  // namespace

// Returns true while reading should go on. A pin counts as low unless it is discontinuous or holds
// at least 100 packets and 256 KiB. A sound pin with 40 packets and 100 KB is low, but with 100 KB
// it is not dry, and a span of at least kLowSpan keeps it above its low mark.
bool CBaseSplitterFilter::AnyQueueLow() {
    int totalcount = 0;
    int64_t totalsize = 0;
    bool anyLow = false, anyDry = false, allAboveLow = true;
    for (CBaseSplitterOutputPin* pin : m_pActivePins) {
        const int count = pin->QueueCount();
        const int64_t size = pin->QueueSize();
        totalcount += count;
        totalsize += size;
        if (pin->IsDiscontinuous() || (count >= kLowPackets && size >= kLowBytes)) continue;
        anyLow = true;
        const REFERENCE_TIME span = pin->QueueSpan();
        if (span < kLowSpan) allAboveLow = false;
        if ((count < kDryPackets || size < kDryBytes) && span < kDrySpan) anyDry = true;
    }
    // Between the two conditions the priority stays as it was, so it does not switch back and
    // forth near the thresholds. A change is applied to every output pin, active or not.
    int priority = m_priority;
    if (anyDry)
        priority = THREAD_PRIORITY_BELOW_NORMAL;
    else if (allAboveLow || totalcount > kHighTotalPackets || totalsize > kHighTotalBytes)
        priority = THREAD_PRIORITY_NORMAL;
    if (priority != m_priority) {
        for (auto& p : m_pOutputs)
            p->SetThreadPriority(priority);
        m_priority = priority;
    }
    // Reading also goes on with no low pin while the totals stay below 3000 packets and 2 MiB.
    return anyLow || (totalcount < kFullTotalPackets && totalsize < kFullTotalBytes);
}

// ---- Flushing, seeking and states ---------------------------------------------------------

void CBaseSplitterFilter::DeliverBeginFlush() {
    // The flag is set before the pins flush, so the thread's new-segment loop stops sending.
    m_fFlushing = true;
    // The demultiplexing thread waits for this before it starts new segments.
    m_eEndFlush.Reset();
    for (auto& pin : m_pOutputs)
        pin->DeliverBeginFlush();
}

void CBaseSplitterFilter::DeliverEndFlush() {
    // The pins end their flush before the event is set, so new segments never reach a pin that is
    // still flushing.
    for (auto& pin : m_pOutputs)
        pin->DeliverEndFlush();
    m_fFlushing = false;
    m_eEndFlush.Set();
}

void CBaseSplitterFilter::ApplySeek(const void* caller, LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                    LONGLONG* pStop, DWORD dwStopFlags) {
    CAutoLock lock(&m_csFilter);

    // A null pointer counts as no positioning for that side.
    const DWORD curMode =
        pCurrent ? dwCurrentFlags & AM_SEEKING_PositioningBitsMask : AM_SEEKING_NoPositioning;
    const DWORD stopMode =
        pStop ? dwStopFlags & AM_SEEKING_PositioningBitsMask : AM_SEEKING_NoPositioning;
    if (curMode == AM_SEEKING_NoPositioning && stopMode == AM_SEEKING_NoPositioning) return;

    REFERENCE_TIME rtCurrent = m_rtCurrent, rtStop = m_rtStop;
    switch (curMode) {
        case AM_SEEKING_AbsolutePositioning:
            rtCurrent = *pCurrent;
            break;
        case AM_SEEKING_RelativePositioning:
        // On the current position, incremental and relative positioning both add to it; on the
        // stop, incremental is counted from the new current position. For example, current 5 s
        // with +10 s gives 15 s, and an incremental stop of 30 s then gives 45 s.
        case AM_SEEKING_IncrementalPositioning:
            rtCurrent += *pCurrent;
            break;
        default:
            break;
    }
    switch (stopMode) {
        case AM_SEEKING_AbsolutePositioning:
            rtStop = *pStop;
            break;
        case AM_SEEKING_RelativePositioning:
            rtStop += *pStop;
            break;
        case AM_SEEKING_IncrementalPositioning:
            rtStop = rtCurrent + *pStop;
            break;
        default:
            break;
    }

    // A target equal to the present position and stop is ignored.
    if (m_rtCurrent == rtCurrent && m_rtStop == rtStop) return;

    // Every output pin passes the same seek on; only the first one acts.
    if (m_rtLastStart == rtCurrent && m_rtLastStop == rtStop &&
        std::find(m_LastSeekers.begin(), m_LastSeekers.end(), caller) == m_LastSeekers.end()) {
        m_LastSeekers.push_back(caller);
        return;
    }
    m_rtLastStart = rtCurrent;
    m_rtLastStop = rtStop;
    m_LastSeekers = {caller};

    // The position reads as the target at once, before any packet from it is sent.
    m_rtCurrent = m_rtNewStart = rtCurrent;
    m_rtNewStop = rtStop;

    // Without a thread, the values are only stored; ThreadProc reads them on its first pass.
    if (ThreadExists()) {
        DeliverBeginFlush();
        // CallWorker returns once the thread has sought and replied, while the pins are still
        // flushing; the end of the flush then lets the thread start new segments.
        CallWorker(CMD_SEEK);
        DeliverEndFlush();
    }
}

HRESULT CBaseSplitterFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    DebugLog("Stop\n");
    // The demultiplexing thread is ended before the base class changes the state.
    StopDemuxThread();
    return CBaseFilter::Stop();
}

HRESULT CBaseSplitterFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    DebugLog("Pause\n");
    // The thread is created only on the change from Stopped, not when pausing from Running.
    const FILTER_STATE fs = m_State;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    if (fs == State_Stopped) {
        DebugLog("Pause State_Stopped Create\n");
        // No flush is in progress when the thread starts (set here rather than by the thread,
        // so that a seek arriving at once keeps its flush).
        m_fFlushing = false;
        m_eEndFlush.Set();
        Create();
    }
    return S_OK;
}

HRESULT CBaseSplitterFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    return CBaseFilter::Run(tStart);
}

// ---- IMediaSeeking ------------------------------------------------------------------------

namespace {
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                               AM_SEEKING_CanGetDuration;
}

HRESULT CBaseSplitterFilter::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = kSeekingCaps;
    return S_OK;
}

HRESULT CBaseSplitterFilter::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    // An empty request succeeds. Otherwise, every bit supported gives S_OK, some gives S_FALSE
    // with the supported part left, and none gives E_FAIL; for example, CanSeekAbsolute together
    // with CanPlayBackwards gives S_FALSE with CanSeekAbsolute left.
    if (*pCapabilities == 0) return S_OK;
    const DWORD asked = *pCapabilities;
    *pCapabilities &= kSeekingCaps;
    if (*pCapabilities == asked) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT CBaseSplitterFilter::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CBaseSplitterFilter::QueryPreferredFormat(GUID* pFormat) {
    return GetTimeFormat(pFormat);
}

HRESULT CBaseSplitterFilter::GetTimeFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CBaseSplitterFilter::IsUsingTimeFormat(const GUID* pFormat) {
    return IsFormatSupported(pFormat);
}

HRESULT CBaseSplitterFilter::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CBaseSplitterFilter::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    *pDuration = m_rtDuration;
    return S_OK;
}

// The stop position is reported as the duration, not as the stop last set by a seek.
HRESULT CBaseSplitterFilter::GetStopPosition(LONGLONG* pStop) {
    return GetDuration(pStop);
}

HRESULT CBaseSplitterFilter::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    *pCurrent = m_rtCurrent;
    DebugLog("curpos:%lld\n", static_cast<long long>(*pCurrent));
    return S_OK;
}

HRESULT CBaseSplitterFilter::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) {
    return E_NOTIMPL;
}

HRESULT CBaseSplitterFilter::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags) {
    ApplySeek(this, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    return S_OK;
}

HRESULT CBaseSplitterFilter::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent) *pCurrent = m_rtCurrent;
    if (pStop) *pStop = m_rtStop;
    return S_OK;
}

HRESULT CBaseSplitterFilter::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest) *pEarliest = 0;
    return GetDuration(pLatest);
}

HRESULT CBaseSplitterFilter::SetRate(double dRate) {
    // Zero, negative rates and NaN all fail the test; the rate is passed with each new segment.
    if (!(dRate > 0)) return E_INVALIDARG;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBaseSplitterFilter::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    *pdRate = m_dRate;
    return S_OK;
}

HRESULT CBaseSplitterFilter::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// ---- IKeyFrameInfo, IBufferInfo -------------------------------------------------------------

HRESULT CBaseSplitterFilter::GetKeyFrameCount(ULONG&) {
    return E_NOTIMPL;
}
HRESULT CBaseSplitterFilter::GetKeyFrames(const GUID*, REFERENCE_TIME*, ULONG&) {
    return E_NOTIMPL;
}

int CBaseSplitterFilter::GetCount() {
    CAutoLock lock(&m_csFilter);
    return int(m_pOutputs.size());
}

HRESULT CBaseSplitterFilter::GetStatus(int i, int& samples, int& size) {
    CAutoLock lock(&m_csFilter);
    if (i < 0 || size_t(i) >= m_pOutputs.size()) return E_INVALIDARG;
    CBaseSplitterOutputPin* pin = m_pOutputs[size_t(i)].get();
    samples = pin->QueueCount();
    // The byte count is capped at INT32_MAX to fit the int. Pins that are not connected report
    // their queue with S_FALSE.
    size = int(std::min<int64_t>(pin->QueueSize(), INT32_MAX));
    return pin->IsConnected() ? S_OK : S_FALSE;
}

DWORD CBaseSplitterFilter::GetPriority() {
    return DWORD(m_priority.load());
}

/*
 * Implements the base filter and pin classes of the media graph. CBaseFilter moves between
 * stopped, paused and running by walking its pins through GetPinCount/GetPin and calling Inactive,
 * Active or Run on the connected ones, under the lock m_pLock that it shares with its pins.
 * CBasePin negotiates connections through Connect, AgreeMediaType, TryMediaTypes and
 * AttemptConnection, and the receiving side does the same through ReceiveConnection. Both sides
 * call the virtual hooks CheckConnect, CheckMediaType, SetMediaType and CompleteConnect in turn,
 * and call BreakConnect to undo a failed attempt. Pins hand their reference counting to the owning
 * filter. CBaseInputPin screens incoming samples with its flushing and error flags, and
 * CBaseOutputPin chooses an allocator when it connects, commits it when activated, and pushes
 * samples and stream events to its peer.
 */
#include "media/filter.h"

#include <string_view>

// ---- CBaseFilter
// ------------------------------------------------------------------------------------

CBaseFilter::CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* /*phr*/)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() = default;

// Anything other than IBaseFilter or IMediaFilter falls through to CUnknown, which answers only
// IUnknown, with the owner's identity.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IBaseFilter::iid) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IMediaFilter::iid) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Every connected pin is deactivated even after one fails, and the state becomes stopped
// regardless. The first failure is the one returned.
HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = GetPin(c);
            // A null pin ends the walk, so pins after it are not visited.
            if (!pPin) break;
            // Pins that are not connected were never activated.
            if (pPin->IsConnected()) {
                HRESULT hrTmp = pPin->Inactive();
                // A later failure never overwrites the first one.
                if (FAILED(hrTmp) && SUCCEEDED(hr)) hr = hrTmp;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

// Pins are activated only on the way out of the stopped state. Going from running to paused
// changes only the state.
HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = GetPin(c);
            if (!pPin) break;
            if (pPin->IsConnected()) {
                HRESULT hr = pPin->Active();
                // The first failing pin aborts at once. The state stays unchanged, and pins
                // already activated remain active.
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// The start time is stored before anything else, so it is updated even when activation fails. From
// stopped, the filter passes through Pause first, so each pin gets Active and then Run.
HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // When the filter is already running, the pins are not run again, but the new start time is
    // kept.
    if (m_State != State_Running) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = GetPin(c);
            if (!pPin) break;
            if (pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is ignored and the current state is returned at once. There are no intermediate
// states to wait for.
HRESULT CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    *State = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    m_pClock = pClock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = ComPtr<IReferenceClock>(m_pClock).detach();
    return S_OK;
}

// No lock is taken here. Each vector entry holds its own reference, and null pins are skipped
// rather than ending the walk.
HRESULT CBaseFilter::EnumPins(std::vector<ComPtr<IPin>>* pins) {
    if (!pins) return E_POINTER;
    pins->clear();
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
        CBasePin* p = GetPin(i);
        if (p) pins->emplace_back(static_cast<IPin*>(p));
    }
    return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
        CBasePin* p = GetPin(i);
        // The first pin whose name equals Id exactly wins, and it is returned with a reference.
        if (p && std::wstring_view(p->Name()) == Id) {
            *ppPin = ComPtr<IPin>(static_cast<IPin*>(p)).detach();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    CAutoLock lock(m_pLock);
    pInfo->achName = m_pName;
    pInfo->pGraph = m_pGraph;
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    m_pGraph = pGraph;
    m_pSink = nullptr;
    // Joining with a null graph leaves the filter with neither a graph nor an event sink.
    if (pGraph) {
        // Kept without a reference: the graph outlives its filters' membership.
        ComPtr<IMediaEventSink> sink = QueryAs<IMediaEventSink>(pGraph);
        m_pSink = sink.get();
    }
    // A null name is stored as the empty string.
    m_pName = pName ? pName : L"";
    return S_OK;
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

BOOL CBaseFilter::IsActive() {
    return m_State != State_Stopped;
}
BOOL CBaseFilter::IsStopped() {
    return m_State == State_Stopped;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* pSink = m_pSink;
    // Without a sink, that is, before the filter joins a graph that offers IMediaEventSink, events
    // cannot be delivered.
    if (!pSink) return E_NOTIMPL;
    // For EC_COMPLETE the caller's second parameter is replaced by this filter's IBaseFilter
    // pointer.
    if (EventCode == EC_COMPLETE) EventParam2 = LONG_PTR(static_cast<IBaseFilter*>(this));
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    ComPtr<IReferenceClock> clock;
    {
        // The clock is copied, with a reference, under the lock. GetTime then runs outside it, and
        // the clock stays alive even if SetSyncSource replaces it meanwhile.
        CAutoLock lock(m_pLock);
        clock = m_pClock;
    }
    if (!clock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = clock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // The result is in 100-ns units measured from the start time given to Run. For example, a
    // clock at 50,000,000 with a start of 10,000,000 gives 40,000,000, which is 4 seconds into the
    // stream.
    rtStream = now - m_tStart.m_time;
    return S_OK;
}

// The proposed media type is ignored, and the graph decides how to reconnect.
HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* /*pmt*/) {
    if (!m_pGraph) return E_NOINTERFACE;
    return m_pGraph->Reconnect(pPin);
}

// ---- CBasePin
// ---------------------------------------------------------------------------------------

CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* /*phr*/,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(pName ? pName : L""),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IPin::iid) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IQualityControl::iid) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin's lifetime is its filter's: references go to the filter, and the count returned is the
// filter's.
ULONG CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}
ULONG CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    // The lock is held for the whole negotiation, including the calls into the receiving pin.
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    return AgreeMediaType(pReceivePin, pmt);
}

// There are up to two passes over candidate lists. With m_bTryMyTypesFirst false, the first pass
// uses the receiver's types and the second this pin's own; true reverses the order. A pass whose
// enumeration fails is skipped.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A fully specified type is the only one tried.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; ++i) {
        std::vector<CMediaType> types;
        HRESULT hr;
        if (i == (m_bTryMyTypesFirst ? 1 : 0))
            hr = pReceivePin->EnumMediaTypes(&types);
        else
            hr = EnumMediaTypes(&types);
        if (FAILED(hr)) continue;
        hr = TryMediaTypes(pReceivePin, pmt, types);
        if (SUCCEEDED(hr)) return S_OK;
        // Keep the most telling failure (a refused type says less than, say, a bad state).
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED &&
            hr != VFW_E_NO_ACCEPTABLE_TYPES)
            hrFailure = hr;
    }
    return hrFailure;
}

// A partially specified pmt acts as a filter: only candidates it matches are attempted. The first
// candidate that connects ends the search.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt,
                                const std::vector<CMediaType>& types) {
    HRESULT hrFailure = S_OK;
    for (const CMediaType& t : types) {
        if (pmt && !pmt->MatchesPartial(&t)) continue;
        HRESULT hr = AttemptConnection(pReceivePin, &t);
        if (SUCCEEDED(hr)) return hr;
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
    }
    // S_OK marks that no specific error was seen, for an empty list, no matches, or only generic
    // refusals. All of these report VFW_E_NO_ACCEPTABLE_TYPES.
    return hrFailure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    // A CheckConnect failure still calls BreakConnect, so anything CheckConnect set up (such as
    // the output pin's cached input pin) is dropped.
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        // The peer is recorded before SetMediaType and ReceiveConnection, so the hooks can see it.
        m_Connected = pReceivePin;
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) return hr;
                // The peer has already accepted, so it is told to disconnect before this side
                // gives up.
                pReceivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Every failure path clears the peer and calls BreakConnect, leaving the pin unconnected.
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

// This is the passive side of the same negotiation. It accepts only the single type offered, and
// only if CheckMediaType returns exactly S_OK.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr != S_OK) {
        BreakConnect();
        if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
        return hr;
    }
    m_Connected = pConnector;
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    // Disconnecting is allowed only while stopped. DisconnectInternal skips that check.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    CAutoLock lock(m_pLock);
    // S_FALSE means there was nothing to disconnect. If BreakConnect fails, the connection is
    // kept.
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppPin = ComPtr<IPin>(m_Connected).detach();
    // When there is no peer, the out-parameter is null and the result is VFW_E_NOT_CONNECTED.
    return *ppPin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *pmt = CMediaType();
        return VFW_E_NOT_CONNECTED;
    }
    *pmt = m_mt;
    return S_OK;
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    pInfo->dir = m_dir;
    pInfo->achName = m_pName;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(std::wstring* Id) {
    if (!Id) return E_POINTER;
    *Id = m_pName;
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    HRESULT hr = CheckMediaType(pmt);
    // Failures are folded into S_FALSE, so callers see S_OK for acceptance and a success code
    // otherwise.
    return FAILED(hr) ? S_FALSE : hr;
}

HRESULT CBasePin::EnumMediaTypes(std::vector<CMediaType>* types) {
    if (!types) return E_POINTER;
    types->clear();
    // A pin offering an endless list is cut off rather than hanging the caller.
    for (int i = 0; i < 4096; ++i) {
        CMediaType mt;
        // Positions 0, 1, 2 and so on are asked in turn until GetMediaType returns anything but
        // S_OK. The result is S_OK even when the list is empty.
        if (GetMediaType(i, &mt) != S_OK) break;
        types->push_back(std::move(mt));
    }
    return S_OK;
}

HRESULT CBasePin::EndOfStream() {
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
    return E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    m_mt = *pmt;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION pd;
    HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) return hr;
    // Two pins of the same direction, for example two outputs, cannot connect.
    if (pd == m_dir) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
    return S_OK;
}
// The base pin offers no types, so its enumerated list is empty.
HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
    return E_UNEXPECTED;
}
HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}

// ---- CBaseInputPin
// ----------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMemInputPin::iid) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The first call creates a memory allocator and keeps it. Each call returns it with a new
// reference.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = CreateMemoryAllocator(m_pAllocator.put());
        if (FAILED(hr)) return hr;
    }
    *ppAllocator = ComPtr<IMemAllocator>(m_pAllocator).detach();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // This replaces any allocator held before and remembers whether samples must be treated as
    // read-only.
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

// E_NOTIMPL leaves the properties as the caller set them. DecideAllocator ignores this result.
HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) {
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    // S_FALSE while flushing is passed back unchanged, as are the state errors from
    // CheckStreaming.
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* pmt = nullptr;
    // Only a sample carrying a new media type is checked. That type is freed before the result is
    // acted on.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        hr = CheckMediaType(pmt);
        DeleteMediaType(pmt);
        if (hr != S_OK) {
            // The stream can no longer be understood: end it and tell the graph.
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            // Every later Receive fails with VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears
            // this flag.
            m_bRunTimeError = TRUE_;
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                       LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    // Processing stops at the first result other than S_OK, and the count reports how many samples
    // were accepted. For example, with 3 samples where the second returns S_FALSE, the count is 1
    // and the result is S_FALSE.
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    // Blocks when the filter renders (no output pins) or any downstream input may block.
    int cPins = m_pFilter->GetPinCount();
    int cOutputPins = 0;
    for (int c = 0; c < cPins; ++c) {
        CBasePin* pPin = m_pFilter->GetPin(c);
        if (!pPin) break;
        PIN_DIRECTION pd;
        if (FAILED(pPin->QueryDirection(&pd))) return E_UNEXPECTED;
        if (pd != PINDIR_OUTPUT) continue;
        IPin* pConnected = pPin->GetConnected();
        // Unconnected outputs are ignored. A filter whose outputs are all unconnected therefore
        // counts as a renderer, and the result is S_OK.
        if (!pConnected) continue;
        ++cOutputPins;
        ComPtr<IMemInputPin> in = QueryAs<IMemInputPin>(pConnected);
        if (in && in->ReceiveCanBlock() != S_FALSE) return S_OK;
        // A connected peer that does not offer IMemInputPin is assumed to block.
        if (!in) return S_OK;
    }
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE_;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE_;
    // Ending a flush also clears a runtime error, so streaming can resume.
    m_bRunTimeError = FALSE_;
    return S_OK;
}

// The checks run in order: an unconnected pin reports VFW_E_NOT_CONNECTED even when stopped, and
// flushing reports S_FALSE before any runtime error.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
    return PassNotify(q);
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
    // An explicitly set sink takes precedence. Otherwise the report goes to the connected upstream
    // pin's IQualityControl.
    if (m_pQSink) return m_pQSink->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
    ComPtr<IQualityControl> qc = QueryAs<IQualityControl>(m_Connected.get());
    if (!qc) return VFW_E_NOT_FOUND;
    return qc->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
}

HRESULT CBaseInputPin::Inactive() {
    // The error flag is cleared even when there is no allocator to decommit.
    m_bRunTimeError = FALSE_;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    m_bFlushing = FALSE_;
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // The decommit result is ignored here, and the allocator is always dropped.
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// ---- CBaseOutputPin
// ---------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    // m_pInputPin was cached by CheckConnect earlier in the same attempt. put() releases any
    // previous allocator before the new one is stored.
    return DecideAllocator(m_pInputPin.get(), m_pAllocator.put());
}

// Two candidates are tried in order: first the input pin's allocator, then one from InitAllocator.
// Each must pass DecideBufferSize and NotifyAllocator. After a total failure the out-parameter is
// null and the last error is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop;
    pPin->GetAllocatorRequirements(&prop);
    // An alignment of zero is raised to 1 so that DecideBufferSize always receives a usable
    // alignment.
    if (prop.cbAlign == 0) prop.cbAlign = 1;

    // The input pin's allocator first.
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE_);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    // A rejected allocator is released before the fallback replaces it.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    // Then one of our own.
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE_);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    IMemAllocator* a = m_pAllocator.get();
    // No allocator exists until a connection has completed.
    if (!a) return E_NOINTERFACE;
    return a->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    // Delivery is a direct call into the peer's Receive, on the caller's thread.
    IMemInputPin* in = m_pInputPin.get();
    if (!in) return VFW_E_NOT_CONNECTED;
    return in->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    // The peer's IMemInputPin is cached for allocator negotiation and delivery. A peer without it
    // is refused.
    m_pInputPin = QueryAs<IMemInputPin>(pPin);
    if (!m_pInputPin) return E_NOINTERFACE;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // If decommit fails, the allocator and input pin are kept, so DisconnectInternal keeps the
        // connection.
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr)) return hr;
        m_pAllocator = nullptr;
    }
    m_pInputPin = nullptr;
    return S_OK;
}

// CBaseFilter::Pause reaches this, so a connected output pin without an allocator blocks the
// filter from pausing.
HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = FALSE_;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

// Output pins refuse stream events, flushes and end-of-stream, because these travel downstream
// from output to input.
HRESULT CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}
HRESULT CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}
HRESULT CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    // The peer is held by reference for the length of the call.
    ComPtr<IPin> c = m_Connected;
    if (!c) return VFW_E_NOT_CONNECTED;
    return c->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    ComPtr<IPin> c = m_Connected;
    if (!c) return VFW_E_NOT_CONNECTED;
    return c->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    ComPtr<IPin> c = m_Connected;
    if (!c) return VFW_E_NOT_CONNECTED;
    return c->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    ComPtr<IPin> c = m_Connected;
    if (!c) return VFW_E_NOT_CONNECTED;
    return c->NewSegment(tStart, tStop, dRate);
}

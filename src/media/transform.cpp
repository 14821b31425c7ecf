/*
 * Implements a filter base in which each pin forwards its connection, type and streaming calls to
 * the owning CTransformFilter, and the filter calls the derived class's hooks. Samples take this
 * path: upstream calls CTransformInputPin::Receive, which takes m_csReceive and runs the base
 * pin's checks. CTransformFilter::Receive then gets an output buffer, calls Transform and delivers
 * through CTransformOutputPin. Both pins use the filter's m_csFilter as their pin lock, and Stop,
 * Pause and flushing take it as well. The output pin refuses to connect, check types or list types
 * until the input pin is connected.
 */
#include "media/transform.h"

#include <cwchar>

// ---- CTransformInputPin
// -----------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter,
                                       HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// FindPin matches this fixed id. A null out-pointer gives E_POINTER and nothing is written.
HRESULT CTransformInputPin::QueryId(std::wstring* Id) {
    if (!Id) return E_POINTER;
    *Id = L"In";
    return S_OK;
}

// The filter's hook can reject the peer before the base pin runs its own checks. A failing hook
// returns at once, and the base class is never reached.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

// The hook's result is ignored and the base pin's BreakConnect always runs, so a failing hook
// cannot keep the pin connected.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

// The filter's hook sees the connection before the base pin completes it. If the hook fails, the
// base CompleteConnect is skipped and that failure is returned.
HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    // Any result other than S_OK rejects the type, including success codes such as S_FALSE.
    if (hr != S_OK) return hr;
    // With the output connected, the new input must still convert to the output's type.
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput.get();
    if (out && out->IsConnected())
        return m_pTransformFilter->CheckTransform(pmt, &out->CurrentMediaType());
    return hr;
}

// The base pin must accept the type before the filter's hook sees it. A failure from the base pin
// means the hook is never called.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mtIn) {
    HRESULT hr = CBasePin::SetMediaType(mtIn);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mtIn);
}

// Receive delivers through the output, so streaming needs the output connected as well. Without
// it, VFW_E_NOT_CONNECTED is returned before the base checks run.
HRESULT CTransformInputPin::CheckStreaming() {
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput.get();
    if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

// m_csReceive serialises samples with EndOfStream and with the StartStreaming/StopStreaming calls
// made by Pause and Stop. Only S_OK from the base checks lets the sample through; any other result
// is returned unchanged.
HRESULT CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
    return hr;
}

// Holding m_csReceive makes end of stream wait for a Receive in progress, so it reaches downstream
// after the last delivered sample.
HRESULT CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
    return hr;
}

HRESULT CTransformInputPin::BeginFlush() {
    // This takes m_csFilter and not m_csReceive. A Receive blocked downstream still holds
    // m_csReceive, and the flush is what lets it go.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput.get();
    if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
    // Refuse samples first, then release whatever downstream holds (which lets a Receive
    // blocked in the output allocator or in the downstream filter return).
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput.get();
    if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The order is the reverse of BeginFlush: downstream leaves flushing first, then this pin
    // accepts samples again.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // The base pin's result is discarded. Only the result of the filter's forwarding is returned.
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- CTransformOutputPin
// ----------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* pObjectName,
                                         CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() = default;

// The seeking interfaces come from a CPosPassThru that is built under the pin lock on the first
// such query and reused afterwards. If it cannot be built (no input pin, allocation failure or a
// failing hr), nothing is kept, so a later query tries again.
HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMediaPosition::iid || riid == IMediaSeeking::iid) {
        CAutoLock lock(m_pLock);
        if (!m_pPosition) {
            CTransformInputPin* in = m_pTransformFilter->m_pInput.get();
            if (!in) return E_NOINTERFACE;
            HRESULT hr = S_OK;
            try {
                m_pPosition = std::make_unique<CPosPassThru>("Transform position", GetOwner(), &hr,
                                                             static_cast<IPin*>(in));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            if (FAILED(hr)) {
                m_pPosition.reset();
                return hr;
            }
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::QueryId(std::wstring* Id) {
    if (!Id) return E_POINTER;
    *Id = L"Out";
    return S_OK;
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    // The output connects only once the input has a type.
    CTransformInputPin* in = m_pTransformFilter->m_pInput.get();
    if (!in || !in->IsConnected()) return E_UNEXPECTED;
    // Once the input check passes, the filter's hook sees the peer, then the base pin does.
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    // The derived filter alone decides the buffer count and size for the output allocator.
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
    if (!pmtOut) return E_POINTER;
    CTransformInputPin* in = m_pTransformFilter->m_pInput.get();
    // With no connected input there is no type to convert from, so every output type is refused.
    if (!in || !in->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmtOut) {
    HRESULT hr = CBasePin::SetMediaType(pmtOut);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmtOut);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CTransformInputPin* in = m_pTransformFilter->m_pInput.get();
    // Before the input connects, every position reports no more items, so the enumeration is empty
    // rather than failing.
    if (!in || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE from AlterQuality means the message was not handled. Any other result, success or
    // failure, ends the message here.
    if (hr != S_FALSE) return hr;
    // Not handled here: pass it upstream.
    CTransformInputPin* in = m_pTransformFilter->m_pInput.get();
    if (!in) return VFW_E_NOT_FOUND;
    return in->PassNotify(q);
}

// ---- CTransformFilter
// -------------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    // The output pin's pass-through refers to the input pin: drop the output first.
    m_pOutput.reset();
    m_pInput.reset();
}

int CTransformFilter::GetPinCount() {
    // The count is 2 even before GetPin has created the pins.
    return 2;
}

CBasePin* CTransformFilter::GetPin(int n) {
    // Pins are created lazily under m_csFilter so that concurrent callers see a single pair. If
    // m_pInput is already set but m_pOutput is not, only the output is made. An allocation failure
    // in the first branch drops both pins, so a later call starts again. Indexes other than 0 and
    // 1 give null.
    CAutoLock lock(&m_csFilter);
    if (!m_pInput) {
        HRESULT hr = S_OK;
        try {
            m_pInput =
                std::make_unique<CTransformInputPin>("Transform input pin", this, &hr, L"XForm In");
            m_pOutput = std::make_unique<CTransformOutputPin>("Transform output pin", this, &hr,
                                                              L"XForm Out");
        } catch (const std::bad_alloc&) {
            m_pOutput.reset();
            m_pInput.reset();
            return nullptr;
        }
    } else if (!m_pOutput) {
        HRESULT hr = S_OK;
        try {
            m_pOutput = std::make_unique<CTransformOutputPin>("Transform output pin", this, &hr,
                                                              L"XForm Out");
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    if (n == 0) return m_pInput.get();
    if (n == 1) return m_pOutput.get();
    return nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    CBasePin* p = nullptr;
    // Ids other than "In" and "Out" go to the base filter's search. For a known id whose pin could
    // not be made, *ppPin is set to null and VFW_E_NOT_FOUND is returned.
    if (std::wcscmp(Id, L"In") == 0)
        p = GetPin(0);
    else if (std::wcscmp(Id, L"Out") == 0)
        p = GetPin(1);
    else
        return CBaseFilter::FindPin(Id, ppPin);
    *ppPin = p ? ComPtr<IPin>(static_cast<IPin*>(p)).detach() : nullptr;
    return p ? S_OK : VFW_E_NOT_FOUND;
}

HRESULT CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Without both pins connected only the state changes and StopStreaming is not called. This
    // matches Pause, which calls StartStreaming only when both pins are connected.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE_;
        return S_OK;
    }
    // Decommit the input first: an upstream thread blocked in its GetBuffer returns, and
    // Receive refuses new samples (the filter is about to be stopped).
    m_pInput->Inactive();
    // The output's allocator too, so that a Receive blocked in our GetBuffer returns before
    // we wait for the receive lock.
    m_pOutput->Inactive();
    // This lock is taken after both Inactive calls, so StopStreaming cannot run while Transform
    // does. If StopStreaming fails, the state is left as it was.
    CAutoLock lock2(&m_csReceive);
    HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE_;
    }
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // nothing to do
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever come in: tell downstream at once.
        if (m_pOutput && !m_bEOSDelivered) {
            // m_bEOSDelivered keeps a repeated Pause from sending a second end of stream; Stop
            // clears it.
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE_;
        }
        m_State = State_Paused;
    } else if (!m_pOutput || !m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        // StartStreaming runs only when leaving Stopped, not when going from Running to Paused. If
        // it fails, the base Pause is skipped and the failure is returned.
        if (m_State == State_Stopped) {
            CAutoLock lock2(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    // Both flags are cleared on every Pause, even a failed one. After that the next sample is not
    // flagged as following a skip, and a new drop raises EC_QUALITY_CHANGE again.
    m_bSampleSkipped = FALSE_;
    m_bQualityChanged = FALSE_;
    return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample* /*pIn*/, IMediaSample* /*pOut*/) {
    // By default every sample fails with E_UNEXPECTED unless a derived filter overrides Transform.
    return E_UNEXPECTED;
}

HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}
HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}
HRESULT CTransformFilter::AlterQuality(Quality /*q*/) {
    // S_FALSE sends every quality message upstream through the output pin's Notify.
    return S_FALSE;
}
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
    return S_OK;
}
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) {
    return S_OK;
}
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample,
                                                 IMediaSample** ppOutSample) {
    *ppOutSample = nullptr;
    REFERENCE_TIME tStart = 0, tStop = 0;
    // A GetTime success other than S_OK gives a start without a stop. In that case only the start
    // is passed to GetBuffer and SetTime; on failure neither is passed.
    HRESULT hrTime = pSample->GetTime(&tStart, &tStop);
    const bool timeValid = SUCCEEDED(hrTime);
    const bool stopValid = hrTime == S_OK;

    // After a skipped sample, GetBuffer is told AM_GBF_PREVFRAMESKIPPED, and the new sample is
    // marked as a discontinuity below.
    DWORD dwFlags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (pSample->IsSyncPoint() != S_OK) dwFlags |= AM_GBF_NOTASYNCPOINT;

    IMemAllocator* alloc = m_pOutput->Allocator();
    // On this path and on a GetBuffer failure, *ppOutSample stays null.
    if (!alloc) return VFW_E_NO_ALLOCATOR;
    IMediaSample* pOutSample = nullptr;
    HRESULT hr = alloc->GetBuffer(&pOutSample, timeValid ? &tStart : nullptr,
                                  stopValid ? &tStop : nullptr, dwFlags);
    if (FAILED(hr)) return hr;
    *ppOutSample = pOutSample;

    if (timeValid) pOutSample->SetTime(&tStart, stopValid ? &tStop : nullptr);
    if (pSample->IsSyncPoint() == S_OK) pOutSample->SetSyncPoint(TRUE_);
    if (pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped) pOutSample->SetDiscontinuity(TRUE_);
    if (pSample->IsPreroll() == S_OK) pOutSample->SetPreroll(TRUE_);
    LONGLONG mStart, mEnd;
    // Media times are copied only when GetMediaTime reports both values with S_OK.
    if (pSample->GetMediaTime(&mStart, &mEnd) == S_OK) pOutSample->SetMediaTime(&mStart, &mEnd);
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    // The output sample from InitializeOutputSample is released exactly once on each path after
    // Transform.
    IMediaSample* pOutSample = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
    if (FAILED(hr)) return hr;

    hr = Transform(pSample, pOutSample);
    if (FAILED(hr)) {
        pOutSample->Release();
        return hr;
    }
    if (hr == S_FALSE) {
        // The transform dropped this one: the next delivered sample is a discontinuity.
        pOutSample->Release();
        m_bSampleSkipped = TRUE_;
        // EC_QUALITY_CHANGE is raised once until the next Pause clears m_bQualityChanged, not once
        // per dropped sample. Returning S_OK keeps upstream sending.
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = TRUE_;
        }
        return S_OK;
    }
    // Once Deliver is called the skip flag is cleared, whatever Deliver returns; its result goes
    // back upstream.
    hr = m_pOutput->Deliver(pOutSample);
    m_bSampleSkipped = FALSE_;
    pOutSample->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    // Without an output pin, end of stream and the flush calls below are absorbed with S_OK.
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (!m_pOutput) return S_OK;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // Unlike the other forwarders, this one also needs the output connected before it passes the
    // segment on.
    if (m_pOutput && m_pOutput->IsConnected())
        return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
    return S_OK;
}

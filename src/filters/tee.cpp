/*
 * Implements a DirectShow filter with one YV12 input and two outputs that sends each incoming
 * sample to every connected output. While it is active, each output pin owns a COutputQueue that
 * delivers on its own thread, and end-of-stream, flush and new-segment events are forwarded to
 * both outputs. The outputs offer and accept only the media type stored when the input connects,
 * so they can connect only after the input. m_queueLock guards each pin's queue between
 * Active/Inactive, which create and destroy it, and the Deliver calls coming from the input's
 * Receive.
 */
#include "filters/tee.h"

#include <new>

#include "media/guids.h"

// The construction HRESULT is checked after the null check, and detach hands the single reference
// to the caller.
HRESULT CreateMyTeeFilter(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CMyTeeFilter>(&hr);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

// ---- Input pin -----------------------------------------------------------------------------

CMyTeeInputPin::CMyTeeInputPin(CMyTeeFilter* filter, HRESULT* phr)
    : CBaseInputPin("Tee input", filter, &filter->m_Lock, phr, L"Input"), m_pTee(filter) {}

// S_FALSE rejects the type without an error: only YV12 in a VideoInfo format with a positive
// bitmap height is taken.
HRESULT CMyTeeInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (!(pmt->majortype == MEDIATYPE_Video) || !(pmt->subtype == MEDIASUBTYPE_YV12) ||
        !(pmt->formattype == FORMAT_VideoInfo))
        return S_FALSE;
    const BITMAPINFOHEADER* b = pmt->VideoHeader();
    return b && b->biHeight > 0 ? S_OK : S_FALSE;
}

HRESULT CMyTeeInputPin::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(&m_pTee->m_Lock);
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    // This stored type is what both output pins compare against and offer.
    m_pTee->m_StreamType = *pmt;
    return S_OK;
}

HRESULT CMyTeeInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    // The same sample goes to both queues; an output that is not connected is skipped.
    if (m_pTee->m_Output0->IsConnected()) m_pTee->m_Output0->Deliver(pSample);
    if (m_pTee->m_Output1->IsConnected()) m_pTee->m_Output1->Deliver(pSample);
    return S_OK;
}

HRESULT CMyTeeInputPin::EndOfStream() {
    m_pTee->m_Output0->DeliverEndOfStream();
    m_pTee->m_Output1->DeliverEndOfStream();
    return S_OK;
}

// The flush is passed downstream before the base class marks this pin as flushing.
HRESULT CMyTeeInputPin::BeginFlush() {
    m_pTee->m_Output0->DeliverBeginFlush();
    m_pTee->m_Output1->DeliverBeginFlush();
    return CBaseInputPin::BeginFlush();
}

HRESULT CMyTeeInputPin::EndFlush() {
    m_pTee->m_Output0->DeliverEndFlush();
    m_pTee->m_Output1->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CMyTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_pTee->m_Output0->DeliverNewSegment(tStart, tStop, dRate);
    m_pTee->m_Output1->DeliverNewSegment(tStart, tStop, dRate);
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

// ---- Output pins ---------------------------------------------------------------------------

CMyTeeOutputPin::CMyTeeOutputPin(CMyTeeFilter* filter, LPCWSTR name, HRESULT* phr)
    : CBaseOutputPin("Tee output", filter, &filter->m_Lock, phr, name), m_pTee(filter) {}

CMyTeeOutputPin::~CMyTeeOutputPin() = default;

HRESULT CMyTeeOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IMediaPosition::iid || riid == IMediaSeeking::iid) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMyTeeOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    // Only an exact match of the input's type is accepted, so the outputs never convert formats.
    return *pmt == m_pTee->m_StreamType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMyTeeOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    // There is a single type at position 0, and none before the input has one.
    if (iPosition != 0 || !m_pTee->m_StreamType.IsValid()) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pTee->m_StreamType;
    return S_OK;
}

HRESULT CMyTeeOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
    if (!pAlloc) return E_POINTER;
    const BITMAPINFOHEADER* b = m_mt.VideoHeader();
    if (!b) return E_UNEXPECTED;
    // When biSizeImage is 0 the size is computed from the header, and the allocator is asked for 5
    // buffers of that size.
    LONG size = LONG(b->biSizeImage);
    if (size == 0) size = LONG(GetBitmapSize(b));
    ALLOCATOR_PROPERTIES want{5, size, 1, 0}, got;
    HRESULT hr = pAlloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // An allocator that grants smaller buffers fails the connection, since samples are passed on
    // unchanged.
    return got.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CMyTeeOutputPin::Active() {
    {
        CAutoLock lock(&m_pTee->m_Lock);
        if (IsConnected()) {
            HRESULT hr = S_OK;
            // The queue is built fully before it is published, so Deliver sees either no queue or
            // a complete one.
            std::unique_ptr<COutputQueue> q;
            try {
                // Queued delivery on its own thread, batches of 5 (sent early when the queue
                // runs empty), room for 5 samples, normal priority.
                q = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE_, TRUE_, 5, FALSE_, 5,
                                                   DWORD(THREAD_PRIORITY_NORMAL));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            if (FAILED(hr)) return hr;
            std::lock_guard ql(m_queueLock);
            m_pOutputQueue = std::move(q);
        }
    }
    return CBaseOutputPin::Active();
}

HRESULT CMyTeeOutputPin::Inactive() {
    {
        CAutoLock lock(&m_pTee->m_Lock);
        std::unique_ptr<COutputQueue> q;
        {
            std::lock_guard ql(m_queueLock);
            // The queue is taken out under m_queueLock and destroyed after that lock is released.
            // A concurrent Deliver then finds no queue and drops its sample instead of waiting for
            // the thread to stop.
            q = std::move(m_pOutputQueue);
        }
        q.reset();  // stops its thread
    }
    return CBaseOutputPin::Inactive();
}

HRESULT CMyTeeOutputPin::Deliver(IMediaSample* pSample) {
    // The lock is held for the whole hand-off, so Inactive cannot destroy the queue while a sample
    // is being queued.
    std::lock_guard ql(m_queueLock);
    if (!m_pOutputQueue) return S_OK;  // not running: the sample is dropped
    return m_pOutputQueue->Receive(ComPtr<IMediaSample>(pSample));
}

HRESULT CMyTeeOutputPin::DeliverEndOfStream() {
    std::lock_guard ql(m_queueLock);
    if (m_pOutputQueue) m_pOutputQueue->EOS();
    return S_OK;
}

HRESULT CMyTeeOutputPin::DeliverBeginFlush() {
    std::lock_guard ql(m_queueLock);
    if (m_pOutputQueue) m_pOutputQueue->BeginFlush();
    return S_OK;
}

HRESULT CMyTeeOutputPin::DeliverEndFlush() {
    std::lock_guard ql(m_queueLock);
    if (m_pOutputQueue) m_pOutputQueue->EndFlush();
    return S_OK;
}

HRESULT CMyTeeOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                           double dRate) {
    std::lock_guard ql(m_queueLock);
    if (m_pOutputQueue) m_pOutputQueue->NewSegment(tStart, tStop, dRate);
    return S_OK;
}

// ---- Filter --------------------------------------------------------------------------------

CMyTeeFilter::CMyTeeFilter(HRESULT* phr) : CBaseFilter("Tee", nullptr, &m_Lock, CLSID_MyTee, phr) {
    HRESULT hr = S_OK;
    m_Input = std::make_unique<CMyTeeInputPin>(this, &hr);
    m_Output0 = std::make_unique<CMyTeeOutputPin>(this, L"Output0", &hr);
    m_Output1 = std::make_unique<CMyTeeOutputPin>(this, L"Output1", &hr);
    // phr is written only on failure, leaving the caller's value otherwise.
    if (phr && FAILED(hr)) *phr = hr;
}

CMyTeeFilter::~CMyTeeFilter() = default;

CBasePin* CMyTeeFilter::GetPin(int n) {
    // Pin 0 is the input, pins 1 and 2 are the outputs; any other index gives null.
    switch (n) {
        case 0:
            return m_Input.get();
        case 1:
            return m_Output0.get();
        case 2:
            return m_Output1.get();
        default:
            return nullptr;
    }
}

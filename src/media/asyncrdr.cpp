/*
 * Serves a downstream parser's reads from a CAsyncStream. Request appends to m_work, a worker
 * thread started on the first request passes each item through Complete into m_done, and
 * WaitForNext hands results back in the order they finished; the synchronous reads call Complete
 * directly on the caller's thread. m_mutex guards only the queues, the in-progress count and the
 * flush flag, while the stream's own lock covers each SetPointer and Read pair. CAsyncOutputPin
 * turns IAsyncReader calls on media samples into byte positions and lengths for CAsyncIo.
 */
#include "media/asyncrdr.h"

#include <algorithm>
#include <chrono>

// ---- CAsyncIo
// ---------------------------------------------------------------------------------------

CAsyncIo::CAsyncIo(CAsyncStream* pStream) : m_pStream(pStream) {}

// Setting m_bStop under the mutex keeps the worker from missing the wakeup between its check and
// its wait. The worker looks at m_bStop only between requests, so the join waits for a read in
// progress, and requests still queued are dropped without completing.
CAsyncIo::~CAsyncIo() {
    {
        std::lock_guard lk(m_mutex);
        m_bStop = true;
        m_cvWork.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

// A stream reporting 0, or no stream, counts as alignment 1, so IsAligned never takes a modulo by
// zero.
LONG CAsyncIo::Alignment() {
    DWORD a = m_pStream ? m_pStream->Alignment() : 1;
    return a == 0 ? 1 : LONG(a);
}

BOOL CAsyncIo::IsAligned(LONGLONG l) {
    LONG a = Alignment();
    return (l % a) == 0;
}

// Records both the outcome and the byte count in r: S_OK when the buffer filled, S_FALSE when it
// filled partly, and the stream's error with actual left at 0. The count is clamped to [0,
// length], so asked for 100 and told 120 gives actual 100 and S_OK.
HRESULT CAsyncIo::Complete(Req& r) {
    r.actual = 0;
    if (r.length <= 0) {
        // Nothing to read (a request at or past the end): a short read of no bytes.
        r.hr = r.length == 0 ? S_FALSE : E_INVALIDARG;
        return r.hr;
    }
    // Only the stream lock is held here, not m_mutex, so other threads can queue and collect
    // requests while a slow read runs.
    m_pStream->Lock();
    HRESULT hr = m_pStream->SetPointer(r.pos);
    // A stream may report success other than S_OK from positioning (S_FALSE); the read
    // still happens, so that the caller is never told of a short read that did not occur.
    if (SUCCEEDED(hr)) {
        LONG actual = 0;
        hr = m_pStream->Read(r.buffer, r.length, r.aligned, &actual);
        actual = std::clamp(actual, LONG(0), r.length);
        if (SUCCEEDED(hr)) {
            r.actual = actual;
            hr = actual == r.length ? S_OK : S_FALSE;
        }
    }
    m_pStream->Unlock();
    r.hr = hr;
    return hr;
}

// m_mutex is held only around the queues. m_inProgress is raised before the lock is dropped for
// the read, so BeginFlush can never see an empty queue and no read in progress while a buffer is
// still being written.
void CAsyncIo::ThreadProc() {
    std::unique_lock lk(m_mutex);
    for (;;) {
        m_cvWork.wait(lk, [&] { return m_bStop || !m_work.empty(); });
        if (m_bStop) return;
        Req r = m_work.front();
        m_work.pop_front();
        ++m_inProgress;
        lk.unlock();
        Complete(r);
        lk.lock();
        --m_inProgress;
        m_done.push_back(r);
        m_cvDone.notify_all();
    }
}

// Aligned requests must have position, length and buffer address all multiples of Alignment(). The
// worker is created under the mutex, so two first calls cannot both start one; if creation throws,
// nothing is queued.
HRESULT CAsyncIo::Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer,
                          IMediaSample* pContext, DWORD_PTR dwUser) {
    if (!pBuffer) return E_POINTER;
    if (llPos < 0) return E_INVALIDARG;
    if (bAligned && (!IsAligned(llPos) || !IsAligned(lLength) ||
                     !IsAligned(LONGLONG(reinterpret_cast<uintptr_t>(pBuffer)))))
        return VFW_E_BADALIGN;
    std::lock_guard lk(m_mutex);
    if (m_bFlushing) return VFW_E_WRONG_STATE;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { ThreadProc(); });
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    Req r;
    r.pos = llPos;
    r.length = lLength;
    r.aligned = bAligned;
    r.buffer = pBuffer;
    r.context = pContext;
    r.user = dwUser;
    m_work.push_back(r);
    m_cvWork.notify_one();
    return S_OK;
}

// The outputs are cleared first, so every error path leaves a null context and a zero count. While
// flushing, results already in m_done, the ones BeginFlush failed included, are still handed out
// one at a time.
HRESULT CAsyncIo::WaitForNext(DWORD dwTimeout, IMediaSample** ppContext, DWORD_PTR* pdwUser,
                              LONG* pcbActual) {
    if (!ppContext || !pdwUser) return E_POINTER;
    *ppContext = nullptr;
    *pdwUser = 0;
    if (pcbActual) *pcbActual = 0;
    std::unique_lock lk(m_mutex);
    auto ready = [&] { return !m_done.empty() || m_bFlushing; };
    if (dwTimeout == INFINITE) {
        m_cvDone.wait(lk, ready);
    } else if (!m_cvDone.wait_for(lk, std::chrono::milliseconds(dwTimeout), ready)) {
        return VFW_E_TIMEOUT;
    }
    if (m_done.empty()) return VFW_E_WRONG_STATE;  // flushing, nothing left
    Req r = m_done.front();
    m_done.pop_front();
    *ppContext = r.context;
    *pdwUser = r.user;
    if (pcbActual) *pcbActual = r.actual;
    return r.hr;
}

// Runs on the caller's thread without the queue, so it is not counted in m_inProgress and a flush
// does not refuse it.
HRESULT CAsyncIo::SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* pcbActual) {
    if (!pBuffer) return E_POINTER;
    if (!IsAligned(llPos) || !IsAligned(lLength) ||
        !IsAligned(LONGLONG(reinterpret_cast<uintptr_t>(pBuffer))))
        return VFW_E_BADALIGN;
    Req r;
    r.pos = llPos;
    r.length = lLength;
    r.aligned = TRUE_;
    r.buffer = pBuffer;
    HRESULT hr = Complete(r);
    if (pcbActual) *pcbActual = r.actual;
    return hr;
}

// A zero-length read goes to the stream instead of through Complete, which would answer S_FALSE;
// any success the stream gives is reported as S_OK.
HRESULT CAsyncIo::SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer) {
    if (!pBuffer) return E_POINTER;
    if (llPos < 0 || lLength < 0) return E_INVALIDARG;
    Req r;
    r.pos = llPos;
    r.length = lLength;
    r.buffer = pBuffer;
    if (lLength == 0) {
        // The stream decides what reading nothing means.
        m_pStream->Lock();
        HRESULT hr = m_pStream->SetPointer(llPos);
        LONG actual = 0;
        if (SUCCEEDED(hr)) hr = m_pStream->Read(pBuffer, 0, FALSE_, &actual);
        m_pStream->Unlock();
        return FAILED(hr) ? hr : S_OK;
    }
    return Complete(r);
}

HRESULT CAsyncIo::Length(LONGLONG* pllTotal, LONGLONG* pllAvailable) {
    if (!pllTotal) return E_POINTER;
    LONGLONG available = 0;
    *pllTotal = m_pStream->Size(&available);
    if (pllAvailable) *pllAvailable = available;
    return S_OK;
}

// Failed requests go to m_done instead of being discarded, so each queued request still comes back
// from WaitForNext. The wait releases m_mutex, which lets the worker finish, publish and notify.
HRESULT CAsyncIo::BeginFlush() {
    std::unique_lock lk(m_mutex);
    m_bFlushing = true;
    // Queued requests come back failed, in order.
    while (!m_work.empty()) {
        Req r = m_work.front();
        m_work.pop_front();
        r.hr = VFW_E_WRONG_STATE;
        r.actual = 0;
        m_done.push_back(r);
    }
    m_cvDone.notify_all();
    // The request being read completes normally; wait for it so that no buffer is written
    // after the flush has begun.
    m_cvDone.wait(lk, [&] { return m_inProgress == 0; });
    return S_OK;
}

HRESULT CAsyncIo::EndFlush() {
    std::lock_guard lk(m_mutex);
    m_bFlushing = false;
    m_cvDone.notify_all();
    return S_OK;
}

// ---- CAsyncOutputPin
// --------------------------------------------------------------------------------

CAsyncOutputPin::CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo,
                                 CCritSec* pLock)
    : CBasePin("Async output pin", pReader, pLock, phr, L"Output", PINDIR_OUTPUT),
      m_pReader(pReader),
      m_pIo(pIo) {}

CAsyncOutputPin::~CAsyncOutputPin() = default;

// CheckConnect and BreakConnect clear this flag, so it describes only the current connection.
HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IAsyncReader::iid) {
        m_bQueriedForAsyncReader = TRUE_;
        return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    *pMediaType = *m_pReader->LoadType();
    return S_OK;
}

// Only the major type and subtype are compared; the format block plays no part.
HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* pType) {
    if (!pType) return E_POINTER;
    CAutoLock lock(m_pLock);
    const CMediaType* mine = m_pReader->LoadType();
    // A GUID_NULL subtype of ours matches any subtype.
    if (mine->majortype == pType->majortype &&
        (mine->subtype == GUID_NULL || mine->subtype == pType->subtype))
        return S_OK;
    return S_FALSE;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pPin) {
    m_bQueriedForAsyncReader = FALSE_;
    return CBasePin::CheckConnect(pPin);
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin* pReceivePin) {
    return CBasePin::CompleteConnect(pReceivePin);
}

HRESULT CAsyncOutputPin::BreakConnect() {
    m_bQueriedForAsyncReader = FALSE_;
    return CBasePin::BreakConnect();
}

// The requested alignment is raised to the stream's. An allocator is kept only if SetProperties
// succeeds and the alignment it grants is a multiple of the stream's: the caller's is tried first,
// then a new memory allocator. Stream alignment 512 with pProps asking 1 means 512 is requested.
HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                          IMemAllocator** ppActual) {
    if (!pProps || !ppActual) return E_POINTER;
    *ppActual = nullptr;
    ALLOCATOR_PROPERTIES req = *pProps, actual;
    // Buffers must satisfy the stream's alignment for aligned reads.
    LONG align = m_pIo->Alignment();
    if (req.cbAlign < align) req.cbAlign = align;
    if (pPreferred) {
        HRESULT hr = pPreferred->SetProperties(&req, &actual);
        if (SUCCEEDED(hr) && m_pIo->IsAligned(actual.cbAlign)) {
            pPreferred->AddRef();
            *ppActual = pPreferred;
            return S_OK;
        }
    }
    ComPtr<IMemAllocator> own;
    HRESULT hr = CreateMemoryAllocator(own.put());
    if (FAILED(hr)) return hr;
    hr = own->SetProperties(&req, &actual);
    if (SUCCEEDED(hr) && m_pIo->IsAligned(actual.cbAlign)) {
        *ppActual = own.detach();
        return S_OK;
    }
    return SUCCEEDED(hr) ? VFW_E_BADALIGN : hr;
}

// Sample times carry byte positions multiplied by UNITS. A request past the end of the stream is
// cut at the size rounded up to the alignment, and the sample's times are rewritten to match: size
// 1000, alignment 512, 2048 bytes at 0 becomes 1024 bytes, stop 1024 × UNITS. A start beyond the
// end leaves length 0.
HRESULT CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
    if (!pSample) return E_POINTER;
    REFERENCE_TIME tStart, tStop;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) return hr;
    LONGLONG llPos = tStart / UNITS;
    LONG lLength = LONG((tStop - tStart) / UNITS);
    if (lLength > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    LONGLONG total = 0, available = 0;
    m_pIo->Length(&total, &available);
    if (total < llPos + lLength) {
        // Cut the request at the end of the stream (rounded up to the alignment).
        LONG a = m_pIo->Alignment();
        LONGLONG end = (total + a - 1) / a * a;
        if (end < llPos + lLength) {
            lLength = LONG(std::max<LONGLONG>(end - llPos, 0));
            tStop = (llPos + lLength) * UNITS;
            pSample->SetTime(&tStart, &tStop);
        }
    }
    BYTE* pBuffer = nullptr;
    hr = pSample->GetPointer(&pBuffer);
    if (FAILED(hr)) return hr;
    return m_pIo->Request(llPos, lLength, TRUE_, pBuffer, pSample, dwUser);
}

// The completed byte count becomes the sample's actual data length, so a short read shows how much
// holds data.
HRESULT CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
    if (!ppSample || !pdwUser) return E_POINTER;
    LONG cbActual = 0;
    IMediaSample* pSample = nullptr;
    HRESULT hr = m_pIo->WaitForNext(dwTimeout, &pSample, pdwUser, &cbActual);
    if (pSample) pSample->SetActualDataLength(cbActual);
    *ppSample = pSample;
    return hr;
}

// Takes the position, length and end trimming from the sample as Request does; a request trimmed
// to nothing returns S_FALSE with an empty sample and never reaches the stream.
HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    REFERENCE_TIME tStart, tStop;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) return hr;
    LONGLONG llPos = tStart / UNITS;
    LONG lLength = LONG((tStop - tStart) / UNITS);
    if (lLength > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    LONGLONG total = 0, available = 0;
    m_pIo->Length(&total, &available);
    if (total < llPos + lLength) {
        LONG a = m_pIo->Alignment();
        LONGLONG end = (total + a - 1) / a * a;
        if (end < llPos + lLength) {
            lLength = LONG(std::max<LONGLONG>(end - llPos, 0));
            tStop = (llPos + lLength) * UNITS;
            pSample->SetTime(&tStart, &tStop);
        }
    }
    BYTE* pBuffer = nullptr;
    hr = pSample->GetPointer(&pBuffer);
    if (FAILED(hr)) return hr;
    LONG cbActual = 0;
    if (lLength == 0) {
        pSample->SetActualDataLength(0);
        return S_FALSE;
    }
    hr = m_pIo->SyncReadAligned(llPos, lLength, pBuffer, &cbActual);
    pSample->SetActualDataLength(cbActual);
    return hr;
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
    return m_pIo->SyncRead(llPosition, lLength, pBuffer);
}

HRESULT CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    return m_pIo->Length(pTotal, pAvailable);
}

HRESULT CAsyncOutputPin::BeginFlush() {
    return m_pIo->BeginFlush();
}
HRESULT CAsyncOutputPin::EndFlush() {
    return m_pIo->EndFlush();
}

// ---- CAsyncReader
// -----------------------------------------------------------------------------------

CAsyncReader::CAsyncReader(const char* pName, IUnknown* pUnk, CAsyncStream* pStream, HRESULT* phr,
                           REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr),
      m_Io(pStream),
      m_OutputPin(phr, this, &m_Io, &m_csFilter) {}

CAsyncReader::~CAsyncReader() = default;

int CAsyncReader::GetPinCount() {
    return 1;
}

CBasePin* CAsyncReader::GetPin(int n) {
    return n == 0 ? &m_OutputPin : nullptr;
}

HRESULT CAsyncReader::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    return m_OutputPin.CBasePin::Connect(pReceivePin, pmt);
}

/*
 * Implements media samples over buffers their allocator owns, and a memory allocator that carves
 * one block into equal, aligned buffers. GetBuffer hands a sample out with its count set to 1.
 * When Release brings the count to 0, the sample clears its properties and passes itself to
 * ReleaseBuffer, which puts it back on the free list and wakes one waiting GetBuffer. An allocator
 * needs SetProperties and then Commit, which calls Alloc to build the samples, before GetBuffer
 * succeeds. Decommit frees the memory at once, or, while samples are out, when ReleaseBuffer gets
 * the last one back.
 */
#include "media/sample.h"

#include <algorithm>
#include <cstdint>
#include <new>

// ---- CMediaSample
// ---------------------------------------------------------------------------------

CMediaSample::CMediaSample(const char* /*pName*/, CBaseAllocator* pAllocator, HRESULT* phr,
                           BYTE* pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(pAllocator) {
    // A sample with no allocator reports E_POINTER through phr but is still built, so the caller
    // must check phr before using it.
    if (!pAllocator && phr) *phr = E_POINTER;
}

CMediaSample::~CMediaSample() = default;

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IMediaSample::iid || riid == IID_IUnknown) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    // fetch_add returns the old count, so adding one gives the new count the interface returns.
    return ULONG(m_cRef.fetch_add(1) + 1);
}

ULONG CMediaSample::Release() {
    // The count reaches 0 once per hand-out, because GetBuffer sets it back to 1 for the next use.
    LONG r = m_cRef.fetch_sub(1) - 1;
    if (r == 0) {
        // Clearing here means GetBuffer never hands out a sample that still carries times, flags
        // or a type from its previous use.
        ResetProperties();
        // May destroy the allocator and with it this sample: nothing of `this` is used after.
        m_pAllocator->ReleaseBuffer(this);
    }
    // Returns the local r rather than reading the member, since the sample may already be
    // destroyed.
    return ULONG(r);
}

void CMediaSample::ResetProperties() {
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_pMediaType.reset();
    // The data length goes back to the full buffer, so a producer that never calls
    // SetActualDataLength delivers the whole buffer.
    m_lActual = m_cbBuffer;
    m_Start = m_End = 0;
    m_MediaStart = 0;
    m_MediaEnd = 0;
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    if (cBytes < 0) return E_INVALIDARG;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    // Without a valid start time, neither output is written.
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    // With no stop time, the end reads as start plus one and the status says so; a start of 1000
    // gives an end of 1001 and VFW_S_NO_STOP_TIME.
    if (!(m_dwFlags & Sample_StopValid)) {
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    // A null start clears both the start and the stop, whatever pTimeEnd holds.
    if (!pTimeStart) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    } else {
        // Setting only a start drops any earlier stop time, so GetTime then reports
        // VFW_S_NO_STOP_TIME.
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() {
    return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL b) {
    if (b)
        m_dwFlags |= Sample_SyncPoint;
    else
        m_dwFlags &= ~Sample_SyncPoint;
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() {
    return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL b) {
    if (b)
        m_dwFlags |= Sample_Preroll;
    else
        m_dwFlags &= ~Sample_Preroll;
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(LONG lActual) {
    // Valid lengths run from 0 up to the buffer size inclusive; for a 1024-byte buffer, 1024 is
    // accepted and 1025 fails with VFW_E_BUFFER_OVERFLOW.
    if (lActual < 0 || lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lActual;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    // A type is reported only when it is marked as changed; on S_FALSE, *ppMediaType stays null.
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
    *ppMediaType = CreateMediaType(&*m_pMediaType);
    // The caller gets the copy made by CreateMediaType, and a null result is reported as
    // E_OUTOFMEMORY.
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* pMediaType) {
    if (!pMediaType) {
        m_pMediaType.reset();
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    m_pMediaType = *pMediaType;
    // The changed flag is what makes GetMediaType return the stored type.
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL b) {
    if (b)
        m_dwFlags |= Sample_Discontinuity;
    else
        m_dwFlags &= ~Sample_Discontinuity;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaStart + m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart) {
        // Start and end must come together; an end given alone is refused and nothing changes.
        if (pTimeEnd) return E_POINTER;
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    if (!pTimeEnd) return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd - *pTimeStart;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

// ---- CBaseAllocator
// -------------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* /*phr*/, BOOL /*bEvent*/)
    : CUnknown(pName, pUnk) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMemAllocator::iid) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                      ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest) return E_POINTER;
    std::lock_guard lk(m_mutex);
    // Properties are fixed while the allocator is committed and while any sample is still out,
    // because the buffers in use were sized by the old values.
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != LONG(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    // The base accepts the request as given, so pActual equals the request; derived classes adjust
    // the request before calling here.
    ALLOCATOR_PROPERTIES actual = *pRequest;
    m_lSize = pRequest->cbBuffer;
    m_lCount = pRequest->cBuffers;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    // m_bChanged tells the next Alloc that any existing samples no longer match.
    m_bChanged = TRUE_;
    if (pActual) *pActual = actual;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    std::lock_guard lk(m_mutex);
    pProps->cbBuffer = m_lSize;
    pProps->cBuffers = m_lCount;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard lk(m_mutex);
    if (m_bCommitted) return S_OK;
    if (m_bDecommitInProgress) {
        // Samples are still out from before: keep the buffers and carry on with them.
        m_bDecommitInProgress = FALSE_;
        m_bCommitted = TRUE_;
        return S_OK;
    }
    // Alloc runs with m_mutex held; if it fails, the allocator stays decommitted.
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bCommitted = TRUE_;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    std::lock_guard lk(m_mutex);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE_;
    // Freeing now would leave the outstanding samples pointing into released memory, so the free
    // is left to ReleaseBuffer.
    if (LONG(m_lFree.size()) < m_lAllocated) {
        // Freed when the last sample comes back.
        m_bDecommitInProgress = TRUE_;
    } else {
        Free();
    }
    // Every thread blocked in GetBuffer wakes and fails with VFW_E_NOT_COMMITTED.
    m_cvFree.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                  REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* s = nullptr;
    {
        std::unique_lock lk(m_mutex);
        for (;;) {
            // This is checked on every pass, so a Decommit during the wait ends it with
            // VFW_E_NOT_COMMITTED.
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_lFree.empty()) {
                // Takes the sample that came back most recently.
                s = m_lFree.back();
                m_lFree.pop_back();
                break;
            }
            // With AM_GBF_NOWAIT, an empty free list fails at once instead of blocking.
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            ++m_lWaiting;
            m_cvFree.wait(lk);
            --m_lWaiting;
        }
        // Set directly instead of through AddRef: the sample came back at 0, and this single
        // reference belongs to the caller.
        s->m_cRef = 1;
    }
    // The sample keeps its allocator alive until it comes back.
    AddRef();
    *ppBuffer = s;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer) return E_POINTER;
    {
        std::lock_guard lk(m_mutex);
        auto* s = static_cast<CMediaSample*>(pBuffer);
        // The cast requires pBuffer to be a CMediaSample of this allocator.
        m_lFree.push_back(s);
        m_cvFree.notify_one();
        // When a deferred Decommit sees every sample back, the free runs here and m_lAllocated
        // drops to 0.
        if (m_bDecommitInProgress && LONG(m_lFree.size()) == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE_;
        }
    }
    // This runs after the lock's scope, since dropping this reference may destroy the allocator
    // together with its mutex.
    Release();  // the reference GetBuffer took for this sample
    return S_OK;
}

LONG CBaseAllocator::OutstandingCount() {
    std::lock_guard lk(m_mutex);
    // Allocated minus free; four samples with one on the free list gives 3.
    return m_lAllocated - LONG(m_lFree.size());
}

LONG CBaseAllocator::WaitingCount() {
    std::lock_guard lk(m_mutex);
    return m_lWaiting;
}

HRESULT CBaseAllocator::Alloc() {
    // A count, size or alignment of zero or less means no usable properties have been set.
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    // Nothing changed and the samples are there: keep them.
    if (!m_bChanged && m_lAllocated > 0) return S_FALSE;
    // S_OK tells the derived Alloc to build new samples, because the base creates none.
    return S_OK;
}

void CBaseAllocator::AddSample(std::unique_ptr<CMediaSample> s) {
    // The free list holds raw pointers while m_samples owns the objects, so a new sample is
    // available to GetBuffer at once.
    m_lFree.push_back(s.get());
    m_samples.push_back(std::move(s));
    ++m_lAllocated;
}

void CBaseAllocator::FreeAllSamples() {
    // Destroying m_samples deletes every sample, so this must run only when no sample is out.
    m_lFree.clear();
    m_samples.clear();
    m_lAllocated = 0;
}

// ---- CMemAllocator
// --------------------------------------------------------------------------------

CMemAllocator::CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr) {}

CMemAllocator::~CMemAllocator() {
    // Each outstanding sample holds a reference on the allocator, so when the destructor runs
    // every sample is back and the block can go.
    ReallyFree();
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                     ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest) return E_POINTER;
    // Alignment: a power of two.
    LONG a = pRequest->cbAlign;
    // a & (a - 1) clears the lowest set bit, which leaves zero only for powers of two: 64 passes,
    // while 48 fails with VFW_E_BADALIGN.
    if (a <= 0 || (a & (a - 1)) != 0) return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES req = *pRequest;
    if (req.cbBuffer > 0) {
        // Each buffer with its prefix fills a whole number of alignment units.
        int64_t total = int64_t(req.cbBuffer) + req.cbPrefix;
        int64_t rem = total % a;
        if (rem) total += a - rem;
        // The sum is done in 64 bits so it cannot overflow, and a result beyond the LONG range is
        // refused.
        if (total - req.cbPrefix > INT32_MAX) return E_OUTOFMEMORY;
        req.cbBuffer = LONG(total - req.cbPrefix);
    }
    return CBaseAllocator::SetProperties(&req, pActual);
}

HRESULT CMemAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // S_FALSE from the base means the current samples already fit.
    if (hr == S_FALSE) return S_OK;
    // The old block and its samples go before new ones are built at the new size.
    ReallyFree();

    const int64_t stride = int64_t(m_lSize) + m_lPrefix;  // a multiple of the alignment
    // The extra m_lAlignment bytes leave room to move the start up to the next aligned address.
    const int64_t bytes = stride * m_lCount + m_lAlignment;
    // Requests above 2^34 bytes are refused before any allocation is tried.
    if (bytes > (int64_t(1) << 34)) return E_OUTOFMEMORY;
    try {
        // make_unique_for_overwrite leaves the bytes uninitialised, so producers must fill them.
        m_pBuffer = std::make_unique_for_overwrite<BYTE[]>(size_t(bytes));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(m_pBuffer.get());
    // Rounds base up to a multiple of the alignment: 0x1003 with alignment 16 becomes 0x1010,
    // using 13 of the 16 spare bytes.
    uintptr_t aligned = (base + uintptr_t(m_lAlignment) - 1) & ~(uintptr_t(m_lAlignment) - 1);
    BYTE* p = m_pBuffer.get() + (aligned - base);
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT shr = S_OK;
        try {
            // Each sample's pointer starts after its prefix, so the prefix bytes lie in front of
            // the data the sample reports.
            AddSample(std::make_unique<CMediaSample>("Default memory media sample", this, &shr,
                                                     p + m_lPrefix, m_lSize));
        } catch (const std::bad_alloc&) {
            // A partly built set is thrown away, so a successful Alloc always leaves exactly
            // m_lCount samples.
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        p += stride;
    }
    // Cleared only once every sample exists, so a failed Alloc leaves m_bChanged set for the next
    // Commit.
    m_bChanged = FALSE_;
    return S_OK;
}

void CMemAllocator::Free() {
    ReallyFree();
}

void CMemAllocator::ReallyFree() {
    FreeAllSamples();
    m_pBuffer.reset();
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> a =
        MakeComObject<IMemAllocator, CMemAllocator>("Default memory allocator", nullptr, &hr);
    // The new object's reference passes to the caller through detach.
    if (!a) return E_OUTOFMEMORY;
    *ppAllocator = a.detach();
    return S_OK;
}

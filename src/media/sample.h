// Media samples and the allocators that own them.
//
// A sample is a buffer of its allocator with times and flags. GetBuffer hands one out with a
// reference; when the last reference goes, the sample clears its times and flags and goes
// back to its allocator's free list, waking one thread blocked in GetBuffer. Every sample
// that is out holds a reference on its allocator, so an allocator lives until its last
// sample is back.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"
#include "media/mediatype.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
  public:
    // pBuffer/length: the memory the sample describes (owned by the allocator).
    CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr,
                 BYTE* pBuffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // On the last reference the sample is reset and returned to its allocator.
    ULONG Release() override;

    // Points the sample at other memory (allocators only).
    HRESULT SetPointer(BYTE* ptr, LONG cBytes);

    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL bIsPreroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG lActual) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pMediaType) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
    HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    DWORD GetTypeSpecificFlags() override { return m_dwTypeSpecificFlags; }
    void SetTypeSpecificFlags(DWORD flags) override { m_dwTypeSpecificFlags = flags; }

    // Sample flags (m_dwFlags).
    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_StopValid = 0x100,
    };

  protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;

    // Clears times, flags and type; the data length goes back to the buffer size.
    void ResetProperties();

    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    BYTE* m_pBuffer;
    LONG m_lActual;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;  // offset from m_MediaStart
    std::optional<CMediaType> m_pMediaType;
    std::atomic<LONG> m_cRef{0};
};

// The allocator protocol: properties, commit/decommit, a free list and blocking GetBuffer.
// Derived allocators provide Alloc() (create the samples) and Free() (release their memory).
class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr, BOOL bEvent = TRUE_);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                      DWORD dwFlags) override;
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

    // Number of samples currently handed out (for tests and diagnostics).
    LONG OutstandingCount();
    // Number of threads waiting in GetBuffer.
    LONG WaitingCount();

  protected:
    // Creates m_lCount samples of m_lSize bytes; called by Commit with the lock held.
    virtual HRESULT Alloc();
    // Releases the samples' memory; called with the lock held once every sample is back.
    virtual void Free() = 0;

    // Adds a sample to the allocator (Alloc implementations).
    void AddSample(std::unique_ptr<CMediaSample> s);
    void FreeAllSamples();

    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cvFree;
    std::vector<std::unique_ptr<CMediaSample>> m_samples;  // every sample owned
    std::vector<CMediaSample*> m_lFree;                    // samples on the free list
    LONG m_lWaiting = 0;
    LONG m_lCount = 0;
    LONG m_lAllocated = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE_;
    BOOL m_bCommitted = FALSE_;
    BOOL m_bDecommitInProgress = FALSE_;
};

// Allocator over one block of process memory carved into equal, aligned buffers. The memory
// is freed on Decommit once every sample is back, and allocated again (with the current
// properties) on the next Commit.
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();

    std::unique_ptr<BYTE[]> m_pBuffer;  // the block (over-allocated for alignment)
};

// Creates a CMemAllocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

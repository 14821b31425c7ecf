// Pull source over a byte stream: CAsyncStream (the stream a source supplies), CAsyncIo (the
// request queue and its worker thread), CAsyncOutputPin (the pin "Output" offering
// IAsyncReader) and CAsyncReader (the filter).
//
// A downstream parser pulls bytes with IAsyncReader: SyncRead / SyncReadAligned on its own
// thread, or Request + WaitForNext, served by the worker thread. Every read takes the stream's
// lock across SetPointer and Read, so a stream never sees two reads interleaved.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "media/filter.h"

// The byte stream behind an async reader.
class CAsyncStream {
  public:
    virtual ~CAsyncStream() = default;
    // Moves to a byte position (called with the lock held).
    virtual HRESULT SetPointer(LONGLONG llPos) = 0;
    // Reads up to dwBytesToRead bytes at the current position into pbBuffer; *pcbActual gets
    // the count. S_OK with fewer bytes at the end of the data; an error when nothing comes.
    virtual HRESULT Read(BYTE* pbBuffer, LONG dwBytesToRead, BOOL bAlignToSample,
                         LONG* pcbActual) = 0;
    // Total size; *pSizeAvailable (when given) the part that can be read now.
    virtual LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) = 0;
    // Required alignment of positions, lengths and buffers for aligned reads (1: none).
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// The request queue of an async reader, served by one worker thread started on the first
// queued request.
class CAsyncIo {
  public:
    explicit CAsyncIo(CAsyncStream* pStream);
    ~CAsyncIo();
    CAsyncIo(const CAsyncIo&) = delete;
    CAsyncIo& operator=(const CAsyncIo&) = delete;

    // Queues a read of lLength bytes at llPos into pBuffer. VFW_E_WRONG_STATE while flushing;
    // VFW_E_BADALIGN when bAligned and the request is not aligned.
    HRESULT Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer,
                    IMediaSample* pContext, DWORD_PTR dwUser);
    // Takes the next completed request: its result (S_OK, S_FALSE for a short read, or the
    // error), context, user value and byte count. VFW_E_TIMEOUT when none completes in
    // dwTimeout ms; VFW_E_WRONG_STATE while flushing with nothing left to return.
    HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppContext, DWORD_PTR* pdwUser,
                        LONG* pcbActual);
    HRESULT SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* pcbActual);
    // SetPointer then Read under the stream lock: S_OK when every byte came, S_FALSE when
    // fewer did, the stream's error when positioning or reading failed.
    HRESULT SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer);
    HRESULT Length(LONGLONG* pllTotal, LONGLONG* pllAvailable);

    // Fails every queued request (they come back from WaitForNext with VFW_E_WRONG_STATE),
    // waits for the one being read, and refuses new ones until EndFlush.
    HRESULT BeginFlush();
    HRESULT EndFlush();

    LONG Alignment();
    BOOL IsAligned(LONGLONG l);

  private:
    struct Req {
        LONGLONG pos = 0;
        LONG length = 0;
        BOOL aligned = FALSE_;
        BYTE* buffer = nullptr;
        IMediaSample* context = nullptr;
        DWORD_PTR user = 0;
        HRESULT hr = S_OK;
        LONG actual = 0;
    };
    HRESULT Complete(Req& r);
    void ThreadProc();

    CAsyncStream* m_pStream;
    std::mutex m_mutex;
    std::condition_variable m_cvWork;  // work queued, or exit
    std::condition_variable m_cvDone;  // a request completed, flush state changed
    std::deque<Req> m_work;
    std::deque<Req> m_done;
    int m_inProgress = 0;
    bool m_bFlushing = false;
    bool m_bStop = false;
    std::thread m_thread;
};

class CAsyncReader;

class CAsyncOutputPin : public CBasePin, public IAsyncReader {
  public:
    CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock);
    ~CAsyncOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The reader's type; GUID_NULL as its subtype accepts any subtype.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckMediaType(const CMediaType* pType) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;

    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                             IMemAllocator** ppActual) override;
    HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
    HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
    HRESULT SyncReadAligned(IMediaSample* pSample) override;
    HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
    // Both IAsyncReader's and IPin's flush: they go to the request queue.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // Whether the connected pin asked for IAsyncReader while connecting.
    BOOL QueriedForAsyncReader() const { return m_bQueriedForAsyncReader; }

  protected:
    CAsyncReader* m_pReader;
    CAsyncIo* m_pIo;
    BOOL m_bQueriedForAsyncReader = FALSE_;
};

// The filter: one output pin "Output" over the stream given at construction. A derived
// source sets m_mt (major type, subtype or GUID_NULL) before the pin connects.
class CAsyncReader : public CBaseFilter {
  public:
    CAsyncReader(const char* pName, IUnknown* pUnk, CAsyncStream* pStream, HRESULT* phr,
                 REFCLSID clsid = GUID_NULL);
    ~CAsyncReader() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    const CMediaType* LoadType() const { return &m_mt; }
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);

  protected:
    CCritSec m_csFilter;
    CAsyncIo m_Io;
    CAsyncOutputPin m_OutputPin;
    CMediaType m_mt;
};

// COutputQueue: delivers samples to a downstream input pin, either directly on the caller's
// thread or through a queue drained by a thread of its own (so that a slow downstream filter
// does not hold up the caller).
//
// Receive/ReceiveMultiple take over the caller's reference on every sample (AddRef first to
// keep one). EOS and NewSegment travel in order with the samples. BeginFlush discards what is
// queued and passes the flush downstream; EndFlush waits until the queue's thread has let go
// of every discarded sample, then ends the flush downstream. The destructor stops the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"
#include "media/sync.h"

inline constexpr LONG DEFAULTCACHE = 10;

class COutputQueue {
  public:
    // pInputPin: the downstream input pin (must offer IMemInputPin, else *phr =
    // E_NOINTERFACE). bAuto: queue only when the pin's ReceiveCanBlock says it may block;
    // otherwise bQueue decides. lBatchSize samples go down in one ReceiveMultiple; without
    // bBatchExact a smaller batch goes as soon as the queue runs empty. lListSize is a sizing
    // hint. dwPriority: the queue thread's priority (THREAD_PRIORITY_...).
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE_, BOOL bQueue = TRUE_,
                 LONG lBatchSize = 1, BOOL bBatchExact = FALSE_, LONG lListSize = DEFAULTCACHE,
                 DWORD dwPriority = DWORD(THREAD_PRIORITY_NORMAL), bool bFlushingOpt = false);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    void BeginFlush();
    void EndFlush();
    void EOS();
    // Sends whatever is batched without waiting for a full batch.
    void SendAnyway();
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // S_OK when queued or delivered; S_FALSE while flushing (the samples are released);
    // after a downstream failure, that failure (the samples are released).
    HRESULT Receive(IMediaSample* pSample);
    HRESULT Receive(ComPtr<IMediaSample> sample);
    HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);

    // Forgets a downstream failure and drops what is queued.
    void Reset();
    // Nothing queued or batched and the thread waiting for work.
    BOOL IsIdle();
    // Set whenever the queue's thread takes an entry off the queue (null: none).
    void SetPopEvent(CAMEvent* pEvent);

    BOOL IsQueued() const { return m_bQueued; }
    // Entries waiting in the queue (samples and control entries).
    LONG QueueCount();

  private:
    struct Entry {
        enum Kind { Sample, EndOfStream, NewSegment, SendPacket } kind = Sample;
        ComPtr<IMediaSample> sample;
        REFERENCE_TIME tStart = 0, tStop = 0;
        double dRate = 1.0;
    };

    void ThreadProc(int priority);
    // Sends the batch (without the lock) and releases its samples.
    void DeliverBatch(std::unique_lock<std::mutex>& lk);
    void FreeQueued();  // with the lock held

    ComPtr<IPin> m_pPin;
    ComPtr<IMemInputPin> m_pInputPin;
    BOOL m_bQueued = FALSE_;
    BOOL m_bBatchExact;
    LONG m_lBatchSize;
    bool m_bFlushingOpt;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Entry> m_List;
    std::vector<ComPtr<IMediaSample>> m_ppSamples;  // the batch being gathered
    HRESULT m_hr = S_OK;
    bool m_bFlushing = false;
    bool m_bFlushed = true;
    bool m_bTerminate = false;
    bool m_bSendAnyway = false;
    bool m_bThreadIdle = false;
    bool m_bDelivering = false;
    CAMEvent m_evFlushComplete{TRUE_};
    CAMEvent* m_hEventPop = nullptr;
    std::thread m_hThread;
};

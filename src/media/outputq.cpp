/*
 * Delivers samples to a downstream IMemInputPin, either straight from the caller's thread or
 * through a deque drained by one worker thread. Both paths gather samples into m_ppSamples and
 * send them with DeliverBatch, which drops the mutex around the downstream call. The worker also
 * passes on end-of-stream and new-segment entries in the order they were queued. One mutex and
 * condition variable guard the deque, the batch, the latched m_hr and the flushing, idle and
 * delivering flags. A flush is BeginFlush then EndFlush; in queued mode EndFlush waits on
 * m_evFlushComplete, which the worker sets once it has discarded everything.
 */
#include "media/outputq.h"

#include <algorithm>

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(pInputPin),
      m_bBatchExact(bBatchExact),
      m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize),
      m_bFlushingOpt(bFlushingOpt) {
    // A null pin and a pin without IMemInputPin both leave m_pInputPin empty; Receive, EOS,
    // NewSegment, BeginFlush and EndFlush then return at once or report VFW_E_NOT_CONNECTED.
    m_pInputPin = QueryAs<IMemInputPin>(pInputPin);
    if (!m_pInputPin) {
        if (phr) *phr = pInputPin ? E_NOINTERFACE : E_POINTER;
        return;
    }
    // With bAuto, only an S_OK from ReceiveCanBlock gives a worker thread; any other answer, an
    // error included, means direct delivery.
    m_bQueued = bAuto ? (m_pInputPin->ReceiveCanBlock() == S_OK) : bQueue;
    m_ppSamples.reserve(size_t(m_lBatchSize));
    // The event starts signalled; only a queued BeginFlush resets it, and the worker sets it again
    // after discarding.
    m_evFlushComplete.Set();
    if (m_bQueued) {
        (void)lListSize;  // the queue grows as needed; the allocator bounds it
        try {
            int priority = int(dwPriority);
            // The thread captures this, so the destructor must join it before any member it
            // touches is destroyed.
            m_hThread = std::thread([this, priority] { ThreadProc(priority); });
        } catch (...) {
            if (phr) *phr = E_OUTOFMEMORY;
        }
    }
}

COutputQueue::~COutputQueue() {
    {
        std::lock_guard lk(m_mutex);
        // The flag is set and waiters are woken under the lock, so the worker cannot test its wait
        // predicate and then miss the wakeup.
        m_bTerminate = true;
        m_cv.notify_all();
    }
    // Joining also waits out any downstream call the worker is in the middle of.
    if (m_hThread.joinable()) m_hThread.join();
    std::lock_guard lk(m_mutex);
    FreeQueued();
    m_ppSamples.clear();
}

void COutputQueue::FreeQueued() {
    m_List.clear();
}

// Swapping empties m_ppSamples before the lock is dropped, so samples arriving meanwhile start a
// fresh batch. A batch is not sent while an error or S_FALSE is latched or a flush is on; its
// samples are released when batch goes out of scope.
void COutputQueue::DeliverBatch(std::unique_lock<std::mutex>& lk) {
    std::vector<ComPtr<IMediaSample>> batch;
    batch.swap(m_ppSamples);
    m_ppSamples.reserve(size_t(m_lBatchSize));
    if (batch.empty() || m_hr != S_OK || m_bFlushing) return;
    // Keeps IsIdle false while the lock is released for the downstream call.
    m_bDelivering = true;
    lk.unlock();
    std::vector<IMediaSample*> raw(batch.size());
    std::transform(batch.begin(), batch.end(), raw.begin(),
                   [](const ComPtr<IMediaSample>& s) { return s.get(); });
    LONG processed = 0;
    // The processed count is not used; the batch succeeds or fails as a whole through hr.
    HRESULT hr = m_pInputPin->ReceiveMultiple(raw.data(), LONG(raw.size()), &processed);
    // References are released before the lock is taken again.
    batch.clear();
    lk.lock();
    m_bDelivering = false;
    // A refusal caused by our own flush is not a failure of the stream.
    if (hr != S_OK && !m_bFlushing) m_hr = hr;
    m_cv.notify_all();
}

void COutputQueue::ThreadProc(int priority) {
    if (priority != THREAD_PRIORITY_NORMAL) SetCurrentThreadPriority(priority);
    std::unique_lock lk(m_mutex);
    for (;;) {
        if (m_bTerminate) return;
        // During a flush the worker drops everything, signals EndFlush through m_evFlushComplete,
        // then sleeps until the flush ends, new entries arrive or it must stop.
        if (m_bFlushing) {
            FreeQueued();
            m_ppSamples.clear();
            m_evFlushComplete.Set();
            m_bThreadIdle = true;
            m_cv.notify_all();
            m_cv.wait(lk, [&] { return m_bTerminate || !m_bFlushing || !m_List.empty(); });
            m_bThreadIdle = false;
            continue;
        }
        if (m_List.empty()) {
            // With nothing queued, a partial batch goes out at once unless bBatchExact is set, in
            // which case it waits for SendAnyway. Example: lBatchSize 4, three samples queued, not
            // exact: all three go in one ReceiveMultiple when the deque runs dry.
            if (!m_ppSamples.empty() && (!m_bBatchExact || m_bSendAnyway)) {
                m_bSendAnyway = false;
                DeliverBatch(lk);
                continue;
            }
            m_bThreadIdle = true;
            m_cv.notify_all();
            m_cv.wait(lk, [&] { return m_bTerminate || m_bFlushing || !m_List.empty(); });
            m_bThreadIdle = false;
            continue;
        }
        Entry e = std::move(m_List.front());
        m_List.pop_front();
        // The pop event is set once per entry taken, samples and markers alike, with the lock
        // held.
        if (m_hEventPop) m_hEventPop->Set();
        switch (e.kind) {
            case Entry::Sample:
                m_ppSamples.push_back(std::move(e.sample));
                if (LONG(m_ppSamples.size()) >= m_lBatchSize) DeliverBatch(lk);
                break;
            case Entry::SendPacket:
                DeliverBatch(lk);
                break;
            case Entry::EndOfStream:
            case Entry::NewSegment:
                // The batch ahead of the marker is sent first, so downstream sees samples and
                // markers in queued order.
                DeliverBatch(lk);
                // A flush begun while that batch was sent drops the marker.
                if (!m_bFlushing) {
                    m_bDelivering = true;
                    // The lock is not held across the downstream call, which may block.
                    lk.unlock();
                    if (e.kind == Entry::EndOfStream)
                        m_pPin->EndOfStream();
                    else
                        m_pPin->NewSegment(e.tStart, e.tStop, e.dRate);
                    lk.lock();
                    m_bDelivering = false;
                }
                break;
        }
    }
}

// A one-sample batch; the reference on pSample passes to the queue.
HRESULT COutputQueue::Receive(IMediaSample* pSample) {
    LONG processed;
    return ReceiveMultiple(&pSample, 1, &processed);
}

HRESULT COutputQueue::Receive(ComPtr<IMediaSample> sample) {
    // detach hands the reference to the raw overload, which attaches it.
    return Receive(sample.detach());
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                      LONG* nSamplesProcessed) {
    // Argument errors return before ownership is taken, so on those the caller still holds its
    // references.
    if (nSamples < 0) return E_INVALIDARG;
    if (!pSamples && nSamples > 0) return E_POINTER;
    if (nSamplesProcessed) *nSamplesProcessed = 0;
    // Every reference handed over is owned from here on, whatever happens to the samples.
    std::vector<ComPtr<IMediaSample>> samples(static_cast<size_t>(nSamples));
    for (LONG i = 0; i < nSamples; ++i)
        samples[size_t(i)].attach(pSamples[i]);
    std::unique_lock lk(m_mutex);
    // Refused samples are released with samples on return: S_FALSE while flushing, else the
    // latched downstream error.
    if (!m_pInputPin || m_bFlushing || m_hr != S_OK) {
        if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
        return m_bFlushing ? S_FALSE : m_hr;
    }
    // Marks data since the last flush, so with bFlushingOpt the next flush pair is not skipped.
    m_bFlushed = false;
    if (m_bQueued) {
        for (auto& sample : samples) {
            Entry e;
            e.sample = std::move(sample);
            m_List.push_back(std::move(e));
        }
        // Queued mode reports every sample as processed and S_OK before delivery; a downstream
        // failure shows in a later call's return.
        if (nSamplesProcessed) *nSamplesProcessed = nSamples;
        m_cv.notify_all();
        return S_OK;
    }
    for (auto& sample : samples) {
        m_ppSamples.push_back(std::move(sample));
        if (LONG(m_ppSamples.size()) >= m_lBatchSize) DeliverBatch(lk);
    }
    // Direct mode sends the remainder now unless bBatchExact holds it for SendAnyway.
    if (!m_bBatchExact || m_bSendAnyway) {
        m_bSendAnyway = false;
        DeliverBatch(lk);
    }
    if (nSamplesProcessed) *nSamplesProcessed = nSamples;
    return m_hr;
}

void COutputQueue::EOS() {
    std::unique_lock lk(m_mutex);
    if (!m_pInputPin || m_bFlushing) return;
    if (m_bQueued) {
        Entry e;
        e.kind = Entry::EndOfStream;
        m_List.push_back(std::move(e));
        m_cv.notify_all();
        return;
    }
    DeliverBatch(lk);
    lk.unlock();
    m_pPin->EndOfStream();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    std::unique_lock lk(m_mutex);
    if (!m_pInputPin || m_bFlushing) return;
    if (m_bQueued) {
        Entry e;
        e.kind = Entry::NewSegment;
        e.tStart = tStart;
        e.tStop = tStop;
        e.dRate = dRate;
        m_List.push_back(std::move(e));
        m_cv.notify_all();
        return;
    }
    DeliverBatch(lk);
    lk.unlock();
    m_pPin->NewSegment(tStart, tStop, dRate);
}

// Queued mode adds a SendPacket marker so the partial batch goes out after samples already queued;
// direct mode sends now, which does nothing on an empty batch or during a flush.
void COutputQueue::SendAnyway() {
    std::unique_lock lk(m_mutex);
    if (m_bQueued) {
        Entry e;
        e.kind = Entry::SendPacket;
        m_List.push_back(std::move(e));
        m_bSendAnyway = true;
        m_cv.notify_all();
        return;
    }
    DeliverBatch(lk);
}

void COutputQueue::BeginFlush() {
    if (!m_pInputPin) return;
    if (m_bQueued) {
        {
            std::lock_guard lk(m_mutex);
            m_bFlushing = true;
            // The latched S_FALSE makes ReceiveMultiple refuse and DeliverBatch drop until
            // EndFlush; an earlier error is kept.
            if (m_hr == S_OK) m_hr = S_FALSE;
            // With bFlushingOpt and nothing received since the last flush, the reset and
            // downstream BeginFlush are skipped; EndFlush makes the same test and skips too.
            if (m_bFlushed && m_bFlushingOpt) return;
            m_evFlushComplete.Reset();
            FreeQueued();
            m_cv.notify_all();
        }
        // Releases a delivery blocked downstream, so that the thread can drop the rest.
        m_pPin->BeginFlush();
        return;
    }
    // Direct: downstream first, so that a caller blocked in it returns.
    m_pPin->BeginFlush();
    std::lock_guard lk(m_mutex);
    m_bFlushing = true;
    if (m_hr == S_OK) m_hr = S_FALSE;
    m_ppSamples.clear();
}

void COutputQueue::EndFlush() {
    if (!m_pInputPin) return;
    if (m_bQueued) {
        {
            std::lock_guard lk(m_mutex);
            if (m_bFlushed && m_bFlushingOpt) {
                m_bFlushing = false;
                m_hr = S_OK;
                return;
            }
        }
        // Every sample queued before the flush has been let go of.
        m_evFlushComplete.Wait();
        m_pPin->EndFlush();
        std::lock_guard lk(m_mutex);
        m_bFlushing = false;
        m_hr = S_OK;
        m_bFlushed = true;
        m_cv.notify_all();
        return;
    }
    {
        std::lock_guard lk(m_mutex);
        m_ppSamples.clear();
        m_hr = S_OK;
        m_bFlushing = false;
        m_bFlushed = true;
    }
    m_pPin->EndFlush();
}

// Clears the latched error only; flushing and idle flags are left as they are.
void COutputQueue::Reset() {
    std::lock_guard lk(m_mutex);
    FreeQueued();
    m_ppSamples.clear();
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
    std::lock_guard lk(m_mutex);
    if (!m_bQueued) return m_ppSamples.empty() && !m_bDelivering;
    return m_List.empty() && m_ppSamples.empty() && m_bThreadIdle && !m_bDelivering;
}

void COutputQueue::SetPopEvent(CAMEvent* pEvent) {
    std::lock_guard lk(m_mutex);
    // The event is not owned here and is used by the worker until replaced.
    m_hEventPop = pEvent;
}

LONG COutputQueue::QueueCount() {
    std::lock_guard lk(m_mutex);
    return LONG(m_List.size());
}

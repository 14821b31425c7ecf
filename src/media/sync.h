// Locks, events and the worker thread with a command channel used by every filter.
//
// CCritSec is recursive, as the platform's critical section is: a filter's state-change code
// may take the filter lock again through a helper. CAMEvent is a manual- or auto-reset event;
// several events can be waited on at once with WaitForMultipleEvents. CAMThread runs one
// worker thread that the owner drives with CallWorker (send a command, wait for the reply).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "media/com.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;

// Thread priorities in the platform's scale. On Linux they map to nice values of the thread,
// as best effort: raising a priority above normal usually needs privileges and is then ignored.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Recursive lock with an owner check for assertions (CritCheckIn).
class CCritSec {
  public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock();
    void Unlock();
    // Takes the lock only when it is free; true when taken.
    bool TryLock();

    // Whether the calling thread holds the lock.
    bool OwnedByCurrentThread() const;
    // Recursion depth of the holder (0 when free); for diagnostics.
    DWORD LockCount() const { return count_.load(std::memory_order_relaxed); }

    // BasicLockable, so std::unique_lock / std::scoped_lock work with it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

  private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<DWORD> count_{0};
};

// True when the calling thread holds the lock (used in assertions).
inline BOOL CritCheckIn(const CCritSec* pcCrit) {
    return pcCrit->OwnedByCurrentThread();
}
inline BOOL CritCheckOut(const CCritSec* pcCrit) {
    return !pcCrit->OwnedByCurrentThread();
}

// Holds a CCritSec for the scope.
class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  protected:
    CCritSec* m_pLock;
};

// An event: signalled by Set, cleared by Reset. An auto-reset event is cleared again by the
// one wait it releases; a manual-reset event stays signalled and releases every waiter.
class CAMEvent {
  public:
    explicit CAMEvent(BOOL fManualReset = FALSE_, HRESULT* phr = nullptr);
    explicit CAMEvent(HRESULT* phr) : CAMEvent(FALSE_, phr) {}
    ~CAMEvent();
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) signalled within dwTimeout ms (INFINITE waits).
    BOOL Wait(DWORD dwTimeout = 0xFFFFFFFF);
    // Wait(0).
    BOOL Check() { return Wait(0); }
    // Looks at the state without consuming an auto-reset signal.
    bool IsSet() const;
    bool IsManualReset() const { return manual_; }

  private:
    friend DWORD WaitForMultipleEvents(std::span<CAMEvent* const> events, BOOL bWaitAll,
                                       DWORD dwTimeout);
    struct Waiter;
    // Consumes the signal if set (under mu_); true when it was set.
    bool TryConsumeLocked();

    const bool manual_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool signalled_ = false;
    std::vector<Waiter*> waiters_;  // multi-event waits currently watching this event
};

// Waits until one (bWaitAll false) or all of the events are signalled. Returns
// WAIT_OBJECT_0 + index of the event that released the wait (the first one when waiting for
// all), or WAIT_TIMEOUT. Auto-reset events are consumed only by the wait they release.
DWORD WaitForMultipleEvents(std::span<CAMEvent* const> events, BOOL bWaitAll, DWORD dwTimeout);

// A worker thread with a command channel. The owner calls Create() to start the thread and
// CallWorker(cmd) to send a command and wait for the worker's Reply(). The worker runs
// ThreadProc(), which typically loops on GetRequest() / CheckRequest().
//
// A class deriving from CAMThread must end its thread (a command that makes ThreadProc
// return, then Close()) before its own destructor finishes: ~CAMThread joins the thread too,
// but by then the derived part of the object is gone.
class CAMThread {
  public:
    explicit CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread; FALSE_ when it is already running or cannot be started.
    BOOL Create();
    // Sends a command and waits for the reply; E_FAIL (as a DWORD) without a thread.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the thread to end (the thread must be told to end first).
    void Close();
    BOOL ThreadExists() const;

    // The worker's body.
    virtual DWORD ThreadProc() = 0;

    // Worker side: waits for the next command.
    DWORD GetRequest();
    // Worker side: TRUE_ when a command is waiting (it stays waiting until Reply).
    BOOL CheckRequest(DWORD* pParam);
    // Worker side: answers the current command.
    void Reply(DWORD dw);

    // The command event: signalled while a command is waiting (manual reset, cleared by
    // Reply). Use it in WaitForMultipleEvents to wake on commands while waiting for data.
    CAMEvent* GetRequestHandle() { return &m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    // Best effort; the thread's priority is applied when it starts if set before.
    BOOL SetThreadPriority(int nPriority);
    int GetThreadPriority() const { return m_nPriority.load(); }

    // Serialises CallWorker callers.
    CCritSec m_AccessLock;
    // Available to the worker for its own data.
    CCritSec m_WorkerLock;

  private:
    void ApplyPriority();

    CAMEvent m_EventSend{TRUE_};  // manual reset so that CheckRequest does not consume it
    CAMEvent m_EventComplete;
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    std::thread m_hThread;
    std::mutex m_threadMutex;  // guards m_hThread
    std::atomic<int> m_nPriority{THREAD_PRIORITY_NORMAL};
    std::atomic<int> m_tid{0};  // kernel thread id of the worker, 0 when none
    std::atomic<bool> m_bRunning{false};
};

// Sets the calling thread's priority (best effort).
void SetCurrentThreadPriority(int nPriority);

/*
 * Implements the recursive lock, the events, the multi-event wait, thread priorities and the
 * command-channel worker thread. CCritSec wraps a recursive mutex and records the owner and
 * recursion depth after each acquire. A CAMEvent keeps its state under its own mutex and condition
 * variable, and also keeps a list of multi-event waiters that Set pokes. WaitForMultipleEvents
 * registers one such waiter on every event, checks them, and sleeps on the waiter until poked.
 * CAMThread passes a command through a manual-reset send event and a reply through an auto-reset
 * completion event, with m_threadMutex ordering the thread's start and end against CallWorker and
 * Close.
 */
#include "media/sync.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

// ---- CCritSec -----------------------------------------------------------------------------------

void CCritSec::Lock() {
    mutex_.lock();
    // Owner and count are written only after the mutex is held, so only the holding thread changes
    // them; count_ is the recursion depth.
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
}

bool CCritSec::TryLock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CCritSec::Unlock() {
    // The outermost Unlock, taking the depth from 1 to 0, clears the owner before the mutex passes
    // to another thread.
    if (count_.fetch_sub(1, std::memory_order_relaxed) == 1)
        owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

bool CCritSec::OwnedByCurrentThread() const {
    // Another thread's stored id never equals the caller's, and a free lock holds the empty id, so
    // both cases give false.
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
           count_.load(std::memory_order_relaxed) > 0;
}

// ---- CAMEvent
// -------------------------------------------------------------------------------------

// One multi-event wait: the events it watches notify its condition variable on Set.
struct CAMEvent::Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool poked = false;
    void Poke() {
        // poked is set under mu, so a waiter that checks it under the same mutex cannot miss the
        // wake-up.
        std::lock_guard lk(mu);
        poked = true;
        cv.notify_all();
    }
};

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) : manual_(fManualReset != 0) {
    (void)phr;  // creation cannot fail
}

CAMEvent::~CAMEvent() = default;

void CAMEvent::Set() {
    std::vector<Waiter*> watchers;
    {
        std::lock_guard lk(mu_);
        signalled_ = true;
        watchers = waiters_;
        // A manual-reset event wakes every Wait; an auto-reset event wakes one, and that wait
        // clears the signal.
        if (manual_)
            cv_.notify_all();
        else
            cv_.notify_one();
        // Poke the multi-event waiters while still holding mu_: a waiter unregisters itself
        // under mu_, so none of these can be gone yet.
        for (Waiter* w : watchers)
            w->Poke();
    }
}

void CAMEvent::Reset() {
    std::lock_guard lk(mu_);
    signalled_ = false;
}

bool CAMEvent::IsSet() const {
    std::lock_guard lk(mu_);
    return signalled_;
}

bool CAMEvent::TryConsumeLocked() {
    // The caller holds mu_; an auto-reset event is cleared by the wait that takes it, while a
    // manual-reset event stays set.
    if (!signalled_) return false;
    if (!manual_) signalled_ = false;
    return true;
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
    std::unique_lock lk(mu_);
    // 0xFFFFFFFF means no limit; the predicate returns at once if the event is already signalled
    // and absorbs spurious wake-ups.
    if (dwTimeout == 0xFFFFFFFF) {
        cv_.wait(lk, [&] { return signalled_; });
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(dwTimeout),
                             [&] { return signalled_; })) {
        return FALSE_;
    }
    // Only the wait that is released clears an auto-reset event.
    if (!manual_) signalled_ = false;
    return TRUE_;
}

DWORD WaitForMultipleEvents(std::span<CAMEvent* const> events, BOOL bWaitAll, DWORD dwTimeout) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so extra passes of the loop after a poke do not extend the
    // timeout.
    const auto deadline = clock::now() + std::chrono::milliseconds(dwTimeout);
    CAMEvent::Waiter w;
    // Registering before the first check means a Set that lands between a check and the sleep
    // still pokes w.
    for (CAMEvent* e : events) {
        std::lock_guard lk(e->mu_);
        e->waiters_.push_back(&w);
    }
    auto unregister = [&] {
        for (CAMEvent* e : events) {
            std::lock_guard lk(e->mu_);
            std::erase(e->waiters_, &w);
        }
    };
    for (;;) {
        {
            std::unique_lock lk(w.mu);
            // poked is cleared before the events are checked, and a Set after the check sets it
            // again, so the loop does not sleep past it.
            w.poked = false;
        }
        if (!bWaitAll) {
            // Events are tried in index order, so when several are set, the lowest index wins and
            // only that event is consumed.
            for (size_t i = 0; i < events.size(); ++i) {
                bool consumed;
                {
                    std::lock_guard lk(events[i]->mu_);
                    consumed = events[i]->TryConsumeLocked();
                }
                if (consumed) {
                    unregister();
                    return WAIT_OBJECT_0 + DWORD(i);
                }
            }
        } else {
            // Take every event's lock (in address order, to avoid lock-order inversions) and
            // consume them together only when all are set.
            std::vector<CAMEvent*> sorted(events.begin(), events.end());
            std::sort(sorted.begin(), sorted.end());
            // Duplicates are removed because locking the same std::mutex twice would deadlock.
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            std::vector<std::unique_lock<std::mutex>> locks;
            for (CAMEvent* e : sorted)
                locks.emplace_back(e->mu_);
            bool all = std::all_of(sorted.begin(), sorted.end(),
                                   [](CAMEvent* e) { return e->signalled_; });
            if (all) {
                for (CAMEvent* e : sorted)
                    e->TryConsumeLocked();
                // The event locks are dropped first, because unregister takes them again.
                locks.clear();
                unregister();
                return WAIT_OBJECT_0;
            }
        }
        std::unique_lock lk(w.mu);
        // A poke during the check means some event changed, so the loop checks again without
        // sleeping.
        if (w.poked) continue;
        if (dwTimeout == 0xFFFFFFFF) {
            w.cv.wait(lk, [&] { return w.poked; });
        } else if (!w.cv.wait_until(lk, deadline, [&] { return w.poked; })) {
            // w.mu is released before unregister takes each event's mu_, because Set takes mu_ and
            // then w.mu, and the reverse order could deadlock.
            lk.unlock();
            unregister();
            return WAIT_TIMEOUT;
        }
    }
}

// ---- Thread priorities
// ----------------------------------------------------------------------------

namespace {

int NiceFor(int priority) {
    // Values outside the table clamp: -15 or lower gives nice 19, and 15 or higher gives -15;
    // other unlisted values give 5 below zero and -5 above it, so -7 gives 5.
    if (priority <= THREAD_PRIORITY_IDLE) return 19;
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -15;
    switch (priority) {
        case THREAD_PRIORITY_LOWEST:
            return 10;
        case THREAD_PRIORITY_BELOW_NORMAL:
            return 5;
        case THREAD_PRIORITY_ABOVE_NORMAL:
            return -5;
        case THREAD_PRIORITY_HIGHEST:
            return -10;
        default:
            return priority < 0 ? 5 : priority > 0 ? -5 : 0;
    }
}

int CurrentTid() {
    // The kernel thread id; on Linux, setpriority with PRIO_PROCESS and such an id changes just
    // that one thread.
    return int(::syscall(SYS_gettid));
}

void SetNice(int tid, int priority) {
    // Fails without privileges when raising; the thread then keeps its priority.
    (void)::setpriority(PRIO_PROCESS, id_t(tid), NiceFor(priority));
}

}  // namespace

void SetCurrentThreadPriority(int nPriority) {
    SetNice(CurrentTid(), nPriority);
}

// ---- CAMThread
// ------------------------------------------------------------------------------------

CAMThread::CAMThread(HRESULT* phr) {
    (void)phr;
}

CAMThread::~CAMThread() {
    Close();
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    std::lock_guard lk(m_threadMutex);
    // A thread that has ended but has not been closed still counts here, so Close must come before
    // the next Create.
    if (m_hThread.joinable()) return FALSE_;
    // Clearing both events drops any command or reply left over from a previous thread.
    m_EventSend.Reset();
    m_EventComplete.Reset();
    // Set before the thread starts, so a CallWorker right after Create is accepted.
    m_bRunning = true;
    try {
        m_hThread = std::thread([this] {
            m_tid = CurrentTid();
            // Applies a priority that was set before the thread had an id.
            if (m_nPriority.load() != THREAD_PRIORITY_NORMAL) ApplyPriority();
            ThreadProc();
            // Taking this lock keeps the thread's end from interleaving with CallWorker: either
            // the command was set first and is answered below, or CallWorker finds m_bRunning
            // false.
            std::lock_guard lk2(m_threadMutex);
            m_bRunning = false;
            m_tid = 0;
            // A command sent just before the worker ended without answering it: answer it
            // here, so that CallWorker never waits for a thread that is gone.
            if (m_EventSend.IsSet()) {
                m_dwReturnVal = DWORD(E_FAIL);
                m_EventSend.Reset();
                m_EventComplete.Set();
            }
        });
    } catch (...) {
        // std::thread throws when it cannot start a thread; the failure is reported as FALSE_.
        m_bRunning = false;
        return FALSE_;
    }
    return TRUE_;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    // m_AccessLock keeps one command in flight at a time, so another caller cannot overwrite
    // m_dwParam or m_dwReturnVal.
    CAutoLock lock(&m_AccessLock);
    {
        std::lock_guard lk(m_threadMutex);
        if (!m_hThread.joinable() || !m_bRunning) return DWORD(E_FAIL);
        m_dwParam = dwParam;
        m_EventSend.Set();
    }
    // There is no timeout here; the reply comes either from Reply or from the end of the worker.
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Close() {
    std::thread t;
    {
        std::lock_guard lk(m_threadMutex);
        // The thread is moved out under the lock but joined outside it, because the ending worker
        // takes m_threadMutex and joining while holding it would deadlock.
        t = std::move(m_hThread);
    }
    if (t.joinable()) {
        // A thread cannot join itself, so a worker that closes itself detaches.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // closing from the worker itself: it ends by returning
        else
            t.join();
    }
}

BOOL CAMThread::ThreadExists() const {
    // The const_cast lets a const method lock a mutex that is not mutable.
    auto* self = const_cast<CAMThread*>(this);
    std::lock_guard lk(self->m_threadMutex);
    return m_hThread.joinable();
}

DWORD CAMThread::GetRequest() {
    // m_EventSend is manual-reset, so this wait leaves it set, and a second GetRequest before
    // Reply returns the same command at once.
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    if (!m_EventSend.IsSet()) return FALSE_;
    if (pParam) *pParam = m_dwParam;
    return TRUE_;
}

void CAMThread::Reply(DWORD dw) {
    // Held so that this reply cannot interleave with the answer the ending worker gives.
    std::lock_guard lk(m_threadMutex);
    m_dwReturnVal = dw;
    // The command is cleared before the reply is signalled, so the woken caller never finds it
    // still pending.
    m_EventSend.Reset();
    m_EventComplete.Set();
}

BOOL CAMThread::SetThreadPriority(int nPriority) {
    m_nPriority = nPriority;
    // The value is stored first so that a thread not yet started picks it up; TRUE_ is returned
    // even when setpriority fails.
    ApplyPriority();
    return TRUE_;
}

void CAMThread::ApplyPriority() {
    int tid = m_tid.load();
    // A tid of 0 means no worker is running, so only the stored value changes.
    if (tid != 0) SetNice(tid, m_nPriority.load());
}

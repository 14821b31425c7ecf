/*
 * Implements the reference clocks. GetTime keeps the private time from going backwards, and the
 * advise calls put entries into a map keyed by cookie under m_adviseLock. One timer thread,
 * started by the first advise, sets the events that are due, drops one-shot entries and moves
 * periodic ones on. The thread reads the private time, so it must stop before that time source is
 * destroyed; both destructors call StopTimerThread.
 */
#include "media/clock.h"

#include <algorithm>
#include <chrono>

namespace {
using steady = std::chrono::steady_clock;
}

CBaseReferenceClock::CBaseReferenceClock(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk) {
    (void)phr;
}

// Called with m_adviseLock held. Once StopTimerThread has set m_bStop, no thread is started and
// the advise calls return E_OUTOFMEMORY.
bool CBaseReferenceClock::StartTimerThreadLocked() {
    if (m_thread.joinable()) return true;
    if (m_bStop) return false;
    try {
        m_thread = std::thread([this] { TimerThread(); });
    } catch (...) {
        return false;
    }
    return true;
}

CBaseReferenceClock::~CBaseReferenceClock() {
    StopTimerThread();
}

void CBaseReferenceClock::StopTimerThread() {
    {
        std::lock_guard lk(m_adviseLock);
        m_bStop = true;
        m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IReferenceClock::iid) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The epoch of steady_clock is unspecified, so only differences and comparisons of these times
// mean anything.
REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch())
               .count() /
           100;
}

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime) return E_POINTER;
    REFERENCE_TIME now = GetPrivateTime();
    std::lock_guard lk(m_timeLock);
    HRESULT hr = S_FALSE;
    if (now > m_rtLastGotTime) {
        m_rtLastGotTime = now;
        hr = S_OK;
    }
    *pTime = m_rtLastGotTime;
    return hr;
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                        CAMEvent* event, DWORD_PTR* pdwAdviseCookie) {
    if (!event || !pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    // A negative stream time is accepted while the sum stays non-negative: base 100 with stream
    // -40 is due at 60.
    if (streamTime < 0 && baseTime + streamTime < 0) return E_INVALIDARG;
    std::lock_guard lk(m_adviseLock);
    if (!StartTimerThreadLocked()) return E_OUTOFMEMORY;
    DWORD_PTR cookie = m_nextCookie++;
    m_advises[cookie] = Advise{baseTime + streamTime, 0, event};
    *pdwAdviseCookie = cookie;
    m_cv.notify_all();
    return S_OK;
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                            CAMEvent* event, DWORD_PTR* pdwAdviseCookie) {
    if (!event || !pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    std::lock_guard lk(m_adviseLock);
    if (!StartTimerThreadLocked()) return E_OUTOFMEMORY;
    DWORD_PTR cookie = m_nextCookie++;
    m_advises[cookie] = Advise{startTime, periodTime, event};
    *pdwAdviseCookie = cookie;
    m_cv.notify_all();
    return S_OK;
}

HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    std::lock_guard lk(m_adviseLock);
    return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void CBaseReferenceClock::TriggerThread() {
    std::lock_guard lk(m_adviseLock);
    m_cv.notify_all();
}

void CBaseReferenceClock::TimerThread() {
    std::unique_lock lk(m_adviseLock);
    while (!m_bStop) {
        REFERENCE_TIME now = 0;
        // The advise lock is released while reading the time, so a slow GetPrivateTime does not
        // hold up AdviseTime or Unadvise.
        lk.unlock();
        GetTime(&now);
        lk.lock();
        REFERENCE_TIME next = INT64_MAX;
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            Advise& a = it->second;
            if (a.due <= now) {
                a.event->Set();
                if (a.period == 0) {
                    it = m_advises.erase(it);
                    continue;
                }
                // Catch up without firing once per missed period.
                REFERENCE_TIME missed = (now - a.due) / a.period + 1;
                a.due += missed * a.period;
            }
            next = std::min(next, a.due);
            ++it;
        }
        // The private time may run at its own pace: look again at least every 10 ms.
        auto wait = std::chrono::milliseconds(10);
        if (next != INT64_MAX) {
            // 100-ns units divided by 10 give microseconds; the wait is the shorter of that and 10
            // ms, but at least 1 ms.
            auto until = std::chrono::microseconds((next - now) / 10);
            if (until < wait) wait = std::chrono::duration_cast<std::chrono::milliseconds>(until);
            if (wait.count() < 1) wait = std::chrono::milliseconds(1);
        }
        m_cv.wait_for(lk, wait);
    }
}

CSystemClock::CSystemClock(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseReferenceClock(pName, pUnk, phr) {}

// Stops the thread while the CSystemClock part still exists, since the thread's GetTime calls this
// class's GetPrivateTime.
CSystemClock::~CSystemClock() {
    StopTimerThread();
}

REFERENCE_TIME CSystemClock::GetPrivateTime() {
    return CBaseReferenceClock::GetPrivateTime();
}

HRESULT CreateSystemClock(IReferenceClock** ppClock) {
    if (!ppClock) return E_POINTER;
    HRESULT hr = S_OK;
    ComPtr<IReferenceClock> c =
        MakeComObject<IReferenceClock, CSystemClock>("System clock", nullptr, &hr);
    if (!c) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppClock = c.detach();
    return S_OK;
}

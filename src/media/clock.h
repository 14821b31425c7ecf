// Reference clocks. CBaseReferenceClock keeps a monotonic time from a private time source
// (GetPrivateTime) and serves AdviseTime/AdvisePeriodic from a timer thread of its own;
// CSystemClock's private time is std::chrono::steady_clock. An audio renderer that is the
// graph's clock derives from CBaseReferenceClock and reports the time of what it has played.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "media/com.h"
#include "media/interfaces.h"
#include "media/sync.h"

class CBaseReferenceClock : public CUnknown, public IReferenceClock {
  public:
    CBaseReferenceClock(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseReferenceClock() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Never goes backwards: S_FALSE when the private time has not advanced since the last call.
    HRESULT GetTime(REFERENCE_TIME* pTime) override;
    // Sets `event` (CAMEvent) once the clock reaches baseTime + streamTime.
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, CAMEvent* event,
                       DWORD_PTR* pdwAdviseCookie) override;
    // Sets `event` at startTime and every periodTime after it.
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, CAMEvent* event,
                           DWORD_PTR* pdwAdviseCookie) override;
    // S_FALSE when the advise had already fired (one-shot) or does not exist.
    HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

    // The time source, in 100-ns units.
    virtual REFERENCE_TIME GetPrivateTime();

    // Called when the private time jumps, so that pending advises are looked at again.
    void TriggerThread();

  protected:
    // Stops the timer thread; a derived clock calls it in its destructor, before the time
    // source it reads goes away.
    void StopTimerThread();

  private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0: one shot
        CAMEvent* event;
    };
    void TimerThread();
    // The timer thread starts with the first advise (not in the constructor: it calls the
    // derived class's GetPrivateTime).
    bool StartTimerThreadLocked();

    std::mutex m_timeLock;
    REFERENCE_TIME m_rtLastGotTime = 0;

    std::mutex m_adviseLock;
    std::condition_variable m_cv;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_bStop = false;
    std::thread m_thread;
};

class CSystemClock : public CBaseReferenceClock {
  public:
    CSystemClock(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CSystemClock() override;
    REFERENCE_TIME GetPrivateTime() override;
};

// A new system clock.
HRESULT CreateSystemClock(IReferenceClock** ppClock);

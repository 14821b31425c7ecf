// The filter graph manager: holds the filters of one graph, connects their pins, changes
// their states, collects their events and forwards seeking to the renderers.
//
// State changes go from the renderers upstream (downstream filters first), so that no
// filter delivers to one that is not ready. Events from filters may arrive on any thread;
// the graph queues them, aggregates EC_COMPLETE over the renderers unless that handling is
// cancelled, and calls the notify target after each queued event. Everything else is called
// on the application's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"
#include "media/sync.h"

inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaSeeking,
                     public IMediaEventSink,
                     public IMediaFilter {
  public:
    CFilterGraph(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CFilterGraph() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ---- IFilterGraph
    // A name in use gets " 0001", " 0002"... appended (VFW_S_DUPLICATE_NAME).
    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    // Disconnects the filter's pins (both sides) and leaves it out of the graph; the graph
    // must be stopped (VFW_E_NOT_STOPPED).
    HRESULT RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) override;
    HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    // Connects exactly these two pins (both filters in this graph); disconnects nothing.
    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Reconnect(IPin* ppin) override;
    // Disconnects this pin only (call it for both pins of a connection).
    HRESULT Disconnect(IPin* ppin) override;
    // Chooses the clock again: a renderer's clock, else another filter's, else the system clock.
    HRESULT SetDefaultSyncSource() override;

    // ---- IGraphBuilder
    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
    HRESULT Render(IPin* ppinOut) override;
    HRESULT Abort() override;

    // ---- IMediaControl (and IMediaFilter's Stop/Pause)
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
    HRESULT StopWhenReady() override;

    // ---- IMediaFilter
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    // Null runs the graph without a clock. Only while stopped.
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;

    // ---- IMediaEvent(Ex)
    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                     LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT CancelDefaultHandling(LONG lEvCode) override;
    HRESULT RestoreDefaultHandling(LONG lEvCode) override;
    HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
    HRESULT SetNotifyWindow(IEventNotifyTarget* target, LONG msg, LONG_PTR instance) override;
    HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override;
    HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override;

    // ---- IMediaEventSink (filters)
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // ---- IMediaSeeking: forwarded to the renderers (or the nearest filter upstream of a
    // renderer that seeks). A seek while running pauses, seeks and runs again; the stream
    // time restarts at the new position.
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    // From the clock while paused or running: the last seek position plus the stream time.
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                              const GUID* pSourceFormat) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                         DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  private:
    struct FilterEntry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };
    struct Journal;

    bool Contains(IBaseFilter* f);
    bool NameInUse(const std::wstring& name);
    // Filters ordered renderers first, sources last.
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst();
    bool IsRenderer(IBaseFilter* f);
    std::vector<ComPtr<IMediaSeeking>> Seekers();
    HRESULT ChooseClock();
    void ResetCompletion();
    REFERENCE_TIME ClockTime();
    HRESULT PauseInternal();
    HRESULT RunInternal(REFERENCE_TIME tStart, bool useGiven);
    HRESULT StopInternal();
    void QueueEvent(const Event& e);
    void PostNotify();

    // Intelligent connection with an undo journal.
    HRESULT RenderPin(IPin* out, int depth, Journal& j);
    HRESULT RenderOutputs(IBaseFilter* f, int depth, Journal& j);
    HRESULT ConnectVia(IPin* out, IPin* in, int depth, Journal& j);
    HRESULT AddFromRegistry(const CLSID& clsid, const std::wstring& name, Journal& j,
                            ComPtr<IBaseFilter>* added);
    bool IsUpstreamOf(IBaseFilter* candidate, IBaseFilter* of);

    // ---- Graph structure and state (application thread)
    CCritSec m_csGraph;
    std::vector<FilterEntry> m_filters;
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    ComPtr<IReferenceClock> m_clock;
    ComPtr<IReferenceClock> m_systemClock;
    bool m_clockSetByApp = false;
    REFERENCE_TIME m_tStart = 0;         // clock time of stream time 0
    REFERENCE_TIME m_rtPauseStream = 0;  // stream time when paused
    LONGLONG m_llSeekBase = 0;           // position at stream time 0
    double m_dRate = 1.0;

    // ---- Events (any thread)
    std::mutex m_evLock;
    std::condition_variable m_evCv;
    std::deque<Event> m_events;
    std::set<LONG> m_cancelled;
    std::vector<IBaseFilter*> m_renderers;  // identities only, for EC_COMPLETE counting
    std::set<IBaseFilter*> m_completed;
    int m_anonymousCompletes = 0;
    bool m_completeSent = false;
    HRESULT m_completeResult = S_OK;
    LONG m_completionCode = 0;             // for WaitForCompletion
    std::atomic<bool> m_bCounting{false};  // EC_COMPLETE counts (paused or running)
    LONG m_notifyFlags = 0;

    std::mutex m_notifyLock;  // held across PostNotify so that detaching waits for it
    IEventNotifyTarget* m_notifyTarget = nullptr;
    LONG m_notifyMsg = 0;
    LONG_PTR m_notifyInstance = 0;
};

// Creates a filter graph manager.
HRESULT CreateFilterGraph(IGraphBuilder** ppGraph);

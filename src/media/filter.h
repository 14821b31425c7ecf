// Filter and pin base classes: CBaseFilter, CBasePin, CBaseInputPin, CBaseOutputPin.
//
// A filter derives from CBaseFilter, owns its pins (std::unique_ptr members), and answers
// GetPinCount/GetPin. Pins forward AddRef/Release to their filter. The filter lock (m_pLock,
// shared by the filter and its pins) guards state changes and connections; streaming calls
// (Receive, EndOfStream, NewSegment) arrive on streaming threads and must not wait for a
// thread that may hold the filter lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"
#include "media/mediatype.h"
#include "media/sample.h"
#include "media/sync.h"

class CBasePin;

// A REFERENCE_TIME with the platform's helper methods.
class CRefTime {
  public:
    REFERENCE_TIME m_time = 0;

    CRefTime() = default;
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    explicit CRefTime(LONG msecs) : m_time(REFERENCE_TIME(msecs) * MILLISECONDS) {}

    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(REFERENCE_TIME rt) {
        m_time = rt;
        return *this;
    }
    CRefTime& operator+=(REFERENCE_TIME rt) {
        m_time += rt;
        return *this;
    }
    CRefTime& operator-=(REFERENCE_TIME rt) {
        m_time -= rt;
        return *this;
    }
    LONG Millisecs() const { return LONG(m_time / MILLISECONDS); }
    LONGLONG GetUnits() const { return m_time; }
};

class CBaseFilter : public CUnknown, public IBaseFilter {
    friend class CBasePin;

  public:
    // pLock: the filter lock, owned by the derived filter (it outlives the base).
    CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid,
                HRESULT* phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter. Stop/Pause/Run move every connected pin through Active/Inactive/Run.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) override;
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT GetClassID(CLSID* pClsID) override;

    // The pins, numbered from 0. GetPin returns a borrowed pointer (no reference).
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    BOOL IsActive();
    BOOL IsStopped();

    // Sends an event to the graph (IMediaEventSink). For EC_COMPLETE the second parameter
    // becomes this filter, so that the graph knows which renderer finished.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    // Current stream time: clock time − m_tStart. VFW_E_NO_CLOCK without a clock.
    HRESULT StreamTime(CRefTime& rtStream);

    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    const std::wstring& FilterName() const { return m_pName; }

    // Asks the graph to reconnect a pin of this filter (IFilterGraph::Reconnect).
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }

  protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    ComPtr<IReferenceClock> m_pClock;
    CRefTime m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::wstring m_pName;                // the name given by the graph
    IFilterGraph* m_pGraph = nullptr;    // not counted: the graph owns the filter
    IMediaEventSink* m_pSink = nullptr;  // not counted, as m_pGraph
    std::atomic<LONG> m_PinVersion{1};
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    // pLock: the lock shared with the filter (usually the filter lock).
    CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A pin lives as long as its filter.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** ppPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT QueryId(std::wstring* Id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(std::vector<CMediaType>* types) override;
    HRESULT EndOfStream() override;
    // Stores the segment in m_tStart/m_tStop/m_dRate.
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;
    HRESULT SetSink(IQualityControl* piqc) override;

    // Connection hooks.
    // The type must be acceptable: S_OK accepts, anything else refuses.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // The connection's type has been chosen (stored in m_mt).
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Checks the other pin before types are tried (direction, interfaces).
    virtual HRESULT CheckConnect(IPin* pPin);
    // Undoes what CheckConnect/CompleteConnect did.
    virtual HRESULT BreakConnect();
    // Last step of a connection; failing it undoes the connection.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The types this pin offers, by position: S_OK, or VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // Streaming state, called by the filter on connected pins.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME tStart);

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected.get(); }
    BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
    const CMediaType& CurrentMediaType() const { return m_mt; }

    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    double CurrentRate() const { return m_dRate; }

    LPCWSTR Name() const { return m_pName.c_str(); }
    CBaseFilter* Filter() const { return m_pFilter; }

    LONG GetMediaTypeVersion() const { return m_TypeVersion; }
    void IncrementTypeVersion() { ++m_TypeVersion; }
    BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
    void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

    // Disconnects this side only, without the stopped check.
    HRESULT DisconnectInternal();

  protected:
    // Negotiation: the given full type, else the receiving pin's types, then ours
    // (m_bTryMyTypesFirst reverses the order), each filtered by the partial type pmt.
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt,
                          const std::vector<CMediaType>& types);

    std::wstring m_pName;
    ComPtr<IPin> m_Connected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    std::atomic<BOOL> m_bRunTimeError{FALSE_};
    BOOL m_bCanReconnectWhenActive = FALSE_;
    BOOL m_bTryMyTypesFirst = FALSE_;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;  // not counted
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;
    CRefTime m_tStart;
    CRefTime m_tStop{INT64_MAX};
    double m_dRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // Our allocator: the one the upstream pin notified, else a new CMemAllocator.
    HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // Checks the streaming state (CheckStreaming) and a type change carried by the sample.
    // A derived pin calls this first and handles the sample when it returns S_OK.
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                            LONG* nSamplesProcessed) override;
    HRESULT ReceiveCanBlock() override;

    // IPin: flushing sets/clears m_bFlushing (Receive then answers S_FALSE).
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // S_OK when a sample may be received now; S_FALSE while flushing;
    // VFW_E_WRONG_STATE when stopped; VFW_E_RUNTIME_ERROR after a streaming error.
    virtual HRESULT CheckStreaming();
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;
    HRESULT PassNotify(Quality& q);

    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    IMemAllocator* Allocator() const { return m_pAllocator.get(); }

  protected:
    ComPtr<IMemAllocator> m_pAllocator;
    BOOL m_bReadOnly = FALSE_;
    std::atomic<BOOL> m_bFlushing{FALSE_};
};

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Chooses the allocator (DecideAllocator) once the input pin accepted the type.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // The input pin's requirements and allocator, else our own; DecideBufferSize sizes it;
    // the input pin is told with NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    // Sets the buffer count and size on the chosen allocator (pProp: the input's wishes).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    // Gets an empty sample from the allocator (blocks unless AM_GBF_NOWAIT).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // Sends a sample to the connected input pin.
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    // Commits / decommits the allocator (a decommit releases threads blocked in GetBuffer).
    HRESULT Active() override;
    HRESULT Inactive() override;

    // An output pin receives no stream calls.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    IMemAllocator* Allocator() const { return m_pAllocator.get(); }

  protected:
    ComPtr<IMemAllocator> m_pAllocator;
    ComPtr<IMemInputPin> m_pInputPin;
};

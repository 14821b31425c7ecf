// The generic half of the splitter: one input pin pulling bytes from the source, output pins
// with their own delivery threads, a demultiplexing thread that turns bytes into packets, and
// the seeking, flushing and rate logic. A container splitter derives from it and supplies
// CreateStreamPins, DemuxStart, DemuxSeekTo and DemuxRun.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "demux/basesplitteroutputpin.h"
#include "demux/packet.h"
#include "media/filter.h"
#include "media/sync.h"

// Key frames of the stream; the splitter has no index and answers E_NOTIMPL.
struct IKeyFrameInfo : IUnknown {
    static constexpr IID iid = MakeGuid("01A5BBD3-FE71-487C-A2EC-F585918A8724");
    virtual HRESULT GetKeyFrameCount(ULONG& nKFs) = 0;
    virtual HRESULT GetKeyFrames(const GUID* pFormat, REFERENCE_TIME* pKFs, ULONG& nKFs) = 0;
};

// The fill of the output pins' queues.
struct IBufferInfo : IUnknown {
    static constexpr IID iid = MakeGuid("46070104-1318-4A82-8822-E99AB7CD15C1");
    virtual int GetCount() = 0;
    // Queued packets and bytes of output pin i: S_OK when it is connected, S_FALSE when not,
    // E_INVALIDARG for a bad index.
    virtual HRESULT GetStatus(int i, int& samples, int& size) = 0;
    virtual DWORD GetPriority() = 0;
};

class CBaseSplitterFilter;

class CBaseSplitterInputPin : public CBasePin {
  public:
    CBaseSplitterInputPin(CBaseSplitterFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    // The upstream pin's pull reader (while connected).
    HRESULT GetAsyncReader(IAsyncReader** ppAsyncReader);

    HRESULT CheckMediaType(const CMediaType* pmt) override;  // anything
    HRESULT CheckConnect(IPin* pPin) override;               // needs IAsyncReader
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pPin) override;

    // A pull pin receives no stream calls.
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

  private:
    CBaseSplitterFilter* m_pSplitter;
    ComPtr<IAsyncReader> m_pAsyncReader;
};

class CBaseSplitterFilter : public CBaseFilter,
                            public IMediaSeeking,
                            public IKeyFrameInfo,
                            public IBufferInfo,
                            protected CAMThread {
    friend class CBaseSplitterInputPin;
    friend class CBaseSplitterOutputPin;

  public:
    CBaseSplitterFilter(const char* pName, IUnknown* pUnk, HRESULT* phr, const CLSID& clsid);
    ~CBaseSplitterFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Pins: the output pins in creation order, then the input pin.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // IMediaSeeking
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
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

    // IKeyFrameInfo
    HRESULT GetKeyFrameCount(ULONG& nKFs) override;
    HRESULT GetKeyFrames(const GUID* pFormat, REFERENCE_TIME* pKFs, ULONG& nKFs) override;

    // IBufferInfo
    int GetCount() override;
    HRESULT GetStatus(int i, int& samples, int& size) override;
    DWORD GetPriority() override;

    // The output pin carrying a track (a borrowed pointer), or null.
    CBaseSplitterOutputPin* FindStreamPin(DWORD TrackNumber);
    // The current playback rate.
    double GetPlaybackRate() const { return m_dRate.load(); }

  protected:
    // ---- Container steps.
    // Disconnects every output pin and retires it; VFW_E_NOT_STOPPED unless stopped.
    virtual HRESULT RemoveStreamPins();
    // Builds the parser and the output pins.
    virtual HRESULT CreateStreamPins(IAsyncReader* pAsyncReader) = 0;
    virtual bool DemuxStart() { return true; }
    virtual void DemuxSeekTo(REFERENCE_TIME rt) { (void)rt; }
    // Produces packets until done or asked to stop; true when finished.
    virtual bool DemuxRun() { return true; }
    virtual void ApplySeek(const void* caller, LONGLONG* pCurrent, DWORD dwCurrentFlags,
                           LONGLONG* pStop, DWORD dwStopFlags);

    // ---- For the container splitter.
    HRESULT AddStreamPin(DWORD TrackNumber, std::unique_ptr<CBaseSplitterOutputPin> pPin);
    // Moves the pin of one track to another. The media type (if given) must be acceptable to
    // the connected downstream pin and is delivered with the new track's next packet; a pin
    // not yet connected offers it instead.
    HRESULT RetargetStreamPin(DWORD TrackNumberSrc, DWORD TrackNumberDst,
                              const CMediaType* pmt = nullptr);
    // Routes a packet to its track's pin (see the .cpp for the rules).
    HRESULT SendPacket(std::unique_ptr<Packet> p);
    // Whether the demultiplexing thread may queue more (back-pressure of the output queues).
    bool AnyQueueLow();
    // A command is waiting for the demultiplexing thread.
    bool CommandWaiting() { return CheckRequest(nullptr) != FALSE_; }
    REFERENCE_TIME CurrentTime() const { return m_rtCurrent.load(); }

    void DeliverBeginFlush();
    void DeliverEndFlush();

    enum { CMD_EXIT, CMD_SEEK };
    DWORD ThreadProc() override;

    HRESULT CompleteConnect(CBaseSplitterInputPin* pPin, IAsyncReader* pAsyncReader);
    HRESULT BreakConnect();

    // ---- State. Three kinds of thread touch it: the application's (graph building, state
    // changes, seeking), the demultiplexing thread (ThreadProc and the Demux steps) and the
    // output pins' delivery threads (which only read the queues of their own pin). Lock order:
    // m_csFilter, then m_csPinMap, then m_csmtnew; a pin's queue lock is innermost.

    // The filter lock: state changes, seeking, pin creation and removal, IBufferInfo.
    CCritSec m_csFilter;

    // Track number -> output pin; changed by pin creation and retargeting, read by the
    // demultiplexing thread for every packet.
    CCritSec m_csPinMap;
    std::map<DWORD, CBaseSplitterOutputPin*> m_pPinMap;

    // Media types waiting to go out with a track's next packet (retargeting).
    CCritSec m_csmtnew;
    std::map<DWORD, CMediaType> m_mtnew;

    // The pins. Changed only under m_csFilter while the filter is stopped (so without a
    // demultiplexing thread); the demultiplexing and delivery threads read them while it runs.
    std::vector<std::unique_ptr<CBaseSplitterOutputPin>> m_pRetiredOutputs;
    std::unique_ptr<CBaseSplitterInputPin> m_pInput;
    std::vector<std::unique_ptr<CBaseSplitterOutputPin>> m_pOutputs;

    // Times (100 ns stream time), read from any thread. m_rtCurrent is the demultiplexing
    // thread's reading time, reset by a seek; m_rtNewStart/m_rtNewStop hand a seek (written
    // under m_csFilter) to the demultiplexing thread.
    std::atomic<REFERENCE_TIME> m_rtDuration{0};
    std::atomic<REFERENCE_TIME> m_rtStart{0}, m_rtStop{0};
    std::atomic<REFERENCE_TIME> m_rtCurrent{0};
    std::atomic<REFERENCE_TIME> m_rtNewStart{0}, m_rtNewStop{0};
    std::atomic<double> m_dRate{1.0};

    // The demultiplexing thread's own: reset at the start of every segment.
    std::set<DWORD> m_bDiscontinuitySent;
    std::vector<CBaseSplitterOutputPin*> m_pActivePins;

    // A flush in progress (set by the seeking thread); the demultiplexing thread waits for
    // m_eEndFlush before it starts the next segment.
    CAMEvent m_eEndFlush{TRUE_};
    std::atomic<bool> m_fFlushing{false};

    // The delivery threads' priority, set by the demultiplexing thread (AnyQueueLow).
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};

    // The last seek and the pins that passed it on (every output pin forwards the same seek),
    // under m_csFilter.
    REFERENCE_TIME m_rtLastStart = INVALID_TIME, m_rtLastStop = INVALID_TIME;
    std::vector<const void*> m_LastSeekers;

    // Ends the demultiplexing thread (flushing first, so that it is not held in a queue). A
    // derived splitter calls it in its destructor, before its own part goes away.
    void StopDemuxThread();
};

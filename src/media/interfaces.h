// The interfaces of the media graph: filters, pins, samples, allocators, the asynchronous
// reader, seeking, stream selection, the graph manager and its events. Method names, argument
// order and HRESULT contracts follow the platform's documented interfaces; where the platform
// hands out enumerator objects or window handles, these take a vector or a callback target.
#pragma once

#include <string>
#include <vector>

#include "media/com.h"
#include "media/mediatype.h"

using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using LCID = DWORD;

class CAMEvent;  // media/sync.h
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IMemAllocator;
struct IReferenceClock;

inline constexpr REFERENCE_TIME UNITS = 10000000;      // 100-ns units per second
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;  // 100-ns units per millisecond
inline constexpr REFERENCE_TIME INVALID_TIME = INT64_MIN;

inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022Du);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// ---- Samples and allocators -------------------------------------------------------------------

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers = 0;
    LONG cbBuffer = 0;
    LONG cbAlign = 0;
    LONG cbPrefix = 0;
};

struct IMediaSample : IUnknown {
    static constexpr IID iid = MakeGuid("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
    virtual LONG GetSize() = 0;
    // S_OK with both times, VFW_S_NO_STOP_TIME with only the start (stop = start + 1),
    // VFW_E_SAMPLE_TIME_NOT_SET without times.
    virtual HRESULT GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) = 0;
    // Null pStart clears the times.
    virtual HRESULT SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) = 0;
    virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
    virtual HRESULT SetSyncPoint(BOOL b) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL b) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG n) = 0;  // VFW_E_BUFFER_OVERFLOW past GetSize()
    // S_FALSE and *ppMediaType = null when the type did not change; otherwise a new type the
    // caller frees with DeleteMediaType.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pMediaType) = 0;  // null clears
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL b) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) = 0;
    // Flags whose meaning depends on the stream's kind (kPicture... for video); 0 when the
    // producer set none. Cleared with the other properties when the sample is released.
    virtual DWORD GetTypeSpecificFlags() = 0;
    virtual void SetTypeSpecificFlags(DWORD flags) = 0;
};

// The type-specific flags of a decoded video picture: how its two fields were coded, from
// the picture coding extension (ISO/IEC 13818-2, 6.3.10). Without kPictureFieldsKnown the
// producer said nothing about the fields and the other bits mean nothing.
inline constexpr DWORD kPictureFieldsKnown = 0x1;
inline constexpr DWORD kPictureProgressive = 0x2;       // progressive_frame
inline constexpr DWORD kPictureTopFieldFirst = 0x4;     // top_field_first
inline constexpr DWORD kPictureRepeatFirstField = 0x8;  // repeat_first_field

inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;

struct IMemAllocator : IUnknown {
    static constexpr IID iid = MakeGuid("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are out.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                  ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Commit() = 0;
    // Wakes every thread blocked in GetBuffer (which then fails with VFW_E_NOT_COMMITTED).
    virtual HRESULT Decommit() = 0;
    // Blocks until a buffer is free, unless AM_GBF_NOWAIT; VFW_E_NOT_COMMITTED when decommitted.
    virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                              DWORD dwFlags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

// ---- Filters and pins -------------------------------------------------------------------------

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct PIN_INFO {
    ComPtr<IBaseFilter> pFilter;
    PIN_DIRECTION dir = PINDIR_INPUT;
    std::wstring achName;
};

struct FILTER_INFO {
    std::wstring achName;
    ComPtr<IFilterGraph> pGraph;
};

struct IPin : IUnknown {
    static constexpr IID iid = MakeGuid("56A86891-0AD4-11CE-B03A-0020AF0BA770");
    // Called on an output pin: connect to pReceivePin, optionally with a (partial) type.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    // Called on an input pin by the connecting output pin.
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect() = 0;               // S_FALSE when not connected
    virtual HRESULT ConnectedTo(IPin** ppPin) = 0;  // VFW_E_NOT_CONNECTED
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    virtual HRESULT QueryId(std::wstring* id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;  // S_OK or S_FALSE
    // The types the pin offers, preferred first.
    virtual HRESULT EnumMediaTypes(std::vector<CMediaType>* types) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IMemInputPin : IUnknown {
    static constexpr IID iid = MakeGuid("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;  // E_NOTIMPL
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                    LONG* nSamplesProcessed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;  // S_OK or S_FALSE
};

struct IReferenceClock : IUnknown {
    static constexpr IID iid = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
    // Sets `event` once the clock reaches baseTime + streamTime.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, CAMEvent* event,
                               DWORD_PTR* pdwAdviseCookie) = 0;
    // Sets `event` every period from startTime on.
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                   CAMEvent* event, DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaFilter : IUnknown {
    static constexpr IID iid = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    // VFW_S_STATE_INTERMEDIATE while a transition is not complete within dwMilliSecsTimeout.
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IBaseFilter : IMediaFilter {
    static constexpr IID iid = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
    // The filter's pins in its pin order.
    virtual HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) = 0;
    virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    virtual HRESULT GetClassID(CLSID* pClsID) = 0;
};

// Quality messages travel upstream from renderers; filters may adapt or pass them on.
enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type = Famine;
    LONG Proportion = 1000;  // wanted rate in 1/1000 of the current one
    REFERENCE_TIME Late = 0;
    REFERENCE_TIME TimeStamp = 0;
};

struct IQualityControl : IUnknown {
    static constexpr IID iid = MakeGuid("56A868A5-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};

inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 2;

struct IAMFilterMiscFlags : IUnknown {
    static constexpr IID iid = MakeGuid("2DD74950-A890-11D1-ABE8-00A0C905F375");
    virtual ULONG GetMiscFlags() = 0;
};

// ---- Pull model -------------------------------------------------------------------------------

struct IAsyncReader : IUnknown {
    static constexpr IID iid = MakeGuid("56A868AA-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                     IMemAllocator** ppActual) = 0;
    // Queues a read into pSample; the sample's times give the byte range (in bytes × UNITS).
    virtual HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
    virtual HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* pSample) = 0;
    // Reads length bytes at position: S_OK when all arrived, S_FALSE when the data ended first
    // (the rest of the buffer is then undefined), an error when nothing could be read.
    virtual HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
    virtual HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};

struct IFileSourceFilter : IUnknown {
    static constexpr IID iid = MakeGuid("56A868A6-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    // *ppszFileName is task-allocated (CoTaskMemFree).
    virtual HRESULT GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};

// ---- Seeking ----------------------------------------------------------------------------------

enum AM_SEEKING_SEEKING_FLAGS : DWORD {
    AM_SEEKING_NoPositioning = 0,
    AM_SEEKING_AbsolutePositioning = 1,
    AM_SEEKING_RelativePositioning = 2,
    AM_SEEKING_IncrementalPositioning = 3,
    AM_SEEKING_PositioningBitsMask = 3,
    AM_SEEKING_SeekToKeyFrame = 4,
    AM_SEEKING_ReturnTime = 8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20,
};

enum AM_SEEKING_SEEKING_CAPABILITIES : DWORD {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100,
};

struct IMediaSeeking : IUnknown {
    static constexpr IID iid = MakeGuid("36B73880-C2C8-11CF-8B46-00805F6CEF60");
    virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
    virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
    virtual HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                      const GUID* pSourceFormat) = 0;
    virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                 DWORD dwStopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    virtual HRESULT SetRate(double dRate) = 0;
    virtual HRESULT GetRate(double* pdRate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;
};

// Seconds-based position interface (the automation face of seeking).
struct IMediaPosition : IUnknown {
    static constexpr IID iid = MakeGuid("56A868B2-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT get_Duration(double* plength) = 0;
    virtual HRESULT put_CurrentPosition(double llTime) = 0;
    virtual HRESULT get_CurrentPosition(double* pllTime) = 0;
    virtual HRESULT get_StopTime(double* pllTime) = 0;
    virtual HRESULT put_StopTime(double llTime) = 0;
    virtual HRESULT get_PrerollTime(double* pllTime) = 0;
    virtual HRESULT put_PrerollTime(double llTime) = 0;
    virtual HRESULT put_Rate(double dRate) = 0;
    virtual HRESULT get_Rate(double* pdRate) = 0;
    virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
    virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;
};

// ---- Stream selection -------------------------------------------------------------------------

inline constexpr DWORD AMSTREAMSELECTINFO_ENABLED = 0x1;
inline constexpr DWORD AMSTREAMSELECTINFO_EXCLUSIVE = 0x2;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLE = 0x1;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLEALL = 0x2;

struct IAMStreamSelect : IUnknown {
    static constexpr IID iid = MakeGuid("C1960960-17F5-11D1-ABE1-00A0C905F375");
    virtual HRESULT Count(DWORD* pcStreams) = 0;
    // *ppmt: DeleteMediaType; *ppszName: CoTaskMemFree. Any out-pointer may be null.
    virtual HRESULT Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                         DWORD* pdwGroup, WCHAR** ppszName, IUnknown** ppObject,
                         IUnknown** ppUnk) = 0;
    virtual HRESULT Enable(LONG lIndex, DWORD dwFlags) = 0;
};

// ---- Sparse streams ---------------------------------------------------------------------------

// Offered by the input pin of a sparse stream (subpictures: minutes may pass without a sample)
// whose filter waits for that stream's samples of a time before it lets other streams' samples
// of the same time go. The upstream pin tells it how far the source has been read, so that the
// wait ends as soon as no such sample can come any more, without guessing a lead.
struct IStreamReadProgress : IUnknown {
    static constexpr IID iid = MakeGuid("5E0B7A43-C1D2-4F86-9B3E-27A4D8F1C690");
    enum : DWORD {
        // The source reads no further until samples are taken downstream (its queues are
        // full): what is held waiting for this stream must go, or nothing moves again.
        kReaderHeld = 0x1,
        // The pin is on an entry that never carries samples: there is nothing to wait for.
        kNoSamples = 0x2,
    };
    // The upstream pin will (TRUE) or will no longer (FALSE) call ReadUpTo; it says so while
    // connecting and disconnecting. Without it the input pin waits for nothing.
    virtual HRESULT SetReporting(BOOL bReporting) = 0;
    // Every sample of this stream that starts before rtReached (segment time) has been
    // delivered. Called on the upstream pin's delivery thread, in order with its samples;
    // S_FALSE while flushing.
    virtual HRESULT ReadUpTo(REFERENCE_TIME rtReached, DWORD dwFlags) = 0;
};

// ---- Graph manager ----------------------------------------------------------------------------

// Event codes sent by filters through IMediaEventSink::Notify.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;

struct IMediaEventSink : IUnknown {
    static constexpr IID iid = MakeGuid("56A868A2-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

struct IFilterGraph : IUnknown {
    static constexpr IID iid = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
    // VFW_E_DUPLICATE_NAME is avoided by appending " 0001" etc. to a name already in use.
    virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Reconnect(IPin* ppin) = 0;
    virtual HRESULT Disconnect(IPin* ppin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    static constexpr IID iid = MakeGuid("56A868A9-0AD4-11CE-B03A-0020AF0BA770");
    // Direct connection first; otherwise through registered filters that fit between.
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    // Connects the output pin to registered filters until renderers are reached.
    virtual HRESULT Render(IPin* ppinOut) = 0;
    virtual HRESULT Abort() = 0;
};

using OAFilterState = LONG;

struct IMediaControl : IUnknown {
    static constexpr IID iid = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // S_OK, VFW_S_STATE_INTERMEDIATE when a transition is still going after msTimeout, or
    // VFW_S_CANT_CUE when a filter cannot cue data while paused.
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IUnknown {
    static constexpr IID iid = MakeGuid("56A868B6-0AD4-11CE-B03A-0020AF0BA770");
    // E_ABORT when no event arrives within msTimeout.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                             LONG msTimeout) = 0;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on time-out.
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

// Receives the graph's "an event is waiting" notification. PostNotify may be called on any
// thread; a window implementation posts a queued call to its own thread.
struct IEventNotifyTarget {
    virtual void PostNotify(LONG msg, LONG_PTR instance) = 0;

  protected:
    ~IEventNotifyTarget() = default;
};

struct IMediaEventEx : IMediaEvent {
    static constexpr IID iid = MakeGuid("56A868C0-0AD4-11CE-B03A-0020AF0BA770");
    // target null detaches. After each queued event, target->PostNotify(msg, instance).
    virtual HRESULT SetNotifyWindow(IEventNotifyTarget* target, LONG msg, LONG_PTR instance) = 0;
    virtual HRESULT SetNotifyFlags(LONG lNoNotifyFlags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;
};

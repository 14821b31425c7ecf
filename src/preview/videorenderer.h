// The preview's video renderer: a filter with one input pin that takes decoded pictures (YV12 as
// the MPEG decoder delivers them, also I420 and RGB32), converts each to an RGB image
// (QImage::Format_RGB32) with libswscale on the streaming thread, and presents it when the
// graph's reference clock reaches the picture's start time. The latest image is kept under a
// lock; a window is told that a new one is ready through a queued call on its own thread
// (at most one call is pending at a time, so a slow window only ever sees the newest image).
//
// Timing: while running, a picture waits until stream time reaches its start; a picture whose
// stop time has already passed is dropped, unless nothing was shown for a while (so that a slow
// machine still shows a moving picture). While paused, the first picture after a start, seek or
// flush is shown at once and the stream then waits for the graph to run. A flush or a stop
// releases the streaming thread at once. At end of stream the renderer sends EC_COMPLETE once
// the last picture's time has passed.
#pragma once

#include <QImage>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "media/filter.h"
#include "preview/upstreamseeking.h"

struct SwsContext;

namespace zv::preview {

class CVideoRenderer;

// One presented picture, as a frame observer sees it (tests keep them).
struct PresentedFrame {
    REFERENCE_TIME start = 0;    // the sample's start time (stream time)
    REFERENCE_TIME stop = 0;     // its stop time
    REFERENCE_TIME shownAt = 0;  // stream time when it was presented (the start while paused)
    bool paused = false;         // presented while paused (the cue picture)
    QImage image;
};

class CVideoRendererInputPin : public CBaseInputPin {
  public:
    CVideoRendererInputPin(CVideoRenderer* filter, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    CVideoRenderer* m_pRenderer;
};

class CVideoRenderer : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    static constexpr const wchar_t* kRegisteredName = L"Video Renderer";

    explicit CVideoRenderer(HRESULT* phr);
    ~CVideoRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    // VFW_S_STATE_INTERMEDIATE while paused and no picture has arrived yet (up to dwMSecs).
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;

    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // ---- The window side (user-interface thread)
    // Where "a new image is ready" goes: onImage runs on context's thread through a queued
    // call. Null context detaches; after the call returns no new call is posted.
    void SetImageTarget(QObject* context, std::function<void()> onImage);
    // The newest image (null before the first picture); clears the pending flag, so the next
    // picture posts a new call.
    QImage TakeLatestImage();
    // A copy of the picture shown now, for snapshots. E_UNEXPECTED before the first picture.
    HRESULT GetCurrentImage(QImage* image);
    // Size of the pictures of the connection (0 x 0 when not connected) and the picture aspect
    // the connection states (VIDEOINFOHEADER2), 0 x 0 when it states none.
    QSize NativeSize();
    QSize PictureAspect();
    // Forgets the image (a new title begins).
    void ClearImage();

    // ---- Observation (any thread): called on the streaming thread for every presented picture.
    void SetFrameObserver(std::function<void(const PresentedFrame&)> observer);
    long FramesShown() const { return m_framesShown.load(); }
    long FramesDropped() const { return m_framesDropped.load(); }

  private:
    friend class CVideoRendererInputPin;

    struct Format {
        GUID subtype = GUID_NULL;
        int width = 0, height = 0;  // the picture
        int stride = 0;             // bytes of a luma (or RGB) row
        bool bottomUp = false;      // RGB rows stored bottom first
        int aspectX = 0, aspectY = 0;
    };
    static bool ParseFormat(const CMediaType& mt, Format* f);

    HRESULT Render(IMediaSample* pSample);
    HRESULT OnEndOfStream();
    void OnBeginFlush();
    void OnEndFlush();
    bool Convert(const BYTE* data, LONG length, QImage* out);
    void Publish(QImage image, const PresentedFrame& info);
    // Stream time now (0 without a clock). Takes no filter lock.
    REFERENCE_TIME Now();

    CCritSec m_csFilter;
    std::unique_ptr<CVideoRendererInputPin> m_pInput;
    std::unique_ptr<CUpstreamSeeking> m_pSeeking;  // seeking answered upstream

    // Streaming state (guarded by m_mu).
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_flushing = false;
    bool m_stopped = true;
    bool m_cued = false;  // a picture was shown since the start of the pause/flush
    bool m_endOfStream = false;
    bool m_completeSent = false;
    REFERENCE_TIME m_lastStop = 0;  // stop time of the last picture taken
    bool m_shownSinceFlush = false;
    std::chrono::steady_clock::time_point m_lastShownWall{};

    // The clock and the run start as the streaming thread reads them.
    std::mutex m_clockLock;
    ComPtr<IReferenceClock> m_clock;
    std::atomic<REFERENCE_TIME> m_runStart{0};

    // Format and conversion (streaming thread; m_fmtLock for the format).
    std::mutex m_fmtLock;
    Format m_format;
    SwsContext* m_sws = nullptr;

    // The image handed to the window.
    std::mutex m_imageLock;
    QImage m_latest;
    bool m_pending = false;
    QObject* m_target = nullptr;  // detached (null) by its owner before it goes away
    std::function<void()> m_onImage;
    std::function<void(const PresentedFrame&)> m_observer;

    std::atomic<long> m_framesShown{0};
    std::atomic<long> m_framesDropped{0};
};

// Creates a video renderer. self (optional) receives the object (borrowed: it lives as long as
// the returned reference).
HRESULT CreateVideoRenderer(IBaseFilter** ppFilter, CVideoRenderer** self = nullptr);

}  // namespace zv::preview

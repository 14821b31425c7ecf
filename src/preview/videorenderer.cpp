/*
 * Renders decoded video pictures into QImages for the preview. The input pin checks and records
 * each format. Render converts a sample to RGB32 and waits until its start time on the graph
 * clock, or while paused until Run, then Publish stores it as the latest picture and notifies the
 * widget and an optional observer. Stop, Pause, Run, flushing and end of stream share flags under
 * m_mu and wake waiting threads through m_cv; the format, clock and image each have their own
 * lock. Seeking goes to the upstream walker, and GetState in pause blocks until a picture is cued.
 */
#include "preview/videorenderer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "media/guids.h"
#include "media/log.h"

namespace zv::preview {

namespace {

using Clock = std::chrono::steady_clock;

// A late picture is still shown when nothing was shown for this long, so that a machine too
// slow for the picture rate shows some pictures rather than none.
constexpr auto kShowLateAfter = std::chrono::milliseconds(200);
// Longest single wait; the loop looks at the clock again after it.
constexpr REFERENCE_TIME kMaxWaitStep = 10 * MILLISECONDS;

// ParseFormat reads the source rectangle that both header kinds begin with, and the picture aspect
// only from the second kind.
bool IsVideoInfo(const GUID& format) {
    return format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2;
}

}  // namespace

// ---- Input pin -----------------------------------------------------------------------------

CVideoRendererInputPin::CVideoRendererInputPin(CVideoRenderer* filter, HRESULT* phr)
    : CBaseInputPin("Video renderer input", filter, &filter->m_csFilter, phr, L"Input"),
      m_pRenderer(filter) {}

// Only what ParseFormat accepts connects: video as YV12, I420 or RGB32 with a usable size.
HRESULT CVideoRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CVideoRenderer::Format f;
    return CVideoRenderer::ParseFormat(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoRendererInputPin::GetMediaType(int iPosition, CMediaType* /*pmt*/) {
    // Takes what the upstream pin offers.
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// The parsed format is stored under m_fmtLock because Convert reads it on the streaming thread.
HRESULT CVideoRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    CVideoRenderer::Format f;
    if (!CVideoRenderer::ParseFormat(*pmt, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard lock(m_pRenderer->m_fmtLock);
    m_pRenderer->m_format = f;
    return S_OK;
}

HRESULT CVideoRendererInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Flushing, stopped or type-check results from the base class pass back unchanged, and the
    // sample is not rendered.
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        // Accepted by the base class: the pictures change format from this sample on.
        CVideoRenderer::Format f;
        const bool ok = CVideoRenderer::ParseFormat(*mt, &f);
        // The pin's type and the renderer's format change only when the renderer can use the new
        // format; otherwise the sample is refused.
        if (ok) {
            m_mt = *mt;
            std::lock_guard lock(m_pRenderer->m_fmtLock);
            m_pRenderer->m_format = f;
        }
        DeleteMediaType(mt);
        if (!ok) return VFW_E_INVALIDMEDIATYPE;
    }
    return m_pRenderer->Render(pSample);
}

// End of stream during a flush is ignored and while stopped is a state error; otherwise the
// renderer waits out the last picture before completing.
HRESULT CVideoRendererInputPin::EndOfStream() {
    if (IsFlushing()) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    return m_pRenderer->OnEndOfStream();
}

// Setting the flush flag and waking m_cv makes Render and OnEndOfStream, if they are waiting,
// return instead of blocking the flush.
HRESULT CVideoRendererInputPin::BeginFlush() {
    HRESULT hr = CBaseInputPin::BeginFlush();
    m_pRenderer->OnBeginFlush();
    return hr;
}

// Renderer state is reset before the base class accepts samples again, so the first sample after
// the flush sees cleared flags.
HRESULT CVideoRendererInputPin::EndFlush() {
    m_pRenderer->OnEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CVideoRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                           double dRate) {
    return CBasePin::NewSegment(tStart, tStop, dRate);
}

// ---- Filter --------------------------------------------------------------------------------

CVideoRenderer::CVideoRenderer(HRESULT* phr)
    : CBaseFilter("Video renderer", nullptr, &m_csFilter, CLSID_VideoMixingRenderer, phr) {
    // A failure building the pin goes back through phr; the seeking helper gets the filter's owner
    // as outer object and the pin to walk from.
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CVideoRendererInputPin>(this, &hr);
    m_pSeeking = std::make_unique<CUpstreamSeeking>(GetOwner(), m_pInput.get());
    if (phr && FAILED(hr)) *phr = hr;
}

CVideoRenderer::~CVideoRenderer() {
    // Convert creates the scaler context only for planar input, so it may still be null here.
    sws_freeContext(m_sws);
}

HRESULT CVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IAMFilterMiscFlags::iid)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // IMediaSeeking comes from the upstream walker; IAMFilterMiscFlags is the filter's own.
    if (riid == IMediaSeeking::iid) return m_pSeeking->NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVideoRenderer::GetPin(int n) {
    return n == 0 ? m_pInput.get() : nullptr;
}

// Example: a 720x576 planar header with rcSource 0,0,704,576 gives width 704, height 576, stride
// 720. A positive biHeight on RGB32 marks a bottom-up picture, a negative one top-down.
bool CVideoRenderer::ParseFormat(const CMediaType& mt, Format* f) {
    if (!(mt.majortype == MEDIATYPE_Video) || !IsVideoInfo(mt.formattype)) return false;
    const bool planar = mt.subtype == MEDIASUBTYPE_YV12 || mt.subtype == MEDIASUBTYPE_I420;
    if (!planar && !(mt.subtype == MEDIASUBTYPE_RGB32)) return false;
    const BITMAPINFOHEADER* b = mt.VideoHeader();
    if (!b || b->biWidth <= 0 || b->biHeight == 0) return false;
    // Both header kinds begin with the source rectangle.
    const RECT& src = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->rcSource;
    const int rows = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    Format out;
    out.subtype = mt.subtype;
    out.width = b->biWidth;
    out.height = rows;
    // The rectangle replaces the size only when it starts at the origin and fits inside the
    // buffer; any other rectangle is ignored and the whole buffer is shown.
    if (src.right > src.left && src.bottom > src.top && src.left == 0 && src.top == 0 &&
        src.right <= b->biWidth && src.bottom <= rows) {
        out.width = src.right;
        out.height = src.bottom;
    }
    if (planar) {
        // Odd sizes have no whole chroma sample; a picture this small is not worth showing.
        if (out.width < 2 || out.height < 2 || (b->biWidth & 1)) return false;
        out.stride = b->biWidth;
    } else {
        out.stride = b->biWidth * 4;
        out.bottomUp = b->biHeight > 0;
    }
    if (out.width > 8192 || out.height > 8192) return false;
    if (mt.formattype == FORMAT_VideoInfo2) {
        const auto* vi2 = mt.FormatAs<VIDEOINFOHEADER2>();
        if (vi2 && vi2->dwPictAspectRatioX && vi2->dwPictAspectRatioY) {
            out.aspectX = int(vi2->dwPictAspectRatioX);
            out.aspectY = int(vi2->dwPictAspectRatioY);
        }
    }
    *f = out;
    return true;
}

// The clock has its own lock because Now reads it on the streaming thread while the graph may
// change it.
HRESULT CVideoRenderer::SetSyncSource(IReferenceClock* pClock) {
    HRESULT hr = CBaseFilter::SetSyncSource(pClock);
    std::lock_guard lock(m_clockLock);
    m_clock = pClock;
    return hr;
}

// Stream time: clock time minus the start given to Run, e.g. clock 50,000,000 with start
// 30,000,000 gives 20,000,000 (2 s in 100-ns units). Without a clock, or on a clock error, it is
// 0.
REFERENCE_TIME CVideoRenderer::Now() {
    ComPtr<IReferenceClock> clock;
    {
        std::lock_guard lock(m_clockLock);
        clock = m_clock;
    }
    if (!clock) return 0;
    REFERENCE_TIME t = 0;
    if (FAILED(clock->GetTime(&t))) return 0;
    return t - m_runStart.load();
}

// Clears the per-run flags and wakes every waiter, so Render and OnEndOfStream leave their waits
// instead of blocking the stop.
HRESULT CVideoRenderer::Stop() {
    {
        std::lock_guard lk(m_mu);
        m_stopped = true;
        m_cued = false;
        m_shownSinceFlush = false;
        m_endOfStream = false;
        m_completeSent = false;
    }
    m_cv.notify_all();
    return CBaseFilter::Stop();
}

HRESULT CVideoRenderer::Pause() {
    {
        std::lock_guard lk(m_mu);
        // m_State still holds the previous state here; the base class changes it after this block.
        if (m_State == State_Stopped) {
            m_stopped = false;
            m_cued = false;
            m_shownSinceFlush = false;
            m_endOfStream = false;
            m_completeSent = false;
            m_lastStop = 0;
        } else {
            // Paused from running: the picture on show stays; the next one waits for Run.
            m_cued = m_shownSinceFlush;
        }
    }
    // The state changes before the wake-up, so waiters see Paused when they check again.
    HRESULT hr = CBaseFilter::Pause();
    m_cv.notify_all();
    return hr;
}

HRESULT CVideoRenderer::Run(REFERENCE_TIME tStart) {
    // The start is stored before the base class goes to Running, so a woken Render measures Now
    // against the new start.
    m_runStart = tStart;
    HRESULT hr = CBaseFilter::Run(tStart);
    m_cv.notify_all();
    return hr;
}

HRESULT CVideoRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    *State = m_State;
    // Only a connected renderer in Paused waits; every other state answers at once.
    if (*State != State_Paused || !m_pInput->IsConnected()) return S_OK;
    std::unique_lock lk(m_mu);
    auto ready = [&] {
        return m_cued || m_endOfStream || m_flushing || m_stopped || m_State != State_Paused;
    };
    // Waits for a cued picture or any change that makes waiting pointless; a timeout with none of
    // them gives VFW_S_STATE_INTERMEDIATE.
    if (dwMSecs == INFINITE)
        m_cv.wait(lk, ready);
    else
        m_cv.wait_for(lk, std::chrono::milliseconds(dwMSecs), ready);
    return ready() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

void CVideoRenderer::OnBeginFlush() {
    {
        std::lock_guard lk(m_mu);
        m_flushing = true;
        m_endOfStream = false;
        m_completeSent = false;
    }
    m_cv.notify_all();
}

void CVideoRenderer::OnEndFlush() {
    {
        std::lock_guard lk(m_mu);
        m_flushing = false;
        m_cued = false;
        // After a flush nothing counts as shown, so the next picture is shown even when late, and
        // a pause waits for a new cue.
        m_shownSinceFlush = false;
        m_lastStop = 0;
    }
    m_cv.notify_all();
}

bool CVideoRenderer::Convert(const BYTE* data, LONG length, QImage* out) {
    Format f;
    {
        std::lock_guard lock(m_fmtLock);
        // The format is copied under its lock so one conversion never mixes the sizes of two
        // formats.
        f = m_format;
    }
    if (f.width <= 0 || f.height <= 0 || !data) return false;
    QImage img(f.width, f.height, QImage::Format_RGB32);
    if (img.isNull()) return false;
    if (f.subtype == MEDIASUBTYPE_RGB32) {
        const size_t need = size_t(f.stride) * size_t(f.height);
        if (length < 0 || size_t(length) < need) return false;
        for (int y = 0; y < f.height; ++y) {
            // Bottom-up rows are read from the last buffer row upward; alpha is forced to 0xFF as
            // Format_RGB32 expects.
            const BYTE* row = data + size_t(f.bottomUp ? f.height - 1 - y : y) * f.stride;
            auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
            std::memcpy(dst, row, size_t(f.width) * 4);
            for (int x = 0; x < f.width; ++x)
                dst[x] |= 0xFF000000u;
        }
    } else {
        // Example for YV12 at stride 720 and height 576: luma 414720 bytes, each chroma plane 360
        // x 288 = 103680, 622080 in all. YV12 stores V first, so the planes are swapped into Y, U,
        // V order for the scaler.
        const int cstride = f.stride / 2;
        const size_t lumaBytes = size_t(f.stride) * size_t(f.height);
        const size_t chromaBytes = size_t(cstride) * size_t(f.height / 2);
        if (length < 0 || size_t(length) < lumaBytes + 2 * chromaBytes) return false;
        const BYTE* y = data;
        const BYTE* first = data + lumaBytes;  // V for YV12, U for I420
        const BYTE* second = first + chromaBytes;
        const bool yv12 = f.subtype == MEDIASUBTYPE_YV12;
        const uint8_t* src[4] = {y, yv12 ? second : first, yv12 ? first : second, nullptr};
        const int srcStride[4] = {f.stride, cstride, cstride, 0};
        // The cached context is reused while size and formats stay the same and rebuilt when they
        // change.
        m_sws =
            sws_getCachedContext(m_sws, f.width, f.height, AV_PIX_FMT_YUV420P, f.width, f.height,
                                 AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_sws) return false;
        uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(img.bytesPerLine()), 0, 0, 0};
        sws_scale(m_sws, src, srcStride, 0, f.height, dst, dstStride);
    }
    *out = std::move(img);
    return true;
}

HRESULT CVideoRenderer::Render(IMediaSample* pSample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
    // An untimed sample is shown at once; a zero or negative length is widened to one unit so stop
    // stays after start.
    if (timed && stop <= start) stop = start + 1;
    // Times count from the segment's start: a picture that ends by it (decoded from the key
    // frame before a seek's target) belongs before the place asked for and is not shown.
    if (timed && stop <= 0) return S_OK;

    {
        std::lock_guard lk(m_mu);
        if (m_flushing) return S_FALSE;
        if (m_stopped) return VFW_E_WRONG_STATE;
        // Dropping happens only while running and after a picture has been shown since the flush,
        // so the first picture after a start or seek always shows.
        if (timed && m_State == State_Running && m_shownSinceFlush) {
            // Too late to be worth converting: its time is over already.
            if (stop < Now() && Clock::now() - m_lastShownWall < kShowLateAfter) {
                // A dropped picture still moves the end-of-stream wait forward.
                m_lastStop = std::max(m_lastStop, stop);
                ++m_framesDropped;
                return S_OK;
            }
        }
    }

    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return E_POINTER;
    QImage image;
    if (!Convert(data, pSample->GetActualDataLength(), &image)) {
        // A picture that does not fit its format is skipped; the stream goes on.
        ++m_framesDropped;
        return S_OK;
    }

    PresentedFrame info;
    info.start = timed ? start : 0;
    info.stop = timed ? stop : 0;
    {
        std::unique_lock lk(m_mu);
        // Every wake-up rechecks everything: a flush or stop ends the wait, Paused shows one
        // picture (the cue) and blocks the next, Running waits in steps until the start time.
        for (;;) {
            if (m_flushing) return S_FALSE;
            if (m_stopped) return VFW_E_WRONG_STATE;
            if (m_State == State_Paused) {
                // The first picture in pause becomes the still cue; later ones block until Run, a
                // flush or a stop.
                if (!m_cued) {
                    info.paused = true;
                    info.shownAt = info.start;
                    break;
                }
                m_cv.wait(lk);
                continue;
            }
            if (m_State == State_Running) {
                const REFERENCE_TIME now = Now();
                info.shownAt = now;
                if (!timed || now >= start) break;
                const REFERENCE_TIME wait = std::min(start - now, kMaxWaitStep);
                // Reference time is in 100-ns units, so a wait of 25000 becomes 2501 µs; the +1
                // keeps a short wait from rounding to zero.
                m_cv.wait_for(lk, std::chrono::microseconds(wait / 10 + 1));
                continue;
            }
            // Stopped or any other state: wait for a state change.
            m_cv.wait(lk);
        }
        m_cued = true;
        m_shownSinceFlush = true;
        m_lastShownWall = Clock::now();
        if (timed) m_lastStop = std::max(m_lastStop, stop);
    }
    m_cv.notify_all();  // GetState waits for the cue
    Publish(std::move(image), info);
    return S_OK;
}

// Stores the latest picture and keeps at most one queued notification outstanding until
// TakeLatestImage clears m_pending, so a slow interface thread gets one call per batch of
// pictures. The observer runs outside the lock on its own copy of the frame info.
void CVideoRenderer::Publish(QImage image, const PresentedFrame& info) {
    ++m_framesShown;
    std::function<void(const PresentedFrame&)> observer;
    {
        std::lock_guard lock(m_imageLock);
        m_latest = image;
        observer = m_observer;
        if (m_target && m_onImage && !m_pending) {
            m_pending = true;
            QMetaObject::invokeMethod(m_target, m_onImage, Qt::QueuedConnection);
        }
    }
    if (observer) {
        PresentedFrame f = info;
        f.image = std::move(image);
        observer(f);
    }
}

// Holds the streaming thread until stream time reaches the latest stop recorded; m_completeSent
// lets EC_COMPLETE go out only once until a stop or flush resets it.
HRESULT CVideoRenderer::OnEndOfStream() {
    std::unique_lock lk(m_mu);
    if (m_flushing) return S_FALSE;
    if (m_stopped) return VFW_E_WRONG_STATE;
    m_endOfStream = true;
    m_cv.notify_all();
    // The end is reached once the last picture's time has passed.
    for (;;) {
        // A flush or stop abandons the wait without sending completion.
        if (m_flushing || m_stopped) return S_OK;
        if (m_State == State_Running) {
            const REFERENCE_TIME now = Now();
            if (now >= m_lastStop) break;
            const REFERENCE_TIME wait = std::min(m_lastStop - now, kMaxWaitStep);
            m_cv.wait_for(lk, std::chrono::microseconds(wait / 10 + 1));
            continue;
        }
        m_cv.wait(lk);
    }
    if (m_completeSent) return S_OK;
    m_completeSent = true;
    lk.unlock();
    DebugLog("video renderer: end of stream\n");
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// A null context also drops the callback; the pending flag is reset so the next picture notifies
// again.
void CVideoRenderer::SetImageTarget(QObject* context, std::function<void()> onImage) {
    std::lock_guard lock(m_imageLock);
    m_target = context;
    m_onImage = context ? std::move(onImage) : std::function<void()>();
    m_pending = false;
}

QImage CVideoRenderer::TakeLatestImage() {
    std::lock_guard lock(m_imageLock);
    m_pending = false;
    return m_latest;
}

HRESULT CVideoRenderer::GetCurrentImage(QImage* image) {
    if (!image) return E_POINTER;
    std::lock_guard lock(m_imageLock);
    if (m_latest.isNull()) return E_UNEXPECTED;
    *image = m_latest.copy();
    return S_OK;
}

QSize CVideoRenderer::NativeSize() {
    std::lock_guard lock(m_fmtLock);
    return QSize(m_format.width, m_format.height);
}

QSize CVideoRenderer::PictureAspect() {
    std::lock_guard lock(m_fmtLock);
    return QSize(m_format.aspectX, m_format.aspectY);
}

void CVideoRenderer::ClearImage() {
    std::lock_guard lock(m_imageLock);
    m_latest = QImage();
}

void CVideoRenderer::SetFrameObserver(std::function<void(const PresentedFrame&)> observer) {
    std::lock_guard lock(m_imageLock);
    m_observer = std::move(observer);
}

HRESULT CreateVideoRenderer(IBaseFilter** ppFilter, CVideoRenderer** self) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CVideoRenderer>(&hr);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    // self gets the object without a reference of its own; it is valid only while the reference in
    // ppFilter is held.
    if (self) *self = static_cast<CVideoRenderer*>(f.get());
    *ppFilter = f.detach();
    return S_OK;
}

}  // namespace zv::preview

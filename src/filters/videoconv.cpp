/*
 * Implements the video conversion transform. The IMyVideoConvFilter setters store the crop, zoom,
 * aspect, effect and deinterlace settings. Media-type negotiation turns these settings into an
 * output YV12 type and a zv::VideoGeometry, which is configured into m_pipeline. When the
 * deinterlacer is bypassed, Receive sends each input through Transform, or downstream as it is
 * when the pipeline would leave it unchanged. Otherwise the deinterlacer takes the input and hands
 * each finished picture to DeliverPicture. Negotiation settings share m_paramsLock, while the
 * pipeline, output row width and deinterlacer are used under m_csReceive.
 */
#include "filters/videoconv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>

#include "media/guids.h"

HRESULT CreateMyVideoConveFilter(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CMyVideoConveFilter>(&hr);
    // A null result means the allocation failed. A non-null one can still carry a construction
    // failure in hr, and then the reference held by f is released on return.
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

namespace {

// Byte offset of the picture header in the format blocks this filter reads.
std::optional<size_t> HeaderOffset(const CMediaType& mt) {
    // The MPEG video types begin with the same header structures, so their picture header sits at
    // the same offset. Any other format yields no offset, and no header is copied.
    if (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo)
        return offsetof(VIDEOINFOHEADER, bmiHeader);
    if (mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video)
        return offsetof(VIDEOINFOHEADER2, bmiHeader);
    return std::nullopt;
}

// The shape of the input's pixels: from the title's display aspect when the graph gave it,
// else from the picture aspect of a VIDEOINFOHEADER2 type; unknown (square) otherwise.
zv::Ratio InputSampleAspect(const CMediaType& mt, zv::Ratio display) {
    const BITMAPINFOHEADER* b = mt.VideoHeader();
    if (!b) return {};
    // Only a VideoInfo2 type long enough for the whole header is read. Values outside 1..65535 are
    // ignored, as in SetPictureAspect.
    if (!display.Known() && mt.formattype == FORMAT_VideoInfo2 &&
        mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vi = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
        if (vi->dwPictAspectRatioX > 0 && vi->dwPictAspectRatioY > 0 &&
            vi->dwPictAspectRatioX <= 65535 && vi->dwPictAspectRatioY <= 65535)
            display = zv::Ratio{int(vi->dwPictAspectRatioX), int(vi->dwPictAspectRatioY)};
    }
    // Example: a 4:3 display over 720x576 stored pixels gives (4*576):(3*720) = 2304:2160, which
    // reduces to 16:15. The absolute height is used, so a negative biHeight gives the same answer.
    return zv::SampleAspectOf(display, b->biWidth, std::abs(b->biHeight));
}

}  // namespace

CMyVideoConveFilter::CMyVideoConveFilter(HRESULT* /*phr*/)
    : CTransformFilter("Video conversion", nullptr, CLSID_MyVideoConver) {}

HRESULT CMyVideoConveFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IMyVideoConvFilter is answered here; every other interface goes to the transform base.
    if (riid == IID_IMyVideoConvFilter)
        return GetInterface(static_cast<IMyVideoConvFilter*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMyVideoConveFilter::SetCropZoom(int32_t mode, int32_t cropLeft, int32_t cropTop,
                                         int32_t cropRight, int32_t cropBottom, int32_t outLeft,
                                         int32_t outTop, int32_t outRight, int32_t outBottom) {
    // The lock is taken because CheckTransform and GetMediaType read these rectangles and the mode
    // under the same lock.
    std::lock_guard lock(m_paramsLock);
    m_zoomMode = mode;
    m_crop = RECT{cropLeft, cropTop, cropRight, cropBottom};
    m_out = RECT{outLeft, outTop, outRight, outBottom};
    return S_OK;
}

HRESULT CMyVideoConveFilter::SetSaturation(int32_t v) {
    // The effect values are atomics read once per picture, so no lock is taken. Out-of-range
    // values are clamped, not refused.
    m_saturation = std::clamp(v, 0, 128);
    return S_OK;
}

HRESULT CMyVideoConveFilter::SetHue(int32_t v) {
    m_hue = std::clamp(v, -180, 180);
    return S_OK;
}

HRESULT CMyVideoConveFilter::SetBrightness(int32_t v) {
    m_brightness = std::clamp(v, 0, 256);
    return S_OK;
}

HRESULT CMyVideoConveFilter::SetPictureAspect(int32_t displayX, int32_t displayY,
                                              int32_t outSampleX, int32_t outSampleY) {
    // No picture's shape needs numbers beyond 16 bits; larger ones count as not known.
    auto usable = [](int32_t x, int32_t y) { return x > 0 && y > 0 && x <= 65535 && y <= 65535; };
    std::lock_guard lock(m_paramsLock);
    // An unusable display aspect becomes unknown, so InputSampleAspect falls back on the type's
    // aspect. An unusable output aspect becomes square pixels.
    m_displayAspect = usable(displayX, displayY) ? zv::Ratio{displayX, displayY} : zv::Ratio{};
    m_outSample =
        usable(outSampleX, outSampleY) ? zv::Ratio{outSampleX, outSampleY} : zv::kSquarePixels;
    return S_OK;
}

HRESULT CMyVideoConveFilter::SetDeinterlace(int32_t mode) {
    if (mode < int32_t(zv::DeinterlaceMode::Off) || mode > int32_t(zv::DeinterlaceMode::Auto))
        return E_INVALIDARG;
    // Only the stored value changes. StartStreaming reads it, so a running stream keeps its mode.
    m_deinterlaceMode = mode;
    return S_OK;
}

zv::FieldTreatment CMyVideoConveFilter::Treatment() {
    // The receive lock keeps this read from overlapping a picture being processed or a
    // deinterlacer reset.
    CAutoLock lock(&m_csReceive);
    return m_deinterlacer.Treatment();
}

zv::FieldCounts CMyVideoConveFilter::FieldProbe() {
    CAutoLock lock(&m_csReceive);
    return m_deinterlacer.Probe();
}

zv::VideoGeometry CMyVideoConveFilter::Geometry() {
    CAutoLock lock(&m_csReceive);
    return m_pipeline.Geometry();
}

HRESULT CMyVideoConveFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    std::lock_guard lock(m_paramsLock);
    // The header and the whole type are kept before the type is judged, also for a type that
    // is then refused.
    const auto off = HeaderOffset(*mtIn);
    // A type too short for its header leaves m_inHeader as it was.
    if (off && mtIn->FormatLength() >= *off + sizeof(BITMAPINFOHEADER))
        std::memcpy(&m_inHeader, mtIn->Format() + *off, sizeof(BITMAPINFOHEADER));
    m_mtIn = *mtIn;
    // A crop of zero width means none was set. The input header's full size then becomes both the
    // crop and the output, in full-screen mode.
    if (m_crop.right - m_crop.left == 0) {
        m_crop = RECT{0, 0, m_inHeader.biWidth, m_inHeader.biHeight};
        m_out = m_crop;
        m_zoomMode = zv::kZoomFullScreen;
    }
    if (!(mtIn->majortype == MEDIATYPE_Video) || !(mtIn->subtype == MEDIASUBTYPE_YV12) ||
        !(mtIn->formattype == FORMAT_VideoInfo || mtIn->formattype == FORMAT_VideoInfo2))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* b = mtIn->VideoHeader();
    // Missing headers and zero, negative or top-down heights are refused.
    if (!b || b->biHeight <= 0 || b->biWidth <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMyVideoConveFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    // Only one type is offered, and only once the input is connected, because it is built from the
    // input's type.
    if (iPosition != 0 || !m_pInput || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    std::lock_guard lock(m_paramsLock);
    CMediaType mt = m_pInput->CurrentMediaType();
    BITMAPINFOHEADER* b = mt.VideoHeader();
    if (!b || !(mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_VideoInfo2 ||
                mt.formattype == FORMAT_MPEGVideo || mt.formattype == FORMAT_MPEG2Video))
        return VFW_S_NO_MORE_ITEMS;
    // Example: an output rectangle of 0,0,720,576 gives a 720x576 frame whatever the input size.
    // biSizeImage is then recomputed from the new header.
    const LONG w = m_out.right - m_out.left, h = m_out.bottom - m_out.top;
    b->biWidth = w;
    b->biHeight = h;
    b->biSizeImage = GetBitmapSize(b);
    // The picture rectangles describe the new frame (a renderer must not read the input's).
    auto* vi = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
    vi->rcSource = vi->rcTarget = RECT{0, 0, w, h};
    // A type that states the picture's aspect states the output's: its size in its pixels.
    if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) && w > 0 &&
        h > 0) {
        // Example: 720x576 with 16:15 output pixels gives 11520:8640, divided by their gcd 2880 to
        // 4:3. Both w and h were checked positive, so g is never zero.
        const int64_t x = int64_t(w) * m_outSample.num, y = int64_t(h) * m_outSample.den;
        const int64_t g = std::gcd(x, y);
        auto* vi2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format());
        vi2->dwPictAspectRatioX = DWORD(x / g);
        vi2->dwPictAspectRatioY = DWORD(y / g);
    }
    mt.SetSampleSize(b->biSizeImage);
    // m_mtOut keeps the type last offered.
    m_mtOut = mt;
    *pMediaType = mt;
    return S_OK;
}

HRESULT CMyVideoConveFilter::DecideBufferSize(IMemAllocator* pAlloc,
                                              ALLOCATOR_PROPERTIES* /*pProp*/) {
    if (!pAlloc) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    const BITMAPINFOHEADER* b = m_pOutput->CurrentMediaType().VideoHeader();
    if (!b) return E_UNEXPECTED;
    LONG size = LONG(b->biSizeImage);
    // When the header gives no image size, four bytes per pixel are assumed: 720x576 then asks for
    // 1658880 bytes.
    if (size == 0) size = b->biWidth * std::abs(b->biHeight) * 4;
    // The encoder may keep some pictures while it works (see the decoder's buffers); with
    // three, the next is mostly made meanwhile.
    ALLOCATOR_PROPERTIES want{3, size, 1, 0}, got;
    HRESULT hr = pAlloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // The allocator may grant other properties than those asked for. Fewer or smaller buffers than
    // wanted fail the connection.
    if (got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CMyVideoConveFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    const BITMAPINFOHEADER* ob = mtOut->VideoHeader();
    const BITMAPINFOHEADER* ib = mtIn->VideoHeader();
    // The frames written are YV12 of the output rectangle's size: the type must say so.
    if (!ob || !ib || !(mtOut->subtype == MEDIASUBTYPE_YV12)) return VFW_E_TYPE_NOT_ACCEPTED;
    zv::VideoGeometry g;
    {
        std::lock_guard lock(m_paramsLock);
        // An output narrower than the output rectangle could not hold a converted row. A wider one
        // is accepted, and its width becomes the row width the pipeline writes with.
        if (ob->biWidth < m_out.right - m_out.left) return VFW_E_TYPE_NOT_ACCEPTED;
        g = zv::DecideVideoGeometry(ib->biWidth, ib->biHeight, m_crop, m_out, m_zoomMode,
                                    InputSampleAspect(*mtIn, m_displayAspect), m_outSample);
    }
    // The geometry may be redone while frames flow (a type check on the streaming thread):
    // never under a frame being converted.
    CAutoLock lockReceive(&m_csReceive);
    m_outRowWidth = ob->biWidth;
    return SUCCEEDED(m_pipeline.Configure(g)) ? S_OK : E_FAIL;
}

HRESULT CMyVideoConveFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    // Both buffers must be reachable. A negative actual length is treated as empty.
    if (FAILED(pIn->GetPointer(&src)) || !src || FAILED(pOut->GetPointer(&dst)) || !dst)
        return E_FAIL;
    // The three effect values are loaded once per picture, so every row of the picture uses the
    // same settings.
    const zv::PictureEffects fx{m_brightness.load(), m_hue.load(), m_saturation.load()};
    const LONG inLen = pIn->GetActualDataLength();
    HRESULT hr = m_pipeline.Process(src, size_t(std::max<LONG>(inLen, 0)), dst,
                                    size_t(pOut->GetSize()), m_outRowWidth, fx);
    if (FAILED(hr)) return hr;
    // The output length comes from the pipeline's frame size, not from the input's length.
    pOut->SetActualDataLength(LONG(m_pipeline.OutputSize(m_outRowWidth)));
    return S_OK;
}

HRESULT CMyVideoConveFilter::StartStreaming() {
    const CMediaType& mt = m_pInput->CurrentMediaType();
    const BITMAPINFOHEADER* b = mt.VideoHeader();
    if (!b) return E_UNEXPECTED;
    REFERENCE_TIME period = 0;
    // AvgTimePerFrame sits at the same offset in VIDEOINFOHEADER and VIDEOINFOHEADER2, so this
    // read serves both. A shorter format leaves the period at 0.
    if (mt.FormatLength() >= sizeof(VIDEOINFOHEADER))
        period = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame;
    // The mode is read only here, which is why SetDeinterlace applies from the next start.
    return m_deinterlacer.Configure(zv::DeinterlaceMode(m_deinterlaceMode.load()), b->biWidth,
                                    std::abs(b->biHeight), period);
}

HRESULT CMyVideoConveFilter::StopStreaming() {
    // Pictures and state held from this run are dropped, so the next run starts fresh.
    m_deinterlacer.Reset();
    return S_OK;
}

HRESULT CMyVideoConveFilter::Receive(IMediaSample* pSample) {
    // Untouched pictures take the plain transform, one output per input, as without the
    // deinterlacer.
    if (m_deinterlacer.Bypassed()) {
        // A picture the conversion would leave as it is goes on in its own sample, uncopied.
        const zv::PictureEffects fx{m_brightness.load(), m_hue.load(), m_saturation.load()};
        AM_MEDIA_TYPE* changed = nullptr;
        // The sample goes on as it is only if the pipeline leaves it unchanged, it holds at least
        // one full output frame, and it carries no new media type. GetMediaType returns S_OK only
        // when a type is attached.
        if (m_pipeline.Untouched(m_outRowWidth, fx) &&
            pSample->GetActualDataLength() >= LONG(m_pipeline.OutputSize(m_outRowWidth)) &&
            pSample->GetMediaType(&changed) != S_OK)
            return m_pOutput->Deliver(pSample);
        // A type fetched by the check is freed here, and the base Receive then handles the sample.
        if (changed) DeleteMediaType(changed);
        return CTransformFilter::Receive(pSample);
    }
    BYTE* src = nullptr;
    if (FAILED(pSample->GetPointer(&src)) || !src) return E_FAIL;
    zv::PictureTimes t;
    // GetTime returns S_OK for start and stop, and the success code VFW_S_NO_STOP_TIME for a start
    // only. So a success other than S_OK marks a start without a stop.
    const HRESULT hrTime = pSample->GetTime(&t.start, &t.stop);
    t.hasStart = SUCCEEDED(hrTime);
    t.hasStop = hrTime == S_OK;
    t.discontinuity = pSample->IsDiscontinuity() == S_OK;
    const LONG len = pSample->GetActualDataLength();
    // The deinterlacer may call the callback zero, one or several times before returning. Each
    // call converts and delivers one picture, and a failure there is returned.
    return m_deinterlacer.Push(src, size_t(std::max<LONG>(len, 0)), pSample->GetTypeSpecificFlags(),
                               t, [this](const zv::PlanarPicture& pic, const zv::PictureTimes& pt) {
                                   return DeliverPicture(pic, pt);
                               });
}

HRESULT CMyVideoConveFilter::DeliverPicture(const zv::PlanarPicture& pic,
                                            const zv::PictureTimes& t) {
    // With the output unconnected, pictures are dropped without error, so the deinterlacer keeps
    // running.
    if (!m_pOutput->IsConnected()) return S_OK;
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    ComPtr<IMediaSample> hold;
    // hold owns the buffer's reference, so each early return below releases it. After Deliver, the
    // filter's reference is released the same way.
    hold.attach(out);
    BYTE* dst = nullptr;
    if (FAILED(out->GetPointer(&dst)) || !dst) return E_FAIL;
    const zv::PictureEffects fx{m_brightness.load(), m_hue.load(), m_saturation.load()};
    hr = m_pipeline.Process(pic, dst, size_t(out->GetSize()), m_outRowWidth, fx);
    if (FAILED(hr)) return hr;
    out->SetActualDataLength(LONG(m_pipeline.OutputSize(m_outRowWidth)));
    // Times are set only as the input had them: a start without a stop sets no stop time.
    if (t.hasStart) {
        REFERENCE_TIME start = t.start, stop = t.stop;
        out->SetTime(&start, t.hasStop ? &stop : nullptr);
    }
    // Every picture is marked as a sync point, since each output frame is a whole picture.
    out->SetSyncPoint(TRUE_);
    if (t.discontinuity) out->SetDiscontinuity(TRUE_);
    return m_pOutput->Deliver(out);
}

HRESULT CMyVideoConveFilter::EndOfStream() {
    // The pictures still held for the look at the stream or inside the filters go out first.
    if (!m_deinterlacer.Bypassed()) {
        const HRESULT hr =
            m_deinterlacer.Drain([this](const zv::PlanarPicture& pic, const zv::PictureTimes& pt) {
                return DeliverPicture(pic, pt);
            });
        if (FAILED(hr)) {
            // The end still goes downstream: the sink must learn the stream is over.
            CTransformFilter::EndOfStream();
            return hr;
        }
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CMyVideoConveFilter::EndFlush() {
    {
        // No picture from before the seek comes out after it.
        CAutoLock lock(&m_csReceive);
        m_deinterlacer.Reset();
    }
    return CTransformFilter::EndFlush();
}

/*
 * Decodes MPEG video into YV12 pictures and draws DVD subpictures onto them, using a video input
 * pin, a subpicture input pin and an output pin. Video samples reach ReceiveVideo under
 * m_csReceive and go through MpegVideoDecoder. Each decoded picture is queued in m_held and
 * released in order once the subpicture pin has read past its start time, or once the queue grows
 * too long and the front picture is waited for. DeliverPicture then copies or scales the picture
 * into an output sample, blends the subpicture shown at that time, and delivers it. The subpicture
 * pin decodes into m_timeline and reports its read progress under m_subLock, signalling m_subRead.
 * Flushes, stops and stream ends wake blocked pictures through CancelWaits or m_subEnded.
 */
#include "decoders/mpegvideofilter.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "media/guids.h"

extern "C" {
#include <libswscale/swscale.h>
}

using zv::CMpegVideoDecoderFilter;

HRESULT CreateMpegVideoDecoder(IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    // The constructor's error comes back in hr. On failure, ComPtr releases the object before the
    // function returns.
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CMpegVideoDecoderFilter>(&hr);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

namespace zv {

namespace {

constexpr DWORD kFourccYV12 = 0x32315659;

BITMAPINFOHEADER Yv12Header(int w, int h) {
    BITMAPINFOHEADER b{};
    b.biSize = sizeof(BITMAPINFOHEADER);
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 12;
    b.biCompression = kFourccYV12;
    // YV12 has 12 bits per pixel, so 720 x 576 needs 622080 bytes.
    b.biSizeImage = DWORD(w) * DWORD(h) * 3 / 2;
    return b;
}

// Bytes of a YV12 picture of h rows whose luma rows are `stride` bytes apart.
size_t Yv12Size(int stride, int h) {
    // The luma plane is followed by two chroma planes at half stride and half height. For example,
    // stride 720 and 576 rows give 414720 + 2 * 360 * 288 = 622080.
    return size_t(stride) * h + 2 * size_t(stride / 2) * size_t(h / 2);
}

}  // namespace

// ---- Pins ------------------------------------------------------------------------------------

CMpegVideoInputPin::CMpegVideoInputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr)
    : CBaseInputPin("MPEG video input", filter, &filter->m_csFilter, phr, L"Video"),
      m_pDecoder(filter) {}

HRESULT CMpegVideoInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return MpegVideoDecoder::IsSupportedType(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegVideoInputPin::CheckStreaming() {
    // Samples are refused while the output is unconnected, because decoded pictures would have
    // nowhere to go.
    if (!m_pDecoder->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

HRESULT CMpegVideoInputPin::Receive(IMediaSample* pSample) {
    // m_csReceive serialises decoding with EndOfStream, EndFlush, Pause and Stop, which also touch
    // the decoder and m_held.
    CAutoLock lock(&m_pDecoder->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Any result other than S_OK, such as S_FALSE while flushing, is returned without decoding.
    if (hr != S_OK) return hr;
    // A failure (downstream refusing, allocator decommitted by a stop) goes back upstream,
    // which stops delivering to this pin.
    return m_pDecoder->ReceiveVideo(pSample);
}

HRESULT CMpegVideoInputPin::EndOfStream() {
    CAutoLock lock(&m_pDecoder->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // The pictures still held for reordering and for subpictures go out before the end.
    hr = m_pDecoder->m_decoder.Drain(
        [this](DecodedPicture&& p) { return m_pDecoder->QueuePicture(std::move(p)); });
    // Passing true delivers every held picture without waiting for subpictures. End of stream is
    // passed on even if the drain or the delivery failed.
    HRESULT hr2 = m_pDecoder->ReleasePictures(true);
    if (SUCCEEDED(hr)) hr = hr2;
    m_pDecoder->m_pOutput->DeliverEndOfStream();
    return S_OK;
}

HRESULT CMpegVideoInputPin::BeginFlush() {
    // BeginFlush takes only m_csFilter, because a Receive blocked downstream still holds
    // m_csReceive.
    CAutoLock lock(&m_pDecoder->m_csFilter);
    // Refuse samples first, then release whatever downstream holds, so that a Receive
    // blocked in the output allocator, downstream or waiting for subpictures returns.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    m_pDecoder->CancelWaits(true);
    if (m_pDecoder->m_pOutput->IsConnected()) m_pDecoder->m_pOutput->DeliverBeginFlush();
    return S_OK;
}

HRESULT CMpegVideoInputPin::EndFlush() {
    CAutoLock lock(&m_pDecoder->m_csFilter);
    {
        CAutoLock lockReceive(&m_pDecoder->m_csReceive);
        // By now flushing refuses new samples, so the decoder and queue can be reset.
        // CancelWaits(false) lets later pictures wait again.
        m_pDecoder->ResetVideo();
        m_pDecoder->CancelWaits(false);
    }
    if (m_pDecoder->m_pOutput->IsConnected()) m_pDecoder->m_pOutput->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CMpegVideoInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    if (m_pDecoder->m_pOutput->IsConnected())
        return m_pDecoder->m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
    return S_OK;
}

CSubpictureInputPin::CSubpictureInputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr)
    : CBaseInputPin("Subpicture input", filter, &filter->m_csFilter, phr, L"Subpicture"),
      m_pDecoder(filter) {}

HRESULT CSubpictureInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Exposing IStreamReadProgress lets the upstream report how far it has read the subpicture
    // stream.
    if (riid == IStreamReadProgress::iid)
        return GetInterface(static_cast<IStreamReadProgress*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSubpictureInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSubpictureInputPin::BreakConnect() {
    {
        std::lock_guard lock(m_pDecoder->m_subLock);
        // A disconnected subpicture pin must not hold back pictures.
        m_pDecoder->m_subReporting = false;
    }
    return CBaseInputPin::BreakConnect();
}

HRESULT CSubpictureInputPin::SetReporting(BOOL bReporting) {
    std::lock_guard lock(m_pDecoder->m_subLock);
    m_pDecoder->m_subReporting = bReporting != FALSE_;
    // Waiting pictures are woken to re-check, because turning reporting off lets them go.
    m_pDecoder->m_subRead.notify_all();
    return S_OK;
}

HRESULT CSubpictureInputPin::ReadUpTo(REFERENCE_TIME rtReached, DWORD dwFlags) {
    if (IsFlushing()) return S_FALSE;
    std::lock_guard lock(m_pDecoder->m_subLock);
    // Pictures that start before m_rtSubRead have all their subpictures decoded.
    m_pDecoder->m_rtSubRead = rtReached;
    m_pDecoder->m_subReadFlags = dwFlags;
    m_pDecoder->m_subRead.notify_all();
    return S_OK;
}

HRESULT CSubpictureInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (FAILED(hr)) {
        // The upstream stops delivering to this pin: pictures must not wait for it.
        std::lock_guard lock(m_pDecoder->m_subLock);
        m_pDecoder->m_subEnded = true;
        m_pDecoder->m_subRead.notify_all();
    }
    if (hr != S_OK) return hr;
    BYTE* p = nullptr;
    if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
    const LONG n = pSample->GetActualDataLength();
    REFERENCE_TIME start = INVALID_TIME, stop = INVALID_TIME;
    if (FAILED(pSample->GetTime(&start, &stop))) start = INVALID_TIME;
    AM_MEDIA_TYPE* mt = nullptr;
    // A media type attached to the sample marks the start of another subpicture stream.
    const bool newStream = pSample->GetMediaType(&mt) == S_OK && mt;
    if (mt) DeleteMediaType(mt);

    std::lock_guard lock(m_pDecoder->m_subLock);
    SubpictureDecoder& dec = m_pDecoder->m_subDecoder;
    // If the subpicture decoder cannot open, the sample is dropped with S_OK so that upstream
    // keeps delivering.
    if (!dec.IsOpen() && FAILED(dec.Open())) return S_OK;  // no subpictures, pictures go on
    if (newStream) {
        // Another subpicture stream was chosen: what the old one showed ends here.
        dec.Flush();
        m_pDecoder->m_timeline.Clear();
    }
    std::vector<Subpicture> units;
    if (n > 0) dec.Decode(p, size_t(n), start, units);
    for (Subpicture& s : units)
        m_pDecoder->m_timeline.Add(std::move(s));
    return S_OK;
}

HRESULT CSubpictureInputPin::EndOfStream() {
    if (IsFlushing()) return S_FALSE;
    std::lock_guard lock(m_pDecoder->m_subLock);
    m_pDecoder->m_subEnded = true;
    m_pDecoder->m_subRead.notify_all();
    return S_OK;
}

HRESULT CSubpictureInputPin::EndFlush() {
    {
        std::lock_guard lock(m_pDecoder->m_subLock);
        m_pDecoder->m_subDecoder.Flush();
        m_pDecoder->m_timeline.Clear();
        m_pDecoder->m_subEnded = false;
        m_pDecoder->m_rtSubRead = INVALID_TIME;
        m_pDecoder->m_subReadFlags = 0;
    }
    return CBaseInputPin::EndFlush();
}

CDecodedVideoOutputPin::CDecodedVideoOutputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr)
    : CBaseOutputPin("Decoded video output", filter, &filter->m_csFilter, phr, L"Output"),
      m_pDecoder(filter) {}

HRESULT CDecodedVideoOutputPin::CheckConnect(IPin* pPin) {
    // The pictures' format follows from the input: connect the input first.
    if (!m_pDecoder->m_pInput->IsConnected()) return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CDecodedVideoOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    int w, h, ax, ay;
    REFERENCE_TIME period;
    if (!m_pDecoder->m_pInput->IsConnected() ||
        !CMpegVideoDecoderFilter::PictureFormat(m_pDecoder->m_pInput->CurrentMediaType(), &w, &h,
                                                &ax, &ay, &period))
        return E_UNEXPECTED;
    if (!(pmt->majortype == MEDIATYPE_Video) || !(pmt->subtype == MEDIASUBTYPE_YV12) ||
        !(pmt->formattype == FORMAT_VideoInfo || pmt->formattype == FORMAT_VideoInfo2))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* b = pmt->VideoHeader();
    // A wider row (the downstream's stride) is fine; the picture itself must be ours.
    if (!b || b->biWidth < w || (b->biHeight != h && b->biHeight != -h))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CDecodedVideoOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    // Position 0 offers VIDEOINFOHEADER. Position 1 offers VIDEOINFOHEADER2 with the picture
    // aspect ratio.
    if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
    if (!m_pDecoder->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    const CMediaType& in = m_pDecoder->m_pInput->CurrentMediaType();
    int w, h, ax, ay;
    REFERENCE_TIME period;
    if (!CMpegVideoDecoderFilter::PictureFormat(in, &w, &h, &ax, &ay, &period))
        return VFW_S_NO_MORE_ITEMS;
    // VIDEOINFOHEADER and VIDEOINFOHEADER2 place dwBitRate at the same offset, so either input
    // format can be read this way.
    const DWORD bitRate = reinterpret_cast<const VIDEOINFOHEADER*>(in.Format())->dwBitRate;
    *pmt = CMediaType(MEDIATYPE_Video);
    pmt->subtype = MEDIASUBTYPE_YV12;
    pmt->SetSampleSize(ULONG(Yv12Size(w, h)));
    pmt->SetTemporalCompression(FALSE_);
    const RECT full{0, 0, w, h};
    if (iPosition == 0) {
        pmt->formattype = FORMAT_VideoInfo;
        auto* vi =
            reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        vi->rcSource = vi->rcTarget = full;
        vi->dwBitRate = bitRate;
        vi->AvgTimePerFrame = period;
        vi->bmiHeader = Yv12Header(w, h);
    } else {
        pmt->formattype = FORMAT_VideoInfo2;
        auto* vi =
            reinterpret_cast<VIDEOINFOHEADER2*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        vi->rcSource = vi->rcTarget = full;
        vi->dwBitRate = bitRate;
        vi->AvgTimePerFrame = period;
        vi->dwPictAspectRatioX = DWORD(ax);
        vi->dwPictAspectRatioY = DWORD(ay);
        vi->bmiHeader = Yv12Header(w, h);
    }
    return S_OK;
}

HRESULT CDecodedVideoOutputPin::DecideBufferSize(IMemAllocator* pAlloc,
                                                 ALLOCATOR_PROPERTIES* pProp) {
    if (!pAlloc || !pProp) return E_POINTER;
    const BITMAPINFOHEADER* b = m_mt.VideoHeader();
    if (!b) return E_UNEXPECTED;
    // The connected width doubles as the row stride of the output samples.
    const int h = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    ALLOCATOR_PROPERTIES want = *pProp;
    // Pictures the conversion leaves as they are reach the encoder in these samples, which may
    // keep up to eight while it works (MediaEncoder::kMaxPictureOwners): nine let the decoder go
    // on meanwhile.
    want.cBuffers = std::max<LONG>(want.cBuffers, 9);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, LONG(Yv12Size(b->biWidth, h)));
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES got;
    HRESULT hr = pAlloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // The allocator may grant fewer buffers than asked, but not smaller ones.
    if (got.cBuffers < 1 || got.cbBuffer < want.cbBuffer) return E_FAIL;
    return S_OK;
}

// ---- The filter ------------------------------------------------------------------------------

CMpegVideoDecoderFilter::CMpegVideoDecoderFilter(HRESULT* phr)
    : CBaseFilter("MPEG video decoder", nullptr, &m_csFilter, CLSID_MpegDecoder, phr) {
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CMpegVideoInputPin>(this, &hr);
    m_pSubInput = std::make_unique<CSubpictureInputPin>(this, &hr);
    m_pOutput = std::make_unique<CDecodedVideoOutputPin>(this, &hr);
    if (phr && FAILED(hr)) *phr = hr;
}

CMpegVideoDecoderFilter::~CMpegVideoDecoderFilter() {
    // sws_freeContext does nothing when no scaler was ever created.
    sws_freeContext(m_pResize);
}

HRESULT CMpegVideoDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMySubpicturePalette)
        return GetInterface(static_cast<IMySubpicturePalette*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMpegVideoDecoderFilter::GetPin(int n) {
    // Pin order: 0 is the video input, 1 the subpicture input, 2 the output.
    switch (n) {
        case 0:
            return m_pInput.get();
        case 1:
            return m_pSubInput.get();
        case 2:
            return m_pOutput.get();
        default:
            return nullptr;
    }
}

HRESULT CMpegVideoDecoderFilter::SetSubpicturePalette(const uint32_t* palette16) {
    if (!palette16) return E_POINTER;
    DvdPalette p;
    std::copy(palette16, palette16 + 16, p.begin());
    // The lock is taken because the subpicture pin's Receive uses the same decoder.
    std::lock_guard lock(m_subLock);
    return m_subDecoder.SetPalette(p);
}

bool CMpegVideoDecoderFilter::PictureFormat(const CMediaType& in, int* w, int* h, int* ax, int* ay,
                                            REFERENCE_TIME* period) {
    if (!MpegVideoDecoder::IsSupportedType(in)) return false;
    const BITMAPINFOHEADER* b = in.VideoHeader();
    *w = b->biWidth;
    *h = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    *period = reinterpret_cast<const VIDEOINFOHEADER*>(in.Format())->AvgTimePerFrame;
    int x = *w, y = *h;
    if (in.formattype == FORMAT_MPEG2Video) {
        // MPEG2VIDEOINFO begins with VIDEOINFOHEADER2, so the aspect fields are read there. If
        // either is zero, the pixel size is used instead.
        const auto* vi = reinterpret_cast<const VIDEOINFOHEADER2*>(in.Format());
        if (vi->dwPictAspectRatioX && vi->dwPictAspectRatioY)
            x = int(vi->dwPictAspectRatioX), y = int(vi->dwPictAspectRatioY);
    } else if (b->biXPelsPerMeter > 0 && b->biYPelsPerMeter > 0) {
        // MPEG-1: the pels-per-metre fields hold width x aspect y and height x aspect x.
        x = b->biYPelsPerMeter / *h;
        y = b->biXPelsPerMeter / *w;
        if (x <= 0 || y <= 0) x = *w, y = *h;
    }
    // The ratio is reduced. With no aspect information, 720 x 576 gives gcd 144 and 5:4.
    const int g = std::gcd(x, y);
    *ax = x / g;
    *ay = y / g;
    return true;
}

HRESULT CMpegVideoDecoderFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // The decoders are opened only when leaving Stopped with a connected input. A failed video
    // open aborts the pause.
    if (m_State == State_Stopped && m_pInput->IsConnected()) {
        CAutoLock lockReceive(&m_csReceive);
        HRESULT hr = m_decoder.Open(m_pInput->CurrentMediaType());
        if (FAILED(hr)) return hr;
        ResetVideo();
        std::lock_guard subLock(m_subLock);
        // A failed subpicture open is ignored here; the subpicture pin's Receive tries again.
        if (!m_subDecoder.IsOpen()) m_subDecoder.Open();
        m_subDecoder.Flush();
        m_timeline.Clear();
        m_subEnded = false;
        m_rtSubRead = INVALID_TIME;
        m_subReadFlags = 0;
        // Clearing m_cancelWaits lets pictures wait for subpictures again after a previous stop.
        m_cancelWaits = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CMpegVideoDecoderFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Release a streaming thread blocked in our output allocator or waiting for subpictures
    // before waiting for it.
    m_pInput->Inactive();
    m_pOutput->Inactive();
    CancelWaits(true);
    {
        CAutoLock lockReceive(&m_csReceive);
        m_held.clear();
        m_decoder.Close();
    }
    return CBaseFilter::Stop();
}

void CMpegVideoDecoderFilter::ResetVideo() {
    // Callers hold m_csReceive, which guards the decoder and m_held.
    m_decoder.Flush();
    m_held.clear();
}

void CMpegVideoDecoderFilter::CancelWaits(bool cancel) {
    std::lock_guard lock(m_subLock);
    m_cancelWaits = cancel;
    m_subRead.notify_all();
}

bool CMpegVideoDecoderFilter::SubpicturesKnownLocked(REFERENCE_TIME t) const {
    // Nothing to wait for without a subpicture stream that reports its reading, once it has
    // ended, or while it is on an entry that carries nothing (no subtitle chosen).
    if (!m_pSubInput->IsConnected() || !m_subReporting || m_subEnded ||
        (m_subReadFlags & IStreamReadProgress::kNoSamples))
        return true;
    // Untimed pictures never wait. If the pin has read up to 10 s, a picture at 9.96 s is known
    // but one at exactly 10 s is not.
    return t == INVALID_TIME || (m_rtSubRead != INVALID_TIME && t < m_rtSubRead);
}

bool CMpegVideoDecoderFilter::SubpicturesKnown(REFERENCE_TIME t) {
    std::lock_guard lock(m_subLock);
    return SubpicturesKnownLocked(t);
}

bool CMpegVideoDecoderFilter::WaitForSubpictures(REFERENCE_TIME t) {
    std::unique_lock lock(m_subLock);
    // Waiting also ends when the reader reports kReaderHeld, so the two streams cannot block each
    // other. The result is false only on cancellation.
    m_subRead.wait(lock, [&] {
        return m_cancelWaits || SubpicturesKnownLocked(t) ||
               (m_subReadFlags & IStreamReadProgress::kReaderHeld);
    });
    return !m_cancelWaits;
}

HRESULT CMpegVideoDecoderFilter::ReceiveVideo(IMediaSample* pSample) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        // A new video format: finish the old stream's pictures, then start over.
        HRESULT hr =
            m_decoder.Drain([this](DecodedPicture&& p) { return QueuePicture(std::move(p)); });
        // The new type is stored before opening, so PictureFormat in later deliveries reads the
        // new stream's size.
        m_pInput->SetMediaType(mt);
        // The new type is opened only if the drain succeeded. The type is freed in either case.
        if (SUCCEEDED(hr)) hr = m_decoder.Open(*mt);
        DeleteMediaType(mt);
        if (FAILED(hr)) return hr;
    }
    BYTE* p = nullptr;
    if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
    const LONG n = pSample->GetActualDataLength();
    REFERENCE_TIME start = INVALID_TIME, stop = INVALID_TIME;
    if (FAILED(pSample->GetTime(&start, &stop))) start = INVALID_TIME;
    // The decoder is closed after a failed reopen or a Stop, and then samples are refused.
    if (!m_decoder.IsOpen()) return VFW_E_WRONG_STATE;
    // A negative data length is treated as empty.
    return m_decoder.Decode(p, size_t(std::max<LONG>(n, 0)), start,
                            pSample->IsDiscontinuity() == S_OK,
                            [this](DecodedPicture&& pic) { return QueuePicture(std::move(pic)); });
}

HRESULT CMpegVideoDecoderFilter::QueuePicture(DecodedPicture&& pic) {
    m_held.push_back(std::move(pic));
    return ReleasePictures(false);
}

HRESULT CMpegVideoDecoderFilter::ReleasePictures(bool all) {
    while (!m_held.empty()) {
        DecodedPicture& front = m_held.front();
        // An unresolved front picture is kept while the queue holds no more than kMaxHeldPictures.
        // Beyond that, the front picture is waited for. Pictures always leave in decode order.
        if (!all && !SubpicturesKnown(front.start)) {
            if (m_held.size() <= kMaxHeldPictures) break;
            // A flush or stop clears what is held.
            if (!WaitForSubpictures(front.start)) return S_FALSE;
        }
        DecodedPicture pic = std::move(front);
        m_held.pop_front();
        HRESULT hr = DeliverPicture(pic);
        if (hr != S_OK) {
            // Any result other than S_OK, including S_FALSE from downstream, discards the queued
            // pictures.
            m_held.clear();
            return hr;
        }
    }
    return S_OK;
}

HRESULT CMpegVideoDecoderFilter::DeliverPicture(DecodedPicture& pic) {
    const BITMAPINFOHEADER* b = m_pOutput->CurrentMediaType().VideoHeader();
    if (!b) return VFW_E_NOT_CONNECTED;
    // The output type's width is the row stride of the sample, and its height is the number of
    // rows.
    const int stride = b->biWidth;
    const int h = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    int w, ph, ax, ay;
    REFERENCE_TIME period;
    if (!PictureFormat(m_pInput->CurrentMediaType(), &w, &ph, &ax, &ay, &period)) return E_FAIL;

    IMediaSample* out = nullptr;
    // This can block until downstream frees a sample; Stop and BeginFlush release it.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    ComPtr<IMediaSample> hold;
    hold.attach(out);
    BYTE* dst = nullptr;
    const size_t need = Yv12Size(stride, h);
    if (FAILED(out->GetPointer(&dst)) || !dst || size_t(out->GetSize()) < need) return E_FAIL;

    // In YV12 the V plane follows the luma plane, and the U plane comes last.
    uint8_t* planes[3] = {dst, dst + size_t(stride) * h,
                          dst + size_t(stride) * h + size_t(stride / 2) * (h / 2)};
    const int strides[3] = {stride, stride / 2, stride / 2};
    const AVFrame* f = pic.frame.get();
    // The plain copy is used only for a YUV420P frame exactly the announced size. Any other frame
    // goes to the scaler.
    if (f->format == AV_PIX_FMT_YUV420P && f->width == w && f->height == h) {
        // YV12 stores V before U.
        const int src[3] = {0, 2, 1};
        for (int i = 0; i < 3; ++i) {
            const int pw = i ? w / 2 : w, rows = i ? h / 2 : h;
            for (int y = 0; y < rows; ++y)
                std::memcpy(planes[i] + size_t(y) * strides[i],
                            f->data[src[i]] + size_t(y) * f->linesize[src[i]], size_t(pw));
        }
    } else {
        // A picture of another size or sampling than announced: fit it to the output.
        m_pResize =
            sws_getCachedContext(m_pResize, f->width, f->height, AVPixelFormat(f->format), w, h,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_pResize) return E_FAIL;
        // libswscale writes YUV420P as Y, U, V, so U is directed to planes[2] and V to planes[1].
        uint8_t* d[4] = {planes[0], planes[2], planes[1], nullptr};
        const int ds[4] = {strides[0], strides[2], strides[1], 0};
        sws_scale(m_pResize, f->data, f->linesize, 0, f->height, d, ds);
    }

    if (pic.start != INVALID_TIME) {
        std::lock_guard lock(m_subLock);
        // The timeline is trimmed up to the picture's start, then the subpicture shown at that
        // time, if any, is drawn into the copy.
        m_timeline.DropBefore(pic.start);
        if (const Subpicture* sp = m_timeline.At(pic.start))
            BlendSubpicture(*sp, planes[0], strides[0], planes[1], planes[2], strides[1], w, h);
    }

    out->SetActualDataLength(LONG(need));
    if (pic.start != INVALID_TIME) {
        REFERENCE_TIME start = pic.start, stop = pic.stop;
        out->SetTime(&start, &stop);
    } else {
        out->SetTime(nullptr, nullptr);
    }
    // Every output picture is a complete YV12 image, so each is marked as a sync point.
    out->SetSyncPoint(TRUE_);
    out->SetDiscontinuity(pic.discontinuity ? TRUE_ : FALSE_);
    // The picture's field structure, for a deinterlacer downstream.
    DWORD fields = kPictureFieldsKnown;
    if (!f->interlaced_frame) fields |= kPictureProgressive;
    if (f->top_field_first) fields |= kPictureTopFieldFirst;
    if (f->repeat_pict) fields |= kPictureRepeatFirstField;
    out->SetTypeSpecificFlags(fields);
    // The frame is released before Deliver, which may block downstream.
    pic.frame.reset();  // give the decoder its buffer back before we may block downstream
    // hold releases this function's reference to the sample when it returns.
    return m_pOutput->Deliver(out);
}

}  // namespace zv

/*
 * Implements the test source. Helper functions build YV12 video and 16-bit PCM types and fill
 * samples with a pattern whose checksum tests can recompute. Each PushPin runs a worker thread
 * that pushes a fixed run of timed samples through its allocator and then sends end of stream.
 * Seeks from any pin's IMediaSeeking go to PushSource::SeekAll, which flushes every streaming pin,
 * parks each worker with CMD_SEEK, sets the new segment on all pins and ends the flush.
 * flushEnded_ is the handshake: a parked worker waits on it before starting the new segment.
 */
#include "support/push_source.h"

#include <algorithm>
#include <cstring>

#include "media/guids.h"

namespace zv::test {

// YV12 uses 12 bits per pixel, so the image size is width*height*3/2; for example, 320x240 gives
// 115200 bytes, which also becomes the fixed sample size.
CMediaType MakeVideoType(int width, int height, REFERENCE_TIME frameDuration) {
    CMediaType mt(MEDIATYPE_Video);
    mt.subtype = MEDIASUBTYPE_YV12;
    mt.formattype = FORMAT_VideoInfo;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = frameDuration;
    vih->rcSource = {0, 0, width, height};
    vih->rcTarget = vih->rcSource;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 12;
    vih->bmiHeader.biCompression = MEDIASUBTYPE_YV12.Data1;
    vih->bmiHeader.biSizeImage = DWORD(width * height * 3 / 2);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// Only 16-bit PCM is built, so a block is 2 bytes per channel and the sample size is one block.
// For example, 48000 Hz stereo gives 4-byte blocks and 192000 bytes per second.
CMediaType MakeAudioType(int sampleRate, int channels) {
    CMediaType mt(MEDIATYPE_Audio);
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = WORD(channels);
    wf->nSamplesPerSec = DWORD(sampleRate);
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = WORD(2 * channels);
    wf->nAvgBytesPerSec = DWORD(sampleRate) * wf->nBlockAlign;
    mt.SetSampleSize(wf->nBlockAlign);
    return mt;
}

// The state is seeded from both pin and index and stepped by shifts and xors for each byte, so the
// same pin and index always produce the same bytes.
void FillPattern(BYTE* p, LONG size, int pin, int index) {
    uint32_t x = uint32_t(pin) * 0x9E3779B9u ^ uint32_t(index) * 0x85EBCA6Bu ^ 0xC2B2AE35u;
    for (LONG i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = BYTE(x);
    }
}

uint32_t Checksum(const BYTE* p, LONG size) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (LONG i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Rebuilds the bytes a PushPin sends for this pin and index, for comparison with
// SinkEvent::checksum. A negative size gives an empty buffer and the hash's starting value.
uint32_t ExpectedChecksum(int pin, int index, LONG size) {
    std::vector<BYTE> buf(size_t(std::max<LONG>(size, 0)));
    FillPattern(buf.data(), size, pin, index);
    return Checksum(buf.data(), size);
}

// Bytes per sample, as DecideBufferSize and ThreadProc use them. For example, 320x240 video gives
// 115200, and 1024 frames of stereo audio give 1024*2*2 = 4096.
LONG SampleBytes(const StreamSpec& s) {
    if (s.kind == StreamSpec::Video) return LONG(s.width) * s.height * 3 / 2;
    return LONG(s.framesPerSample) * s.channels * 2;
}

// ---- PushPin
// ------------------------------------------------------------------------------------------

PushPin::PushPin(PushSource* filter, int index, const StreamSpec& spec, HRESULT* phr)
    : CBaseOutputPin("Test push pin", filter, filter->FilterLock(), phr,
                     spec.name.empty() ? ((spec.kind == StreamSpec::Video ? L"Video" : L"Audio") +
                                          std::to_wstring(index))
                                             .c_str()
                                       : spec.name.c_str()),
      index_(index),
      spec_(spec) {
    // The type is fixed by the spec and is the only one the pin offers or accepts.
    mt_ = spec.kind == StreamSpec::Video ? MakeVideoType(spec.width, spec.height, spec.duration)
                                         : MakeAudioType(spec.sampleRate, spec.channels);
    stop_ = Duration();
}

// A worker still running when the pin is destroyed is told to exit and its handle closed, as
// Inactive does.
PushPin::~PushPin() {
    if (ThreadExists()) {
        CallWorker(CMD_EXIT);
        Close();
    }
}

HRESULT PushPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMediaSeeking::iid) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT PushPin::CheckMediaType(const CMediaType* pmt) {
    // An exact comparison: only the very type built from the spec connects.
    return pmt && *pmt == mt_ ? S_OK : S_FALSE;
}

HRESULT PushPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = mt_;
    return S_OK;
}

// The allocator gets at least spec_.buffers buffers, each big enough for one sample, with
// alignment 1 when none was asked for. The connection fails if the allocator settles on smaller
// buffers.
HRESULT PushPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    pProp->cBuffers = std::max(pProp->cBuffers, LONG(spec_.buffers));
    pProp->cbBuffer = std::max(pProp->cbBuffer, SampleBytes(spec_));
    if (pProp->cbAlign <= 0) pProp->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= SampleBytes(spec_) ? S_OK : E_FAIL;
}

HRESULT PushPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // flushEnded_ is set before the worker is created, so a new run starts with no seek pending.
    flushEnded_.Set();
    return Create() ? S_OK : E_FAIL;
}

HRESULT PushPin::Inactive() {
    // Decommit first: a thread waiting in GetBuffer returns and can take the exit command.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        CallWorker(CMD_EXIT);
        Close();
    }
    return hr;
}

REFERENCE_TIME PushPin::Duration() const {
    return spec_.duration * spec_.sampleCount;
}

// Rounds up. With startTime 0 and duration 400000, position 1000000 gives (1000000+399999)/400000
// = 3, the sample starting at 1200000; the result is capped at sampleCount.
int PushPin::FirstIndexAt(REFERENCE_TIME pos) const {
    REFERENCE_TIME rel = pos - spec_.startTime;
    if (rel <= 0) return 0;
    // The first sample that starts at or after the position.
    int64_t i = (rel + spec_.duration - 1) / spec_.duration;
    return int(std::min<int64_t>(i, spec_.sampleCount));
}

// Also rounds up, so a sample that starts before stop but ends after it is still sent. With
// duration 400000, stop 1000000 gives end index 3, so samples 0 to 2 go out.
int PushPin::EndIndex(REFERENCE_TIME stop) const {
    REFERENCE_TIME rel = stop - spec_.startTime;
    if (rel <= 0) return 0;
    int64_t i = (rel + spec_.duration - 1) / spec_.duration;
    return int(std::min<int64_t>(i, spec_.sampleCount));
}

// The loop has three states: a pending command (exit or seek), idle (end reached or a delivery
// refused, waiting only for a command), and delivering. A seek is answered at once so SeekAll can
// go on, then the worker parks until flushEnded_ is set. It then restarts with a new segment and a
// discontinuity.
DWORD PushPin::ThreadProc() {
    bool needSegment = true;
    bool discontinuity = true;
    bool idle = false;  // at the end, or delivery failed: wait for a command
    int index = 0, end = 0;
    REFERENCE_TIME segStart = 0;
    const LONG bytes = SampleBytes(spec_);
    for (;;) {
        DWORD cmd;
        if (CheckRequest(&cmd)) {
            if (cmd == CMD_EXIT) {
                Reply(S_OK);
                return 0;
            }
            // A seek: the seeker has begun the flush; deliver again once it has ended it.
            Reply(S_OK);
            for (;;) {
                CAMEvent* events[] = {&flushEnded_, GetRequestHandle()};
                DWORD w = WaitForMultipleEvents(events, FALSE_, INFINITE);
                // WAIT_OBJECT_0 is flushEnded_, the first event in the array; anything else means
                // a command arrived.
                if (w == WAIT_OBJECT_0) break;
                if (CheckRequest(&cmd) && cmd == CMD_EXIT) {
                    Reply(S_OK);
                    return 0;
                }
                if (CheckRequest(&cmd)) Reply(S_OK);  // a second seek while waiting
            }
            needSegment = true;
            discontinuity = true;
            idle = false;
            continue;
        }
        // Idle waits for a command without taking it; the next pass reads it with CheckRequest.
        if (idle) {
            CAMEvent* events[] = {GetRequestHandle()};
            WaitForMultipleEvents(events, FALSE_, INFINITE);
            continue;
        }
        if (needSegment) {
            REFERENCE_TIME stop;
            double rate;
            {
                // The segment is read under posLock_ because SetSegment writes it from the seeking
                // thread.
                CAutoLock lock(&posLock_);
                segStart = start_;
                stop = stop_;
                rate = rate_;
            }
            index = FirstIndexAt(segStart);
            end = EndIndex(stop);
            // current_ starts at the segment start, so GetCurrentPosition reports the seek
            // position before the first sample goes out.
            current_ = segStart;
            DeliverNewSegment(segStart, stop, rate);
            needSegment = false;
        }
        // An empty range, such as a start at or past stop, sends NewSegment and then end of stream
        // with no samples.
        if (index >= end) {
            DeliverEndOfStream();
            ++eos_;
            idle = true;
            continue;
        }
        IMediaSample* s = nullptr;
        // Waits while every buffer is in use, for example held by a sink, and fails once Inactive
        // decommits the allocator.
        HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            idle = true;  // decommitted: the pin is being stopped
            continue;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        FillPattern(p, bytes, index_, index);
        s->SetActualDataLength(bytes);
        // Times are relative to the segment start. With startTime 0, duration 400000 and a seek to
        // 1000000, sample 3 is stamped 200000 to 600000.
        REFERENCE_TIME t0 = spec_.startTime + spec_.duration * index - segStart;
        REFERENCE_TIME t1 = t0 + spec_.duration;
        s->SetTime(&t0, &t1);
        // syncEvery of 0 or 1 makes every sample a sync point. A value of 5 marks samples 0, 5, 10
        // and so on.
        s->SetSyncPoint(spec_.syncEvery <= 1 || index % spec_.syncEvery == 0);
        s->SetDiscontinuity(discontinuity);
        s->SetPreroll(t0 < 0);
        // mediaTypeEvery above zero attaches the pin's type to every n-th sample, which the sink
        // records as a type change.
        if (spec_.mediaTypeEvery > 0 && index % spec_.mediaTypeEvery == 0) s->SetMediaType(&mt_);
        hr = Deliver(s);
        // The worker's reference is dropped whatever Deliver returned.
        s->Release();
        if (hr == S_OK) {
            ++delivered_;
            ++index;
            discontinuity = false;
            // current_ goes back to absolute time by adding the segment start to the end of the
            // delivered sample.
            current_ = t1 + segStart;
        } else {
            // Refused: downstream is flushing (a seek follows) or failed. Wait for a command.
            ++refused_;
            idle = true;
        }
    }
}

HRESULT PushPin::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                     AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                     AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

HRESULT PushPin::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    DWORD caps;
    GetCapabilities(&caps);
    DWORD want = *pCapabilities;
    *pCapabilities &= caps;
    // The requested bits are cut to the supported ones. All supported gives S_OK, some gives
    // S_FALSE, none gives E_FAIL, and asking for nothing gives S_OK.
    if (want == 0 || *pCapabilities == want) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT PushPin::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT PushPin::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT PushPin::GetTimeFormat(GUID* pFormat) {
    return QueryPreferredFormat(pFormat);
}

HRESULT PushPin::IsUsingTimeFormat(const GUID* pFormat) {
    return IsFormatSupported(pFormat);
}

HRESULT PushPin::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT PushPin::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    *pDuration = spec_.startTime + Duration();
    return S_OK;
}

HRESULT PushPin::GetStopPosition(LONGLONG* pStop) {
    if (!pStop) return E_POINTER;
    CAutoLock lock(&posLock_);
    *pStop = stop_;
    return S_OK;
}

HRESULT PushPin::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    *pCurrent = current_;
    return S_OK;
}

HRESULT PushPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) {
    if (!pTarget) return E_POINTER;
    // Only media time exists; a null format counts as media time, so conversion just copies the
    // value.
    auto isMedia = [](const GUID* g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
    if (!isMedia(pTargetFormat) || !isMedia(pSourceFormat)) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

HRESULT PushPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) {
    REFERENCE_TIME start, stop;
    {
        CAutoLock lock(&posLock_);
        start = start_;
        stop = stop_;
    }
    // Positions start from the current segment. Relative flags add to it, and an incremental stop
    // is measured from the new start; for example, start 2000000 absolute and stop 1000000
    // incremental give stop 3000000. A negative start is clamped to 0.
    DWORD cur = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stp = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if (pCurrent && cur == AM_SEEKING_AbsolutePositioning) start = *pCurrent;
    if (pCurrent && cur == AM_SEEKING_RelativePositioning) start += *pCurrent;
    if (pStop && stp == AM_SEEKING_AbsolutePositioning) stop = *pStop;
    if (pStop && stp == AM_SEEKING_RelativePositioning) stop += *pStop;
    if (pStop && stp == AM_SEEKING_IncrementalPositioning) stop = start + *pStop;
    if (start < 0) start = 0;
    if (stop < start) return VFW_E_START_TIME_AFTER_END;
    // The stop changes only when a stop flag was given; the seek applies to the whole filter
    // through SeekAll.
    bool newStop = pStop && stp != AM_SEEKING_NoPositioning;
    HRESULT hr = static_cast<PushSource*>(m_pFilter)->SeekAll(start, newStop ? &stop : nullptr);
    if (pCurrent && (dwCurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = start;
    if (pStop && (dwStopFlags & AM_SEEKING_ReturnTime)) *pStop = stop;
    return hr;
}

void PushPin::SetSegment(REFERENCE_TIME start, const REFERENCE_TIME* stop) {
    CAutoLock lock(&posLock_);
    start_ = start;
    if (stop) stop_ = *stop;
    // current_ is reset with the segment, so position queries show the seek at once; a null stop
    // keeps the old stop.
    current_ = start;
}

HRESULT PushPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent) *pCurrent = current_;
    if (pStop) return GetStopPosition(pStop);
    return S_OK;
}

HRESULT PushPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest) *pEarliest = spec_.startTime;
    if (pLatest) *pLatest = spec_.startTime + Duration();
    return S_OK;
}

HRESULT PushPin::SetRate(double dRate) {
    if (dRate <= 0) return E_INVALIDARG;
    CAutoLock lock(&posLock_);
    // The rate is stored and passed with the next NewSegment; sample times are not scaled by it.
    rate_ = dRate;
    return S_OK;
}

HRESULT PushPin::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    CAutoLock lock(&posLock_);
    *pdRate = rate_;
    return S_OK;
}

HRESULT PushPin::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// ---- PushSource
// ---------------------------------------------------------------------------------------

ComPtr<IBaseFilter> PushSource::Create(const std::vector<StreamSpec>& streams, PushSource** self) {
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, PushSource>(streams, &hr);
    if (self) *self = f ? static_cast<PushSource*>(f.get()) : nullptr;
    return f;
}

PushSource::PushSource(const std::vector<StreamSpec>& streams, HRESULT* phr)
    : CBaseFilter("Test push source", nullptr, &lock_, clsid, phr) {
    for (size_t i = 0; i < streams.size(); ++i)
        pins_.push_back(std::make_unique<PushPin>(this, int(i), streams[i], phr));
}

PushSource::~PushSource() = default;

HRESULT PushSource::SeekAll(REFERENCE_TIME start, const REFERENCE_TIME* stop) {
    // seekLock_ serialises whole seeks coming from any pin's SetPositions.
    CAutoLock seek(&seekLock_);
    // Like a demultiplexer, the source seeks as a whole: every streaming pin is flushed,
    // its thread parked, the new segment set, and the flush ended.
    std::vector<PushPin*> streaming;
    // Only pins with a running worker and a connection take part in the flush. Other pins just get
    // the new segment for their next run.
    for (auto& p : pins_)
        if (p->ThreadExists() && p->IsConnected()) streaming.push_back(p.get());
    for (PushPin* p : streaming) {
        // Reset before BeginFlush, so a worker refused by the flush that then takes CMD_SEEK finds
        // the event unset and parks.
        p->flushEnded_.Reset();
        p->DeliverBeginFlush();
    }
    // CallWorker waits for each reply; the flush begun above lets a worker stuck in a downstream
    // call come back and take the command.
    for (PushPin* p : streaming)
        p->CallWorker(PushPin::CMD_SEEK);
    for (auto& p : pins_) {
        // Every pin gets the segment while the workers are parked, so none reads a segment being
        // written.
        p->SetSegment(start, stop);
        ++p->seeks_;
    }
    for (PushPin* p : streaming)
        p->DeliverEndFlush();
    // flushEnded_ is set only after every EndFlush has gone out, so no worker delivers into a
    // flush that has not yet ended.
    for (PushPin* p : streaming)
        p->flushEnded_.Set();
    return S_OK;
}

int PushSource::GetPinCount() {
    return int(pins_.size());
}

CBasePin* PushSource::GetPin(int n) {
    // An index out of range gives null.
    if (n < 0 || n >= int(pins_.size())) return nullptr;
    return pins_[size_t(n)].get();
}

}  // namespace zv::test

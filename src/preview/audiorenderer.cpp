/*
 * Renders 16-bit PCM from the graph through AudioPump and also serves as the graph's reference
 * clock. The input pin checks and records formats and forwards samples, end of stream and flushes
 * to the filter. OnReceive converts each sample to the device format with libswresample when the
 * formats differ, places it in time against m_base (silence before it, or a trimmed start) and
 * pushes it into the pump. CAudioClock asks SoundClockTime on each reading and steers its offset
 * toward the played position. Pause from stopped opens the pump, Run starts it, Stop aborts any
 * waiting Push and closes it, and a flush resets the pump and the base.
 */
#include "preview/audiorenderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "media/guids.h"
#include "media/log.h"

namespace zv::preview {

namespace {

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// A gap in the time stamps larger than this is filled with silence.
constexpr REFERENCE_TIME kGapTolerance = 40 * MILLISECONDS;
// Silence filled in at most (a larger gap is a jump in the stamps, not a pause in the sound).
constexpr REFERENCE_TIME kMaxFill = 2 * UNITS;
// A clock further than this from the sound jumps to it; closer, it is pulled gently.
constexpr REFERENCE_TIME kClockJump = 50 * MILLISECONDS;
// The end of the sound: what the device still holds is at most this much...
constexpr int64_t kDrainedUs = 20000;
// ...or it stopped playing for this long.
constexpr auto kDrainStall = std::chrono::seconds(1);

// Rounds down to whole frames, so the result is always a multiple of the frame size; zero or
// negative times give 0. Example: half a second at 48000 Hz stereo is 24000 frames, 96000 bytes.
int64_t BytesFor(REFERENCE_TIME t, const PcmFormat& f) {
    if (t <= 0) return 0;
    const int64_t frames = t * f.sampleRate / UNITS;
    return frames * f.BytesPerFrame();
}

}  // namespace

// ---- Input pin -----------------------------------------------------------------------------

CAudioRendererInputPin::CAudioRendererInputPin(CAudioRenderer* filter, HRESULT* phr)
    : CBaseInputPin("Audio renderer input", filter, &filter->m_csFilter, phr, L"Audio Input"),
      m_pRenderer(filter) {}

HRESULT CAudioRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    // Accepts exactly what ParseFormat accepts; the parsed format itself is thrown away here.
    if (!pmt) return E_POINTER;
    PcmFormat f;
    return CAudioRenderer::ParseFormat(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioRendererInputPin::GetMediaType(int iPosition, CMediaType* /*pmt*/) {
    // Offers no preferred types: any non-negative position reports the list as empty, so the
    // upstream pin has to propose the type.
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CAudioRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    PcmFormat f;
    // The base class has already stored the type; the renderer takes the format only if it also
    // parses, so its converter matches the connected stream.
    if (!CAudioRenderer::ParseFormat(*pmt, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    m_pRenderer->SetInputFormat(f);
    return S_OK;
}

HRESULT CAudioRendererInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    // A sample may carry a new type mid-stream (another audio track). A type that parses replaces
    // the pin's type and the renderer's input format before the data is handled; one that does not
    // rejects the sample.
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        PcmFormat f;
        const bool ok = CAudioRenderer::ParseFormat(*mt, &f);
        if (ok) {
            m_mt = *mt;
            m_pRenderer->SetInputFormat(f);
        }
        DeleteMediaType(mt);
        if (!ok) return VFW_E_INVALIDMEDIATYPE;
    }
    return m_pRenderer->OnReceive(pSample);
}

HRESULT CAudioRendererInputPin::EndOfStream() {
    // End of stream during a flush is ignored and when stopped is an error; otherwise the renderer
    // waits for the device to drain.
    if (IsFlushing()) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    return m_pRenderer->OnEndOfStream();
}

HRESULT CAudioRendererInputPin::BeginFlush() {
    HRESULT hr = CBaseInputPin::BeginFlush();
    // The base flush runs first, then the renderer aborts pushes and wakes waiters; EndFlush
    // reverses the order, resetting the renderer before the base pin leaves its flush.
    m_pRenderer->OnBeginFlush();
    return hr;
}

HRESULT CAudioRendererInputPin::EndFlush() {
    m_pRenderer->OnEndFlush();
    return CBaseInputPin::EndFlush();
}

// ---- Clock ---------------------------------------------------------------------------------

CAudioClock::CAudioClock(CAudioRenderer* renderer, IUnknown* outer, HRESULT* phr)
    : CBaseReferenceClock("Audio clock", outer, phr), m_pRenderer(renderer) {}

CAudioClock::~CAudioClock() {
    // The timer thread reads the renderer through GetPrivateTime, so it is ended here before the
    // clock's members go.
    StopTimerThread();
}

REFERENCE_TIME CAudioClock::GetPrivateTime() {
    const REFERENCE_TIME steady = CBaseReferenceClock::GetPrivateTime();
    REFERENCE_TIME sound = 0;
    // The renderer is asked before m_mu is taken, so this lock is never held while the renderer's
    // locks are.
    const bool follow = m_pRenderer->SoundClockTime(&sound);
    std::lock_guard lk(m_mu);
    if (follow) {
        // err is how far the sound is ahead of the clock. Beyond kClockJump either way the offset
        // takes all of it; within, an eighth per reading. Example: an 80 ms error jumps at once, a
        // 16 ms error moves the offset by 2 ms. Without sound (follow false) the offset stays and
        // the clock runs at the steady pace.
        const REFERENCE_TIME err = sound - (steady + m_offset);
        if (err > kClockJump || err < -kClockJump)
            m_offset += err;
        else
            m_offset += err / 8;
    }
    return steady + m_offset;
}

// ---- Filter --------------------------------------------------------------------------------

CAudioRenderer::CAudioRenderer(HRESULT* phr, Mode mode)
    : CBaseFilter("Audio renderer", nullptr, &m_csFilter, CLSID_DSoundRender, phr), m_mode(mode) {
    // The pin and the clock report into a local hr, and only a failure overwrites *phr. The
    // seeking and clock objects take GetOwner() as their outer unknown, so their interfaces answer
    // for the filter.
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CAudioRendererInputPin>(this, &hr);
    m_pSeeking = std::make_unique<CUpstreamSeeking>(GetOwner(), m_pInput.get());
    m_pClock = std::make_unique<CAudioClock>(this, GetOwner(), &hr);
    if (phr && FAILED(hr)) *phr = hr;
}

CAudioRenderer::~CAudioRenderer() {
    // Closing the pump first ends its thread before the clock and the resampler go.
    m_pump.Close();
    // The clock's timer thread reads us: end it first.
    m_pClock.reset();
    swr_free(&m_swr);
}

HRESULT CAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IAMFilterMiscFlags::iid)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // IMediaSeeking and IReferenceClock are handed to the owned objects, which were built with
    // this filter as their outer unknown.
    if (riid == IMediaSeeking::iid) return m_pSeeking->NonDelegatingQueryInterface(riid, ppv);
    if (riid == IReferenceClock::iid) return m_pClock->NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAudioRenderer::GetPin(int n) {
    return n == 0 ? m_pInput.get() : nullptr;
}

bool CAudioRenderer::ParseFormat(const CMediaType& mt, PcmFormat* f) {
    // Only uncompressed PCM in a WAVEFORMATEX block is taken: 16 bits, 1 to 8 channels, 4000 to
    // 192000 Hz; the extensible tag passes on the same checks with its extra fields unread. *f is
    // written only on success.
    if (!(mt.majortype == MEDIATYPE_Audio) || !(mt.subtype == MEDIASUBTYPE_PCM) ||
        !(mt.formattype == FORMAT_WaveFormatEx))
        return false;
    const WAVEFORMATEX* wf = mt.WaveFormat();
    if (!wf) return false;
    if (wf->wFormatTag != WAVE_FORMAT_PCM && wf->wFormatTag != kWaveFormatExtensible) return false;
    if (wf->wBitsPerSample != 16 || wf->nChannels < 1 || wf->nChannels > 8) return false;
    if (wf->nSamplesPerSec < 4000 || wf->nSamplesPerSec > 192000) return false;
    f->sampleRate = int(wf->nSamplesPerSec);
    f->channels = wf->nChannels;
    return true;
}

PcmFormat CAudioRenderer::InputFormat() {
    std::lock_guard lk(m_mu);
    return m_in;
}

void CAudioRenderer::SetInputFormat(const PcmFormat& f) {
    std::lock_guard lk(m_mu);
    // An unchanged format keeps the resampler; a new one frees it, and ToDevice builds the next
    // one lazily for the new pair.
    if (f == m_in) return;
    m_in = f;
    swr_free(&m_swr);
}

bool CAudioRenderer::ToDevice(const BYTE* data, size_t n, std::vector<char>* out) {
    // m_mu is held through the whole conversion, so SetInputFormat or Pause cannot free m_swr
    // under it.
    std::lock_guard lk(m_mu);
    if (m_in.BytesPerFrame() <= 0 || m_device.BytesPerFrame() <= 0) return false;
    // Matching formats are copied as they are; only a mismatch pays for resampling.
    if (m_in == m_device) {
        out->assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + n);
        return true;
    }
    if (!m_swr) {
        // Both sides use FFmpeg's default layout for their channel count; rate and channel count
        // may change, the sample format stays signed 16-bit.
        AVChannelLayout inLayout, outLayout;
        av_channel_layout_default(&inLayout, m_in.channels);
        av_channel_layout_default(&outLayout, m_device.channels);
        if (swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_device.sampleRate,
                                &inLayout, AV_SAMPLE_FMT_S16, m_in.sampleRate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            return false;
        }
    }
    // Trailing bytes short of a frame are ignored. Example: 1200 bytes of 6-channel input (12-byte
    // frames) are 100 samples per channel.
    const int inSamples = int(n / size_t(m_in.BytesPerFrame()));
    // The bound includes what the resampler still buffers; the vector is then cut to what
    // swr_convert actually produced, which may be fewer.
    const int cap = swr_get_out_samples(m_swr, inSamples);
    if (cap < 0) return false;
    out->resize(size_t(cap) * size_t(m_device.BytesPerFrame()));
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out->data())};
    const uint8_t* src[1] = {data};
    const int got = swr_convert(m_swr, dst, cap, src, inSamples);
    if (got < 0) return false;
    out->resize(size_t(got) * size_t(m_device.BytesPerFrame()));
    return true;
}

HRESULT CAudioRenderer::SetSyncSource(IReferenceClock* pClock) {
    HRESULT hr = CBaseFilter::SetSyncSource(pClock);
    // The graph clock is kept under its own lock so Now can read it from the streaming thread.
    std::lock_guard lock(m_clockLock);
    m_graphClock = pClock;
    return hr;
}

REFERENCE_TIME CAudioRenderer::Now() {
    ComPtr<IReferenceClock> clock;
    {
        std::lock_guard lock(m_clockLock);
        // The pointer is copied out so m_clockLock is not held during GetTime.
        clock = m_graphClock;
    }
    if (!clock) return 0;
    REFERENCE_TIME t = 0;
    if (FAILED(clock->GetTime(&t))) return 0;
    // Clock time minus the run start is the stream time; 0 without a clock or when it fails, which
    // OnReceive then takes as the present.
    return t - m_runStart.load();
}

bool CAudioRenderer::PlayedStreamTime(REFERENCE_TIME* t) {
    REFERENCE_TIME base;
    {
        std::lock_guard lk(m_baseLock);
        if (!m_baseValid) return false;
        base = m_base;
    }
    const AudioPump::Progress p = m_pump.GetProgress();
    if (!p.valid) return false;
    *t = base + p.playedUs * 10;
    return true;
}

bool CAudioRenderer::SoundClockTime(REFERENCE_TIME* t) {
    // Only a running graph steers the clock; paused or stopped it follows the steady clock.
    if (!m_running) return false;
    REFERENCE_TIME base;
    {
        std::lock_guard lk(m_baseLock);
        if (!m_baseValid) return false;
        base = m_base;
    }
    const AudioPump::Progress p = m_pump.GetProgress();
    // A starved device plays nothing: the clock then runs on by itself.
    if (!p.valid || p.queuedUs - p.playedUs <= 0) return false;
    *t = m_runStart.load() + base + p.playedUs * 10;
    return true;
}

HRESULT CAudioRenderer::Stop() {
    {
        // State is marked first, then the pump is aborted and waiters woken, so a streaming thread
        // blocked in Push or waiting in OnEndOfStream returns before the base class stops. The
        // pump closes only after that, and the base is dropped so the next start places sound
        // afresh.
        std::lock_guard lk(m_mu);
        m_stopped = true;
        m_endOfStream = false;
        m_completeSent = false;
    }
    m_running = false;
    m_pump.SetAbort(true);
    m_cv.notify_all();
    HRESULT hr = CBaseFilter::Stop();
    m_pump.Close();
    {
        std::lock_guard lk(m_baseLock);
        m_baseValid = false;
        m_queuedBytes = 0;
    }
    return hr;
}

HRESULT CAudioRenderer::Pause() {
    // Leaving Stopped opens the pump with the current input format; the device format it picks may
    // differ, so any resampler for the old pair is freed. Without a connected input no pump is
    // opened. Pausing from Running only holds the device, keeping queued sound for the resume.
    if (m_State == State_Stopped) {
        PcmFormat in;
        {
            std::lock_guard lk(m_mu);
            in = m_in;
        }
        if (m_pInput->IsConnected()) {
            PcmFormat device;
            if (!m_pump.Open(in, m_mode, &device)) return E_FAIL;
            m_soundOn = m_pump.SoundOn();
            std::lock_guard lk(m_mu);
            m_device = device;
            swr_free(&m_swr);
        }
        {
            std::lock_guard lk(m_mu);
            m_stopped = false;
            m_flushing = false;
            m_endOfStream = false;
            m_completeSent = false;
        }
        std::lock_guard lk(m_baseLock);
        m_baseValid = false;
        m_queuedBytes = 0;
    } else {
        m_running = false;
        m_pump.SetRunning(false);
    }
    HRESULT hr = CBaseFilter::Pause();
    // Wakes OnEndOfStream, which waits without polling while not running.
    m_cv.notify_all();
    return hr;
}

HRESULT CAudioRenderer::Run(REFERENCE_TIME tStart) {
    // m_runStart is stored before the base Run, so Now and SoundClockTime already use it when
    // m_running turns true; m_running and the device start only after success.
    m_runStart = tStart;
    HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    m_running = true;
    m_pump.SetRunning(true);
    m_cv.notify_all();
    return hr;
}

void CAudioRenderer::OnBeginFlush() {
    {
        std::lock_guard lk(m_mu);
        // Aborting makes a Push blocked on a full ring fail at once, so the streaming thread can
        // leave Receive for the flush.
        m_flushing = true;
        m_endOfStream = false;
        m_completeSent = false;
    }
    m_pump.SetAbort(true);
    m_cv.notify_all();
}

void CAudioRenderer::OnEndFlush() {
    // The pump is emptied and the base dropped before the abort is lifted, so the first sample
    // after the flush sets the base again.
    m_pump.Reset();
    {
        std::lock_guard lk(m_baseLock);
        m_baseValid = false;
        m_queuedBytes = 0;
    }
    {
        std::lock_guard lk(m_mu);
        m_flushing = false;
    }
    m_pump.SetAbort(false);
    m_cv.notify_all();
}

HRESULT CAudioRenderer::OnReceive(IMediaSample* pSample) {
    {
        std::lock_guard lk(m_mu);
        // A flush drops the sample quietly; after Stop it is a state error.
        if (m_flushing) return S_FALSE;
        if (m_stopped) return VFW_E_WRONG_STATE;
    }
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return E_POINTER;
    const LONG length = pSample->GetActualDataLength();
    // Empty samples and those that cannot be converted are dropped with S_OK, keeping the stream
    // going.
    if (length <= 0) return S_OK;
    std::vector<char> pcm;
    if (!ToDevice(data, size_t(length), &pcm)) return S_OK;  // sound that cannot be played

    PcmFormat device;
    {
        std::lock_guard lk(m_mu);
        device = m_device;
    }
    const int64_t bps = device.BytesPerSecond();
    // A device format without rate or channels gives 0, and bps is a divisor below; such samples
    // are dropped.
    if (bps <= 0) return S_OK;

    int64_t fill = 0;
    size_t skip = 0;
    bool valid;
    REFERENCE_TIME base;
    int64_t queued;
    {
        std::lock_guard lk(m_baseLock);
        valid = m_baseValid;
        base = m_base;
        queued = m_queuedBytes;
    }
    // The first sample since a reset fixes the base. Paused or stopped, the base is its start (0
    // if untimed) and no silence or trim applies.
    if (!valid) {
        REFERENCE_TIME newBase = timed ? start : 0;
        if (m_running && timed) {
            // The graph runs already: the sound starts now, with silence before a sample that
            // is due later, without the part of one whose time is over.
            const REFERENCE_TIME now = Now();
            // Example: now 1.00 s and start 1.10 s queue 100 ms of silence; start 0.90 s at 48000
            // Hz stereo skips 19200 bytes. Either way the base becomes now, the time of the first
            // queued byte.
            if (start > now)
                fill = BytesFor(std::min(start - now, kMaxFill), device);
            else
                skip = size_t(BytesFor(now - start, device));
            newBase = now;
        }
        // A sample wholly in the past leaves the base invalid, so the next sample tries again.
        if (skip >= pcm.size()) return S_OK;
        std::lock_guard lk(m_baseLock);
        m_base = newBase;
        m_baseValid = true;
        m_queuedBytes = 0;
    } else if (timed) {
        // The stream time where the next byte falls. Example: base 0 and 192000 bytes queued at
        // 192000 bytes/s expect 1 s; a sample at 1.1 s gets 100 ms of silence, one at 1.03 s none.
        // Samples earlier than expected are queued as they are.
        const REFERENCE_TIME expected = base + queued * UNITS / bps;
        if (start > expected + kGapTolerance)
            fill = BytesFor(std::min(start - expected, kMaxFill), device);
    }

    // Bytes count as queued only once the pump took them, so m_queuedBytes matches what the device
    // got.
    auto push = [&](const char* p, size_t n) {
        if (!m_pump.Push(p, n)) return false;
        std::lock_guard lk(m_baseLock);
        m_queuedBytes += int64_t(n);
        return true;
    };
    static const std::vector<char> silence(16384, 0);
    const size_t frame = size_t(device.BytesPerFrame());
    // Silence goes in pieces of whole frames: with 6-byte frames the 16384-byte buffer gives
    // 16380-byte pieces.
    const size_t chunk = silence.size() - silence.size() % frame;
    for (int64_t left = fill; left > 0;) {
        const size_t n = size_t(std::min<int64_t>(left, int64_t(chunk)));
        if (!push(silence.data(), n)) return S_FALSE;
        left -= int64_t(n);
    }
    // A failed push means an abort: a stop reports the wrong state, a flush S_FALSE.
    if (!push(pcm.data() + skip, pcm.size() - skip)) {
        std::lock_guard lk(m_mu);
        return m_stopped ? VFW_E_WRONG_STATE : S_FALSE;
    }
    return S_OK;
}

HRESULT CAudioRenderer::OnEndOfStream() {
    std::unique_lock lk(m_mu);
    if (m_flushing) return S_FALSE;
    if (m_stopped) return VFW_E_WRONG_STATE;
    m_endOfStream = true;
    // The end is reached once the device has played what it was given.
    int64_t lastPlayed = -1;
    auto lastMove = std::chrono::steady_clock::now();
    // While running, polls every 10 ms until at most kDrainedUs is unplayed, no report exists
    // since the reset, or the played figure has not moved for kDrainStall. While not running it
    // sleeps until Run, Pause, Stop or a flush notifies. A flush or stop ends the wait with no
    // event.
    for (;;) {
        if (m_flushing || m_stopped) return S_OK;
        if (m_running) {
            const AudioPump::Progress p = m_pump.GetProgress();
            if (!p.valid || p.queuedUs - p.playedUs <= kDrainedUs) break;
            const auto now = std::chrono::steady_clock::now();
            if (p.playedUs != lastPlayed) {
                lastPlayed = p.playedUs;
                lastMove = now;
            } else if (now - lastMove > kDrainStall) {
                break;
            }
            m_cv.wait_for(lk, std::chrono::milliseconds(10));
            continue;
        }
        m_cv.wait(lk);
    }
    // EC_COMPLETE goes out once until a stop, a start from stopped or a flush clears the flag, and
    // it is sent with m_mu released.
    if (m_completeSent) return S_OK;
    m_completeSent = true;
    lk.unlock();
    DebugLog("audio renderer: end of stream\n");
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CreateAudioRenderer(IBaseFilter** ppFilter, CAudioRenderer** self,
                            CAudioRenderer::Mode mode) {
    // *self holds no reference of its own; it stays valid only while *ppFilter keeps the filter
    // alive.
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CAudioRenderer>(&hr, mode);
    if (!f) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    if (self) *self = static_cast<CAudioRenderer*>(f.get());
    *ppFilter = f.detach();
    return S_OK;
}

}  // namespace zv::preview

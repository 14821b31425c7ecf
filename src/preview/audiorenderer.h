// The preview's audio renderer: a filter with one input pin taking 16-bit PCM (as the DVD audio
// decoder delivers it) that plays through AudioPump (QAudioSink, or the silent output) and is
// the graph's reference clock.
//
// The clock follows the sound: stream time of what has been played = the time of the first
// byte queued since the last start or seek + what the device reports played (the time of the
// last written sample minus what the device still holds). The clock itself is the steady
// clock plus an offset that is pulled towards that figure while sound plays, so it never jumps
// back and runs on at the steady clock's pace while paused, stopped or starved. A seek or flush
// resets it.
//
// Samples are queued in time: a gap before a sample (or before the first one when the graph is
// already running) is filled with silence, and the part of a first sample whose time is already
// over is dropped. The streaming thread waits while the queue is full (about 250 ms of sound), so
// a paused graph holds its sound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "media/clock.h"
#include "media/filter.h"
#include "preview/audiooutput.h"
#include "preview/upstreamseeking.h"

struct SwrContext;

namespace zv::preview {

class CAudioRenderer;

class CAudioRendererInputPin : public CBaseInputPin {
  public:
    CAudioRendererInputPin(CAudioRenderer* filter, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    CAudioRenderer* m_pRenderer;
};

// The clock face of the renderer (aggregated into it).
class CAudioClock : public CBaseReferenceClock {
  public:
    CAudioClock(CAudioRenderer* renderer, IUnknown* outer, HRESULT* phr);
    ~CAudioClock() override;
    REFERENCE_TIME GetPrivateTime() override;

  private:
    CAudioRenderer* m_pRenderer;
    std::mutex m_mu;
    REFERENCE_TIME m_offset = 0;
};

class CAudioRenderer : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    static constexpr const wchar_t* kRegisteredName = L"Audio Renderer";
    using Mode = AudioPump::Mode;

    explicit CAudioRenderer(HRESULT* phr, Mode mode = Mode::Automatic);
    ~CAudioRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;

    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // Whether sound is heard: false before the first start and with the silent output.
    bool SoundOn() const { return m_soundOn.load(); }
    // The format of the sound arriving (it changes with another audio track).
    PcmFormat InputFormat();
    // The stream time of what has been played (false when no sound has been queued since the
    // last start or seek).
    bool PlayedStreamTime(REFERENCE_TIME* t);

  private:
    friend class CAudioRendererInputPin;
    friend class CAudioClock;

    static bool ParseFormat(const CMediaType& mt, PcmFormat* f);
    HRESULT OnReceive(IMediaSample* pSample);
    HRESULT OnEndOfStream();
    void OnBeginFlush();
    void OnEndFlush();
    // Converts to the device's format when they differ; false on failure.
    bool ToDevice(const BYTE* data, size_t n, std::vector<char>* out);
    void SetInputFormat(const PcmFormat& f);
    // Stream time now, without the filter lock (0 without a clock).
    REFERENCE_TIME Now();
    // Where the clock should be (clock time of the played sound); false when it cannot say.
    bool SoundClockTime(REFERENCE_TIME* t);

    CCritSec m_csFilter;
    std::unique_ptr<CAudioRendererInputPin> m_pInput;
    std::unique_ptr<CUpstreamSeeking> m_pSeeking;  // seeking answered upstream
    std::unique_ptr<CAudioClock> m_pClock;
    const Mode m_mode;
    AudioPump m_pump;
    std::atomic<bool> m_soundOn{false};

    std::mutex m_mu;  // streaming state; never held across a call into the pump's Push
    std::condition_variable m_cv;
    bool m_flushing = false;
    bool m_stopped = true;
    bool m_endOfStream = false;
    bool m_completeSent = false;
    PcmFormat m_in, m_device;
    SwrContext* m_swr = nullptr;

    // Where the queued sound begins; read by the clock, so never held across a clock call.
    std::mutex m_baseLock;
    bool m_baseValid = false;
    REFERENCE_TIME m_base = 0;  // stream time of the first byte queued since the last reset
    int64_t m_queuedBytes = 0;  // device-format bytes queued since then

    std::mutex m_clockLock;
    ComPtr<IReferenceClock> m_graphClock;  // the graph's clock (usually ours)
    std::atomic<REFERENCE_TIME> m_runStart{0};
    std::atomic<bool> m_running{false};
};

// Creates an audio renderer (silent output when mode is Silent).
HRESULT CreateAudioRenderer(IBaseFilter** ppFilter, CAudioRenderer** self = nullptr,
                            CAudioRenderer::Mode mode = CAudioRenderer::Mode::Automatic);

}  // namespace zv::preview

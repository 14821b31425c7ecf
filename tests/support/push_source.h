// A source filter for tests: each output pin pushes synthetic samples from its own thread.
//
// Video pins deliver YV12 pictures of a chosen size, audio pins 16-bit PCM; every sample's
// bytes follow a pattern derived from its pin and index, so a sink can check them with
// ExpectedChecksum. Each pin offers IMediaSeeking; a seek through any pin moves the whole
// source, as a demultiplexer does: every streaming pin is flushed downstream, and once the
// flush has ended sends a new segment and restarts from the sample at the new position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/filter.h"
#include "media/sync.h"

namespace zv::test {

struct StreamSpec {
    enum Kind { Video, Audio } kind = Video;
    std::wstring name;  // pin name; "Video"/"Audio" + index when empty
    // Video
    int width = 64;
    int height = 48;
    // Audio
    int sampleRate = 48000;
    int channels = 2;
    int framesPerSample = 480;  // PCM frames in one sample
    // Timing: sample i covers [startTime + i*duration, startTime + (i+1)*duration).
    REFERENCE_TIME duration = 400000;
    REFERENCE_TIME startTime = 0;
    int sampleCount = 100;
    int buffers = 4;  // allocator buffers asked for
    // Attach the media type to every n-th sample (0: never).
    int mediaTypeEvery = 0;
    // Every n-th sample is a sync point (1: all).
    int syncEvery = 1;
};

CMediaType MakeVideoType(int width, int height, REFERENCE_TIME frameDuration);
CMediaType MakeAudioType(int sampleRate, int channels);

// The byte pattern of sample `index` of pin `pin` and its checksum.
void FillPattern(BYTE* p, LONG size, int pin, int index);
uint32_t Checksum(const BYTE* p, LONG size);
uint32_t ExpectedChecksum(int pin, int index, LONG size);
// Bytes of one sample of the stream.
LONG SampleBytes(const StreamSpec& s);

class PushSource;

class PushPin : public CBaseOutputPin, public CAMThread, public IMediaSeeking {
  public:
    PushPin(PushSource* filter, int index, const StreamSpec& spec, HRESULT* phr);
    ~PushPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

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

    DWORD ThreadProc() override;

    const StreamSpec& Spec() const { return spec_; }
    // Samples the downstream pin accepted (S_OK) and refused, since creation.
    long Delivered() const { return delivered_.load(); }
    long Refused() const { return refused_.load(); }
    long EndOfStreams() const { return eos_.load(); }
    long Seeks() const { return seeks_.load(); }

  private:
    friend class PushSource;
    enum Command : DWORD { CMD_EXIT = 1, CMD_SEEK = 2 };
    void SetSegment(REFERENCE_TIME start, const REFERENCE_TIME* stop);
    int FirstIndexAt(REFERENCE_TIME pos) const;
    int EndIndex(REFERENCE_TIME stop) const;
    REFERENCE_TIME Duration() const;

    int index_;
    StreamSpec spec_;
    CMediaType mt_;
    CCritSec posLock_;  // guards start_/stop_/rate_
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_;
    double rate_ = 1.0;
    std::atomic<REFERENCE_TIME> current_{0};
    CAMEvent flushEnded_{TRUE_};
    std::atomic<long> delivered_{0}, refused_{0}, eos_{0}, seeks_{0};
};

class PushSource : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("5A0C9D3E-1B77-4E1A-9C42-7D0B7E3C5F11");

    // Creates the filter with one pin per spec; `self` receives the object (not counted).
    static ComPtr<IBaseFilter> Create(const std::vector<StreamSpec>& streams,
                                      PushSource** self = nullptr);

    PushSource(const std::vector<StreamSpec>& streams, HRESULT* phr);
    ~PushSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    PushPin* Pin(int n) { return pins_.at(size_t(n)).get(); }
    CCritSec* FilterLock() { return &lock_; }
    // Seeks every pin to `start` (and `stop` when given).
    HRESULT SeekAll(REFERENCE_TIME start, const REFERENCE_TIME* stop);

  private:
    CCritSec lock_;
    CCritSec seekLock_;  // one seek at a time
    std::vector<std::unique_ptr<PushPin>> pins_;
};

}  // namespace zv::test

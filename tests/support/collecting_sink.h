// A sink filter for tests: one or more input pins that record everything that arrives
// (samples with times, flags, size, checksum and type changes; end of stream; new segments;
// flushes), in arrival order. It can be made slow, can block in Receive until released, or
// can hold on to the samples it received (so that the upstream allocator runs dry); a flush or
// a stop always releases it. When every connected pin has seen end of stream it sends
// EC_COMPLETE, as a renderer does. Seeking queries are passed upstream from its first pin.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/filter.h"
#include "media/posthru.h"

namespace zv::test {

struct SinkEvent {
    enum Kind { Sample, EndOfStream, NewSegment, BeginFlush, EndFlush } kind = Sample;
    int pin = 0;
    // Samples
    HRESULT timeResult = S_OK;  // GetTime's answer
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false, preroll = false;
    LONG size = 0;
    uint32_t checksum = 0;
    std::optional<CMediaType> typeChange;
    // New segments (start/stop above)
    double rate = 1.0;
};

class CollectingSink;

class CollectingPin : public CBaseInputPin {
  public:
    CollectingPin(CollectingSink* filter, int index, const std::wstring& name,
                  const GUID& majorType, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    int Index() const { return index_; }

  private:
    CollectingSink* sink_;
    int index_;
    GUID major_;
};

class CollectingSink : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    static inline const CLSID clsid = MakeGuid("5A0C9D3E-1B77-4E1A-9C42-7D0B7E3C5F12");

    // One input pin per name ("In0", "In1"... when names is empty: one pin "In0").
    // majorType GUID_NULL accepts any type.
    static ComPtr<IBaseFilter> Create(std::vector<std::wstring> names, CollectingSink** self,
                                      const GUID& majorType = GUID_NULL);

    CollectingSink(std::vector<std::wstring> names, const GUID& majorType, HRESULT* phr);
    ~CollectingSink() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    CollectingPin* Pin(int n) { return pins_.at(size_t(n)).get(); }

    HRESULT Stop() override;
    HRESULT Pause() override;
    // With cueing on, a paused sink is in transition (VFW_S_STATE_INTERMEDIATE) until its
    // first sample arrives, as a renderer is.
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    // IAMFilterMiscFlags: AM_FILTER_MISC_FLAGS_IS_RENDERER when SetRendererFlag(true).
    ULONG GetMiscFlags() override;

    // ---- Behaviour
    void SetRendererFlag(bool on) { rendererFlag_ = on; }
    void SetDelay(std::chrono::milliseconds d);  // per received sample
    void SetBlocking(bool on);                   // Receive waits until unblocked
    void SetHolding(bool on);                    // keep references to received samples
    void ReleaseHeld();
    void SetCueOnPause(bool on) { cueOnPause_ = on; }
    void SetCompleteOnEndOfStream(bool on) { completeOnEos_ = on; }
    // Pin `pin` refuses every sample with `hr`, as a decoder that fails does.
    void SetFailing(int pin, HRESULT hr) {
        failPin_ = pin;
        failWith_ = hr;
    }

    // ---- Observations
    std::vector<SinkEvent> Events();
    size_t Count(SinkEvent::Kind kind, int pin = -1);
    size_t HeldCount();
    // Threads inside Receive right now.
    int Receiving();
    long CompletesSent() const { return completes_.load(); }
    void Clear();
    // Waits until pred(events) holds; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<SinkEvent>&)>& pred,
                 std::chrono::milliseconds timeout);
    bool WaitForCount(SinkEvent::Kind kind, size_t n, std::chrono::milliseconds timeout,
                      int pin = -1);

  private:
    friend class CollectingPin;
    void Record(SinkEvent e);
    // Waits out the delay/blocking of a received sample; returns early on flush or stop.
    void AfterReceive(CollectingPin* pin, IMediaSample* s);
    void Wake();
    void PinEndOfStream(int pin);
    void ResetEndOfStream(int pin);

    CCritSec lock_;
    std::vector<std::unique_ptr<CollectingPin>> pins_;
    std::unique_ptr<CPosPassThru> position_;

    std::mutex mu_;  // guards what follows; never held across calls into other filters
    std::condition_variable cv_;
    std::vector<SinkEvent> events_;
    std::vector<bool> eos_;
    std::vector<ComPtr<IMediaSample>> held_;
    std::vector<bool> flushing_;  // per pin, mirrors BeginFlush/EndFlush
    bool stopping_ = true;
    bool blocking_ = false;
    bool holding_ = false;
    bool cued_ = false;
    bool completed_ = false;
    int receiving_ = 0;
    std::chrono::milliseconds delay_{0};
    bool cueOnPause_ = false;
    bool completeOnEos_ = true;
    std::atomic<int> failPin_{-1};
    std::atomic<HRESULT> failWith_{S_OK};
    bool rendererFlag_ = false;
    std::atomic<long> completes_{0};
};

}  // namespace zv::test

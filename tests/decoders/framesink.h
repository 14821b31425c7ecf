// A sink for the decoder and conversion tests: any number of input pins that hand every sample
// (its bytes, times, flags and type change) to a callback on the streaming thread, and raise
// EC_COMPLETE once every connected pin has seen end of stream. It never waits for a clock, so a
// graph runs as fast as its filters go.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/filter.h"

namespace zv::test {

struct ReceivedSample {
    int pin = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool discontinuity = false, sync = false;
    std::optional<CMediaType> typeChange;
};

class FrameSink;

class FrameSinkPin : public CBaseInputPin {
  public:
    FrameSinkPin(FrameSink* f, int index, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    FrameSink* m_sink;
    int m_index;
};

class FrameSink : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("0D6F3C0E-6A37-4E52-9B0B-3F4A2D1E7C55");
    using Callback = std::function<void(const ReceivedSample&)>;

    // `pins` input pins "In0", "In1"...; `accept` decides the types (all when empty).
    static ComPtr<IBaseFilter> Create(int pins, FrameSink** self);
    FrameSink(int pins, HRESULT* phr);

    int GetPinCount() override { return int(m_pins.size()); }
    CBasePin* GetPin(int n) override;
    IPin* In(int n) { return m_pins.at(size_t(n)).get(); }

    void SetCallback(Callback cb) { m_callback = std::move(cb); }
    void SetAccept(std::function<bool(int pin, const CMediaType&)> f) { m_accept = std::move(f); }
    // Flushes seen (BeginFlush) per pin, and end of stream.
    int Flushes(int pin);
    bool Ended(int pin);

  private:
    friend class FrameSinkPin;
    void PinEnded(int pin);

    CCritSec m_lock;
    std::vector<std::unique_ptr<FrameSinkPin>> m_pins;
    Callback m_callback;
    std::function<bool(int, const CMediaType&)> m_accept;
    std::mutex m_mu;
    std::vector<bool> m_ended;
    std::vector<int> m_flushes;
};

}  // namespace zv::test

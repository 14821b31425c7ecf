// Drives a CConvFilter by hand: the test's thread plays the upstream streaming threads and
// hands it samples made here; a push source's pins stand in for the converters so that the
// sink's inputs are connected, and a small event recorder stands in for the graph.
#pragma once

#include <mutex>
#include <vector>

#include "encode/conv_filter.h"
#include "media/sample.h"
#include "support/push_source.h"

namespace enctest {

// Records what filters notify; answers as the filter graph they joined.
class EventRecorder : public CUnknown, public IFilterGraph, public IMediaEventSink {
  public:
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };
    EventRecorder() : CUnknown("event recorder", nullptr) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override;
    std::vector<Event> Events();
    size_t Count(LONG code);

    // IFilterGraph: nothing of it is used.
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>*) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

  private:
    std::mutex mu_;
    std::vector<Event> events_;
};

class SinkRig {
  public:
    // w x h: the picture size announced on "Video In" (also the preview's size).
    SinkRig(bool audio, bool video, int w = 160, int h = 120, int rate = 48000, int channels = 2);
    ~SinkRig();
    SinkRig(const SinkRig&) = delete;
    SinkRig& operator=(const SinkRig&) = delete;

    CConvFilter* sink() { return sink_.get(); }
    IPin* Pin(int n);
    EventRecorder* events() { return events_; }
    zv::test::PushSource* source() { return src_; }

    // Delivers one sample to "Video In" / "Audio In". Without `timed` the sample has no times.
    HRESULT Video(const std::vector<uint8_t>& pic, REFERENCE_TIME start, REFERENCE_TIME stop,
                  bool timed = true);
    HRESULT Audio(const std::vector<int16_t>& pcm, REFERENCE_TIME start, REFERENCE_TIME stop,
                  bool timed = true);
    HRESULT Deliver(int pin, const uint8_t* data, size_t size, REFERENCE_TIME start,
                    REFERENCE_TIME stop, bool timed);

  private:
    ComPtr<CConvFilter> sink_;
    ComPtr<IBaseFilter> srcF_;
    zv::test::PushSource* src_ = nullptr;
    ComPtr<IFilterGraph> graph_;
    EventRecorder* events_ = nullptr;
    ComPtr<IMemAllocator> alloc_;
};

}  // namespace enctest

/*
 * Drives a CConvFilter by hand so a test can push samples into it without a real graph. The
 * constructor joins the filter to an EventRecorder that acts as its graph. It connects the
 * requested PushSource pins to sink inputs 0 and 1 and commits a private allocator. Deliver takes
 * a buffer from that allocator, copies the caller's bytes in, sets or clears the times, and calls
 * Receive on the sink input on the caller's own thread; Video and Audio forward to pins 1 and 0.
 * Teardown stops both filters, disconnects, decommits and leaves the graph, in that order.
 */
#include "sink_rig.h"

#include <cstring>

namespace enctest {

HRESULT EventRecorder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IFilterGraph::iid) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IMediaEventSink::iid) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT EventRecorder::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    // Filters may notify from streaming threads while the test reads, so every access to events_
    // takes mu_.
    std::lock_guard lock(mu_);
    events_.push_back({code, p1, p2});
    return S_OK;
}

std::vector<EventRecorder::Event> EventRecorder::Events() {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so the caller can walk it while further notifications
    // arrive.
    return events_;
}

size_t EventRecorder::Count(LONG code) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& e : events_)
        n += e.code == code;
    return n;
}

SinkRig::SinkRig(bool audio, bool video, int w, int h, int rate, int channels) {
    CConvFilter::Create(&sink_);
    graph_ = MakeComObject<IFilterGraph, EventRecorder>();
    // Points into the same object graph_ owns; it stays valid only as long as graph_ holds its
    // reference.
    events_ = static_cast<EventRecorder*>(graph_.get());
    sink_->JoinFilterGraph(graph_.get(), L"Conver");

    using zv::test::StreamSpec;
    StreamSpec a;
    a.kind = StreamSpec::Audio;
    a.sampleRate = rate;
    a.channels = channels;
    StreamSpec v;
    v.kind = StreamSpec::Video;
    v.width = w;
    v.height = h;
    // Both streams are always created; the audio and video flags only choose which pins get
    // connected, so source pin 0 stays audio and pin 1 stays video.
    srcF_ = zv::test::PushSource::Create({a, v}, &src_);
    if (audio) src_->GetPin(0)->Connect(Pin(0), nullptr);
    if (video) src_->GetPin(1)->Connect(Pin(1), nullptr);

    HRESULT hr = S_OK;
    alloc_ = MakeComObject<IMemAllocator, CMemAllocator>("rig samples", nullptr, &hr);
    // Two buffers of 8 MiB each, alignment 1, no prefix; Deliver refuses any payload larger than
    // one buffer.
    ALLOCATOR_PROPERTIES want{2, 8 * 1024 * 1024, 1, 0}, got;
    alloc_->SetProperties(&want, &got);
    // The allocator must be committed before Deliver's GetBuffer can hand out a sample.
    alloc_->Commit();
}

SinkRig::~SinkRig() {
    sink_->Stop();
    srcF_->Stop();
    // Three sink pins are walked; Pin uses at(), which throws if the sink exposes fewer.
    for (int i = 0; i < 3; ++i)
        Pin(i)->Disconnect();
    for (int i = 0; i < 2; ++i)
        src_->GetPin(i)->Disconnect();
    alloc_->Decommit();
    sink_->JoinFilterGraph(nullptr, nullptr);
}

IPin* SinkRig::Pin(int n) {
    std::vector<ComPtr<IPin>> pins;
    sink_->EnumPins(&pins);
    return pins.at(size_t(n)).get();
}

HRESULT SinkRig::Deliver(int pin, const uint8_t* data, size_t size, REFERENCE_TIME start,
                         REFERENCE_TIME stop, bool timed) {
    ComPtr<IMediaSample> s;
    HRESULT hr = alloc_->GetBuffer(s.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // The check comes before the copy: for example, Audio with more than 4 Mi int16 values exceeds
    // 8 MiB and returns E_INVALIDARG, writing nothing.
    if (size > size_t(s->GetSize())) return E_INVALIDARG;
    if (size) std::memcpy(p, data, size);
    s->SetActualDataLength(LONG(size));
    if (timed)
        s->SetTime(&start, &stop);
    else
        s->SetTime(nullptr, nullptr);
    ComPtr<IMemInputPin> in = QueryAs<IMemInputPin>(Pin(pin));
    return in->Receive(s.get());
}

HRESULT SinkRig::Video(const std::vector<uint8_t>& pic, REFERENCE_TIME start, REFERENCE_TIME stop,
                       bool timed) {
    return Deliver(1, pic.data(), pic.size(), start, stop, timed);
}

HRESULT SinkRig::Audio(const std::vector<int16_t>& pcm, REFERENCE_TIME start, REFERENCE_TIME stop,
                       bool timed) {
    // Two bytes per int16 value: 1920 interleaved stereo values (960 frames) become 3840 bytes.
    return Deliver(0, reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, start, stop,
                   timed);
}

}  // namespace enctest

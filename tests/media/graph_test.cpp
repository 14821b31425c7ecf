/*
 * Exercises the filter graph through its COM interfaces: unique naming and removal of filters,
 * direct and intelligent connection, state changes, event delivery, seeking, clock choice and the
 * release of every object. Test filters come from the Probe transform, the PushSource and
 * CollectingSink helpers, and the classes that Registered adds to the registry for the tests where
 * the graph picks filters itself. GraphFixture owns one graph plus the control, event and seeking
 * interfaces queried from it, and stops the graph before they are released; Chain extends it with
 * a connected source, two probes and a sink. Probes append their state calls to one mutex-guarded
 * global list, so a test can check the order in which the graph drives them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "media/graph.h"
#include "media/guids.h"
#include "media/registry.h"
#include "media/transform.h"
#include "support/collecting_sink.h"
#include "support/push_source.h"
#include "support/timeout.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zv::test;

// Serialises Probe::Note's appends to g_order and the copies that tests take of it, since state
// calls and reads may happen on different threads.
std::mutex g_orderMutex;
// Holds entries of the form "name:Pause", "name:Run" or "name:Stop" from every Probe, in call
// order; it is global, so a test must clear it before the calls it wants to check.
std::vector<std::string> g_order;

// Passes samples through unchanged; records its state changes in g_order; can convert video
// to text (for the intelligent-connection tests).
class Probe : public CTransformFilter {
  public:
    // Class id under which Registered offers the video-to-text Probe to the registry.
    static inline const CLSID kClsidToText = MakeGuid("1F2E3D4C-0000-4000-8000-00000000AA01");

    // toText chooses whether the output keeps the input's major type or turns it into text;
    // everything else about the output type is copied from the input.
    Probe(std::string name, bool toText)
        : CTransformFilter("probe", nullptr, GUID_NULL), name_(std::move(name)), toText_(toText) {}

    // Accepts any video input whatever its subtype or format, and nothing else, which is why the
    // audio source in FailedRenderLeavesTheGraphAsItWas finds no taker.
    HRESULT CheckInputType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Matches only the exact output that MakeOutput derives, so a text probe refuses a video
    // output and a plain probe refuses a text one.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        CMediaType want;
        MakeOutput(*in, &want);
        return want == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers exactly one output type, at index 0, built from the input pin's current type, so the
    // input must be connected first; index 1 and above end the enumeration.
    HRESULT GetMediaType(int i, CMediaType* mt) override {
        if (i < 0) return E_INVALIDARG;
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        MakeOutput(m_pInput->CurrentMediaType(), mt);
        return S_OK;
    }
    // Asks for two buffers of one input sample each; when the input type reports no fixed sample
    // size (zero or less), 64 KiB per buffer is requested instead.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 2;
        p->cbBuffer = LONG(m_pInput->CurrentMediaType().GetSampleSize());
        if (p->cbBuffer <= 0) p->cbBuffer = 1 << 16;
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    // Copies the input's valid bytes and sets the same length on the output, so the data leaves
    // the probe unchanged.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *s, *d;
        in->GetPointer(&s);
        out->GetPointer(&d);
        std::memcpy(d, s, size_t(in->GetActualDataLength()));
        out->SetActualDataLength(in->GetActualDataLength());
        return S_OK;
    }
    // Each state override records the call before delegating to the base class, so g_order shows
    // the order in which the graph called the filters.
    HRESULT Pause() override {
        Note("Pause");
        return CTransformFilter::Pause();
    }
    HRESULT Stop() override {
        Note("Stop");
        return CTransformFilter::Stop();
    }
    HRESULT Run(REFERENCE_TIME t) override {
        Note("Run");
        return CTransformFilter::Run(t);
    }

  private:
    // Copies the whole input type; for a converting probe only the major type changes, with
    // subtype and format kept.
    void MakeOutput(const CMediaType& in, CMediaType* out) {
        *out = in;
        if (toText_) out->majortype = MEDIATYPE_Text;
    }
    void Note(const char* what) {
        std::lock_guard lk(g_orderMutex);
        g_order.push_back(name_ + ":" + what);
    }
    std::string name_;
    bool toText_;
};

// toText defaults to false, giving a pass-through video probe.
ComPtr<IBaseFilter> MakeProbe(const std::string& name, bool toText = false) {
    return MakeComObject<IBaseFilter, Probe>(name, toText);
}

// Returns the n-th pin in enumeration order as a raw pointer that holds no reference of its own;
// at() throws when the filter has fewer pins. On a Probe, pin 0 is the input and pin 1 the output,
// as the connection tests show.
IPin* PinOf(IBaseFilter* f, int n) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    return pins.at(size_t(n)).get();
}

// A 16x16 video stream of count samples, with the other fields left at StreamSpec's defaults; a
// count of 0 gives a stream that never delivers a sample.
StreamSpec Video(int count) {
    StreamSpec s;
    s.width = 16;
    s.height = 16;
    s.sampleCount = count;
    return s;
}

// Creation failure is only an EXPECT, so a test continues with null interfaces and fails later at
// its first call.
struct GraphFixture {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaSeeking> seeking;
    GraphFixture() {
        EXPECT_EQ(CreateFilterGraph(graph.put()), S_OK);
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEventEx>();
        seeking = graph.as<IMediaSeeking>();
    }
    ~GraphFixture() {
        // Stops the graph before the interfaces are released, run through WithDeadline under the
        // label "stop" so a test that leaves the graph running or stuck does not block teardown
        // silently.
        if (control) WithDeadline("stop", [&] { return control->Stop(); });
    }
    // Waits for the next event with the given code, skipping others; 0 on time-out.
    LONG_PTR WaitEvent(LONG code, LONG ms = 10000, LONG_PTR* p2 = nullptr) {
        // One deadline covers every skipped event: if unwanted events take 3000 ms of a 10000 ms
        // budget, the next GetEvent waits at most 7000 ms. Skipped events are consumed and lost to
        // later calls.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            LONG c;
            LONG_PTR a, b;
            // A failed or timed-out GetEvent ends the wait with 0, the same result as an expired
            // budget.
            if (events->GetEvent(&c, &a, &b, LONG(left.count())) != S_OK) return 0;
            if (c == code) {
                if (p2) *p2 = b;
                return 1;
            }
        }
    }
};

// Duplicate names get the suffixes " 0001" and " 0002" and report VFW_S_DUPLICATE_NAME; adding a
// filter already in the graph is refused even under a new name, and a null filter gives E_POINTER.
TEST(GraphTest, FilterNamesAreMadeUnique) {
    GraphFixture g;
    ComPtr<IBaseFilter> a = MakeProbe("a"), b = MakeProbe("b"), c = MakeProbe("c"),
                        d = MakeProbe("d");
    EXPECT_EQ(g.graph->AddFilter(a.get(), L"Decoder"), S_OK);
    EXPECT_EQ(g.graph->AddFilter(b.get(), L"Decoder"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(g.graph->AddFilter(c.get(), L"Decoder"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(g.graph->AddFilter(a.get(), L"Again"), E_INVALIDARG);
    EXPECT_EQ(g.graph->AddFilter(nullptr, L"x"), E_POINTER);
    for (auto [name, want] : {std::pair{L"Decoder", a.get()}, std::pair{L"Decoder 0001", b.get()},
                              std::pair{L"Decoder 0002", c.get()}}) {
        ComPtr<IBaseFilter> found;
        EXPECT_EQ(g.graph->FindFilterByName(name, found.put()), S_OK);
        EXPECT_EQ(found.get(), want);
        FILTER_INFO info;
        want->QueryFilterInfo(&info);
        EXPECT_EQ(info.achName, name);
        // The graph pointer in FILTER_INFO is compared as IFilterGraph, so the fixture's builder
        // pointer is cast to that interface first.
        EXPECT_EQ(info.pGraph.get(), static_cast<IFilterGraph*>(g.graph.get()));
    }
    ComPtr<IBaseFilter> none;
    EXPECT_EQ(g.graph->FindFilterByName(L"Nope", none.put()), VFW_E_NOT_FOUND);
    // A removed filter's name is free again.
    EXPECT_EQ(g.graph->RemoveFilter(b.get()), S_OK);
    EXPECT_EQ(g.graph->RemoveFilter(b.get()), VFW_E_NOT_FOUND);
    // d gets "Decoder 0001" because b's removal freed that name, while "Decoder" and "Decoder
    // 0002" are still taken.
    EXPECT_EQ(g.graph->AddFilter(d.get(), L"Decoder"), VFW_S_DUPLICATE_NAME);
    FILTER_INFO info;
    d->QueryFilterInfo(&info);
    EXPECT_EQ(info.achName, L"Decoder 0001");
    b->QueryFilterInfo(&info);
    // Removal also clears the removed filter's back pointer to the graph.
    EXPECT_FALSE(info.pGraph);
    std::vector<ComPtr<IBaseFilter>> all;
    g.graph->EnumFilters(&all);
    // a, c and d remain; b was removed.
    EXPECT_EQ(all.size(), 3u);
}

// Checks direction, membership and busy-pin rules for ConnectDirect, one-sided Disconnect, and
// RemoveFilter's disconnection of neighbours.
TEST(GraphTest, DirectConnectionRules) {
    GraphFixture g;
    PushSource* src;
    ComPtr<IBaseFilter> srcF = PushSource::Create({Video(1)}, &src);
    ComPtr<IBaseFilter> p = MakeProbe("p"), outsider = MakeProbe("o");
    CollectingSink* sink;
    ComPtr<IBaseFilter> sinkF = CollectingSink::Create({}, &sink);
    g.graph->AddFilter(srcF.get(), L"Source");
    g.graph->AddFilter(p.get(), L"Probe");
    g.graph->AddFilter(sinkF.get(), L"Sink");

    // The output pin must be the first argument; here the probe's input and the source's output
    // are swapped.
    EXPECT_EQ(g.graph->ConnectDirect(PinOf(p.get(), 0), PinOf(srcF.get(), 0), nullptr),
              VFW_E_INVALID_DIRECTION);
    // Both filters must be in the graph; outsider was never added.
    EXPECT_EQ(g.graph->ConnectDirect(PinOf(srcF.get(), 0), PinOf(outsider.get(), 0), nullptr),
              VFW_E_NOT_IN_GRAPH);
    ASSERT_EQ(g.graph->ConnectDirect(PinOf(srcF.get(), 0), PinOf(p.get(), 0), nullptr), S_OK);
    // Already connected: nothing is disconnected on the caller's behalf.
    EXPECT_EQ(g.graph->ConnectDirect(PinOf(srcF.get(), 0), PinOf(sinkF.get(), 0), nullptr),
              VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(g.graph->ConnectDirect(PinOf(p.get(), 1), PinOf(sinkF.get(), 0), nullptr), S_OK);

    // Disconnect takes one side; both sides for a clean break.
    EXPECT_EQ(g.graph->Disconnect(PinOf(p.get(), 1)), S_OK);
    ComPtr<IPin> peer;
    // After disconnecting only the probe's output, the sink's input still reports a peer until it
    // is disconnected too.
    EXPECT_EQ(PinOf(sinkF.get(), 0)->ConnectedTo(peer.put()), S_OK);
    EXPECT_EQ(g.graph->Disconnect(PinOf(sinkF.get(), 0)), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(PinOf(p.get(), 1), PinOf(sinkF.get(), 0), nullptr), S_OK);

    // Removing a filter disconnects both sides of its pins; not while running.
    ASSERT_EQ(g.control->Pause(), S_OK);
    // While paused, removal is refused and every connection stays as it was.
    EXPECT_EQ(g.graph->RemoveFilter(p.get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.graph->RemoveFilter(p.get()), S_OK);
    // Removing the probe has disconnected both its neighbours' pins as well.
    EXPECT_EQ(PinOf(srcF.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(PinOf(sinkF.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

// Registers the classes the intelligent-connection tests use, and removes them again.
struct Registered {
    static inline const CLSID kTextSink = MakeGuid("1F2E3D4C-0000-4000-8000-00000000AA02");
    Registered() {
        RegisterFilterClass(
            Probe::kClsidToText, L"To Text", [](HRESULT*) { return MakeProbe("totext", true); },
            MERIT_NORMAL);
        RegisterFilterClass(
            kTextSink, L"Text Renderer",
            [](HRESULT*) { return CollectingSink::Create({}, nullptr, MEDIATYPE_Text); },
            MERIT_NORMAL);
    }
    ~Registered() {
        UnregisterFilterClass(Probe::kClsidToText);
        UnregisterFilterClass(kTextSink);
    }
};

// Each block builds its own graph, so the registry entries from reg are the only state the three
// cases share.
TEST(GraphTest, IntelligentConnectAndRender) {
    Registered reg;
    {
        // Connect: video source to a text sink goes through the registered converter.
        GraphFixture g;
        ComPtr<IBaseFilter> srcF = PushSource::Create({Video(1)});
        ComPtr<IBaseFilter> sinkF = CollectingSink::Create({}, nullptr, MEDIATYPE_Text);
        g.graph->AddFilter(srcF.get(), L"Source");
        g.graph->AddFilter(sinkF.get(), L"Sink");
        // The source offers video and the sink takes only text, so Connect must insert the
        // registered converter between them.
        ASSERT_EQ(g.graph->Connect(PinOf(srcF.get(), 0), PinOf(sinkF.get(), 0)), S_OK);
        ComPtr<IBaseFilter> conv;
        // The inserted converter is named after its registry entry, not after the name passed to
        // MakeProbe.
        EXPECT_EQ(g.graph->FindFilterByName(L"To Text", conv.put()), S_OK);
    }
    {
        // Render: converter then renderer, both from the registry.
        GraphFixture g;
        ComPtr<IBaseFilter> srcF = PushSource::Create({Video(3)});
        g.graph->AddFilter(srcF.get(), L"Source");
        // No filter in the graph accepts the output, so Render adds two filters from the registry:
        // the converter, then the text renderer after it.
        ASSERT_EQ(g.graph->Render(PinOf(srcF.get(), 0)), S_OK);
        std::vector<ComPtr<IBaseFilter>> all;
        g.graph->EnumFilters(&all);
        EXPECT_EQ(all.size(), 3u);
        ComPtr<IBaseFilter> r;
        ASSERT_EQ(g.graph->FindFilterByName(L"Text Renderer", r.put()), S_OK);
        // Running the rendered graph delivers all three samples and ends with EC_COMPLETE.
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_TRUE(g.WaitEvent(EC_COMPLETE));
    }
    {
        // Render prefers a filter already in the graph.
        GraphFixture g;
        ComPtr<IBaseFilter> srcF = PushSource::Create({Video(1)});
        ComPtr<IBaseFilter> sinkF = CollectingSink::Create({}, nullptr, MEDIATYPE_Video);
        g.graph->AddFilter(srcF.get(), L"Source");
        g.graph->AddFilter(sinkF.get(), L"Mine");
        // The sink named "Mine" already accepts video, so Render connects to it and adds nothing
        // from the registry.
        ASSERT_EQ(g.graph->Render(PinOf(srcF.get(), 0)), S_OK);
        std::vector<ComPtr<IBaseFilter>> all;
        g.graph->EnumFilters(&all);
        EXPECT_EQ(all.size(), 2u);
    }
}

// Render fails with VFW_E_CANNOT_RENDER and leaves exactly what was there before: the one source,
// unconnected.
TEST(GraphTest, FailedRenderLeavesTheGraphAsItWas) {
    GraphFixture g;
    Registered reg;
    // Audio: nothing registered takes it; the converter tried on the way is removed again.
    StreamSpec audio;
    audio.kind = StreamSpec::Audio;
    ComPtr<IBaseFilter> srcF = PushSource::Create({audio});
    g.graph->AddFilter(srcF.get(), L"Source");
    EXPECT_EQ(g.graph->Render(PinOf(srcF.get(), 0)), VFW_E_CANNOT_RENDER);
    std::vector<ComPtr<IBaseFilter>> all;
    g.graph->EnumFilters(&all);
    EXPECT_EQ(all.size(), 1u);
    ComPtr<IPin> peer;
    EXPECT_EQ(PinOf(srcF.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

// source -> probe A -> probe B -> sink, connected in a graph.
struct Chain : GraphFixture {
    PushSource* src;
    CollectingSink* sink;
    ComPtr<IBaseFilter> srcF, a, b, sinkF;
    explicit Chain(std::vector<StreamSpec> specs = {Video(50)}) {
        srcF = PushSource::Create(specs, &src);
        a = MakeProbe("A");
        b = MakeProbe("B");
        sinkF = CollectingSink::Create({}, &sink);
        graph->AddFilter(srcF.get(), L"Source");
        // The reverse of adding order would be Sink, A, B, Source, putting A before B;
        // StateChangesGoDownstreamFirst expects B before A, which only the connection order can
        // produce.
        graph->AddFilter(b.get(), L"B");  // added out of order on purpose
        graph->AddFilter(a.get(), L"A");
        graph->AddFilter(sinkF.get(), L"Sink");
        EXPECT_EQ(graph->ConnectDirect(PinOf(srcF.get(), 0), PinOf(a.get(), 0), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(PinOf(a.get(), 1), PinOf(b.get(), 0), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(PinOf(b.get(), 1), PinOf(sinkF.get(), 0), nullptr), S_OK);
    }
};

// Checks that each state change reaches B before A, by connection order and not by the order of
// AddFilter.
TEST(GraphTest, StateChangesGoDownstreamFirst) {
    Chain c;
    {
        std::lock_guard lk(g_orderMutex);
        // Clears entries that earlier code in the same process may have left in the global list.
        g_order.clear();
    }
    ASSERT_EQ(c.control->Run(), S_OK);
    // Waits for end of stream so that Run has completed before Pause is asked for.
    ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::EndOfStream, 1, 10s));
    ASSERT_EQ(c.control->Pause(), S_OK);
    ASSERT_EQ(c.control->Stop(), S_OK);
    std::vector<std::string> order;
    {
        std::lock_guard lk(g_orderMutex);
        order = g_order;
    }
    // Run from stopped pauses first; Stop from paused goes straight to stopped.
    EXPECT_EQ(order, (std::vector<std::string>{"B:Pause", "A:Pause", "B:Run", "A:Run", "B:Pause",
                                               "A:Pause", "B:Stop", "A:Stop"}));
    OAFilterState fs;
    EXPECT_EQ(c.control->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Stopped);
}

// With no sample to cue on, a sink that completes its pause only once it has cued never finishes
// the transition. GetState must wait the whole 50 ms (45 ms allows for timer slack) and report the
// target state as intermediate. With five samples, the second chain completes its pause within the
// wait.
TEST(GraphTest, GetStateReportsATransitionThatDoesNotCompleteInTime) {
    Chain c({Video(0)});  // no sample will ever arrive
    c.sink->SetCueOnPause(true);
    ASSERT_EQ(c.control->Pause(), S_OK);
    OAFilterState fs = -1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.control->GetState(50, &fs), VFW_S_STATE_INTERMEDIATE);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    EXPECT_EQ(fs, State_Paused);
    c.control->Stop();

    Chain d({Video(5)});
    d.sink->SetCueOnPause(true);
    ASSERT_EQ(d.control->Pause(), S_OK);
    EXPECT_EQ(d.control->GetState(10000, &fs), S_OK);
    EXPECT_EQ(fs, State_Paused);
}

// Counts the notifications and checks that each one carries the message and instance that the
// tests pass to SetNotifyWindow; the count is atomic because notifications may come from another
// thread.
class CountingTarget : public IEventNotifyTarget {
  public:
    void PostNotify(LONG msg, LONG_PTR instance) override {
        EXPECT_EQ(msg, 1044);
        EXPECT_EQ(instance, 7);
        ++calls;
    }
    std::atomic<int> calls{0};
};

// Two streams end at very different times: R1 gets 2 samples and R2 gets 40 at 2 ms each. By
// default the graph holds R1's completion and posts one EC_COMPLETE with parameter 2 set to 0 once
// both are done. With default handling cancelled, each renderer's completion passes through,
// naming that renderer, and the target is told twice.
TEST(GraphTest, CompleteIsAggregatedOverRenderersUnlessCancelled) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "default");
        GraphFixture g;
        // Two renderers, one of them much longer than the other.
        PushSource* src;
        ComPtr<IBaseFilter> srcF = PushSource::Create({Video(2), Video(40)}, &src);
        CollectingSink *s1, *s2;
        ComPtr<IBaseFilter> r1 = CollectingSink::Create({}, &s1),
                            r2 = CollectingSink::Create({}, &s2);
        s2->SetDelay(2ms);
        g.graph->AddFilter(srcF.get(), L"Source");
        g.graph->AddFilter(r1.get(), L"R1");
        g.graph->AddFilter(r2.get(), L"R2");
        g.graph->ConnectDirect(PinOf(srcF.get(), 0), PinOf(r1.get(), 0), nullptr);
        g.graph->ConnectDirect(PinOf(srcF.get(), 1), PinOf(r2.get(), 0), nullptr);
        CountingTarget target;
        g.events->SetNotifyWindow(&target, 1044, 7);
        if (cancel) {
            EXPECT_EQ(g.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
        }
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitUntil([&] { return s1->CompletesSent() == 1; }));
        LONG code;
        LONG_PTR p1, p2;
        if (cancel) {
            // Each renderer's completion at once, naming the renderer.
            ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 5000), S_OK);
            EXPECT_EQ(code, EC_COMPLETE);
            EXPECT_EQ(p2, LONG_PTR(r1.get()));
        } else {
            // R1 has sent its completion, but the default handling posts nothing until every
            // renderer is done.
            EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
        }
        ASSERT_TRUE(WaitUntil([&] { return s2->CompletesSent() == 1; }));
        ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 5000), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_EQ(p1, S_OK);
        EXPECT_EQ(p2, cancel ? LONG_PTR(r2.get()) : 0);
        // Nothing else follows the final completion.
        EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 20), E_ABORT);
        EXPECT_EQ(target.calls.load(), cancel ? 2 : 1);
        LONG ev;
        // A zero wait succeeds and reports EC_COMPLETE even though the event itself has already
        // been taken with GetEvent.
        EXPECT_EQ(g.events->WaitForCompletion(0, &ev), S_OK);
        EXPECT_EQ(ev, EC_COMPLETE);
        // Detaches the target before it goes out of scope at the end of the loop body.
        g.events->SetNotifyWindow(nullptr, 0, 0);
    }
}

// An event posted from another thread is queued and sent to the target; EC_REPAINT is kept by the
// graph until its default handling is cancelled, and cancelling it for EC_VIDEO_SIZE_CHANGED is
// refused.
TEST(GraphTest, OtherEventsArePassedOnAndNotifiedFromAnyThread) {
    GraphFixture g;
    CollectingSink* s;
    ComPtr<IBaseFilter> f = CollectingSink::Create({}, &s);
    g.graph->AddFilter(f.get(), L"Sink");
    CountingTarget target;
    g.events->SetNotifyWindow(&target, 1044, 7);
    std::thread t([&] { s->NotifyEvent(EC_ERRORABORT, E_FAIL, 0); });
    t.join();
    s->NotifyEvent(EC_REPAINT, 0, 0);  // handled by the graph by default: not passed on
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 1000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, E_FAIL);
    EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(g.events->CancelDefaultHandling(EC_REPAINT), S_OK);
    s->NotifyEvent(EC_REPAINT, 0, 0);
    ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_REPAINT);
    EXPECT_EQ(g.events->CancelDefaultHandling(EC_VIDEO_SIZE_CHANGED), E_INVALIDARG);
    // Two notifications: one for EC_ERRORABORT and one for the repaint passed on after cancelling.
    EXPECT_EQ(target.calls.load(), 2);

    // Detached, or with notifications off: events queue silently.
    g.events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY);
    s->NotifyEvent(EC_USERABORT, 0, 0);
    g.events->SetNotifyFlags(0);
    g.events->SetNotifyWindow(nullptr, 0, 0);
    s->NotifyEvent(EC_USERABORT, 0, 0);
    EXPECT_EQ(target.calls.load(), 2);
    // Both silent EC_USERABORTs were still queued.
    EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    // A target set while events wait is told at once.
    s->NotifyEvent(EC_USERABORT, 0, 0);
    g.events->SetNotifyWindow(&target, 1044, 7);
    // Setting a target while one event waits notifies it at once, taking the count from 2 to 3.
    EXPECT_EQ(target.calls.load(), 3);
    g.events->SetNotifyWindow(nullptr, 0, 0);
}

// Each sample lasts 400000 units, so 400 samples make a duration of 160,000,000 and a seek to
// sample 300 means a position of 120,000,000. A seek while running flushes once, starts a new
// segment at the seek position and restarts stream time at 0, and the graph ends up running again.
// A seek while paused leaves the current position at exactly the requested value.
TEST(GraphTest, SeekingIsForwardedToTheSourceAndRestartsStreamTime) {
    Chain c({Video(400)});
    c.sink->SetDelay(1ms);
    LONGLONG dur = 0;
    ASSERT_EQ(c.seeking->GetDuration(&dur), S_OK);
    EXPECT_EQ(dur, 400LL * 400000);
    GUID fmt;
    EXPECT_EQ(c.seeking->GetTimeFormat(&fmt), S_OK);
    EXPECT_EQ(fmt, TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(c.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    DWORD caps = AM_SEEKING_CanSeekAbsolute;
    EXPECT_EQ(c.seeking->CheckCapabilities(&caps), S_OK);

    ASSERT_EQ(c.control->Run(), S_OK);
    // With 1 ms per sample at the sink, the stream is still playing after five samples, so the
    // seek lands mid-stream.
    ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::Sample, 5, 10s));
    LONGLONG pos = 300LL * 400000;
    HRESULT hr = WithDeadline("seek while running", [&] {
        return c.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning);
    });
    EXPECT_EQ(hr, S_OK);
    OAFilterState fs;
    c.control->GetState(0, &fs);
    EXPECT_EQ(fs, State_Running);  // running again after the seek
    LONGLONG cur = 0;
    ASSERT_EQ(c.seeking->GetCurrentPosition(&cur), S_OK);
    EXPECT_GE(cur, pos);
    // The position may have moved on from the seek target, but by less than five seconds.
    EXPECT_LT(cur, pos + 5 * UNITS);
    ASSERT_TRUE(c.sink->WaitFor(
        [&](const std::vector<SinkEvent>& ev) {
            for (const SinkEvent& e : ev)
                if (e.kind == SinkEvent::NewSegment && e.start == pos) return true;
            return false;
        },
        10s));
    EXPECT_EQ(c.sink->Count(SinkEvent::BeginFlush), 1u);
    EXPECT_EQ(c.sink->Count(SinkEvent::EndFlush), 1u);
    ASSERT_TRUE(c.WaitEvent(EC_COMPLETE));
    // The samples after the new segment start again at stream time 0.
    auto ev = c.sink->Events();
    // Ends at the index of the last NewSegment, which is the one sent for the seek.
    size_t seg = 0;
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].kind == SinkEvent::NewSegment) seg = i;
    ASSERT_LT(seg + 1, ev.size());
    EXPECT_EQ(ev[seg + 1].start, 0);
    // The first sample after the new segment is marked as a discontinuity.
    EXPECT_TRUE(ev[seg + 1].discontinuity);

    // Paused: position is the seek position.
    ASSERT_EQ(c.control->Pause(), S_OK);
    // Sample 100, which is 40,000,000 units.
    pos = 100LL * 400000;
    ASSERT_EQ(c.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(c.seeking->GetCurrentPosition(&cur), S_OK);
    EXPECT_EQ(cur, pos);
}

// The graph can be created by class id but refuses aggregation, and an unregistered class id gives
// REGDB_E_CLASSNOTREG. Once paused it has a default clock, which cannot change until the graph is
// stopped; with the clock set to null, the graph still runs to completion.
TEST(GraphTest, ClockChoiceAndCreation) {
    ComPtr<IMediaControl> mc;
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, IMediaControl::iid, mc.put_void()), S_OK);
    ComPtr<IUnknown> outer = mc.as<IUnknown>();
    ComPtr<IGraphBuilder> gb;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, outer.get(), CLSCTX_INPROC_SERVER,
                               IGraphBuilder::iid, gb.put_void()),
              CLASS_E_NOAGGREGATION);
    ComPtr<IBaseFilter> none;
    EXPECT_EQ(CreateFilterByClsid(MakeGuid("00000000-1111-2222-3333-444444444444"), none.put()),
              REGDB_E_CLASSNOTREG);

    Chain c({Video(1)});
    ComPtr<IMediaFilter> mf = c.graph.as<IMediaFilter>();
    ASSERT_TRUE(mf);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(c.control->Pause(), S_OK);
    mf->GetSyncSource(clock.put());
    EXPECT_TRUE(clock);  // the system clock by default
    EXPECT_EQ(mf->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
    c.control->Stop();
    EXPECT_EQ(mf->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(c.control->Run(), S_OK);
    mf->GetSyncSource(clock.put());
    EXPECT_FALSE(clock);  // runs unclocked
    EXPECT_TRUE(c.WaitEvent(EC_COMPLETE));
}

// Every object made by the chain is freed at the end of its scope, even after running, since the
// fixture's destructor stops the graph before the references go.
TEST(GraphTest, ReleasingTheGraphReleasesEverything) {
    long before = CUnknown::ObjectCount();
    {
        Chain c({Video(30)});
        ASSERT_EQ(c.control->Run(), S_OK);
        ASSERT_TRUE(c.sink->WaitForCount(SinkEvent::Sample, 3, 10s));
    }
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

}  // namespace

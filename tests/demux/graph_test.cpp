// The splitter in a real graph, behind the DVD source filter, as the conversion builds it:
// Reader -> Splitter -> sinks, run by the graph manager to completion.
#include <gtest/gtest.h>

#include <algorithm>

#include "demux/mpegsplitter.h"
#include "discs.h"
#include "dvd/dvdreader.h"
#include "media/graph.h"
#include "media/registry.h"
#include "support/collecting_sink.h"

using namespace zvtest;
using zv::test::CollectingSink;
using zv::test::SinkEvent;

namespace {

// Reader -> splitter -> a collecting sink with `pins` inputs, for title 1 of a disc, in a graph
// run by the graph manager. The sink is a renderer; the splitter's first outputs go to its
// pins in order.
struct DvdGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> reader, splitter, sinkF;
    CollectingSink* sink = nullptr;
    int64_t titleMs = 0;
    std::vector<ComPtr<IPin>> outputs;  // the splitter's pins, its input last

    ~DvdGraph() {
        if (!graph) return;
        for (auto& f : {reader, splitter, sinkF})
            if (f) graph->RemoveFilter(f.get());
    }
    // Makes the filters and joins the reader to the splitter (the splitter then has its outputs).
    void Make(Disc& disc, std::vector<std::wstring> pins) {
        ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
        ASSERT_EQ(CreateDVDReader(reader.put()), S_OK);
        ASSERT_EQ(CreateMpegSplitter(splitter.put()), S_OK);
        sinkF = CollectingSink::Create(std::move(pins), &sink);
        sink->SetRendererFlag(true);
        ASSERT_EQ(graph->AddFilter(reader.get(), L"Reader"), S_OK);
        ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkF.get(), L"Sink"), S_OK);
        auto dvd = reader.as<IMyDVDReader>();
        ASSERT_EQ(dvd->SetDvdReader(disc.handle()), S_OK);
        ASSERT_EQ(dvd->SetArea(0, -1), S_OK);
        dvd->GetDuration(&titleMs);
        ASSERT_EQ(splitter.as<IMyMpegSplitter>()->SetTitleInfo(&disc.title(0)), S_OK);
        std::vector<ComPtr<IPin>> rpins;
        reader->EnumPins(&rpins);
        splitter->EnumPins(&outputs);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_EQ(graph->ConnectDirect(rpins[0].get(), outputs[0].get(), nullptr), S_OK);
        splitter->EnumPins(&outputs);
    }
    // Joins the splitter's first `n` outputs to the sink's pins.
    void ConnectOutputs(int n) {
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(graph->ConnectDirect(outputs[size_t(k)].get(), sink->Pin(k), nullptr), S_OK);
    }
    // Runs the graph until it completes or aborts; the event code, 0 on a time-out.
    LONG RunToTheEnd(long timeoutMs) {
        auto control = graph.as<IMediaControl>();
        EXPECT_EQ(control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(graph.as<IMediaEvent>()->WaitForCompletion(timeoutMs, &code), S_OK);
        control->Stop();
        return code;
    }
};

}  // namespace

TEST(MpegSplitterGraph, RegisteredByClassId) {
    ASSERT_EQ(RegisterDemuxFilters(), S_OK);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CreateFilterByClsid(CLSID_MpegSplitter, f.put()), S_OK);
    CLSID clsid;
    f->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_MpegSplitter);
    EXPECT_TRUE(f.as<IMyMpegSplitter>());
}

TEST(MpegSplitterGraph, TitleThroughTheDvdSourceToCompletion) {
    ZV_REQUIRE_DISCS();
    Disc disc("pal");
    ASSERT_TRUE(disc.ok());
    DvdGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Make(disc, {L"Video", L"Audio", L"Sub"}));
    ASSERT_EQ(g.splitter.as<IMyMpegSplitter>()->SetTimeRange(0, g.titleMs, g.titleMs), S_OK);
    ASSERT_EQ(g.outputs.size(), 4u);  // Video, Audio, Subtitle, Input
    ASSERT_NO_FATAL_FAILURE(g.ConnectOutputs(3));
    EXPECT_EQ(g.RunToTheEnd(30000), EC_COMPLETE);
    CollectingSink* sink = g.sink;

    // Every byte of the video stream and of the first audio stream (LPCM) went through:
    // the payload sums equal the sizes the exactness tests check byte for byte.
    size_t bytes[3] = {};
    for (const auto& e : sink->Events())
        if (e.kind == SinkEvent::Sample) bytes[e.pin] += size_t(e.size);
    EXPECT_EQ(bytes[0], 4656504u);
    EXPECT_EQ(bytes[1], 2841920u);
    EXPECT_GT(bytes[2], 0u);
    EXPECT_EQ(sink->Count(SinkEvent::EndOfStream), 3u);
}

// A branch whose filter fails (a decoder that cannot go on) is reported to the graph at once:
// the graph does not wait for an end of stream that branch will never see.
TEST(MpegSplitterGraph, FailingBranchAbortsTheGraph) {
    ZV_REQUIRE_DISCS();
    Disc disc("pal");
    ASSERT_TRUE(disc.ok());
    DvdGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Make(disc, {L"Video", L"Audio"}));
    g.sink->SetFailing(1, E_FAIL);
    ASSERT_NO_FATAL_FAILURE(g.ConnectOutputs(2));
    EXPECT_EQ(g.RunToTheEnd(10000), EC_ERRORABORT);
}

// A conversion's range ends inside the title: sound is delivered up to the range end. The
// multiplexer puts pictures ahead of the sound of the same time, so stopping at the first time
// stamp past the end cut the sound short by half a second. (That every picture of the range
// arrives, B-pictures after their reference picture included, the conversion acceptance test
// of trims shows with the decoded frame codes.)
TEST(MpegSplitterGraph, RangeEndReachedBySound) {
    ZV_REQUIRE_DISCS();
    Disc disc("sync");
    ASSERT_TRUE(disc.ok());
    constexpr REFERENCE_TIME kMs = 10000;
    struct Case {
        int64_t startMs, lengthMs;
    } const cases[] = {{5300, 5000}, {0, 1500}, {2000, 3000}, {7000, 4500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startMs) + "+" + std::to_string(c.lengthMs));
        DvdGraph g;
        ASSERT_NO_FATAL_FAILURE(g.Make(disc, {L"Video", L"Audio"}));
        ASSERT_EQ(g.splitter.as<IMyMpegSplitter>()->SetTimeRange(c.startMs, c.lengthMs, g.titleMs),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(g.ConnectOutputs(2));
        g.RunToTheEnd(30000);
        CollectingSink* sink = g.sink;

        const REFERENCE_TIME end = (c.startMs + c.lengthMs) * kMs;
        REFERENCE_TIME lastSound = INVALID_TIME, lastPicture = INVALID_TIME;
        for (const auto& e : sink->Events()) {
            if (e.kind != SinkEvent::Sample || e.timeResult != S_OK) continue;
            REFERENCE_TIME& last = e.pin == 0 ? lastPicture : lastSound;
            last = std::max(last, e.start);
        }
        // Sound to the end (an AC-3 frame lasts 32 ms), and pictures past it.
        EXPECT_GE(lastSound, end - 320000);
        EXPECT_GE(lastPicture, end);
        // Reading stops soon after the end: about the multiplexer's lead of the pictures.
        EXPECT_LT(lastPicture, end + 20000000);
    }
}

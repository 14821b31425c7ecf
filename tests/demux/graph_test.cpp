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

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    ComPtr<IBaseFilter> reader, splitter;
    ASSERT_EQ(CreateDVDReader(reader.put()), S_OK);
    ASSERT_EQ(CreateMpegSplitter(splitter.put()), S_OK);
    CollectingSink* sink = nullptr;
    auto sinkF = CollectingSink::Create({L"Video", L"Audio", L"Sub"}, &sink);
    sink->SetRendererFlag(true);
    ASSERT_EQ(graph->AddFilter(reader.get(), L"Reader"), S_OK);
    ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
    ASSERT_EQ(graph->AddFilter(sinkF.get(), L"Sink"), S_OK);

    auto dvd = reader.as<IMyDVDReader>();
    ASSERT_EQ(dvd->SetDvdReader(disc.handle()), S_OK);
    ASSERT_EQ(dvd->SetArea(0, -1), S_OK);
    int64_t ms = 0;
    dvd->GetDuration(&ms);
    auto my = splitter.as<IMyMpegSplitter>();
    ASSERT_EQ(my->SetTitleInfo(&disc.title(0)), S_OK);
    ASSERT_EQ(my->SetTimeRange(0, ms, ms), S_OK);

    std::vector<ComPtr<IPin>> rpins, spins;
    reader->EnumPins(&rpins);
    splitter->EnumPins(&spins);
    ASSERT_EQ(spins.size(), 1u);
    ASSERT_EQ(graph->ConnectDirect(rpins[0].get(), spins[0].get(), nullptr), S_OK);
    splitter->EnumPins(&spins);
    ASSERT_EQ(spins.size(), 4u);  // Video, Audio, Subtitle, Input
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(graph->ConnectDirect(spins[size_t(k)].get(), sink->Pin(k), nullptr), S_OK);

    auto control = graph.as<IMediaControl>();
    auto events = graph.as<IMediaEvent>();
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();

    // Every byte of the video stream and of the first audio stream (LPCM) went through:
    // the payload sums equal the sizes the exactness tests check byte for byte.
    size_t bytes[3] = {};
    for (const auto& e : sink->Events())
        if (e.kind == SinkEvent::Sample) bytes[e.pin] += size_t(e.size);
    EXPECT_EQ(bytes[0], 4656504u);
    EXPECT_EQ(bytes[1], 2841920u);
    EXPECT_GT(bytes[2], 0u);
    EXPECT_EQ(sink->Count(SinkEvent::EndOfStream), 3u);

    for (auto& f : {reader, splitter, ComPtr<IBaseFilter>(sinkF)})
        graph->RemoveFilter(f.get());
}

// A branch whose filter fails (a decoder that cannot go on) is reported to the graph at once:
// the graph does not wait for an end of stream that branch will never see.
TEST(MpegSplitterGraph, FailingBranchAbortsTheGraph) {
    ZV_REQUIRE_DISCS();
    Disc disc("pal");
    ASSERT_TRUE(disc.ok());
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    ComPtr<IBaseFilter> reader, splitter;
    ASSERT_EQ(CreateDVDReader(reader.put()), S_OK);
    ASSERT_EQ(CreateMpegSplitter(splitter.put()), S_OK);
    CollectingSink* sink = nullptr;
    auto sinkF = CollectingSink::Create({L"Video", L"Audio"}, &sink);
    sink->SetRendererFlag(true);
    sink->SetFailing(1, E_FAIL);
    for (auto [f, name] : {std::pair{reader.get(), L"Reader"},
                           {splitter.get(), L"Splitter"},
                           {sinkF.get(), L"Sink"}})
        ASSERT_EQ(graph->AddFilter(f, name), S_OK);
    auto dvd = reader.as<IMyDVDReader>();
    ASSERT_EQ(dvd->SetDvdReader(disc.handle()), S_OK);
    ASSERT_EQ(dvd->SetArea(0, -1), S_OK);
    ASSERT_EQ(splitter.as<IMyMpegSplitter>()->SetTitleInfo(&disc.title(0)), S_OK);
    std::vector<ComPtr<IPin>> rpins, spins;
    reader->EnumPins(&rpins);
    splitter->EnumPins(&spins);
    ASSERT_EQ(graph->ConnectDirect(rpins[0].get(), spins[0].get(), nullptr), S_OK);
    splitter->EnumPins(&spins);
    for (int k = 0; k < 2; ++k)
        ASSERT_EQ(graph->ConnectDirect(spins[size_t(k)].get(), sink->Pin(k), nullptr), S_OK);

    auto control = graph.as<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(graph.as<IMediaEvent>()->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    control->Stop();
    for (auto& f : {reader, splitter, ComPtr<IBaseFilter>(sinkF)})
        graph->RemoveFilter(f.get());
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
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
        ComPtr<IBaseFilter> reader, splitter;
        ASSERT_EQ(CreateDVDReader(reader.put()), S_OK);
        ASSERT_EQ(CreateMpegSplitter(splitter.put()), S_OK);
        CollectingSink* sink = nullptr;
        auto sinkF = CollectingSink::Create({L"Video", L"Audio"}, &sink);
        sink->SetRendererFlag(true);
        ASSERT_EQ(graph->AddFilter(reader.get(), L"Reader"), S_OK);
        ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkF.get(), L"Sink"), S_OK);
        auto dvd = reader.as<IMyDVDReader>();
        ASSERT_EQ(dvd->SetDvdReader(disc.handle()), S_OK);
        ASSERT_EQ(dvd->SetArea(0, -1), S_OK);
        int64_t ms = 0;
        dvd->GetDuration(&ms);
        auto my = splitter.as<IMyMpegSplitter>();
        ASSERT_EQ(my->SetTitleInfo(&disc.title(0)), S_OK);
        ASSERT_EQ(my->SetTimeRange(c.startMs, c.lengthMs, ms), S_OK);
        std::vector<ComPtr<IPin>> rpins, spins;
        reader->EnumPins(&rpins);
        splitter->EnumPins(&spins);
        ASSERT_EQ(graph->ConnectDirect(rpins[0].get(), spins[0].get(), nullptr), S_OK);
        splitter->EnumPins(&spins);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(graph->ConnectDirect(spins[size_t(k)].get(), sink->Pin(k), nullptr), S_OK);
        auto control = graph.as<IMediaControl>();
        auto events = graph.as<IMediaEvent>();
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
        control->Stop();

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

        for (auto& f : {reader, splitter, ComPtr<IBaseFilter>(sinkF)})
            graph->RemoveFilter(f.get());
    }
}

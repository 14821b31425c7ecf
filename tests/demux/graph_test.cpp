// The splitter in a real graph, behind the DVD source filter, as the conversion builds it:
// Reader -> Splitter -> sinks, run by the graph manager to completion.
#include <gtest/gtest.h>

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

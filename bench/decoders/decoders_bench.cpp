// Video decoding speed of a whole title through the MPEG video decoder filter: DVD source ->
// MPEG splitter -> video decoder (with the subpicture pin connected, as the conversion graph
// does) -> a sink that drops every picture. Only the video is decoded; the splitter's other
// pins stay unconnected. run-decoders-bench times this program against the ffmpeg command line
// decoding the same title's video to its null output.
//
//   decoders_bench DISC TITLE [PASSES] [--no-subpictures]
//
// TITLE counts from 1. The title is decoded PASSES times (default 1), each pass through a
// new graph. Prints the pictures of each pass and the decoding rate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decoders/decoderfilters.h"
#include "demux/mpegsplitter.h"
#include "dvd/dvdreader.h"
#include "dvd/mydvd.h"
#include "media/graph.h"
#include "media/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

class NullSink;

// Takes every sample and drops it at once; raises EC_COMPLETE at end of stream.
class NullSinkPin : public CBaseInputPin {
  public:
    NullSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin("Null sink pin", filter, lock, phr, L"In") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return pmt && pmt->majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* pSample) override {
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr == S_OK) ++pictures;
        return hr;
    }
    HRESULT EndOfStream() override {
        if (IsFlushing()) return S_FALSE;
        m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }
    long pictures = 0;  // the streaming thread only; read after the graph stopped
};

class NullSink : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("6B1E5C2A-3F0D-4E8B-9A7C-21D4F0E8B613");
    explicit NullSink(HRESULT* phr)
        : CBaseFilter("Null sink", nullptr, &m_lock, clsid, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    NullSinkPin& Pin() { return m_pin; }

  private:
    CCritSec m_lock;
    NullSinkPin m_pin;
};

IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir, int k) {
    std::vector<ComPtr<IPin>> pins;
    if (!f || FAILED(f->EnumPins(&pins))) return nullptr;
    for (auto& p : pins) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir && k-- == 0) return p.get();  // pins live as long as their filter
    }
    return nullptr;
}

// Decodes the title once; the pictures delivered, or -1 with a message.
long DecodeTitle(int32_t handle, const MyDVDInfo& info, int title, bool subpictures) {
    auto fail = [](const char* why) {
        std::fprintf(stderr, "decoders_bench: %s\n", why);
        return -1L;
    };
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CreateFilterGraph(graph.put()))) return fail("graph");
    auto control = graph.as<IMediaControl>();
    auto events = graph.as<IMediaEvent>();
    ComPtr<IBaseFilter> reader, splitter, vdec;
    if (FAILED(CreateDVDReader(reader.put()))) return fail("reader");
    graph->AddFilter(reader.get(), L"Reader");
    auto dvd = reader.as<IMyDVDReader>();
    if (!dvd || FAILED(dvd->SetDvdReader(handle)) || FAILED(dvd->SetArea(title, -1)))
        return fail("SetDvdReader error");
    if (FAILED(CreateMpegSplitter(splitter.put()))) return fail("splitter");
    graph->AddFilter(splitter.get(), L"Splitter");
    auto my = splitter.as<IMyMpegSplitter>();
    my->SetTitleInfo(&info.titles[title]);
    // The whole title: the range reaches a second past the playback time (the data ends
    // first), so that no picture at the end is left out.
    const int64_t ms = int64_t(info.titles[title].durationMs) + 1000;
    my->SetTimeRange(0, ms, ms);
    if (FAILED(graph->ConnectDirect(PinOf(reader.get(), PINDIR_OUTPUT, 0),
                                    PinOf(splitter.get(), PINDIR_INPUT, 0), nullptr)))
        return fail("connect source and splitter");
    if (FAILED(CreateFilterByClsid(CLSID_MpegDecoder, vdec.put()))) return fail("video decoder");
    graph->AddFilter(vdec.get(), L"VideoDecoder");
    if (FAILED(graph->ConnectDirect(PinOf(splitter.get(), PINDIR_OUTPUT, 0),
                                    PinOf(vdec.get(), PINDIR_INPUT, 0), nullptr)))
        return fail("connect splitter and decoder error(video)");
    if (subpictures) {
        // The splitter's third pin is "Subtitle" when the title has subpictures.
        if (IPin* sub = PinOf(splitter.get(), PINDIR_OUTPUT, 2))
            graph->ConnectDirect(sub, PinOf(vdec.get(), PINDIR_INPUT, 1), nullptr);
        vdec.as<IMySubpicturePalette>()->SetSubpicturePalette(info.titles[title].palette);
    }
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> sinkF = MakeComObject<IBaseFilter, NullSink>(&hr);
    if (!sinkF || FAILED(hr)) return fail("sink");
    auto* sink = static_cast<NullSink*>(sinkF.get());
    graph->AddFilter(sinkF.get(), L"Sink");
    if (FAILED(graph->ConnectDirect(PinOf(vdec.get(), PINDIR_OUTPUT, 0), &sink->Pin(), nullptr)))
        return fail("connect decoder and sink");

    if (FAILED(control->Run())) return fail("run");
    LONG code = 0;
    hr = events->WaitForCompletion(600000, &code);
    control->Stop();
    if (FAILED(hr) || code != EC_COMPLETE) return fail("no completion");
    return sink->Pin().pictures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: decoders_bench DISC TITLE [PASSES] [--no-subpictures]\n");
        return 1;
    }
    const std::string disc = argv[1];
    const int title = std::atoi(argv[2]) - 1;
    int passes = 1;
    bool subpictures = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-subpictures") == 0)
            subpictures = false;
        else
            passes = std::max(1, std::atoi(argv[i]));
    }
    const int32_t h = MyDVDOpen(disc.c_str());
    if (!h) {
        std::fprintf(stderr, "decoders_bench: %s\n", MyDVDGetLastError());
        return 1;
    }
    auto info = std::make_unique<MyDVDInfo>();
    MyDVDGetInfo(h, info.get());
    if (title < 0 || title >= info->titleCount) {
        std::fprintf(stderr, "decoders_bench: no title %d on %s\n", title + 1, disc.c_str());
        MyDVDClose(h);
        return 1;
    }
    RegisterDecoderFilters();
    long total = 0;
    const Clock::time_point t0 = Clock::now();
    for (int p = 0; p < passes; ++p) {
        const long n = DecodeTitle(h, *info, title, subpictures);
        if (n < 0) {
            MyDVDClose(h);
            return 1;
        }
        total += n;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    MyDVDClose(h);
    std::printf("%ld pictures in %d passes, %.3f s, %.0f pictures/s\n", total, passes, s,
                double(total) / s);
    return 0;
}

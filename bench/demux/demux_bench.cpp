// Demultiplexes a whole DVD title as the conversion graph does it: the DVD source filter feeds
// the MPEG splitter, whose video, audio and subtitle pins go to consumers that only count the
// bytes. The graph manager runs it to completion; the title is played `passes` times (a seek
// back to 0 between passes). run-demux-bench times this process against the ffmpeg command line
// doing the same work.
//
//   demux_bench DISC [PASSES [TITLE]]       (TITLE 1-based; default: the largest title)
//   demux_bench --vobs DISC [TITLE]         prints the VOB files of the title's title set
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demux/mpegsplitter.h"
#include "dvd/dvdreader.h"
#include "dvd/mydvd.h"
#include "media/filter.h"
#include "media/graph.h"

namespace fs = std::filesystem;

namespace {

// A renderer that throws the samples away and counts their bytes.
class NullSink final : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("6B1E04D2-9A3C-4F58-8E07-C2D95A1F3B64");

    explicit NullSink(HRESULT* phr)
        : CBaseFilter("NullSink", nullptr, &lock_, clsid, phr),
          pin_(std::make_unique<Pin>(this, phr)) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    IPin* In() { return pin_.get(); }
    // Running totals over all passes, never reset between them; main copies them after each
    // completed pass, so the printed figures add up every pass.
    int64_t bytes = 0, samples = 0;

  private:
    class Pin final : public CBaseInputPin {
      public:
        Pin(NullSink* f, HRESULT* phr)
            : CBaseInputPin("NullSink pin", f, &f->lock_, phr, L"In"), sink_(f) {}
        // Accepts any media type, so the same sink connects to video, audio and subtitle outputs
        // alike.
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // Proposes no type of its own, which leaves the connection type to the upstream pin's
        // offers.
        HRESULT GetMediaType(int i, CMediaType*) override {
            return i < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        HRESULT Receive(IMediaSample* s) override {
            const HRESULT hr = CBaseInputPin::Receive(s);
            // A sample the base class does not accept is handed back with its result and is not
            // counted.
            if (hr != S_OK) return hr;
            sink_->bytes += s->GetActualDataLength();  // only this pin's delivery thread
            ++sink_->samples;
            return S_OK;
        }
        // Every connected sink raises EC_COMPLETE when its own stream ends.
        HRESULT EndOfStream() override { return sink_->NotifyEvent(EC_COMPLETE, S_OK, 0); }

      private:
        NullSink* sink_;
    };

    CCritSec lock_;
    // Declared after lock_, so the lock exists before the pin that keeps its address is built, and
    // it is destroyed after the pin.
    std::unique_ptr<Pin> pin_;
};

// Picks the title with the most sectors summed over its chapters; a tie keeps the earlier title,
// and with no titles it returns 0, which main then refuses.
int LargestTitle(const MyDVDInfo& info) {
    int best = 0;
    int64_t most = -1;
    for (int t = 0; t < info.titleCount; ++t) {
        int64_t n = 0;
        for (int c = 0; c < info.titles[t].chapterCount; ++c)
            n += info.titles[t].chapterSectors[c];
        // most starts at -1, so the first title is taken even when it has 0 sectors.
        if (n > most) most = n, best = t;
    }
    return best;
}

int Fail(const char* what) {
    std::fprintf(stderr, "demux_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool vobs = argc > 1 && std::strcmp(argv[1], "--vobs") == 0;
    // a is the index of DISC: 1 normally, 2 after --vobs.
    const int a = vobs ? 2 : 1;
    if (argc <= a) {
        std::fprintf(stderr, "usage: demux_bench DISC [PASSES [TITLE]] | --vobs DISC [TITLE]\n");
        return 1;
    }
    const std::string disc = argv[a];
    // PASSES exists only without --vobs; a non-number or 0 gives atoi 0 and is raised to 1.
    const int passes = !vobs && argc > a + 1 ? std::max(1, std::atoi(argv[a + 1])) : 1;
    // With --vobs TITLE follows DISC, otherwise it follows PASSES: "demux_bench d.iso 3 2" gives 3
    // passes of title index 1.
    const char* titleArg =
        vobs ? (argc > a + 1 ? argv[a + 1] : nullptr) : (argc > a + 2 ? argv[a + 2] : nullptr);

    const int32_t handle = MyDVDOpen(disc.c_str());
    if (!handle) return Fail(MyDVDGetLastError());
    auto info = std::make_unique<MyDVDInfo>();
    MyDVDGetInfo(handle, info.get());
    // TITLE counts from 1, so 0 or a non-number becomes -1 and fails the check below.
    const int title = titleArg ? std::atoi(titleArg) - 1 : LargestTitle(*info);
    if (title < 0 || title >= info->titleCount) return Fail("no such title");
    const MyDVDTitleInfo& ti = info->titles[title];

    if (vobs) {
        std::string dir = disc + "/VIDEO_TS";
        // Without a VIDEO_TS folder the VOB files are looked for in DISC itself; for an image file
        // no path exists and nothing is printed.
        if (!fs::is_directory(dir)) dir = disc;
        // Parts 1 to 9 are each tried; a missing part is skipped rather than ending the list.
        for (int part = 1; part <= 9; ++part) {
            char name[64];
            std::snprintf(name, sizeof name, "/VTS_%02d_%d.VOB", ti.titleSet, part);
            if (fs::exists(dir + name)) std::printf("%s\n", (dir + name).c_str());
        }
        MyDVDClose(handle);
        return 0;
    }

    // One slot for each of the first three sinks, printed as video, audio and subtitle in that
    // order.
    int64_t bytes[3] = {}, samples[3] = {};
    double seconds = 0;
    {
        ComPtr<IGraphBuilder> graph;
        ComPtr<IBaseFilter> reader, splitter;
        if (FAILED(CreateFilterGraph(graph.put())) || FAILED(CreateDVDReader(reader.put())) ||
            FAILED(CreateMpegSplitter(splitter.put())))
            return Fail("cannot create the filters");
        graph->AddFilter(reader.get(), L"Reader");
        graph->AddFilter(splitter.get(), L"Splitter");
        auto dvd = reader.as<IMyDVDReader>();
        dvd->SetDvdReader(handle);
        if (FAILED(dvd->SetArea(title, -1))) return Fail("cannot select the title");
        int64_t ms = 0;
        // The duration is read after SetArea, so it is the selected title's; the same value is
        // given as both the range end and the third argument.
        dvd->GetDuration(&ms);
        auto my = splitter.as<IMyMpegSplitter>();
        my->SetTitleInfo(&ti);
        my->SetTimeRange(0, ms, ms);

        std::vector<ComPtr<IPin>> rpins, spins;
        reader->EnumPins(&rpins);
        splitter->EnumPins(&spins);
        if (rpins.empty() || spins.empty() ||
            FAILED(graph->ConnectDirect(rpins[0].get(), spins[0].get(), nullptr)))
            return Fail("the splitter does not take the title");
        // Read again after the input is connected, so the loop below works from the splitter's
        // pins as they are at that point.
        splitter->EnumPins(&spins);
        std::vector<ComPtr<IBaseFilter>> sinkFilters;
        std::vector<NullSink*> sinks;
        // Every pin in this list except the last gets its own sink; one failed connection ends the
        // program.
        for (size_t k = 0; k + 1 < spins.size(); ++k) {
            HRESULT hr = S_OK;
            ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, NullSink>(&hr);
            auto* sink = static_cast<NullSink*>(f.get());
            graph->AddFilter(f.get(), L"Null");
            if (FAILED(graph->ConnectDirect(spins[k].get(), sink->In(), nullptr)))
                return Fail("cannot connect an output");
            // sinkFilters holds a reference to each sink, which keeps the raw pointers in sinks
            // valid until the filters are removed.
            sinkFilters.push_back(f);
            sinks.push_back(sink);
        }

        auto control = graph.as<IMediaControl>();
        auto events = graph.as<IMediaEvent>();
        auto seeking = splitter.as<IMediaSeeking>();
        const auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < passes; ++p) {
            LONGLONG zero = 0;
            // From the second pass on the graph is stopped and the splitter seeked to 0, so each
            // pass plays the whole title again.
            if (p > 0) {
                control->Stop();
                seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning);
            }
            if (FAILED(control->Run())) return Fail("the graph does not run");
            LONG code = 0;
            // Waits up to 600000 ms; a timeout or any event other than EC_COMPLETE ends the run.
            if (events->WaitForCompletion(600000, &code) != S_OK || code != EC_COMPLETE)
                return Fail("the title did not complete");
            // Counters are cumulative, so the copy made after the last pass holds the totals of
            // all passes.
            for (size_t k = 0; k < sinks.size() && k < 3; ++k) {
                bytes[k] = sinks[k]->bytes;
                samples[k] = sinks[k]->samples;
            }
        }
        // The time covers all passes, the stops and seeks between them included.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The graph is stopped and emptied while graph, reader and splitter are still held; the
        // disc handle is closed only after the scope has dropped them.
        control->Stop();
        for (auto& f : sinkFilters)
            graph->RemoveFilter(f.get());
        graph->RemoveFilter(splitter.get());
        graph->RemoveFilter(reader.get());
    }
    MyDVDClose(handle);
    std::printf(
        "title %d, %d pass(es): %.3f s in the graph; bytes video %lld, audio %lld, "
        "subtitle %lld; samples %lld, %lld, %lld\n",
        title + 1, passes, seconds, (long long)bytes[0], (long long)bytes[1], (long long)bytes[2],
        (long long)samples[0], (long long)samples[1], (long long)samples[2]);
    return 0;
}

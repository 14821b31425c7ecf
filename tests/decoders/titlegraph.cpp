/*
 * Builds a DirectShow graph over one title of an opened disc and runs it to completion. Build
 * opens the disc handle, creates the reader, splitter, optional decoders and the FrameSink, and
 * connects them by pin index with ConnectDirect; it stops at the first failure, leaving a reason
 * in error_. RunToEnd needs a successful Build first, because it uses control and events without
 * checking them. The destructor stops the graph and releases every COM member before closing the
 * disc handle.
 */
#include "titlegraph.h"

#include <cwchar>

#include "demux/mpegsplitter.h"
#include "dvd/dvdreader.h"
#include "media/registry.h"

namespace zv::test {

// Counts only the pins whose direction matches, so k is 0-based within that direction: k = 1 with
// PINDIR_OUTPUT gives the second output pin, skipping any input pins listed before it.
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

TitleGraph::~TitleGraph() {
    // Stop before releasing anything, so no filter is still streaming while references are
    // dropped.
    if (control) control->Stop();
    graph.reset();
    control.reset();
    events.reset();
    reader.reset();
    splitter.reset();
    vdec.reset();
    adec.reset();
    sinkFilter.reset();
    // Closed last, after the reader that SetDvdReader gave the handle to has been released.
    if (handle_) MyDVDClose(handle_);
}

bool TitleGraph::Build(const std::string& disc, int title, const TitleGraphOptions& o) {
    // Every failure records its reason and returns false; members already created stay set and are
    // released by the destructor.
    auto fail = [this](const std::string& why) {
        error_ = why;
        return false;
    };
    handle_ = MyDVDOpen(disc.c_str());
    if (!handle_) return fail("MyDVDOpen " + disc);
    MyDVDGetInfo(handle_, &info);
    if (FAILED(CreateFilterGraph(graph.put()))) return fail("graph");
    control = graph.as<IMediaControl>();
    events = graph.as<IMediaEvent>();
    if (FAILED(CreateDVDReader(reader.put()))) return fail("reader");
    graph->AddFilter(reader.get(), L"Reader");
    // The reader gets the open handle and title here; title is a 0-based index into info.titles,
    // the same index used for the duration and palette below.
    auto dvd = reader.as<IMyDVDReader>();
    if (!dvd || FAILED(dvd->SetDvdReader(handle_)) || FAILED(dvd->SetArea(title, -1)))
        return fail("SetDvdReader");
    if (FAILED(CreateMpegSplitter(splitter.put()))) return fail("splitter");
    graph->AddFilter(splitter.get(), L"Splitter");
    auto my = splitter.as<IMyMpegSplitter>();
    my->SetTitleInfo(&info.titles[title]);
    // The whole title. The graph builders pass the disc's playback time, which may end a
    // few pictures before the last one (75.000 s for 2250 pictures of 1001/30000 s); the tests
    // want every picture, so the range reaches a second further (the data ends first).
    const int64_t ms = int64_t(info.titles[title].durationMs) + 1000;
    my->SetTimeRange(0, ms, ms);
    // The splitter's first output pin carries video, the second audio and the third subpictures,
    // as the connections below rely on.
    if (FAILED(graph->ConnectDirect(PinOf(reader.get(), PINDIR_OUTPUT, 0),
                                    PinOf(splitter.get(), PINDIR_INPUT, 0), nullptr)))
        return fail("connect source and splitter");

    RegisterDecoderFilters();
    if (o.video) {
        if (FAILED(CreateFilterByClsid(CLSID_MpegDecoder, vdec.put()))) return fail("video dec");
        graph->AddFilter(vdec.get(), L"VideoDecoder");
        if (FAILED(graph->ConnectDirect(PinOf(splitter.get(), PINDIR_OUTPUT, 0),
                                        PinOf(vdec.get(), PINDIR_INPUT, 0), nullptr)))
            return fail("connect splitter and decoder error(video)");
        // Optional: the result is ignored, so a splitter without a third output pin still yields a
        // graph without subpictures.
        if (o.subpictures)
            graph->ConnectDirect(PinOf(splitter.get(), PINDIR_OUTPUT, 2),
                                 PinOf(vdec.get(), PINDIR_INPUT, 1), nullptr);
        if (o.palette)
            vdec.as<IMySubpicturePalette>()->SetSubpicturePalette(info.titles[title].palette);
    }
    if (o.audio) {
        if (FAILED(CreateFilterByClsid(CLSID_MpaDecoder, adec.put()))) return fail("audio dec");
        graph->AddFilter(adec.get(), L"AudioDecoder");
        if (FAILED(graph->ConnectDirect(PinOf(splitter.get(), PINDIR_OUTPUT, 1),
                                        PinOf(adec.get(), PINDIR_INPUT, 0), nullptr)))
            return fail("connect splitter and decoder error(audio)");
    }
    if (o.audioId >= 0) {
        // Stream names end in "(pid,id,sub)"; the last number is the substream id, or the
        // PES id for MPEG audio.
        auto ss = splitter.as<IAMStreamSelect>();
        DWORD n = 0;
        ss->Count(&n);
        bool found = false;
        for (DWORD i = 0; i < n && !found; ++i) {
            WCHAR* name = nullptr;
            DWORD group = 0;
            ss->Info(LONG(i), nullptr, nullptr, nullptr, &group, &name, nullptr, nullptr);
            if (!name) continue;
            std::wstring s(name);
            CoTaskMemFree(name);
            unsigned pid = 0, id = 0, sub = 0;
            const auto at = s.rfind(L'(');
            // Example: a name ending "(0,bd,80)" has id 0xbd, so sub 0x80 is compared with
            // audioId; "(0,c0,0)" compares 0xc0. Only group 1 is searched, and the loop stops at
            // the first stream whose Enable returns S_OK.
            if (group == 1 && at != std::wstring::npos &&
                swscanf(s.c_str() + at, L"(%x,%x,%x)", &pid, &id, &sub) == 3 &&
                int(id == 0xbd ? sub : id) == o.audioId)
                found = ss->Enable(LONG(i), AMSTREAMSELECTENABLE_ENABLE) == S_OK;
        }
        if (!found) return fail("audio stream not found");
    }

    IPin* vOut = vdec ? PinOf(vdec.get(), PINDIR_OUTPUT, 0) : nullptr;
    IPin* aOut = adec ? PinOf(adec.get(), PINDIR_OUTPUT, 0) : nullptr;
    // When insert is given, both pins come from it; a null pin leaves that sink input unconnected.
    if (o.insert) std::tie(vOut, aOut) = o.insert(graph.get(), vdec.get(), adec.get());
    // The sink has two inputs, and Create fills sink with a raw pointer into sinkFilter; it stays
    // valid while sinkFilter is held.
    sinkFilter = FrameSink::Create(2, &sink);
    graph->AddFilter(sinkFilter.get(), L"Sink");
    if (vOut && FAILED(graph->ConnectDirect(vOut, sink->In(0), nullptr)))
        return fail("connect video to sink");
    if (aOut && FAILED(graph->ConnectDirect(aOut, sink->In(1), nullptr)))
        return fail("connect audio to sink");
    return true;
}

bool TitleGraph::RunToEnd(int timeoutMs) {
    if (FAILED(control->Run())) {
        error_ = "Run";
        return false;
    }
    LONG code = 0;
    // A timeout shows up either as a failing hr or as a code other than EC_COMPLETE; the graph is
    // stopped either way before the result is judged.
    const HRESULT hr = events->WaitForCompletion(timeoutMs, &code);
    control->Stop();
    if (FAILED(hr) || code != EC_COMPLETE) {
        error_ = "no completion (code " + std::to_string(code) + ")";
        return false;
    }
    return true;
}

}  // namespace zv::test

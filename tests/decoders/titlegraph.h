// A conversion-like graph over one title of an authored disc for the decoder tests: DVD source
// -> MPEG splitter -> video decoder (with the subpicture pin) and audio decoder -> FrameSink
// ("In0" pictures, "In1" sound), optionally with the conversion filters in between.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "decoders/decoderfilters.h"
#include "dvd/mydvd.h"
#include "framesink.h"
#include "media/graph.h"

namespace zv::test {

struct TitleGraphOptions {
    bool video = true;
    bool audio = true;
    bool subpictures = true;  // connect the splitter's "Subtitle" pin
    bool palette = true;      // give the decoder the title's palette
    // Audio stream to enable before running (substream or PES id, e.g. 0x80), -1: default.
    int audioId = -1;
    // Called with the filters once the decoders are connected to the splitter, before the
    // sink is attached: may insert filters; returns the pins to connect to the sink's pins
    // (empty: the decoders' outputs).
    std::function<std::pair<IPin*, IPin*>(IGraphBuilder*, IBaseFilter* vdec, IBaseFilter* adec)>
        insert;
};

class TitleGraph {
  public:
    TitleGraph() = default;
    ~TitleGraph();
    TitleGraph(const TitleGraph&) = delete;
    TitleGraph& operator=(const TitleGraph&) = delete;

    // Builds the graph for title `title` (0-based); false with a message in Error().
    bool Build(const std::string& disc, int title, const TitleGraphOptions& o);
    // Runs until every sink pin ended; false on time-out or error.
    bool RunToEnd(int timeoutMs = 120000);
    const std::string& Error() const { return error_; }

    FrameSink* sink = nullptr;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IBaseFilter> reader, splitter, vdec, adec, sinkFilter;
    MyDVDInfo info{};

  private:
    int32_t handle_ = 0;
    std::string error_;
};

// The k-th pin of a direction in the filter's pin order, or null.
IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir, int k);

}  // namespace zv::test

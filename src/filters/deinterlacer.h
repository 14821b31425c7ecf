// Deinterlacing of decoded pictures over libavfilter: bwdif for interlaced video, field matching
// and decimation (fieldmatch, decimate) for film that was telecined before it was coded, and in
// the automatic mode a look at the stream's first pictures to tell which of them, if either, a
// title needs.
//
// Pictures go in as the decoder delivers them (planar 4:2:0, Y V U, tightly packed, with their
// times and field flags) and come out as plane views with their times, in display order, through
// a callback. The filters hold a few pictures back (bwdif one, fieldmatch one, decimate a cycle
// of five), so outputs lag inputs; Drain gives the rest at the end of the stream and Reset
// forgets them at a seek.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "filters/picturepipeline.h"
#include "media/com.h"
#include "media/interfaces.h"

struct AVFrame;
struct AVBufferRef;
struct AVBufferPool;
struct AVFilterGraph;
struct AVFilterContext;

namespace zv {

// What the user asked for: never, always, or where the stream needs it.
enum class DeinterlaceMode : int32_t { Off = 0, On = 1, Auto = 2 };

// What is done to a stream's pictures.
enum class FieldTreatment {
    Undecided,    // the automatic mode is still looking at the first pictures
    None,         // pictures pass untouched
    Deinterlace,  // bwdif: one picture out per picture in, each made from its fields
    Detelecine,   // fieldmatch + decimate: the film's frames back, one of every five dropped
};
const char* TreatmentName(FieldTreatment t);

// The field structure of a run of pictures: as the stream flags it, and as libavfilter's
// interlace detector (idet) sees the pictures themselves.
struct FieldCounts {
    int pictures = 0;
    int flagsKnown = 0;          // pictures whose producer set the field flags
    int flaggedProgressive = 0;  // of those, marked progressive_frame
    // The detector's judgement of each picture on its own: fields from two moments (top or
    // bottom first), one moment, or too little detail or motion to tell.
    int tff = 0, bff = 0, progressive = 0, undetermined = 0;
    // Pictures whose top or bottom field repeats the previous picture's: the mark of a 3:2
    // pulldown (two in every five pictures).
    int repeatedTop = 0, repeatedBottom = 0;
};

// The automatic mode's choice from the first pictures' counts. Progressive by the stream's
// flags (which includes soft telecine: the decoder already gives its film frames, each shown
// for its repeated fields) or by the detector: none. Combed pictures with repeated fields in
// the 3:2 rhythm: detelecine. Other combed pictures, or pictures flagged interlaced that the
// detector cannot judge: deinterlace.
FieldTreatment ChooseTreatment(const FieldCounts& c);

struct AVFrameFree {
    void operator()(AVFrame* f) const;
};
using AvFramePtr = std::unique_ptr<AVFrame, AVFrameFree>;

// Buffers of one size that go back to the pool as the last frame holding one lets go: a
// picture each time without a fresh allocation, whose pages the system would map and clear
// again for every picture. The pool lives on until its last buffer comes back.
class PictureBufferPool {
  public:
    PictureBufferPool() = default;
    ~PictureBufferPool();
    PictureBufferPool(const PictureBufferPool&) = delete;
    PictureBufferPool& operator=(const PictureBufferPool&) = delete;
    // A buffer of `size` bytes at least (the pool is made anew when the size changes); null
    // when memory runs out.
    AVBufferRef* Get(size_t size);

  private:
    AVBufferPool* pool_ = nullptr;
    size_t size_ = 0;
};

// A 4:2:0 picture of w x h in a frame of its own, from a tightly packed Y V U buffer; its
// buffer from `pool` when one is given.
AvFramePtr CopyPackedPicture(const uint8_t* yvu, int w, int h, PictureBufferPool* pool = nullptr);
// The planes of a 4:2:0 frame in stored order (Y, V, U), as the picture pipeline reads them.
PlanarPicture PlanesOf(const AVFrame& f);

// A libavfilter chain between a buffer source and a buffer sink, for 4:2:0 pictures whose
// times count 100 ns units.
class FieldFilterGraph {
  public:
    FieldFilterGraph() = default;
    FieldFilterGraph(const FieldFilterGraph&) = delete;
    FieldFilterGraph& operator=(const FieldFilterGraph&) = delete;
    ~FieldFilterGraph();

    // Builds "buffer -> chain -> buffersink" for w x h pictures at rateNum/rateDen pictures a
    // second. E_FAIL when libavfilter refuses the chain. Replaces any previous graph.
    HRESULT Open(const char* chain, int w, int h, int rateNum, int rateDen);
    void Close();
    bool IsOpen() const { return graph_ != nullptr; }

    // Gives the graph a new reference to `f`; null ends the stream.
    HRESULT Push(AVFrame* f);
    // The next finished picture into `out` (S_OK) with its time in 100 ns units, S_FALSE when
    // none is ready or the stream has ended, E_FAIL on an error.
    HRESULT Pull(AVFrame* out);
    // The time between output pictures the sink states (100 ns); 0 when not known.
    REFERENCE_TIME OutputPeriod() const;

  private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

// Counts with libavfilter's idet what a run of pictures looks like.
class InterlaceDetector {
  public:
    HRESULT Open(int w, int h, int rateNum, int rateDen);
    bool IsOpen() const { return graph_.IsOpen(); }
    // The picture's interlaced_frame and top_field_first say which field order to test.
    HRESULT Add(AVFrame* f);
    // Ends the run and returns the detector's counts (the flag counts stay zero); the
    // detector must be opened again for another run.
    FieldCounts Finish();

  private:
    HRESULT Collect();
    FieldFilterGraph graph_;
    AvFramePtr last_;  // the detector's counts ride on its latest output
    int pictures_ = 0;
};

// Times and marks of one picture.
struct PictureTimes {
    REFERENCE_TIME start = 0, stop = 0;
    bool hasStart = false, hasStop = false;
    bool discontinuity = false;
};

class Deinterlacer {
  public:
    // Receives each finished picture; an error stops the work and is returned.
    using Sink = std::function<HRESULT(const PlanarPicture&, const PictureTimes&)>;

    // Pictures the automatic mode holds and looks at before it decides (1.2 s of NTSC).
    static constexpr int kProbePictures = 36;

    Deinterlacer() = default;
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Before streaming: the mode and the pictures' size and frame period (100 ns). Forgets
    // any earlier decision.
    HRESULT Configure(DeinterlaceMode mode, int w, int h, REFERENCE_TIME period);
    DeinterlaceMode Mode() const { return mode_; }
    FieldTreatment Treatment() const { return treatment_; }
    // The counts the automatic mode decided on.
    const FieldCounts& Probe() const { return counts_; }
    // True when pictures pass untouched and none is held: the caller may convert them itself.
    bool Bypassed() const { return treatment_ == FieldTreatment::None && held_.empty(); }

    // One picture, tightly packed Y V U of the configured size, with the field flags of its
    // sample (kPicture...). Finished pictures go to `sink`, maybe none yet, maybe several.
    HRESULT Push(const uint8_t* yvu, size_t size, DWORD fieldFlags, const PictureTimes& t,
                 const Sink& sink);
    // End of stream: every picture still held or inside the filters goes to `sink`.
    HRESULT Drain(const Sink& sink);
    // Seek or stop: forgets every picture held and the filters' state. The treatment decided
    // stays; one still undecided starts its look again.
    void Reset();

  private:
    struct Held {
        AvFramePtr frame;
        PictureTimes times;
    };
    HRESULT Decide(const Sink& sink);
    HRESULT Treat(AvFramePtr frame, const PictureTimes& t, const Sink& sink);
    HRESULT OpenFilters();
    HRESULT PullAll(const Sink& sink);

    DeinterlaceMode mode_ = DeinterlaceMode::Off;
    FieldTreatment treatment_ = FieldTreatment::None;
    int w_ = 0, h_ = 0;
    int rateNum_ = 30000, rateDen_ = 1001;
    REFERENCE_TIME period_ = 0;
    int64_t lastPts_ = 0;  // for pictures without a time (libavfilter needs rising times)
    bool hasLastPts_ = false;

    std::deque<Held> held_;  // the pictures looked at while undecided
    InterlaceDetector detector_;
    FieldCounts counts_;

    FieldFilterGraph filters_;
    std::deque<PictureTimes> pending_;  // times of the pictures inside the filters
    int64_t lastTreatedPts_ = 0;        // the latest picture given to the filters
    bool hasLastTreated_ = false;
    AvFramePtr out_;
    PictureBufferPool buffers_;  // the pictures given to the filters
};

}  // namespace zv

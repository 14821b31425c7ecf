#include "filters/deinterlacer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/buffer.h>
#include <libavutil/common.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

namespace zv {

namespace {

constexpr int kUnits = 10000000;  // 100 ns units a second

// The picture rate of a frame period, snapped to the rates a disc uses (a period in 100 ns
// units is rounded: 333667 stands for 30000/1001).
void RateOfPeriod(REFERENCE_TIME period, int* num, int* den) {
    static const int kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                    {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    for (const auto& r : kRates) {
        const int64_t p = (int64_t(kUnits) * r[1] + r[0] / 2) / r[0];
        if (std::llabs(p - period) <= 1) {
            *num = r[0];
            *den = r[1];
            return;
        }
    }
    if (period > 0) {
        const AVRational q = av_d2q(double(kUnits) / double(period), 1000000);
        if (q.num > 0 && q.den > 0) {
            *num = q.num;
            *den = q.den;
            return;
        }
    }
    *num = 30000;
    *den = 1001;
}

int MetadataInt(const AVFrame& f, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(f.metadata, key, nullptr, 0);
    return e ? std::atoi(e->value) : 0;
}

}  // namespace

const char* TreatmentName(FieldTreatment t) {
    switch (t) {
        case FieldTreatment::Undecided:
            return "undecided";
        case FieldTreatment::None:
            return "none";
        case FieldTreatment::Deinterlace:
            return "deinterlace";
        case FieldTreatment::Detelecine:
            return "detelecine";
    }
    return "?";
}

FieldTreatment ChooseTreatment(const FieldCounts& c) {
    if (c.pictures <= 0) return FieldTreatment::None;
    if (c.flagsKnown == c.pictures && c.flaggedProgressive == c.pictures)
        return FieldTreatment::None;
    const int judged = c.tff + c.bff + c.progressive;
    // Too little motion or detail to see: the flags say interlaced, and a deinterlacer that
    // follows them leaves the pictures flagged progressive alone.
    if (judged * 4 < c.pictures) return FieldTreatment::Deinterlace;
    const int combed = c.tff + c.bff;
    // Progressive content coded as interlaced pictures (common for film in PAL).
    if (combed * 10 < judged) return FieldTreatment::None;
    // A 3:2 pulldown repeats a field in two of every five pictures; interlaced video repeats
    // none.
    if ((c.repeatedTop + c.repeatedBottom) * 20 >= c.pictures * 3)
        return FieldTreatment::Detelecine;
    return FieldTreatment::Deinterlace;
}

void AVFrameFree::operator()(AVFrame* f) const {
    av_frame_free(&f);
}

PictureBufferPool::~PictureBufferPool() {
    av_buffer_pool_uninit(&pool_);
}

AVBufferRef* PictureBufferPool::Get(size_t size) {
    if (!pool_ || size_ != size) {
        av_buffer_pool_uninit(&pool_);
        pool_ = av_buffer_pool_init(size, av_buffer_alloc);
        size_ = size;
    }
    return pool_ ? av_buffer_pool_get(pool_) : nullptr;
}

AvFramePtr CopyPackedPicture(const uint8_t* yvu, int w, int h, PictureBufferPool* pool) {
    AvFramePtr f(av_frame_alloc());
    if (!f) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (pool) {
        // Rows aligned as av_frame_get_buffer aligns them, and the same padding after the
        // last plane for the filters' vector reads.
        constexpr int kAlign = 64;
        f->linesize[0] = FFALIGN(w, kAlign);
        f->linesize[1] = f->linesize[2] = FFALIGN(w / 2, kAlign);
        const size_t luma = size_t(f->linesize[0]) * h;
        const size_t chroma = size_t(f->linesize[1]) * (h / 2);
        f->buf[0] = pool->Get(luma + 2 * chroma + kAlign);
        if (!f->buf[0]) return nullptr;
        f->data[0] = f->buf[0]->data;
        f->data[1] = f->data[0] + luma;
        f->data[2] = f->data[1] + chroma;
        f->extended_data = f->data;
    } else if (av_frame_get_buffer(f.get(), 0) < 0) {
        return nullptr;
    }
    const uint8_t* planes[3] = {yvu, yvu + size_t(w) * h + size_t(w / 2) * (h / 2),
                                yvu + size_t(w) * h};  // Y, U, V: the buffer holds V before U
    for (int i = 0; i < 3; ++i) {
        const int pw = i ? w / 2 : w, rows = i ? h / 2 : h;
        for (int y = 0; y < rows; ++y)
            std::memcpy(f->data[i] + size_t(y) * f->linesize[i], planes[i] + size_t(y) * pw,
                        size_t(pw));
    }
    return f;
}

PlanarPicture PlanesOf(const AVFrame& f) {
    PlanarPicture p;
    const int order[3] = {0, 2, 1};
    for (int i = 0; i < 3; ++i) {
        p.data[i] = f.data[order[i]];
        p.stride[i] = f.linesize[order[i]];
    }
    return p;
}

// ---- FieldFilterGraph ------------------------------------------------------------------------

FieldFilterGraph::~FieldFilterGraph() {
    Close();
}

void FieldFilterGraph::Close() {
    avfilter_graph_free(&graph_);  // frees the filters with it
    src_ = sink_ = nullptr;
}

HRESULT FieldFilterGraph::Open(const char* chain, int w, int h, int rateNum, int rateDen) {
    Close();
    if (!chain || w <= 0 || h <= 0 || rateNum <= 0 || rateDen <= 0) return E_INVALIDARG;
    graph_ = avfilter_graph_alloc();
    if (!graph_) return E_OUTOFMEMORY;
    char args[160];
    std::snprintf(args, sizeof args,
                  "video_size=%dx%d:pix_fmt=%d:time_base=1/%lld:frame_rate=%d/%d:"
                  "pixel_aspect=1/1",
                  w, h, int(AV_PIX_FMT_YUV420P), static_cast<long long>(kUnits), rateNum, rateDen);
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* inputs = nullptr;
    int err = avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args,
                                           nullptr, graph_);
    if (err >= 0)
        err = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, graph_);
    if (err >= 0) {
        outputs = avfilter_inout_alloc();
        inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) err = AVERROR(ENOMEM);
    }
    if (err >= 0) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        err = avfilter_graph_parse_ptr(graph_, chain, &inputs, &outputs, nullptr);
    }
    if (err >= 0) err = avfilter_graph_config(graph_, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err < 0) {
        Close();
        return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
    }
    return S_OK;
}

HRESULT FieldFilterGraph::Push(AVFrame* f) {
    if (!src_) return E_UNEXPECTED;
    const int err = av_buffersrc_add_frame_flags(src_, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    return err < 0 && err != AVERROR_EOF ? E_FAIL : S_OK;
}

HRESULT FieldFilterGraph::Pull(AVFrame* out) {
    if (!sink_) return S_FALSE;
    av_frame_unref(out);
    const int err = av_buffersink_get_frame(sink_, out);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_FALSE;
    if (err < 0) return E_FAIL;
    // Filters may count in a time base of their own (bwdif halves it, for field rates).
    if (out->pts != AV_NOPTS_VALUE)
        out->pts =
            av_rescale_q(out->pts, av_buffersink_get_time_base(sink_), AVRational{1, kUnits});
    return S_OK;
}

REFERENCE_TIME FieldFilterGraph::OutputPeriod() const {
    if (!sink_) return 0;
    const AVRational r = av_buffersink_get_frame_rate(sink_);
    if (r.num <= 0 || r.den <= 0) return 0;
    return av_rescale(kUnits, r.den, r.num);
}

// ---- InterlaceDetector -----------------------------------------------------------------------

HRESULT InterlaceDetector::Open(int w, int h, int rateNum, int rateDen) {
    last_.reset(av_frame_alloc());
    pictures_ = 0;
    if (!last_) return E_OUTOFMEMORY;
    return graph_.Open("idet", w, h, rateNum, rateDen);
}

HRESULT InterlaceDetector::Collect() {
    AvFramePtr f(av_frame_alloc());
    if (!f) return E_OUTOFMEMORY;
    HRESULT hr;
    while ((hr = graph_.Pull(f.get())) == S_OK)
        std::swap(f, last_);  // only the latest counts matter
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT InterlaceDetector::Add(AVFrame* f) {
    if (!graph_.IsOpen() || !f) return E_UNEXPECTED;
    HRESULT hr = graph_.Push(f);
    if (SUCCEEDED(hr)) hr = Collect();
    if (SUCCEEDED(hr)) ++pictures_;
    return hr;
}

FieldCounts InterlaceDetector::Finish() {
    FieldCounts c;
    if (!graph_.IsOpen()) return c;
    if (SUCCEEDED(graph_.Push(nullptr))) Collect();
    graph_.Close();
    c.pictures = pictures_;
    if (last_ && last_->metadata) {
        c.tff = MetadataInt(*last_, "lavfi.idet.single.tff");
        c.bff = MetadataInt(*last_, "lavfi.idet.single.bff");
        c.progressive = MetadataInt(*last_, "lavfi.idet.single.progressive");
        c.undetermined = MetadataInt(*last_, "lavfi.idet.single.undetermined");
        c.repeatedTop = MetadataInt(*last_, "lavfi.idet.repeated.top");
        c.repeatedBottom = MetadataInt(*last_, "lavfi.idet.repeated.bottom");
    }
    last_.reset();
    pictures_ = 0;
    return c;
}

// ---- Deinterlacer ----------------------------------------------------------------------------

HRESULT Deinterlacer::Configure(DeinterlaceMode mode, int w, int h, REFERENCE_TIME period) {
    Reset();
    detector_.Finish();
    mode_ = mode;
    w_ = w;
    h_ = h;
    RateOfPeriod(period, &rateNum_, &rateDen_);
    period_ = av_rescale(kUnits, rateDen_, rateNum_);
    counts_ = FieldCounts{};
    switch (mode) {
        case DeinterlaceMode::Off:
            treatment_ = FieldTreatment::None;
            break;
        case DeinterlaceMode::On:
            treatment_ = FieldTreatment::Deinterlace;
            break;
        case DeinterlaceMode::Auto:
            treatment_ = FieldTreatment::Undecided;
            break;
    }
    if (treatment_ != FieldTreatment::None && (w <= 0 || h <= 0)) return E_INVALIDARG;
    return S_OK;
}

void Deinterlacer::Reset() {
    held_.clear();
    filters_.Close();
    pending_.clear();
    hasLastPts_ = false;
    hasLastTreated_ = false;
    if (treatment_ == FieldTreatment::Undecided) {
        detector_.Finish();
        counts_ = FieldCounts{};
    }
}

HRESULT Deinterlacer::Push(const uint8_t* yvu, size_t size, DWORD fieldFlags, const PictureTimes& t,
                           const Sink& sink) {
    if (!yvu || size < PlanarPictureSize(w_, h_)) return E_FAIL;
    // Pictures held while the look lasts get buffers of their own, which go back to the system
    // once the look is over; a pool would keep every one of them for the rest of the stream.
    AvFramePtr f = CopyPackedPicture(yvu, w_, h_,
                                     treatment_ == FieldTreatment::Undecided ? nullptr : &buffers_);
    if (!f) return E_OUTOFMEMORY;
    // libavfilter needs rising times; a picture without one follows the last by a period.
    f->pts = t.hasStart ? t.start : hasLastPts_ ? lastPts_ + period_ : 0;
    lastPts_ = f->pts;
    hasLastPts_ = true;
    // Pictures whose fields nobody described count as interlaced, top field first (what
    // both DVD standards use).
    const bool known = (fieldFlags & kPictureFieldsKnown) != 0;
    f->interlaced_frame = known ? !(fieldFlags & kPictureProgressive) : 1;
    f->top_field_first = known ? (fieldFlags & kPictureTopFieldFirst) != 0 : 1;
    f->repeat_pict = known && (fieldFlags & kPictureRepeatFirstField) ? 1 : 0;

    if (treatment_ != FieldTreatment::Undecided) return Treat(std::move(f), t, sink);

    if (!detector_.IsOpen()) {
        HRESULT hr = detector_.Open(w_, h_, rateNum_, rateDen_);
        if (FAILED(hr)) return hr;
    }
    ++counts_.pictures;
    if (known) {
        ++counts_.flagsKnown;
        if (fieldFlags & kPictureProgressive) ++counts_.flaggedProgressive;
    }
    HRESULT hr = detector_.Add(f.get());
    if (FAILED(hr)) return hr;
    held_.push_back(Held{std::move(f), t});
    if (int(held_.size()) >= kProbePictures) return Decide(sink);
    return S_OK;
}

HRESULT Deinterlacer::Decide(const Sink& sink) {
    const FieldCounts seen = detector_.Finish();
    counts_.tff = seen.tff;
    counts_.bff = seen.bff;
    counts_.progressive = seen.progressive;
    counts_.undetermined = seen.undetermined;
    counts_.repeatedTop = seen.repeatedTop;
    counts_.repeatedBottom = seen.repeatedBottom;
    treatment_ = ChooseTreatment(counts_);
    std::deque<Held> held;
    held.swap(held_);
    for (Held& p : held) {
        HRESULT hr = Treat(std::move(p.frame), p.times, sink);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT Deinterlacer::OpenFilters() {
    char chain[200];
    if (treatment_ == FieldTreatment::Detelecine) {
        // Field matching rebuilds the film's frames; what it cannot match (a cut, a broken
        // cadence) comes out flagged interlaced and bwdif mends it; decimate then drops the
        // duplicate of every cycle of five.
        std::snprintf(chain, sizeof chain,
                      "fieldmatch=order=auto:combmatch=full,"
                      "bwdif=mode=send_frame:parity=auto:deint=interlaced,decimate");
    } else {
        // Asked for always: every picture. Chosen for the stream: the pictures it flags
        // interlaced (those it flags progressive need nothing).
        std::snprintf(chain, sizeof chain, "bwdif=mode=send_frame:parity=auto:deint=%s",
                      mode_ == DeinterlaceMode::On ? "all" : "interlaced");
    }
    return filters_.Open(chain, w_, h_, rateNum_, rateDen_);
}

HRESULT Deinterlacer::Treat(AvFramePtr frame, const PictureTimes& t, const Sink& sink) {
    if (treatment_ == FieldTreatment::None) return sink(PlanesOf(*frame), t);
    if (!filters_.IsOpen()) {
        HRESULT hr = OpenFilters();
        if (FAILED(hr)) return hr;
    }
    // decimate times its pictures from the first one it was given, a whole output period
    // apart: across a break in the input's times (a stretch the disc lost, a discontinuity) it
    // would carry on as if nothing were missing. The filters end their run there and start
    // again from the picture after the break.
    if (treatment_ == FieldTreatment::Detelecine && filters_.IsOpen() && hasLastTreated_ &&
        (t.discontinuity || frame->pts < lastTreatedPts_ ||
         frame->pts - lastTreatedPts_ > 2 * period_)) {
        HRESULT hr = filters_.Push(nullptr);
        if (SUCCEEDED(hr)) hr = PullAll(sink);
        filters_.Close();
        pending_.clear();
        if (FAILED(hr)) return hr;
        hr = OpenFilters();
        if (FAILED(hr)) return hr;
    }
    lastTreatedPts_ = frame->pts;
    hasLastTreated_ = true;
    PictureTimes rec = t;
    rec.start = frame->pts;  // the time the filters know the picture by
    pending_.push_back(rec);
    HRESULT hr = filters_.Push(frame.get());
    if (FAILED(hr)) return hr;
    frame.reset();
    return PullAll(sink);
}

HRESULT Deinterlacer::PullAll(const Sink& sink) {
    if (!out_) out_.reset(av_frame_alloc());
    if (!out_) return E_OUTOFMEMORY;
    HRESULT hr;
    while ((hr = filters_.Pull(out_.get())) == S_OK) {
        PictureTimes t;
        const int64_t pts = out_->pts;
        // A discontinuity goes with the first picture out at or after the picture that
        // carried it, also when the filters dropped that one.
        bool mark = false;
        auto passOver = [&](auto before) {
            while (!pending_.empty() && before(pending_.front().start)) {
                mark = mark || pending_.front().discontinuity;
                pending_.pop_front();
            }
        };
        if (treatment_ == FieldTreatment::Detelecine) {
            // decimate gives its pictures times of its own, a whole output period apart from
            // the first picture's: 4 of every 5 at 24000/1001 for NTSC film.
            passOver([pts](REFERENCE_TIME s) { return s <= pts; });
            t.start = pts;
            t.stop = pts + filters_.OutputPeriod();
            t.hasStart = t.hasStop = true;
        } else {
            // bwdif keeps each picture's time: the picture's own times and marks go with it.
            passOver([pts](REFERENCE_TIME s) { return s < pts; });
            if (!pending_.empty() && pending_.front().start == pts) {
                t = pending_.front();
                pending_.pop_front();
            } else {
                t.start = pts;
                t.stop = pts + period_;
                t.hasStart = t.hasStop = true;
            }
        }
        t.discontinuity = t.discontinuity || mark;
        hr = sink(PlanesOf(*out_), t);
        av_frame_unref(out_.get());
        if (FAILED(hr)) return hr;
    }
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT Deinterlacer::Drain(const Sink& sink) {
    HRESULT hr = S_OK;
    if (treatment_ == FieldTreatment::Undecided) {
        if (held_.empty()) return S_OK;  // nothing seen since the start or the last seek
        hr = Decide(sink);
    }
    if (SUCCEEDED(hr) && filters_.IsOpen()) {
        hr = filters_.Push(nullptr);
        if (SUCCEEDED(hr)) hr = PullAll(sink);
    }
    // A stream that goes on after its end (a seek back) starts the filters afresh.
    filters_.Close();
    pending_.clear();
    hasLastTreated_ = false;
    return hr;
}

}  // namespace zv

/*
 * Builds and drives the title graph that both preview players share. NewGraph makes the graph and
 * points its events at a Notify object. A derived player's build step then adds the source chain,
 * the title info, the time range and the audio renderer; its Release calls StopGraph before
 * ReleaseGraph. Transport, seeking and position calls go straight to the graph's control and
 * seeking interfaces and return false while no graph exists. Stream listing and switching ask the
 * splitter through IAMStreamSelect, and the graph's events are drained on this object's thread.
 */
#include "preview/playergraph.h"

#include <algorithm>
#include <vector>

#include "decoders/decoderfilters.h"
#include "decoders/mpegvideofilter.h"
#include "demux/mpegsplitter.h"
#include "dvd/dvdreader.h"
#include "dvd/mydvd.h"
#include "media/graph.h"
#include "media/guids.h"
#include "media/log.h"
#include "media/registry.h"
#include "preview/audiorenderer.h"
#include "preview/previewrenderers.h"

namespace zv::preview {

namespace {

// The graph-event message number the player is told with (the window's WM_USER + 20).
constexpr LONG kGraphEventMessage = 0x0400 + 20;

}  // namespace

// Converts the name to a wide string for the demux parser; on false the three outputs are left as
// they were.
bool ParseStreamIds(const QString& name, unsigned* pid, unsigned* pes, unsigned* sub) {
    zv::demux::StreamIds ids;
    if (!zv::demux::ParseStreamIds(name.toStdWString(), &ids)) return false;
    *pid = ids.pid;
    *pes = ids.pes;
    *sub = ids.sub;
    return true;
}

// The packet id is passed as 0; only the PES and substream ids come from the caller.
bool StreamMatches(unsigned pes, unsigned sub, int32_t chosenId) {
    return zv::demux::StreamMatches({0, pes, sub}, chosenId);
}

// The graph's "an event is waiting": a queued call to the player's thread.
class PlayerGraph::Notify final : public IEventNotifyTarget {
  public:
    explicit Notify(PlayerGraph* owner) : owner_(owner) {}
    // Ignores the message number and parameter. Each notification queues one DrainEvents call,
    // which empties the whole queue, so a later queued call that finds the queue empty just
    // returns.
    void PostNotify(LONG, LONG_PTR) override {
        QMetaObject::invokeMethod(
            owner_, [o = owner_] { o->DrainEvents(); }, Qt::QueuedConnection);
    }

  private:
    PlayerGraph* owner_;
};

// Registers the decoder and preview renderer filters before any graph is built by this object.
PlayerGraph::PlayerGraph(QObject* parent)
    : QObject(parent), notify_(std::make_unique<Notify>(this)) {
    RegisterDecoderFilters();
    RegisterPreviewRenderers();
}

PlayerGraph::~PlayerGraph() = default;

// Release is the derived player's, so any failing step leaves no graph, and callers can return
// this false directly.
bool PlayerGraph::Fail(const char* message) {
    alert(message);
    Release();
    return false;
}

// A call that reports success but yields no graph counts as a failure. The three interfaces are
// queried without checks; callers must test them before use.
bool PlayerGraph::NewGraph() {
    if (FAILED(CreateFilterGraph(graph_.put())) || !graph_) {
        graph_ = nullptr;
        return false;
    }
    control_ = graph_.as<IMediaControl>();
    events_ = graph_.as<IMediaEventEx>();
    seeking_ = graph_.as<IMediaSeeking>();
    if (events_) events_->SetNotifyWindow(notify_.get(), kGraphEventMessage, 0);
    return true;
}

bool PlayerGraph::AddSourceChain(int32_t title, int32_t chapter, int64_t* ms) {
    // A creation failure goes through Fail, which also removes the filters already added.
    if (FAILED(CreateDVDReader(source_.put())) || !source_) return Fail("CLSID_DVDSource error");
    graph_->AddFilter(source_.get(), L"Reader");
    if (FAILED(CreateMpegSplitter(splitter_.put())) || !splitter_)
        return Fail("CLSID_MpegSplitter error");
    graph_->AddFilter(splitter_.get(), L"Splitter");
    if (FAILED(CreateFilterByClsid(CLSID_MpegDecoder, decoder_.put())) || !decoder_)
        return Fail("CLSID_MpegDecoder error");
    graph_->AddFilter(decoder_.get(), L"Decoder");

    auto dvd = source_.as<IMyDVDReader>();
    if (!dvd) return Fail("IID_IMyDVDReader error");
    // Both a rejected handle and a rejected title or chapter produce the same message.
    if (FAILED(dvd->SetDvdReader(handle_)) || FAILED(dvd->SetArea(title, chapter)))
        return Fail("SetDvdReader error");
    *ms = 0;
    // *ms is zeroed first, so a failing GetDuration leaves 0, meaning unknown.
    dvd->GetDuration(ms);
    return true;
}

void PlayerGraph::ApplyTitleInfo(const MyDVDTitleInfo& title) {
    // Each interface is optional; a filter without it is skipped silently.
    if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTitleInfo(&title);
    if (auto pal = decoder_.as<IMySubpicturePalette>()) pal->SetSubpicturePalette(title.palette);
}

void PlayerGraph::SetTimeRange(int64_t ms) {
    // With a length of 0 (unknown) the splitter keeps its own range.
    if (ms > 0)
        if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTimeRange(0, ms, ms);
}

void PlayerGraph::FindAudioRenderer() {
    // Scans every filter in the graph; when several match, the last one wins. The static_cast
    // relies on the class id identifying a CAudioRenderer, and audioRendererRef_ holds the
    // reference that keeps the raw pointer valid.
    std::vector<ComPtr<IBaseFilter>> filters;
    graph_->EnumFilters(&filters);
    for (auto& f : filters) {
        CLSID id;
        if (SUCCEEDED(f->GetClassID(&id)) && id == CLSID_PreviewAudioRenderer) {
            audioRendererRef_ = f;
            audioRenderer_ = static_cast<CAudioRenderer*>(f.get());
        }
    }
}

void PlayerGraph::StopGraph() {
    // Stopping comes first; clearing the notify target afterwards means no more queued drain calls
    // are posted for this graph.
    if (control_) control_->Stop();
    if (events_) events_->SetNotifyWindow(nullptr, kGraphEventMessage, 0);
}

// The named filters are removed in the order given. The enumeration then catches whatever the
// render step added, such as the audio chain. Every kept pointer is cleared afterwards, the raw
// renderer pointer before the reference that keeps it alive.
void PlayerGraph::ReleaseGraph(std::initializer_list<IBaseFilter*> first) {
    if (graph_) {
        for (IBaseFilter* f : first)
            if (f) graph_->RemoveFilter(f);
        std::vector<ComPtr<IBaseFilter>> rest;
        graph_->EnumFilters(&rest);
        for (auto& f : rest)
            graph_->RemoveFilter(f.get());
    }
    audioRenderer_ = nullptr;
    audioRendererRef_ = nullptr;
    decoder_ = splitter_ = source_ = nullptr;
    seeking_ = nullptr;
    events_ = nullptr;
    control_ = nullptr;
    graph_ = nullptr;
    durationMs_ = 0;
}

// Waits at most 10 ms for the state. A failed query counts as not in that state, so Play, Pause
// and Stop then issue their call anyway.
bool PlayerGraph::StateIs(OAFilterState wanted) const {
    if (!control_) return false;
    OAFilterState fs = State_Stopped;
    if (FAILED(control_->GetState(10, &fs))) return false;
    return fs == wanted;
}

bool PlayerGraph::Play() {
    if (!control_) return false;
    // The result of Run is not checked, so true only means that a graph exists.
    if (!StateIs(State_Running)) control_->Run();
    return true;
}

bool PlayerGraph::Pause() {
    if (!control_) return false;
    if (!StateIs(State_Paused)) control_->Pause();
    return true;
}

bool PlayerGraph::Stop() {
    if (!control_) return false;
    if (!StateIs(State_Stopped)) control_->Stop();
    return true;
}

bool PlayerGraph::IsRunning() const {
    return StateIs(State_Running);
}
bool PlayerGraph::IsPaused() const {
    return StateIs(State_Paused);
}
bool PlayerGraph::IsStopped() const {
    return StateIs(State_Stopped);
}

bool PlayerGraph::SeekToSeconds(double seconds) {
    if (!seeking_) return false;
    if (!(seconds > 0)) seconds = 0;  // also NaN
    // Times are in 100-ns units (UNITS per second): 2.5 s becomes 25,000,000. Capping at 1e9 s
    // keeps the product (1e16) inside a LONGLONG. AM_SEEKING_NoPositioning leaves the stop
    // position untouched.
    LONGLONG pos = LONGLONG(std::min(seconds, 1e9) * UNITS);
    return SUCCEEDED(seeking_->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning));
}

bool PlayerGraph::GetDurationSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetDuration(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool PlayerGraph::GetPositionSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetCurrentPosition(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool PlayerGraph::GetStopSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetStopPosition(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool PlayerGraph::GetStreams(PreviewStreamList* list) const {
    if (!list || !splitter_) return false;
    auto ss = splitter_.as<IAMStreamSelect>();
    DWORD count = 0;
    // The list is reset only after Count succeeds, so a failure leaves the caller's list
    // untouched.
    if (!ss || FAILED(ss->Count(&count))) return false;
    *list = PreviewStreamList{};
    for (DWORD i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        WCHAR* name = nullptr;
        if (FAILED(ss->Info(LONG(i), &mt, nullptr, nullptr, nullptr, &name, nullptr, nullptr)) ||
            !mt) {
            if (mt) DeleteMediaType(mt);
            CoTaskMemFree(name);
            // A stream whose Info fails is skipped, but the loop counter still advances, so each
            // entry's index remains the splitter's own stream index.
            continue;
        }
        const QString text = name ? QString::fromWCharArray(name) : QString();
        CoTaskMemFree(name);
        unsigned pid = 0, pes = 0, sub = 0;
        const bool ids = ParseStreamIds(text, &pid, &pes, &sub);
        // Subpictures carry the video major type, so they must be tested before the general video
        // case. Subpicture and audio streams whose name has no id group are dropped; video streams
        // are kept either way. The caps 64, 8 and 32 match the array sizes, and further streams
        // are dropped.
        if (mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE) {
            if (ids && list->subpictureCount < 64) {
                auto& e = list->subpicture[list->subpictureCount++];
                e.index = int32_t(i);
                e.streamId = uint16_t(sub);
                e.pesId = uint8_t(pes);
            }
        } else if (mt->majortype == MEDIATYPE_Video) {
            const BITMAPINFOHEADER* b = mt->VideoHeader();
            if (b && list->videoCount < 8 &&
                (mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo ||
                 mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video)) {
                // All four format structures begin with the same rectangles, bit rate and frame
                // time, so these fields are read through VIDEOINFOHEADER.
                const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
                auto& e = list->video[list->videoCount++];
                e.index = int32_t(i);
                e.width = uint16_t(b->biWidth);
                // Top-down bitmaps store a negative height; the absolute value is kept.
                e.height = uint16_t(b->biHeight < 0 ? -b->biHeight : b->biHeight);
                e.bitRate = int32_t(vi->dwBitRate);
                e.frameDuration = int32_t(vi->AvgTimePerFrame & 0xFFFFFFFF);
            }
        } else if (mt->majortype == MEDIATYPE_Audio) {
            if (ids && list->audioCount < 32) {
                auto& e = list->audio[list->audioCount++];
                e.index = int32_t(i);
                e.streamId = uint16_t(sub);
                e.pesId = uint8_t(pes);
                if (const WAVEFORMATEX* wf = mt->WaveFormat()) {
                    // 48000 Hz fits in 16 bits, but 96000 Hz would be stored as 30464. An average
                    // of 24000 bytes per second gives a bit rate of 192000.
                    e.sampleRate = uint16_t(wf->nSamplesPerSec & 0xFFFF);
                    e.channels = wf->nChannels;
                    e.bitRate = int32_t(wf->nAvgBytesPerSec * 8);
                }
            }
        }
        // Reached for every stream whose Info succeeded, so each returned media type is freed
        // exactly once.
        DeleteMediaType(mt);
    }
    return true;
}

bool PlayerGraph::EnableStream(int32_t index, bool enable) {
    if (!splitter_) return false;
    auto ss = splitter_.as<IAMStreamSelect>();
    return ss && SUCCEEDED(ss->Enable(index, enable ? AMSTREAMSELECTENABLE_ENABLE : 0));
}

bool PlayerGraph::SelectStream(int32_t id, bool audio) {
    PreviewStreamList list;
    if (!GetStreams(&list)) return false;
    bool any = false;
    if (audio) {
        // Every matching stream is enabled, not just the first. EnableStream is placed before `||
        // any` so that earlier matches never short-circuit it.
        for (int i = list.audioCount - 1; i >= 0; --i)
            if (StreamMatches(list.audio[i].pesId, list.audio[i].streamId, id))
                any = EnableStream(list.audio[i].index, true) || any;
    } else {
        for (int i = list.subpictureCount - 1; i >= 0; --i)
            if (StreamMatches(list.subpicture[i].pesId, list.subpicture[i].streamId, id))
                any = EnableStream(list.subpicture[i].index, true) || any;
    }
    // The splitter and the decoders hold a few seconds of the old stream; seeking to where the
    // graph is lets the new one be heard (or seen) at once instead.
    double pos = 0;
    // Seeks only when something was enabled and the graph is running or paused.
    if (any && !IsStopped() && GetPositionSeconds(&pos)) SeekToSeconds(pos);
    return any;
}

bool PlayerGraph::SelectAudio(int32_t audioId) {
    return SelectStream(audioId, true);
}

bool PlayerGraph::SelectSubtitle(int32_t subpictureId) {
    return SelectStream(subpictureId, false);
}

bool PlayerGraph::SoundOn() const {
    // False while no audio renderer was found, including when no graph exists.
    return audioRenderer_ && audioRenderer_->SoundOn();
}

void PlayerGraph::DrainEvents() {
    if (!events_) return;
    LONG code;
    LONG_PTR p1, p2;
    bool ended = false;
    // A timeout of 0 makes GetEvent return something other than S_OK once the queue is empty.
    // events_ is checked again on each pass because a slot on graphEvent may have taken the graph
    // apart.
    while (events_ && events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events_->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) ended = true;
        emit graphEvent(long(code));
    }
    // Emitted once per drain, even when several end events were taken.
    if (ended) emit completed();
}

}  // namespace zv::preview

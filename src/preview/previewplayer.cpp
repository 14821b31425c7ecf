#include "preview/previewplayer.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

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
#include "preview/videorenderer.h"
#include "preview/videowidget.h"

namespace zv::preview {

namespace {

// The graph-event message number the player is told with (the window's WM_USER + 20).
constexpr LONG kGraphEventMessage = 0x0400 + 20;

IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir, int k) {
    std::vector<ComPtr<IPin>> pins;
    if (!f || FAILED(f->EnumPins(&pins))) return nullptr;
    for (auto& p : pins) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir && k-- == 0) return p.get();
    }
    return nullptr;
}

// The splitter's output of one stream kind: "Video", "Audio", "Subtitle" (a title without
// audio has no "Audio" pin, and the subpicture pin then comes second).
IPin* SplitterOutput(IBaseFilter* splitter, const wchar_t* name) {
    std::vector<ComPtr<IPin>> pins;
    if (!splitter || FAILED(splitter->EnumPins(&pins))) return nullptr;
    for (auto& p : pins) {
        PIN_INFO info;
        if (SUCCEEDED(p->QueryPinInfo(&info)) && info.dir == PINDIR_OUTPUT && info.achName == name)
            return p.get();
    }
    return nullptr;
}

}  // namespace

bool ParseStreamIds(const QString& name, unsigned* pid, unsigned* pes, unsigned* sub) {
    // The name may hold other brackets before the id group ("Audio - AC3 (5.1) (0000,bd,80)").
    static const QRegularExpression group(
        QStringLiteral("\\(([0-9a-fA-F]{1,4}),([0-9a-fA-F]{1,2}),([0-9a-fA-F]{1,2})\\)"));
    const QRegularExpressionMatch m = group.match(name);
    if (!m.hasMatch()) return false;
    *pid = m.captured(1).toUInt(nullptr, 16);
    *pes = m.captured(2).toUInt(nullptr, 16);
    *sub = m.captured(3).toUInt(nullptr, 16);
    return true;
}

bool StreamMatches(unsigned pes, unsigned sub, int32_t chosenId) {
    if (chosenId < 0) return false;
    if (sub != unsigned(chosenId & 0xFF)) return false;
    return sub != 0 || pes == unsigned((chosenId >> 8) & 0xFF);
}

// The graph's "an event is waiting": a queued call to the player's thread.
class PreviewPlayer::Notify final : public IEventNotifyTarget {
  public:
    explicit Notify(PreviewPlayer* owner) : owner_(owner) {}
    void PostNotify(LONG, LONG_PTR) override {
        QMetaObject::invokeMethod(
            owner_, [o = owner_] { o->DrainEvents(); }, Qt::QueuedConnection);
    }

  private:
    PreviewPlayer* owner_;
};

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent), notify_(std::make_unique<Notify>(this)) {
    RegisterDecoderFilters();
    RegisterPreviewRenderers();
}

PreviewPlayer::~PreviewPlayer() {
    Release();
}

bool PreviewPlayer::Fail(const char* message) {
    alert(message);
    Release();
    return false;
}

bool PreviewPlayer::Create(int32_t dvdHandle, VideoWidget* video) {
    Release();
    handle_ = 0;
    video_ = video;
    MyDVDInfo info{};
    if (!dvdHandle || !MyDVDGetInfo(dvdHandle, &info)) return false;
    handle_ = dvdHandle;
    return true;
}

void PreviewPlayer::Release() {
    if (control_) control_->Stop();
    if (events_) events_->SetNotifyWindow(nullptr, kGraphEventMessage, 0);
    if (video_ && videoRenderer_ && video_->Renderer() == videoRenderer_) video_->Attach(nullptr);
    if (graph_) {
        // Decoder, renderer, splitter and source first, then whatever the render step added.
        for (IBaseFilter* f : {decoder_.get(), renderer_.get(), splitter_.get(), source_.get()})
            if (f) graph_->RemoveFilter(f);
        std::vector<ComPtr<IBaseFilter>> rest;
        graph_->EnumFilters(&rest);
        for (auto& f : rest)
            graph_->RemoveFilter(f.get());
    }
    videoRenderer_ = nullptr;
    audioRenderer_ = nullptr;
    audioRendererRef_ = nullptr;
    decoder_ = renderer_ = splitter_ = source_ = nullptr;
    seeking_ = nullptr;
    events_ = nullptr;
    control_ = nullptr;
    graph_ = nullptr;
    title_ = -1;
    durationMs_ = 0;
}

bool PreviewPlayer::Open(int32_t title, int32_t chapter) {
    Release();
    if (!handle_) return false;
    if (FAILED(CreateFilterGraph(graph_.put())) || !graph_) return Fail("CoCreateInstance error");
    control_ = graph_.as<IMediaControl>();
    events_ = graph_.as<IMediaEventEx>();
    seeking_ = graph_.as<IMediaSeeking>();
    if (!control_ || !events_ || !seeking_) return Fail("IID_IMediaSeeking error");
    // EC_COMPLETE keeps its default handling: the graph passes it on once both renderers have
    // finished, so the end of the sound does not cut off the last pictures.
    events_->SetNotifyWindow(notify_.get(), kGraphEventMessage, 0);

    if (FAILED(CreateVideoRenderer(renderer_.put(), &videoRenderer_)) || !renderer_)
        return Fail("CLSID_VideoMixingRenderer9 error");
    if (FAILED(graph_->AddFilter(renderer_.get(), L"Video Mixing Renderer")))
        return Fail("Add Video Render Filter error");
    if (video_) {
        video_->Clear();
        video_->Attach(videoRenderer_);
    }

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
    if (FAILED(dvd->SetDvdReader(handle_)) || FAILED(dvd->SetArea(title, chapter)))
        return Fail("SetDvdReader error");
    int64_t ms = 0;
    dvd->GetDuration(&ms);

    MyDVDInfo info{};
    if (MyDVDGetInfo(handle_, &info) && title >= 0 && title < info.titleCount) {
        const MyDVDTitleInfo& t = info.titles[title];
        if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTitleInfo(&t);
        if (auto pal = decoder_.as<IMySubpicturePalette>()) pal->SetSubpicturePalette(t.palette);
        // The picture is shown at the title's display aspect, not at its pixel count.
        if (video_)
            t.displayAspect == 3 ? video_->SetDisplayAspect(16, 9) : video_->SetDisplayAspect(4, 3);
    }

    auto connect = [this](IPin* out, IPin* in) {
        if (!out || !in) return false;
        graph_->Disconnect(out);
        graph_->Disconnect(in);
        return SUCCEEDED(graph_->ConnectDirect(out, in, nullptr));
    };
    IPin* out = PinOf(source_.get(), PINDIR_OUTPUT, 0);
    if (!out) return Fail("get source output pin error");
    IPin* in = PinOf(splitter_.get(), PINDIR_INPUT, 0);
    if (!in) return Fail("get splitter input pin error");
    if (!connect(out, in)) {
        Release();
        return false;
    }

    bool any = false;
    if (IPin* video = SplitterOutput(splitter_.get(), L"Video")) {
        if (FAILED(graph_->Connect(video, PinOf(decoder_.get(), PINDIR_INPUT, 0))))
            return Fail("connect splitter and decoder error(video)");
        any = true;
    }
    if (IPin* audio = SplitterOutput(splitter_.get(), L"Audio")) {
        if (FAILED(graph_->Render(audio))) return Fail("render splitter error(audio)");
        any = true;
    }
    if (IPin* sub = SplitterOutput(splitter_.get(), L"Subtitle"))
        if (SUCCEEDED(graph_->Connect(sub, PinOf(decoder_.get(), PINDIR_INPUT, 1)))) any = true;
    if (!any) return Fail("all stream render fail");

    out = PinOf(decoder_.get(), PINDIR_OUTPUT, 0);
    if (!out) return Fail("get decoder output pin error");
    ComPtr<IPin> peer;
    if (FAILED(out->ConnectedTo(peer.put()))) {
        in = PinOf(renderer_.get(), PINDIR_INPUT, 0);
        if (!in) return Fail("get render0 input pin0 error");
        if (!connect(out, in)) {
            Release();
            return false;
        }
    }
    if (ms > 0)
        if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTimeRange(0, ms, ms);

    // The audio renderer the render step added, for SoundOn.
    std::vector<ComPtr<IBaseFilter>> filters;
    graph_->EnumFilters(&filters);
    for (auto& f : filters) {
        CLSID id;
        if (SUCCEEDED(f->GetClassID(&id)) && id == CLSID_PreviewAudioRenderer) {
            audioRendererRef_ = f;
            audioRenderer_ = static_cast<CAudioRenderer*>(f.get());
        }
    }
    title_ = title;
    durationMs_ = ms;
    return true;
}

bool PreviewPlayer::StateIs(OAFilterState wanted) const {
    if (!control_) return false;
    OAFilterState fs = State_Stopped;
    if (FAILED(control_->GetState(10, &fs))) return false;
    return fs == wanted;
}

bool PreviewPlayer::Play() {
    if (!control_) return false;
    if (!StateIs(State_Running)) control_->Run();
    return true;
}

bool PreviewPlayer::Pause() {
    if (!control_) return false;
    if (!StateIs(State_Paused)) control_->Pause();
    return true;
}

bool PreviewPlayer::Stop() {
    if (!control_) return false;
    if (!StateIs(State_Stopped)) control_->Stop();
    return true;
}

bool PreviewPlayer::IsRunning() const {
    return StateIs(State_Running);
}
bool PreviewPlayer::IsPaused() const {
    return StateIs(State_Paused);
}
bool PreviewPlayer::IsStopped() const {
    return StateIs(State_Stopped);
}

bool PreviewPlayer::SeekToSeconds(double seconds) {
    if (!seeking_) return false;
    if (!(seconds > 0)) seconds = 0;  // also NaN
    LONGLONG pos = LONGLONG(std::min(seconds, 1e9) * UNITS);
    return SUCCEEDED(seeking_->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning));
}

bool PreviewPlayer::GetDurationSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetDuration(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool PreviewPlayer::GetPositionSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetCurrentPosition(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool PreviewPlayer::GetStopSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetStopPosition(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool PreviewPlayer::GetStreams(PreviewStreamList* list) const {
    if (!list || !splitter_) return false;
    auto ss = splitter_.as<IAMStreamSelect>();
    DWORD count = 0;
    if (!ss || FAILED(ss->Count(&count))) return false;
    std::memset(list, 0, sizeof *list);
    for (DWORD i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        WCHAR* name = nullptr;
        if (FAILED(ss->Info(LONG(i), &mt, nullptr, nullptr, nullptr, &name, nullptr, nullptr)) ||
            !mt) {
            if (mt) DeleteMediaType(mt);
            CoTaskMemFree(name);
            continue;
        }
        const QString text = name ? QString::fromWCharArray(name) : QString();
        CoTaskMemFree(name);
        unsigned pid = 0, pes = 0, sub = 0;
        const bool ids = ParseStreamIds(text, &pid, &pes, &sub);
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
                const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
                auto& e = list->video[list->videoCount++];
                e.index = int32_t(i);
                e.width = uint16_t(b->biWidth);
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
                    e.sampleRate = uint16_t(wf->nSamplesPerSec & 0xFFFF);
                    e.channels = wf->nChannels;
                    e.bitRate = int32_t(wf->nAvgBytesPerSec * 8);
                }
            }
        }
        DeleteMediaType(mt);
    }
    return true;
}

bool PreviewPlayer::EnableStream(int32_t index, bool enable) {
    if (!splitter_) return false;
    auto ss = splitter_.as<IAMStreamSelect>();
    return ss && SUCCEEDED(ss->Enable(index, enable ? AMSTREAMSELECTENABLE_ENABLE : 0));
}

bool PreviewPlayer::SelectStream(int32_t id, bool audio) {
    PreviewStreamList list;
    if (!GetStreams(&list)) return false;
    bool any = false;
    if (audio) {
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
    if (any && !IsStopped() && GetPositionSeconds(&pos)) SeekToSeconds(pos);
    return any;
}

bool PreviewPlayer::SelectAudio(int32_t audioId) {
    return SelectStream(audioId, true);
}

bool PreviewPlayer::SelectSubtitle(int32_t subpictureId) {
    return SelectStream(subpictureId, false);
}

bool PreviewPlayer::SoundOn() const {
    return audioRenderer_ && audioRenderer_->SoundOn();
}

void PreviewPlayer::DrainEvents() {
    if (!events_) return;
    LONG code;
    LONG_PTR p1, p2;
    bool ended = false;
    while (events_ && events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events_->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) ended = true;
        emit graphEvent(long(code));
    }
    if (ended) emit completed();
}

int PreviewPlayer::SliderValue(double positionSeconds, double durationSeconds) {
    if (!(durationSeconds > 0) || !(positionSeconds > 0)) return 0;
    const double v = std::trunc(positionSeconds * 1000.0 / durationSeconds);
    return int(std::clamp(v, 0.0, 1000.0));
}

double PreviewPlayer::SliderSeconds(int value, double durationSeconds) {
    if (!(durationSeconds > 0)) return 0;
    return durationSeconds * std::clamp(value, 0, 1000) / 1000.0;
}

int PreviewPlayer::TitleFromItemName(const QString& name) {
    static const QRegularExpression number(QStringLiteral("Title_(\\d+)"));
    const QRegularExpressionMatch m = number.match(name);
    if (!m.hasMatch()) return -1;
    const int n = m.captured(1).toInt();
    return n >= 1 ? n - 1 : -1;
}

}  // namespace zv::preview

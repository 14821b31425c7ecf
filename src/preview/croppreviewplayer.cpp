#include "preview/croppreviewplayer.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "decoders/decoderfilters.h"
#include "decoders/mpegvideofilter.h"
#include "demux/mpegsplitter.h"
#include "dvd/dvdreader.h"
#include "dvd/mydvd.h"
#include "filters/audioconv.h"
#include "filters/tee.h"
#include "filters/videoconv.h"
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

// The splitter's output of one stream kind: "Video", "Audio", "Subtitle".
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

// A reference-frame rectangle in pixels of a picture of `picture` size, rounded to the
// nearest pixel.
QRect ReferenceToPicture(const QRect& r, const QSize& picture) {
    const double sx = double(picture.width()) / CropPreviewPlayer::kReferenceWidth;
    const double sy = double(picture.height()) / CropPreviewPlayer::kReferenceHeight;
    const int l = int(std::lround(r.left() * sx)), t = int(std::lround(r.top() * sy));
    const int rr = int(std::lround((r.left() + r.width()) * sx));
    const int b = int(std::lround((r.top() + r.height()) * sy));
    return QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
}

}  // namespace

QSize StretchAspect(const QSize& target, const QRect& source, const QSize& picture) {
    if (target.isEmpty() || source.isEmpty() || picture.isEmpty()) return {};
    // The widget shows a part of the picture at (part width x aspect x picture height) /
    // (picture width x aspect height) : part height; solving for the target's shape gives this.
    int64_t x = int64_t(target.width()) * picture.width() * source.height();
    int64_t y = int64_t(target.height()) * picture.height() * source.width();
    const int64_t g = std::gcd(x, y);
    x /= g;
    y /= g;
    while (x > INT32_MAX || y > INT32_MAX) {
        x = (x + 1) / 2;
        y = (y + 1) / 2;
    }
    return QSize(int(x), int(y));
}

// The graph's "an event is waiting": a queued call to the player's thread.
class CropPreviewPlayer::Notify final : public IEventNotifyTarget {
  public:
    explicit Notify(CropPreviewPlayer* owner) : owner_(owner) {}
    void PostNotify(LONG, LONG_PTR) override {
        QMetaObject::invokeMethod(
            owner_, [o = owner_] { o->DrainEvents(); }, Qt::QueuedConnection);
    }

  private:
    CropPreviewPlayer* owner_;
};

CropPreviewPlayer::CropPreviewPlayer(QObject* parent)
    : QObject(parent), notify_(std::make_unique<Notify>(this)) {
    RegisterDecoderFilters();
    RegisterPreviewRenderers();
}

CropPreviewPlayer::~CropPreviewPlayer() {
    Release();
}

void CropPreviewPlayer::SetTitle(int32_t title, int32_t chapter) {
    title_ = title;
    chapter_ = chapter;
}

bool CropPreviewPlayer::Fail(const char* message) {
    alert(message);
    Release();
    return false;
}

void CropPreviewPlayer::Release() {
    if (control_) control_->Stop();
    if (events_) events_->SetNotifyWindow(nullptr, kGraphEventMessage, 0);
    // No picture may reach a widget from a renderer that is going away.
    VideoWidget* widgets[2] = {sourceWidget_, resultWidget_};
    for (int i = 0; i < 2; ++i)
        if (widgets[i] && videoRenderer_[i] && widgets[i]->Renderer() == videoRenderer_[i])
            widgets[i]->Attach(nullptr);
    if (graph_) {
        std::vector<ComPtr<IBaseFilter>> all;
        graph_->EnumFilters(&all);
        for (auto& f : all)
            graph_->RemoveFilter(f.get());
    }
    videoRenderer_[0] = videoRenderer_[1] = nullptr;
    renderer_[0] = renderer_[1] = nullptr;
    audioRenderer_ = nullptr;
    audioRendererRef_ = nullptr;
    source_ = splitter_ = decoder_ = tee_ = sourceConv_ = resultConv_ = audioConv_ = nullptr;
    seeking_ = nullptr;
    events_ = nullptr;
    control_ = nullptr;
    graph_ = nullptr;
    durationMs_ = 0;
}

void CropPreviewPlayer::SetViews(VideoWidget* source, VideoWidget* result) {
    sourceWidget_ = source;
    resultWidget_ = result;
    if (sourceWidget_) sourceWidget_->SetCropOverlay(crop_);
    UpdateResultWidget();
}

bool CropPreviewPlayer::Create(int32_t dvdHandle, VideoWidget* source, VideoWidget* result) {
    Release();
    handle_ = 0;
    SetViews(source, result);
    MyDVDInfo info{};
    if (!dvdHandle || !MyDVDGetInfo(dvdHandle, &info)) return false;
    handle_ = dvdHandle;
    const MyDVDTitleInfo* t =
        (title_ >= 0 && title_ < info.titleCount) ? &info.titles[title_] : nullptr;
    displayAspect_ = (t && t->displayAspect == 3) ? QSize(16, 9) : QSize(4, 3);
    pictureSize_ = (t && t->pictureWidth > 0 && t->pictureHeight > 0)
                       ? QSize(t->pictureWidth, t->pictureHeight)
                       : QSize(kReferenceWidth, kReferenceHeight);

    if (FAILED(CreateFilterGraph(graph_.put())) || !graph_) {
        graph_ = nullptr;
        return false;
    }
    control_ = graph_.as<IMediaControl>();
    events_ = graph_.as<IMediaEventEx>();
    seeking_ = graph_.as<IMediaSeeking>();
    if (events_) events_->SetNotifyWindow(notify_.get(), kGraphEventMessage, 0);

    const int branches = result ? 2 : 1;
    for (int i = 0; i < branches; ++i) {
        if (FAILED(CreateVideoRenderer(renderer_[i].put(), &videoRenderer_[i])) || !renderer_[i] ||
            FAILED(graph_->AddFilter(renderer_[i].get(), i == 0 ? L"Video Mixing Renderer"
                                                                : L"Video Mixing Renderer 1"))) {
            Release();
            return false;
        }
    }
    for (int i = 0; i < branches; ++i) {
        VideoWidget* w = i == 0 ? source : result;
        if (!w) continue;
        w->Clear();
        w->Attach(videoRenderer_[i]);
    }

    // Source chain.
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
    if (FAILED(dvd->SetDvdReader(handle_)) || FAILED(dvd->SetArea(title_, chapter_)))
        return Fail("SetDvdReader error");
    int64_t ms = 0;
    dvd->GetDuration(&ms);
    if (t) {
        if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTitleInfo(t);
        if (auto pal = decoder_.as<IMySubpicturePalette>()) pal->SetSubpicturePalette(t->palette);
    }
    if (ms > 0)
        if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTimeRange(0, ms, ms);

    auto direct = [this](IPin* out, IPin* in) {
        return out && in && SUCCEEDED(graph_->ConnectDirect(out, in, nullptr));
    };
    IPin* out = PinOf(source_.get(), PINDIR_OUTPUT, 0);
    if (!out) return Fail("get source output pin error");
    IPin* in = PinOf(splitter_.get(), PINDIR_INPUT, 0);
    if (!in) return Fail("get splitter input pin error");
    if (!direct(out, in)) {
        Release();
        return false;
    }
    if (IPin* video = SplitterOutput(splitter_.get(), L"Video")) {
        if (!direct(video, PinOf(decoder_.get(), PINDIR_INPUT, 0)))
            return Fail("connect splitter and decoder error(video)");
    }
    if (IPin* audio = SplitterOutput(splitter_.get(), L"Audio")) {
        if (FAILED(CreateMyAudioConveFilter(audioConv_.put())) || !audioConv_)
            return Fail("CLSID_MyAudioConver error");
        graph_->AddFilter(audioConv_.get(), L"AudioConver");
        // The render step takes the filters already in the graph first: audio decoder →
        // AudioConver → audio renderer.
        if (FAILED(graph_->Render(audio))) return Fail("render splitter error(audio)");
    }
    if (IPin* sub = SplitterOutput(splitter_.get(), L"Subtitle"))
        direct(sub, PinOf(decoder_.get(), PINDIR_INPUT, 1));

    if (FAILED(CreateMyTeeFilter(tee_.put())) || !tee_) return Fail("Create Tee error");
    graph_->AddFilter(tee_.get(), L"Tee");
    out = PinOf(decoder_.get(), PINDIR_OUTPUT, 0);
    if (!out) return Fail("get decoder output pin error");
    in = PinOf(tee_.get(), PINDIR_INPUT, 0);
    if (!in) return Fail("get tee input pin error");
    if (!direct(out, in)) return Fail("connect decoder and tee error");

    struct Branch {
        ComPtr<IBaseFilter>* conv;
        const wchar_t* name;
        const char *create, *teeOut, *convIn, *connectIn, *convOut, *renderIn, *connectOut;
    };
    const Branch plan[2] = {
        {&sourceConv_, L"VideoConver0", "CLSID_MyVideoConver0 error", "get tee output pin0 error",
         "get video conver0 input pin error", "connect tee output0 to videoconver0 error",
         "get video conver0 output pin error", "get render0 input pin0 error",
         "connect videoconver0 output0 to render0 error"},
        {&resultConv_, L"VideoConver", "CLSID_MyVideoConver error", "get tee output pin1 error",
         "get video conver input pin error", "connect tee to video conver error",
         "get video conver output pin error", "get render input pin1 error",
         "connect tee output1 to render1 error"},
    };
    for (int i = 0; i < branches; ++i) {
        const Branch& b = plan[i];
        if (FAILED(CreateMyVideoConveFilter(b.conv->put())) || !*b.conv) return Fail(b.create);
        graph_->AddFilter(b.conv->get(), b.name);
        out = PinOf(tee_.get(), PINDIR_OUTPUT, i);
        if (!out) return Fail(b.teeOut);
        in = PinOf(b.conv->get(), PINDIR_INPUT, 0);
        if (!in) return Fail(b.convIn);
        if (!direct(out, in)) return Fail(b.connectIn);
        out = PinOf(b.conv->get(), PINDIR_OUTPUT, 0);
        if (!out) return Fail(b.convOut);
        in = PinOf(renderer_[i].get(), PINDIR_INPUT, 0);
        if (!in) return Fail(b.renderIn);
        if (!direct(out, in)) return Fail(b.connectOut);
    }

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
    durationMs_ = ms;

    if (source) source->SetDisplayAspect(displayAspect_.width(), displayAspect_.height());
    ShowCropRect(crop_);
    return true;
}

QRect CropPreviewPlayer::ShowCropRect(const QRect& reference) {
    const QRect used =
        reference.normalized().intersected(QRect(0, 0, kReferenceWidth, kReferenceHeight));
    if (used.isEmpty()) return {};
    crop_ = used;
    if (sourceWidget_) sourceWidget_->SetCropOverlay(crop_);
    UpdateResultWidget();
    return crop_;
}

void CropPreviewPlayer::SetResultRect(const QRect& r) {
    resultRect_ = r;
    UpdateResultWidget();
}

void CropPreviewPlayer::SetResultAspectMode(int mode) {
    aspectMode_ = mode == kLetterbox ? kLetterbox : kStretch;
    UpdateResultWidget();
}

void CropPreviewPlayer::UpdateResultWidget() {
    if (!resultWidget_) return;
    if (resultRect_.isEmpty()) {
        resultWidget_->hide();
        return;
    }
    resultWidget_->setGeometry(resultRect_);
    resultWidget_->show();
    const QRect src = ReferenceToPicture(crop_, pictureSize_);
    resultWidget_->SetSourceRect(src);
    if (aspectMode_ == kLetterbox) {
        resultWidget_->SetDisplayAspect(displayAspect_.width(), displayAspect_.height());
    } else {
        const QSize a = StretchAspect(resultRect_.size(), src, pictureSize_);
        resultWidget_->SetDisplayAspect(a.width(), a.height());
    }
}

bool CropPreviewPlayer::SetSaturation(int32_t v) {
    if (!resultConv_) return false;
    auto f = resultConv_.as<IMyVideoConvFilter>();
    if (!f) {
        alert("IID_IMyVideoConvFilter error");
        return false;
    }
    return SUCCEEDED(f->SetSaturation(v));
}

bool CropPreviewPlayer::SetHue(int32_t v) {
    if (!resultConv_) return false;
    auto f = resultConv_.as<IMyVideoConvFilter>();
    if (!f) {
        alert("IID_IMyVideoConvFilter error");
        return false;
    }
    return SUCCEEDED(f->SetHue(v));
}

bool CropPreviewPlayer::SetBrightness(int32_t v) {
    if (!resultConv_) return false;
    auto f = resultConv_.as<IMyVideoConvFilter>();
    if (!f) {
        alert("IID_IMyVideoConvFilter error");
        return false;
    }
    return SUCCEEDED(f->SetBrightness(v));
}

bool CropPreviewPlayer::SetVolume(int32_t v) {
    if (!audioConv_) return false;
    auto f = audioConv_.as<IMyAudioConvFilter>();
    if (!f) {
        alert("IID_IMyAudioConvFilter error");
        return false;
    }
    return SUCCEEDED(f->SetVolume(v));
}

bool CropPreviewPlayer::StateIs(OAFilterState wanted) const {
    if (!control_) return false;
    OAFilterState fs = State_Stopped;
    if (FAILED(control_->GetState(10, &fs))) return false;
    return fs == wanted;
}

bool CropPreviewPlayer::Play() {
    if (!control_) return false;
    if (!StateIs(State_Running)) control_->Run();
    return true;
}

bool CropPreviewPlayer::Pause() {
    if (!control_) return false;
    if (!StateIs(State_Paused)) control_->Pause();
    return true;
}

bool CropPreviewPlayer::Stop() {
    if (!control_) return false;
    if (!StateIs(State_Stopped)) control_->Stop();
    return true;
}

bool CropPreviewPlayer::IsRunning() const {
    return StateIs(State_Running);
}
bool CropPreviewPlayer::IsPaused() const {
    return StateIs(State_Paused);
}
bool CropPreviewPlayer::IsStopped() const {
    return StateIs(State_Stopped);
}

bool CropPreviewPlayer::SeekToSeconds(double seconds) {
    if (!seeking_) return false;
    if (!(seconds > 0)) seconds = 0;  // also NaN
    LONGLONG pos = LONGLONG(std::min(seconds, 1e9) * UNITS);
    return SUCCEEDED(seeking_->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning));
}

bool CropPreviewPlayer::GetDurationSeconds(double* seconds) const {
    if (!seconds || !seeking_) return false;
    LONGLONG t = 0;
    if (SUCCEEDED(seeking_->GetDuration(&t)) && t > 0) {
        *seconds = double(t) / UNITS;
        return true;
    }
    if (durationMs_ <= 0) return false;
    *seconds = double(durationMs_) / 1000.0;
    return true;
}

bool CropPreviewPlayer::GetPositionSeconds(double* seconds) const {
    LONGLONG t = 0;
    if (!seconds || !seeking_ || FAILED(seeking_->GetCurrentPosition(&t))) return false;
    *seconds = double(t) / UNITS;
    return true;
}

bool CropPreviewPlayer::GetStreams(PreviewStreamList* list) const {
    if (!list || !splitter_) return false;
    auto ss = splitter_.as<IAMStreamSelect>();
    DWORD count = 0;
    if (!ss || FAILED(ss->Count(&count))) return false;
    *list = PreviewStreamList{};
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
            if (b && list->videoCount < 8) {
                auto& e = list->video[list->videoCount++];
                e.index = int32_t(i);
                e.width = uint16_t(b->biWidth);
                e.height = uint16_t(b->biHeight < 0 ? -b->biHeight : b->biHeight);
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

bool CropPreviewPlayer::EnableStream(int32_t index, bool enable) {
    if (!splitter_) return false;
    auto ss = splitter_.as<IAMStreamSelect>();
    return ss && SUCCEEDED(ss->Enable(index, enable ? AMSTREAMSELECTENABLE_ENABLE : 0));
}

bool CropPreviewPlayer::SelectStream(int32_t id, bool audio) {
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
    double pos = 0;
    if (any && !IsStopped() && GetPositionSeconds(&pos)) SeekToSeconds(pos);
    return any;
}

bool CropPreviewPlayer::SelectAudio(int32_t audioId) {
    return SelectStream(audioId, true);
}

bool CropPreviewPlayer::SelectSubtitle(int32_t subpictureId) {
    return SelectStream(subpictureId, false);
}

bool CropPreviewPlayer::SoundOn() const {
    return audioRenderer_ && audioRenderer_->SoundOn();
}

void CropPreviewPlayer::DrainEvents() {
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

}  // namespace zv::preview

/*
 * Plays one title of a borrowed DVD handle into a single video widget. Create only checks the
 * handle and keeps the widget; Open then builds a fresh graph for a title: renderer first, then
 * the source chain, the splitter's outputs to the decoder or the render step, and the decoder to
 * the renderer. Release, which Create, Open and the destructor also call, detaches the widget and
 * takes the graph apart. Static helpers map between seconds and a 0–1000 slider and read a title
 * number from an item name.
 */
#include "preview/previewplayer.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "dvd/mydvd.h"
#include "media/graph.h"
#include "preview/videorenderer.h"
#include "preview/videowidget.h"

namespace zv::preview {

PreviewPlayer::PreviewPlayer(QObject* parent) : PlayerGraph(parent) {}

PreviewPlayer::~PreviewPlayer() {
    Release();
}

bool PreviewPlayer::Create(int32_t dvdHandle, VideoWidget* video) {
    Release();
    // Cleared before the check, so after a rejected handle Open refuses to build.
    handle_ = 0;
    video_ = video;
    MyDVDInfo info{};
    if (!dvdHandle || !MyDVDGetInfo(dvdHandle, &info)) return false;
    handle_ = dvdHandle;
    return true;
}

void PreviewPlayer::Release() {
    StopGraph();
    // Detaches only while the widget still shows this player's renderer, so a widget that has
    // since been given to another renderer keeps it.
    if (video_ && videoRenderer_ && video_->Renderer() == videoRenderer_) video_->Attach(nullptr);
    // Decoder, renderer, splitter and source first, then whatever the render step added.
    ReleaseGraph({decoder_.get(), renderer_.get(), splitter_.get(), source_.get()});
    videoRenderer_ = nullptr;
    renderer_ = nullptr;
    // -1 marks that no title is open.
    title_ = -1;
}

bool PreviewPlayer::Open(int32_t title, int32_t chapter) {
    Release();
    if (!handle_) return false;
    // EC_COMPLETE keeps its default handling: the graph passes it on once both renderers have
    // finished, so the end of the sound does not cut off the last pictures.
    if (!NewGraph()) return Fail("CoCreateInstance error");
    // All three interfaces are required here; a missing one fails the whole Open.
    if (!control_ || !events_ || !seeking_) return Fail("IID_IMediaSeeking error");

    if (FAILED(CreateVideoRenderer(renderer_.put(), &videoRenderer_)) || !renderer_)
        return Fail("CLSID_VideoMixingRenderer9 error");
    if (FAILED(graph_->AddFilter(renderer_.get(), L"Video Mixing Renderer")))
        return Fail("Add Video Render Filter error");
    if (video_) {
        video_->Clear();
        video_->Attach(videoRenderer_);
    }

    int64_t ms = 0;
    if (!AddSourceChain(title, chapter, &ms)) return false;
    MyDVDInfo info{};
    // An out-of-range title skips the title info; the splitter, decoder and widget then keep their
    // previous settings. A display aspect code of 3 selects 16:9, and any other value selects 4:3.
    if (MyDVDGetInfo(handle_, &info) && title >= 0 && title < info.titleCount) {
        const MyDVDTitleInfo& t = info.titles[title];
        ApplyTitleInfo(t);
        // The picture is shown at the title's display aspect, not at its pixel count.
        if (video_)
            t.displayAspect == 3 ? video_->SetDisplayAspect(16, 9) : video_->SetDisplayAspect(4, 3);
    }

    // Both pins are disconnected first so that any earlier link is replaced. ConnectDirect is
    // given no media type and inserts no filters in between.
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
    // A video or audio link that fails aborts Open, while a failed subtitle link is ignored. Open
    // needs at least one of the three streams to connect.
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
    // The decoder's output is joined directly to the renderer only if it is still unconnected
    // after the splitter links.
    if (FAILED(out->ConnectedTo(peer.put()))) {
        in = PinOf(renderer_.get(), PINDIR_INPUT, 0);
        if (!in) return Fail("get render0 input pin0 error");
        if (!connect(out, in)) {
            Release();
            return false;
        }
    }
    SetTimeRange(ms);
    FindAudioRenderer();
    // Set last, so a failed Open leaves title_ at -1 and the duration at 0.
    title_ = title;
    durationMs_ = ms;
    return true;
}

int PreviewPlayer::SliderValue(double positionSeconds, double durationSeconds) {
    if (!(durationSeconds > 0) || !(positionSeconds > 0)) return 0;
    // 90 s into 3600 s gives trunc(25.0) = 25. A non-positive or NaN time gives 0.
    const double v = std::trunc(positionSeconds * 1000.0 / durationSeconds);
    return int(std::clamp(v, 0.0, 1000.0));
}

double PreviewPlayer::SliderSeconds(int value, double durationSeconds) {
    if (!(durationSeconds > 0)) return 0;
    // A slider value of 250 on a 3600 s title gives 900 s; the value is clamped to 0–1000 first.
    return durationSeconds * std::clamp(value, 0, 1000) / 1000.0;
}

int PreviewPlayer::TitleFromItemName(const QString& name) {
    static const QRegularExpression number(QStringLiteral("Title_(\\d+)"));
    const QRegularExpressionMatch m = number.match(name);
    if (!m.hasMatch()) return -1;
    const int n = m.captured(1).toInt();
    // "Title_3" gives 2. "Title_0", and digits too large for toInt (which then returns 0), both
    // give -1.
    return n >= 1 ? n - 1 : -1;
}

}  // namespace zv::preview

/*
 * Builds and drives a DVD preview graph for choosing a crop. The source feeds a splitter; video
 * goes through the decoder into a tee whose outputs each pass a video converter into one or two
 * video renderers shown in the source and result widgets, and audio is rendered through an audio
 * converter. The crop is kept in reference-frame coordinates: the source widget draws it as an
 * overlay, while the result widget shows that part of the picture, mapped to picture pixels, at
 * the result rectangle in letterbox or stretch shape. Colour and volume setters reach the
 * converters through their own interfaces.
 */
#include "preview/croppreviewplayer.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "dvd/mydvd.h"
#include "filters/audioconv.h"
#include "filters/tee.h"
#include "filters/videoconv.h"
#include "media/graph.h"
#include "media/log.h"
#include "preview/videorenderer.h"
#include "preview/videowidget.h"

namespace zv::preview {

namespace {

// A reference-frame rectangle in pixels of a picture of `picture` size, rounded to the
// nearest pixel.
QRect ReferenceToPicture(const QRect& r, const QSize& picture) {
    // Edges are scaled and rounded one by one and the size taken from them, so rects that touch in
    // the reference frame still touch in the picture; QRect's corner form is inclusive, hence the
    // -1. Example: scale 0.5, left 3, width 5 gives edges 2 and 4, width 2.
    const double sx = double(picture.width()) / CropPreviewPlayer::kReferenceWidth;
    const double sy = double(picture.height()) / CropPreviewPlayer::kReferenceHeight;
    const int l = int(std::lround(r.left() * sx)), t = int(std::lround(r.top() * sy));
    const int rr = int(std::lround((r.left() + r.width()) * sx));
    const int b = int(std::lround((r.top() + r.height()) * sy));
    return QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
}

}  // namespace

QSize StretchAspect(const QSize& target, const QRect& source, const QSize& picture) {
    // Any empty size gives an empty QSize.
    if (target.isEmpty() || source.isEmpty() || picture.isEmpty()) return {};
    // The widget shows a part of the picture at (part width x aspect x picture height) /
    // (picture width x aspect height) : part height; solving for the target's shape gives this.
    int64_t x = int64_t(target.width()) * picture.width() * source.height();
    int64_t y = int64_t(target.height()) * picture.height() * source.width();
    // Example: a 400x300 target showing the whole of a 720x576 picture gives 400*720*576 :
    // 300*576*720, which the gcd reduces to 4:3.
    const int64_t g = std::gcd(x, y);
    x /= g;
    y /= g;
    // Halving both, rounded up, until each fits an int keeps the ratio nearly the same and never
    // reaches 0.
    while (x > INT32_MAX || y > INT32_MAX) {
        x = (x + 1) / 2;
        y = (y + 1) / 2;
    }
    return QSize(int(x), int(y));
}

CropPreviewPlayer::CropPreviewPlayer(QObject* parent) : PlayerGraph(parent) {}

CropPreviewPlayer::~CropPreviewPlayer() {
    // The destructor tears the graph down through the same path a rebuild uses.
    Release();
}

void CropPreviewPlayer::SetTitle(int32_t title, int32_t chapter) {
    title_ = title;
    chapter_ = chapter;
}

void CropPreviewPlayer::Release() {
    StopGraph();
    // No picture may reach a widget from a renderer that is going away.
    VideoWidget* widgets[2] = {sourceWidget_, resultWidget_};
    // A widget is detached only while it still shows this player's renderer; one attached
    // elsewhere is left as it is.
    for (int i = 0; i < 2; ++i)
        if (widgets[i] && videoRenderer_[i] && widgets[i]->Renderer() == videoRenderer_[i])
            widgets[i]->Attach(nullptr);
    // All filter pointers are cleared after the graph is released, so the setters below see null
    // and return false.
    ReleaseGraph({});
    videoRenderer_[0] = videoRenderer_[1] = nullptr;
    renderer_[0] = renderer_[1] = nullptr;
    tee_ = sourceConv_ = resultConv_ = audioConv_ = nullptr;
}

void CropPreviewPlayer::SetViews(VideoWidget* source, VideoWidget* result) {
    sourceWidget_ = source;
    resultWidget_ = result;
    // New widgets get the current crop overlay and result layout at once, before any graph exists.
    if (sourceWidget_) sourceWidget_->SetCropOverlay(crop_);
    UpdateResultWidget();
}

bool CropPreviewPlayer::Create(int32_t dvdHandle, VideoWidget* source, VideoWidget* result) {
    Release();
    handle_ = 0;
    SetViews(source, result);
    MyDVDInfo info{};
    // A handle of 0 or unreadable info fails before any graph is built, with handle_ left 0.
    if (!dvdHandle || !MyDVDGetInfo(dvdHandle, &info)) return false;
    handle_ = dvdHandle;
    // An out-of-range title leaves t null: the aspect falls back to 4:3 and the picture size to
    // the reference size. A displayAspect of 3 selects 16:9, any other 4:3.
    const MyDVDTitleInfo* t =
        (title_ >= 0 && title_ < info.titleCount) ? &info.titles[title_] : nullptr;
    displayAspect_ = (t && t->displayAspect == 3) ? QSize(16, 9) : QSize(4, 3);
    pictureSize_ = (t && t->pictureWidth > 0 && t->pictureHeight > 0)
                       ? QSize(t->pictureWidth, t->pictureHeight)
                       : QSize(kReferenceWidth, kReferenceHeight);

    if (!NewGraph()) return false;

    // Without a result widget only the source branch is built, so resultConv_ stays null and the
    // colour setters return false.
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
        // Each widget is cleared of an old picture and attached to its renderer before the graph
        // is connected.
        w->Clear();
        w->Attach(videoRenderer_[i]);
    }

    int64_t ms = 0;
    if (!AddSourceChain(title_, chapter_, &ms)) return false;
    if (t) ApplyTitleInfo(*t);
    SetTimeRange(ms);

    // Pins are joined directly with no media type given, so no intermediate filter is inserted; a
    // null pin counts as failure.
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
    // Video and audio are optional: a splitter without that output skips the step.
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
    // The subtitle connection's result is not checked.
    if (IPin* sub = SplitterOutput(splitter_.get(), L"Subtitle"))
        direct(sub, PinOf(decoder_.get(), PINDIR_INPUT, 1));

    if (FAILED(CreateMyTeeFilter(tee_.put())) || !tee_) return Fail("Create Tee error");
    graph_->AddFilter(tee_.get(), L"Tee");
    // The tee takes the decoder's video output; tee output i feeds branch i.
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
    // Branch 0 ends in the source renderer and branch 1 in the result renderer; the strings are
    // the messages Fail gets at each step.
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

    // The audio renderer is looked for once the audio path is built, and durationMs_ keeps the
    // source chain's length for GetDurationSeconds.
    FindAudioRenderer();
    durationMs_ = ms;

    if (source) source->SetDisplayAspect(displayAspect_.width(), displayAspect_.height());
    // Re-applies the kept crop so the new graph's widgets show it.
    ShowCropRect(crop_);
    return true;
}

QRect CropPreviewPlayer::ShowCropRect(const QRect& reference) {
    // The rect is normalized and clipped to the reference frame; a result with no area is refused,
    // leaving crop_ and the widgets unchanged and returning an empty QRect.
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
    // Any value other than kLetterbox means stretch.
    aspectMode_ = mode == kLetterbox ? kLetterbox : kStretch;
    UpdateResultWidget();
}

void CropPreviewPlayer::UpdateResultWidget() {
    if (!resultWidget_) return;
    // An empty result rectangle hides the widget.
    if (resultRect_.isEmpty()) {
        resultWidget_->hide();
        return;
    }
    resultWidget_->setGeometry(resultRect_);
    resultWidget_->show();
    const QRect src = ReferenceToPicture(crop_, pictureSize_);
    resultWidget_->SetSourceRect(src);
    // Letterbox keeps the DVD's display aspect; stretch gives the shape for which the cropped part
    // exactly fills resultRect_.
    if (aspectMode_ == kLetterbox) {
        resultWidget_->SetDisplayAspect(displayAspect_.width(), displayAspect_.height());
    } else {
        const QSize a = StretchAspect(resultRect_.size(), src, pictureSize_);
        resultWidget_->SetDisplayAspect(a.width(), a.height());
    }
}

bool CropPreviewPlayer::SetSaturation(int32_t v) {
    // resultConv_ is null until Create builds the result branch.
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
    // audioConv_ exists only when the splitter had an audio output.
    if (!audioConv_) return false;
    auto f = audioConv_.as<IMyAudioConvFilter>();
    if (!f) {
        alert("IID_IMyAudioConvFilter error");
        return false;
    }
    return SUCCEEDED(f->SetVolume(v));
}

bool CropPreviewPlayer::GetDurationSeconds(double* seconds) const {
    if (!seconds || !seeking_) return false;
    double graph = 0;
    // The graph's own duration wins when positive; otherwise the length found while building the
    // source chain, in milliseconds, is used. Both need seeking_.
    if (PlayerGraph::GetDurationSeconds(&graph) && graph > 0) {
        *seconds = graph;
        return true;
    }
    if (durationMs_ <= 0) return false;
    *seconds = double(durationMs_) / 1000.0;
    return true;
}

}  // namespace zv::preview

// The edit dialog's preview player: plays one title of the loaded disc twice, side by side. The
// decoded pictures are split by the tee into two branches, each through its own video
// conversion filter into its own renderer and widget:
//
//   "Reader" → "Splitter" → "Decoder" → "Tee" ─ Output0 → "VideoConver0" → renderer 0 (source)
//                                             └ Output1 → "VideoConver"  → renderer 1 (result)
//   splitter audio → audio decoder → "AudioConver" → audio renderer (the graph's clock)
//
// The source widget shows the whole picture with the crop rectangle drawn over it. The result
// widget shows the cropped part, placed where the dialog puts the widget (the zoom mode's
// rectangle), after the picture adjustments of the result branch's conversion filter
// (brightness, hue, saturation); the volume goes to the audio conversion filter. The
// conversion filters keep the whole frame (no crop, no rescale): the crop is the result
// widget's source rectangle, so it can change while the title plays.
//
// A DVD handle serves one graph at a time: Release (or the next Create) takes the graph apart,
// and the main window releases its own player before this one is built.
//
// Everything here runs on the user-interface thread. Pictures reach the widgets through the
// renderers' queued calls; graph events arrive by a queued call on this object's thread.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>

#include "media/com.h"
#include "media/interfaces.h"
#include "preview/playergraph.h"

namespace zv::preview {

class CVideoRenderer;
class VideoWidget;

class CropPreviewPlayer : public PlayerGraph {
    Q_OBJECT
  public:
    // The reference frame the crop rectangle is given in, whatever the title's picture size.
    static constexpr int kReferenceWidth = 720;
    static constexpr int kReferenceHeight = 480;
    // SetResultAspectMode values.
    static constexpr int kStretch = 0;
    static constexpr int kLetterbox = 1;

    explicit CropPreviewPlayer(QObject* parent = nullptr);
    ~CropPreviewPlayer() override;

    // The title (0-based) and chapter (-1 for the whole title) the next Create plays.
    void SetTitle(int32_t title, int32_t chapter = -1);

    // The widgets of the two panes (either may be null). Crop and result rectangle reach them
    // from then on, also while no graph exists.
    void SetViews(VideoWidget* source, VideoWidget* result);
    // Builds the graph on the borrowed DVD handle: the source branch into `source`, the result
    // branch into `result` (null: no result branch). Failures are shown with alert() as the
    // steps name them; false then and no graph remains. The crop starts as the whole frame.
    bool Create(int32_t dvdHandle, VideoWidget* source, VideoWidget* result);
    // Takes the graph apart (stopped first); the DVD handle is then free for another graph.
    void Release() override;

    // Transport, seeking, position, the streams and SoundOn: see PlayerGraph. The duration
    // falls back to the title's own.
    bool GetDurationSeconds(double* seconds) const override;

    // Shows `reference` (720 x 480 frame) as the crop: clipped to the frame, drawn over the
    // source picture and made the result's source rectangle (also before Create and after a
    // failed one: the widgets keep it for the next graph). Returns the rectangle used; an
    // empty one (a request outside the frame) changes nothing.
    QRect ShowCropRect(const QRect& reference);
    QRect CropSourceRect() const { return crop_; }
    // Where the result picture goes, in the coordinates of the result widget's parent.
    void SetResultRect(const QRect& r);
    QRect ResultRect() const { return resultRect_; }
    // kLetterbox: the crop keeps its display shape inside the result rectangle; kStretch: it
    // fills the rectangle.
    void SetResultAspectMode(int mode);
    int ResultAspectMode() const { return aspectMode_; }

    // Picture adjustments of the result branch and the sound's volume, applied from the next
    // picture (sample). False without a graph; a filter that lacks its interface is reported
    // ("IID_IMyVideoConvFilter error", "IID_IMyAudioConvFilter error").
    bool SetSaturation(int32_t v);
    bool SetHue(int32_t v);
    bool SetBrightness(int32_t v);
    bool SetVolume(int32_t v);

    // The title's display aspect (4:3 or 16:9) and stored picture size, from the disc's
    // description; valid once Create succeeded (4:3 and 720 x 480 before).
    QSize DisplayAspect() const { return displayAspect_; }
    QSize PictureSize() const { return pictureSize_; }
    int32_t Title() const { return title_; }

  private:
    // Applies crop, rectangle and aspect mode to the result widget.
    void UpdateResultWidget();

    int32_t title_ = 0;
    int32_t chapter_ = -1;
    QSize displayAspect_{4, 3};
    QSize pictureSize_{kReferenceWidth, kReferenceHeight};

    VideoWidget* sourceWidget_ = nullptr;
    VideoWidget* resultWidget_ = nullptr;
    QRect crop_{0, 0, kReferenceWidth, kReferenceHeight};
    QRect resultRect_;
    int aspectMode_ = kStretch;

    ComPtr<IBaseFilter> tee_, sourceConv_, resultConv_, audioConv_;
    ComPtr<IBaseFilter> renderer_[2];
    CVideoRenderer* videoRenderer_[2] = {nullptr, nullptr};
};

// The result widget's display aspect that makes `source` (a part of a picture of `picture`
// pixels) fill a rectangle of `target` exactly, whatever the picture's pixel shape. Invalid
// for empty sizes.
QSize StretchAspect(const QSize& target, const QRect& source, const QSize& picture);

}  // namespace zv::preview

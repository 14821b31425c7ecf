// The preview's picture: a widget that paints the video renderer's latest image into its
// rectangle at the title's display aspect, letterboxed with a black border, optionally from a
// source rectangle of the picture, and optionally with the crop rectangle drawn over it.
//
// The renderer tells the widget of a new image by a queued call on the widget's thread (at most
// one pending); the widget then takes the newest image and repaints. Everything here runs on
// the user-interface thread.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include "media/com.h"
#include "media/interfaces.h"

namespace zv::preview {

class CVideoRenderer;

class VideoWidget : public QWidget {
    Q_OBJECT
  public:
    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    // Shows the pictures of `renderer` (null detaches). The widget keeps a reference to it.
    void Attach(CVideoRenderer* renderer);
    CVideoRenderer* Renderer() const { return renderer_; }

    // The picture's display aspect, e.g. 4:3 or 16:9 (a DVD's 720 x 480 pixels are not
    // square). 0:0 takes the aspect the decoder states, else the image's pixel size.
    void SetDisplayAspect(int x, int y);
    QSize DisplayAspect() const { return aspect_; }
    // The part of the picture shown, in image pixels; an empty rectangle shows all of it.
    void SetSourceRect(const QRect& r);
    // Draws the crop rectangle, given in the 720 x 480 reference frame, over the picture
    // (dashed yellow outline with eight handles); an empty rectangle draws nothing.
    void SetCropOverlay(const QRect& referenceRect);

    // The image on show (null before the first picture or after Clear).
    QImage CurrentImage() const { return image_; }
    // Where the picture goes inside the widget, letterboxed (empty without a picture).
    QRect VideoRect() const;
    // Forgets the image; the widget shows black.
    void Clear();
    // Images received since creation.
    long ImagesReceived() const { return received_; }

  signals:
    void imageChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void TakeImage();
    QSize EffectiveAspect() const;

    ComPtr<IBaseFilter> rendererRef_;
    CVideoRenderer* renderer_ = nullptr;
    QImage image_;
    QSize aspect_;
    QRect source_;
    QRect crop_;
    long received_ = 0;
};

// The largest rectangle of aspect `aspect` centred in `area` (all of `area` for an invalid
// aspect).
QRect LetterboxRect(const QRect& area, const QSize& aspect);

}  // namespace zv::preview

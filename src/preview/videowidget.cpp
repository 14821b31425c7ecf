/*
 * Shows the renderer's newest image scaled into a letterboxed rectangle, optionally cut to a
 * source rectangle, with a crop outline drawn on top. Attach registers TakeImage as the renderer's
 * queued callback. TakeImage pulls the image, which lets the renderer post its next call, and asks
 * for a repaint. paintEvent takes its destination from VideoRect, which feeds EffectiveAspect into
 * LetterboxRect, so the picture and the crop overlay share one rectangle.
 */
#include "preview/videowidget.h"

#include <QPainter>
#include <QPen>
#include <cmath>

#include "preview/videorenderer.h"

namespace zv::preview {

QRect LetterboxRect(const QRect& area, const QSize& aspect) {
    if (aspect.width() <= 0 || aspect.height() <= 0 || area.isEmpty()) return area;
    const double want = double(aspect.width()) / aspect.height();
    int w = area.width(), h = area.height();
    // Example: area 800 x 450 with aspect 4:3 gives 1.78 > 1.33, so w = lround(450 * 1.333) = 600
    // and the picture starts 100 pixels in from the left.
    if (double(w) / h > want)
        w = int(std::lround(h * want));  // bars left and right
    else
        h = int(std::lround(w / want));  // bars above and below
    return QRect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

VideoWidget::~VideoWidget() {
    Attach(nullptr);
}

void VideoWidget::Attach(CVideoRenderer* renderer) {
    // The old renderer is detached before the pointer changes, so it posts no further calls to
    // this widget.
    if (renderer_) renderer_->SetImageTarget(nullptr, {});
    renderer_ = renderer;
    // Holding the filter's reference keeps renderer_ usable for as long as it is attached.
    rendererRef_ =
        renderer ? ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(renderer)) : ComPtr<IBaseFilter>();
    if (renderer_) renderer_->SetImageTarget(this, [this] { TakeImage(); });
}

void VideoWidget::TakeImage() {
    if (!renderer_) return;
    QImage img = renderer_->TakeLatestImage();
    // The renderer hands back a null image before its first picture; the shown image then stays as
    // it is.
    if (img.isNull()) return;
    image_ = std::move(img);
    ++received_;
    update();
    emit imageChanged();
}

void VideoWidget::SetDisplayAspect(int x, int y) {
    aspect_ = (x > 0 && y > 0) ? QSize(x, y) : QSize();
    update();
}

void VideoWidget::SetSourceRect(const QRect& r) {
    source_ = r;
    update();
}

void VideoWidget::SetCropOverlay(const QRect& referenceRect) {
    crop_ = referenceRect;
    update();
}

void VideoWidget::Clear() {
    image_ = QImage();
    update();
}

QSize VideoWidget::EffectiveAspect() const {
    if (aspect_.isValid()) {
        // The display aspect belongs to the whole picture; a part of it keeps its pixels' shape.
        if (!source_.isEmpty() && !image_.isNull())
            return QSize(
                int(std::lround(double(source_.width()) * aspect_.width() * image_.height() *
                                1000.0 / (double(image_.width()) * aspect_.height()))),
                source_.height() * 1000);
        return aspect_;
    }
    if (renderer_) {
        const QSize a = renderer_->PictureAspect();
        // The decoder's aspect describes the whole frame, so it applies only when no source
        // rectangle is set.
        if (a.isValid() && !a.isEmpty() && source_.isEmpty()) return a;
    }
    // The remaining fallbacks treat pixels as square.
    if (!source_.isEmpty()) return source_.size();
    return image_.size();
}

QRect VideoWidget::VideoRect() const {
    if (image_.isNull()) return QRect();
    return LetterboxRect(rect(), EffectiveAspect());
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    const QRect dst = VideoRect();
    QRect src = source_.isEmpty() ? image_.rect() : source_.intersected(image_.rect());
    // A source rectangle lying wholly outside the image falls back to the whole image rather than
    // drawing nothing.
    if (src.isEmpty()) src = image_.rect();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(dst, image_, src);

    if (!crop_.isEmpty()) {
        // From the 720 x 480 reference frame to the picture on screen.
        auto mapX = [&](int x) { return dst.x() + int(std::lround(x / 720.0 * dst.width())); };
        auto mapY = [&](int y) { return dst.y() + int(std::lround(y / 480.0 * dst.height())); };
        const int l = mapX(crop_.left()), t = mapY(crop_.top());
        const int r = mapX(crop_.left() + crop_.width()), b = mapY(crop_.top() + crop_.height());
        QPen pen(QColor(255, 255, 0), 2, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(QPoint(l, t), QPoint(r, b)));
        p.setBrush(Qt::black);
        const int mx = (l + r) / 2, my = (t + b) / 2;
        const QPoint handles[] = {{l, t}, {mx, t}, {r, t}, {r, my},
                                  {r, b}, {mx, b}, {l, b}, {l, my}};
        // Each handle is a 7 x 7 black square centred on a corner or an edge midpoint.
        for (const QPoint& h : handles)
            p.drawRect(QRect(h.x() - 3, h.y() - 3, 7, 7));
    }
}

}  // namespace zv::preview

/*
 * Implements the slider. paintEvent draws the track, the fill between the marks and the thumb at
 * pos_, mapping values to pixels with PixelOf. A left press and later moves set the position
 * through FollowPointer, which maps the pointer with PositionAt and emits positionChanging.
 * dragging_ stays set until the left release, and while it is set the outside setters return
 * without change.
 */
#include "controls/mysliderctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdint>

#include "controls/skin.h"

CMySliderCtrl::CMySliderCtrl(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
}

bool CMySliderCtrl::SetImages(std::string_view background, std::string_view fill,
                              std::string_view thumb) {
    return SetImageSet(zv::gui::LoadSkinImage(background), zv::gui::LoadSkinImage(fill),
                       zv::gui::LoadSkinImage(thumb));
}

bool CMySliderCtrl::SetImageSet(const QImage& background, const QImage& fill, const QImage& thumb) {
    if (background.isNull() || fill.isNull() || thumb.isNull()) return false;
    background_ = background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    fill_ = fill.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    thumb_ = thumb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The track's size becomes the control's; ScaleFill then fits the fill to it, and
    // updateGeometry publishes the new sizeHint.
    resize(background_.size());
    ScaleFill();
    updateGeometry();
    update();
    return true;
}

// pos_ and the marks are kept as they are, not fitted to the new range.
void CMySliderCtrl::SetRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = maximum;
    update();
}

void CMySliderCtrl::GetRange(int& minimum, int& maximum) const {
    minimum = min_;
    maximum = max_;
}

void CMySliderCtrl::SetMode(int mode) {
    mode_ = mode;
    update();
}

void CMySliderCtrl::SetPos(int value) {
    if (dragging_) return;
    pos_ = value;
    update();
}

void CMySliderCtrl::SetFill(int value) {
    if (dragging_) return;
    end_ = value;
    if (mode_ == kFillFollowsThumb) pos_ = value;
    update();
}

void CMySliderCtrl::SetMarks(int start, int end) {
    if (dragging_) return;
    if (start >= 0) start_ = start;
    if (end >= 0) end_ = end;
    update();
}

void CMySliderCtrl::GetMarks(int& start, int& end) const {
    start = start_;
    end = end_;
}

QSize CMySliderCtrl::sizeHint() const {
    return background_.isNull() ? QSize(0, 0) : background_.size();
}

// 64-bit math keeps range * x from overflowing. With 0..1000 and width 200, x 50 gives 250, and an
// x outside the control is clamped to its edges.
int CMySliderCtrl::PositionAt(int x) const {
    const int w = width();
    if (w <= 0 || max_ == min_) return min_;
    x = std::clamp(x, 0, w);
    const std::int64_t range = static_cast<std::int64_t>(max_) - min_;
    return static_cast<int>(min_ + range * x / w);
}

// With 0..1000, span 180 and value 500 this gives 90.
int CMySliderCtrl::PixelOf(int value, int span) const {
    if (max_ == min_) return 0;
    const std::int64_t range = static_cast<std::int64_t>(max_) - min_;
    const std::int64_t offset = static_cast<std::int64_t>(value) - min_;
    return static_cast<int>(span * offset / range);
}

void CMySliderCtrl::ScaleFill() {
    if (fill_.isNull() || width() <= 0 || height() <= 0) {
        scaledFill_ = QImage();
        return;
    }
    // The fill is stretched, ignoring aspect, so its columns line up with the track's.
    scaledFill_ = fill_.size() == size()
                      ? fill_
                      : fill_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void CMySliderCtrl::paintEvent(QPaintEvent* /*event*/) {
    const int w = width();
    if (w <= 0 || height() <= 0) return;
    if (!fill_.isNull() && scaledFill_.size() != size()) ScaleFill();
    QPainter painter(this);
    if (!background_.isNull()) painter.drawImage(QPoint(0, 0), background_);
    if (max_ == min_) return;  // no scale: neither fill nor thumb has a place

    if (!scaledFill_.isNull()) {
        const int x1 = std::clamp(PixelOf(start_, w), 0, w);
        const int x2 = std::clamp(PixelOf(end_, w), 0, w);
        if (x2 > x1) {
            const QRect span(x1, 0, x2 - x1, height());
            // Target and source are the same rectangle, so the fill is cut out, not squeezed.
            // Marks 250 and 750 on 0..1000 with width 200 show columns 50 to 150.
            painter.drawImage(span, scaledFill_, span);
        }
    }
    // The thumb's left edge spans width minus thumb width, so at the maximum the thumb sits flush
    // right.
    if (!thumb_.isNull()) painter.drawImage(QPoint(PixelOf(pos_, w - thumb_.width()), 0), thumb_);
}

void CMySliderCtrl::FollowPointer(int x) {
    pos_ = PositionAt(x);
    if (mode_ == kFillFollowsThumb) end_ = pos_;
    update();
    emit positionChanging(pos_);
}

void CMySliderCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    FollowPointer(event->position().toPoint().x());
    event->accept();
}

void CMySliderCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    FollowPointer(event->position().toPoint().x());
    event->accept();
}

void CMySliderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before released is emitted, so a receiver's SetPos already takes effect.
    dragging_ = false;
    event->accept();
    emit released();
}

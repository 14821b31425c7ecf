/*
 * Implements the two-handle selector. SetSelection and mouse drags change the start and end
 * fractions, then repaint and report both ends through Notify, which scales each fraction with
 * PositionOf. HandleRect maps a fraction to a handle's rectangle and serves painting, hit testing
 * and the drag limits alike, so all three agree on where a handle sits. dragging_ holds the handle
 * picked by a left press until the left release.
 */
#include "controls/myselectctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "controls/mysliderctrl.h"
#include "controls/skin.h"

CMySelectCtrl::CMySelectCtrl(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
}

bool CMySelectCtrl::SetImages(std::string_view handleImageName) {
    return SetHandleImage(zv::gui::LoadSkinImage(handleImageName));
}

bool CMySelectCtrl::SetHandleImage(const QImage& handle) {
    if (handle.isNull()) return false;
    // Reloading the image resets the selection to the whole range without notifying, unlike
    // SetSelection.
    handle_ = handle.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    start_ = 0.0f;
    end_ = 1.0f;
    update();
    return true;
}

void CMySelectCtrl::SetRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = maximum;
}

void CMySelectCtrl::GetRange(int& minimum, int& maximum) const {
    minimum = min_;
    maximum = max_;
}

void CMySelectCtrl::GetSelection(float& start, float& end) const {
    start = start_;
    end = end_;
}

void CMySelectCtrl::SetSelection(float start, float end) {
    const bool setStart = start >= 0.0f;
    const bool setEnd = end >= 0.0f;
    if (setStart) start_ = std::min(start, 1.0f);
    if (setEnd) end_ = std::min(end, 1.0f);
    // The handles never cross: a fraction given alone stops at the other end; a reversed pair
    // closes on the end fraction.
    if (start_ > end_) {
        // Example: with start 0.2 and end 0.5, SetSelection(0.7, -1) ends with both at 0.5, while
        // SetSelection(-1, 0.1) ends with both at 0.2.
        if (setEnd && !setStart)
            end_ = start_;
        else
            start_ = end_;
    }
    update();
    Notify();
}

void CMySelectCtrl::SetNotifyWindow(CMySliderCtrl* slider) {
    // Only one slider is linked at a time; the earlier one stops receiving marks.
    if (notifyConnection_) disconnect(notifyConnection_);
    notifyConnection_ = {};
    notify_ = slider;
    if (slider)
        notifyConnection_ =
            connect(this, &CMySelectCtrl::selectionNotify, slider, &CMySliderCtrl::OnMarks);
}

// With min 100, max 1100 and fraction 0.5 this gives 500.
int CMySelectCtrl::PositionOf(float fraction) const {
    // Float arithmetic as the fractions are kept: 0.9f of 1000 is 900.
    return static_cast<int>(static_cast<float>(max_ - min_) * fraction);
}

void CMySelectCtrl::Notify() {
    emit selectionNotify(PositionOf(start_), PositionOf(end_));
}

QRect CMySelectCtrl::HandleRect(float f) const {
    // travel is the range of the left edge: width 220, handle 20 and f 0.5 give x 100, and a
    // handle as wide as the control or wider sits at 0.
    const int travel = width() - handle_.width();
    const int x = travel > 0 ? static_cast<int>(static_cast<float>(travel) * f) : 0;
    return QRect(x, 0, handle_.width(), height());
}

void CMySelectCtrl::paintEvent(QPaintEvent* /*event*/) {
    if (handle_.isNull() || width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    painter.drawImage(HandleRect(start_).topLeft(), handle_);
    painter.drawImage(HandleRect(end_).topLeft(), handle_);
}

void CMySelectCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // Start is tested first, so it wins where the two handles overlap.
    if (HandleRect(start_).contains(at))
        dragging_ = kStart;
    else if (HandleRect(end_).contains(at))
        dragging_ = kEnd;
    event->accept();
}

void CMySelectCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ == kNone) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const int h = handle_.width() / 2;
    const int travel = width() - 2 * h;
    if (travel <= 0) return;  // no room to move a handle

    // x is the handle's centre; where the other handle leaves no room, the dragged one stays
    // against its own end of the track.
    int x = event->position().toPoint().x();
    // Example: width 220, handle 20, end 0.5 (left edge 100). The start centre is held to 10..90,
    // so a pointer at 150 gives start (90 - 10) / 200 = 0.4.
    if (dragging_ == kStart) {
        const int lo = h;
        const int hi = HandleRect(end_).left() - h;
        x = std::max(lo, std::min(x, hi));
        start_ = std::min(static_cast<float>(x - h) / static_cast<float>(travel), end_);
    } else {
        // lo keeps the end handle's left edge at or past the start handle's right edge.
        const int lo = HandleRect(start_).left() + handle_.width() + h;
        const int hi = width() - h;
        x = std::min(hi, std::max(x, lo));
        end_ = std::max(static_cast<float>(x - h) / static_cast<float>(travel), start_);
    }
    update();
    Notify();
    emit selectionMoving(PositionOf(start_), PositionOf(end_));
}

void CMySelectCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || dragging_ == kNone) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = kNone;
    event->accept();
}

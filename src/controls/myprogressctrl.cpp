/*
 * Draws a progress bar: a white background, a tiled skin image revealed from the left in
 * proportion to the position, and the rounded percentage centred on top. The tiled strip is cached
 * in bar_ and rebuilt whenever paintEvent finds it no longer matches the widget's size.
 */
#include "controls/myprogressctrl.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/skin.h"

CMyProgressCtrl::CMyProgressCtrl(QWidget* parent) : QWidget(parent) {}

void CMyProgressCtrl::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    update();
}

void CMyProgressCtrl::GetRange(int& lower, int& upper) const {
    lower = lower_;
    upper = upper_;
}

int CMyProgressCtrl::SetPos(int position) {
    const int previous = pos_;
    pos_ = position;
    if (pos_ != previous) update();
    return previous;
}

bool CMyProgressCtrl::SetImage(std::string_view barImageName) {
    return SetBarImage(zv::gui::LoadSkinImage(barImageName));
}

bool CMyProgressCtrl::SetBarImage(const QImage& bar) {
    if (bar.isNull()) return false;
    image_ = bar.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    resize(width(), image_.height());
    BuildBar();
    updateGeometry();
    update();
    return true;
}

double CMyProgressCtrl::Percent() const {
    if (upper_ == lower_) return 0.0;
    const double share =
        (static_cast<double>(pos_) - lower_) * 100.0 / (static_cast<double>(upper_) - lower_);
    return std::clamp(share, 0.0, 100.0);
}

QString CMyProgressCtrl::Text() const {
    // Adding 0.5 and flooring rounds halves up, so 49.5 shows as 50%.
    return QStringLiteral("%1%").arg(static_cast<int>(std::floor(Percent() + 0.5)));
}

QSize CMyProgressCtrl::sizeHint() const {
    return QSize(100, image_.isNull() ? fontMetrics().height() + 4 : image_.height());
}

void CMyProgressCtrl::BuildBar() {
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        bar_ = QImage();
        return;
    }
    bar_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    bar_.fill(Qt::transparent);
    QPainter painter(&bar_);
    for (int x = 0; x < bar_.width(); x += image_.width())
        painter.drawImage(QPoint(x, 0), image_);
}

void CMyProgressCtrl::paintEvent(QPaintEvent* /*event*/) {
    if (width() <= 0 || height() <= 0) return;
    if (!image_.isNull() && bar_.size() != size()) BuildBar();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // The filled width is truncated: 200 px at 37.4% fills 74 px.
    const int done = static_cast<int>(width() * Percent() / 100.0);
    if (!bar_.isNull() && done > 0) {
        const QRect part(0, 0, done, height());
        // Copying the same rectangle out of the full-width strip keeps the tiles anchored at the
        // left instead of stretching them.
        painter.drawImage(part, bar_, part);
    }
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, Text());
}

/*
 * Implements the transparent label. Text and alignment are kept in members and the colour in the
 * palette's window-text role, and each setter schedules a repaint. paintEvent draws the text
 * within the whole widget with the widget's font, and sizeHint measures the text with that same
 * font.
 */
#include "controls/mystatic.h"

#include <QPainter>

CMyStatic::CMyStatic(QWidget* parent) : CMyStatic(QString(), parent) {}

CMyStatic::CMyStatic(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setForegroundRole(QPalette::WindowText);
    setAutoFillBackground(false);
}

void CMyStatic::setText(const QString& text) {
    // An unchanged text skips the relayout and repaint.
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void CMyStatic::SetColour(const QColor& colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
    update();
}

QColor CMyStatic::Colour() const {
    return palette().color(QPalette::WindowText);
}

void CMyStatic::SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize CMyStatic::sizeHint() const {
    return fontMetrics().size(0, text_);
}

void CMyStatic::paintEvent(QPaintEvent* /*event*/) {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Colour());
    painter.drawText(rect(), static_cast<int>(alignment_), text_);
}

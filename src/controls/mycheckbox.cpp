/*
 * Paints a check box whose indicator and text sit at fixed offsets. It takes its text colour from
 * the window-text role and treats its whole rectangle as the click target.
 */
#include "controls/mycheckbox.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

CMyCheckBox::CMyCheckBox(QWidget* parent) : CMyCheckBox(QString(), parent) {}

CMyCheckBox::CMyCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setForegroundRole(QPalette::WindowText);
    setAutoFillBackground(false);
}

void CMyCheckBox::SetTextColour(const QColor& colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::ButtonText, colour);
    setPalette(pal);
    update();
}

QSize CMyCheckBox::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // The height never drops below the 15 px box, even for a small font.
    return QSize(kTextLeft + metrics.horizontalAdvance(text()),
                 std::max(kBoxWidth, metrics.height()));
}

bool CMyCheckBox::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void CMyCheckBox::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);

    // The box: a square as large as the 15 pixel column allows, centred on the control's height.
    QStyleOptionButton option;
    initStyleOption(&option);
    const int side = std::min(kBoxWidth, height());
    // With a height of 24 the box is 15 px square at top 4; with a height of 10 it shrinks to 10
    // px at top 0.
    option.rect = QRect(0, (height() - side) / 2, side, side);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);

    // A control no wider than the text offset draws the box only.
    if (text().isEmpty() || width() <= kTextLeft) return;
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(QRect(kTextLeft, 0, width() - kTextLeft, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

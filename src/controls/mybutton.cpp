/*
 * Paints a skin-image button by cutting one of four side-by-side looks out of the image for the
 * current state. Hover comes from enter, leave and enable changes, and pressed comes from Qt's
 * down state or SetPressed. Both feed State(), which chooses the slice that paintEvent draws.
 */
#include "controls/mybutton.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "controls/skin.h"

CMyButton::CMyButton(QWidget* parent) : QAbstractButton(parent) {}

bool CMyButton::SetSkin(std::string_view imageName, int x, int y) {
    const QImage image = zv::gui::LoadSkinImage(imageName);
    if (SetSkinImage(image, x, y)) return true;
    // On failure the old skin is dropped too, so the button paints nothing and its size hint
    // becomes 0 x 0.
    image_ = QImage();
    stateSize_ = QSize();
    update();
    return false;
}

bool CMyButton::SetSkinImage(const QImage& image, int x, int y) {
    if (image.isNull() || image.width() / 4 == 0) return false;
    image_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A 130 px wide image gives 32 px looks; the 2 px left over on the right are never drawn.
    stateSize_ = QSize(image_.width() / 4, image_.height());
    setGeometry(x, y, stateSize_.width(), stateSize_.height());
    updateGeometry();
    update();
    return true;
}

void CMyButton::SetPressed(bool pressed) {
    forcedPressed_ = pressed;
    // Hover follows the forced state, so releasing it shows the normal look even while the pointer
    // is over the button.
    hover_ = pressed;
    update();
}

int CMyButton::State() const {
    if (!isEnabled()) return kDisabled;
    if (isDown() || forcedPressed_) return kPressed;
    return hover_ ? kHover : kNormal;
}

QSize CMyButton::sizeHint() const {
    return stateSize_.isValid() ? stateSize_ : QSize(0, 0);
}

void CMyButton::paintEvent(QPaintEvent* /*event*/) {
    if (image_.isNull()) return;
    QPainter painter(this);
    const QRect source(State() * stateSize_.width(), 0, stateSize_.width(), stateSize_.height());
    painter.drawImage(QPoint(0, 0), image_, source);
}

void CMyButton::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CMyButton::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CMyButton::changeEvent(QEvent* event) {
    // A disabled button hears no enter or leave; its hover look restarts from the pointer.
    if (event->type() == QEvent::EnabledChange) {
        hover_ = isEnabled() && underMouse();
        update();
    }
    QAbstractButton::changeEvent(event);
}

bool CMyButton::event(QEvent* event) {
    // Without a tooltip of its own the button shows its text, the label its image carries.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (text().isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        }
        // Returning true in both branches keeps the base class from showing its own tooltip.
        return true;
    }
    return QAbstractButton::event(event);
}

/*
 * Draws a frameless dialog from a skin image and keeps its shape. The constructor sizes the window
 * to its template and then loads the background. A successful load fixes the window to the image's
 * size and turns on translucency and the rounded input mask. RoundedShape supplies one rounded
 * path for both the mask (ApplyShape, rerun on every resize) and the paint clip, so the visible
 * edge and the clickable area match. Left presses on the background hand the drag to the
 * platform's window move.
 */
#include "controls/skinneddialog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include "controls/skin.h"

namespace zv::gui {
namespace {

QPainterPath RoundedShape(const QRect& rect) {
    QPainterPath path;
    // Half the diameter: with kCornerDiameter 20, each corner is a 10 px radius.
    const qreal radius = SkinnedDialog::kCornerDiameter / 2.0;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return path;
}

}  // namespace

SkinnedDialog::SkinnedDialog(QWidget* parent, std::string backgroundName, QSize templateSize)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    resize(templateSize);
    SetBackground(std::move(backgroundName));
}

// On failure the window drops translucency and its mask, so the template size from the constructor
// stays and the platform background shows; backgroundName_ keeps the new name either way.
bool SkinnedDialog::SetBackground(std::string name) {
    backgroundName_ = std::move(name);
    background_ = LoadSkinImage(backgroundName_);
    if (background_.isNull()) {
        setAttribute(Qt::WA_TranslucentBackground, false);
        clearMask();
        return false;
    }
    setAttribute(Qt::WA_TranslucentBackground, true);
    setFixedSize(background_.size());
    ApplyShape();
    update();
    return true;
}

void SkinnedDialog::CentreWindow() {
    QRect area;
    if (parentWidget() && parentWidget()->isVisible())
        area = parentWidget()->window()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With no visible parent and no primary screen the area stays invalid, and the window is left
    // where it is.
    if (area.isValid()) move(area.center() - rect().center());
}

void SkinnedDialog::ApplyShape() {
    if (background_.isNull()) return;
    // The path is flattened and rounded to integer points because a mask region is made of whole
    // pixels; paintEvent clips to the smooth path instead.
    setMask(QRegion(RoundedShape(rect()).toFillPolygon().toPolygon()));
}

void SkinnedDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ApplyShape();
}

void SkinnedDialog::paintEvent(QPaintEvent* event) {
    if (background_.isNull()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(RoundedShape(rect()));
    // Drawn at its own size with no scaling, since SetBackground fixed the window to the image;
    // the clip rounds the corners on the translucent window.
    painter.drawImage(QPoint(0, 0), background_);
}

void SkinnedDialog::mousePressEvent(QMouseEvent* event) {
    // Only presses on the background itself reach here: child controls take their own.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        // The platform carries out the move, so no drag state is kept here.
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

}  // namespace zv::gui

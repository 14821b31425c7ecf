/*
 * Shows a skin picture as a stay-on-top splash window and times its removal. ShowSplash loads the
 * picture once and centres the window on the primary screen. DrawSplashText only records lines,
 * and paintEvent draws all of them over the picture on each repaint. ShowFor arms a single-shot
 * timer whose timeout runs Finish, which hides the window and then runs the stored continuation.
 */
#include "controls/splashwnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <utility>

#include "controls/skin.h"

namespace zv::gui {

CSplashWnd::CSplashWnd(QString imageName, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      imageName_(std::move(imageName)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &CSplashWnd::Finish);
}

bool CSplashWnd::ShowSplash() {
    // Loaded only while picture_ is null, so a failed load is tried again on the next call.
    if (picture_.isNull()) picture_ = LoadSkinImage(imageName_.toStdString());
    if (picture_.isNull()) return false;
    setFixedSize(picture_.size());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), picture_.size());
        // Centred on the whole screen geometry, not the available area.
        r.moveCenter(screen->geometry().center());
        move(r.topLeft());
    }
    show();
    raise();
    return true;
}

void CSplashWnd::DrawSplashText(const QString& text, int x, int y, const QColor& colour) {
    // Lines only accumulate; each repaint draws them all in order, so a later line at the same
    // place draws over an earlier one.
    lines_.push_back({text, QPoint(x, y), colour});
    update();
}

void CSplashWnd::CloseSplash() {
    timer_->stop();
    hide();
}

void CSplashWnd::ShowFor(int ms, std::function<void()> then) {
    timer_->stop();
    if (!ShowSplash()) {
        // Any continuation left from an earlier call is dropped, and the new one runs before this
        // returns.
        then_ = nullptr;
        if (then) then();
        return;
    }
    then_ = std::move(then);
    // A negative delay becomes zero, which still leaves the close to the event loop.
    timer_->start(ms < 0 ? 0 : ms);
}

void CSplashWnd::Finish() {
    // Taken out first: `then` may well destroy this window.
    std::function<void()> then = std::move(then_);
    // A moved-from std::function is left valid but unspecified, so it is cleared outright.
    then_ = nullptr;
    CloseSplash();
    if (then) then();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!picture_.isNull()) p.drawImage(0, 0, picture_);
    p.setFont(font());
    for (const Line& line : lines_) {
        p.setPen(line.colour);
        // Anchored at the top-left corner of the text, not at its base line.
        p.drawText(QRect(line.at, QSize(width() + 1, height() + 1)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line.text);
    }
}

}  // namespace zv::gui

/*
 * Draws a link label, tracks hover and visited state, and turns a completed left click into a
 * clicked signal and a browser request. Setters that change the text, the address or auto-size go
 * through Refit, which refreshes the tooltip, size and geometry; colour setters only repaint.
 * WebAddress normalises the stored address, and the release handler passes it to the desktop
 * services.
 */
#include "controls/hyperlink.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

#include "controls/desktopservices.h"

const QColor CHyperLink::kUnvisited(0, 0, 255);
const QColor CHyperLink::kVisited(85, 26, 139);
const QColor CHyperLink::kHover(255, 0, 0);

CHyperLink::CHyperLink(QWidget* parent) : CHyperLink(QString(), parent) {}

CHyperLink::CHyperLink(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);
    Refit();
}

void CHyperLink::setText(const QString& text) {
    text_ = text;
    Refit();
}

void CHyperLink::SetURL(const QString& url) {
    url_ = url;
    Refit();
}

QUrl CHyperLink::WebAddress() const {
    const QString address = URL().trimmed();
    if (address.isEmpty()) return {};
    QUrl url(address, QUrl::StrictMode);
    // "www.example.com" has no scheme and is meant for the browser; a bare word is no address.
    if (url.scheme().isEmpty()) {
        const QString host = address.section(QLatin1Char('/'), 0, 0);
        if (!host.contains(QLatin1Char('.')) || address.contains(QRegularExpression(R"(\s)")))
            return {};
        url = QUrl(QStringLiteral("http://") + address, QUrl::StrictMode);
    }
    // An explicit scheme other than http or https, such as ftp, also ends as a null URL.
    return zv::gui::IsWebAddress(url) ? url : QUrl();
}

void CHyperLink::SetColours(const QColor& unvisited, const QColor& visited, const QColor& hover) {
    unvisitedColour_ = unvisited;
    visitedColour_ = visited;
    hoverColour_ = hover;
    update();
}

QColor CHyperLink::LinkColour() const {
    if (mouseOver_)
        return hoverColour_.isValid() ? hoverColour_ : palette().color(QPalette::Highlight);
    return visited_ ? visitedColour_ : unvisitedColour_;
}

void CHyperLink::SetVisited(bool visited) {
    visited_ = visited;
    update();
}

void CHyperLink::SetUnderline(bool underline) {
    underline_ = underline;
    update();
}

void CHyperLink::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    Refit();
}

QFont CHyperLink::LinkFont() const {
    QFont linkFont = font();
    linkFont.setUnderline(underline_);
    return linkFont;
}

QSize CHyperLink::sizeHint() const {
    const QFontMetrics metrics(LinkFont());
    return QSize(metrics.horizontalAdvance(text()), metrics.height());
}

void CHyperLink::Refit() {
    setToolTip(URL());
    // The control resizes only while auto-size is on, but updateGeometry still tells layouts about
    // the new size hint.
    if (autoSize_) resize(sizeHint());
    updateGeometry();
    update();
}

void CHyperLink::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange && autoSize_) resize(sizeHint());
    QWidget::changeEvent(event);
}

void CHyperLink::paintEvent(QPaintEvent* /*event*/) {
    const QString shown = text();
    // With neither text nor address, nothing is painted and the parent shows through.
    if (shown.isEmpty()) return;
    QPainter painter(this);
    painter.setFont(LinkFont());
    painter.setPen(LinkColour());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CHyperLink::enterEvent(QEnterEvent* event) {
    mouseOver_ = true;
    update();
    QWidget::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event) {
    mouseOver_ = false;
    update();
    QWidget::leaveEvent(event);
}

void CHyperLink::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = true;
    // Accepting the press makes this widget receive the matching release.
    event->accept();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    event->accept();
    if (!rect().contains(event->position().toPoint())) return;  // let go elsewhere: no click

    visited_ = true;
    update();
    // The link is marked visited and clicked is emitted before the address is checked, so both
    // happen even when nothing opens.
    emit clicked();
    const QUrl address = WebAddress();
    if (!address.isEmpty()) zv::gui::Desktop().OpenUrl(address);
}

/*
 * Measures the template font's base units once and scales dialog units by them with integer
 * truncation. For example, 10 x units at cx 6 give 60 / 4 = 15 px.
 */
#include "controls/dialogunits.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

namespace zv::gui {

BaseUnits TemplateBaseUnits() {
    static const BaseUnits units = [] {
        BaseUnits u;
        // With no application to measure against, the defaults 6 and 14 stay cached for good.
        if (!QGuiApplication::instance()) return u;
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(12);  // 9 pt at 96 DPI
        const QFontMetrics metrics(font);
        const QString letters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        const int width = metrics.horizontalAdvance(letters);
        // Twice the average width, plus one, halved, rounds the average: 312 px of letters gives
        // (312 / 26 + 1) / 2 = (12 + 1) / 2 = 6.
        if (width > 0) u.cx = (width / 26 + 1) / 2;
        if (metrics.height() > 0) u.cy = metrics.height();
        return u;
    }();
    return units;
}

int DluToPixelsX(int dlu) {
    return dlu * TemplateBaseUnits().cx / 4;
}

int DluToPixelsY(int dlu) {
    return dlu * TemplateBaseUnits().cy / 8;
}

QPoint DluToPixels(QPoint dlu) {
    return {DluToPixelsX(dlu.x()), DluToPixelsY(dlu.y())};
}

QSize DluToPixels(QSize dlu) {
    return {DluToPixelsX(dlu.width()), DluToPixelsY(dlu.height())};
}

QRect DluToPixels(QRect dlu) {
    return {DluToPixels(dlu.topLeft()), DluToPixels(dlu.size())};
}

}  // namespace zv::gui

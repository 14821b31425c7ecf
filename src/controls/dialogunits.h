// Dialog units to pixels. The window layouts give some controls in dialog units of their
// template font (Arial 9 pt): x units are a quarter, y units an eighth of the font's base
// width and height. The base units are measured once on that font at 96 logical DPI (the
// average width of the 52 Latin letters, rounded, and the line height).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zv::gui {

struct BaseUnits {
    int cx = 6;
    int cy = 14;
};

// The template font's base units, measured at the first call.
BaseUnits TemplateBaseUnits();

int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);
QPoint DluToPixels(QPoint dlu);
QSize DluToPixels(QSize dlu);
// (x, y, width x height) in dialog units.
QRect DluToPixels(QRect dlu);

}  // namespace zv::gui

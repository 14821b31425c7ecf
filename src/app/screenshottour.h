// A scripted walk through the main window's states for the screenshots script: the start
// state, a loaded disc, the profile chooser's pane open and the About box, each saved as a PNG
// of the screen into a folder; then the program ends.
#pragma once

#include <QString>

namespace zv::app {

class CZoVidadoDlg;

void RunScreenshotTour(CZoVidadoDlg& window, const QString& folder, const QString& discPath);

}  // namespace zv::app

// A scripted walk through the main window's states for the screenshots script: the start
// state, a loaded disc, the profile chooser's pane open, the About box, playing, Settings (the
// current profile, then an MKV profile with "Same as source" and every conversion choice),
// Preferences, a conversion and the edit dialog, each saved as a PNG of the screen into a
// folder; then the program ends.
#pragma once

#include <QString>

namespace zv::app {

class CZoVidadoDlg;

void RunScreenshotTour(CZoVidadoDlg& window, const QString& folder, const QString& discPath);

}  // namespace zv::app

// The look of the plain Qt widgets (edits, lists, menus, labels) on the dark skin: one style
// sheet for the main window and every dialog, so that a dialog without the main window as its
// parent does not fall back to the platform's light controls.
#pragma once

#include <QString>

namespace zv::gui {

QString FormStyleSheet();

}  // namespace zv::gui

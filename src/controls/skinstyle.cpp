/*
 * Returns the one dark style sheet as a string literal; the caller sets it on a widget or on the
 * application.
 */
#include "controls/skinstyle.h"

namespace zv::gui {

QString FormStyleSheet() {
    // The accent #16b3a8 marks focus borders and selections alike, and drop-down lists and menus
    // repeat the edit colours so pop-ups match the controls they open from.
    return QStringLiteral(R"(
QLineEdit, QComboBox {
  background: #1b2330; color: #e8edf3; border: 1px solid #3a4a63; border-radius: 4px;
  padding: 1px 6px; selection-background-color: #16b3a8; selection-color: #0d1117;
}
QLineEdit:focus, QComboBox:focus { border-color: #16b3a8; }
QLineEdit:read-only { color: #c9d3df; }
QComboBox:disabled { color: #6b778a; border-color: #2c3748; }
QComboBox QAbstractItemView {
  background: #1b2330; color: #e8edf3; selection-background-color: #16b3a8;
  selection-color: #0d1117; border: 1px solid #3a4a63;
}
QLabel { color: #c9d3df; background: transparent; }
QToolButton { background: #1b2330; border: 1px solid #3a4a63; }
QMenu { background: #232c3b; color: #e8edf3; border: 1px solid #3a4a63; padding: 4px; }
QMenu::item { padding: 5px 22px 5px 18px; border-radius: 3px; }
QMenu::item:selected { background: #16b3a8; color: #0d1117; }
QMenu::item:disabled { color: #6b778a; }
QMenu::separator { height: 1px; background: #3a4a63; margin: 4px 6px; }
)");
}

}  // namespace zv::gui

// alert() in the desktop window: a message box over the active window. A text raised on
// another thread is handed to the user-interface thread by a queued call and never blocks the
// thread that raised it.
#pragma once

#include <QString>
#include <functional>
#include <string>

namespace zv::gui {

// Installs the message-box handler; the returned object restores the previous handler when
// it goes out of scope.
class GuiAlertScope {
  public:
    GuiAlertScope();
    ~GuiAlertScope();
    GuiAlertScope(const GuiAlertScope&) = delete;
    GuiAlertScope& operator=(const GuiAlertScope&) = delete;

  private:
    std::function<void(const std::string&)> previous_;
};

// The box itself: a modal information box with the application's title as caption.
void ShowAlertBox(const QString& text);

}  // namespace zv::gui

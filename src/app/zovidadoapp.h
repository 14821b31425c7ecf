// Application start-up: the message-box alert, the splash picture for 1.5 s (a timer, so the
// window keeps painting), then the main window, optionally loading the disc named on the
// command line. The process ends when the main window closes.
#pragma once

#include <QString>
#include <memory>

namespace zv::gui {
class GuiAlertScope;
}

namespace zv::app {

class CZoVidadoDlg;

struct StartOptions {
    QString discPath;            // loaded once the window is shown
    bool splash = true;          // --no-splash leaves it out
    bool quitWhenShown = false;  // --quit-when-shown: measure start-up and end
    QString tourFolder;          // --screenshots DIR: pictures of the main states, then end
};

// Parses the program's arguments; false with `error` set for an unknown option.
bool ParseStartOptions(const QStringList& arguments, StartOptions& options, QString& error);

class CZoVidadoApp {
  public:
    explicit CZoVidadoApp(StartOptions options);
    ~CZoVidadoApp();

    // Shows the splash and then the main window; returns at once (the event loop runs them).
    void InitInstance();
    CZoVidadoDlg* MainWindow() const { return window_.get(); }

  private:
    void ShowMainWindow();

    StartOptions options_;
    std::unique_ptr<zv::gui::GuiAlertScope> alerts_;
    std::unique_ptr<CZoVidadoDlg> window_;
};

}  // namespace zv::app

/*
 * Reads the command line into StartOptions and drives start-up. An interactive run gets the
 * message-box alert scope, an optional splash and then the main window. An unattended run either
 * loads the named disc and exits with a status, or runs the screenshot tour. Arguments are read
 * left to right; only one non-option argument is accepted, and it becomes the disc path.
 */
#include "app/zovidadoapp.h"

#include <QApplication>
#include <QTimer>

#include "app/screenshottour.h"
#include "app/zovidadodlg.h"
#include "controls/guialert.h"
#include "controls/splashwnd.h"
#include "media/log.h"

namespace zv::app {

bool ParseStartOptions(const QStringList& arguments, StartOptions& options, QString& error) {
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--no-splash")) {
            options.splash = false;
        } else if (arg == QLatin1String("--quit-when-shown")) {
            options.quitWhenShown = true;
            // Both unattended options turn the splash off whatever order they come in. When both
            // are given, ShowMainWindow handles --quit-when-shown first, so the tour never runs.
            options.splash = false;
        } else if (arg == QLatin1String("--screenshots")) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("--screenshots needs a folder");
                return false;
            }
            // The ++i consumes the folder, so it is not taken as the disc path: "--screenshots out
            // disc.iso" gives the folder "out" and the disc "disc.iso".
            options.tourFolder = arguments[++i];
            options.splash = false;
        } else if (arg.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("unknown option %1").arg(arg);
            return false;
        } else if (options.discPath.isEmpty()) {
            options.discPath = arg;
        } else {
            error = QStringLiteral("only one disc can be loaded at start");
            return false;
        }
    }
    return true;
}

CZoVidadoApp::CZoVidadoApp(StartOptions options) : options_(std::move(options)) {}

CZoVidadoApp::~CZoVidadoApp() = default;

void CZoVidadoApp::InitInstance() {
    // Unattended runs (measuring, screenshots) print messages instead of waiting on a box.
    if (!options_.quitWhenShown && options_.tourFolder.isEmpty())
        alerts_ = std::make_unique<zv::gui::GuiAlertScope>();
    if (!options_.splash) {
        ShowMainWindow();
        return;
    }
    // With WA_DeleteOnClose the splash deletes itself when closed, so nothing else owns it.
    auto* splash = new zv::gui::CSplashWnd("starup.jpg");
    splash->setAttribute(Qt::WA_DeleteOnClose);
    // The texts are drawn only when the picture could be shown; the 1.5 s timer and the main
    // window follow either way.
    if (splash->ShowSplash()) {
        splash->DrawSplashText(QStringLiteral("Version 2.01"), 160, 232, QColor(255, 255, 0));
        splash->DrawSplashText(QStringLiteral("Reading the profiles and preparing the window..."),
                               40, 215, QColor(0, 0, 0));
    }
    splash->ShowFor(1500, [this, splash] {
        splash->close();
        ShowMainWindow();
    });
}

void CZoVidadoApp::ShowMainWindow() {
    MainWindowOptions options;
    options.programDir = QCoreApplication::applicationDirPath();
    window_ = std::make_unique<CZoVidadoDlg>(options);
    // When the dialog finishes, for example through its close button, the application quits.
    QObject::connect(window_.get(), &QDialog::finished, qApp, &QCoreApplication::quit);
    window_->show();
    if (options_.quitWhenShown) {
        // One turn of the event loop after show: the window has been laid out and painted
        // (and the disc, if one was named, loaded).
        const QString path = options_.discPath;
        QTimer::singleShot(0, qApp, [this, path] {
            // Exit status 0 when no path was named or the disc loaded, and 2 when loading failed.
            const bool loaded = path.isEmpty() || window_->LoadDisc(path);
            QCoreApplication::exit(loaded ? 0 : 2);
        });
        return;
    }
    if (!options_.tourFolder.isEmpty()) {
        RunScreenshotTour(*window_, options_.tourFolder, options_.discPath);
        return;
    }
    if (!options_.discPath.isEmpty()) {
        const QString path = options_.discPath;
        // Loading waits one turn of the event loop, so the window shows first; with the window as
        // context, the timer is dropped if the window goes first.
        QTimer::singleShot(0, window_.get(), [this, path] { window_->LoadDisc(path); });
    }
}

}  // namespace zv::app

/*
 * Walks the main window through its states on timers, taking screenshots. Each step is a closure;
 * a step that changes the state is followed 700 ms later by one that saves the picture, so the
 * window has repainted in between. The closures share the step list, a holder for the About box, a
 * holder for the current dialog and a temporary output folder. All of these are shared pointers,
 * so they live as long as the timers that run the steps. The last step ends the event loop with
 * code 0.
 */
#include "app/screenshottour.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/zovidadodlg.h"
#include "controls/beautycombobox.h"
#include "controls/startpane.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/converdlg.h"
#include "dialogs/cropdlg.h"
#include "dialogs/preferencesdlg.h"
#include "dialogs/settingsdlg.h"
#include "profiles/datafiles.h"
#include "profiles/formatxml.h"

namespace zv::app {
namespace {

// The screen as it shows now (the window with its pop-ups); the widget alone where the
// platform cannot grab the screen.
void Save(QWidget& widget, const QString& file) {
    QPixmap picture;
    // grabWindow(0) grabs the whole screen, pop-up menus included.
    if (QScreen* screen = widget.screen()) picture = screen->grabWindow(0);
    // A null picture, or one whose pixels are all gray, falls back to the widget's own rendering,
    // which leaves out pop-ups and other windows.
    if (picture.isNull() || picture.toImage().allGray()) picture = widget.grab();
    // On success the file path goes to standard output; on failure a message goes to standard
    // error. Either way the tour goes on.
    if (picture.save(file))
        std::printf("%s\n", qPrintable(file));
    else
        std::fprintf(stderr, "zovidado-gui: cannot write %s\n", qPrintable(file));
}

}  // namespace

void RunScreenshotTour(CZoVidadoDlg& window, const QString& folder, const QString& discPath) {
    QDir().mkpath(folder);
    // Held by shared pointer because the steps run long after this function has returned.
    auto steps = std::make_shared<std::vector<std::function<void()>>>();
    // The About box sits in a shared holder so that a later step can destroy it with reset().
    auto about = std::make_shared<std::unique_ptr<zv::dialogs::CAboutDlg>>();
    CZoVidadoDlg* w = &window;
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/1-start.png")); });
    steps->push_back([w, discPath] {
        // Without a disc path no disc is loaded, and the later pictures show the empty window.
        if (!discPath.isEmpty()) w->LoadDisc(discPath);
    });
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/2-disc-loaded.png")); });
    // The click opens the chooser's pane; the next step pictures it, and the About step closes it
    // again.
    steps->push_back([w] { w->Chooser()->click(); });
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/3-profile-chooser.png")); });
    steps->push_back([w, about] {
        if (zv::gui::CStartPane* pane = w->Chooser()->Pane()) pane->close();
        *about = std::make_unique<zv::dialogs::CAboutDlg>(
            w,
            w->Info().homePage.empty() ? QString() : QString::fromStdWString(w->Info().homePage));
        (*about)->show();
    });
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/4-about.png")); });
    steps->push_back([w, about] {
        // Destroying the About box first means the preview plays with no box on top of it.
        about->reset();
        w->OnCommand(kCmdPlay);
    });
    // Gives 700 ms more of playing before the picture.
    steps->push_back([] {});  // let it play a moment
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/5-playing.png")); });
    // One holder is reused for Settings, Preferences and the conversion: assigning the next dialog
    // destroys the one before it.
    auto dialog = std::make_shared<std::unique_ptr<QDialog>>();
    steps->push_back([w, dialog] {
        w->OnCommand(kCmdStop);
        *dialog = std::make_unique<zv::dialogs::CSettingsDlg>(w, w->Profile());
        (*dialog)->show();
    });
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/6-settings.png")); });
    // An MKV file takes every conversion choice, and the title's own size and rate.
    steps->push_back([w, dialog] {
        ProfileCatalogue catalogue;
        ProfileSettings mkv = w->Profile();
        // Uses profile 11 when Format.xml loads and holds it; otherwise the current profile's
        // settings stay.
        if (LoadFormatXml(FindDataFile("Format.xml"), catalogue)) catalogue.Find(11, mkv);
        // Width, height and frame rate of 0 are the "Same as source" choice this picture shows.
        mkv.encoding.width = mkv.encoding.height = mkv.encoding.frameRate = 0;
        *dialog = std::make_unique<zv::dialogs::CSettingsDlg>(
            w, mkv, nullptr, zv::convert::RunChoices{true, 2, true, true, true});
        (*dialog)->show();
    });
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/6-settings-mkv.png")); });
    steps->push_back([w, dialog] {
        auto prefs = std::make_unique<zv::dialogs::CPreferencesDlg>(w, w->Store(), w->Prefs());
        prefs->SetLanguages(CZoVidadoDlg::LanguageChoices());
        *dialog = std::move(prefs);
        (*dialog)->show();
    });
    steps->push_back([w, folder] { Save(*w, folder + QStringLiteral("/7-preferences.png")); });
    steps->push_back([dialog] {
        // The cast holds only because the step before put a CPreferencesDlg into the holder.
        // Reordering the steps would break it.
        static_cast<zv::dialogs::CPreferencesDlg*>(dialog->get())
            ->ShowTab(zv::dialogs::CPreferencesDlg::kOptions);
    });
    steps->push_back(
        [w, folder] { Save(*w, folder + QStringLiteral("/7-preferences-options.png")); });
    // The conversion writes into a temporary folder rather than the user's output folder.
    auto out = std::make_shared<QTemporaryDir>();
    steps->push_back([w, dialog, out, folder] {
        dialog->reset();
        // The preview stops before the conversion starts reading the disc.
        w->StopPreviewForTour();
        zv::convert::RunSetup setup = w->RunSetupForTour(out->path());
        auto converting = std::make_unique<zv::dialogs::CConverDlg>(w, std::move(setup));
        // These two replace the end box and the overwrite question, so the run never waits for an
        // answer.
        converting->runEndBox = [](QDialog&) {};  // no box waiting on its own loop
        converting->confirmReplace = [](const QStringList&) { return true; };
        zv::dialogs::CConverDlg* shown = converting.get();
        converting->show();
        *dialog = std::move(converting);
        // A short title converts in a second or so: the picture is taken as soon as the
        // first progress shows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Events are processed in 20 ms slices until the run finishes, its item bar reaches 100,
        // or 10 s pass, whichever comes first.
        while (!shown->Finished() && shown->ShownProgress().itemBar < 100 &&
               std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Save(*w, folder + QStringLiteral("/8-converting.png"));
    });
    steps->push_back([w, dialog, folder] {
        dialog->reset();  // cancels the run and waits for it
        // With no titles listed there are no edit-dialog pictures, and the tour goes on to its
        // exit step.
        if (w->Catalogue().Items().empty()) return;
        // Pictures the edit dialog for the first listed title.
        zv::dialogs::SaveCropDialogShots(w, w->Catalogue().Handle(),
                                         w->Catalogue().Items().front().entry, folder);
    });
    // Ending the event loop makes QApplication::exec return 0 in main.
    steps->push_back([] { QCoreApplication::exit(0); });
    // One step after the other, each 700 ms after the last one ended (a step may run the event
    // loop itself while it waits).
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [steps, next, w](std::size_t i) {
        // Past the last step nothing more is scheduled.
        if (i >= steps->size()) return;
        // The timer is started only after the previous step has returned, so the 700 ms count from
        // its end. With the window as context, a pending step is dropped if the window is
        // destroyed.
        QTimer::singleShot(700, w, [steps, next, i] {
            (*steps)[i]();
            (*next)(i + 1);
        });
    };
    (*next)(0);
}

}  // namespace zv::app

// One title converted through the desktop window's conversion dialog, offscreen, with the same
// settings the command-line benchmark gives `zovidado convert`:
//   window-bench DISC OUTDIR on|off     (the dialog's preview shown or not)
// The script beside it measures this process against the command line.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/catalogue.h"
#include "controls/mycheckbox.h"
#include "dialogs/converdlg.h"
#include "profiles/datafiles.h"
#include "profiles/formatxml.h"
#include "profiles/profilecatalogue.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: window-bench DISC OUTDIR on|off\n");
        return 1;
    }
    // Set before QApplication is built so no display is needed; qputenv replaces any platform
    // already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProfileCatalogue profiles;
    ProfileSettings profile;
    // Profile 5 gives the base settings; its format extension is passed to the catalogue load.
    if (!LoadFormatXml(FindDataFile("Format.xml"), profiles) || !profiles.Find(5, profile)) {
        std::fprintf(stderr, "window-bench: no profile 5 in Format.xml\n");
        return 1;
    }
    EncodingParams& e = profile.encoding;
    zv::catalogue::TitleCatalogue catalogue;
    if (!catalogue.Load(argv[1], ToUtf8(TextOf(profile.formatExt)))) {
        std::fprintf(stderr, "window-bench: cannot open %s\n", argv[1]);
        return 2;
    }
    // PAL means the profile's rate is 25000, in the same thousandths as 29970; any other rate, or
    // a disc with no titles, gets 29970.
    const bool pal = catalogue.Info().titleCount > 0 && e.frameRate == 25000;
    e.width = 720;
    e.height = 480;
    e.videoBitRate = 1500000;
    if (!pal) e.frameRate = 29970;
    e.audioBitRate = 128000;
    e.sampleRate = 44100;
    e.channels = 2;

    zv::convert::RunSetup setup;
    setup.dvdHandle = catalogue.Handle();
    for (const auto& item : catalogue.Items())
        setup.items.push_back({item.entry, item.entry.title == 0, item.outputName});
    setup.encoding = e;
    setup.outputFolder = argv[2];
    setup.sharedEdit = catalogue.SharedEdit();
    setup.audioId = catalogue.AudioList().empty() ? -1 : catalogue.ChosenAudio();
    setup.subtitleId = catalogue.SubtitleList().empty() ? -1 : catalogue.ChosenSubtitle();
    setup.threads = 0;

    zv::dialogs::CConverDlg dialog(nullptr, std::move(setup));
    // These hooks accept any replacement, skip the end box and report the window as active, so the
    // run needs no user.
    dialog.confirmReplace = [](const QStringList&) { return true; };
    dialog.runEndBox = [](QDialog&) {};
    dialog.windowActive = [] { return true; };
    const bool preview = std::string(argv[3]) == "on";
    // Posted with zero delay so it runs once exec has started; the click only unchecks a preview
    // that is checked.
    QTimer::singleShot(0, &dialog, [&] {
        if (!preview && dialog.PreviewCheck()->isChecked()) dialog.PreviewCheck()->click();
    });
    dialog.exec();
    // 0 only when a summary exists and reports success; 3 otherwise.
    return dialog.Summary() && dialog.Summary()->ok ? 0 : 3;
}

// The main window, headless: start-up state, loading discs into the tree and the track lists,
// tick marks, the profile chooser and its saved position, the output folder, the edit commands'
// refusals and the About box.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "app/drives.h"
#include "app/zovidadodlg.h"
#include "controls/beautycombobox.h"
#include "controls/columntreectrl.h"
#include "controls/desktopservices.h"
#include "controls/hyperlink.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/mysliderctrl.h"
#include "controls/mystatic.h"
#include "controls/skin.h"
#include "controls/startpane.h"
#include "controls/startpanemodel.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/converdlg.h"
#include "dialogs/cropdlg.h"
#include "dialogs/preferencesdlg.h"
#include "dialogs/propertiesdlg.h"
#include "dialogs/settingsdlg.h"
#include "preview/previewplayer.h"
#include "preview/videowidget.h"
#include "support/alert_capture.h"
#include "support/qt_print.h"
#include "support/qt_wait.h"

namespace {

using zv::app::CZoVidadoDlg;
using zv::app::MainWindowOptions;
using namespace zv::app;
using zv::gui::StartPaneModel;

// Reads the folder of authored test discs from the ZV_DISCS_DIR environment variable, returning a
// null QString when the variable is unset.
QString DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? QString::fromLocal8Bit(d) : QString();
}

// Tests that need the authored discs skip themselves unless the folder holds MANIFEST.json. This
// keeps the suite runnable on machines without the discs.
bool HaveDiscs() {
    return QFile::exists(DiscsDir() + QStringLiteral("/MANIFEST.json"));
}

// Stands in for the real desktop services while a test runs. Each request is written to a shared
// log instead of being opened, so a test reads what the window asked for by comparing the log. The
// same openable-folder and web-address checks are still applied, so a refused request leaves no
// entry at all.
class FakeDesktop : public zv::gui::DesktopServices {
  public:
    explicit FakeDesktop(QStringList* log) : log_(log) {}
    bool OpenFolder(const QString& path) override {
        // A refusal returns false and logs nothing, so a test can tell a refusal from an open by
        // the log alone.
        if (!zv::gui::IsOpenableFolder(path)) return false;
        log_->push_back(QStringLiteral("folder:") + path);
        return true;
    }
    bool OpenUrl(const QUrl& url) override {
        if (!zv::gui::IsWebAddress(url)) return false;
        log_->push_back(QStringLiteral("url:") + url.toString());
        return true;
    }
    // Always succeeds and only logs. Powering off can therefore be exercised without any effect on
    // the machine.
    bool PowerOff() override {
        log_->push_back(QStringLiteral("poweroff"));
        return true;
    }

  private:
    // Borrowed, not owned: it points at the fixture's opened_, which lives until the fixture
    // itself is destroyed, after TearDown has swapped this fake out.
    QStringList* log_;
};

// Each test gets a fresh temporary program folder, the fake desktop installed in place of the real
// one, and no preferences file. Every window therefore starts as on a first run, with only what
// the test itself writes.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // QTemporaryDir can fail to create its folder. Asserting here stops the test before a
        // window is pointed at a folder that does not exist.
        ASSERT_TRUE(programDir_.isValid());
        // SetDesktop hands back the services it replaces. They are kept so TearDown can put them
        // back.
        previousDesktop_ = zv::gui::SetDesktop(std::make_unique<FakeDesktop>(&opened_));
        // Without this, a folder or profile saved by an earlier test would leak into this one.
        // FirstStartMakesProfileZeroCurrentAndShowsIt and the output-folder checks rely on the
        // file being absent.
        QFile::remove(PreferencesPath());
    }
    void TearDown() override {
        // The window is destroyed first, so it is gone before the services it was built with are
        // swapped back.
        window_.reset();
        zv::gui::SetDesktop(std::move(previousDesktop_));
        zv::gui::SetSkinDirectoryForTesting(QString());
    }

    // Builds the window under test, destroying any earlier one first, so at most one exists. An
    // empty programDir is filled with the fixture's temporary folder, which is where setting.ini
    // is later read back from. The returned reference is valid until the next Open or TearDown.
    CZoVidadoDlg& Open(MainWindowOptions options = {}) {
        // Destroying the old window before building the new one means two windows never share the
        // program folder at once. The restart tests depend on this.
        window_.reset();
        if (options.programDir.isEmpty()) options.programDir = programDir_.path();
        window_ = std::make_unique<CZoVidadoDlg>(options);
        return *window_;
    }
    // Asks a throwaway SettingsStore where the preferences file lives. The output-folder test
    // opens the same path with QSettings to check what the window stored.
    QString PreferencesPath() const {
        zv::gui::SettingsStore store{QString(), QString()};
        return store.PreferencesFile();
    }
    // Collects one column's text from each direct child of the root, in tree order. The root check
    // sits in the loop condition, so an empty tree gives an empty list rather than a crash.
    QStringList TreeTexts(int column) const {
        QStringList texts;
        QTreeWidgetItem* root = window_->RootItem();
        // Guarded by root && in the loop condition above, so RootItem() returning nullptr is never
        // dereferenced.
        for (int i = 0; root && i < root->childCount(); ++i)
            texts << root->child(i)->text(column);
        return texts;
    }

    // Removed with everything in it when the fixture is destroyed, setting.ini included.
    QTemporaryDir programDir_;
    // Entries carry a "folder:" or "url:" prefix, or are the bare word "poweroff". A test compares
    // the whole list, so any extra request fails it.
    QStringList opened_;
    std::unique_ptr<zv::gui::DesktopServices> previousDesktop_;
    std::unique_ptr<CZoVidadoDlg> window_;
};

// A window built before any disc is loaded takes the skin picture's size. Its title label repeats
// the window title, and only the getting-started picture occupies the area where the tree appears
// later.
TEST_F(MainWindow, StartsWithTheSkinTitleAndGettingStartedPicture) {
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    const QImage skin = zv::gui::LoadSkinImage("maindlg.png");
    ASSERT_FALSE(skin.isNull()) << "the shipped skin has the main window's picture";
    EXPECT_EQ(w.size(), skin.size());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ZoVidado DVD Ripper"));
    EXPECT_EQ(w.TitleLabel()->text(), w.windowTitle());
    // Children report isVisible() false until their top-level window is shown, so the visibility
    // checks below need this call.
    w.show();
    EXPECT_TRUE(w.GettingStarted()->isVisible());
    EXPECT_EQ(w.GettingStarted()->geometry(), QRect(335, 110, 454, 238));
    EXPECT_FALSE(w.Tree()->isVisible());
    EXPECT_FALSE(w.GettingStarted()->pixmap().isNull());
    EXPECT_TRUE(w.Button(kCmdSettings)->isEnabled());
    EXPECT_FALSE(w.Button(kCmdPause)->isVisible());
    EXPECT_FALSE(w.Button(kCmdClearAllButton)->isVisible());
    EXPECT_EQ(w.Button(kCmdStart)->pos(), QPoint(674, 416));
    // alerts.Last() is printed only on failure, so an unexpected alert names itself.
    EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
}

// A Format.xml path inside a folder that does not exist must raise kFormatXmlError first and leave
// Settings disabled. A later profile pick must also leave the chooser where it was.
TEST_F(MainWindow, WithoutFormatXmlSettingsIsDisabledAndPicksSayWhy) {
    zv::test::AlertCapture alerts;
    MainWindowOptions options;
    options.formatXml = programDir_.filePath(QStringLiteral("missing/Format.xml"));
    CZoVidadoDlg& w = Open(options);
    ASSERT_FALSE(alerts.Texts().empty());
    EXPECT_EQ(alerts.Texts().front(), kFormatXmlError);
    EXPECT_FALSE(w.FormatLoaded());
    EXPECT_FALSE(w.Button(kCmdSettings)->isEnabled());
    // Clears the start-up alert, so alerts.Last() below can only come from the profile pick.
    alerts.Clear();
    int cat = 0, cmd = 0;
    // Records the chooser's position before the pick, so the comparison below proves the failed
    // pick did not move it.
    w.Chooser()->GetCurrentProfile(cat, cmd);
    w.OnCommand(32814);  // MKV
    EXPECT_EQ(alerts.Last(), "Conn`t get format");
    int cat2 = 0, cmd2 = 0;
    w.Chooser()->GetCurrentProfile(cat2, cmd2);
    EXPECT_EQ(std::make_pair(cat2, cmd2), std::make_pair(cat, cmd))
        << "the box keeps the entry of the profile still in use";
}

// Points skin loading at an empty folder. The window must still be built, falling back to a
// template size wider than 600, and its buttons must report no skin either.
TEST_F(MainWindow, StartsWithoutAnySkinImage) {
    QTemporaryDir emptySkin;
    zv::gui::SetSkinDirectoryForTesting(emptySkin.path());
    CZoVidadoDlg& w = Open();
    w.show();
    EXPECT_FALSE(w.HasSkin());
    EXPECT_GT(w.width(), 600) << "the template size";
    EXPECT_FALSE(w.Button(kCmdStart)->HasSkin());
}

// Set.xml carries a profile with a Url but no title. The settings store must then use the fixed
// group shown below instead of one built from a title.
TEST_F(MainWindow, EmptyTitleFallsBackForTheSettingsGroup) {
    QFile set(programDir_.filePath(QStringLiteral("Set.xml")));
    ASSERT_TRUE(set.open(QIODevice::WriteOnly));
    set.write(
        "<?xml version=\"1.0\"?><Settings><Profile><Url value=\"https://x.test/\"/>"
        "</Profile></Settings>");
    // Closing flushes the bytes to disk before the window reads the file.
    set.close();
    MainWindowOptions options;
    options.setXml = set.fileName();
    CZoVidadoDlg& w = Open(options);
    EXPECT_EQ(w.Store().Group(), QStringLiteral("Software/ZoVidado"));
}

// Each title becomes one row: name, length, trimmed length and output file name. Titles start
// ticked, and damaged titles carry a tooltip. The audio and subtitle lists fill from the loaded
// disc.
TEST_F(MainWindow, LoadsDiscsIntoTheTreeAndTheTrackLists) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
    EXPECT_TRUE(w.Tree()->isVisible());
    EXPECT_FALSE(w.GettingStarted()->isVisible());
    ASSERT_NE(w.RootItem(), nullptr);
    EXPECT_EQ(w.RootItem()->text(0), QStringLiteral("VIDEO_TS"));
    EXPECT_EQ(TreeTexts(0), (QStringList{"Title_01", "Title_03", "Title_04"}));
    EXPECT_EQ(TreeTexts(1), (QStringList{"00:00:08", "00:00:12", "00:00:05"}));
    // Nothing has been trimmed yet, so the trimmed-length column repeats the full length.
    EXPECT_EQ(TreeTexts(2), TreeTexts(1));
    // The extension comes from whatever profile is current, so this check does not depend on which
    // profile is the default.
    const QString ext = QString::fromStdString(ToUtf8(TextOf(w.Profile().formatExt)));
    EXPECT_EQ(TreeTexts(3), (QStringList{"Title_01" + ext, "Title_03" + ext, "Title_04" + ext}));
    // State image 3 is the ticked state. The tick-mark test shows 1 for unticked and 2 for a root
    // over a mix.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CColumnTreeCtrl::StateImage(w.TitleItem(i)), 3);
    EXPECT_EQ(w.Tree()->GetTreeCtrl()->headerItem()->text(3), QStringLiteral("Output Format"));
    // A title that reads in full has no tooltip, which is what makes the damaged case below
    // distinguishable.
    EXPECT_TRUE(w.TitleItem(0)->toolTip(1).isEmpty());

    // A damaged title says on its row how much of it can be read.
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/damaged/cut-vob")));
    // All four columns carry the same damage note, so hovering anywhere on the row shows it.
    for (int column = 0; column < 4; ++column)
        EXPECT_TRUE(w.TitleItem(0)->toolTip(column).startsWith(
            QStringLiteral("Damaged: only 00:00:10 of 00:00:20")))
            << w.TitleItem(0)->toolTip(column).toStdString();

    // The first audio entry's item data is the track id that the catalogue reports as chosen, so
    // the list and the catalogue agree right after a load.
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/pal")));
    ASSERT_GT(w.AudioList()->count(), 0);
    EXPECT_EQ(w.AudioList()->itemText(0), QStringLiteral("English(AC3 6ch)"));
    EXPECT_EQ(w.SubtitleList()->count(), 2);
    EXPECT_EQ(w.Catalogue().ChosenAudio(), w.AudioList()->itemData(0).toInt());

    // An ISO image file loads the same way as a VIDEO_TS folder.
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/ntsc.iso"))) << "an image loads";
    EXPECT_EQ(TreeTexts(0), (QStringList{"Title_01"}));
    EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
}

// A folder that is not a DVD must give exactly one alert, "Open DVD error" followed by the
// library's reason. It must also undo the previous load: no root, empty lists, and chosen audio
// back to 0.
TEST_F(MainWindow, APathThatIsNotADvdSaysWhyAndEmptiesTheTree) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    // Loading pal first gives the failed load something to empty, so the checks below prove
    // clearing rather than a state that was never filled.
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/pal")));
    QTemporaryDir notADvd;
    EXPECT_FALSE(w.LoadDisc(notADvd.path()));
    ASSERT_EQ(alerts.Count(), 1u);
    const QString text = QString::fromStdString(alerts.Last());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Open DVD error"))) << text.toStdString();
    // Adding 4 demands more than a separator after the prefix, so a bare prefix with no reason
    // fails.
    EXPECT_GT(text.size(), QStringLiteral("Open DVD error").size() + 4)
        << "the library's reason follows";
    EXPECT_EQ(w.RootItem(), nullptr);
    EXPECT_EQ(w.AudioList()->count(), 0);
    EXPECT_EQ(w.SubtitleList()->count(), 0);
    EXPECT_EQ(w.Catalogue().ChosenAudio(), 0);
}

// State numbers in these checks: 1 is unticked, 2 is a root over a mix of ticked and unticked
// titles, and 3 is ticked. The catalogue's item states follow the tree's.
TEST_F(MainWindow, TickMarksCheckAllUnCheckAllAndClearAll) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    CZoVidadoDlg& w = Open();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
    CColumnTreeCtrl* tree = w.Tree();
    QTreeWidgetItem* root = w.RootItem();

    w.OnCommand(kCmdUnCheckAll);
    // The root is fetched again after the command rather than trusting the pointer taken before
    // it.
    root = w.RootItem();
    EXPECT_EQ(CColumnTreeCtrl::StateImage(root), 1);
    // Toggling an unticked root ticks every title under it.
    tree->ToggleItem(root);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CColumnTreeCtrl::StateImage(w.TitleItem(i)), 3) << "the root ticks all";
    // Unticking one of three titles turns the root to 2 and that catalogue item to 1. Ticking it
    // again brings the root back to 3.
    tree->ToggleItem(w.TitleItem(1));
    EXPECT_EQ(CColumnTreeCtrl::StateImage(root), 2);
    EXPECT_EQ(w.Catalogue().Items()[1].state, 1) << "the catalogue follows the tree";
    EXPECT_EQ(w.Catalogue().RootState(), 2);
    tree->ToggleItem(w.TitleItem(1));
    EXPECT_EQ(CColumnTreeCtrl::StateImage(root), 3);

    w.OnCommand(kCmdUnCheckAll);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(w.Catalogue().Items()[i].state, 1);
    w.OnCommand(kCmdCheckAll);
    EXPECT_EQ(CColumnTreeCtrl::StateImage(w.TitleItem(2)), 3);
    // ClearAll removes the root and empties the track lists, leaving the state of a window with no
    // disc.
    w.OnCommand(kCmdClearAll);
    EXPECT_EQ(w.RootItem(), nullptr);
    EXPECT_EQ(w.AudioList()->count(), 0);
    // With no root, CheckAll must neither crash nor build a tree.
    w.OnCommand(kCmdCheckAll);
    EXPECT_EQ(w.RootItem(), nullptr) << "check all on an empty tree does nothing";
}

// Clicks refill the track lists only when they name a title different from the last one. After a
// root click, the same title refills again, so the remembered title is not kept across a root
// click.
TEST_F(MainWindow, ClickingATitleRefillsTheTrackListsOnce) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    CZoVidadoDlg& w = Open();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
    int refills = 0;
    // Both a model reset and removed rows are counted, so a refill shows whichever way the list is
    // emptied.
    QObject::connect(w.AudioList()->model(), &QAbstractItemModel::modelReset, [&] { ++refills; });
    QObject::connect(w.AudioList()->model(), &QAbstractItemModel::rowsRemoved, [&] { ++refills; });
    CColumnTreeCtrl* tree = w.Tree();
    // The signal is emitted directly instead of simulating a mouse click, which keeps the test
    // free of item geometry.
    emit tree->itemClicked(w.TitleItem(1));
    EXPECT_EQ(refills, 1);
    emit tree->itemClicked(w.TitleItem(1));
    EXPECT_EQ(refills, 1) << "the same title again";
    emit tree->itemClicked(w.RootItem());
    EXPECT_EQ(refills, 1) << "the root names no title";
    emit tree->itemClicked(w.TitleItem(1));
    EXPECT_EQ(refills, 2);
}

// The shipped catalogue holds 17 categories with 107 profiles between them. A pick renames the
// outputs and is saved to setting.ini under the program folder. A new window reopens on the same
// category, command and profile.
TEST_F(MainWindow, ChooserPicksProfilesAndItsPositionSurvivesARestart) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    {
        CZoVidadoDlg& w = Open();
        const StartPaneModel& model = w.Chooser()->Pane()->model();
        EXPECT_EQ(model.CategoryCount(), 17);
        int profiles = 0;
        // Category ids run from 1 to 17, so this loop counts every profile once.
        for (int id = 1; id <= 17; ++id)
            profiles += model.ProfileCount(id);
        EXPECT_EQ(profiles, 107);
        ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
        w.OnCommand(32814);  // "MKV-Audio-Video Format(*.mkv)"
        EXPECT_EQ(TreeTexts(3).front(), QStringLiteral("Title_01.mkv"));
        EXPECT_EQ(w.Profile().profileId, 11);
        EXPECT_EQ(w.Chooser()->BoxText(), QStringLiteral("MKV-Audio-Video Format(*.mkv)"));
        w.close();
    }
    // The window is destroyed before setting.ini is read, so whatever it writes on closing is on
    // disk.
    window_.reset();
    QSettings ini(programDir_.filePath(QStringLiteral("setting.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("SETTING/DEFULTID")).toInt(), 1);
    EXPECT_EQ(ini.value(QStringLiteral("SETTING/DEFULTSUBID")).toInt(), 32814);
    CZoVidadoDlg& again = Open();
    int cat = 0, cmd = 0;
    again.Chooser()->GetCurrentProfile(cat, cmd);
    EXPECT_EQ(cat, 1);
    EXPECT_EQ(cmd, 32814);
    EXPECT_EQ(again.Profile().profileId, 11);
}

// SetUp removed the preferences file, so this is a first start: profile 0 is current and the
// chooser box names it.
TEST_F(MainWindow, FirstStartMakesProfileZeroCurrentAndShowsIt) {
    CZoVidadoDlg& w = Open();
    EXPECT_EQ(w.Profile().profileId, 0);
    EXPECT_EQ(w.Chooser()->BoxText(), QStringLiteral("ASF-Advanced Streaming Format(*.asf)"));
}

// Edit commands refuse to run with no disc (kSelectOneFirst) or with the root selected
// (kNoTitleEntry). With nothing selected, they edit the first title. The editTitle hook replaces
// the dialog and counts calls.
TEST_F(MainWindow, EditCommandsNeedATitle) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    int edits = 0;
    MainWindowHooks hooks;
    hooks.editTitle = [&](TitleEntry&, EditPage, int, int) { ++edits; };
    w.SetHooks(hooks);
    w.OnCommand(kCmdTrim);
    EXPECT_EQ(alerts.Last(), kSelectOneFirst);
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
    // The root names no title, so the command must stop with an alert before reaching the hook.
    w.Tree()->GetTreeCtrl()->setCurrentItem(w.RootItem());
    w.OnCommand(kCmdClipCrop);
    EXPECT_EQ(alerts.Last(), kNoTitleEntry);
    EXPECT_EQ(edits, 0);
    w.Tree()->GetTreeCtrl()->setCurrentItem(nullptr);
    w.OnCommand(kCmdEffect);
    EXPECT_EQ(edits, 1) << "with nothing selected the first title is edited";
}

// Trimming in the edit dialog changes only the trimmed-length column and the catalogue entry's
// trim length. The full length stays as it was.
TEST_F(MainWindow, TrimInTheEditDialogShowsInTheTrimmedLengthColumn) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    CZoVidadoDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/ntsc")));
    bool seen = false;
    // A zero-delay timer fires once the command's modal dialog is running its own event loop, so
    // the lambda finds the dialog as the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* crop = qobject_cast<zv::dialogs::CCropDlg*>(QApplication::activeModalWidget());
        // If another dialog is up, seen stays false and the assertion after the command fails.
        if (!crop) return;
        seen = true;
        EXPECT_EQ(crop->CurrentPage(), 0);
        crop->OnSelectorMoved(100, 350);  // 2 s to 7 s of 20 s
        crop->accept();
    });
    w.OnCommand(kCmdTrim);
    ASSERT_TRUE(seen);
    // The 100 ms tolerance absorbs rounding between selector positions and milliseconds.
    EXPECT_NEAR(double(w.Catalogue().Items()[0].entry.trimLengthMs), 5000.0, 100.0);
    EXPECT_EQ(w.TitleItem(0)->text(2), QStringLiteral("00:00:05"));
    EXPECT_EQ(w.TitleItem(0)->text(1), QStringLiteral("00:00:20"));
}

// Start refuses a plain file as the output folder with kInvalidOutputDirectory and saves nothing.
// A real folder passes, is written to the preferences file and to Prefs(), yet converts nothing
// while the tree is empty.
TEST_F(MainWindow, StartChecksAndStoresTheOutputFolder) {
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    int starts = 0;
    MainWindowHooks hooks;
    hooks.startConversion = [&](const StartRequest&) { ++starts; };
    w.SetHooks(hooks);
    const QString notAFolder = programDir_.filePath(QStringLiteral("file.txt"));
    // The temporary QFile creates an empty file and closes at the end of the statement, which
    // gives a path that exists but is not a folder.
    QFile(notAFolder).open(QIODevice::WriteOnly);
    w.OutputEdit()->setText(notAFolder);
    w.OnCommand(kCmdStart);
    EXPECT_EQ(alerts.Last(), kInvalidOutputDirectory);
    EXPECT_FALSE(QSettings(PreferencesPath(), QSettings::IniFormat)
                     .contains(QStringLiteral("Software/ZoVidado DVD Ripper/strOutFolder")));

    QTemporaryDir fresh;
    alerts.Clear();
    w.OutputEdit()->setText(fresh.path());
    w.OnCommand(kCmdStart);
    EXPECT_EQ(alerts.Count(), 0u);
    EXPECT_EQ(QSettings(PreferencesPath(), QSettings::IniFormat)
                  .value(QStringLiteral("Software/ZoVidado DVD Ripper/strOutFolder"))
                  .toString(),
              fresh.path());
    EXPECT_EQ(starts, 0) << "an empty tree converts nothing";
    EXPECT_EQ(w.Prefs().outFolder, fresh.path());
}

// Folders and the home page go only through the installed desktop services. Text that is not an
// openable folder raises kInvalidOutputDirectory and adds no log entry, so the log ends with just
// the folder and the URL.
TEST_F(MainWindow, OpenFolderAndHomePageGoThroughTheDesktopServicesOnly) {
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    QTemporaryDir folder;
    w.OutputEdit()->setText(folder.path());
    w.OnCommand(kCmdOpenFolder);
    w.OutputEdit()->setText(QStringLiteral("; rm -rf ~"));
    w.OnCommand(kCmdOpenFolder);
    EXPECT_EQ(alerts.Last(), kInvalidOutputDirectory);
    w.OnCommand(kCmdHomePage);
    EXPECT_EQ(opened_, (QStringList{"folder:" + folder.path(), "url:https://zovidado.org/"}));
}

// The About item in the Help menu opens the About dialog with the home-page link. Clicking the
// link marks it visited and sends the URL through the desktop services, giving one log entry.
TEST_F(MainWindow, AboutOpensFromHelpWithTheHomePageLink) {
    CZoVidadoDlg& w = Open();
    w.show();
    QString linkText;
    bool seen = false;
    // Runs inside the modal loop that trigger() starts, and trigger() returns only after accept()
    // closes the dialog.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<zv::dialogs::CAboutDlg*>(QApplication::activeModalWidget());
        if (!about) return;
        seen = true;
        linkText = about->HomePageLink()->text();
        QTest::mouseClick(about->HomePageLink(), Qt::LeftButton, {},
                          about->HomePageLink()->rect().center());
        EXPECT_TRUE(about->HomePageLink()->Visited());
        about->accept();
    });
    // The Help menu's About item.
    QAction* aboutItem = nullptr;
    // Submenu 4 is the one searched for the About item. The assertion below fails if no action
    // there carries that text.
    for (QAction* action : w.SubMenu(4)->actions())
        if (action->text() == QStringLiteral("About")) aboutItem = action;
    ASSERT_NE(aboutItem, nullptr);
    aboutItem->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(linkText, QStringLiteral("https://zovidado.org/"));
    EXPECT_EQ(opened_, (QStringList{"url:https://zovidado.org/"}));
}

// Settings edits the current profile, and picking that profile again keeps the edits. Preferences
// fill the output box and store the track languages as two-letter codes. The next load starts the
// lists on those languages, and the catalogue's choices match the lists' item data.
TEST_F(MainWindow, SettingsEditsTheCurrentProfileAndPreferencesFillTheOutputBox) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    CZoVidadoDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
    w.OnCommand(32806);  // H.264/MPEG-4 AVC Video (*.mp4)
    QTimer::singleShot(0, [] {
        auto* settings =
            qobject_cast<zv::dialogs::CSettingsDlg*>(QApplication::activeModalWidget());
        // An ASSERT_ inside the lambda ends only the lambda, not the test.
        ASSERT_NE(settings, nullptr);
        settings->List(zv::dialogs::CSettingsDlg::kResolution)
            ->setEditText(QStringLiteral("1280*720"));
        EXPECT_TRUE(settings->OnOk());
    });
    w.OnCommand(kCmdSettings);
    EXPECT_EQ(w.Profile().encoding.width, 1280);
    EXPECT_EQ(w.Profile().encoding.height, 720);
    w.OnCommand(32806);
    EXPECT_EQ(w.Profile().encoding.width, 1280) << "picking the current entry keeps the edits";

    QTemporaryDir out;
    QTimer::singleShot(0, [&] {
        auto* prefs =
            qobject_cast<zv::dialogs::CPreferencesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(prefs, nullptr);
        prefs->OutFolderEdit()->setText(out.path());
        // The preferred track languages: the lists start on them at the next load.
        QComboBox* audio = prefs->AudioLanguageList();
        QComboBox* subtitle = prefs->SubtitleLanguageList();
        // Chosen by shown name. Prefs() then stores the codes checked below.
        audio->setCurrentIndex(audio->findText(QStringLiteral("French")));
        subtitle->setCurrentIndex(subtitle->findText(QStringLiteral("Spanish")));
        prefs->OnOk();
    });
    w.OnCommand(kCmdPreferencesButton);
    EXPECT_EQ(w.OutputEdit()->text(), out.path());
    EXPECT_EQ(w.Prefs().outFolder, out.path());
    EXPECT_EQ(w.Prefs().audioLanguage, QStringLiteral("fr"));
    EXPECT_EQ(w.Prefs().subtitleLanguage, QStringLiteral("es"));

    // A load after the preferences change is what applies the preferred languages to the lists.
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/pal")));
    EXPECT_TRUE(w.AudioList()->currentText().startsWith(QStringLiteral("French")))
        << w.AudioList()->currentText().toStdString();
    EXPECT_EQ(w.SubtitleList()->currentText(), QStringLiteral("Spanish"));
    EXPECT_EQ(w.Catalogue().ChosenAudio(), w.AudioList()->currentData().toInt());
    EXPECT_EQ(w.Catalogue().ChosenSubtitle(), w.SubtitleList()->currentData().toInt());
}

// The conversion's choices made in Settings are preferences: they reach the run as far as the
// current profile takes them, survive a restart, and keeping a track the container cannot hold
// stops Start with the reason. "Same as source" gives the edit dialog the title's own size.
TEST_F(MainWindow, ConversionChoicesFromSettingsReachTheRunAndSurviveARestart) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    QTemporaryDir out;
    {
        CZoVidadoDlg& w = Open();
        w.show();
        ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/pal")));
        w.OnCommand(32814);  // MKV
        QTimer::singleShot(0, [] {
            auto* settings =
                qobject_cast<zv::dialogs::CSettingsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(settings, nullptr);
            using zv::dialogs::CSettingsDlg;
            settings->List(CSettingsDlg::kResolution)
                ->setEditText(QStringLiteral("Same as source"));
            settings->ChapterCheck()->setChecked(false);
            settings->DeinterlaceList()->setCurrentText(QStringLiteral("Off"));
            settings->KeepAudioCheck()->setChecked(true);
            settings->AllAudioCheck()->setChecked(true);
            settings->SubtitleTracksCheck()->setChecked(true);
            EXPECT_TRUE(settings->OnOk());
        });
        w.OnCommand(kCmdSettings);
        // KeepsSourceSize tells whether the encoding settings ask for the source's own size, which
        // is what "Same as source" was meant to produce.
        EXPECT_TRUE(KeepsSourceSize(w.Profile().encoding));
        // The pal disc's tracks: sound en, de, fr; subtitles en, es. The chosen sound leads.
        w.AudioList()->setCurrentIndex(
            w.AudioList()->findText(QStringLiteral("French"), Qt::MatchStartsWith));
        // Read after the list change, so this is the id of the French track the run must put
        // first.
        const int32_t french = w.Catalogue().ChosenAudio();
        // Each row picks a profile and the run setup it should give. The choices in Settings are
        // the same for all three; what differs is how much of them the container takes: MOV drops
        // subtitle streams, and AVI keeps no sound copies at all.
        const struct {
            int command;
            const char* name;
            bool chapters;
            int32_t deinterlace;
            bool audioCopy;
            size_t audioTracks, subtitleTracks;
        } cases[] = {
            {32814, "MKV", false, 0, true, 3, 2},
            {32807, "MOV: no subtitle streams", false, 0, true, 3, 0},
            {32802, "AVI: one sound, no kept sound", false, 0, false, 0, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            w.OnCommand(c.command);
            // Builds the setup a conversion would use without running one, so each profile's
            // effect can be checked directly.
            const zv::convert::RunSetup setup = w.RunSetupForTour(out.path());
            EXPECT_EQ(setup.chapters, c.chapters);
            EXPECT_EQ(setup.deinterlace, c.deinterlace);
            EXPECT_EQ(setup.audioCopy, c.audioCopy);
            EXPECT_EQ(setup.audioId, french);
            ASSERT_EQ(setup.audioTracks.size(), c.audioTracks);
            if (c.audioTracks) {
                EXPECT_EQ(setup.audioTracks[0].id, french);
                // After the chosen French track come the others in disc order, as three-letter
                // codes.
                EXPECT_EQ(setup.audioTracks[1].language, "eng");
                EXPECT_EQ(setup.audioTracks[2].language, "ger");
            }
            ASSERT_EQ(setup.subtitleTracks.size(), c.subtitleTracks);
            // Subtitle streams take the place of the drawn subtitle.
            EXPECT_EQ(setup.subtitlesShown, c.subtitleTracks == 0);
            if (c.subtitleTracks) {
                // Only the second subtitle track is checked: Spanish, after English in the disc's
                // order.
                EXPECT_EQ(setup.subtitleTracks[1].language, "spa");
            }
        }
        w.close();
    }
    // Destroyed before the restart, so the new window reads what the old one saved.
    window_.reset();

    CZoVidadoDlg& w = Open();
    EXPECT_FALSE(w.Prefs().chapterMarks);
    EXPECT_EQ(w.Prefs().deinterlace, 0);
    EXPECT_TRUE(w.Prefs().keepAudio);
    EXPECT_TRUE(w.Prefs().allAudio);
    EXPECT_TRUE(w.Prefs().subtitleTracks);
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/pal")));
    w.OnCommand(32814);
    // A kept-audio preference restored from disk still reaches the run.
    EXPECT_TRUE(w.RunSetupForTour(out.path()).audioCopy);

    // The pal disc's French track is LPCM, which an MP4 file cannot keep: Start says so and
    // converts nothing.
    int starts = 0;
    int editWidth = 0, editHeight = 0;
    MainWindowHooks hooks;
    hooks.startConversion = [&](const StartRequest&) { ++starts; };
    // Records the size the edit dialog would be given, instead of opening it.
    hooks.editTitle = [&](TitleEntry&, EditPage, int width, int height) {
        editWidth = width;
        editHeight = height;
    };
    w.SetHooks(hooks);
    w.OnCommand(32806);  // H.264 MP4
    w.AudioList()->setCurrentIndex(
        w.AudioList()->findText(QStringLiteral("French"), Qt::MatchStartsWith));
    w.OutputEdit()->setText(out.path());
    // Created here, so alerts.Last() below comes only from the Start attempts.
    zv::test::AlertCapture alerts;
    w.OnCommand(kCmdStart);
    EXPECT_EQ(starts, 0);
    EXPECT_NE(alerts.Last().find("Keep original audio: MP4 cannot hold LPCM"), std::string::npos)
        << alerts.Last();
    // Every track is kept, the French one among them, until "All audio" is unticked.
    w.AudioList()->setCurrentIndex(
        w.AudioList()->findText(QStringLiteral("English"), Qt::MatchStartsWith));
    w.OnCommand(kCmdStart);
    EXPECT_EQ(starts, 0);
    EXPECT_NE(alerts.Last().find("cannot hold LPCM"), std::string::npos) << alerts.Last();
    QTimer::singleShot(0, [] {
        auto* settings =
            qobject_cast<zv::dialogs::CSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(settings, nullptr);
        settings->AllAudioCheck()->setChecked(false);
        EXPECT_TRUE(settings->OnOk());
    });
    w.OnCommand(kCmdSettings);
    // With only the chosen English track kept, MP4 can hold it and the hook sees one start.
    w.OnCommand(kCmdStart);
    EXPECT_EQ(starts, 1) << alerts.Last();

    // The edit dialog works in the output's size: the title's own for "Same as source".
    w.OnCommand(32814);
    QTimer::singleShot(0, [] {
        auto* settings =
            qobject_cast<zv::dialogs::CSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(settings, nullptr);
        settings->List(zv::dialogs::CSettingsDlg::kResolution)
            ->setEditText(QStringLiteral("Same as source"));
        EXPECT_TRUE(settings->OnOk());
    });
    w.OnCommand(kCmdSettings);
    w.Tree()->GetTreeCtrl()->setCurrentItem(w.TitleItem(0));
    w.OnCommand(kCmdTrim);
    // 720 by 576 is the pal title's own picture size, given because the resolution is "Same as
    // source".
    EXPECT_EQ(editWidth, 720);
    EXPECT_EQ(editHeight, 576);
}

// Start converts only ticked titles into the chosen folder. Title_04 is unticked, so exactly two
// files are expected, both in the summary and on disk.
TEST_F(MainWindow, StartConvertsTheTickedTitlesIntoTheOutputFolder) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/multi")));
    w.OnCommand(32814);                    // MKV
    w.Tree()->ToggleItem(w.TitleItem(2));  // Title_04 left out
    QTemporaryDir out;
    w.OutputEdit()->setText(out.path());
    bool finished = false;
    QStringList written;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<zv::dialogs::CConverDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Replaced with a no-op, so no end-of-run box waits for a click inside this lambda.
        dialog->runEndBox = [](QDialog&) {};
        // Waits at most 90 seconds. If the run does not finish, finished stays false and the
        // assertion after Start fails.
        finished =
            zv::test::SpinUntil([&] { return dialog->Finished(); }, std::chrono::seconds(90));
        if (finished)
            for (const std::string& f : dialog->Summary()->files)
                written << QFileInfo(QString::fromStdString(f)).fileName();
        dialog->accept();
    });
    w.OnCommand(kCmdStart);
    ASSERT_TRUE(finished);
    EXPECT_EQ(written, (QStringList{"Title_01.mkv", "Title_03.mkv"}));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files),
              (QStringList{"Title_01.mkv", "Title_03.mkv"}));
    EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
}

// Play shows a picture, swaps Play for Pause, hides the cover and moves the slider. Snapshot
// settings written to the store apply to a rebuilt window. A snapshot and the properties box both
// show the NTSC size, and Stop brings the cover back with the slider at 0.
TEST_F(MainWindow, PreviewPlaysPausesStopsAndTakesSnapshotsAndProperties) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    zv::test::AlertCapture alerts;
    CZoVidadoDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/ntsc")));
    w.OnCommand(kCmdPlay);
    EXPECT_TRUE(zv::test::SpinUntil([&] { return w.Video()->ImagesReceived() > 0; },
                                    std::chrono::seconds(2)))
        << "a picture within a second or two";
    EXPECT_FALSE(w.Cover()->isVisible());
    EXPECT_FALSE(w.Button(kCmdPlay)->isVisible());
    EXPECT_TRUE(w.Button(kCmdPause)->isVisible());
    // The sound-off note is shown exactly when the player has no sound, whichever of the two the
    // machine gives.
    EXPECT_TRUE(w.SoundOffNote()->isVisible() != w.Player()->SoundOn());
    EXPECT_TRUE(zv::test::SpinUntil([&] { return w.Slider()->GetPos() > 0; }))
        << "the slider follows the position";

    QTemporaryDir snaps;
    // Written before the window is rebuilt, so the new window starts with this folder and image
    // type.
    ASSERT_TRUE(w.Store().WriteString(QStringLiteral("strSnapFolder"), snaps.path()));
    ASSERT_TRUE(w.Store().WriteString(QStringLiteral("strImageType"), QStringLiteral("JPEG")));
    window_.reset();
    CZoVidadoDlg& again = Open();
    again.show();
    ASSERT_TRUE(again.LoadDisc(DiscsDir() + QStringLiteral("/ntsc")));
    again.OnCommand(kCmdPlay);
    ASSERT_TRUE(zv::test::SpinUntil([&] { return again.Video()->ImagesReceived() > 0; }));
    again.OnCommand(kCmdPause);
    EXPECT_TRUE(again.Button(kCmdPlay)->isVisible());
    again.OnCommand(kCmdSnapshot);
    const QStringList shots = QDir(snaps.path()).entryList(QDir::Files);
    ASSERT_EQ(shots.size(), 1);
    // The file's extension is the image type name as stored.
    EXPECT_TRUE(shots.front().endsWith(QStringLiteral(".JPEG"))) << shots.front().toStdString();
    EXPECT_EQ(QImage(snaps.filePath(shots.front())).size(), QSize(720, 480));

    QString resolution;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<zv::dialogs::CProperties*>(QApplication::activeModalWidget());
        if (!box) return;
        resolution = box->FieldText(zv::dialogs::CProperties::kResolution);
        box->accept();
    });
    again.OnCommand(kCmdEditProperties);
    EXPECT_EQ(resolution, QStringLiteral("720x480"));

    again.OnCommand(kCmdStop);
    EXPECT_TRUE(again.Cover()->isVisible());
    EXPECT_EQ(again.Slider()->GetPos(), 0);
    EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
}

// The left channel's frequency of seconds 2 to 6 of a file's first audio stream, as ffmpeg
// decodes it (rising zero crossings per second); 0 when it cannot be decoded.
double LeftToneHz(const QString& file) {
    // Asks ffmpeg for the file's first audio stream from 2 s for 4 s: the left channel alone, at
    // 48000 Hz, as raw signed 16-bit little-endian samples on standard output.
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-ss", "2", "-t", "4", "-i", file, "-map", "0:a:0", "-af",
             "pan=mono|c0=c0", "-ar", "48000", "-f", "s16le", "-"});
    // Gives up after 30 seconds, and treats a failed decode as 0 Hz.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return 0;
    const QByteArray raw = p.readAllStandardOutput();
    const auto* s = reinterpret_cast<const int16_t*>(raw.constData());
    const qsizetype n = raw.size() / 2;
    // Less than one second of samples is too little to count on, so it also gives 0.
    if (n < 48000) return 0;
    // Counts steps from a negative sample to a non-negative one, which happens once per period of
    // a tone.
    int rising = 0;
    for (qsizetype i = 1; i < n; ++i)
        rising += s[i - 1] < 0 && s[i] >= 0;
    // Crossings per sample times the sample rate gives hertz. For example, 4 s is 192000 samples,
    // and a 330 Hz tone gives about 1320 crossings: 1320 × 48000 / 192000 = 330.
    return rising * 48000.0 / double(n);
}

// Converts the pal title twice to MKV, once with each non-default audio track, and checks the
// output's left-channel tone. This proves the track chosen in the list is the one that gets
// converted.
TEST_F(MainWindow, StartConvertsWithTheAudioTrackChosenInTheList) {
    if (!HaveDiscs()) GTEST_SKIP() << "no authored test discs";
    // The pal title's tracks differ in their left channel's tone; the first (AC-3 5.1) is the
    // list's default, so each of these must be chosen to be heard.
    const struct {
        const char* format;  // as the list names it
        double leftHz;
    } tracks[] = {{"LPCM", 330.0}, {"MP3", 523.25}};
    for (const auto& track : tracks) {
        SCOPED_TRACE(track.format);
        zv::test::AlertCapture alerts;
        CZoVidadoDlg& w = Open();
        w.show();
        ASSERT_TRUE(w.LoadDisc(DiscsDir() + QStringLiteral("/pal")));
        w.OnCommand(32814);  // MKV
        int index = -1;
        for (int i = 0; i < w.AudioList()->count(); ++i)
            if (w.AudioList()->itemText(i).contains(QLatin1String(track.format))) index = i;
        ASSERT_GT(index, 0) << "the track is listed after the default";
        w.AudioList()->setCurrentIndex(index);
        QTemporaryDir out;
        w.OutputEdit()->setText(out.path());
        bool finished = false;
        QTimer::singleShot(0, [&] {
            auto* dialog =
                qobject_cast<zv::dialogs::CConverDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->runEndBox = [](QDialog&) {};
            finished =
                zv::test::SpinUntil([&] { return dialog->Finished(); }, std::chrono::seconds(90));
            dialog->accept();
        });
        w.OnCommand(kCmdStart);
        ASSERT_TRUE(finished);
        // A 5 Hz tolerance keeps the check apart from any other track's tone while allowing for
        // the crossing count's rounding.
        EXPECT_NEAR(LeftToneHz(out.filePath(QStringLiteral("Title_01.mkv"))), track.leftHz, 5.0);
        EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
    }
}

// The processor-usage percentage takes a share of the cores, clamped between 1 and all of them.
// For example, 50 on 8 cores gives 4, while 0 or a negative value gives 1 and 500 gives all cores.
TEST(EncoderThreads, FollowTheProcessorUsagePreference) {
    // idealThreadCount can report fewer than 1, so the expected count is raised to 1.
    const int cores = std::max(1, QThread::idealThreadCount());
    EXPECT_EQ(zv::app::EncoderThreads(100), cores);
    EXPECT_EQ(zv::app::EncoderThreads(50), std::max(1, cores / 2));
    EXPECT_EQ(zv::app::EncoderThreads(0), 1);
    EXPECT_EQ(zv::app::EncoderThreads(-20), 1);
    EXPECT_EQ(zv::app::EncoderThreads(500), cores);
}

}  // namespace

namespace {

// Drives come from the sr entries of the block folder, sorted, with other devices such as sda
// ignored. Only when that folder is missing does the cdrom info file's tab-separated "drive name:"
// line supply them. With neither source, the list is empty.
TEST(DiscSources, OpticalDrivesFromSysfsElseTheCdromInfo) {
    QTemporaryDir dir;
    const QString sys = dir.filePath(QStringLiteral("block"));
    // sr1 is created before sr0, so the expected order shows the result is sorted rather than in
    // creation order.
    QDir().mkpath(sys + QStringLiteral("/sr1"));
    QDir().mkpath(sys + QStringLiteral("/sr0"));
    QDir().mkpath(sys + QStringLiteral("/sda"));
    const QString info = dir.filePath(QStringLiteral("info"));
    QFile f(info);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr2\tsr3\n"
        "drive speed:\t\t24\t24\n");
    f.close();
    using zv::app::DiscSource;
    using zv::app::OpticalDrives;
    // The info file also names sr2 and sr3, yet only the block folder's drives appear. A present
    // block folder takes precedence.
    EXPECT_EQ(OpticalDrives(sys, info), (std::vector<DiscSource>{{"/dev/sr0", "Drive /dev/sr0"},
                                                                 {"/dev/sr1", "Drive /dev/sr1"}}));
    EXPECT_EQ(
        OpticalDrives(dir.filePath(QStringLiteral("none")), info),
        (std::vector<DiscSource>{{"/dev/sr2", "Drive /dev/sr2"}, {"/dev/sr3", "Drive /dev/sr3"}}));
    EXPECT_TRUE(
        OpticalDrives(dir.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("x")))
            .empty());
}

}  // namespace

// The Preferences dialog over a private home folder: what a fresh start shows, what OK
// writes, what survives a restart, the tabs, Browse and Open, and a store that cannot be
// written.
#include "dialogs/preferencesdlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "controls/desktopservices.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/skin.h"
#include "support/alert_capture.h"
#include "support/qt_print.h"

namespace zv::gui {
// Google Test finds this overload by argument-dependent lookup and uses it to print Preferences
// values in failure messages. It prints only the two folders, the image type, the action and the
// CPU usage. Two values that differ only in another field, such as a language or the main-feature
// flag, therefore print alike.
void PrintTo(const Preferences& p, std::ostream* os) {
    *os << "{" << p.outFolder.toStdString() << ", " << p.snapFolder.toStdString() << ", "
        << p.imageType.toStdString() << ", " << p.action.toStdString() << ", " << p.cpuUsage << "}";
}
}  // namespace zv::gui

namespace {

using zv::dialogs::CPreferencesDlg;
using zv::gui::Preferences;
using zv::gui::SettingsStore;

// Keeps the folders the dialog asked to open; opens nothing.
class FakeDesktop : public zv::gui::DesktopServices {
  public:
    // The list is not owned. The fixture's opened_ outlives the fake, because TearDown puts the
    // previous desktop back before the members are destroyed.
    explicit FakeDesktop(QStringList* opened) : opened_(opened) {}
    // Records the path and reports success without opening anything, so a test can compare exactly
    // which paths reached the desktop.
    bool OpenFolder(const QString& path) override {
        opened_->append(path);
        return true;
    }
    // URLs and power-off report failure and do nothing, so a test cannot start a browser or shut
    // down the machine.
    bool OpenUrl(const QUrl&) override { return false; }
    bool PowerOff() override { return false; }

  private:
    QStringList* opened_;
};

// Each test gets its own home with a Videos folder and its own configuration folder, so that
// the preferences file starts absent.
class PreferencesDlgTest : public ::testing::Test {
  protected:
    // The old values are saved before HOME and XDG_CONFIG_HOME are overwritten, so TearDown can
    // restore them. Both point inside the temporary home, so the store's file and the standard
    // folders resolve there.
    void SetUp() override {
        // A fatal failure here makes Google Test skip the test body, so no test runs against the
        // real home.
        ASSERT_TRUE(home_.isValid());
        Save("HOME", savedHome_);
        Save("XDG_CONFIG_HOME", savedConfig_);
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        const QByteArray config = (home_.path() + QStringLiteral("/config")).toLocal8Bit();
        setenv("XDG_CONFIG_HOME", config.constData(), 1);
        // The Videos folder is created before MoviesLocation is queried, so that query answers
        // with a folder inside the private home. FreshStart and the Open cases then use that path
        // as the expected default.
        ASSERT_TRUE(QDir(home_.path()).mkpath(QStringLiteral("Videos")));
        videos_ = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        // SetDesktop hands back the service it replaces, and that service is kept for TearDown.
        previousDesktop_ = zv::gui::SetDesktop(std::make_unique<FakeDesktop>(&opened_));
    }
    // TearDown undoes SetUp: the desktop first, then both variables.
    void TearDown() override {
        zv::gui::SetDesktop(std::move(previousDesktop_));
        Restore("HOME", savedHome_);
        Restore("XDG_CONFIG_HOME", savedConfig_);
    }

    // Leaves the optional empty when the variable is unset, which Restore reads as "was absent".
    static void Save(const char* name, std::optional<std::string>& into) {
        if (const char* value = std::getenv(name)) into = value;
    }
    // An empty optional unsets the variable rather than setting it to an empty string, so the
    // process environment ends up as it was before the test.
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    // The keys stored in the store's group.
    static QStringList StoredKeys(const SettingsStore& store) {
        // Reads the file directly rather than through the store, so the test sees exactly which
        // keys OK wrote. A file that does not exist yields an empty list.
        QSettings ini(store.PreferencesFile(), QSettings::IniFormat);
        ini.beginGroup(store.Group());
        return ini.childKeys();
    }

    // A member, so the folder and everything the store wrote are removed only after TearDown has
    // restored the environment.
    QTemporaryDir home_;
    QString videos_;
    // Filled by FakeDesktop::OpenFolder. The Open test clears it before each case.
    QStringList opened_;

  private:
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedConfig_;
    // Holds the service that was installed before SetUp, until TearDown puts it back.
    std::unique_ptr<zv::gui::DesktopServices> previousDesktop_;
};

// No preferences file exists yet, so ReadPreferences returns the defaults and the dialog must show
// them.
TEST_F(PreferencesDlgTest, FreshStartShowsTheDefaults) {
    SettingsStore store(QStringLiteral("PrefsFresh"), QString());
    const Preferences current = store.ReadPreferences();
    CPreferencesDlg dlg(nullptr, store, current);
    ASSERT_FALSE(videos_.isEmpty());
    // Canonical paths are compared, so different spellings of the same folder, such as a symbolic
    // link in the temporary path, still count as equal.
    EXPECT_EQ(QFileInfo(dlg.OutFolderEdit()->text()).canonicalFilePath(),
              QFileInfo(videos_).canonicalFilePath());
    // On a fresh start the snapshot folder defaults to the output folder.
    EXPECT_EQ(dlg.SnapFolderEdit()->text(), dlg.OutFolderEdit()->text());
    EXPECT_EQ(dlg.ImageTypeList()->currentText(), QStringLiteral("BMP"));
    EXPECT_EQ(dlg.ActionList()->currentText(), QStringLiteral("No Action"));
    EXPECT_EQ(dlg.UsageList()->currentText(), QStringLiteral("50%"));
    EXPECT_EQ(dlg.ImageTypeList()->count(), 3);
    EXPECT_EQ(dlg.ActionList()->count(), 2);
    EXPECT_EQ(dlg.UsageList()->count(), 6);
    EXPECT_EQ(dlg.LanguageList()->currentText(), QStringLiteral("English"));
    EXPECT_EQ(dlg.SkinList()->currentText(), QStringLiteral("Default"));
    // Until OK is pressed, Result returns the values the dialog was given.
    EXPECT_EQ(dlg.Result(), current);
}

TEST_F(PreferencesDlgTest, TabButtonsShowOneTabAndStayPressed) {
    SettingsStore store(QStringLiteral("PrefsTabs"), QString());
    CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
    // isVisible is true only for a shown window, so the dialog must be shown before the visibility
    // checks mean anything.
    dlg.show();
    auto generalShown = [&] {
        return dlg.OutFolderEdit()->isVisible() && dlg.UsageList()->isVisible() &&
               dlg.BrowseButton(1)->isVisible();
    };
    auto optionsShown = [&] {
        return dlg.LanguageList()->isVisible() && dlg.SkinList()->isVisible();
    };
    EXPECT_EQ(dlg.CurrentTab(), CPreferencesDlg::kGeneral);
    EXPECT_TRUE(generalShown());
    EXPECT_FALSE(optionsShown());
    EXPECT_TRUE(dlg.GeneralTabButton()->IsForcedPressed());
    EXPECT_FALSE(dlg.OptionsTabButton()->IsForcedPressed());

    dlg.OptionsTabButton()->click();
    EXPECT_EQ(dlg.CurrentTab(), CPreferencesDlg::kOptions);
    EXPECT_TRUE(optionsShown());
    EXPECT_FALSE(dlg.OutFolderEdit()->isVisible());
    EXPECT_FALSE(dlg.UsageList()->isVisible());
    EXPECT_FALSE(dlg.GeneralTabButton()->IsForcedPressed());
    EXPECT_TRUE(dlg.OptionsTabButton()->IsForcedPressed());
    // OK lies outside both tabs and stays visible on the Options tab.
    EXPECT_TRUE(dlg.OkButton()->isVisible());

    dlg.GeneralTabButton()->click();
    EXPECT_TRUE(generalShown());
    EXPECT_FALSE(optionsShown());
    EXPECT_TRUE(dlg.GeneralTabButton()->IsForcedPressed());
}

TEST_F(PreferencesDlgTest, WorksWithoutSkinImages) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // An empty skin directory gives the dialog no images to load. The inner block destroys the
    // dialog before the directory is reset, so later tests get the real skin again.
    zv::gui::SetSkinDirectoryForTesting(empty.path());
    {
        SettingsStore store(QStringLiteral("PrefsNoSkin"), QString());
        CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
        EXPECT_FALSE(dlg.HasSkin());
        // Without skin images the dialog uses this fixed size of 580 by 445.
        EXPECT_EQ(dlg.size(), QSize(580, 445));
        dlg.show();
        dlg.OptionsTabButton()->click();
        EXPECT_TRUE(dlg.SkinList()->isVisible());
        // Index 1 of the action list is "Shut Down", as the read-back below checks.
        dlg.ActionList()->setCurrentIndex(1);
        dlg.OkButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(store.ReadPreferences().action, QStringLiteral("Shut Down"));
    }
    zv::gui::SetSkinDirectoryForTesting(QString());
}

TEST_F(PreferencesDlgTest, ChangingOnlyTheImageTypeWritesOnlyThatValue) {
    SettingsStore store(QStringLiteral("PrefsImage"), QString());
    const Preferences current = store.ReadPreferences();
    CPreferencesDlg dlg(nullptr, store, current);
    dlg.show();
    dlg.ImageTypeList()->setCurrentIndex(dlg.ImageTypeList()->findText(QStringLiteral("JPEG")));
    // The capture is created before the click, so any alert raised by OK is counted.
    zv::test::AlertCapture alerts;
    dlg.OkButton()->click();
    EXPECT_EQ(alerts.Count(), 0u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Only the changed value is written. The file's group holds one key although the dialog
    // carries every preference.
    EXPECT_EQ(StoredKeys(store), QStringList{QStringLiteral("strImageType")});
    QSettings ini(store.PreferencesFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(store.Group() + QStringLiteral("/strImageType")).toString(),
              QStringLiteral("JPEG"));
    Preferences expected = current;
    expected.imageType = QStringLiteral("JPEG");
    EXPECT_EQ(dlg.Result(), expected);
}

// OK with nothing changed writes nothing. Cancel and Close both drop the edits made in the dialog.
TEST_F(PreferencesDlgTest, UnchangedOkAndCancelWriteNothing) {
    SettingsStore store(QStringLiteral("PrefsNothing"), QString());
    const Preferences current = store.ReadPreferences();
    {
        CPreferencesDlg dlg(nullptr, store, current);
        dlg.show();
        dlg.OkButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Result(), current);
    }
    // The same edits are made for each button, and each time Result must still equal the values
    // passed in.
    for (bool viaClose : {false, true}) {
        CPreferencesDlg dlg(nullptr, store, current);
        dlg.show();
        dlg.OutFolderEdit()->setText(QStringLiteral("/somewhere/else"));
        dlg.ActionList()->setCurrentIndex(1);
        (viaClose ? dlg.CloseButton() : dlg.CancelButton())->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(dlg.Result(), current);
    }
    // After all three dialogs the group is still empty, so neither the unchanged OK nor the
    // rejected dialogs wrote a key.
    EXPECT_TRUE(StoredKeys(store).isEmpty());
}

TEST_F(PreferencesDlgTest, ValuesSurviveARestart) {
    Preferences accepted;
    {
        SettingsStore store(QStringLiteral("PrefsRestart"), QString());
        CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
        dlg.OutFolderEdit()->setText(home_.path() + QStringLiteral("/out"));
        dlg.SnapFolderEdit()->setText(home_.path() + QStringLiteral("/snaps"));
        dlg.ImageTypeList()->setCurrentIndex(2);
        dlg.ActionList()->setCurrentIndex(1);
        dlg.UsageList()->setCurrentIndex(dlg.UsageList()->findText(QStringLiteral("80%")));
        // OnOk is called directly, so the dialog never needs to be shown for its values to be
        // stored.
        dlg.OnOk();
        accepted = dlg.Result();
    }
    // Index 2 of the image type list is GIF, and the usage entry "80%" reads back as the number
    // 80.
    EXPECT_EQ(accepted.imageType, QStringLiteral("GIF"));
    EXPECT_EQ(accepted.action, QStringLiteral("Shut Down"));
    EXPECT_EQ(accepted.cpuUsage, 80);

    // A new store with the same name stands in for a restart and reads only what the file holds.
    SettingsStore restarted(QStringLiteral("PrefsRestart"), QString());
    const Preferences read = restarted.ReadPreferences();
    EXPECT_EQ(read, accepted);
    CPreferencesDlg again(nullptr, restarted, read);
    EXPECT_EQ(again.OutFolderEdit()->text(), home_.path() + QStringLiteral("/out"));
    EXPECT_EQ(again.SnapFolderEdit()->text(), home_.path() + QStringLiteral("/snaps"));
    EXPECT_EQ(again.ImageTypeList()->currentText(), QStringLiteral("GIF"));
    EXPECT_EQ(again.ActionList()->currentText(), QStringLiteral("Shut Down"));
    EXPECT_EQ(again.UsageList()->currentText(), QStringLiteral("80%"));
}

// A stored choice that no entry matches exactly selects the entry it begins, else the first
// entry, so the list never shows nothing and OK never writes an empty text.
TEST_F(PreferencesDlgTest, StoredChoicesSelectTheirEntries) {
    SettingsStore store(QStringLiteral("PrefsChoices"), QString());
    const struct {
        const char* imageType;
        int usage;
        const char* shownType;
        const char* shownUsage;
    } cases[] = {
        {"GIF", 100, "GIF", "100%"},
        {"jpeg", 60, "JPEG", "60%"},
        {"PNG", 55, "BMP", "50%"},
        {"", 10, "BMP", "50%"},
    };
    // Each case builds a dialog from changed values without writing them. The store stays empty,
    // and each case starts from the defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imageType);
        // The cases trace the matching: "jpeg" shows JPEG whatever the case of its letters; "PNG"
        // matches no entry and shows BMP; usage 55 and 10 have no entry and both show 50%.
        Preferences current = store.ReadPreferences();
        current.imageType = QString::fromLatin1(c.imageType);
        current.cpuUsage = c.usage;
        CPreferencesDlg dlg(nullptr, store, current);
        EXPECT_EQ(dlg.ImageTypeList()->currentText(), QString::fromLatin1(c.shownType));
        EXPECT_EQ(dlg.UsageList()->currentText(), QString::fromLatin1(c.shownUsage));
    }
}

// The preferred track languages: "None" first, then the offered languages; a choice writes only
// its own value and survives a restart; a stored language the list lacks is kept, not lost.
TEST_F(PreferencesDlgTest, PreferredTrackLanguages) {
    // Each pair is a language code and its shown name. The list stores the code and displays the
    // name.
    const std::vector<std::pair<QString, QString>> offered = {
        {QStringLiteral("de"), QStringLiteral("German")},
        {QStringLiteral("fr"), QStringLiteral("French")}};
    {
        SettingsStore store(QStringLiteral("PrefsLanguages"), QString());
        CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
        dlg.SetLanguages(offered);
        // The three entries are "None" followed by the two offered languages.
        ASSERT_EQ(dlg.AudioLanguageList()->count(), 3);
        EXPECT_EQ(dlg.AudioLanguageList()->currentText(), QStringLiteral("None"));
        EXPECT_EQ(dlg.SubtitleLanguageList()->currentText(), QStringLiteral("None"));
        // Index 0 is "None" and 1 is German, so index 2 selects French, stored as "fr".
        dlg.AudioLanguageList()->setCurrentIndex(2);
        dlg.OnOk();
        EXPECT_EQ(StoredKeys(store), QStringList{QStringLiteral("strAudioLang")});
        EXPECT_EQ(dlg.Result().audioLanguage, QStringLiteral("fr"));
        // An empty string stands for "None", and no subtitle key is written.
        EXPECT_EQ(dlg.Result().subtitleLanguage, QString());
    }
    SettingsStore restarted(QStringLiteral("PrefsLanguages"), QString());
    Preferences read = restarted.ReadPreferences();
    EXPECT_EQ(read.audioLanguage, QStringLiteral("fr"));
    // "es" is not offered. The dialog must still keep it as the current entry's data, so OK writes
    // it back unchanged and Result equals what was read.
    read.subtitleLanguage = QStringLiteral("es");  // not among the offered languages
    CPreferencesDlg again(nullptr, restarted, read);
    again.SetLanguages(offered);
    EXPECT_EQ(again.AudioLanguageList()->currentText(), QStringLiteral("French"));
    EXPECT_EQ(again.SubtitleLanguageList()->currentData().toString(), QStringLiteral("es"));
    again.OnOk();
    EXPECT_EQ(again.Result(), read);
}

// "Main feature only": a check box of the Options tab, off on a fresh start; checking it
// writes only its own value, and it survives a restart.
TEST_F(PreferencesDlgTest, MainFeatureOnly) {
    {
        SettingsStore store(QStringLiteral("PrefsMainFeature"), QString());
        CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
        dlg.show();
        ASSERT_TRUE(dlg.MainFeatureCheck());
        EXPECT_FALSE(dlg.MainFeatureCheck()->isChecked());
        EXPECT_EQ(dlg.MainFeatureCheck()->text(), QStringLiteral("Main feature only"));
        // The box exists from the start but belongs to the Options tab, so it is hidden until that
        // tab is shown.
        EXPECT_FALSE(dlg.MainFeatureCheck()->isVisible()) << "not on the General tab";
        dlg.OptionsTabButton()->click();
        EXPECT_TRUE(dlg.MainFeatureCheck()->isVisible());
        dlg.MainFeatureCheck()->click();
        dlg.OkButton()->click();
        // The key is main_feature_only.
        EXPECT_EQ(StoredKeys(store), QStringList{QStringLiteral("main_feature_only")});
        EXPECT_TRUE(dlg.Result().mainFeatureOnly);
    }
    SettingsStore restarted(QStringLiteral("PrefsMainFeature"), QString());
    const Preferences read = restarted.ReadPreferences();
    EXPECT_TRUE(read.mainFeatureOnly);
    CPreferencesDlg again(nullptr, restarted, read);
    EXPECT_TRUE(again.MainFeatureCheck()->isChecked());
    // Unchecking the box and pressing OK must write false, which a third, fresh store then reads
    // back.
    again.MainFeatureCheck()->setChecked(false);
    again.OnOk();
    EXPECT_FALSE(SettingsStore(QStringLiteral("PrefsMainFeature"), QString())
                     .ReadPreferences()
                     .mainFeatureOnly);
}

TEST_F(PreferencesDlgTest, BrowsePutsTheChosenFolderIntoItsEdit) {
    SettingsStore store(QStringLiteral("PrefsBrowse"), QString());
    CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
    QStringList starts;
    QString answer = home_.path() + QStringLiteral("/picked");
    // chooseFolder replaces the folder picker. It receives the edit's current text as the start
    // folder, and an empty answer means the user cancelled.
    dlg.chooseFolder = [&](const QString& start) {
        starts << start;
        return answer;
    };
    const QString before = dlg.OutFolderEdit()->text();
    // Browse button 1 fills the snapshot edit and leaves the output edit untouched.
    dlg.BrowseButton(1)->click();
    EXPECT_EQ(dlg.SnapFolderEdit()->text(), answer);
    EXPECT_EQ(dlg.OutFolderEdit()->text(), before);
    answer.clear();  // the user cancels
    dlg.BrowseButton(0)->click();
    EXPECT_EQ(dlg.OutFolderEdit()->text(), before);
    // Both picker calls start at the output folder's default: Browse 0 starts at the output edit,
    // and the snapshot edit holds that same default.
    EXPECT_EQ(starts, (QStringList{before, before}));
}

// Only a path naming an existing directory reaches the desktop. A missing path, a regular file, an
// empty text, shell-like text and a URL each raise exactly one alert and no call.
TEST_F(PreferencesDlgTest, OpenHandsOnlyExistingFoldersToTheDesktop) {
    SettingsStore store(QStringLiteral("PrefsOpen"), QString());
    const QString file = home_.path() + QStringLiteral("/notes.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const struct {
        QString path;
        bool opened;
    } cases[] = {
        {videos_, true},
        {home_.path() + QStringLiteral("/missing"), false},
        {file, false},
        {QString(), false},
        {QStringLiteral("; rm -rf ~"), false},
        {QStringLiteral("https://example.org/"), false},
    };
    // Folder 0 is the output edit and 1 the snapshot edit, and every case runs on both with its
    // own dialog and cleared list.
    for (int folder : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.toStdString());
            opened_.clear();
            CPreferencesDlg dlg(nullptr, store, store.ReadPreferences());
            QLineEdit* edit = folder == 0 ? dlg.OutFolderEdit() : dlg.SnapFolderEdit();
            edit->setText(c.path);
            zv::test::AlertCapture alerts;
            dlg.OpenButton(folder)->click();
            if (c.opened) {
                EXPECT_EQ(opened_, QStringList{c.path});
                EXPECT_EQ(alerts.Count(), 0u);
            } else {
                EXPECT_TRUE(opened_.isEmpty());
                EXPECT_EQ(alerts.Count(), 1u);
            }
        }
    }
}

// A directory where the preferences file belongs makes the store unwritable for every user,
// root included. The values still apply for this run; the user is told once.
TEST_F(PreferencesDlgTest, UnwritableStoreStillAppliesTheValues) {
    SettingsStore store(QStringLiteral("PrefsReadOnly"), QString());
    const Preferences current = store.ReadPreferences();
    // A directory at the file's own path stops QSettings from writing the file. The probe first
    // confirms that StoreChanged reports the failure, and only then is the dialog tested.
    ASSERT_TRUE(QDir().mkpath(store.PreferencesFile()));
    Preferences probe = current;
    probe.action = QStringLiteral("Shut Down");
    ASSERT_FALSE(store.StoreChanged(current, probe)) << "the store should refuse to write";

    CPreferencesDlg dlg(nullptr, store, current);
    dlg.show();
    dlg.ActionList()->setCurrentIndex(1);
    // Index 5, the last of the six usage entries, gives 100, as the expected value below shows.
    dlg.UsageList()->setCurrentIndex(5);
    zv::test::AlertCapture alerts;
    dlg.OkButton()->click();
    // A failed write does not keep the dialog open. It closes as accepted, shows one alert saying
    // the values could not be saved, and Result still carries the new values.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_NE(alerts.Last().find("could not be saved"), std::string::npos) << alerts.Last();
    Preferences expected = current;
    expected.action = QStringLiteral("Shut Down");
    expected.cpuUsage = 100;
    EXPECT_EQ(dlg.Result(), expected);
}

}  // namespace

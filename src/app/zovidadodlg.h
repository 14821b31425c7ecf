// The main window: the title tree of the loaded disc with its track lists, the profile chooser,
// the output folder, the preview area with its transport row, the command buttons and the
// pull-down menus. It owns the title catalogue (and so the DVD handle), the current profile,
// the preferences and the shared edit settings. Commands that open later windows (conversion,
// edit dialog, preview, preferences, properties) go through hooks the application wires.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "controls/settingsstore.h"
#include "controls/skinneddialog.h"
#include "convert/conversionrun.h"
#include "profiles/formatxml.h"
#include "profiles/profilecatalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeWidgetItem;
class CMyButton;
class CMyCheckBox;
class CMySliderCtrl;
class CMyStatic;

namespace zv::gui {
class BeautyCombobox;
class CColumnTreeCtrl;
}  // namespace zv::gui
namespace zv::preview {
class PreviewPlayer;
class VideoWidget;
}  // namespace zv::preview

namespace zv::app {

using zv::gui::BeautyCombobox;
using zv::gui::CColumnTreeCtrl;

// Command ids of the buttons and menus.
enum Command : int {
    kCmdAddFile = 1000,
    kCmdCrop = 1001,
    kCmdTrim = 1002,
    kCmdPreferencesButton = 1003,
    kCmdStart = 1005,
    kCmdSettings = 1008,
    kCmdBrowse = 1009,
    kCmdOpenFolder = 1011,
    kCmdEffect = 1012,
    kCmdPlay = 1028,
    kCmdStop = 1029,
    kCmdMinimise = 1030,
    kCmdClose = 1031,
    kCmdPause = 1065,
    kCmdSnapshot = 1066,
    kCmdPrevious = 1067,
    kCmdNext = 1068,
    kCmdOpenSnapshots = 1069,
    kCmdClearAllButton = 1105,
    kCmdPropertiesButton = 1109,
    kCmdExit = 32773,
    kCmdClearAll = 32778,
    kCmdCheckAll = 32779,
    kCmdUnCheckAll = 32780,
    kCmdClipTrim = 32781,
    kCmdClipCrop = 32782,
    kCmdPreferences = 32783,
    kCmdHomePage = 32787,
    kCmdAbout = 32788,
    kCmdAddLoadDvd = 32789,
    kCmdAddLoadFolder = 32790,
    kCmdAddLoadIso = 32791,
    kCmdClipEffect = 32792,
    kCmdEditProperties = 32793,
    kCmdLoadDvd = 32794,
    kCmdLoadFolder = 32795,
    kCmdLoadIso = 32798,
    kCmdFileProperties = 32800,
    kCmdFirstProfile = 32801,
    kCmdLastProfile = 32927,
};

inline constexpr const char* kInvalidOutputDirectory = "Invalid output directory";
inline constexpr const char* kSelectOneFirst = "Please select one first";
inline constexpr const char* kNoTitleEntry = "GetItemData error";
inline constexpr const char* kFormatXmlError = "Load Format.xml error";

// What the window hands to the conversion when Start is pressed.
struct StartRequest {
    bool merge = false;
    QString outputFolder;
    EncodingParams encoding;
};

// The video encoder's threads for the preference "cpu_usage": cores x usage / 100, at least 1.
int EncoderThreads(int cpuUsage);

// The edit dialog's page: Trim 0, Crop 1, Effect 2.
enum class EditPage { Trim = 0, Crop = 1, Effect = 2 };

// Windows the main window opens that live elsewhere; an empty hook does nothing.
struct MainWindowHooks {
    std::function<void(const StartRequest&)> startConversion;
    std::function<void(TitleEntry& target, EditPage page, int outWidth, int outHeight)> editTitle;
    std::function<bool()> preferences;  // replaces the Preferences dialog; true on OK
    std::function<void()> properties;
    std::function<void()> settings;  // replaces the Settings dialog
};

// Where the window finds what it needs; tests point these at their own folders.
struct MainWindowOptions {
    QString programDir;  // where setting.ini goes when writable
    QString formatXml;   // empty: the data-file lookup
    QString setXml;
};

class CZoVidadoDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    explicit CZoVidadoDlg(MainWindowOptions options = {}, QWidget* parent = nullptr);
    ~CZoVidadoDlg() override;

    void SetHooks(MainWindowHooks hooks) { hooks_ = std::move(hooks); }

    // Runs a command as its button or menu item does.
    void OnCommand(int command);
    // Loads a disc: an optical drive, a DVD folder or an ISO image. False with the library's
    // reason shown when it cannot be opened; the tree and the lists are then empty.
    bool LoadDisc(const QString& path);

    // Choosers of the load commands; tests replace them. An empty result loads nothing.
    std::function<QString()> chooseFolder;
    std::function<QString()> chooseIsoFile;
    std::function<QString()> chooseOutputFolder;

    // The state, for the application and for tests.
    const AppInfo& Info() const { return appInfo_; }
    zv::catalogue::TitleCatalogue& Catalogue() { return catalogue_; }
    const ProfileSettings& Profile() const { return currentProfile_.Settings(); }
    const zv::gui::Preferences& Prefs() const { return prefs_; }
    // The languages the preferences offer for the track lists: two letters and a name each.
    static std::vector<std::pair<QString, QString>> LanguageChoices();
    zv::gui::SettingsStore& Store() { return *store_; }
    bool FormatLoaded() const { return formatLoaded_; }

    // The widgets, for tests and the preview wiring.
    CColumnTreeCtrl* Tree() const { return tree_; }
    QComboBox* AudioList() const { return audioList_; }
    QComboBox* SubtitleList() const { return subtitleList_; }
    QLineEdit* OutputEdit() const { return outputEdit_; }
    CMyCheckBox* MergeCheck() const { return mergeCheck_; }
    BeautyCombobox* Chooser() const { return chooser_; }
    CMySliderCtrl* Slider() const { return slider_; }
    QLabel* GettingStarted() const { return gettingStarted_; }
    QLabel* Cover() const { return cover_; }
    CMyStatic* TitleLabel() const { return titleLabel_; }
    CMyButton* Button(int id) const;
    QMenu* SubMenu(int index) const;  // 0 File ... 4 Help
    QRect PreviewRect() const { return QRect(32, 110, 296, 209); }
    zv::preview::PreviewPlayer* Player() const { return player_; }
    zv::preview::VideoWidget* Video() const { return video_; }
    QLabel* SoundOffNote() const { return soundOff_; }

    // The tree item of listed title `index` (0-based in the catalogue's items), or null.
    QTreeWidgetItem* TitleItem(int index) const;
    QTreeWidgetItem* RootItem() const;

    // For the screenshot tour: what Start would convert, into `folder`, and the preview let go.
    zv::convert::RunSetup RunSetupForTour(const QString& folder) const;
    void StopPreviewForTour() { StopPreview(true); }

  signals:
    // Every run of a command, after it ran (tests and later windows listen).
    void commandDone(int command);
    void discLoaded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void LoadData();
    void BuildControls();
    void BuildMenus();
    void FillChooser();
    void RestoreChooserPosition();
    void SaveChooserPosition();

    void OnStart();
    zv::convert::RunSetup MakeRunSetup(const StartRequest& request) const;
    void OnBrowse();
    void OnOpenFolder();
    void OnHomePage();
    void OnAbout();
    void OnPlay();
    void OnPause();
    void OnSibling(int step);
    void OnPreviewTimer();
    void OnSliderReleased();
    void OnSnapshot();
    void OnProperties();
    // Stops the preview and shows the cover; `release` also takes its graph apart, so that the
    // DVD handle is free for another graph (a conversion, the edit dialog).
    void StopPreview(bool release);
    void OnPreferences();
    // Hands the preferred track languages to the catalogue.
    // Hands the preferences that shape a loaded disc's lists to the catalogue: the preferred
    // track languages and whether the main feature alone is ticked.
    void ApplyCataloguePreferences();
    void OnSettings();
    void OnLoadDvd();
    void OnEdit(EditPage page);
    void OnProfileCommand(int command);
    void PopupMenu(int index, CMyButton* below);

    void RebuildTree();
    void RefreshTrackLists();
    void RefreshOutputColumn();
    void SyncTicksFromTree();
    void OnTreeClicked(QTreeWidgetItem* item);
    int IndexOfItem(QTreeWidgetItem* item) const;
    bool StoreOutputFolder(const QString& folder);

    MainWindowOptions options_;
    MainWindowHooks hooks_;
    AppInfo appInfo_;
    ProfileCatalogue profiles_;
    CurrentProfile currentProfile_;
    bool formatLoaded_ = false;
    std::unique_ptr<zv::gui::SettingsStore> store_;
    zv::gui::Preferences prefs_;
    zv::catalogue::TitleCatalogue catalogue_;
    int chooserCategory_ = 0;
    int chooserCommand_ = 0;
    bool positionSaved_ = false;

    std::map<int, CMyButton*> buttons_;
    std::vector<QMenu*> subMenus_;
    QMenu* addFileMenu_ = nullptr;
    CMyStatic* titleLabel_ = nullptr;
    CMySliderCtrl* slider_ = nullptr;
    BeautyCombobox* chooser_ = nullptr;
    QComboBox* profileList_ = nullptr;
    QLineEdit* outputEdit_ = nullptr;
    CMyCheckBox* mergeCheck_ = nullptr;
    QComboBox* audioList_ = nullptr;
    QComboBox* subtitleList_ = nullptr;
    CColumnTreeCtrl* tree_ = nullptr;
    QLabel* gettingStarted_ = nullptr;
    QLabel* cover_ = nullptr;
    zv::preview::VideoWidget* video_ = nullptr;
    zv::preview::PreviewPlayer* player_ = nullptr;
    QTimer* previewTimer_ = nullptr;
    QLabel* soundOff_ = nullptr;
    bool fillingLists_ = false;
};

}  // namespace zv::app

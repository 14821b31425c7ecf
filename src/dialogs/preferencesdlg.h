// The Preferences dialog: the output and snapshot folders, the snapshot image type, the action
// after a conversion and the processor-usage limit (tab General), language and skin (tab
// Options, one choice each, not stored), the preferred languages of the audio and subtitle
// tracks and whether a loaded disc ticks its main feature alone (tab Options, stored). OK
// writes the values that changed to the settings
// store; when the store cannot be written they still apply for this run and the user is told
// once.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "controls/settingsstore.h"
#include "controls/skinneddialog.h"

class CMyButton;
class CMyCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace zv::dialogs {

class CPreferencesDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    enum Tab { kGeneral = 0, kOptions = 1 };

    // `current` are the values in use (as read at start-up or last accepted).
    CPreferencesDlg(QWidget* parent, zv::gui::SettingsStore& store,
                    const zv::gui::Preferences& current);

    // The values to use from now on: `current` until OK, then the values shown at OK.
    zv::gui::Preferences Result() const { return result_; }

    // Chooses a folder, starting at `start`; an empty text when the user cancels. Replaceable,
    // so that tests need no real folder chooser.
    std::function<QString(const QString& start)> chooseFolder;

    // The languages offered as preferred track languages: two letters and a name each. The lists
    // always start with "None" (no preference) and keep a stored language missing from them.
    void SetLanguages(const std::vector<std::pair<QString, QString>>& codeAndName);

    void ShowTab(Tab tab);
    Tab CurrentTab() const { return tab_; }

    // Browse and Open for the output (0) or snapshot (1) folder.
    void OnBrowse(int folder);
    void OnOpen(int folder);
    // Takes the values shown, stores those that changed and closes with OK.
    void OnOk();

    QLineEdit* OutFolderEdit() const { return folderEdits_[0]; }
    QLineEdit* SnapFolderEdit() const { return folderEdits_[1]; }
    QComboBox* ImageTypeList() const { return imageType_; }
    QComboBox* ActionList() const { return action_; }
    QComboBox* UsageList() const { return usage_; }
    QComboBox* LanguageList() const { return language_; }
    QComboBox* SkinList() const { return skin_; }
    QComboBox* AudioLanguageList() const { return trackLanguage_[0]; }
    QComboBox* SubtitleLanguageList() const { return trackLanguage_[1]; }
    CMyCheckBox* MainFeatureCheck() const { return mainFeature_; }
    CMyButton* GeneralTabButton() const { return tabButtons_[kGeneral]; }
    CMyButton* OptionsTabButton() const { return tabButtons_[kOptions]; }
    CMyButton* BrowseButton(int folder) const { return browse_[folder]; }
    CMyButton* OpenButton(int folder) const { return open_[folder]; }
    CMyButton* OkButton() const { return ok_; }
    CMyButton* CancelButton() const { return cancel_; }
    CMyButton* CloseButton() const { return close_; }

  private:
    void BuildControls();
    void ShowValues(const zv::gui::Preferences& values);
    zv::gui::Preferences ShownValues() const;

    zv::gui::SettingsStore& store_;
    zv::gui::Preferences current_;
    zv::gui::Preferences result_;
    Tab tab_ = kGeneral;

    std::vector<QWidget*> tabWidgets_[2];  // each tab's panel picture and controls
    CMyButton* tabButtons_[2] = {};
    QLineEdit* folderEdits_[2] = {};
    CMyButton* browse_[2] = {};
    CMyButton* open_[2] = {};
    QComboBox* imageType_ = nullptr;
    QComboBox* action_ = nullptr;
    QComboBox* usage_ = nullptr;
    QComboBox* language_ = nullptr;
    QComboBox* skin_ = nullptr;
    QComboBox* trackLanguage_[2] = {};  // audio, subtitle
    CMyCheckBox* mainFeature_ = nullptr;
    CMyButton* ok_ = nullptr;
    CMyButton* cancel_ = nullptr;
    CMyButton* close_ = nullptr;
};

}  // namespace zv::dialogs

// The Settings dialog: edits the encoding values of the current profile (picture size, video
// encoder, frame rate and bit rate, audio sample rate, channels, encoder and bit rate). Every
// value is picked from the choice lists the profile carries; the picture size is typed or
// picked as "W*H", or "Same as source" where the profile offers it (as the frame rate). The
// dialog works on a copy: Result() changes only when OK accepts every value, so Cancel, the
// close button or a refused OK leave it as it was handed over.
//
// Below the profile's values, the conversion's own choices (kept with the preferences, not
// with the profile): chapter marks, deinterlacing and the disc's sound kept as it is. A choice
// the profile cannot take (zv::convert::AvailableChoices) is greyed out and shown as the run
// will do it; OK leaves its stored value as it was. Keeping the sound greys the audio lists,
// which then do not apply.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <array>

#include "controls/skinneddialog.h"
#include "convert/conversionchoices.h"
#include "profiles/profilesettings.h"

class CMyButton;
class CMyCheckBox;
class ProfileCatalogue;
class QComboBox;
class QLabel;

namespace zv::gui {
struct Preferences;
}

namespace zv::dialogs {

// The conversion's choices as the preferences keep them (the dialog shows them), and back.
zv::convert::RunChoices RunChoicesOf(const zv::gui::Preferences& prefs);
void StoreRunChoices(zv::gui::Preferences& prefs, const zv::convert::RunChoices& choices);

class CSettingsDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    // The lists, in the order they are filled.
    enum ListId {
        kResolution = 0,  // editable: the picture size as "W*H"
        kFrameRate,
        kVideoCodec,
        kVideoBitRate,
        kSampleRate,
        kChannels,
        kAudioCodec,
        kAudioBitRate,
        kListCount
    };

    // Picture sizes the encoders accept: both sides even and within these bounds.
    static constexpr int kMinSide = 16;
    static constexpr int kMaxSide = 4096;

    // `catalogue` serves Default (the profile as Format.xml has it); without one, Default
    // restores the profile as it was handed over. `choices` are the conversion's choices as
    // stored.
    CSettingsDlg(QWidget* parent, const ProfileSettings& profile,
                 const ProfileCatalogue* catalogue = nullptr,
                 const zv::convert::RunChoices& choices = {});

    // The profile as handed over, replaced by the edited values once OK succeeds.
    const ProfileSettings& Result() const { return result_; }
    // The conversion's choices as handed over, replaced at OK by those the profile can take
    // (the others keep their value).
    const zv::convert::RunChoices& Choices() const { return choices_; }

    // The deinterlacing list's entries, each with the converter's mode as its data (2 auto,
    // 1 on, 0 off).
    static constexpr const char* kDeinterlaceNames[3] = {"Auto", "On", "Off"};
    QComboBox* DeinterlaceList() const { return deinterlace_; }
    CMyCheckBox* ChapterCheck() const { return chapters_; }
    CMyCheckBox* KeepAudioCheck() const { return keepAudio_; }
    CMyCheckBox* AllAudioCheck() const { return allAudio_; }
    CMyCheckBox* SubtitleTracksCheck() const { return subtitleTracks_; }

    QComboBox* List(ListId id) const { return lists_[id]; }
    CMyButton* DefaultButton() const { return default_; }
    CMyButton* OkButton() const { return ok_; }
    CMyButton* CancelButton() const { return cancel_; }
    CMyButton* CloseButton() const { return close_; }

    // The item a label selects: an item equal to it (exact, then ignoring case), else one that
    // begins with it up to a word end ("128" finds "128 kbps", not "1280 kbps"), else the first
    // that begins with it at all. -1 for an empty label or no match.
    static int FindLabel(const QComboBox& list, const QString& label);

    // Checks every value and, when all are good, takes them and closes with OK. A refused value
    // is reported and the dialog stays open with Result() unchanged. True when accepted.
    bool OnOk();
    // Shows the profile's values as Format.xml has them.
    void OnDefault();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void BuildChoiceControls();
    void FillLists();
    void ShowValues();
    // Shows the conversion's choices for the profile: greyed where it cannot take them.
    void ShowChoices();
    // The audio lists take part unless the sound is kept as the disc has it.
    void EnableAudioLists();
    // Reads the values shown into `profile`; false (after one message) when one is refused.
    bool ReadValues(ProfileSettings& profile) const;

    ProfileSettings working_;   // the profile the controls show
    ProfileSettings original_;  // as handed over: Default without a catalogue
    ProfileSettings result_;    // what the opener takes back
    const ProfileCatalogue* catalogue_ = nullptr;
    zv::convert::RunChoices choices_;

    std::array<QComboBox*, kListCount> lists_{};
    QComboBox* deinterlace_ = nullptr;
    CMyCheckBox* chapters_ = nullptr;
    CMyCheckBox* keepAudio_ = nullptr;
    QLabel* tracksLabel_ = nullptr;
    CMyCheckBox* allAudio_ = nullptr;
    CMyCheckBox* subtitleTracks_ = nullptr;
    CMyButton* default_ = nullptr;
    CMyButton* ok_ = nullptr;
    CMyButton* cancel_ = nullptr;
    CMyButton* close_ = nullptr;

    // Typing into a drop-down list selects by label; keys typed in quick succession add up.
    QString typed_;
    QObject* typedIn_ = nullptr;
    QElapsedTimer typedTimer_;
};

}  // namespace zv::dialogs

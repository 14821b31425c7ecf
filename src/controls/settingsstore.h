// The window's two settings files.
//
// Preferences: an INI file in the user's configuration folder ($XDG_CONFIG_HOME/zovidado/
// zovidado.ini), group "Software/<application title>", values "strOutFolder", "strSnapFolder",
// "strImageType", "strAction", "strAudioLang", "strSubtitleLang" (text), "cpu_usage",
// "main_feature_only", "chapter_marks", "deinterlace", "keep_audio", "all_audio" and
// "subtitle_tracks" (numbers). A value that cannot be read, a text of more than 255 characters
// or a deinterlacing mode other than 0, 1 or 2 leaves its default.
//
// setting.ini: section SETTING with the chooser's position ("DEFULTID", "DEFULTSUBID"); beside
// the program when its folder is writable, else in the user's configuration folder.
#pragma once

#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

namespace zv::gui {

struct Preferences {
    QString outFolder;
    QString snapFolder;
    QString imageType = QStringLiteral("BMP");
    QString action = QStringLiteral("No Action");
    int cpuUsage = 50;
    // The languages whose tracks the audio and subtitle lists start on when a disc is loaded:
    // two lower-case letters (ISO 639-1), empty for none.
    QString audioLanguage;
    QString subtitleLanguage;
    // When a disc is loaded, the title list ticks its main feature alone instead of every title
    // of 3 s or more.
    bool mainFeatureOnly = false;
    // The conversion's choices beside the profile (the Settings dialog shows them): the titles'
    // chapters as chapter marks, deinterlacing (0 off, 1 on, 2 auto), the disc's sound kept
    // as it is, every sound track as a stream of its own and the subtitles as subtitle streams.
    // A run takes those its profile can hold (zv::convert::UsableChoices).
    bool chapterMarks = true;
    int deinterlace = 2;
    bool keepAudio = false;
    bool allAudio = false;
    bool subtitleTracks = false;

    friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The default folder for output and snapshots: the user's Videos folder, else home.
QString DefaultMediaFolder();

// The defaults before anything is read.
Preferences DefaultPreferences();

inline constexpr const char* kFallbackTitle = "ZoVidado";
inline constexpr int kMaxStoredText = 255;

class SettingsStore {
  public:
    // An empty title (no Set.xml) falls back to "ZoVidado", so the group is never "Software/".
    // setting.ini goes into `programDir` when it is writable (see ChooseSettingFile).
    SettingsStore(const QString& applicationTitle, const QString& programDir);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString Group() const { return group_; }
    QString PreferencesFile() const;
    QString SettingFile() const { return settingFile_; }

    // The defaults, each overwritten by the stored value that can be read.
    Preferences ReadPreferences() const;
    // Writes one value; false when the file cannot be written.
    bool WriteString(const QString& name, const QString& value);
    bool WriteNumber(const QString& name, int value);
    // Writes the values of `next` that differ from `current` (exact comparison), in the order
    // output folder, snapshot folder, image type, action, usage, audio and subtitle language,
    // main feature only, chapter marks, deinterlacing, kept sound. False when the file cannot
    // be written; nothing is then taken.
    bool StoreChanged(const Preferences& current, const Preferences& next);

    // setting.ini, section SETTING: integers, 0 when absent or unreadable.
    int ReadSetting(const QString& key) const;
    bool WriteSetting(const QString& key, int value);

  private:
    bool WriteValue(const QString& name, const QVariant& value);

    QString group_;
    QString settingFile_;
};

// Where setting.ini goes: `programDir` when it is writable, else the user's configuration
// folder (zovidado/setting.ini there).
QString ChooseSettingFile(const QString& programDir);

}  // namespace zv::gui

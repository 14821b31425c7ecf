/*
 * Reads and writes the two INI files; each call opens its own QSettings on the file and keeps
 * nothing between calls. Preferences sit in group_ of the file under the configuration folder. The
 * chooser's integers sit in section SETTING of settingFile_, whose place the constructor fixes
 * once through ChooseSettingFile. Reads start from the defaults and replace only values that
 * parse. Every write makes the folder first and reports the status after sync.
 */
#include "controls/settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace zv::gui {
namespace {

// The writable configuration location, or ~/.config when none is reported, plus the program's own
// subfolder.
QString ConfigFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/zovidado");
}

// The stored text when it can be read and fits the 255-character limit.
bool ReadText(const QSettings& settings, const QString& key, QString& value) {
    // On false, value is left untouched, so the caller's default stays.
    const QVariant v = settings.value(key);
    if (!v.isValid() || !v.canConvert<QString>()) return false;
    const QString text = v.toString();
    if (text.size() > kMaxStoredText) return false;
    value = text;
    return true;
}

// Writes pending changes now; any error status, whether from reading or from writing, counts as
// failure.
bool Synced(QSettings& settings) {
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace

QString DefaultMediaFolder() {
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // The Videos folder is used only when it exists as a folder; its path gets the platform's
    // separators.
    if (!videos.isEmpty() && QFileInfo(videos).isDir()) return QDir::toNativeSeparators(videos);
    return QDir::homePath();
}

Preferences DefaultPreferences() {
    Preferences p;
    p.outFolder = DefaultMediaFolder();
    // Snapshots default to the output folder.
    p.snapFolder = p.outFolder;
    return p;
}

QString ChooseSettingFile(const QString& programDir) {
    const QFileInfo dir(programDir);
    // Beside the program only when that folder exists and is writable.
    if (!programDir.isEmpty() && dir.isDir() && dir.isWritable())
        return QDir(programDir).filePath(QStringLiteral("setting.ini"));
    return ConfigFolder() + QStringLiteral("/setting.ini");
}

// An empty or all-whitespace title falls back to kFallbackTitle; any other title is used
// untrimmed.
SettingsStore::SettingsStore(const QString& applicationTitle, const QString& programDir)
    : group_(QStringLiteral("Software/") + (applicationTitle.trimmed().isEmpty()
                                                ? QString::fromLatin1(kFallbackTitle)
                                                : applicationTitle)),
      settingFile_(ChooseSettingFile(programDir)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::PreferencesFile() const {
    return ConfigFolder() + QStringLiteral("/zovidado.ini");
}

Preferences SettingsStore::ReadPreferences() const {
    Preferences p = DefaultPreferences();
    QSettings settings(PreferencesFile(), QSettings::IniFormat);
    // An unreadable file leaves every default.
    if (settings.status() != QSettings::NoError) return p;
    settings.beginGroup(group_);
    ReadText(settings, QStringLiteral("strOutFolder"), p.outFolder);
    ReadText(settings, QStringLiteral("strSnapFolder"), p.snapFolder);
    ReadText(settings, QStringLiteral("strImageType"), p.imageType);
    ReadText(settings, QStringLiteral("strAction"), p.action);
    bool ok = false;
    // The ok flag rejects absent and non-numeric values, so only a parsed number replaces a
    // default.
    const int usage = settings.value(QStringLiteral("cpu_usage")).toInt(&ok);
    if (ok) p.cpuUsage = usage;
    ReadText(settings, QStringLiteral("strAudioLang"), p.audioLanguage);
    ReadText(settings, QStringLiteral("strSubtitleLang"), p.subtitleLanguage);
    const int mainFeatureOnly = settings.value(QStringLiteral("main_feature_only")).toInt(&ok);
    // Any non-zero number reads as true.
    if (ok) p.mainFeatureOnly = mainFeatureOnly != 0;
    const int chapterMarks = settings.value(QStringLiteral("chapter_marks")).toInt(&ok);
    if (ok) p.chapterMarks = chapterMarks != 0;
    const int deinterlace = settings.value(QStringLiteral("deinterlace")).toInt(&ok);
    // A mode such as 3 is ignored and the default stays.
    if (ok && deinterlace >= 0 && deinterlace <= 2) p.deinterlace = deinterlace;
    const int keepAudio = settings.value(QStringLiteral("keep_audio")).toInt(&ok);
    if (ok) p.keepAudio = keepAudio != 0;
    const int allAudio = settings.value(QStringLiteral("all_audio")).toInt(&ok);
    if (ok) p.allAudio = allAudio != 0;
    const int subtitleTracks = settings.value(QStringLiteral("subtitle_tracks")).toInt(&ok);
    if (ok) p.subtitleTracks = subtitleTracks != 0;
    return p;
}

bool SettingsStore::WriteValue(const QString& name, const QVariant& value) {
    // The folder is made before opening. The result of mkpath is not checked; only the sync status
    // decides the return.
    QDir().mkpath(QFileInfo(PreferencesFile()).path());
    QSettings settings(PreferencesFile(), QSettings::IniFormat);
    settings.beginGroup(group_);
    settings.setValue(name, value);
    settings.endGroup();
    return Synced(settings);
}

// Both typed writers go through WriteValue into group_ of the preferences file.
bool SettingsStore::WriteString(const QString& name, const QString& value) {
    return WriteValue(name, value);
}

bool SettingsStore::WriteNumber(const QString& name, int value) {
    return WriteValue(name, value);
}

// Fields that are equal in both are not touched, so their stored entries stay as they are.
bool SettingsStore::StoreChanged(const Preferences& current, const Preferences& next) {
    QDir().mkpath(QFileInfo(PreferencesFile()).path());
    QSettings settings(PreferencesFile(), QSettings::IniFormat);
    // A read-only file or folder returns false before any key is set.
    if (settings.status() != QSettings::NoError || !settings.isWritable()) return false;
    settings.beginGroup(group_);
    if (next.outFolder != current.outFolder)
        settings.setValue(QStringLiteral("strOutFolder"), next.outFolder);
    if (next.snapFolder != current.snapFolder)
        settings.setValue(QStringLiteral("strSnapFolder"), next.snapFolder);
    if (next.imageType != current.imageType)
        settings.setValue(QStringLiteral("strImageType"), next.imageType);
    if (next.action != current.action) settings.setValue(QStringLiteral("strAction"), next.action);
    if (next.cpuUsage != current.cpuUsage)
        settings.setValue(QStringLiteral("cpu_usage"), next.cpuUsage);
    if (next.audioLanguage != current.audioLanguage)
        settings.setValue(QStringLiteral("strAudioLang"), next.audioLanguage);
    if (next.subtitleLanguage != current.subtitleLanguage)
        settings.setValue(QStringLiteral("strSubtitleLang"), next.subtitleLanguage);
    if (next.mainFeatureOnly != current.mainFeatureOnly)
        settings.setValue(QStringLiteral("main_feature_only"), next.mainFeatureOnly ? 1 : 0);
    if (next.chapterMarks != current.chapterMarks)
        settings.setValue(QStringLiteral("chapter_marks"), next.chapterMarks ? 1 : 0);
    if (next.deinterlace != current.deinterlace)
        settings.setValue(QStringLiteral("deinterlace"), next.deinterlace);
    if (next.keepAudio != current.keepAudio)
        settings.setValue(QStringLiteral("keep_audio"), next.keepAudio ? 1 : 0);
    if (next.allAudio != current.allAudio)
        settings.setValue(QStringLiteral("all_audio"), next.allAudio ? 1 : 0);
    if (next.subtitleTracks != current.subtitleTracks)
        settings.setValue(QStringLiteral("subtitle_tracks"), next.subtitleTracks ? 1 : 0);
    settings.endGroup();
    return Synced(settings);
}

int SettingsStore::ReadSetting(const QString& key) const {
    QSettings settings(settingFile_, QSettings::IniFormat);
    bool ok = false;
    // The section is named by the key prefix SETTING/.
    const int value = settings.value(QStringLiteral("SETTING/") + key).toInt(&ok);
    return ok ? value : 0;
}

bool SettingsStore::WriteSetting(const QString& key, int value) {
    QDir().mkpath(QFileInfo(settingFile_).path());
    QSettings settings(settingFile_, QSettings::IniFormat);
    // Stored as decimal text, which ReadSetting parses back with toInt.
    settings.setValue(QStringLiteral("SETTING/") + key, QString::number(value));
    return Synced(settings);
}

}  // namespace zv::gui

/*
 * Resolves skin and data files by name, matching each name part without regard to case.
 * SkinDirectory returns the test override when one is set under g_mu; otherwise it returns the
 * first data directory's folder named skin in any case. SkinFile strips backslashes and leading
 * "." and "skin" parts, then walks the remaining parts one folder at a time. LoadSkinImage decodes
 * the found file into premultiplied ARGB. DataFile searches each data directory for the name
 * directly.
 */
#include "controls/skin.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

#include "profiles/datafiles.h"

namespace zv::gui {
namespace {

std::mutex g_mu;
QString g_override;
bool g_overridden = false;

// The entry of `dir` whose name equals `name` ignoring case; empty when there is none.
QString FindIgnoringCase(const QDir& dir, const QString& name) {
    if (name.isEmpty() || !dir.exists()) return {};
    // The exact name is tried first; otherwise the first case-insensitive match in listing order
    // wins.
    if (QFileInfo::exists(dir.filePath(name))) return dir.filePath(name);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    return {};
}

// "maindlg.png" from ".\skin\maindlg.png", "\Skin\Bottom.bmp", ".//skin//starup.jpg".
QString BareSkinName(std::string_view name) {
    QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Every leading "." or "skin" part is dropped, so "skin/skin/a.png" becomes "a.png"; a "skin"
    // later in the path stays.
    while (!parts.isEmpty() &&
           (parts.front() == QLatin1String(".") ||
            parts.front().compare(QLatin1String("skin"), Qt::CaseInsensitive) == 0))
        parts.pop_front();
    return parts.join(QLatin1Char('/'));
}

}  // namespace

void SetSkinDirectoryForTesting(const QString& dir) {
    std::lock_guard lk(g_mu);
    g_override = dir;
    // An empty dir clears the override, so lookups search the data directories again.
    g_overridden = !dir.isEmpty();
}

QString SkinDirectory() {
    {
        // Only the override is read under the lock; the search runs unlocked on every call.
        std::lock_guard lk(g_mu);
        if (g_overridden) return g_override;
    }
    for (const std::filesystem::path& dir : DataDirectories()) {
        const QString found =
            FindIgnoringCase(QDir(QString::fromStdString(dir.string())), QStringLiteral("skin"));
        if (!found.isEmpty() && QFileInfo(found).isDir()) return QDir::cleanPath(found);
    }
    return {};
}

QString SkinFile(std::string_view name) {
    const QString dir = SkinDirectory();
    if (dir.isEmpty()) return {};
    // A name may hold subfolders; each part is matched ignoring case.
    QDir current(dir);
    const QStringList parts = BareSkinName(name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path = FindIgnoringCase(current, parts[i]);
        if (path.isEmpty()) return {};
        if (i + 1 < parts.size()) current = QDir(path);
    }
    // A name that leads to a folder, or is empty once stripped, gives an empty path.
    return QFileInfo(path).isFile() ? path : QString();
}

QImage LoadSkinImage(std::string_view name) {
    const QString path = SkinFile(name);
    if (path.isEmpty()) return {};
    QImage image(path);
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString DataFile(std::string_view name) {
    const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const std::filesystem::path& dir : DataDirectories()) {
        const QString found = FindIgnoringCase(QDir(QString::fromStdString(dir.string())), wanted);
        if (!found.isEmpty() && QFileInfo(found).isFile()) return found;
    }
    // When no data directory holds the file, the name itself is returned rather than an empty
    // string.
    return wanted;
}

}  // namespace zv::gui

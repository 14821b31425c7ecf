/*
 * Finds the discs the user can load: optical drive devices and mounted volumes. Drives come from
 * the sr* entries of a sysfs block folder or, when it has none, from the "drive name:" lines of
 * the kernel's CD-ROM information file. Volumes are mounted roots that hold a VIDEO_TS folder.
 * DiscSources joins both lists, drives first, and skips a volume whose path a drive already has;
 * each source pairs the path given to the DVD library with its menu label.
 */
#include "app/drives.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTextStream>
#include <algorithm>

namespace zv::app {
namespace {

// Only subfolders are listed, so a plain file called VIDEO_TS does not count; the case-insensitive
// compare also accepts "video_ts".
bool HoldsVideoTs(const QString& root) {
    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(entries.begin(), entries.end(), [](const QString& e) {
        return e.compare(QLatin1String("VIDEO_TS"), Qt::CaseInsensitive) == 0;
    });
}

}  // namespace

std::vector<DiscSource> OpticalDrives(const QString& sysBlock, const QString& cdromInfo) {
    std::vector<DiscSource> drives;
    // Sorted by name as text, so "sr10" comes before "sr2".
    const QStringList names = QDir(sysBlock).entryList({QStringLiteral("sr*")},
                                                       QDir::AllEntries | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString device = QStringLiteral("/dev/") + name;
        drives.push_back({device, QStringLiteral("Drive %1").arg(device)});
    }
    // The information file is read only when sysfs gave nothing, so the two sources never mix in
    // one result.
    if (!drives.empty()) return drives;
    QFile info(cdromInfo);
    if (!info.open(QIODevice::ReadOnly | QIODevice::Text)) return drives;
    QTextStream in(&info);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.startsWith(QLatin1String("drive name:"))) continue;
        // Example: "drive name:\tsr1\tsr0" yields the fields "sr1" and "sr0", giving /dev/sr1 and
        // /dev/sr0. Every matching line is read, and a name that repeats is not dropped.
        const QStringList fields =
            line.mid(int(qstrlen("drive name:")))
                .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString& name : fields) {
            const QString device = QStringLiteral("/dev/") + name;
            drives.push_back({device, QStringLiteral("Drive %1").arg(device)});
        }
    }
    // A plain string order on the path, so the result below reads /dev/sr0, /dev/sr1.
    std::sort(drives.begin(), drives.end(),
              [](const DiscSource& a, const DiscSource& b) { return a.path < b.path; });
    return drives;
}

std::vector<DiscSource> DvdVolumes() {
    std::vector<DiscSource> volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        // Any file system counts (a disc copied to a stick holds VIDEO_TS too), the root
        // file system excepted.
        const QString root = volume.rootPath();
        if (root == QLatin1String("/") || !HoldsVideoTs(root)) continue;
        const QString name = volume.displayName();
        // A volume with no display name, or one equal to its root, gets the "Disc at ..." label.
        volumes.push_back({root, name.isEmpty() || name == root
                                     ? QStringLiteral("Disc at %1").arg(root)
                                     : QStringLiteral("%1 (%2)").arg(name, root)});
    }
    return volumes;
}

std::vector<DiscSource> DiscSources() {
    std::vector<DiscSource> all = OpticalDrives();
    for (DiscSource& v : DvdVolumes())
        if (std::none_of(all.begin(), all.end(),
                         [&](const DiscSource& d) { return d.path == v.path; }))
            all.push_back(std::move(v));
    return all;
}

}  // namespace zv::app

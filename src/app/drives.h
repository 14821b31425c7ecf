// The discs "Load DVD" offers: optical drives (from /sys/block/sr*, or the kernel's CD-ROM
// information when sysfs has none) and mounted volumes that hold a VIDEO_TS folder.
#pragma once

#include <QString>
#include <vector>

namespace zv::app {

struct DiscSource {
    QString path;   // what the DVD library opens: /dev/sr0, or a mount point
    QString label;  // what the menu shows
    friend bool operator==(const DiscSource&, const DiscSource&) = default;
};

// Optical drives: /dev/<name> for every sr* entry of `sysBlock`; when there is none, the
// "drive name:" line of `cdromInfo`. The folders are parameters for tests.
std::vector<DiscSource> OpticalDrives(
    const QString& sysBlock = QStringLiteral("/sys/block"),
    const QString& cdromInfo = QStringLiteral("/proc/sys/dev/cdrom/info"));

// Mounted, ready volumes whose root holds VIDEO_TS (any letter case).
std::vector<DiscSource> DvdVolumes();

// Both, drives first, without repeating a path.
std::vector<DiscSource> DiscSources();

}  // namespace zv::app

// Snapshots: the picture the preview shows, saved as an image file in the snapshot folder.
//
// The file is "<folder>/<yyyy-MM-dd HH-mm-ss>.<type>", the local time of the click and the
// image type as the preferences store it ("BMP", "JPEG" or "GIF", so a JPEG snapshot ends in
// ".JPEG"). A second snapshot within the same second is numbered "... (2).BMP", "... (3).BMP"
// and so on; an existing file is never replaced. BMP and JPEG are written by Qt, GIF by
// FFmpeg's gif encoder from a 256-colour version of the picture.
//
// Nothing is written without a picture or when the folder does not exist (it is not created);
// the caller then gets the reason. The user is not told: a failed snapshot is silent.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace zv::preview {

class PreviewPlayer;

struct SnapshotResult {
    QString path;   // the file written; empty on failure
    QString error;  // why nothing was written; empty on success
    bool Ok() const { return error.isEmpty(); }
};

// The image types the preferences offer, in their order.
inline constexpr const char* kSnapshotTypes[] = {"BMP", "JPEG", "GIF"};

// The stored image type as one of kSnapshotTypes: an exact match, else "BMP".
QString SnapshotType(const QString& storedType);

// The file name for the n-th snapshot (n >= 1) of one second; numbers from 2 get " (n)".
QString SnapshotPath(const QString& folder, const QString& type, const QDateTime& now, int n = 1);

// Writes `image` into `folder` as `imageType` (SnapshotType decides), named after `now`.
SnapshotResult SaveSnapshot(const QImage& image, const QString& folder, const QString& imageType,
                            QDateTime now);

// The main window's Snapshot button: the picture the player's renderer shows now, saved with
// SaveSnapshot at the current local time. Fails (nothing written) before the first picture.
SnapshotResult TakeSnapshot(const PreviewPlayer& player, const QString& folder,
                            const QString& imageType);

// A single-picture GIF file of `image` through FFmpeg's gif encoder; false with the reason.
bool EncodeGif(const QImage& image, QByteArray* file, QString* error);

}  // namespace zv::preview

// Snapshots: the file each image type writes (read back by ffprobe and ffmpeg), the names of
// snapshots within one second, the cases that write nothing, and the Snapshot button's path
// through a player on a disc.
#include "preview/snapshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "dvd/mydvd.h"
#include "preview/previewplayer.h"
#include "preview/videowidget.h"
#include "support/qt_print.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;
using zv::preview::SaveSnapshot;
using zv::preview::SnapshotResult;

namespace {

// 14:05:09 on 3 March 2010, local time.
const QDateTime kClick(QDate(2010, 3, 3), QTime(14, 5, 9));

// Four solid quarters (red, green, blue, white) over a strip of many colours, at an odd size
// so that rows are not multiples of 4 bytes in any format.
QImage TestPicture() {
    // Each quarter's middle, at (30,15), (92,15), (30,45) and (92,45), lies about 15 pixels from
    // any colour edge, so lossy blurring at the borders stays clear of the points the type test
    // samples.
    QImage image(123, 77, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 62, 30, Qt::red);
    p.fillRect(62, 0, 61, 30, Qt::green);
    p.fillRect(0, 30, 62, 30, Qt::blue);
    p.fillRect(62, 30, 61, 30, Qt::white);
    // Painting has to end here, before the loop below writes the same image directly with
    // setPixel.
    p.end();
    // Across rows 60 to 76, red runs 0 to 244 (x*2 at x=122), green steps by 15 up to 240 (16*15)
    // and blue falls from 255 to 133, so every value stays within 0..255.
    for (int y = 60; y < 77; ++y)
        for (int x = 0; x < 123; ++x)
            image.setPixel(x, y, qRgb(x * 2, (y - 60) * 15, 255 - x));
    return image;
}

// Asks ffprobe for each stream's width and height as bare CSV, so a single-picture file prints
// "W,H" on one line.
QString Probe(const QString& file) {
    QProcess p;
    p.start("ffprobe",
            {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file});
    // A tool that cannot start, runs past 30 s or fails gives an empty string, so the caller's
    // comparison fails rather than passing or hanging.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The file's picture as ffmpeg decodes it.
QImage Decode(const QString& file, QSize size) {
    // Only the first frame is decoded, as raw bgra on stdout, which on a little-endian machine is
    // the byte order Format_RGB32 keeps in memory.
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                       "bgra", "-"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    const QByteArray raw = p.readAllStandardOutput();
    // A 123x77 picture must give 123*77*4 = 37884 bytes; any other count, from wrong dimensions or
    // cut-short output, returns a null image that the callers assert against.
    if (raw.size() != size.width() * size.height() * 4) return {};
    // This QImage only wraps raw's buffer, so copy() takes the pixels before raw goes out of
    // scope.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), size.width(), size.height(),
                  QImage::Format_RGB32)
        .copy();
}

// The largest difference over the three colour channels, with alpha ignored, so a tolerance of 40
// allows any one channel to drift by up to 40.
int Distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Plain names sorted by name, so the result can be compared directly with an expected list.
QStringList Files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Empty when ZV_DISCS_DIR is unset, which the button test takes as its cue to skip.
QString DiscPath(const char* name) {
    const char* dir = std::getenv("ZV_DISCS_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/" + name : QString();
}

}  // namespace

TEST(SnapshotTest, EachTypeWritesAFileOfThePicture) {
    struct Case {
        const char* type;
        const char* name;
        int tolerance;  // per colour channel, at the middle of each quarter
        const char* magic;
    } cases[] = {
        {"BMP", "2010-03-03 14-05-09.BMP", 0, "BM"},
        {"JPEG", "2010-03-03 14-05-09.JPEG", 40, "\xFF\xD8"},
        {"GIF", "2010-03-03 14-05-09.GIF", 0, "GIF8"},
    };
    const QImage picture = TestPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const SnapshotResult r = SaveSnapshot(picture, dir.path(), c.type, kClick);
        ASSERT_TRUE(r.Ok()) << r.error.toStdString();
        EXPECT_EQ(r.path, dir.filePath(c.name));
        // Exactly one file in the folder: the save leaves no other file beside the snapshot.
        EXPECT_EQ(Files(dir.path()), QStringList{c.name});

        QFile file(r.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file starts with the signature the case gives for its type.
        EXPECT_TRUE(file.readAll().startsWith(c.magic));
        EXPECT_EQ(Probe(r.path), "123,77");

        const QImage back = Decode(r.path, picture.size());
        ASSERT_FALSE(back.isNull());
        // On a failure the decoded pixel is printed in hex next to the point.
        for (QPoint at : {QPoint(30, 15), QPoint(92, 15), QPoint(30, 45), QPoint(92, 45)})
            EXPECT_LE(Distance(back.pixel(at), picture.pixel(at)), c.tolerance)
                << at.x() << "," << at.y() << " " << std::hex << back.pixel(at);
    }
}

// Two colours fit in a GIF palette, so no colour has to be approximated and each should come back
// bit for bit.
TEST(SnapshotTest, AFewColoursKeepTheirExactValuesInAGif) {
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(qRgb(0x12, 0x34, 0x56));
    QPainter(&picture).fillRect(20, 0, 20, 20, QColor(0xfe, 0xdc, 0xba));
    QTemporaryDir dir;
    const SnapshotResult r = SaveSnapshot(picture, dir.path(), "GIF", kClick);
    ASSERT_TRUE(r.Ok()) << r.error.toStdString();
    const QImage back = Decode(r.path, picture.size());
    ASSERT_FALSE(back.isNull());
    // The mask drops the alpha byte, which decoding to bgra fills in.
    EXPECT_EQ(back.pixel(5, 5) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(back.pixel(35, 15) & 0xFFFFFF, 0xfedcbau);
}

TEST(SnapshotTest, SnapshotsOfTheSameSecondAreNumberedAndNoneIsReplaced) {
    QTemporaryDir dir;
    const QImage first = TestPicture();
    QImage second(64, 48, QImage::Format_RGB32);
    second.fill(Qt::black);

    const SnapshotResult a = SaveSnapshot(first, dir.path(), "BMP", kClick);
    ASSERT_TRUE(a.Ok());
    QFile fa(a.path);
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = fa.readAll();
    fa.close();

    // Both share the first snapshot's second and type, so they take the numbers 2 and 3 rather
    // than overwriting it.
    const SnapshotResult b = SaveSnapshot(second, dir.path(), "BMP", kClick);
    const SnapshotResult c = SaveSnapshot(second, dir.path(), "BMP", kClick);
    ASSERT_TRUE(b.Ok() && c.Ok());
    EXPECT_EQ(b.path, dir.filePath("2010-03-03 14-05-09 (2).BMP"));
    EXPECT_EQ(c.path, dir.filePath("2010-03-03 14-05-09 (3).BMP"));
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
    // The unnumbered first file still holds its original bytes.
    EXPECT_EQ(fa.readAll(), firstBytes);
    EXPECT_EQ(Probe(b.path), "64,48");

    // Another type or the next second starts again without a number.
    const SnapshotResult gif = SaveSnapshot(second, dir.path(), "GIF", kClick);
    const SnapshotResult later = SaveSnapshot(second, dir.path(), "BMP", kClick.addSecs(1));
    EXPECT_EQ(gif.path, dir.filePath("2010-03-03 14-05-09.GIF"));
    EXPECT_EQ(later.path, dir.filePath("2010-03-03 14-05-10.BMP"));
    // Five files: the unnumbered BMP, numbers 2 and 3, the GIF and the BMP of the next second.
    EXPECT_EQ(Files(dir.path()).size(), 5);
}

TEST(SnapshotTest, TheTypeComesFromTheFixedListAndTheFolderMayEndInASlash) {
    // Only the exact upper-case names of the three types pass through; anything else, including
    // lower case and path pieces, becomes BMP.
    const std::pair<const char*, const char*> types[] = {
        {"BMP", "BMP"}, {"JPEG", "JPEG"}, {"GIF", "GIF"},  {"PNG", "BMP"},
        {"", "BMP"},    {"jpeg", "BMP"},  {"../x", "BMP"}, {"GIF/..", "BMP"},
    };
    for (const auto& [stored, type] : types)
        EXPECT_EQ(zv::preview::SnapshotType(stored), type) << stored;

    QTemporaryDir dir;
    // "../evil" falls back to BMP, so the type cannot take the name outside the folder, and the
    // folder's trailing slash is not doubled in the path.
    const SnapshotResult r = SaveSnapshot(TestPicture(), dir.path() + "/", "../evil", kClick);
    ASSERT_TRUE(r.Ok()) << r.error.toStdString();
    EXPECT_EQ(r.path, dir.path() + "/2010-03-03 14-05-09.BMP");
    EXPECT_EQ(Probe(r.path), "123,77");
    // Midnight and the afternoon, each number zero-padded.
    EXPECT_EQ(
        zv::preview::SnapshotPath("/f", "GIF", QDateTime(QDate(2024, 12, 31), QTime(0, 0, 7))),
        "/f/2024-12-31 00-00-07.GIF");
    EXPECT_EQ(
        zv::preview::SnapshotPath("/f", "BMP", QDateTime(QDate(2009, 1, 2), QTime(23, 4, 5)), 12),
        "/f/2009-01-02 23-04-05 (12).BMP");
}

TEST(SnapshotTest, NothingIsWrittenWithoutAPictureOrAFolder) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("gone");
    const QString notAFolder = dir.filePath("file");
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* what;
        QImage image;
        QString folder;
    } cases[] = {
        {"missing folder", TestPicture(), missing},
        {"a file for a folder", TestPicture(), notAFolder},
        {"empty folder name", TestPicture(), QString()},
        {"no picture", QImage(), dir.path()},
    };
    // Four cases times three types gives twelve saves, and each has to fail with a message and an
    // empty path.
    for (const Case& c : cases)
        for (const char* type : {"BMP", "JPEG", "GIF"}) {
            const SnapshotResult r = SaveSnapshot(c.image, c.folder, type, kClick);
            EXPECT_FALSE(r.Ok()) << c.what << " " << type;
            EXPECT_FALSE(r.error.isEmpty()) << c.what;
            EXPECT_TRUE(r.path.isEmpty()) << c.what;
        }
    // A failed save does not create the missing folder, and the folder given to "no picture" ends
    // up with only the file made above.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(Files(dir.path()), QStringList{"file"});
}

TEST(SnapshotTest, TheButtonSavesThePictureThePlayerShows) {
    const QString disc = DiscPath("ntsc");
    if (disc.isEmpty()) GTEST_SKIP() << "ZV_DISCS_DIR is not set";
    QTemporaryDir dir;
    zv::preview::PreviewPlayer player;
    // Before any disc is loaded: nothing.
    EXPECT_FALSE(zv::preview::TakeSnapshot(player, dir.path(), "BMP").Ok());

    const int32_t handle = MyDVDOpen(disc.toLocal8Bit().constData());
    ASSERT_NE(handle, 0) << MyDVDGetLastError();
    zv::preview::VideoWidget widget;
    // The widget is smaller than the title's picture; the size check below shows that the saved
    // image keeps the source's 720x480 and not the widget's size.
    widget.resize(296, 209);
    widget.show();
    ASSERT_TRUE(player.Create(handle, &widget));
    ASSERT_TRUE(player.Open(0, -1));
    // Opened but nothing shown yet: nothing.
    EXPECT_FALSE(zv::preview::TakeSnapshot(player, dir.path(), "JPEG").Ok());
    EXPECT_TRUE(Files(dir.path()).isEmpty());

    player.SeekToSeconds(0);
    ASSERT_TRUE(player.Play());
    // Waits up to 2 s for the widget to receive its first image, so that a picture is on show
    // before the snapshot is taken.
    ASSERT_TRUE(zv::test::SpinUntil([&] { return widget.ImagesReceived() > 0; }, 2s));
    const SnapshotResult r = zv::preview::TakeSnapshot(player, dir.path(), "JPEG");
    ASSERT_TRUE(r.Ok()) << r.error.toStdString();
    EXPECT_TRUE(r.path.startsWith(dir.path() + "/"));
    EXPECT_TRUE(r.path.endsWith(".JPEG"));
    EXPECT_EQ(Probe(r.path), "720,480");
    // The player is released before the disc handle it was created with is closed.
    player.Release();
    MyDVDClose(handle);
}

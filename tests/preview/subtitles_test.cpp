// Switching the subtitle track while the preview plays: the pal disc's two tracks draw different
// texts in different boxes, so what the renderer shows in each box tells which track is drawn.
// Each shown picture is compared with ffmpeg's decoding of the same picture (found by the frame
// code burnt into it), which has no subtitles: a box where they differ carries a subtitle.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "dvd/mydvd.h"
#include "preview/previewplayer.h"
#include "preview/videowidget.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 720, kHeight = 576;

QString PalDisc() {
    const char* dir = std::getenv("ZV_DISCS_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/pal" : QString();
}

// The frame index burnt into the picture: 16 cells of 32 x 32 at y 32..63 from x = 96, white
// for a set bit, most significant first.
int FrameCode(const QImage& img) {
    if (img.size() != QSize(kWidth, kHeight)) return -1;
    int n = 0;
    for (int i = 0; i < 16; ++i)
        n = (n << 1) | (qGray(img.pixel(96 + 32 * i + 16, 48)) > 128);
    return n;
}

// Picture `index` of the title as ffmpeg decodes it (no subtitles).
QImage FfmpegFrame(int index) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", PalDisc() + "/VIDEO_TS/VTS_01_1.VOB", "-vf",
                       QString("select=eq(n\\,%1)").arg(index), "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "bgra", "-"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    const QByteArray raw = p.readAllStandardOutput();
    if (raw.size() != kWidth * kHeight * 4) return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), kWidth, kHeight,
                  QImage::Format_RGB32)
        .copy();
}

// Pixels of `box` whose grey level differs from the reference by more than 64: the strokes of
// a subtitle; decoding differences stay far below that.
int MarkedPixels(const QImage& shown, const QImage& ref, const QRect& box) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += std::abs(qGray(shown.pixel(x, y)) - qGray(ref.pixel(x, y))) > 64;
    return n;
}

}  // namespace

TEST(PreviewSubtitles, SwitchingTheSubtitleTrackWhilePlayingChangesWhatIsDrawn) {
    const QString disc = PalDisc();
    if (disc.isEmpty()) GTEST_SKIP() << "ZV_DISCS_DIR is not set";
    // Where each track draws (the disc's authoring); both are shown from 2 s to 4 s.
    const QRect english(80, 480, 560, 64), spanish(80, 400, 560, 64);
    struct Track {
        int index;  // in the title's subpicture list
        QRect drawn, clean;
    };
    const std::vector<Track> tracks = {{1, spanish, english}, {0, english, spanish}};

    const int32_t handle = MyDVDOpen(disc.toLocal8Bit().constData());
    ASSERT_NE(handle, 0) << MyDVDGetLastError();
    MyDVDInfo info{};
    ASSERT_TRUE(MyDVDGetInfo(handle, &info));
    ASSERT_EQ(info.titles[0].subpictureCount, 2);
    zv::preview::VideoWidget widget;
    widget.resize(296, 209);
    widget.show();
    std::vector<QImage> shown;
    {
        zv::preview::PreviewPlayer player;
        ASSERT_TRUE(player.Create(handle, &widget));
        ASSERT_TRUE(player.Open(0, -1));
        player.SeekToSeconds(1.8);
        // As the window does: the track list's choice (the first) is enabled before playing.
        ASSERT_TRUE(player.SelectSubtitle(info.titles[0].subpictureIds[0]));
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(zv::test::SpinUntil([&] { return widget.ImagesReceived() > 0; }, 3s));
        for (const Track& t : tracks) {
            ASSERT_TRUE(player.SelectSubtitle(info.titles[0].subpictureIds[t.index]));
            zv::test::Spin(600ms);
            ASSERT_TRUE(player.IsRunning());
            shown.push_back(widget.CurrentImage());
        }
        double position = 0;
        ASSERT_TRUE(player.GetPositionSeconds(&position));
        ASSERT_LT(position, 4.0) << "too slow: both subtitles must still be on screen";
        player.Release();
    }
    MyDVDClose(handle);

    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE("subtitle track " + std::to_string(tracks[i].index + 1));
        const int frame = FrameCode(shown[i]);
        ASSERT_GE(frame, 50);  // 2 s and later: both tracks have a subtitle up
        ASSERT_LT(frame, 100);
        const QImage ref = FfmpegFrame(frame);
        ASSERT_FALSE(ref.isNull());
        EXPECT_GT(MarkedPixels(shown[i], ref, tracks[i].drawn), 500) << "frame " << frame;
        EXPECT_LT(MarkedPixels(shown[i], ref, tracks[i].clean), 20) << "frame " << frame;
    }
}

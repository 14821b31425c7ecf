// The preview player on the authored discs, headless: the picture in the widget (checked against
// ffmpeg's decoding of the same picture, found by the frame code burnt into it), pause, stop,
// seeking, the end of a title, switching the audio track, the 16:9 letterbox; and the small
// rules the window relies on (stream ids from names, slider arithmetic, title names).
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

#include "dvd/mydvd.h"
#include "preview/audiorenderer.h"
#include "preview/preview_discs.h"
#include "preview/previewplayer.h"
#include "preview/videorenderer.h"
#include "preview/videowidget.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;
using zv::preview::PreviewPlayer;
using zv::preview::PreviewStreamList;
using zv::preview::VideoWidget;
using zv::test::DiscPath;

namespace {

// The frame index burnt into a 720 x 480 picture: 16 cells of 32 x 32 at y 32..63 from
// x = 96, white for a set bit, most significant first.
int FrameCode(const QImage& img) {
    if (img.width() != 720 || img.height() != 480) return -1;
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        const QRgb c = img.pixel(96 + 32 * i + 16, 48);
        n = (n << 1) | (qGray(c) > 128 ? 1 : 0);
    }
    return n;
}

double Psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    double se = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                se += double(d) * d;
        }
    const double mse = se / (3.0 * a.width() * a.height());
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Picture `index` of a title's VOB as ffmpeg decodes it.
QImage FfmpegFrame(const QString& vob, int index) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", vob, "-vf", QString("select=eq(n\\,%1)").arg(index),
                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    const QByteArray raw = p.readAllStandardOutput();
    if (raw.size() != 720 * 480 * 4) return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), 720, 480, QImage::Format_RGB32)
        .copy();
}

class PlayerTest : public ::testing::Test {
  protected:
    void Load(const char* disc) {
        const QString path = DiscPath(disc);
        if (path.isEmpty()) GTEST_SKIP() << "ZV_DISCS_DIR is not set";
        handle_ = MyDVDOpen(path.toLocal8Bit().constData());
        ASSERT_NE(handle_, 0) << MyDVDGetLastError();
        widget_.resize(296, 209);
        widget_.show();
        ASSERT_TRUE(player_.Create(handle_, &widget_));
    }
    void TearDown() override {
        player_.Release();
        if (handle_) MyDVDClose(handle_);
    }
    // Open, seek to 0 and play, as the window's Play does.
    void Start(int title) {
        ASSERT_TRUE(player_.Open(title, -1));
        player_.SeekToSeconds(0);
        ASSERT_TRUE(player_.Play());
    }
    double Position() {
        double s = -1;
        player_.GetPositionSeconds(&s);
        return s;
    }
    bool WaitForNewImage(std::chrono::milliseconds limit) {
        const long before = widget_.ImagesReceived();
        return zv::test::SpinUntil([&] { return widget_.ImagesReceived() > before; }, limit);
    }

    int32_t handle_ = 0;
    VideoWidget widget_;
    PreviewPlayer player_;
};

constexpr double kNtscFrame = 1001.0 / 30000.0;

}  // namespace

TEST_F(PlayerTest, PlayShowsThePictureInTheWidgetWithinOneSecond) {
    Load("ntsc");
    const auto t0 = std::chrono::steady_clock::now();
    Start(0);
    ASSERT_TRUE(zv::test::SpinUntil([&] { return widget_.ImagesReceived() > 0; }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    zv::test::Spin(300ms);

    // The renderer's picture is the disc's picture as ffmpeg decodes it.
    const QImage shown = widget_.CurrentImage();
    const int index = FrameCode(shown);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 600);
    const QImage ref = FfmpegFrame(DiscPath("ntsc") + "/VIDEO_TS/VTS_01_1.VOB", index);
    ASSERT_FALSE(ref.isNull());
    EXPECT_GT(Psnr(shown, ref), 30.0) << "frame " << index;

    // The widget paints it 4:3 inside its rectangle, black at the sides.
    const QRect video = widget_.VideoRect();
    EXPECT_NEAR(video.width(), 279, 1);
    EXPECT_EQ(video.height(), 209);
    const QImage grab = widget_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage scaled =
        shown.scaled(video.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_GT(Psnr(grab.copy(video), scaled), 30.0);
    EXPECT_EQ(qGray(grab.pixel(2, 100)), 0);
    EXPECT_EQ(qGray(grab.pixel(293, 100)), 0);
}

TEST_F(PlayerTest, PauseHoldsThePositionAndPlayResumes) {
    Load("ntsc");
    Start(0);
    zv::test::Spin(1500ms);
    ASSERT_TRUE(player_.Pause());
    zv::test::SpinUntil([&] { return player_.IsPaused(); }, 1s);
    EXPECT_TRUE(player_.IsPaused());
    const double p1 = Position();
    const long images = widget_.ImagesReceived();
    zv::test::Spin(600ms);
    EXPECT_NEAR(Position(), p1, kNtscFrame);
    EXPECT_LE(widget_.ImagesReceived(), images + 1);
    EXPECT_GT(p1, 1.2);

    ASSERT_TRUE(player_.Play());
    zv::test::Spin(600ms);
    EXPECT_TRUE(player_.IsRunning());
    EXPECT_NEAR(Position(), p1 + 0.6, 0.15);
    EXPECT_GT(widget_.ImagesReceived(), images + 5);
}

TEST_F(PlayerTest, StopResetsAndPlayStartsAgainFromTheBeginning) {
    Load("ntsc");
    Start(0);
    zv::test::Spin(1200ms);
    ASSERT_TRUE(player_.Stop());
    EXPECT_TRUE(player_.IsStopped());
    player_.SeekToSeconds(0);
    EXPECT_NEAR(Position(), 0.0, 1e-6);

    // Play from stopped re-opens the title at 0.
    Start(0);
    ASSERT_TRUE(WaitForNewImage(1s));
    const int index = FrameCode(widget_.CurrentImage());
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 15);
}

TEST_F(PlayerTest, SeekShowsThePictureAtTheNewPlace) {
    Load("long");
    Start(0);
    zv::test::Spin(400ms);
    ASSERT_TRUE(player_.SeekToSeconds(10.0));
    // The first picture after the seek belongs to about 10 s: none of those decoded on the way
    // from the key frame before it shows.
    ASSERT_TRUE(WaitForNewImage(2s));
    const int index = FrameCode(widget_.CurrentImage());
    ASSERT_GE(index, 0);
    EXPECT_NEAR(index * kNtscFrame, 10.0, 0.5) << "frame " << index;
    EXPECT_NEAR(Position(), 10.0, 0.5);
    double duration = 0;
    ASSERT_TRUE(player_.GetDurationSeconds(&duration));
    EXPECT_NEAR(duration, 75.0, 0.2);
}

TEST_F(PlayerTest, EndOfTitleReportsCompletion) {
    Load("multi");
    QSignalSpy completed(&player_, &PreviewPlayer::completed);
    Start(1);  // title 2: 2 s
    ASSERT_TRUE(zv::test::SpinUntil([&] { return completed.count() > 0; }, 6s));
    EXPECT_EQ(completed.count(), 1);
    // The window's stop sequence then leaves the player stopped at 0.
    player_.Stop();
    player_.SeekToSeconds(0);
    EXPECT_TRUE(player_.IsStopped());
    EXPECT_NEAR(Position(), 0.0, 1e-6);
}

TEST_F(PlayerTest, SwitchingTheAudioTrackWhilePlayingChangesTheSound) {
    Load("pal");
    // As the window's Play does: open, seek to 0, enable the track lists' choices, run.
    ASSERT_TRUE(player_.Open(0, -1));
    player_.SeekToSeconds(0);
    PreviewStreamList list;
    ASSERT_TRUE(player_.GetStreams(&list));
    ASSERT_EQ(list.audioCount, 3);
    EXPECT_EQ(list.videoCount, 1);
    EXPECT_EQ(list.video[0].width, 720);
    EXPECT_EQ(list.video[0].height, 576);
    EXPECT_EQ(list.subpictureCount, 2);
    MyDVDInfo info{};
    ASSERT_TRUE(MyDVDGetInfo(handle_, &info));
    // The splitter lists the tracks in its own order; the ids are the title's low bytes.
    std::multiset<int> listed, titled;
    for (int i = 0; i < 3; ++i) {
        listed.insert(list.audio[i].streamId);
        titled.insert(info.titles[0].audioIds[i] & 0xFF);
    }
    EXPECT_EQ(listed, titled);

    auto* audio = player_.AudioRenderer();
    ASSERT_NE(audio, nullptr);
    // The first track (AC-3 5.1)...
    ASSERT_TRUE(player_.SelectAudio(info.titles[0].audioIds[0]));
    ASSERT_TRUE(player_.Play());
    EXPECT_TRUE(zv::test::SpinUntil([&] { return audio->InputFormat().channels == 6; }, 3s));
    zv::test::Spin(800ms);
    // ...then, while playing, the second (MPEG audio, stereo), whose substream byte is 0 like every
    // MPEG track's.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(player_.SelectAudio(info.titles[0].audioIds[1]));
    EXPECT_TRUE(zv::test::SpinUntil([&] { return audio->InputFormat().channels == 2; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_GT(Position(), 0.5);  // it went on from where it was
    EXPECT_TRUE(player_.IsRunning());
}

TEST_F(PlayerTest, WideTitleIsLetterboxedAboveAndBelow) {
    Load("pal");
    Start(0);
    ASSERT_TRUE(WaitForNewImage(2s));
    zv::test::Spin(100ms);
    const QRect video = widget_.VideoRect();
    EXPECT_EQ(video.width(), 296);
    EXPECT_NEAR(video.height(), 296 * 9 / 16.0, 1);
    const QImage grab = widget_.grab().toImage();
    EXPECT_EQ(qGray(grab.pixel(148, 2)), 0);
    EXPECT_EQ(qGray(grab.pixel(148, 206)), 0);
}

TEST_F(PlayerTest, CropOverlayAndSourceRectDrawOverThePicture) {
    Load("ntsc");
    Start(0);
    ASSERT_TRUE(WaitForNewImage(2s));
    player_.Pause();
    zv::test::SpinUntil([&] { return player_.IsPaused(); }, 1s);
    const QRect video = widget_.VideoRect();
    // The left half of the reference frame: its outline runs down the middle of the picture.
    widget_.SetCropOverlay(QRect(0, 0, 360, 480));
    QImage grab = widget_.grab().toImage();
    const int midX = video.x() + video.width() / 2;
    bool yellow = false;
    for (int dx = -2; dx <= 2 && !yellow; ++dx)
        for (int y = video.top() + 10; y < video.bottom() - 10 && !yellow; ++y) {
            const QRgb c = grab.pixel(midX + dx, y);
            yellow = qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
        }
    EXPECT_TRUE(yellow);
    widget_.SetCropOverlay(QRect());

    // A source rectangle of the left half keeps the pixels' shape: 2:3 of a 4:3 picture.
    const QImage full = widget_.CurrentImage();
    widget_.SetSourceRect(QRect(0, 0, full.width() / 2, full.height()));
    const QRect half = widget_.VideoRect();
    EXPECT_NEAR(double(half.width()) / half.height(), 2.0 / 3.0, 0.02);
    widget_.SetSourceRect(QRect());
    EXPECT_EQ(widget_.VideoRect(), video);
}

TEST_F(PlayerTest, WithoutADiscEverythingReportsFalse) {
    PreviewPlayer p;
    double s = 7;
    PreviewStreamList list;
    EXPECT_FALSE(p.Create(0, nullptr));
    EXPECT_FALSE(p.Open(0));
    EXPECT_FALSE(p.Play());
    EXPECT_FALSE(p.IsRunning());
    EXPECT_FALSE(p.SeekToSeconds(1));
    EXPECT_FALSE(p.GetPositionSeconds(&s));
    EXPECT_EQ(s, 7);
    EXPECT_FALSE(p.GetStreams(&list));
    EXPECT_FALSE(p.SelectAudio(0xBD80));
}

TEST(PreviewRules, StreamIdsComeFromTheIdGroupOfTheName) {
    struct Case {
        const char* name;
        bool ok;
        unsigned pes, sub;
    };
    const Case cases[] = {
        {"Audio - Dolby Digital, 48.0 kHz, 6 chn, 448.0 kbit/s (0000,bd,80)", true, 0xbd, 0x80},
        {"Audio - AC3 (5.1) (0000,bd,81)", true, 0xbd, 0x81},  // another "(" comes first
        {"Subtitle (en) (0000,bd,20)", true, 0xbd, 0x20},
        {"Audio - MPEG (0000,c0,00)", true, 0xc0, 0x00},
        {"Audio (no ids)", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned pid = 9, pes = 0, sub = 0;
        EXPECT_EQ(zv::preview::ParseStreamIds(QString::fromUtf8(c.name), &pid, &pes, &sub), c.ok);
        if (c.ok) {
            EXPECT_EQ(pes, c.pes);
            EXPECT_EQ(sub, c.sub);
        }
    }
    // A track list's id against a stream's ids.
    EXPECT_TRUE(zv::preview::StreamMatches(0xbd, 0x80, 0xBD80));
    EXPECT_FALSE(zv::preview::StreamMatches(0xbd, 0x81, 0xBD80));
    EXPECT_TRUE(zv::preview::StreamMatches(0xc1, 0x00, 0xC100));
    EXPECT_FALSE(zv::preview::StreamMatches(0xc0, 0x00, 0xC100));  // MPEG tracks by PES id
    EXPECT_FALSE(zv::preview::StreamMatches(0xbd, 0x80, -1));
}

TEST(PreviewRules, SliderArithmeticNeverDividesByZero) {
    struct Case {
        double pos, dur;
        int value;
    };
    const Case cases[] = {{5, 10, 500}, {10, 10, 1000}, {12, 10, 1000}, {3, 0, 0},
                          {3, -1, 0},   {-1, 10, 0},    {0.0199, 20, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(PreviewPlayer::SliderValue(c.pos, c.dur), c.value) << c.pos << "/" << c.dur;
    EXPECT_DOUBLE_EQ(PreviewPlayer::SliderSeconds(250, 20), 5.0);
    EXPECT_DOUBLE_EQ(PreviewPlayer::SliderSeconds(250, 0), 0.0);
    EXPECT_DOUBLE_EQ(PreviewPlayer::SliderSeconds(2000, 20), 20.0);
}

TEST(PreviewRules, TitleNumbersComeFromItemNames) {
    EXPECT_EQ(PreviewPlayer::TitleFromItemName("Title_01"), 0);
    EXPECT_EQ(PreviewPlayer::TitleFromItemName("Title_12"), 11);
    EXPECT_EQ(PreviewPlayer::TitleFromItemName("VIDEO_TS"), -1);
    EXPECT_EQ(PreviewPlayer::TitleFromItemName("Title_00"), -1);
}

TEST(PreviewRules, LetterboxFitsTheAspectInTheMiddle) {
    using zv::preview::LetterboxRect;
    EXPECT_EQ(LetterboxRect(QRect(0, 0, 296, 209), QSize(4, 3)), QRect(8, 0, 279, 209));
    EXPECT_EQ(LetterboxRect(QRect(0, 0, 296, 209), QSize(16, 9)), QRect(0, 21, 296, 167));
    EXPECT_EQ(LetterboxRect(QRect(0, 0, 296, 209), QSize()), QRect(0, 0, 296, 209));
}

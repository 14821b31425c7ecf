// The edit dialog's player on the authored discs, headless: one graph split by the tee into a
// source and a result picture, the crop as the result's part of the picture, the adjustments on
// the result branch only, the handle free again after Release; and the small rules (crop
// clipping, the aspect that makes a part fill a rectangle).
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "dvd/mydvd.h"
#include "media/graph.h"
#include "preview/croppreviewplayer.h"
#include "preview/preview_discs.h"
#include "preview/previewplayer.h"
#include "preview/videowidget.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;
using zv::preview::CropPreviewPlayer;
using zv::preview::StretchAspect;
using zv::preview::VideoWidget;
using zv::test::DiscPath;

namespace {

class CropPlayerTest : public ::testing::Test {
  protected:
    void Load(const char* disc) {
        const QString path = DiscPath(disc);
        if (path.isEmpty()) GTEST_SKIP() << "ZV_DISCS_DIR is not set";
        handle_ = MyDVDOpen(path.toLocal8Bit().constData());
        ASSERT_NE(handle_, 0) << MyDVDGetLastError();
        window_.resize(800, 400);
        source_ = new VideoWidget(&window_);
        source_->setGeometry(0, 0, 380, 284);
        result_ = new VideoWidget(&window_);
        window_.show();
    }
    void TearDown() override {
        player_.Release();
        if (handle_) MyDVDClose(handle_);
    }
    bool BothShowPictures() {
        const long s = source_->ImagesReceived(), r = result_->ImagesReceived();
        return zv::test::SpinUntil(
            [&] { return source_->ImagesReceived() > s + 2 && result_->ImagesReceived() > r + 2; },
            5s);
    }

    int32_t handle_ = 0;
    QWidget window_;
    VideoWidget* source_ = nullptr;
    VideoWidget* result_ = nullptr;
    CropPreviewPlayer player_;
};

}  // namespace

TEST_F(CropPlayerTest, OneGraphFeedsBothPanes) {
    Load("ntsc");
    player_.SetTitle(0);
    ASSERT_TRUE(player_.Create(handle_, source_, result_));
    EXPECT_EQ(player_.DisplayAspect(), QSize(4, 3));
    EXPECT_EQ(player_.TitleDurationMs(), 20000);
    player_.SetResultRect(QRect(400, 0, 380, 284));
    player_.SeekToSeconds(0);
    ASSERT_TRUE(player_.Play());
    ASSERT_TRUE(BothShowPictures());
    EXPECT_TRUE(player_.IsRunning());
    // Both renderers get the whole decoded picture; the result widget shows the crop of it.
    EXPECT_EQ(source_->CurrentImage().size(), QSize(720, 480));
    EXPECT_EQ(result_->CurrentImage().size(), QSize(720, 480));
    EXPECT_EQ(result_->geometry(), QRect(400, 0, 380, 284));

    // A crop: drawn over the source, the result fills its rectangle with that part.
    EXPECT_EQ(player_.ShowCropRect(QRect(QPoint(360, 240), QPoint(719, 479))),
              QRect(QPoint(360, 240), QPoint(719, 479)));
    EXPECT_EQ(result_->VideoRect(), result_->rect());
    // Letterboxed, the quarter keeps the title's 4:3 shape inside a wider rectangle.
    player_.SetResultRect(QRect(400, 0, 380, 200));
    player_.SetResultAspectMode(CropPreviewPlayer::kLetterbox);
    const QRect shown = result_->VideoRect();
    EXPECT_EQ(shown.height(), 200);
    EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0 / 3.0, 0.01);

    double d = 0;
    EXPECT_TRUE(player_.GetDurationSeconds(&d));
    EXPECT_NEAR(d, 20.0, 0.1);
    EXPECT_TRUE(player_.SetVolume(128));
    EXPECT_TRUE(player_.SetBrightness(200));
}

TEST_F(CropPlayerTest, ReleaseFreesTheHandleForTheNextGraph) {
    Load("ntsc");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(player_.Create(handle_, source_, result_));
        player_.SetResultRect(QRect(400, 0, 380, 284));
        player_.Play();
        ASSERT_TRUE(BothShowPictures());
        player_.Release();
        EXPECT_FALSE(player_.HasGraph());
        EXPECT_EQ(source_->Renderer(), nullptr);
        EXPECT_EQ(result_->Renderer(), nullptr);
        EXPECT_FALSE(player_.SetHue(10));  // no graph: nothing to adjust
    }
    // The main window's player takes the handle after the dialog's.
    zv::preview::PreviewPlayer main;
    ASSERT_TRUE(main.Create(handle_, source_));
    ASSERT_TRUE(main.Open(0));
    main.Play();
    const long before = source_->ImagesReceived();
    EXPECT_TRUE(zv::test::SpinUntil([&] { return source_->ImagesReceived() > before; }, 5s));
    main.Release();
}

TEST_F(CropPlayerTest, WideTitleIsShownAtSixteenByNine) {
    Load("pal");
    ASSERT_TRUE(player_.Create(handle_, source_, result_));
    EXPECT_EQ(player_.DisplayAspect(), QSize(16, 9));
    EXPECT_EQ(player_.PictureSize(), QSize(720, 576));
    player_.SetResultRect(QRect(400, 0, 380, 284));
    player_.Play();
    ASSERT_TRUE(BothShowPictures());
    const QRect r = source_->VideoRect();
    EXPECT_EQ(r.width(), 380);
    EXPECT_NEAR(double(r.width()) / r.height(), 16.0 / 9.0, 0.02);
    // Stretched, the whole PAL picture fills the result rectangle.
    EXPECT_EQ(result_->VideoRect(), result_->rect());
}

TEST(CropPlayerRules, CropIsClippedToTheReferenceFrame) {
    CropPreviewPlayer p;  // no graph: the rules hold all the same
    const struct {
        QRect in, out;
    } cases[] = {
        {QRect(0, 0, 720, 480), QRect(0, 0, 720, 480)},
        {QRect(0, 0, 800, 600), QRect(0, 0, 720, 480)},
        {QRect(-10, -10, 100, 100), QRect(0, 0, 90, 90)},
        {QRect(700, 400, 100, 100), QRect(700, 400, 20, 80)},
        {QRect(800, 0, 10, 10), QRect()},  // outside: nothing changes
    };
    for (const auto& c : cases) {
        const QRect before = p.CropSourceRect();
        EXPECT_EQ(p.ShowCropRect(c.in), c.out);
        EXPECT_EQ(p.CropSourceRect(), c.out.isEmpty() ? before : c.out);
    }
}

TEST(CropPlayerRules, StretchAspectFillsTheTarget) {
    // The widget's own rule: a part of w x h pixels of a picture shown at aspect a is
    // (w * a.x * H) / (W * a.y) : h; with the stretch aspect that is the target's shape.
    const struct {
        QSize target;
        QRect part;
        QSize picture;
    } cases[] = {
        {{378, 284}, {0, 0, 720, 480}, {720, 480}},
        {{380, 213}, {100, 50, 300, 200}, {720, 576}},
        {{1, 1000}, {0, 0, 720, 1}, {720, 480}},
    };
    for (const auto& c : cases) {
        const QSize a = StretchAspect(c.target, c.part, c.picture);
        ASSERT_TRUE(a.isValid() && !a.isEmpty());
        const double shown = double(c.part.width()) * a.width() * c.picture.height() /
                             (double(c.picture.width()) * a.height() * c.part.height());
        EXPECT_NEAR(shown, double(c.target.width()) / c.target.height(), 1e-9);
    }
    EXPECT_TRUE(StretchAspect({0, 10}, {0, 0, 10, 10}, {720, 480}).isEmpty());
}

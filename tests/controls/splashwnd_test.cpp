// The start-up picture: shown for a while without holding up the event loop, then gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <chrono>

#include "controls/skin.h"
#include "controls/splashwnd.h"
#include "support/qt_wait.h"

namespace zv::gui {
namespace {

using zv::test::SpinUntil;

// Writes a 300 x 200 black JPEG into a fresh temporary skin directory and points the skin lookup
// at it, so each test finds the same picture; TearDown clears that setting before the directory
// member is destroyed.
class SplashWnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(skin.isValid());
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::black);
        // The file is saved as "Starup.jpg", but the tests ask for "starup.jpg" and
        // ".//skin//starup.jpg", so they pass only if the window finds the picture by its file
        // name in the skin directory without regard to case.
        ASSERT_TRUE(picture.save(skin.filePath(QStringLiteral("Starup.jpg")), "JPG"));
        SetSkinDirectoryForTesting(skin.path());
    }
    void TearDown() override { SetSkinDirectoryForTesting(QString()); }
    QTemporaryDir skin;
};

TEST_F(SplashWnd, ShowsCentredAtThePictureSize) {
    CSplashWnd splash(QStringLiteral(".//skin//starup.jpg"));
    ASSERT_TRUE(splash.ShowSplash());
    EXPECT_TRUE(splash.isVisible());
    // The window takes the picture's own size rather than a fixed one.
    EXPECT_EQ(splash.size(), QSize(300, 200));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One pixel of slack allows for integer halving when the screen size minus the picture size is
    // odd.
    EXPECT_LE(std::abs(splash.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(splash.geometry().center().y() - screen.center().y()), 1);
    splash.CloseSplash();
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashWnd, ThenRunsAfterTheTimeWhileTheLoopRuns) {
    CSplashWnd splash(QStringLiteral("starup.jpg"));
    int calls = 0;
    bool visibleInThen = true;
    // ShowFor is expected to return before the 30 ms pass; the callback is run later, from the
    // event loop.
    splash.ShowFor(30, [&] {
        ++calls;
        visibleInThen = splash.isVisible();
    });
    // Returned at once, with the picture up.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(splash.isVisible());
    // SpinUntil keeps running the event loop until the callback has fired, so the timer can
    // expire.
    EXPECT_TRUE(SpinUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    // The window is already hidden when the callback runs, not after it.
    EXPECT_FALSE(visibleInThen);
    EXPECT_FALSE(splash.isVisible());
    // A further 50 ms of event processing shows that the callback fires only once.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(calls, 1);
}

TEST_F(SplashWnd, ThenMayDestroyTheWindow) {
    // Allocated on the heap so the callback can delete it; the test passes only if ShowFor does
    // not touch the window after calling the callback.
    auto* splash = new CSplashWnd(QStringLiteral("starup.jpg"));
    bool done = false;
    splash->ShowFor(1, [&] {
        delete splash;
        done = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return done; }));
}

TEST_F(SplashWnd, MissingPictureShowsNothingAndGoesOnAtOnce) {
    CSplashWnd splash(QStringLiteral("nosuch.jpg"));
    int calls = 0;
    // With no picture the callback runs before ShowFor returns, so the 10 s duration is never
    // waited for.
    splash.ShowFor(10000, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.ShowSplash());
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashWnd, TextIsAnchoredAtItsTopLeftCorner) {
    CSplashWnd splash(QStringLiteral("starup.jpg"));
    ASSERT_TRUE(splash.ShowSplash());
    splash.DrawSplashText(QStringLiteral("Version 2.01"), 160, 100, QColor(255, 255, 0));
    const QImage shot = splash.grab().toImage();
    QRect yellow;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Counts as yellow only pixels with strong red and green and little blue, so the black
            // picture and pale edges of the glyphs are left out; the union is the bounding box of
            // the text.
            if (c.red() > 160 && c.green() > 160 && c.blue() < 100) yellow |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(yellow.isEmpty());
    // Below and right of the point, within a line's height, with the picture around it.
    EXPECT_GE(yellow.left(), 160);
    EXPECT_LE(yellow.left(), 165);
    EXPECT_GE(yellow.top(), 100);
    // The bottom lies within one font height below y = 100, so the point is the text's top edge,
    // not its baseline.
    EXPECT_LE(yellow.bottom(), 100 + splash.fontMetrics().height());
    // A corner far from the text stays dark: the picture is still drawn under the text, with room
    // for JPEG noise.
    EXPECT_LT(shot.pixelColor(5, 5).lightness(), 40);
}

}  // namespace
}  // namespace zv::gui

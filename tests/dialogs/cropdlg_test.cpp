// The edit dialog on the authored discs, headless: it opens on the requested page with the
// preview running; typed times, the range selector and the crop edits follow their rules; the
// result pane's black bands are where the conversion's geometry puts them; OK stores the trim
// and crop, Cancel nothing; Reset on each page; the crop tracker keeps its size at the edges.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "controls/mybutton.h"
#include "controls/myselectctrl.h"
#include "controls/mysliderctrl.h"
#include "controls/skin.h"
#include "dialogs/cropdlg.h"
#include "dvd/mydvd.h"
#include "filters/videogeometry.h"
#include "preview/croppreviewplayer.h"
#include "preview/videowidget.h"
#include "support/alert_capture.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;
using zv::dialogs::CCropDlg;
using zv::dialogs::CropTracker;

namespace {

QString DiscPath(const char* name) {
    const char* dir = std::getenv("ZV_DISCS_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/" + name : QString();
}

// A disc open for the test, with the entry the main window would make for its first title.
class CropDlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* source = std::getenv("ZV_SOURCE_DIR"))
            zv::gui::SetSkinDirectoryForTesting(QString::fromLocal8Bit(source) + "/data/skin");
    }
    void TearDown() override {
        dlg_.reset();
        if (handle_) MyDVDClose(handle_);
        zv::gui::SetSkinDirectoryForTesting(QString());
    }
    void Load(const char* disc) {
        const QString path = DiscPath(disc);
        if (path.isEmpty()) GTEST_SKIP() << "ZV_DISCS_DIR is not set";
        handle_ = MyDVDOpen(path.toLocal8Bit().constData());
        ASSERT_NE(handle_, 0) << MyDVDGetLastError();
        MyDVDInfo info{};
        ASSERT_TRUE(MyDVDGetInfo(handle_, &info));
        entry_.title = 0;
        entry_.chapter = -1;
        entry_.durationMs = int64_t(info.titles[0].durationMs);
        entry_.trimStartMs = 0;
        entry_.trimLengthMs = entry_.durationMs;
    }
    CCropDlg& Open(int page, int outW = 640, int outH = 480) {
        dlg_ = std::make_unique<CCropDlg>(nullptr, handle_, entry_, page, outW, outH);
        dlg_->show();
        return *dlg_;
    }
    // Opens the dialog and waits until both panes show pictures.
    CCropDlg& OpenRunning(int page, int outW = 640, int outH = 480) {
        CCropDlg& d = Open(page, outW, outH);
        EXPECT_TRUE(zv::test::SpinUntil(
            [&] {
                return d.SourceView()->ImagesReceived() > 2 && d.ResultView()->ImagesReceived() > 2;
            },
            5s));
        return d;
    }
    template <class T>
    T* Control(int id) {
        return dlg_->findChild<T*>(QString::number(id));
    }
    // Types the text as if into an edit the user then leaves.
    void Type(int id, const QString& text) {
        QLineEdit* e = Control<QLineEdit>(id);
        e->setText(text);
        e->clearFocus();
    }
    QString Text(int id) { return Control<QLineEdit>(id)->text(); }

    int32_t handle_ = 0;
    TitleEntry entry_;
    std::unique_ptr<CCropDlg> dlg_;
};

// Every pixel of the row (from x0 to x1, exclusive) is black.
bool RowBlack(const QImage& img, int y, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
        if (qGray(img.pixel(x, y)) > 8) return false;
    return true;
}

}  // namespace

TEST_F(CropDlgTest, OpensOnTheRequestedPageWithThePreviewRunning) {
    Load("ntsc");
    const struct {
        int page;
        int shownEdit;   // a control of the page
        int hiddenEdit;  // a control of another page
    } cases[] = {{CCropDlg::kTrim, CCropDlg::kIdStart, CCropDlg::kIdLeft},
                 {CCropDlg::kCrop, CCropDlg::kIdLeft, CCropDlg::kIdStart},
                 {CCropDlg::kEffect, CCropDlg::kIdBrightness, CCropDlg::kIdLeft}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        CCropDlg& d = OpenRunning(c.page);
        EXPECT_EQ(d.CurrentPage(), c.page);
        EXPECT_EQ(d.size(), QSize(800, 600));
        EXPECT_TRUE(dlg_->findChild<QWidget*>(QString::number(c.shownEdit))->isVisible());
        EXPECT_FALSE(dlg_->findChild<QWidget*>(QString::number(c.hiddenEdit))->isVisible());
        EXPECT_TRUE(d.Player().IsRunning());
        EXPECT_FALSE(Control<QWidget>(CCropDlg::kIdPlay)->isVisible());
        EXPECT_TRUE(Control<QWidget>(CCropDlg::kIdPause)->isVisible());
        // The position follows the playback.
        EXPECT_TRUE(zv::test::SpinUntil(
            [&] { return Control<CMySliderCtrl>(CCropDlg::kIdPosition)->GetPos() > 0; }, 3s));
        EXPECT_EQ(Text(CCropDlg::kIdEnd), "00:00:20");
        dlg_.reset();  // releases the preview: the handle serves the next dialog
    }
}

TEST_F(CropDlgTest, PagesSwitchByTheirTabs) {
    Load("ntsc");
    CCropDlg& d = Open(CCropDlg::kTrim);
    Control<CMyButton>(CCropDlg::kIdEffectTab)->click();
    EXPECT_EQ(d.CurrentPage(), CCropDlg::kEffect);
    EXPECT_TRUE(Control<QWidget>(CCropDlg::kIdHue)->isVisible());
    EXPECT_FALSE(Control<QWidget>(CCropDlg::kIdStart)->isVisible());
    EXPECT_TRUE(Control<CMyButton>(CCropDlg::kIdEffectTab)->IsForcedPressed());
    EXPECT_FALSE(Control<CMyButton>(CCropDlg::kIdTrimTab)->IsForcedPressed());
}

// Typed times: start after the end, end before the start, end past the title, text that is
// not a time, long times beyond 32-bit milliseconds.
TEST_F(CropDlgTest, TypedTimesFollowTheirRules) {
    Load("ntsc");  // 20 s
    struct Case {
        const char* name;
        int64_t start, length;  // before
        int edit;               // kIdStart or kIdEnd
        const char* typed;
        int64_t wantStart, wantLength;
        const char* wantText;  // of the edit afterwards
    };
    const Case cases[] = {
        {"start inside", 0, 20000, CCropDlg::kIdStart, "00:00:05", 5000, 15000, "00:00:05"},
        {"start after end", 0, 10000, CCropDlg::kIdStart, "00:00:15", 9000, 1000, "00:00:09"},
        {"start at end", 2000, 8000, CCropDlg::kIdStart, "00:00:10", 10000, 0, "00:00:10"},
        {"start not a time", 3000, 5000, CCropDlg::kIdStart, "abc", 3000, 5000, "00:00:03"},
        {"start two numbers", 3000, 5000, CCropDlg::kIdStart, "00:05", 3000, 5000, "00:00:03"},
        {"start negative", 3000, 5000, CCropDlg::kIdStart, "-1:00:00", 3000, 5000, "00:00:03"},
        {"end inside", 0, 20000, CCropDlg::kIdEnd, "00:00:12", 0, 12000, "00:00:12"},
        {"end before start", 8000, 4000, CCropDlg::kIdEnd, "00:00:02", 8000, 1000, "00:00:09"},
        {"end past length", 0, 5000, CCropDlg::kIdEnd, "00:01:00", 0, 20000, "00:00:20"},
        {"end far past in 64 bits", 0, 5000, CCropDlg::kIdEnd, "999:00:00", 0, 20000, "00:00:20"},
        {"end before a start near the end", 19500, 500, CCropDlg::kIdEnd, "00:00:01", 19500, 500,
         "00:00:20"},
        {"end not a time", 0, 5000, CCropDlg::kIdEnd, "", 0, 5000, "00:00:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry_.trimStartMs = c.start;
        entry_.trimLengthMs = c.length;
        CCropDlg& d = Open(CCropDlg::kTrim);
        Type(c.edit, QString::fromLatin1(c.typed));
        c.edit == CCropDlg::kIdStart ? d.OnTypedStart() : d.OnTypedEnd();
        EXPECT_EQ(d.Working().trimStartMs, c.wantStart);
        EXPECT_EQ(d.Working().trimLengthMs, c.wantLength);
        EXPECT_EQ(Text(c.edit), QString::fromLatin1(c.wantText));
        EXPECT_EQ(Text(CCropDlg::kIdLength), CCropDlg::TimeText(c.wantLength));
        // The slider's trim marks follow.
        int a = -1, b = -1;
        Control<CMySliderCtrl>(CCropDlg::kIdPosition)->GetMarks(a, b);
        EXPECT_EQ(a, int(c.wantStart * 1000 / 20000));
        EXPECT_EQ(b, int((c.wantStart + c.wantLength) * 1000 / 20000));
        dlg_.reset();
    }
}

TEST(CropDlgTimes, TextsAndValues) {
    EXPECT_EQ(CCropDlg::TimeText(0), "00:00:00");
    EXPECT_EQ(CCropDlg::TimeText(3723999), "01:02:03");
    EXPECT_EQ(CCropDlg::TimeText(int64_t(1) << 33), "2386:05:34");  // beyond 32-bit ms
    EXPECT_EQ(CCropDlg::ParseTimeText("01:02:03"), 3723000);
    EXPECT_EQ(CCropDlg::ParseTimeText(" 1:2:3 "), 3723000);
    // 600 hours overflow 32-bit milliseconds.
    EXPECT_EQ(CCropDlg::ParseTimeText("600:00:00"), int64_t(600) * 3600 * 1000);
    for (const char* bad : {"", "1:2", "a:b:c", "1:2:3:4", "-1:00:00", "1;2;3"})
        EXPECT_FALSE(CCropDlg::ParseTimeText(QString::fromLatin1(bad))) << bad;
}

// Both handles report their positions; a handle at 0 (or at the very end) is applied, and the
// handle not being dragged keeps the exact time the user typed.
TEST_F(CropDlgTest, RangeSelectorSetsTheTrimmedRange) {
    Load("ntsc");
    entry_.trimStartMs = 3000;
    entry_.trimLengthMs = 10000;
    CCropDlg& d = Open(CCropDlg::kTrim);
    d.OnSelectorMoved(0, 500);
    EXPECT_EQ(d.Working().trimStartMs, 0);
    EXPECT_EQ(d.Working().trimLengthMs, 10000);
    EXPECT_EQ(Text(CCropDlg::kIdStart), "00:00:00");
    d.OnSelectorMoved(250, 1000);
    EXPECT_EQ(d.Working().trimStartMs, 5000);
    EXPECT_EQ(d.Working().trimLengthMs, 15000);
    EXPECT_EQ(Text(CCropDlg::kIdEnd), "00:00:20");
    EXPECT_EQ(Text(CCropDlg::kIdLength), "00:00:15");
}

// Crop edits: each side stays on its side of the opposite one and inside the 720 x 480 frame;
// text that is not a number reads as 0.
TEST_F(CropDlgTest, CropEditsClamp) {
    Load("ntsc");
    struct Case {
        const char* name;
        int edit;
        const char* typed;
        int l, t, r, b;  // afterwards
    };
    const Case cases[] = {
        {"right 0 with left 100", CCropDlg::kIdRight, "0", 100, 50, 101, 400},
        {"left past right", CCropDlg::kIdLeft, "700", 599, 50, 600, 400},
        {"bottom above top", CCropDlg::kIdBottom, "10", 100, 50, 600, 51},
        {"top not a number", CCropDlg::kIdTop, "x", 100, 0, 600, 400},
        {"right past the frame", CCropDlg::kIdRight, "800", 100, 50, 720, 400},
        {"bottom past the frame", CCropDlg::kIdBottom, "600", 100, 50, 600, 480},
        {"left negative", CCropDlg::kIdLeft, "-20", 0, 50, 600, 400},
        {"top huge", CCropDlg::kIdTop, "99999999999", 100, 0, 600, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry_.edit.cropLeft = 100;
        entry_.edit.cropTop = 50;
        entry_.edit.cropRight = 600;
        entry_.edit.cropBottom = 400;
        CCropDlg& d = Open(CCropDlg::kCrop);
        Type(c.edit, QString::fromLatin1(c.typed));
        const EditSettings& e = d.Working().edit;
        EXPECT_EQ(e.cropLeft, c.l);
        EXPECT_EQ(e.cropTop, c.t);
        EXPECT_EQ(e.cropRight, c.r);
        EXPECT_EQ(e.cropBottom, c.b);
        // The edits show the stored values.
        EXPECT_EQ(Text(CCropDlg::kIdLeft).toInt(), c.l);
        EXPECT_EQ(Text(CCropDlg::kIdTop).toInt(), c.t);
        EXPECT_EQ(Text(CCropDlg::kIdRight).toInt(), c.r);
        EXPECT_EQ(Text(CCropDlg::kIdBottom).toInt(), c.b);
        EXPECT_EQ(d.Player().CropSourceRect(), QRect(QPoint(c.l, c.t), QPoint(c.r - 1, c.b - 1)));
        dlg_.reset();
    }
}

TEST_F(CropDlgTest, ACropBeyondTheFrameIsStoredAsTheFrame) {
    Load("ntsc");
    entry_.edit.cropRight = 800;
    entry_.edit.cropBottom = 600;
    CCropDlg& d = Open(CCropDlg::kCrop);
    const EditSettings& e = d.Working().edit;
    EXPECT_EQ(QRect(QPoint(e.cropLeft, e.cropTop), QPoint(e.cropRight, e.cropBottom)),
              QRect(QPoint(0, 0), QPoint(720, 480)));
    EXPECT_EQ(Text(CCropDlg::kIdRight), "720");
    EXPECT_EQ(Text(CCropDlg::kIdBottom), "480");
}

// The result pane: the output frame letterboxed into the pane, the picture placed by the zoom
// mode as the conversion places it, black around it.
TEST_F(CropDlgTest, ResultBandsFollowTheZoomMode) {
    Load("ntsc");  // 4:3
    const QRect pane = CCropDlg::kResultPane;
    struct Case {
        const char* name;
        int outW, outH, mode;
        bool bandsAbove;  // black rows above and below the picture
        bool bandsBeside;
    };
    const Case cases[] = {
        // A whole 4:3 title fills a 4:3 frame.
        {"keep original 4:3 into 320x240", 320, 240, zv::kZoomKeepOriginal, false, false},
        {"full screen 320x240", 320, 240, zv::kZoomFullScreen, false, false},
        // 16:9 in a 4:3 frame: the width filled, bars above and below.
        {"16:9 into a 4:3 frame", 640, 480, zv::kZoom16x9, true, false},
        // 4:3 on a 4:3 frame: 1.3333334 is a hair above 4/3, no bars.
        {"4:3 into 320x240", 320, 240, zv::kZoom4x3, false, false},
        {"4:3 into a 16:9 frame", 1280, 720, zv::kZoom4x3, true, true},
        // Sound-only profile (0 x 0): the 720 x 480 frame.
        {"no video frame", 0, 0, zv::kZoomFullScreen, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry_.edit.zoomMode = c.mode;
        CCropDlg& d = OpenRunning(CCropDlg::kCrop, c.outW, c.outH);

        const int w = c.outW > 0 ? c.outW : 720, h = c.outH > 0 ? c.outH : 480;
        const RECT frame = zv::FitToRatio(
            RECT{pane.left(), pane.top(), pane.left() + pane.width(), pane.top() + pane.height()},
            w, h);
        const RECT want = zv::ZoomPlacement(c.mode, 720, 480, frame, zv::Ratio{8, 9},
                                            zv::OutputSampleAspect({8, 9}, 720, 480, w, h));
        const QRect r = d.ResultRect();
        EXPECT_EQ(r, QRect(QPoint(want.left, want.top), QPoint(want.right - 1, want.bottom - 1)));
        EXPECT_EQ(r.top() > pane.top() + 1, c.bandsAbove);
        EXPECT_EQ(r.left() > pane.left() + 1, c.bandsBeside);

        // On screen: black outside the picture, the picture inside.
        const QImage shot = d.grab().toImage();
        if (r.top() > pane.top()) {
            EXPECT_TRUE(
                RowBlack(shot, pane.top() + (r.top() - pane.top()) / 2, pane.left(), pane.right()));
        }
        EXPECT_FALSE(RowBlack(shot, r.top() + 2, r.left(), r.right()));
        EXPECT_FALSE(RowBlack(shot, r.bottom() - 2, r.left(), r.right()));
        if (r.left() > pane.left() + 1) {
            for (int y = r.top(); y < r.bottom(); y += 17)
                EXPECT_TRUE(RowBlack(shot, y, pane.left(), r.left() - 1));
        }
        dlg_.reset();
    }
}

TEST_F(CropDlgTest, ZoomChangePlacesTheResultAgain) {
    Load("ntsc");
    CCropDlg& d = Open(CCropDlg::kCrop, 640, 480);
    const QRect full = d.ResultRect();
    Control<QComboBox>(CCropDlg::kIdZoom)->setCurrentIndex(zv::kZoom16x9);
    EXPECT_EQ(d.Working().edit.zoomMode, zv::kZoom16x9);
    const QRect wide = d.ResultRect();
    EXPECT_EQ(wide.width(), full.width());
    EXPECT_LT(wide.height(), full.height());
    EXPECT_EQ(d.ResultView()->geometry(), wide.translated(-CCropDlg::kResultPane.topLeft()));
}

// A 16:9 title: both panes show it at 16:9, and the crop rectangle's bounds are that picture.
TEST_F(CropDlgTest, WideTitleShowsAtItsDisplayAspect) {
    Load("pal");
    CCropDlg& d = OpenRunning(CCropDlg::kCrop, 640, 480);
    const QRect bounds = d.Tracker().Bounds();
    EXPECT_EQ(bounds.width(), CCropDlg::kSourcePane.width());
    EXPECT_NEAR(double(bounds.width()) / bounds.height(), 16.0 / 9.0, 0.02);
    EXPECT_EQ(d.SourceView()->VideoRect().translated(CCropDlg::kSourcePane.topLeft()), bounds);
    // Keep Original: the whole 16:9 title letterboxed into the 4:3 frame.
    const QRect r = d.ResultRect();
    EXPECT_NEAR(double(r.width()) / r.height(), 16.0 / 9.0, 0.02);
    EXPECT_EQ(d.ResultView()->VideoRect().size(), r.size());
}

TEST_F(CropDlgTest, OkStoresTrimAndCropCancelStoresNothing) {
    Load("ntsc");
    const TitleEntry before = entry_;
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        entry_ = before;
        CCropDlg& d = Open(CCropDlg::kTrim);
        Type(CCropDlg::kIdStart, "00:00:04");
        d.OnTypedStart();
        Type(CCropDlg::kIdEnd, "00:00:12");
        d.OnTypedEnd();
        d.SelectPage(CCropDlg::kCrop);
        Type(CCropDlg::kIdLeft, "40");
        Type(CCropDlg::kIdBottom, "400");
        Control<QComboBox>(CCropDlg::kIdZoom)->setCurrentIndex(zv::kZoom4x3);
        ok ? d.accept() : d.reject();
        EXPECT_EQ(d.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        // Closed: the preview is released and the handle free.
        EXPECT_FALSE(d.Player().HasGraph());
        if (ok) {
            EXPECT_EQ(entry_.trimStartMs, 4000);
            EXPECT_EQ(entry_.trimLengthMs, 8000);
            EXPECT_EQ(entry_.edit.cropLeft, 40);
            EXPECT_EQ(entry_.edit.cropBottom, 400);
            EXPECT_EQ(entry_.edit.zoomMode, zv::kZoom4x3);
        } else {
            EXPECT_EQ(entry_, before);
        }
        dlg_.reset();
    }
}

TEST_F(CropDlgTest, ResetPutsThePageBack) {
    Load("ntsc");
    entry_.trimStartMs = 2000;
    entry_.trimLengthMs = 5000;
    entry_.edit = EditSettings{3, 10, 20, 300, 200, 400, 30, 100, -90, 7};
    struct Case {
        int page;
        TitleEntry want;
    };
    TitleEntry trim = entry_, crop = entry_, effect = entry_;
    trim.trimStartMs = 0;
    trim.trimLengthMs = 20000;
    crop.edit.zoomMode = 0;
    crop.edit.cropLeft = crop.edit.cropTop = 0;
    crop.edit.cropRight = 720;
    crop.edit.cropBottom = 480;
    effect.edit.brightness = 128;
    effect.edit.saturation = 64;
    effect.edit.hue = 0;
    for (TitleEntry* t : {&trim, &crop, &effect})
        t->edit.volume = 256;
    const Case cases[] = {
        {CCropDlg::kTrim, trim}, {CCropDlg::kCrop, crop}, {CCropDlg::kEffect, effect}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        CCropDlg& d = Open(c.page);
        d.OnReset();
        EXPECT_EQ(d.Working(), c.want);
        EXPECT_EQ(Control<CMySliderCtrl>(CCropDlg::kIdVolume)->GetPos(), 256);
        if (c.page == CCropDlg::kCrop) {
            EXPECT_EQ(Text(CCropDlg::kIdLeft), "0");
            EXPECT_EQ(Text(CCropDlg::kIdTop), "0");
            EXPECT_EQ(Text(CCropDlg::kIdRight), "720");
            EXPECT_EQ(Text(CCropDlg::kIdBottom), "480");
        }
        if (c.page == CCropDlg::kEffect) {
            EXPECT_EQ(Control<CMySliderCtrl>(CCropDlg::kIdBrightness)->GetPos(), 128);
            EXPECT_EQ(Control<CMySliderCtrl>(CCropDlg::kIdSaturation)->GetPos(), 64);
            EXPECT_EQ(Control<CMySliderCtrl>(CCropDlg::kIdHue)->GetPos(), 180);
        }
        if (c.page == CCropDlg::kTrim) {
            EXPECT_EQ(Text(CCropDlg::kIdStart), "00:00:00");
            EXPECT_EQ(Text(CCropDlg::kIdEnd), "00:00:20");
        }
        dlg_.reset();
    }
}

// Dragging the rectangle: the crop follows in reference pixels; against the bounds the
// rectangle keeps its size; a side keeps the 32-pixel minimum.
TEST(CropTrackerRules, DragsKeepSizeAndMinimum) {
    CropTracker t;
    t.SetBounds(QRect(14, 70, 380, 284));
    t.SetRect(QRect(100, 100, 100, 80));
    EXPECT_EQ(t.HitTest({100, 100}), CropTracker::kTopLeft);
    EXPECT_EQ(t.HitTest({150, 100}), CropTracker::kTop);
    EXPECT_EQ(t.HitTest({200, 140}), CropTracker::kRight);
    EXPECT_EQ(t.HitTest({150, 140}), CropTracker::kInside);
    EXPECT_EQ(t.HitTest({300, 300}), CropTracker::kNone);

    EXPECT_TRUE(t.Apply(CropTracker::kInside, -500, 0));  // against the left edge
    EXPECT_EQ(t.Rect(), QRect(14, 100, 100, 80));
    EXPECT_TRUE(t.Apply(CropTracker::kInside, 0, 1000));  // against the bottom
    EXPECT_EQ(t.Rect(), QRect(14, 274, 100, 80));
    EXPECT_FALSE(t.Apply(CropTracker::kInside, -5, 0));  // nowhere further
    EXPECT_TRUE(t.Apply(CropTracker::kRight, -90, 0));   // narrower than 32
    EXPECT_EQ(t.Rect().width(), 32);
    EXPECT_TRUE(t.Apply(CropTracker::kBottomRight, 1000, 1000));  // past the bounds
    EXPECT_EQ(t.Rect(), QRect(QPoint(14, 274), QPoint(393, 353)));
}

TEST_F(CropDlgTest, DraggingTheTrackerMovesTheCrop) {
    Load("ntsc");
    CCropDlg& d = Open(CCropDlg::kCrop);
    const QRect b = d.Tracker().Bounds();
    ASSERT_EQ(d.Tracker().Rect(), b);
    d.DragTracker(CropTracker::kTopLeft, b.width() / 4, b.height() / 4);
    const EditSettings& e = d.Working().edit;
    EXPECT_NEAR(e.cropLeft, 180, 2);
    EXPECT_NEAR(e.cropTop, 120, 2);
    EXPECT_EQ(e.cropRight, 720);
    EXPECT_EQ(e.cropBottom, 480);
    EXPECT_EQ(Text(CCropDlg::kIdLeft).toInt(), e.cropLeft);
    // Moving it against the edge keeps its size.
    const int w = e.cropRight - e.cropLeft;
    d.DragTracker(CropTracker::kInside, -1000, 0);
    EXPECT_EQ(e.cropLeft, 0);
    EXPECT_NEAR(e.cropRight - e.cropLeft, w, 2);
}

TEST_F(CropDlgTest, EffectSlidersAdjustTheResultOnly) {
    Load("ntsc");
    CCropDlg& d = OpenRunning(CCropDlg::kEffect);
    // Brightness and saturation 0 blacken the result; the source keeps its picture.
    for (int id : {CCropDlg::kIdBrightness, CCropDlg::kIdSaturation}) {
        auto* slider = Control<CMySliderCtrl>(id);
        const QPoint press(0, slider->height() / 2);
        QMouseEvent down(QEvent::MouseButtonPress, press, slider->mapToGlobal(press),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, press, slider->mapToGlobal(press),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &up);
    }
    EXPECT_EQ(d.Working().edit.brightness, 0);
    EXPECT_EQ(d.Working().edit.saturation, 0);
    const long seen = d.ResultView()->ImagesReceived();
    ASSERT_TRUE(zv::test::SpinUntil([&] { return d.ResultView()->ImagesReceived() > seen + 10; }));
    const QImage result = d.ResultView()->CurrentImage();
    const QImage source = d.SourceView()->CurrentImage();
    long resultLight = 0, sourceLight = 0;
    for (int y = 0; y < result.height(); y += 8)
        for (int x = 0; x < result.width(); x += 8) {
            resultLight += qGray(result.pixel(x, y)) > 40;
            sourceLight += qGray(source.pixel(x, y)) > 40;
        }
    EXPECT_EQ(resultLight, 0);
    EXPECT_GT(sourceLight, 100);
}

TEST_F(CropDlgTest, NoPreviewStillEdits) {
    // Without a disc the preview cannot start; the edits still work and OK stores them.
    entry_.durationMs = 60000;
    entry_.trimLengthMs = 60000;
    zv::test::AlertCapture alerts;
    CCropDlg& d = Open(CCropDlg::kTrim);
    zv::test::Spin(100ms);
    EXPECT_FALSE(d.Player().HasGraph());
    Type(CCropDlg::kIdStart, "00:00:30");
    d.OnTypedStart();
    d.accept();
    EXPECT_EQ(entry_.trimStartMs, 30000);
    EXPECT_EQ(entry_.trimLengthMs, 30000);
}

TEST_F(CropDlgTest, ScreenshotsOfEachPage) {
    Load("ntsc");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    zv::dialogs::SaveCropDialogShots(nullptr, handle_, entry_, dir.path());
    for (const char* name : {"9-edit-trim.png", "10-edit-crop.png", "11-edit-effect.png"}) {
        const QImage shot(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_EQ(shot.size(), QSize(800, 600));
        // The preview had pictures: the source pane is not black.
        const QRect pane = CCropDlg::kSourcePane;
        EXPECT_FALSE(RowBlack(shot, pane.center().y(), pane.left(), pane.right())) << name;
    }
}

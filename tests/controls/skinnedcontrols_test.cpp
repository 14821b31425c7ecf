// The owner-drawn controls, rendered headless into images and driven with mouse events sent
// straight to them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolTip>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/desktopservices.h"
#include "controls/hyperlink.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/myprogressctrl.h"
#include "controls/myselectctrl.h"
#include "controls/mysliderctrl.h"
#include "controls/mystatic.h"
#include "controls/skin.h"

namespace {

// The control as it paints itself over a transparent parent.
QImage Render(QWidget& widget) {
    // The image starts fully transparent so that pixels the widget leaves unpainted keep alpha 0,
    // which is what AllTransparent looks for. Passing only DrawChildren omits Qt's
    // DrawWindowBackground flag, so just the widget's own painting lands in the image.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The image is in ARGB32 format, not premultiplied. Tests that compare it with a Render result
// convert it first, because QImage equality also compares formats.
QImage Solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint at) {
    // Press and release carry LeftButton as the acting button, while a move carries NoButton. The
    // held buttons include LeftButton for press and move, so moves after a press count as drags,
    // and are empty after the release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, held,
                      Qt::NoModifier);
    // sendEvent delivers the event synchronously, so the widget's state is already updated when
    // the helper returns.
    QCoreApplication::sendEvent(&widget, &event);
}
void Press(QWidget& widget, QPoint at) {
    SendMouse(widget, QEvent::MouseButtonPress, at);
}
void Move(QWidget& widget, QPoint at) {
    SendMouse(widget, QEvent::MouseMove, at);
}
void Release(QWidget& widget, QPoint at) {
    SendMouse(widget, QEvent::MouseButtonRelease, at);
}

void Enter(QWidget& widget) {
    // The pointer enters at local point (1,1). The second argument is the scene position, which is
    // given the same value.
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(widget.mapToGlobal(QPoint(1, 1))));
    QCoreApplication::sendEvent(&widget, &event);
}
void Leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

// A null QRect (the default) means the whole image is searched. Bounds are inclusive through
// bottom() and right(), and colour.rgb() has alpha 255, so only an exact opaque match counts.
bool HasPixel(const QImage& image, QColor colour, QRect area = {}) {
    if (area.isNull()) area = image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour.rgb()) return true;
    return false;
}

// Returns false at the first pixel in the inclusive area whose alpha is not 0.
bool AllTransparent(const QImage& image, QRect area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// A skin folder of the test's own.
class SkinFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Each test's images go only into dir_; TearDown calls SetSkinDirectoryForTesting with a
        // null QString afterwards.
        zv::gui::SetSkinDirectoryForTesting(dir_.path());
    }
    void TearDown() override { zv::gui::SetSkinDirectoryForTesting(QString()); }

    // An ASSERT inside this void helper returns only from the helper, so the calling test goes on
    // even when the save failed.
    void Save(const QString& name, const QImage& image) {
        ASSERT_TRUE(image.save(dir_.filePath(name)));
    }

    QTemporaryDir dir_;
};

// ---- Button ------------------------------------------------------------------------------

const QColor kSlice[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                          QColor(255, 255, 0)};

// Four looks of 50 x 30 in distinct colours, then `extra` columns of a fifth colour.
QImage ButtonImage(int extra = 0) {
    // The image is 200 + extra columns wide, and its magenta background shows only in the extra
    // columns after the four 50-pixel slices. kSlice[i] is the look the tests expect for State()
    // i.
    QImage image(200 + extra, 30, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 255));
    QPainter painter(&image);
    for (int i = 0; i < 4; ++i)
        painter.fillRect(i * 50, 0, 50, 30, kSlice[i]);
    return image;
}

using ButtonTest = SkinFolder;

TEST_F(ButtonTest, TakesOneQuarterOfItsImage) {
    // With 3 extra columns the image is 203 wide, and 203 / 4 = 50 in integer arithmetic, so the
    // slice stays 50 x 30 and the magenta columns never show. Both passes overwrite the same
    // Play.png.
    for (int extra : {0, 3}) {
        SCOPED_TRACE(extra);
        Save(QStringLiteral("Play.png"), ButtonImage(extra));
        CMyButton button;
        // The lower-case name with a ".\\skin\\" prefix must still find Play.png. The x and y
        // arguments become the button's position.
        ASSERT_TRUE(button.SetSkin(".\\skin\\play.png", 10, 20));
        EXPECT_EQ(button.geometry(), QRect(10, 20, 50, 30));
        EXPECT_EQ(button.sizeHint(), QSize(50, 30));
        button.setEnabled(false);
        // A disabled button must show only the fourth slice.
        EXPECT_EQ(Render(button),
                  Solid(50, 30, kSlice[3]).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

// The steps run in order on one button, and each expects a State() and a fully painted slice. A
// forced press outranks the pointer's entering and leaving, a disabled button outranks a forced
// press, and re-enabling returns to the forced press.
TEST_F(ButtonTest, ShowsTheSliceOfEachState) {
    Save(QStringLiteral("play.png"), ButtonImage());
    CMyButton button;
    ASSERT_TRUE(button.SetSkin("play.png", 0, 0));
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });

    struct Step {
        const char* what;
        std::function<void()> act;
        int state;
    };
    const std::vector<Step> steps = {
        {"normal", [] {}, 0},
        {"pointer enters", [&] { Enter(button); }, 1},
        {"pressed",
         [&] {
             Press(button, {25, 15});
         },
         2},
        {"released over it",
         [&] {
             Release(button, {25, 15});
         },
         1},
        {"pointer leaves", [&] { Leave(button); }, 0},
        {"forced pressed", [&] { button.SetPressed(true); }, 2},
        {"forced pressed, pointer over", [&] { Enter(button); }, 2},
        {"forced pressed, pointer gone", [&] { Leave(button); }, 2},
        {"forced press lifted", [&] { button.SetPressed(false); }, 0},
        {"disabled", [&] { button.setEnabled(false); }, 3},
        {"disabled and forced pressed", [&] { button.SetPressed(true); }, 3},
        {"enabled again, still forced", [&] { button.setEnabled(true); }, 2},
    };
    // The ASSERT inside the pixel loops ends the test at the first wrong pixel instead of
    // reporting up to 50 * 30 = 1500 failures for one step.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(button.State(), step.state);
        const QImage shown = Render(button);
        ASSERT_EQ(shown.size(), QSize(50, 30));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ(shown.pixel(x, y), kSlice[step.state].rgb()) << x << "," << y;
    }
    // Exactly one click is expected: the real press and release over the button. SetPressed and
    // the state changes must not emit clicked.
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, MissingImageLeavesItUndrawn) {
    CMyButton button;
    button.resize(40, 20);
    // A missing image returns false, leaves no skin and paints nothing over the transparent
    // background.
    EXPECT_FALSE(button.SetSkin("absent.png", 5, 5));
    EXPECT_FALSE(button.HasSkin());
    EXPECT_TRUE(AllTransparent(Render(button), button.rect()));
    // Narrower than four looks: nothing to draw either.
    EXPECT_FALSE(button.SetSkinImage(Solid(3, 10, Qt::red), 0, 0));
}

TEST_F(ButtonTest, TextIsItsTooltip) {
    CMyButton button;
    ASSERT_TRUE(button.SetSkinImage(ButtonImage(), 0, 0));
    button.setText(QStringLiteral("Convert"));
    // The button is shown before the QHelpEvent is sent. QToolTip::hideText then clears the shared
    // tooltip so that later tests do not see it.
    button.show();
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&button, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Convert"));
    QToolTip::hideText();
}

// ---- Check box and label -----------------------------------------------------------------

TEST(CheckBoxTest, BoxLeftTextFromTwentyPixelsClickAnywhere) {
    // The box must be painted within the first 15 columns, with columns 15 to 19 left empty and
    // white text from column 20. Pressing and releasing at x 120, well inside the text, still
    // ticks the box.
    CMyCheckBox box(QStringLiteral("Show preview"));
    box.resize(160, 16);
    box.SetTextColour(Qt::white);
    const QImage shown = Render(box);
    EXPECT_FALSE(AllTransparent(shown, QRect(0, 0, 15, 16))) << "no box";
    EXPECT_TRUE(AllTransparent(shown, QRect(15, 0, 5, 16))) << "gap before the text";
    EXPECT_TRUE(HasPixel(shown, Qt::white, QRect(20, 0, 140, 16))) << "no text in its colour";

    // A click on the text, far from the box, ticks it.
    Press(box, {120, 8});
    Release(box, {120, 8});
    EXPECT_TRUE(box.isChecked());
}

// Yellow text must appear within the first text line's height at the top left. Everything below
// that line and the right-hand third (columns 80 to 119) must stay transparent, which means no
// background is painted.
TEST(StaticTest, DrawsTextTransparentlyAtTopLeft) {
    CMyStatic label;
    label.setText(QStringLiteral("Title"));
    label.SetColour(QColor(255, 255, 0));
    label.resize(120, 60);
    EXPECT_EQ(label.text(), QStringLiteral("Title"));
    const QImage shown = Render(label);
    const int line = label.fontMetrics().height();
    EXPECT_TRUE(HasPixel(shown, QColor(255, 255, 0), QRect(0, 0, 60, line)));
    EXPECT_TRUE(AllTransparent(shown, QRect(0, line, 120, 60 - line)));
    EXPECT_TRUE(AllTransparent(shown, QRect(80, 0, 40, 60)));
}

// ---- Slider ------------------------------------------------------------------------------

const QColor kTrack(64, 64, 64);
const QColor kFill(0, 200, 0);
const QColor kThumb(200, 0, 0);

class SliderTest : public SkinFolder {
  protected:
    // The track is 200 x 10, the fill 100 x 5 and the thumb 20 x 10. SetImages sizes the slider to
    // the track. Each positionChanging value is recorded in order, and released signals are
    // counted.
    void SetUp() override {
        SkinFolder::SetUp();
        Save(QStringLiteral("track.png"), Solid(200, 10, kTrack));
        Save(QStringLiteral("fill.png"), Solid(100, 5, kFill));  // scaled to the track
        Save(QStringLiteral("thumb.png"), Solid(20, 10, kThumb));
        ASSERT_TRUE(slider_.SetImages("track.png", "fill.png", "thumb.png"));
        QObject::connect(&slider_, &CMySliderCtrl::positionChanging,
                         [this](int p) { reported_.push_back(p); });
        QObject::connect(&slider_, &CMySliderCtrl::released, [this] { ++releases_; });
    }

    // Column x of the middle row.
    QRgb At(const QImage& image, int x) const { return image.pixel(x, 5); }

    CMySliderCtrl slider_;
    std::vector<int> reported_;
    int releases_ = 0;
};

TEST_F(SliderTest, TakesTheTrackSizeAndKeepsItsLookWhenAnImageIsMissing) {
    EXPECT_EQ(slider_.size(), QSize(200, 10));
    // Before SetRange is called, the range reads 0..0 and the mode is fill-follows-thumb.
    int lo = -1, hi = -1;
    slider_.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(slider_.Mode(), CMySliderCtrl::kFillFollowsThumb);
    // A missing thumb makes SetImages return false, and the slider keeps its 200 x 10 size.
    EXPECT_FALSE(slider_.SetImages("track.png", "fill.png", "nothumb.png"));
    EXPECT_EQ(slider_.size(), QSize(200, 10));
}

TEST_F(SliderTest, FillFollowsThumbInModeOne) {
    slider_.SetRange(0, 1000);
    slider_.SetFill(500);
    EXPECT_EQ(slider_.GetPos(), 500);
    int start = -1, end = -1;
    slider_.GetMarks(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 500);
    // Fill over the left half; the thumb at (200 - 20) * 500 / 1000 = 90.
    const QImage shown = Render(slider_);
    // The fill covers columns 0 to 89 and the thumb covers columns 90 to 109. The track shows from
    // column 110 onward.
    EXPECT_EQ(At(shown, 0), kFill.rgb());
    EXPECT_EQ(At(shown, 89), kFill.rgb());
    EXPECT_EQ(At(shown, 90), kThumb.rgb());
    EXPECT_EQ(At(shown, 109), kThumb.rgb());
    EXPECT_EQ(At(shown, 110), kTrack.rgb());
    EXPECT_EQ(At(shown, 199), kTrack.rgb());

    // A press moves the fill's end with the thumb.
    Press(slider_, {150, 5});
    Release(slider_, {150, 5});
    slider_.GetMarks(start, end);
    EXPECT_EQ(end, 750);
    EXPECT_EQ(slider_.GetPos(), 750);
}

TEST_F(SliderTest, IndependentMarksInModeTwo) {
    slider_.SetRange(0, 1000);
    slider_.SetMode(CMySliderCtrl::kIndependentMarks);
    slider_.SetPos(100);
    slider_.SetFill(800);
    // The -1 leaves the end mark at the 800 that SetFill set.
    slider_.SetMarks(250, -1);
    EXPECT_EQ(slider_.GetPos(), 100);
    int start = -1, end = -1;
    slider_.GetMarks(start, end);
    EXPECT_EQ(start, 250);
    EXPECT_EQ(end, 800);
    const QImage shown = Render(slider_);
    // The marks are drawn over the full width: 250 * 200 / 1000 = 50 and 800 * 200 / 1000 = 160.
    // The fill therefore spans columns 50 to 159.
    EXPECT_EQ(At(shown, 49), kTrack.rgb());
    EXPECT_EQ(At(shown, 50), kFill.rgb());
    EXPECT_EQ(At(shown, 159), kFill.rgb());
    EXPECT_EQ(At(shown, 160), kTrack.rgb());
    EXPECT_EQ(At(shown, 18), kThumb.rgb());  // (200 - 20) * 100 / 1000 = 18

    Press(slider_, {100, 5});
    Release(slider_, {100, 5});
    slider_.GetMarks(start, end);
    EXPECT_EQ(end, 800) << "the marks stay where they were set";
}

TEST_F(SliderTest, DraggedPastItsEndReportsItsMaximum) {
    struct Range {
        int min, max;
    };
    // The press at 100 lands at the middle of each range, and the values are truncated. For 0..7
    // that gives 100 * 7 / 200 = 3.5 -> 3, which equals min + (max - min) / 2 = 3. Moves to 500
    // and -40 clamp to the ends.
    for (const Range range : {Range{0, 1000}, Range{100, 1000}, Range{-50, 50}, Range{0, 7}}) {
        SCOPED_TRACE(::testing::Message() << range.min << ".." << range.max);
        reported_.clear();
        releases_ = 0;
        slider_.SetRange(range.min, range.max);
        Press(slider_, {100, 5});
        Move(slider_, {500, 5});
        Move(slider_, {-40, 5});
        Move(slider_, {250, 5});
        Release(slider_, {250, 5});
        const int half = range.min + (range.max - range.min) / 2;
        // The four reports come from the press and the three moves; the release adds no
        // positionChanging value, only one released signal.
        EXPECT_EQ(reported_, (std::vector<int>{half, range.max, range.min, range.max}));
        EXPECT_EQ(slider_.GetPos(), range.max);
        EXPECT_EQ(releases_, 1);
    }
}

TEST_F(SliderTest, IgnoresUpdatesWhileDragging) {
    slider_.SetRange(0, 1000);
    // The press at x 50 gives 50 * 1000 / 200 = 250. While the drag lasts, SetPos, SetFill and
    // SetMarks must all leave that value untouched, and SetPos takes effect again only after the
    // release.
    Press(slider_, {50, 5});
    ASSERT_TRUE(slider_.IsDragging());
    slider_.SetPos(900);
    slider_.SetFill(900);
    slider_.SetMarks(10, 20);
    EXPECT_EQ(slider_.GetPos(), 250);
    int start = -1, end = -1;
    slider_.GetMarks(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 250);
    Release(slider_, {50, 5});
    slider_.SetPos(900);
    EXPECT_EQ(slider_.GetPos(), 900);
}

TEST_F(SliderTest, EmptyRangeOrWidthDrawsTrackOnlyAndReportsTheMinimum) {
    // With an empty range the slider must draw only the track and report the minimum, once for the
    // press and once for the move.
    slider_.SetRange(5, 5);
    slider_.SetFill(5);
    EXPECT_EQ(Render(slider_),
              Solid(200, 10, kTrack).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    Press(slider_, {120, 5});
    Move(slider_, {300, 5});
    Release(slider_, {300, 5});
    EXPECT_EQ(reported_, (std::vector<int>{5, 5}));

    reported_.clear();
    slider_.SetRange(10, 20);
    // A zero-width slider must report the minimum too. It is also rendered into a 1 x 1 image with
    // nothing to draw.
    slider_.resize(0, 10);
    Press(slider_, {0, 5});
    Move(slider_, {30, 5});
    Release(slider_, {30, 5});
    EXPECT_EQ(reported_, (std::vector<int>{10, 10}));
    QImage tiny(1, 1, QImage::Format_ARGB32_Premultiplied);
    slider_.render(&tiny);  // nothing to draw, and no fault
}

// ---- Range selector ----------------------------------------------------------------------

class SelectTest : public SkinFolder {
  protected:
    void SetUp() override {
        SkinFolder::SetUp();
        Save(QStringLiteral("handle.png"), Solid(20, 10, QColor(0, 0, 255)));
        // 220 wide: h = 10, the handles' centres travel 200 pixels.
        select_.resize(220, 10);
        ASSERT_TRUE(select_.SetImages("handle.png"));
        QObject::connect(&select_, &CMySelectCtrl::selectionMoving, [this](int s, int e) {
            moving_.push_back({s, e});
        });
        QObject::connect(&select_, &CMySelectCtrl::selectionNotify, [this](int s, int e) {
            notified_.push_back({s, e});
        });
    }

    // A drag is one press, one move straight to the target and a release there.
    void Drag(QPoint from, QPoint to) {
        Press(select_, from);
        Move(select_, to);
        Release(select_, to);
    }

    // The selection must stay ordered, and the start handle's right edge must not pass the end
    // handle's left edge.
    void ExpectApart() {
        float start = -1, end = -1;
        select_.GetSelection(start, end);
        EXPECT_LE(start, end);
        EXPECT_LE(select_.HandleRect(start).right(), select_.HandleRect(end).left());
    }

    CMySelectCtrl select_;
    std::vector<std::pair<int, int>> moving_;
    std::vector<std::pair<int, int>> notified_;
};

TEST_F(SelectTest, HandlesCannotCross) {
    struct Case {
        const char* what;
        std::vector<std::pair<QPoint, QPoint>> drags;
        float start, end;
        std::pair<int, int> positions;
    };
    // The expected positions are the fractions times 1000. A handle 20 wide takes 0.1 of the
    // 200-pixel travel, so a start dragged past the end stops at 0.9. An end dragged below the
    // start stops 0.1 above it, as in the last row, where the end at 0.5 holds the start at 0.4.
    const std::vector<Case> cases = {
        {"start to the middle", {{{10, 5}, {110, 5}}}, 0.5f, 1.0f, {500, 1000}},
        {"start past the end", {{{10, 5}, {400, 5}}}, 0.9f, 1.0f, {900, 1000}},
        {"end before the start", {{{210, 5}, {-100, 5}}}, 0.0f, 0.1f, {0, 100}},
        {"start against the end, then the end left",
         {{{10, 5}, {400, 5}}, {{210, 5}, {0, 5}}},
         0.9f,
         1.0f,
         {900, 1000}},
        {"end to the middle, then start past it",
         {{{210, 5}, {110, 5}}, {{10, 5}, {215, 5}}},
         0.4f,
         0.5f,
         {400, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the full selection with both recordings cleared. The last moving
        // and notify signals must both carry the final positions.
        select_.SetSelection(0.0f, 1.0f);
        moving_.clear();
        notified_.clear();
        for (const auto& [from, to] : c.drags)
            Drag(from, to);
        float start = -1, end = -1;
        select_.GetSelection(start, end);
        EXPECT_FLOAT_EQ(start, c.start);
        EXPECT_FLOAT_EQ(end, c.end);
        ExpectApart();
        ASSERT_FALSE(moving_.empty());
        EXPECT_EQ(moving_.back(), c.positions);
        EXPECT_EQ(notified_.back(), c.positions);
    }
}

TEST_F(SelectTest, PressOutsideTheHandlesMovesNothing) {
    // A press at x 100 falls between the start handle (columns 0 to 19) and the end handle
    // (columns 200 to 219), so nothing moves.
    Drag({100, 5}, {150, 5});
    EXPECT_TRUE(moving_.empty());
    float start = -1, end = -1;
    select_.GetSelection(start, end);
    EXPECT_EQ(start, 0.0f);
    EXPECT_EQ(end, 1.0f);
}

TEST_F(SelectTest, SetSelectionKeepsOrderAndBounds) {
    struct Case {
        float setStart, setEnd;
        float start, end;
    };
    // The rows run in sequence, each starting from the previous result. A negative argument keeps
    // that side's value, a value above 1 is clamped to 1, and a crossing value yields to the kept
    // one. For example, 0.8 with the kept end 0.5 gives 0.5, 0.5. When both values are given, the
    // start drops to the end.
    const std::vector<Case> cases = {
        {0.25f, 0.75f, 0.25f, 0.75f}, {-1.0f, 0.5f, 0.25f, 0.5f}, {0.8f, -1.0f, 0.5f, 0.5f},
        {0.2f, 2.0f, 0.2f, 1.0f},     {-1.0f, 0.1f, 0.2f, 0.2f},  {0.6f, 0.3f, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.setStart << ", " << c.setEnd);
        select_.SetSelection(c.setStart, c.setEnd);
        float start = -1, end = -1;
        select_.GetSelection(start, end);
        EXPECT_FLOAT_EQ(start, c.start);
        EXPECT_FLOAT_EQ(end, c.end);
    }
}

TEST_F(SelectTest, NotifiesTheSliderMarks) {
    CMySliderCtrl slider;
    slider.SetRange(0, 1000);
    slider.SetMode(CMySliderCtrl::kIndependentMarks);
    // Once the slider is the notify window, SetSelection alone must update its marks in integer
    // positions.
    select_.SetNotifyWindow(&slider);
    select_.SetSelection(0.25f, 0.75f);
    EXPECT_EQ(notified_.back(), (std::pair{250, 750}));
    int start = -1, end = -1;
    slider.GetMarks(start, end);
    EXPECT_EQ(start, 250);
    EXPECT_EQ(end, 750);

    // The end handle, at trunc(200 * 0.75) = 150, stops at the start handle: its centre at
    // 50 + 20 + 10 = 80, so the end is 70 / 200.
    Drag({160, 5}, {0, 5});
    slider.GetMarks(start, end);
    EXPECT_EQ(start, 250);
    EXPECT_EQ(end, 350);
    EXPECT_EQ(moving_.back(), (std::pair{250, 350}));

    // After the detach, the slider's marks must stay at 250..350.
    select_.SetNotifyWindow(nullptr);
    select_.SetSelection(0.0f, 1.0f);
    slider.GetMarks(start, end);
    EXPECT_EQ(end, 350) << "detached slider still followed";

    // An empty scale reports zeros.
    select_.SetRange(7, 7);
    select_.SetSelection(0.5f, 0.6f);
    EXPECT_EQ(notified_.back(), (std::pair{0, 0}));
}

TEST_F(SelectTest, NoRoomToDragIsSafe) {
    // Widths of 0, 15 and 20 are no wider than one handle, so the handles have no travel. The
    // press, the moves past both ends and the release must change nothing, and rendering into a 1
    // x 1 image must still work.
    for (int width : {0, 15, 20}) {
        SCOPED_TRACE(width);
        select_.SetSelection(0.0f, 1.0f);
        moving_.clear();
        select_.resize(width, 10);
        Press(select_, {2, 5});
        Move(select_, {50, 5});
        Move(select_, {-5, 5});
        Release(select_, {-5, 5});
        EXPECT_TRUE(moving_.empty());
        float start = -1, end = -1;
        select_.GetSelection(start, end);
        EXPECT_EQ(start, 0.0f);
        EXPECT_EQ(end, 1.0f);
        QImage tiny(1, 1, QImage::Format_ARGB32_Premultiplied);
        select_.render(&tiny);
    }
}

// ---- Progress bar ------------------------------------------------------------------------

class ProgressTest : public SkinFolder {
  protected:
    void SetUp() override {
        SkinFolder::SetUp();
        // 8 x 24, its first column darker, so the repeats show.
        QImage bar = Solid(8, 24, QColor(0, 160, 0));
        for (int y = 0; y < 24; ++y)
            bar.setPixelColor(0, y, QColor(0, 100, 0));
        Save(QStringLiteral("progress1.png"), bar);
        // The widget is resized to 100 x 5 first. SetImage then takes the bar's height of 24 and
        // keeps the width of 100.
        progress_.resize(100, 5);
        ASSERT_TRUE(progress_.SetImage("progress1.png"));
    }
    CMyProgressCtrl progress_;
};

TEST_F(ProgressTest, TakesTheBarHeightAndRepeatsIt) {
    EXPECT_EQ(progress_.size(), QSize(100, 24));
    // A missing image returns false and leaves the size as it was.
    EXPECT_FALSE(progress_.SetImage("missing.png"));
    EXPECT_EQ(progress_.size(), QSize(100, 24));
    progress_.SetRange(0, 10);
    progress_.SetPos(10);
    const QImage shown = Render(progress_);
    for (int x : {0, 8, 16, 96})
        EXPECT_EQ(shown.pixel(x, 0), qRgb(0, 100, 0)) << x;
    for (int x : {1, 9, 99})
        EXPECT_EQ(shown.pixel(x, 0), qRgb(0, 160, 0)) << x;
}

TEST_F(ProgressTest, ShareTextAndBarWidth) {
    struct Case {
        int lower, upper, pos;
        const char* text;
        int barWidth;
    };
    // The text rounds while the bar width truncates: 125 / 1000 is 12.5%, which shows "13%" but a
    // 12-column bar. Positions outside the range clamp, and equal bounds give 0%. Reversed bounds
    // are used as given: (250 - 300) / (100 - 300) = 0.25.
    const std::vector<Case> cases = {
        {0, 100, 0, "0%", 0},      {0, 1000, 500, "50%", 50},  {0, 1000, 125, "13%", 12},
        {0, 1000, 124, "12%", 12}, {100, 300, 150, "25%", 25}, {0, 1000, 2000, "100%", 100},
        {0, 1000, -300, "0%", 0},  {200, 200, 200, "0%", 0},   {300, 100, 250, "25%", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lower << ".." << c.upper << " at " << c.pos);
        progress_.SetRange(c.lower, c.upper);
        progress_.SetPos(c.pos);
        EXPECT_EQ(progress_.Text(), QString::fromLatin1(c.text));
        const QImage shown = Render(progress_);
        for (int x = 0; x < 100; ++x) {
            // In row 0, the columns past the bar are expected white. Inside the bar, multiples of
            // 8 are the dark column and the rest the light green.
            const QRgb expected = x >= c.barWidth ? qRgb(255, 255, 255)
                                  : x % 8 == 0    ? qRgb(0, 100, 0)
                                                  : qRgb(0, 160, 0);
            ASSERT_EQ(shown.pixel(x, 0), expected) << "column " << x;
        }
    }
}

TEST_F(ProgressTest, ZeroShowsOnlyWhiteAndItsText) {
    progress_.SetRange(0, 1000);
    progress_.SetPos(0);
    EXPECT_EQ(progress_.Text(), QStringLiteral("0%"));
    const QImage shown = Render(progress_);
    bool text = false;
    // At zero, every pixel must be an opaque grey level, either the white background or grey text.
    // Finding at least one pixel darker than 128 shows the text was drawn.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qAlpha(p) == 255)
                << "not white or text grey at " << x << "," << y;
            if (qRed(p) < 128) text = true;
        }
    EXPECT_TRUE(text);
}

// ---- Hyperlink ---------------------------------------------------------------------------

class FakeDesktop : public zv::gui::DesktopServices {
  public:
    // The fake refuses OpenFolder and PowerOff and records every URL passed to OpenUrl, returning
    // true for each.
    bool OpenFolder(const QString&) override { return false; }
    bool OpenUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    bool PowerOff() override { return false; }
    std::vector<QUrl> opened;
};

class HyperLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // desktop_ is taken before the move, so tests can inspect the fake after ownership passes
        // to SetDesktop. TearDown hands back the service that SetDesktop returned.
        auto fake = std::make_unique<FakeDesktop>();
        desktop_ = fake.get();
        previous_ = zv::gui::SetDesktop(std::move(fake));
    }
    void TearDown() override { zv::gui::SetDesktop(std::move(previous_)); }

    // The click is a press and release at (2,2), inside the link.
    static void Click(CHyperLink& link) {
        Press(link, {2, 2});
        Release(link, {2, 2});
    }

    FakeDesktop* desktop_ = nullptr;
    std::unique_ptr<zv::gui::DesktopServices> previous_;
};

TEST_F(HyperLinkTest, ClickOpensTheAddressAndTurnsVisited) {
    CHyperLink link;
    link.SetURL(QStringLiteral("https://example.org/help"));
    // Without its own text, the link shows its address as text and tooltip, uses a pointing-hand
    // cursor and has a width above zero.
    EXPECT_EQ(link.text(), link.URL()) << "without text it shows its address";
    EXPECT_EQ(link.toolTip(), QStringLiteral("https://example.org/help"));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_GT(link.width(), 0);
    EXPECT_TRUE(HasPixel(Render(link), CHyperLink::kUnvisited));

    // Let go outside: no click.
    Press(link, {2, 2});
    Release(link, {link.width() + 10, 2});
    EXPECT_TRUE(desktop_->opened.empty());
    EXPECT_FALSE(link.Visited());

    // One click must open the address exactly once. After that, only the visited colour is
    // painted.
    Click(link);
    ASSERT_EQ(desktop_->opened.size(), 1u);
    EXPECT_EQ(desktop_->opened[0], QUrl(QStringLiteral("https://example.org/help")));
    EXPECT_TRUE(link.Visited());
    const QImage shown = Render(link);
    EXPECT_TRUE(HasPixel(shown, CHyperLink::kVisited));
    EXPECT_FALSE(HasPixel(shown, CHyperLink::kUnvisited));
}

TEST_F(HyperLinkTest, ColourFollowsPointerAndVisits) {
    CHyperLink link(QStringLiteral("Support"));
    // Built with a text but no address, the link uses the text as its address. A later SetURL
    // changes the address but keeps the text.
    EXPECT_EQ(link.URL(), QStringLiteral("Support")) << "without address it uses its text";
    link.SetURL(QStringLiteral("http://example.org/support"));
    EXPECT_EQ(link.text(), QStringLiteral("Support"));
    EXPECT_EQ(link.LinkColour(), CHyperLink::kUnvisited);
    Enter(link);
    EXPECT_EQ(link.LinkColour(), CHyperLink::kHover);
    EXPECT_TRUE(HasPixel(Render(link), CHyperLink::kHover));
    Click(link);
    // After the click, the hover colour stays while the pointer is inside; the visited colour
    // shows only after the pointer leaves.
    EXPECT_EQ(link.LinkColour(), CHyperLink::kHover) << "still under the pointer";
    Leave(link);
    EXPECT_EQ(link.LinkColour(), CHyperLink::kVisited);

    // The link is visited here, so LinkColour takes the second colour given to SetColours. The
    // test then expects the hover colour to be the palette's Highlight instead of kHover.
    link.SetColours(Qt::green, Qt::cyan);
    EXPECT_EQ(link.LinkColour(), QColor(Qt::cyan));
    Enter(link);
    EXPECT_EQ(link.LinkColour(), link.palette().color(QPalette::Highlight));
}

TEST_F(HyperLinkTest, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* address;
        const char* opened;  // null: nothing opened
    };
    const std::vector<Case> cases = {
        {"http://example.org", "http://example.org"},
        {"www.example.org/a", "http://www.example.org/a"},
        {"file:///etc/passwd", nullptr},
        {"ftp://example.org/file", nullptr},
        {"javascript:alert(1)", nullptr},
        {"mailto:someone@example.org", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"Home", nullptr},
        {"example.org; rm -rf ~", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        desktop_->opened.clear();
        CHyperLink link;
        link.SetURL(QString::fromUtf8(c.address));
        link.resize(40, 16);
        Click(link);
        // The link turns visited on every click, whether or not the address was opened.
        EXPECT_TRUE(link.Visited());
        if (c.opened) {
            ASSERT_EQ(desktop_->opened.size(), 1u);
            EXPECT_EQ(desktop_->opened[0], QUrl(QString::fromUtf8(c.opened)));
        } else {
            EXPECT_TRUE(desktop_->opened.empty());
        }
    }
}

}  // namespace

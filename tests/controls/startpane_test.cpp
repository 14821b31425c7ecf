// The profile chooser: its model (categories, pages, position), the pop-up pane driven by mouse
// and key events, the closed box, and the placement of the pane on the screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <vector>

#include "controls/beautycombobox.h"
#include "controls/desktopservices.h"
#include "controls/skin.h"
#include "controls/startpane.h"
#include "controls/startpanemodel.h"
#include "profiles/choosertable.h"
#include "profiles/profilesettings.h"
#include "support/qt_wait.h"

namespace zv::gui {
namespace {

using zv::test::Spin;
using zv::test::SpinUntil;

// Converts a wide string from the chooser table through ToUtf8, so table entries can be compared
// with the model's QStrings.
QString Wide(std::wstring_view text) {
    return QString::fromStdString(ToUtf8(text));
}

// Builds a mouse event at a widget-local position, with the global position from mapToGlobal; the
// acting button is always the left one, and buttons is the set held after the event. sendEvent
// delivers it synchronously, so the widget's handlers have run when this returns.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A press with the left button held, then a release with none held, as a real click produces.
void Click(QWidget* w, QPoint pos) {
    SendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

void Hover(QWidget* w, QPoint pos) {
    QMouseEvent e(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The literal two characters "/n" separate title and description; for example Text(3) is "Entry
// 3(*.x3)/nDescription 3".
QString Text(int n) {
    return QStringLiteral("Entry %1(*.x%1)/nDescription %1").arg(n);
}

// A model with one category of `count` profiles (commands 100, 101, ...), shown.
void FillCategory(StartPaneModel& m, int id, int count) {
    // The category is added first; the box refuses profiles of a category it does not hold, as
    // ProfileOfUnknownCategoryIsNotAdded checks.
    m.AddCategory(id, QStringLiteral("Category %1").arg(id), QStringLiteral("cat.bmp"));
    // Nine profiles get commands 100 to 108, so the ninth, 108, is alone on the second page of
    // eight.
    for (int i = 0; i < count; ++i)
        m.AddProfile(id, 100 + i, Text(i), QStringLiteral("icon.bmp"));
}

// ---- Entry text -------------------------------------------------------------------------------

TEST(StartPaneItemText, SplitsTitleDescriptionAndBoxText) {
    // Each case gives the raw text and the Title, Description and BoxText expected from it.
    struct Case {
        QString text, title, description, box;
    } cases[] = {
        {QStringLiteral("ASF-Advanced Streaming Format(*.asf)/nMicrosoft advanced streaming "
                        "media,widely used for network."),
         QStringLiteral("ASF-Advanced Streaming Format(*.asf)"),
         QStringLiteral("Microsoft advanced streaming media,widely used for network."),
         QStringLiteral("ASF-Advanced Streaming Format(*.asf)")},
        // Only the first "/n" separates; a later one belongs to the description.
        {QStringLiteral("A(*.a)/nB/nC"), QStringLiteral("A(*.a)"), QStringLiteral("B/nC"),
         QStringLiteral("A(*.a)")},
        // The box stops at the first ")" even when more text follows in the title.
        {QStringLiteral("MP3 (v2) Audio(*.mp3)/nx"), QStringLiteral("MP3 (v2) Audio(*.mp3)"),
         QStringLiteral("x"), QStringLiteral("MP3 (v2)")},
        // No separator: all title. A real line break is not the separator.
        {QStringLiteral("Plain(*.p)\nline"), QStringLiteral("Plain(*.p)\nline"), QString(),
         QStringLiteral("Plain(*.p)")},
        // No ")": the box shows the whole title, and never the description's ")".
        {QStringLiteral("No pattern/nsee (here)"), QStringLiteral("No pattern"),
         QStringLiteral("see (here)"), QStringLiteral("No pattern")},
        {QStringLiteral("/nonly description"), QString(), QStringLiteral("only description"),
         QString()},
        {QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        // A fresh item with only its text set, so the three parts are derived from the text alone.
        SPItem item;
        item.text = c.text;
        EXPECT_EQ(item.Title(), c.title) << c.text.toStdString();
        EXPECT_EQ(item.Description(), c.description) << c.text.toStdString();
        EXPECT_EQ(item.BoxText(), c.box) << c.text.toStdString();
    }
}

// ---- The program's table ----------------------------------------------------------------------

class StartPaneTable : public ::testing::Test {
  protected:
    // Fills the box from the program's chooser table; the model is read through the box's pane.
    void SetUp() override { FillFromChooserTable(box); }
    const StartPaneModel& model() { return box.Pane()->model(); }
    BeautyCombobox box;
};

TEST_F(StartPaneTable, HoldsTheCategoriesAndEntriesInTableOrder) {
    const auto categories = ChooserCategories();
    ASSERT_EQ(model().CategoryCount(), 17);
    ASSERT_EQ(categories.size(), 17u);
    for (int i = 0; i < 17; ++i) {
        const SPItem& c = model().CategoryAt(i);
        EXPECT_EQ(c.id, categories[i].id);
        EXPECT_EQ(c.text, Wide(categories[i].name));
        EXPECT_EQ(c.image, Wide(categories[i].titleBitmap));
        // Categories carry flags 0x1010 and parentId 0; their profiles carry flags 0x1000 and
        // their category's id as parentId.
        EXPECT_EQ(c.flags, 0x1010u);
        EXPECT_EQ(c.parentId, 0);
    }
    // The categories' profiles one after another give the table again.
    std::vector<const SPItem*> all;
    // Joining each category's profiles in category order must give the table's entries in order,
    // so the model keeps each category's profiles in insertion order and the table groups its
    // entries by category.
    for (int i = 0; i < 17; ++i) {
        const auto profiles = model().Profiles(model().CategoryAt(i).id);
        all.insert(all.end(), profiles.begin(), profiles.end());
    }
    const auto entries = ChooserEntries();
    ASSERT_EQ(all.size(), 107u);
    ASSERT_EQ(entries.size(), 107u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(all[i]->parentId, entries[i].categoryId) << i;
        EXPECT_EQ(all[i]->id, entries[i].commandId) << i;
        EXPECT_EQ(all[i]->text, Wide(entries[i].text)) << i;
        EXPECT_EQ(all[i]->image, Wide(entries[i].icon)) << i;
        EXPECT_EQ(all[i]->flags, 0x1000u) << i;
    }
    // Seventeen categories and at most eight entries a page: the pane keeps its least height.
    EXPECT_EQ(model().PaneSize(), QSize(562, 500));
}

TEST_F(StartPaneTable, StartsWithNothingSelected) {
    // Starting from -1 shows that GetCurrentProfile writes 0 to both when nothing is selected.
    int cat = -1, cmd = -1;
    box.GetCurrentProfile(cat, cmd);
    EXPECT_EQ(cat, 0);
    EXPECT_EQ(cmd, 0);
    EXPECT_EQ(box.BoxText(), QString());
    // The pair (0, 0) is not a profile, so it cannot be selected.
    EXPECT_FALSE(box.SelectProfile(0, 0));
}

TEST_F(StartPaneTable, SelectsByCategoryAndCommand) {
    // The same WAV text appears under category 2 with command 32824 and under category 8 with
    // 32886, so a profile is found only by the pair, never by the command or text alone.
    struct Case {
        int cat, cmd;
        const char* box;
    } cases[] = {
        {16, 32874, "Xbox360 -MPEG4 HD Video(*.mov)"},
        {1, 32801, "ASF-Advanced Streaming Format(*.asf)"},
        // Lossless Audio's WAV and WMA are entries of their own, with their own commands.
        {8, 32886, "WAV-Waveform Audio(*.wav)"},
        {8, 32887, "WMA-Windows Media Audio(*.wma)"},
        {2, 32824, "WAV-Waveform Audio(*.wav)"},
        {17, 32927, "Zune - MPEG4 Video(*.mp4)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(box.SelectProfile(c.cat, c.cmd)) << c.cmd;
        EXPECT_EQ(box.BoxText(), QString::fromUtf8(c.box));
        int cat = 0, cmd = 0;
        box.GetCurrentProfile(cat, cmd);
        EXPECT_EQ(cat, c.cat);
        EXPECT_EQ(cmd, c.cmd);
    }
}

TEST_F(StartPaneTable, UnknownPairLeavesThePositionUnchanged) {
    // A known position is set first, so each refused pair can be seen to leave it as it was.
    ASSERT_TRUE(box.SelectProfile(16, 32874));
    const std::pair<int, int> unknown[] = {
        {8, 32824},   // General Audio's WAV asked of Lossless Audio
        {2, 32886},   // and the other way round
        {16, 32801},  // a command of another category
        {99, 32874},  // no such category
        {16, 0},     {0, 0},
    };
    // Every refusal must leave the category, the command and the box text unchanged.
    for (const auto& [c, m] : unknown) {
        EXPECT_FALSE(box.SelectProfile(c, m)) << c << " " << m;
        int cat = 0, cmd = 0;
        box.GetCurrentProfile(cat, cmd);
        EXPECT_EQ(cat, 16);
        EXPECT_EQ(cmd, 32874);
        EXPECT_EQ(box.BoxText(), QStringLiteral("Xbox360 -MPEG4 HD Video(*.mov)"));
    }
}

TEST_F(StartPaneTable, ProfileOfUnknownCategoryIsNotAdded) {
    // Neither 18 nor 0 is a category of the table, so both are refused.
    EXPECT_FALSE(box.AddProfile(18, 40000, Text(1), QStringLiteral("x.bmp")));
    EXPECT_FALSE(box.AddProfile(0, 40001, Text(2), QStringLiteral("x.bmp")));
    EXPECT_EQ(model().ProfileCount(18), 0);
    EXPECT_EQ(model().FindProfile(18, 40000), nullptr);
    EXPECT_FALSE(box.SelectProfile(18, 40000));
    // The total stays at 107, so refused profiles are not stored under any category.
    int total = 0;
    for (int i = 0; i < model().CategoryCount(); ++i)
        total += model().ProfileCount(model().CategoryAt(i).id);
    EXPECT_EQ(total, 107);
}

TEST_F(StartPaneTable, PositionBelongsToEachChooser) {
    // A second box filled from the same table; the selections made below show that each box keeps
    // its own position.
    BeautyCombobox other;
    FillFromChooserTable(other);
    ASSERT_TRUE(box.SelectProfile(16, 32874));
    ASSERT_TRUE(other.SelectProfile(1, 32802));
    int cat = 0, cmd = 0;
    box.GetCurrentProfile(cat, cmd);
    EXPECT_EQ(std::pair(cat, cmd), std::pair(16, 32874));
    other.GetCurrentProfile(cat, cmd);
    EXPECT_EQ(std::pair(cat, cmd), std::pair(1, 32802));
}

// ---- Paging -----------------------------------------------------------------------------------

TEST(StartPaneModelPaging, PageCountsAndFirstPageFooter) {
    // Eight profiles a page, and never fewer than one page: 0 to 8 profiles give 1 page, 9 to 16
    // give 2, 17 give 3. The footer image follows the state: kSingle uses Bottom_B.bmp, kFirst
    // uses Bottom_L.bmp, and PageText is "page / count" counted from 1.
    struct Case {
        int profiles, pages;
        FooterState footer;
        const char* image;
        const char* text;
    } cases[] = {
        {0, 1, FooterState::kSingle, "Bottom_B.bmp", "1 / 1"},
        {1, 1, FooterState::kSingle, "Bottom_B.bmp", "1 / 1"},
        {8, 1, FooterState::kSingle, "Bottom_B.bmp", "1 / 1"},
        {9, 2, FooterState::kFirst, "Bottom_L.bmp", "1 / 2"},
        {16, 2, FooterState::kFirst, "Bottom_L.bmp", "1 / 2"},
        {17, 3, FooterState::kFirst, "Bottom_L.bmp", "1 / 3"},
    };
    for (const Case& c : cases) {
        StartPaneModel m;
        FillCategory(m, 5, c.profiles);
        // The category must be shown before Footer, PageText and ShownPage refer to it.
        ASSERT_TRUE(m.ShowCategory(5));
        EXPECT_EQ(m.PageCount(5), c.pages) << c.profiles;
        EXPECT_EQ(m.CurrentPage(5), 0) << c.profiles;
        EXPECT_EQ(m.Footer(), c.footer) << c.profiles;
        EXPECT_EQ(m.FooterImage(), QString::fromUtf8(c.image)) << c.profiles;
        EXPECT_EQ(m.PageText(), QString::fromUtf8(c.text)) << c.profiles;
        // The first page holds min(profiles, 8) entries.
        EXPECT_EQ(static_cast<int>(m.ShownPage().size()), std::min(c.profiles, 8));
        EXPECT_FALSE(m.HasPrevPage());
        EXPECT_FALSE(m.PrevPage());
    }
}

TEST(StartPaneModelPaging, NineProfilesTurnBetweenTwoPages) {
    StartPaneModel m;
    FillCategory(m, 3, 9);
    ASSERT_TRUE(m.ShowCategory(3));
    EXPECT_TRUE(m.HasNextPage());
    EXPECT_FALSE(m.HasPrevPage());

    ASSERT_TRUE(m.NextPage());
    EXPECT_EQ(m.PageText(), QStringLiteral("2 / 2"));
    EXPECT_EQ(m.Footer(), FooterState::kLast);
    EXPECT_EQ(m.FooterImage(), QStringLiteral("Bottom_R.bmp"));
    ASSERT_EQ(m.ShownPage().size(), 1u);
    // The second page holds only the ninth profile, command 108.
    EXPECT_EQ(m.ShownPage()[0].id, 108);
    // NextPage fails on the last page; CurrentPage counts from 0, so it stays 1.
    EXPECT_FALSE(m.NextPage());
    EXPECT_EQ(m.CurrentPage(3), 1);

    ASSERT_TRUE(m.PrevPage());
    EXPECT_EQ(m.PageText(), QStringLiteral("1 / 2"));
    ASSERT_EQ(m.ShownPage().size(), 8u);
    // Back on the first page, its eighth entry is command 107.
    EXPECT_EQ(m.ShownPage()[7].id, 107);
}

TEST(StartPaneModelPaging, MiddlePageHasBothDirections) {
    StartPaneModel m;
    // Twenty profiles make three pages of 8, 8 and 4, so the middle page can turn both ways:
    // kBoth, drawn with Bottom.bmp.
    FillCategory(m, 1, 20);
    m.ShowCategory(1);
    ASSERT_TRUE(m.NextPage());
    EXPECT_EQ(m.Footer(), FooterState::kBoth);
    EXPECT_EQ(m.FooterImage(), QStringLiteral("Bottom.bmp"));
    EXPECT_EQ(m.PageText(), QStringLiteral("2 / 3"));
    // Only the first name (for kBoth) and the third (for kLast) are checked here.
    m.SetFooterImages(QStringLiteral("b"), QStringLiteral("f"), QStringLiteral("l"),
                      QStringLiteral("s"));
    EXPECT_EQ(m.FooterImage(), QStringLiteral("b"));
    ASSERT_TRUE(m.NextPage());
    EXPECT_EQ(m.FooterImage(), QStringLiteral("l"));
}

// Both categories have two pages; the page turned in category 1 is kept while category 2 is shown
// and restored on coming back.
TEST(StartPaneModelPaging, EachCategoryKeepsItsPage) {
    StartPaneModel m;
    FillCategory(m, 1, 12);
    FillCategory(m, 2, 12);
    m.ShowCategory(1);
    ASSERT_TRUE(m.NextPage());
    m.ShowCategory(2);
    EXPECT_EQ(m.PageText(), QStringLiteral("1 / 2"));
    m.ShowCategory(1);
    EXPECT_EQ(m.PageText(), QStringLiteral("2 / 2"));
}

TEST(StartPaneModelPaging, NothingShownIsSafe) {
    // With nothing added, every query answers with a neutral value: category -1, empty page and
    // text, one page, page 0, and the least pane size.
    StartPaneModel m;
    EXPECT_EQ(m.ShownCategory(), -1);
    EXPECT_TRUE(m.ShownPage().empty());
    EXPECT_EQ(m.PageText(), QString());
    EXPECT_FALSE(m.NextPage());
    EXPECT_FALSE(m.PrevPage());
    EXPECT_EQ(m.Footer(), FooterState::kSingle);
    EXPECT_EQ(m.PageCount(42), 1);
    EXPECT_EQ(m.CurrentPage(42), 0);
    EXPECT_FALSE(m.ShowCategory(42));
    // With no categories, opening leaves nothing shown.
    m.ShowForOpening();
    EXPECT_EQ(m.ShownCategory(), -1);
    EXPECT_EQ(m.PaneSize(), QSize(562, 500));
}

TEST(StartPaneModelPaging, SelectingTurnsToThePageOfTheProfile) {
    StartPaneModel m;
    FillCategory(m, 1, 3);
    FillCategory(m, 7, 10);
    // Command 109 is the tenth of category 7's ten profiles, index 9, and 9 / 8 gives page index
    // 1, the second page.
    ASSERT_TRUE(m.SelectProfile(7, 109));
    // Opening shows the selected profile's category and turns to its page.
    m.ShowForOpening();
    EXPECT_EQ(m.ShownCategory(), 7);
    EXPECT_EQ(m.PageText(), QStringLiteral("2 / 2"));
}

TEST(StartPaneModelPaging, OpeningWithoutPositionShowsTheFirstCategory) {
    StartPaneModel m;
    FillCategory(m, 4, 2);
    FillCategory(m, 9, 2);
    // With no position, the first category added is shown.
    m.ShowForOpening();
    EXPECT_EQ(m.ShownCategory(), 4);
}

TEST(StartPaneModelPaging, DuplicateCategoryIdIsIgnored) {
    StartPaneModel m;
    EXPECT_TRUE(m.AddCategory(1, QStringLiteral("First"), QString()));
    // A second category with id 1 is refused and the first one's text is kept.
    EXPECT_FALSE(m.AddCategory(1, QStringLiteral("Second"), QString()));
    ASSERT_EQ(m.CategoryCount(), 1);
    EXPECT_EQ(m.CategoryAt(0).text, QStringLiteral("First"));
}

// Height is the larger of categories x 27 + 32 and shown profile rows x 55 + 32, with at most 8
// profile rows, and never less than 500; at most 8 x 55 + 32 = 472, so the profiles alone never
// raise it.
TEST(StartPaneModelGeometry, PaneHeightFollowsTheTallerColumn) {
    struct Case {
        int categories, profilesInFirst, height;
    } cases[] = {
        {0, 0, 500},
        {17, 8, 500},   // 17 x 27 + 32 = 491
        {18, 0, 518},   // 18 x 27 + 32
        {20, 30, 572},  // 20 x 27 + 32 beats 8 x 55 + 32 = 472
    };
    for (const Case& c : cases) {
        StartPaneModel m;
        // Only the first category gets profiles; the others are empty.
        for (int i = 1; i <= c.categories; ++i)
            FillCategory(m, i, i == 1 ? c.profilesInFirst : 0);
        EXPECT_EQ(m.PaneHeight(), c.height) << c.categories;
    }
}

// Each axis is handled alone: the pane opens at the anchor if it fits before the work area's far
// edge, otherwise it ends at the anchor, and it is then kept from starting before the near edge.
// For example x = 1500: 1500 + 562 = 2062 > 1920, so 1500 - 562 = 938; on the 800 x 600 area 400 -
// 562 = -162 is raised to 0.
TEST(StartPaneModelGeometry, PlacementKeepsThePaneOnTheWorkArea) {
    const QSize pane(562, 500);
    struct Case {
        QRect available;
        QPoint anchor, expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), QPoint(100, 200), QPoint(100, 200)},
        // Passing the right edge: opens to the left of the point.
        {QRect(0, 0, 1920, 1080), QPoint(1500, 200), QPoint(938, 200)},
        // Passing the bottom: opens above it.
        {QRect(0, 0, 1920, 1080), QPoint(100, 700), QPoint(100, 200)},
        {QRect(0, 0, 1920, 1080), QPoint(1500, 700), QPoint(938, 200)},
        // Exactly fitting stays.
        {QRect(0, 0, 1920, 1080), QPoint(1358, 580), QPoint(1358, 580)},
        // A small screen: never beyond the top-left corner.
        {QRect(0, 0, 800, 600), QPoint(400, 300), QPoint(0, 0)},
        // A work area that does not start at 0 (a panel at the top, a second screen).
        {QRect(1920, 30, 1280, 994), QPoint(3000, 900), QPoint(2438, 400)},
        {QRect(1920, 30, 600, 400), QPoint(2000, 100), QPoint(1920, 30)},
    };
    // In the offset area, x = 3000 + 562 > 3200 gives 2438 and y = 900 + 500 > 1024 gives 400; in
    // the small offset area both flips fall before the near edges and are raised to (1920, 30).
    for (const Case& c : cases)
        EXPECT_EQ(PlacePane(c.anchor, pane, c.available), c.expected)
            << c.anchor.x() << "," << c.anchor.y();
}

// ---- The pane and the box, driven by events ---------------------------------------------------

class FakeDesktop : public DesktopServices {
  public:
    // Records every URL it is asked to open and reports success; opening folders and powering off
    // are refused.
    explicit FakeDesktop(std::vector<QUrl>* opened) : opened_(opened) {}
    bool OpenFolder(const QString&) override { return false; }
    bool OpenUrl(const QUrl& url) override {
        opened_->push_back(url);
        return true;
    }
    bool PowerOff() override { return false; }

  private:
    std::vector<QUrl>* opened_;
};

// Four distinct colours in the order of the footer images below: index 0 for Bottom.bmp, 1 for
// Bottom_L, 2 for Bottom_R, 3 for Bottom_B; only indices 0 to 3 exist.
QRgb Colour(int i) {
    static const QRgb colours[] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200),
                                   qRgb(200, 200, 0)};
    return colours[i];
}

class StartPaneWidget : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(skin.isValid());
        // Footer images of four plain colours, and a face, so that drawing can be checked.
        const char* footers[] = {"Bottom.bmp", "Bottom_L.bmp", "Bottom_R.bmp", "Bottom_B.bmp"};
        // Each footer image has its own plain colour, so one pixel of the drawn footer tells which
        // image the pane chose.
        for (int i = 0; i < 4; ++i) {
            QImage img(562, 32, QImage::Format_RGB32);
            img.fill(Colour(i));
            ASSERT_TRUE(img.save(skin.filePath(QString::fromUtf8(footers[i])), "BMP"));
        }
        // The face has the box's own size of 274 x 24.
        QImage face(274, 24, QImage::Format_RGB32);
        face.fill(qRgb(10, 120, 130));
        ASSERT_TRUE(face.save(skin.filePath(QStringLiteral("BUTTON.BMP")), "BMP"));
        // BoxDrawsFaceIconAndText expects this magenta where the icon of profile 32874 is drawn.
        QImage icon(32, 32, QImage::Format_RGB32);
        icon.fill(qRgb(250, 0, 250));
        ASSERT_TRUE(icon.save(skin.filePath(QStringLiteral("xbox.bmp")), "BMP"));
        // The skin directory is set before the box is filled and shown, so the images are found
        // when drawing.
        SetSkinDirectoryForTesting(skin.path());
        // SetDesktop hands back the services it replaces; TearDown puts them back.
        previous = SetDesktop(std::make_unique<FakeDesktop>(&opened));

        FillFromChooserTable(box);
        box.resize(274, 24);
        box.move(20, 20);
        box.show();
        QObject::connect(&box, &BeautyCombobox::commandChosen,
                         [this](int id) { chosen.push_back(id); });
        // Counts every closing of the pane, whether or not a profile was chosen.
        QObject::connect(box.Pane(), &CStartPane::closed, [this] { ++closings; });
    }
    void TearDown() override {
        // The pane and box are hidden before the desktop services and skin directory are restored.
        box.Pane()->hide();
        box.hide();
        SetDesktop(std::move(previous));
        SetSkinDirectoryForTesting(QString());
    }
    CStartPane* pane() { return box.Pane(); }
    const StartPaneModel& model() { return box.Pane()->model(); }
    std::pair<int, int> Position() {
        int cat = 0, cmd = 0;
        box.GetCurrentProfile(cat, cmd);
        return {cat, cmd};
    }
    int CategoryIndexOf(int id) { return model().CategoryIndex(id); }
    // Grabs the pane and samples the footer at its horizontal centre, two pixels above its bottom;
    // masking with 0xFFFFFF drops alpha so it compares with the footer colours.
    QRgb FooterPixel() {
        const QImage shot = pane()->grab().toImage();
        const QRect f = pane()->FooterRect();
        // Below the footer's texts, away from the border.
        return shot.pixel(f.center().x(), f.bottom() - 2) & 0xFFFFFF;
    }

    QTemporaryDir skin;
    std::unique_ptr<DesktopServices> previous;
    std::vector<QUrl> opened;
    BeautyCombobox box;
    std::vector<int> chosen;
    int closings = 0;
};

TEST_F(StartPaneWidget, OpensOnTheCurrentCategoryWithoutHovering) {
    ASSERT_TRUE(box.SelectProfile(16, 32874));
    box.click();
    ASSERT_TRUE(pane()->isVisible());
    EXPECT_TRUE(pane()->isWindow());
    EXPECT_EQ(model().ShownCategory(), 16);
    // Xbox has eleven entries; 32874 is the ninth, on the second page.
    EXPECT_EQ(model().PageText(), QStringLiteral("2 / 2"));
    EXPECT_EQ(pane()->size(), QSize(562, 500));
    // After opening on the second page the first profile row holds command 32874, the ninth entry
    // of category 16.
    ASSERT_EQ(pane()->ItemAt(pane()->ProfileRect(0).center()).kind, CStartPane::HitKind::kProfile);
    EXPECT_EQ(model().ShownPage()[0].id, 32874);
    EXPECT_EQ(FooterPixel(), Colour(2) & 0xFFFFFF);  // Bottom_R: Prev only
}

TEST_F(StartPaneWidget, StaysOnTheAvailableScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // An anchor near the bottom-right corner makes the pane turn both left and up.
    pane()->Popup(available.bottomRight() - QPoint(10, 10));
    ASSERT_TRUE(pane()->isVisible());
    const QRect g = pane()->frameGeometry();
    EXPECT_GE(g.left(), available.left());
    EXPECT_GE(g.top(), available.top());
    // Full containment is only required when the work area can hold the pane; otherwise only the
    // top-left corner is kept inside.
    if (available.width() >= 562 && available.height() >= 500) {
        EXPECT_TRUE(available.contains(g)) << g.x() << "," << g.y();
    }
}

TEST_F(StartPaneWidget, ClickingACategoryShowsItAndStaysOpen) {
    ASSERT_TRUE(box.SelectProfile(1, 32801));
    box.click();
    // CategoryRect takes a row index in model order, not a category id, so the id is looked up
    // first.
    const int psp = CategoryIndexOf(14);
    Click(pane(), pane()->CategoryRect(psp).center());
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_EQ(model().ShownCategory(), 14);
    EXPECT_EQ(model().ShownPage().size(), 4u);
    // Showing a category neither changes the position nor emits commandChosen.
    EXPECT_EQ(Position(), std::pair(1, 32801));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(closings, 0);
}

TEST_F(StartPaneWidget, ClickingAProfileChoosesItOnceAndCloses) {
    ASSERT_TRUE(box.SelectProfile(1, 32801));
    box.click();
    Click(pane(), pane()->CategoryRect(CategoryIndexOf(8)).center());
    // On category 8's page, row index 2 holds the WAV entry, command 32886.
    Click(pane(), pane()->ProfileRect(2).center());  // Lossless Audio's WAV
    EXPECT_FALSE(pane()->isVisible());
    // Exactly one emission for one click.
    EXPECT_EQ(chosen, std::vector<int>{32886});
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(Position(), std::pair(8, 32886));
    EXPECT_EQ(box.BoxText(), QStringLiteral("WAV-Waveform Audio(*.wav)"));
    // The button's own text is set to the same box text.
    EXPECT_EQ(box.text(), box.BoxText());
}

TEST_F(StartPaneWidget, ClosingWithoutChoiceChangesNothing) {
    struct Case {
        const char* how;
        void (*close)(CStartPane*);
    } cases[] = {
        {"press outside",
         [](CStartPane* p) {
             // A press past the pane's right edge counts as outside.
             SendMouse(p, QEvent::MouseButtonPress, QPoint(p->width() + 40, 10), Qt::LeftButton);
         }},
        {"press above",
         [](CStartPane* p) {
             // A press at a negative y, above the pane, counts as outside too.
             SendMouse(p, QEvent::MouseButtonPress, QPoint(5, -3), Qt::LeftButton);
         }},
        {"escape",
         [](CStartPane* p) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(p, &key);
         }},
    };
    ASSERT_TRUE(box.SelectProfile(16, 32874));
    for (const Case& c : cases) {
        box.click();
        ASSERT_TRUE(pane()->isVisible()) << c.how;
        // Hovering and showing another category first: closing still changes nothing.
        Click(pane(), pane()->CategoryRect(0).center());
        c.close(pane());
        EXPECT_FALSE(pane()->isVisible()) << c.how;
        EXPECT_EQ(Position(), std::pair(16, 32874)) << c.how;
        EXPECT_EQ(box.BoxText(), QStringLiteral("Xbox360 -MPEG4 HD Video(*.mov)")) << c.how;
    }
    EXPECT_TRUE(chosen.empty());
    // One closing per case: three in all.
    EXPECT_EQ(closings, 3);
}

TEST_F(StartPaneWidget, PrevAndNextTurnPagesWhenActive) {
    // No position is set, so the pane opens on its first category before category 16 is clicked.
    box.click();
    Click(pane(), pane()->CategoryRect(CategoryIndexOf(16)).center());
    ASSERT_EQ(model().PageText(), QStringLiteral("1 / 2"));
    EXPECT_EQ(FooterPixel(), Colour(1) & 0xFFFFFF);  // Bottom_L
    // Prev is inactive on the first page: clicking its place turns nothing.
    EXPECT_EQ(pane()->ItemAt(pane()->PrevRect().center()).kind, CStartPane::HitKind::kNone);
    Click(pane(), pane()->PrevRect().center());
    EXPECT_EQ(model().PageText(), QStringLiteral("1 / 2"));
    EXPECT_TRUE(pane()->isVisible());

    Click(pane(), pane()->NextRect().center());
    EXPECT_EQ(model().PageText(), QStringLiteral("2 / 2"));
    // Eleven entries make pages of 8 and 3.
    EXPECT_EQ(model().ShownPage().size(), 3u);
    EXPECT_EQ(FooterPixel(), Colour(2) & 0xFFFFFF);  // Bottom_R
    // Next is inactive on the last page, so it hits nothing.
    EXPECT_EQ(pane()->ItemAt(pane()->NextRect().center()).kind, CStartPane::HitKind::kNone);
    // Rows past the end of a short page are empty: no profile under them.
    EXPECT_EQ(pane()->ItemAt(QPoint(300, 3 * 55 + 10)).kind, CStartPane::HitKind::kNone);

    Click(pane(), pane()->PrevRect().center());
    EXPECT_EQ(model().PageText(), QStringLiteral("1 / 2"));
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_TRUE(chosen.empty());

    Click(pane(), pane()->CategoryRect(CategoryIndexOf(15)).center());  // Wii: 2 entries
    EXPECT_EQ(FooterPixel(), Colour(3) & 0xFFFFFF);                     // Bottom_B
}

// Hovering only starts a delayed switch; the category changes after kHoverDelayMs while the loop
// runs.
TEST_F(StartPaneWidget, HoveringACategoryShowsItAfterAMoment) {
    ASSERT_TRUE(box.SelectProfile(1, 32801));
    box.click();
    const int ps3 = CategoryIndexOf(13);
    Hover(pane(), pane()->CategoryRect(ps3).center());
    EXPECT_EQ(model().ShownCategory(), 1);  // not at once
    EXPECT_TRUE(SpinUntil([&] { return model().ShownCategory() == 13; }));
    // Hovering a profile of it afterwards keeps the category.
    Hover(pane(), pane()->ProfileRect(0).center());
    // Three times the delay gives any pending switch ample time to fire.
    Spin(std::chrono::milliseconds(3 * CStartPane::kHoverDelayMs));
    EXPECT_EQ(model().ShownCategory(), 13);
    // Passing over a category on the way to the right column does not switch to it.
    Hover(pane(), pane()->CategoryRect(0).center());
    Hover(pane(), pane()->ProfileRect(1).center());
    Spin(std::chrono::milliseconds(3 * CStartPane::kHoverDelayMs));
    EXPECT_EQ(model().ShownCategory(), 13);
}

// Only http and https addresses get a link area; for the others LinkRect is empty and clicking the
// footer opens nothing.
TEST_F(StartPaneWidget, FooterLinkOpensOnlyAWebAddress) {
    struct Case {
        const char* url;
        bool link;
    } cases[] = {
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://zovidado.example/formats", true},
        {"http://zovidado.example/", true},
    };
    for (const Case& c : cases) {
        opened.clear();
        box.SetLinkUrl(QString::fromUtf8(c.url));
        box.click();
        const QRect link = pane()->LinkRect();
        EXPECT_EQ(!link.isEmpty(), c.link) << c.url;
        // Without a link the click goes to a point 30 pixels right and 16 down from the footer's
        // top-left corner, so the footer itself is shown to open nothing.
        const QPoint at = c.link ? link.center() : pane()->FooterRect().topLeft() + QPoint(30, 16);
        EXPECT_EQ(pane()->ItemAt(at).kind == CStartPane::HitKind::kLink, c.link) << c.url;
        Click(pane(), at);
        ASSERT_EQ(opened.size(), c.link ? 1u : 0u) << c.url;
        if (c.link) {
            EXPECT_EQ(opened[0], QUrl(QString::fromUtf8(c.url)));
        }
        // Closed between cases, so the next click on the box opens the pane again.
        pane()->close();
    }
    EXPECT_TRUE(chosen.empty());
}

TEST_F(StartPaneWidget, BoxDrawsFaceIconAndText) {
    ASSERT_TRUE(box.SelectProfile(16, 32874));
    const QImage shot = box.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(274, 24));
    // The face fills the box; the icon is scaled to 20 x 20 at (2, 2).
    EXPECT_EQ(shot.pixel(270, 2) & 0xFFFFFF, qRgb(10, 120, 130) & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(12, 12) & 0xFFFFFF, qRgb(250, 0, 250) & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(23, 12) & 0xFFFFFF, qRgb(10, 120, 130) & 0xFFFFFF);
    // Some text is drawn after the icon.
    int textPixels = 0;
    // Counts pixels in x 24 to 199, y 4 to 19 that differ from the face colour; more than 20 means
    // text was drawn over the face.
    for (int x = 24; x < 200; ++x)
        for (int y = 4; y < 20; ++y)
            if ((shot.pixel(x, y) & 0xFFFFFF) != (qRgb(10, 120, 130) & 0xFFFFFF)) ++textPixels;
    EXPECT_GT(textPixels, 20);
}

TEST(StartPaneEmpty, OpensAndDrawsWithoutCategoriesOrProfiles) {
    CStartPane pane;
    // With no categories and no profiles, opening and drawing must still work.
    pane.Popup(QPoint(0, 0));
    EXPECT_TRUE(pane.isVisible());
    EXPECT_FALSE(pane.grab().isNull());
    EXPECT_EQ(pane.ItemAt(QPoint(50, 10)).kind, CStartPane::HitKind::kNone);
    Click(&pane, QPoint(300, 10));  // the empty right column closes it
    EXPECT_FALSE(pane.isVisible());

    // A category whose image is missing and which has no profiles is shown on opening as a single
    // page, "1 / 1".
    pane.model().AddCategory(1, QStringLiteral("Empty"), QStringLiteral("missing.bmp"));
    pane.Popup(QPoint(0, 0));
    EXPECT_EQ(pane.model().ShownCategory(), 1);
    EXPECT_EQ(pane.model().PageText(), QStringLiteral("1 / 1"));
    EXPECT_FALSE(pane.grab().isNull());
    pane.close();
}

}  // namespace
}  // namespace zv::gui

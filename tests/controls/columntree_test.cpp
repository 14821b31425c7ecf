// The column tree: the tick-mark rule, clicks on the check box and the row, column texts and
// elision, the first column's minimum width, horizontal line steps, and check boxes that show
// on the dark rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeWidget>
#include <vector>

#include "controls/columntreectrl.h"

namespace {

using zv::gui::CColumnTreeCtrl;

// Short names for the control's state images, which keep the case tables readable.
constexpr int kUn = CColumnTreeCtrl::kUnchecked;
constexpr int kPart = CColumnTreeCtrl::kPartial;
constexpr int kTick = CColumnTreeCtrl::kChecked;

// Adds a top-level item when parent is null, otherwise a child of parent. The tree or the parent
// owns the new item.
QTreeWidgetItem* AddItem(QTreeWidget* tree, QTreeWidgetItem* parent, const QStringList& texts,
                         int state) {
    auto* item = parent ? new QTreeWidgetItem(parent, texts) : new QTreeWidgetItem(tree, texts);
    CColumnTreeCtrl::SetStateImage(item, state);
    return item;
}

// Runs several passes of the event loop, so that events posted while earlier ones are handled,
// such as layout after show or resize, also run before a test measures geometry.
void Settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The title list as the main window builds it: four columns, a root and three titles.
class ColumnTreeTest : public ::testing::Test {
  protected:
    // The columns add up to 160+100+100+150 = 510 pixels, which is wider than the 454-pixel
    // control. The signals are connected only after Settle, so the setup itself records nothing in
    // clicked or toggled.
    void SetUp() override {
        ctrl.resize(454, 238);
        ctrl.InsertColumn(0, "Source file", Qt::AlignLeft, 160);
        ctrl.InsertColumn(1, "Original Length", Qt::AlignCenter, 100);
        ctrl.InsertColumn(2, "Trimmed Length", Qt::AlignCenter, 100);
        ctrl.InsertColumn(3, "Output Format", Qt::AlignLeft, 150);
        QTreeWidget* tree = ctrl.GetTreeCtrl();
        root = AddItem(tree, nullptr, {"VIDEO_TS"}, kTick);
        for (int t = 1; t <= 3; ++t) {
            // The number is padded to two digits with zeros, so t = 1 gives "Title_01".
            const QString name = QString("Title_%1").arg(t, 2, 10, QChar('0'));
            titles.push_back(
                AddItem(tree, root, {name, "01:02:03", "00:59:00", name + ".mp4"}, kTick));
        }
        // The titles need visible rows, because a hidden row has an empty check-box rectangle.
        root->setExpanded(true);
        ctrl.show();
        Settle();
        ConnectSignals();
    }

    // Each emission appends its item, so tests can count notifications and check their order.
    void ConnectSignals() {
        QObject::connect(&ctrl, &CColumnTreeCtrl::itemClicked,
                         [this](QTreeWidgetItem* item) { clicked.push_back(item); });
        QObject::connect(&ctrl, &CColumnTreeCtrl::checkToggled,
                         [this](QTreeWidgetItem* item) { toggled.push_back(item); });
    }

    // The order is root first, then the titles, the same order as ToggleCase's before and after.
    std::vector<int> States() const {
        std::vector<int> s{CColumnTreeCtrl::StateImage(root)};
        for (auto* t : titles)
            s.push_back(CColumnTreeCtrl::StateImage(t));
        return s;
    }
    // Writes the marks directly rather than through a toggle. It needs at least one entry more
    // than there are titles.
    void SetStates(const std::vector<int>& s) {
        CColumnTreeCtrl::SetStateImage(root, s[0]);
        for (size_t i = 0; i < titles.size(); ++i)
            CColumnTreeCtrl::SetStateImage(titles[i], s[i + 1]);
    }

    QWidget* Viewport() { return ctrl.GetTreeCtrl()->viewport(); }

    // The button that changed is always LeftButton, and buttons is what is still held, so a
    // release passes NoButton.
    void Send(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(pos), QPointF(Viewport()->mapToGlobal(pos)), Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(Viewport(), &event);
    }
    void Click(QPoint pos) {
        Send(QEvent::MouseButtonPress, pos, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, pos, Qt::NoButton);
    }

    CColumnTreeCtrl ctrl;
    QTreeWidgetItem* root = nullptr;
    std::vector<QTreeWidgetItem*> titles;
    std::vector<QTreeWidgetItem*> clicked;
    std::vector<QTreeWidgetItem*> toggled;
};

// ---- The tick-mark rule ----

struct ToggleCase {
    const char* name;
    std::vector<int> before;  // root, Title_01, Title_02, Title_03
    int target;               // 0 = root, 1..3 = title
    std::vector<int> after;
};

// Each case starts from its before states, toggles one item and expects the after states plus
// exactly one checkToggled for that item. For example, with everything ticked, toggling Title_02
// unticks it, and since its siblings differ the root becomes partly ticked.
TEST_F(ColumnTreeTest, ToggleFollowsTheRuleForRootAndTitles) {
    const ToggleCase cases[] = {
        {"ticking the root ticks every title",
         {kUn, kUn, kUn, kUn},
         0,
         {kTick, kTick, kTick, kTick}},
        {"unticking one title leaves the root partly ticked",
         {kTick, kTick, kTick, kTick},
         2,
         {kPart, kTick, kUn, kTick}},
        {"ticking the last unticked title ticks the root",
         {kPart, kTick, kUn, kTick},
         2,
         {kTick, kTick, kTick, kTick}},
        {"ticking one title of an unticked list",
         {kUn, kUn, kUn, kUn},
         3,
         {kPart, kUn, kUn, kTick}},
        {"unticking the last ticked title unticks the root",
         {kPart, kUn, kTick, kUn},
         2,
         {kUn, kUn, kUn, kUn}},
        {"a partly ticked root becomes unticked with its titles",
         {kPart, kTick, kUn, kTick},
         0,
         {kUn, kUn, kUn, kUn}},
        {"unticking the root unticks every title",
         {kTick, kTick, kTick, kTick},
         0,
         {kUn, kUn, kUn, kUn}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetStates(c.before);
        toggled.clear();
        QTreeWidgetItem* target = c.target == 0 ? root : titles[c.target - 1];
        ctrl.ToggleItem(target);
        EXPECT_EQ(States(), c.after);
        // This is an ASSERT so that toggled[0] is never read when nothing was emitted.
        ASSERT_EQ(toggled.size(), 1u);
        EXPECT_EQ(toggled[0], target);
    }
}

// Replaces the fixture's rows with a three-level tree, which checks that a mark goes down to
// grandchildren and that each ancestor level is worked out again.
TEST_F(ColumnTreeTest, ToggleReachesGrandchildrenAndWalksUpEveryLevel) {
    // root > group A (a1, a2), group B (b1), all ticked.
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    tree->clear();
    root = AddItem(tree, nullptr, {"VIDEO_TS"}, kTick);
    QTreeWidgetItem* groupA = AddItem(tree, root, {"A"}, kTick);
    QTreeWidgetItem* a1 = AddItem(tree, groupA, {"a1"}, kTick);
    QTreeWidgetItem* a2 = AddItem(tree, groupA, {"a2"}, kTick);
    QTreeWidgetItem* groupB = AddItem(tree, root, {"B"}, kTick);
    QTreeWidgetItem* b1 = AddItem(tree, groupB, {"b1"}, kTick);
    auto states = [&] {
        return std::vector<int>{
            CColumnTreeCtrl::StateImage(root),   CColumnTreeCtrl::StateImage(groupA),
            CColumnTreeCtrl::StateImage(a1),     CColumnTreeCtrl::StateImage(a2),
            CColumnTreeCtrl::StateImage(groupB), CColumnTreeCtrl::StateImage(b1)};
    };

    ctrl.ToggleItem(a1);  // one grandchild off: its group and the root are partly ticked
    EXPECT_EQ(states(), (std::vector<int>{kPart, kPart, kUn, kTick, kTick, kTick}));
    ctrl.ToggleItem(a1);  // back on: both levels ticked again
    EXPECT_EQ(states(), (std::vector<int>{kTick, kTick, kTick, kTick, kTick, kTick}));
    ctrl.ToggleItem(root);  // down two levels
    EXPECT_EQ(states(), (std::vector<int>{kUn, kUn, kUn, kUn, kUn, kUn}));
    ctrl.ToggleItem(groupB);  // a group on: its item follows, the root is partly ticked
    EXPECT_EQ(states(), (std::vector<int>{kPart, kUn, kUn, kUn, kTick, kTick}));
    // Group A now has a1 unticked and a2 ticked, so it is partly ticked. The root's children are
    // then partial and ticked, so the root is partly ticked too.
    ctrl.ToggleItem(a2);  // a grandchild on under an unticked group with a ticked sibling group
    EXPECT_EQ(states(), (std::vector<int>{kPart, kPart, kUn, kTick, kTick, kTick}));
    ctrl.ToggleItem(a1);  // the group fills up, and with it the root
    EXPECT_EQ(states(), (std::vector<int>{kTick, kTick, kTick, kTick, kTick, kTick}));
}

// A kNoCheck item under the root, with a ticked child of its own.
TEST_F(ColumnTreeTest, ItemsWithoutCheckBoxNeitherGetOneNorBlockTheirParent) {
    QTreeWidgetItem* plain =
        AddItem(ctrl.GetTreeCtrl(), root, {"notes"}, CColumnTreeCtrl::kNoCheck);
    QTreeWidgetItem* plainChild = AddItem(ctrl.GetTreeCtrl(), plain, {"x"}, kTick);

    ctrl.ToggleItem(plain);  // nothing to toggle
    EXPECT_TRUE(toggled.empty());
    EXPECT_EQ(CColumnTreeCtrl::StateImage(plain), CColumnTreeCtrl::kNoCheck);
    EXPECT_EQ(CColumnTreeCtrl::StateImage(plainChild), kTick);

    ctrl.ToggleItem(root);  // the boxless item stays boxless; below it the mark goes on
    EXPECT_EQ(CColumnTreeCtrl::StateImage(plain), CColumnTreeCtrl::kNoCheck);
    // Without a CheckStateRole value, Qt draws no box for the item.
    EXPECT_FALSE(plain->data(0, Qt::CheckStateRole).isValid());
    EXPECT_EQ(CColumnTreeCtrl::StateImage(plainChild), kUn);
    EXPECT_EQ(States(), (std::vector<int>{kUn, kUn, kUn, kUn}));

    // After the root toggle everything is unticked. Ticking the three titles then ticks the root
    // even though the boxless sibling has no mark.
    for (auto* t : titles)
        ctrl.ToggleItem(t);  // the boxless sibling does not count
    EXPECT_EQ(CColumnTreeCtrl::StateImage(root), kTick);
}

// Each state image must round-trip and must be stored as Qt's check state in column 0. kNoCheck is
// stored as having no value at all.
TEST_F(ColumnTreeTest, StateImagesAreQtCheckStatesOfColumnZero) {
    struct Case {
        int state;
        QVariant qt;
    } const cases[] = {{kUn, Qt::Unchecked},
                       {kPart, Qt::PartiallyChecked},
                       {kTick, Qt::Checked},
                       {CColumnTreeCtrl::kNoCheck, QVariant()}};
    QTreeWidgetItem* item = titles[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        CColumnTreeCtrl::SetStateImage(item, c.state);
        EXPECT_EQ(CColumnTreeCtrl::StateImage(item), c.state);
        const QVariant stored = item->data(0, Qt::CheckStateRole);
        EXPECT_EQ(stored.isValid(), c.qt.isValid());
        if (c.qt.isValid()) {
            EXPECT_EQ(stored.value<Qt::CheckState>(), c.qt.value<Qt::CheckState>());
        }
    }
    // This follows the kNoCheck case, so the item has no box before the unknown value is set.
    CColumnTreeCtrl::SetStateImage(item, 7);  // not a state image: ignored
    EXPECT_EQ(CColumnTreeCtrl::StateImage(item), CColumnTreeCtrl::kNoCheck);
    // A null item reads as kNoCheck.
    EXPECT_EQ(CColumnTreeCtrl::StateImage(nullptr), CColumnTreeCtrl::kNoCheck);
}

// The root is set to unticked while its titles are mixed, a state Qt's tristate logic would turn
// into partly ticked.
TEST_F(ColumnTreeTest, QtAutoTristateDoesNotOverrideTheMarks) {
    // A caller's auto-tristate flag would make Qt derive the root's mark from its titles.
    root->setFlags(root->flags() | Qt::ItemIsAutoTristate);
    SetStates({kUn, kTick, kUn, kTick});
    CColumnTreeCtrl::SetStateImage(root, kUn);
    EXPECT_EQ(CColumnTreeCtrl::StateImage(root), kUn);
    EXPECT_EQ(States(), (std::vector<int>{kUn, kTick, kUn, kTick}));
}

// ---- Mouse and keyboard ----

TEST_F(ColumnTreeTest, ClicksToggleOnlyOnTheCheckBoxAndAlwaysNotify) {
    // The places in a row that a click can land.
    enum Where { kCheckBox, kLabel, kOtherColumn, kPastLastColumn };
    struct Case {
        const char* name;
        Where where;
        int item;  // 0 = root
        std::vector<int> after;
    } const cases[] = {
        {"check box of a title", kCheckBox, 2, {kPart, kTick, kUn, kTick}},
        {"check box of the root", kCheckBox, 0, {kUn, kUn, kUn, kUn}},
        {"label of a title", kLabel, 1, {kTick, kTick, kTick, kTick}},
        {"label of the root", kLabel, 0, {kTick, kTick, kTick, kTick}},
        {"another column of the row", kOtherColumn, 3, {kTick, kTick, kTick, kTick}},
        {"the row right of the last column", kPastLastColumn, 1, {kTick, kTick, kTick, kTick}},
    };
    // 700 pixels is wider than the 510 pixels of the columns, so there is empty row space to the
    // right of column 3.
    ctrl.resize(700, 238);  // room right of the last column
    Settle();
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetStates({kTick, kTick, kTick, kTick});
        // The current item and the selection are cleared so that the selection checks below
        // reflect only this click.
        tree->setCurrentItem(nullptr);
        tree->clearSelection();
        clicked.clear();
        toggled.clear();
        QTreeWidgetItem* item = c.item == 0 ? root : titles[c.item - 1];
        const QRect row = tree->visualItemRect(item);
        QPoint pos;
        switch (c.where) {
            case kCheckBox:
                pos = ctrl.CheckIndicatorRect(item).center();
                break;
            case kLabel:
                // 30 pixels right of the box, still inside column 0, on the label.
                pos = QPoint(ctrl.CheckIndicatorRect(item).right() + 30, row.center().y());
                break;
            case kOtherColumn:
                pos = QPoint(tree->columnViewportPosition(2) + 20, row.center().y());
                break;
            case kPastLastColumn:
                // The header's length is the total width of the columns, so this lands 20 pixels
                // past the last one.
                pos = QPoint(tree->header()->length() + 20, row.center().y());
                ASSERT_LT(pos.x(), Viewport()->width());
                break;
        }
        Click(pos);
        EXPECT_EQ(States(), c.after);
        const bool onBox = c.where == kCheckBox;
        // Only a click on the box toggles. Every click gives exactly one itemClicked, makes the
        // row current and selects it.
        ASSERT_EQ(toggled.size(), onBox ? 1u : 0u);
        if (onBox) {
            EXPECT_EQ(toggled[0], item);
        }
        ASSERT_EQ(clicked.size(), 1u);
        EXPECT_EQ(clicked[0], item);
        EXPECT_EQ(tree->currentItem(), item);
        EXPECT_TRUE(item->isSelected());
        // HitTest takes the control's coordinates, so the viewport position is mapped first.
        EXPECT_EQ(ctrl.HitTest(Viewport()->mapTo(&ctrl, pos)), item);
    }
}

// A click on the label, then a press on the label dragged onto the box and released there, must
// not toggle. A later click on the box does, which makes three press and release pairs and three
// itemClicked signals.
TEST_F(ColumnTreeTest, OnlyAPressOnTheCheckBoxToggles) {
    // Qt's own item logic toggles a user-checkable item on a release over its check box after
    // a press on the same row; here the press decides.
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    const QPoint box = ctrl.CheckIndicatorRect(titles[0]).center();
    const QPoint label(box.x() + 40, box.y());
    Click(label);
    Send(QEvent::MouseButtonPress, label, Qt::LeftButton);
    Send(QEvent::MouseMove, box, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, box, Qt::NoButton);
    EXPECT_TRUE(toggled.empty());
    EXPECT_EQ(States(), (std::vector<int>{kTick, kTick, kTick, kTick}));

    Click(box);  // a press on the box after presses on the label toggles once
    EXPECT_EQ(toggled.size(), 1u);
    // Title_01 unticked with the other two titles ticked makes the root partly ticked.
    EXPECT_EQ(States(), (std::vector<int>{kPart, kUn, kTick, kTick}));
    EXPECT_EQ(clicked.size(), 3u);
    EXPECT_EQ(tree->currentItem(), titles[0]);
}

// The box must sit in column 0 of its own row, and itemAt at its centre must give that row. It is
// empty for a null item, a boxless item or a row hidden by collapsing.
TEST_F(ColumnTreeTest, CheckBoxRectangleLiesInColumnZeroOfItsRow) {
    for (QTreeWidgetItem* item : {root, titles[0], titles[2]}) {
        const QRect box = ctrl.CheckIndicatorRect(item);
        const QRect row = ctrl.GetTreeCtrl()->visualItemRect(item);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(row.contains(box))
            << box.x() << "," << box.y() << " in " << row.x() << "," << row.y();
        EXPECT_LT(box.right(), ctrl.GetTreeCtrl()->columnWidth(0));
        EXPECT_EQ(ctrl.GetTreeCtrl()->itemAt(box.center()), item);
    }
    EXPECT_TRUE(ctrl.CheckIndicatorRect(nullptr).isEmpty());
    CColumnTreeCtrl::SetStateImage(titles[1], CColumnTreeCtrl::kNoCheck);
    EXPECT_TRUE(ctrl.CheckIndicatorRect(titles[1]).isEmpty());
    root->setExpanded(false);  // hidden rows have no box to click
    EXPECT_TRUE(ctrl.CheckIndicatorRect(titles[0]).isEmpty());
}

// The click lands 30 pixels below the last row, where there is no item.
TEST_F(ColumnTreeTest, ClickOnEmptySpaceNotifiesWithoutItemAndKeepsTheSelection) {
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    tree->setCurrentItem(titles[1]);
    const QPoint below(40, tree->visualItemRect(titles[2]).bottom() + 30);
    ASSERT_LT(below.y(), Viewport()->height());
    Click(below);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], nullptr);
    EXPECT_TRUE(toggled.empty());
    EXPECT_TRUE(titles[1]->isSelected());
    EXPECT_EQ(ctrl.HitTest(Viewport()->mapTo(&ctrl, below)), nullptr);
}

// Press, release, double-click and release on the box: only the first press toggles. The root
// stays expanded, so the double-click does not also collapse it.
TEST_F(ColumnTreeTest, DoubleClickOnTheCheckBoxTogglesOnce) {
    const QPoint box = ctrl.CheckIndicatorRect(root).center();
    Send(QEvent::MouseButtonPress, box, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, box, Qt::NoButton);
    Send(QEvent::MouseButtonDblClick, box, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, box, Qt::NoButton);
    EXPECT_EQ(toggled.size(), 1u);
    EXPECT_EQ(States(), (std::vector<int>{kUn, kUn, kUn, kUn}));
    EXPECT_TRUE(root->isExpanded());
}

// Space on the current item toggles it and sends checkToggled, but not itemClicked.
TEST_F(ColumnTreeTest, SpaceTogglesTheCurrentItem) {
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    tree->setFocus();
    tree->setCurrentItem(titles[0]);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(tree, &press);
    EXPECT_EQ(States(), (std::vector<int>{kPart, kUn, kTick, kTick}));
    ASSERT_EQ(toggled.size(), 1u);
    EXPECT_EQ(toggled[0], titles[0]);
    EXPECT_TRUE(clicked.empty());
}

// ---- Columns ----

TEST_F(ColumnTreeTest, ItemTextPerColumn) {
    EXPECT_EQ(ctrl.ColumnCount(), 4);
    const QStringList expected{"Title_02", "01:02:03", "00:59:00", "Title_02.mp4"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(ctrl.GetItemText(titles[1], c), expected[c]);
    EXPECT_EQ(ctrl.GetItemText(root, 0), "VIDEO_TS");
    // The root only has text in column 0. An out-of-range column or a null item gives an empty
    // string.
    EXPECT_EQ(ctrl.GetItemText(root, 2), "");
    EXPECT_EQ(ctrl.GetItemText(titles[1], 4), "");
    EXPECT_EQ(ctrl.GetItemText(titles[1], -1), "");
    EXPECT_EQ(ctrl.GetItemText(nullptr, 0), "");
}

// Inserting at 1 moves the existing header texts, item texts and widths one place to the right.
// The columns set up with AlignCenter report AlignHCenter, so only the horizontal part of the
// alignment is kept.
TEST_F(ColumnTreeTest, InsertingAndDeletingColumnsMovesTextsHeadersAndWidths) {
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    EXPECT_EQ(ctrl.InsertColumn(1, "Size", Qt::AlignRight, 70), 1);
    EXPECT_EQ(ctrl.ColumnCount(), 5);
    EXPECT_EQ(tree->headerItem()->text(1), "Size");
    EXPECT_EQ(tree->headerItem()->text(2), "Original Length");
    EXPECT_EQ(tree->headerItem()->text(4), "Output Format");
    EXPECT_EQ(ctrl.GetItemText(titles[0], 1), "");
    EXPECT_EQ(ctrl.GetItemText(titles[0], 2), "01:02:03");
    EXPECT_EQ(ctrl.GetItemText(titles[0], 4), "Title_01.mp4");
    EXPECT_EQ(tree->columnWidth(1), 70);
    EXPECT_EQ(tree->columnWidth(2), 100);
    EXPECT_EQ(tree->columnWidth(4), 150);
    EXPECT_EQ(ctrl.ColumnAlignment(1), Qt::AlignRight);
    EXPECT_EQ(ctrl.ColumnAlignment(2), Qt::AlignHCenter);

    // The result is the index actually used: 99 is past the end and becomes 5, the column count,
    // while a negative index inserts nothing and gives -1.
    EXPECT_EQ(ctrl.InsertColumn(99, "Last", Qt::AlignLeft, 50), 5);  // past the end appends
    EXPECT_EQ(ctrl.InsertColumn(-1, "None", Qt::AlignLeft, 50), -1);
    // Deleting 5 and then 1 brings back the original four columns. Deleting 9 changes nothing.
    ctrl.DeleteColumn(5);
    ctrl.DeleteColumn(1);
    ctrl.DeleteColumn(9);  // nothing there
    EXPECT_EQ(ctrl.ColumnCount(), 4);
    EXPECT_EQ(tree->columnCount(), 4);
    EXPECT_EQ(tree->headerItem()->text(1), "Original Length");
    EXPECT_EQ(ctrl.GetItemText(titles[0], 1), "01:02:03");
    EXPECT_EQ(ctrl.GetItemText(titles[0], 3), "Title_01.mp4");
    EXPECT_EQ(tree->columnWidth(3), 150);
    EXPECT_EQ(ctrl.ColumnAlignment(1), Qt::AlignHCenter);

    ctrl.DeleteColumn(3);  // a later insertion finds an empty column, not the old texts
    ctrl.InsertColumn(3, "Output Format", Qt::AlignLeft, 150);
    EXPECT_EQ(ctrl.GetItemText(titles[0], 3), "");
}

// The displayed text is cut from the right so it fits the column, with U+2026 at the end, so what
// is left before the ellipsis is a prefix of the full text.
TEST_F(ColumnTreeTest, ANarrowColumnShowsItsTextCutWithAnEllipsis) {
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    const QString full = "Title_01.mp4";
    EXPECT_EQ(ctrl.DisplayedText(titles[0], 3), full);  // 150 pixels: room enough

    tree->header()->resizeSection(3, 45);
    const QString shown = ctrl.DisplayedText(titles[0], 3);
    EXPECT_NE(shown, full);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(full.startsWith(shown.left(shown.size() - 1))) << shown.toStdString();
    // The cut text must fit the 45-pixel column in the tree's font.
    EXPECT_LE(QFontMetrics(tree->font()).horizontalAdvance(shown), 45);

    // Column 0 loses the indentation, the check box and the icon before its text.
    tree->header()->resizeSection(0, 100);
    titles[0]->setText(0, "Title_01 with a much longer name");
    const QString first = ctrl.DisplayedText(titles[0], 0);
    // The room left for column 0's text is the column width minus the indentation and kIconSize,
    // and the check is against that.
    EXPECT_TRUE(first.endsWith(QChar(0x2026))) << first.toStdString();
    EXPECT_LE(QFontMetrics(tree->font()).horizontalAdvance(first),
              100 - tree->indentation() - CColumnTreeCtrl::kIconSize);
}

// ---- Widths and scrolling ----

TEST_F(ColumnTreeTest, FirstColumnStaysAtLeast100PixelsWide) {
    QHeaderView* header = ctrl.GetTreeCtrl()->header();
    struct Case {
        const char* name;
        int column;
        int width;
        int expected;
    } const cases[] = {
        {"first column below the minimum", 0, 50, 100},
        {"first column at the minimum", 0, 100, 100},
        {"first column wider", 0, 180, 180},
        {"another column may be narrow", 1, 40, 40},
        {"last column may be narrow", 3, 35, 35},
    };
    // Only column 0 is held at 100 or more. The other columns keep whatever width they are given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        header->resizeSection(c.column, c.width);
        EXPECT_EQ(header->sectionSize(c.column), c.expected);
    }
    EXPECT_EQ(header->sectionSize(1), 40);  // untouched by the first column's clamps

    // Dragging the divider of the first column far to the left.
    header->resizeSection(0, 160);
    QWidget* target = header->viewport();
    const int y = header->height() / 2;
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, y), QPointF(target->mapToGlobal(QPoint(x, y))),
                      Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, 159, Qt::LeftButton);
    for (int x = 140; x >= 20; x -= 20)
        send(QEvent::MouseMove, x, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 20, Qt::NoButton);
    EXPECT_EQ(header->sectionSize(0), 100);

    // A first column inserted narrow, or made first by a deletion, is widened too.
    ctrl.DeleteColumn(0);
    EXPECT_EQ(header->sectionSize(0), 100);
    ctrl.InsertColumn(0, "Source file", Qt::AlignLeft, 30);
    EXPECT_EQ(header->sectionSize(0), 100);
    EXPECT_EQ(header->sectionSize(1), 100);
}

TEST_F(ColumnTreeTest, OneLineStepScrollsHeaderAndRowsBy15Pixels) {
    QTreeWidget* tree = ctrl.GetTreeCtrl();
    // At 300 pixels the columns no longer fit, so the horizontal scroll bar gets a range.
    ctrl.resize(300, 238);  // narrower than the 510 pixels of the columns
    Settle();
    QScrollBar* bar = tree->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 30);
    EXPECT_EQ(bar->singleStep(), 15);

    const int rowX = tree->visualItemRect(titles[0]).x();
    const int boxX = ctrl.CheckIndicatorRect(titles[0]).x();
    // One step moves the header, the rows and the check boxes 15 pixels together, and column
    // positions in the header and the tree stay in agreement.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(bar->value(), 15);
    EXPECT_EQ(tree->header()->offset(), 15);
    EXPECT_EQ(tree->visualItemRect(titles[0]).x(), rowX - 15);
    EXPECT_EQ(ctrl.CheckIndicatorRect(titles[0]).x(), boxX - 15);
    EXPECT_EQ(tree->header()->sectionViewportPosition(1), tree->columnViewportPosition(1));

    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(tree->header()->offset(), 0);

    // The step survives a new layout of the columns.
    tree->header()->resizeSection(3, 400);
    ctrl.resize(320, 238);
    Settle();
    EXPECT_EQ(bar->singleStep(), 15);
}

// ---- Look ----

// Pixels of the grabbed control inside a check box.
QImage CheckBoxImage(CColumnTreeCtrl& ctrl, QTreeWidgetItem* item) {
    // The box rectangle is mapped from the viewport into the control, the whole control is
    // grabbed, and just that rectangle is cut out.
    const QRect box = ctrl.CheckIndicatorRect(item);
    const QPoint topLeft = ctrl.GetTreeCtrl()->viewport()->mapTo(&ctrl, box.topLeft());
    return ctrl.grab().toImage().copy(QRect(topLeft, box.size()));
}

// Counts pixels whose summed red, green and blue differences from colour are at most tolerance.
int CountNear(const QImage& image, QColor colour, int tolerance = 40) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <=
                tolerance)
                ++n;
        }
    return n;
}

TEST_F(ColumnTreeTest, CheckBoxesShowInEveryStateOnTheDarkRows) {
    const auto& colours = ctrl.GetColours();
    // The root is partly ticked, Title_01 and Title_03 are ticked, and Title_02 is unticked.
    // Title_03 is made current so that its ticked box is drawn on the highlighted row.
    SetStates({kPart, kTick, kUn, kTick});
    ctrl.GetTreeCtrl()->setCurrentItem(titles[2]);  // a ticked box on the highlighted row
    Settle();
    const QImage ticked = CheckBoxImage(ctrl, titles[0]);
    const QImage unticked = CheckBoxImage(ctrl, titles[1]);
    const QImage partial = CheckBoxImage(ctrl, root);
    const QImage selected = CheckBoxImage(ctrl, titles[2]);
    ASSERT_FALSE(ticked.isNull());

    // A ticked or partly ticked box is mostly filled with the highlight colour. An unticked one
    // shows a frame of more pixels than one box width and almost no highlight.
    const int area = ticked.width() * ticked.height();
    EXPECT_GT(CountNear(ticked, colours.highlight), area / 3);
    EXPECT_GT(CountNear(partial, colours.highlight), area / 3);
    EXPECT_GT(CountNear(unticked, colours.checkFrame, 60), ticked.width());
    EXPECT_LT(CountNear(unticked, colours.highlight), area / 10);
    EXPECT_NE(ticked, partial);  // a tick against a dash
    // On the accent-coloured row the box is dark so it stays apart from the row.
    EXPECT_GT(CountNear(selected, colours.highlightedText), area / 3);
}

}  // namespace

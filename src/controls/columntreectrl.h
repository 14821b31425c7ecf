// The column tree: a tree whose rows carry several columns of text under a header, with
// three-state check boxes. The main window lists a disc's titles in one (a root item, one row
// per title with its durations and output name).
//
// The container holds a QTreeWidget (GetTreeCtrl) that does the columns, the header, scrolling
// and elision; callers insert, delete, expand and select items through it. The container adds
// what the title list needs on top:
// - check marks as "state images" (0 no check box, 1 not ticked, 2 partly ticked, 3 ticked),
//   toggled by a click on the check box or the Space key, with the rule below, never by Qt's
//   own user-checkable or auto-tristate logic;
// - a click notification for every click in the rows (nullptr for empty space);
// - a first column that stays at least 100 pixels wide;
// - horizontal scrolling by pixels, 15 per line step;
// - a dark look: full-row selection, column separators and row lines, drawn check boxes.
//
// Toggling an item: not ticked (1) becomes ticked (3), any other state becomes not ticked (1).
// Every descendant with a check box takes the new state. Then, walking up: when all siblings
// with a check box share the new state, the parent takes it and the walk goes on; otherwise
// the parent and every ancestor above it become partly ticked (2). Items without a check box
// are never given one.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

namespace zv::gui {

namespace detail {
class ColumnTreeView;
class ColumnTreeStyle;
}  // namespace detail

class CColumnTreeCtrl : public QWidget {
    Q_OBJECT
  public:
    // State images.
    static constexpr int kNoCheck = 0;
    static constexpr int kUnchecked = 1;
    static constexpr int kPartial = 2;
    static constexpr int kChecked = 3;

    static constexpr int kMinFirstColumnWidth = 100;
    static constexpr int kLineStep = 15;  // pixels per horizontal line step
    static constexpr int kIconSize = 16;

    struct Colours {
        QColor base{0x24, 0x30, 0x42};
        QColor alternateBase{0x27, 0x34, 0x46};
        QColor text{0xe8, 0xed, 0xf3};
        QColor highlight{0x16, 0xb3, 0xa8};
        QColor highlightedText{0x0b, 0x1a, 0x22};
        QColor grid{0x33, 0x41, 0x5a};
        QColor header{0x1c, 0x25, 0x33};
        QColor headerText{0xc9, 0xd4, 0xe2};
        QColor checkFrame{0x9f, 0xb1, 0xc8};  // frame of an unticked box
    };

    explicit CColumnTreeCtrl(QWidget* parent = nullptr);
    ~CColumnTreeCtrl() override;

    // Adds a column before `index` (an index past the end appends) and returns its index, -1
    // for a negative index. The texts of later columns move one place to the right with their
    // header; an item's icon and check box stay in column 0. A width of 0 or less takes the
    // header's default width.
    int InsertColumn(int index, const QString& text, Qt::Alignment align = Qt::AlignLeft,
                     int width = -1);
    // Removes a column; the texts of later columns move one place to the left. An index out
    // of range does nothing.
    void DeleteColumn(int index);
    int ColumnCount() const;
    Qt::Alignment ColumnAlignment(int column) const;

    // The item's text in `column` (column 0 is the item's own text); empty for no item or a
    // column out of range.
    QString GetItemText(QTreeWidgetItem* item, int column) const;
    // The text as the row draws it in the column's current width: cut with an ellipsis on the
    // right when it does not fit.
    QString DisplayedText(QTreeWidgetItem* item, int column) const;

    QTreeWidget* GetTreeCtrl();
    const QTreeWidget* GetTreeCtrl() const;

    // The item under a point of this control's own coordinates, or nullptr.
    QTreeWidgetItem* HitTest(const QPoint& pos) const;
    // The check box of an item in the coordinates of the tree's viewport; empty when the item
    // has no check box or is not laid out (inside a collapsed parent).
    QRect CheckIndicatorRect(QTreeWidgetItem* item) const;

    static int StateImage(const QTreeWidgetItem* item);
    // 1, 2, 3 become Qt's unchecked, partly checked and checked in column 0; 0 removes the
    // check box. Out-of-range values are ignored.
    static void SetStateImage(QTreeWidgetItem* item, int state);

    // Toggles the item by the rule above and emits checkToggled; an item without a check box
    // is left alone.
    void ToggleItem(QTreeWidgetItem* item);

    void SetColours(const Colours& colours);
    const Colours& GetColours() const { return colours_; }

  signals:
    // A mouse click in the rows (left button): the item of the row, nullptr for empty space.
    void itemClicked(QTreeWidgetItem* item);
    // After each toggle, with the toggled item.
    void checkToggled(QTreeWidgetItem* item);

  private:
    friend class detail::ColumnTreeView;

    void OnLeftPress(QTreeWidgetItem* item, bool onCheckBox);
    void OnSectionResized(int logicalIndex, int oldSize, int newSize);
    void SetColumnWidths(const QList<int>& widths);

    detail::ColumnTreeStyle* style_ = nullptr;
    detail::ColumnTreeView* tree_ = nullptr;
    QList<Qt::Alignment> aligns_;
    int columns_ = 0;
    Colours colours_;
};

}  // namespace zv::gui

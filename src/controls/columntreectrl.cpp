/*
 * Builds a multi-column checkable tree: CColumnTreeCtrl wraps an inner QTreeWidget
 * (ColumnTreeView) that draws through a proxy style and a delegate defined here. The wrapper keeps
 * its own column count and alignments. The header stays hidden while there is no column. Check
 * marks live in column 0's CheckStateRole, read and written as kNoCheck..kChecked. ToggleItem sets
 * an item and its descendants, then recomputes its ancestors. Left presses and Space are handled
 * in the inner view, which calls back into the wrapper (OnLeftPress, ToggleItem). The style reads
 * colours through a pointer to the wrapper's colours_, so SetColours reaches the drawing on the
 * next repaint.
 */
#include "controls/columntreectrl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

namespace zv::gui {
namespace {

// The floor the delegate applies to each row's height hint.
constexpr int kMinRowHeight = 22;
// Extra left inset of the cells after the first column, on top of the style's own margin.
constexpr int kCellTextInset = 6;
// Returned as the indicator's width and height, so the layout reserves this square for
// DrawCheckBox.
constexpr int kIndicatorSize = 14;
constexpr int kHeaderTextInset = 6;

// With no widget, the application's style is used.
QStyle* StyleOf(const QWidget* widget) {
    return widget ? widget->style() : QApplication::style();
}

// The text as the style draws it in the option's text rectangle: the style keeps a margin on
// both sides of that rectangle and cuts what does not fit with an ellipsis on the right.
QString ElidedText(const QStyleOptionViewItem& option, const QWidget* widget) {
    // Used both for painting and for DisplayedText, so the text reported is the text painted. For
    // example, a 100-pixel text rectangle with a margin metric of 2 gives a margin of 3 and 94
    // usable pixels.
    QStyle* style = StyleOf(widget);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int width = std::max(0, textRect.width() - 2 * margin);
    return QFontMetrics(option.font).elidedText(option.text, Qt::ElideRight, width);
}

}  // namespace

namespace detail {

// The look of the tree and its header: drawn check boxes that show on the dark rows, flat
// header sections, the selection across the whole row, an inset for the later columns' text.
class ColumnTreeStyle : public QProxyStyle {
  public:
    // colours_ points into the owning control and is not owned here. The control parents this
    // style, so the colours outlive it.
    ColumnTreeStyle(QStyle* base, const CColumnTreeCtrl::Colours* colours)
        : QProxyStyle(base), colours_(colours) {}

    // Only the item-view check indicator is replaced; every other primitive goes to the base
    // style.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorItemViewItemCheck) {
            DrawCheckBox(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // Sections get a flat fill, a line along the bottom and one at the right edge. The empty
        // area right of the last section gets only the bottom line.
        if (element == CE_HeaderSection || element == CE_HeaderEmptyArea) {
            const QRect r = option->rect;
            painter->save();
            painter->fillRect(r, colours_->header);
            painter->setPen(colours_->grid);
            painter->drawLine(r.bottomLeft(), r.bottomRight());
            if (element == CE_HeaderSection) painter->drawLine(r.topRight(), r.bottomRight());
            painter->restore();
            return;
        }
        if (element == CE_HeaderLabel) {
            // Labels keep off the section edges and are cut with an ellipsis.
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
                QStyleOptionHeader padded = *header;
                padded.rect = PadHeaderLabel(header->rect);
                padded.text = header->fontMetrics.elidedText(header->text, Qt::ElideRight,
                                                             padded.rect.width());
                QProxyStyle::drawControl(element, &padded, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kIndicatorSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Returning 1 makes the selection also fill the branch and decoration area, which gives a
        // highlight across the whole row.
        if (hint == SH_ItemView_ShowDecorationSelected) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override {
        QRect r = QProxyStyle::subElementRect(element, option, widget);
        // Only columns after the first get the inset. std::min stops the left edge from passing
        // the right one: with left 100 and right 103, left becomes 103, not 106.
        if (element == SE_ItemViewItemText) {
            const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            if (item && item->index.column() > 0)
                r.setLeft(std::min(r.right(), r.left() + kCellTextInset));
        }
        return r;
    }

  private:
    // Header labels keep off the section edges.
    static QRect PadHeaderLabel(const QRect& r) {
        // Six pixels on the left, three on the right.
        return r.adjusted(kHeaderTextInset, 0, -kHeaderTextInset / 2, 0);
    }

    void DrawCheckBox(const QStyleOption* option, QPainter* painter) const {
        const CColumnTreeCtrl::Colours& c = *colours_;
        const QRect r = option->rect;
        // The smaller side less one: a 14x14 rectangle gives 13. A box of 2 pixels or less is not
        // drawn.
        const qreal side = std::min(r.width(), r.height()) - 1.0;
        if (side <= 2) return;
        const QRectF box(r.x() + (r.width() - side) / 2.0, r.y() + (r.height() - side) / 2.0, side,
                         side);
        const bool selected = option->state & State_Selected;
        // On a highlighted row the box turns dark so it does not melt into the accent.
        const QColor fill = selected ? c.highlightedText : c.highlight;
        const QColor mark = selected ? c.highlight : c.highlightedText;
        const qreal radius = side / 5.0;

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // A disabled item's box is drawn faded.
        if (!(option->state & State_Enabled)) painter->setOpacity(0.45);
        // Checked and partial both get a filled box. Checked draws a tick, partial a horizontal
        // dash.
        if (option->state & (State_On | State_NoChange)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(box, radius, radius);
            // The stroke is at least 1.5 wide and grows with the box: side 13 gives about 1.86.
            QPen pen(mark, std::max(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            if (option->state & State_On) {
                QPainterPath tick;
                tick.moveTo(box.x() + side * 0.24, box.y() + side * 0.52);
                tick.lineTo(box.x() + side * 0.43, box.y() + side * 0.71);
                tick.lineTo(box.x() + side * 0.77, box.y() + side * 0.31);
                painter->drawPath(tick);
            } else {
                const qreal y = box.center().y();
                painter->drawLine(QPointF(box.x() + side * 0.26, y),
                                  QPointF(box.right() - side * 0.26, y));
            }
        } else {
            // Unchecked is an outline only. Insetting by half the pen width keeps the stroke
            // inside the box.
            const qreal pw = 1.4;
            painter->setPen(QPen(selected ? c.highlightedText : c.checkFrame, pw));
            painter->setBrush(selected ? c.highlight.lighter(115) : c.base.darker(125));
            painter->drawRoundedRect(box.adjusted(pw / 2, pw / 2, -pw / 2, -pw / 2), radius,
                                     radius);
        }
        painter->restore();
    }

    const CColumnTreeCtrl::Colours* colours_;
};

// Cells: the column's alignment, vertically centred, cut on the right with an ellipsis, and no
// check toggling of its own (the tree handles clicks on the check box).
class ColumnTreeDelegate : public QStyledItemDelegate {
  public:
    ColumnTreeDelegate(const CColumnTreeCtrl* owner, QObject* parent)
        : QStyledItemDelegate(parent), owner_(owner) {}

    // Exposes the protected initStyleOption so the view's ItemOption builds exactly the option
    // used for painting.
    void Init(QStyleOptionViewItem* option, const QModelIndex& index) const {
        initStyleOption(option, index);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The text is cut here with ElidedText and handed to the style already shortened.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = ElidedText(opt, opt.widget);
        StyleOf(opt.widget)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), kMinRowHeight));
        return size;
    }

    // Returning false means the delegate never toggles a check. The view's mouse handlers own
    // that, so a click on the box toggles once.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&,
                     const QModelIndex&) override {
        return false;
    }

  protected:
    // Horizontal alignment comes from the owner's per-column setting; vertical centring is always
    // added.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = owner_->ColumnAlignment(index.column()) | Qt::AlignVCenter;
        option->textElideMode = Qt::ElideRight;
    }

  private:
    const CColumnTreeCtrl* owner_;
};

// The inner tree: check-box clicks and Space handled here, the click notification, a line
// step of 15 pixels, column separators and a line under each row.
class ColumnTreeView : public QTreeWidget {
  public:
    explicit ColumnTreeView(CColumnTreeCtrl* owner)
        : QTreeWidget(owner), owner_(owner), delegate_(new ColumnTreeDelegate(owner, this)) {
        setItemDelegate(delegate_);
    }

    // Gives an empty rectangle for an item without a check box or with no laid-out cell.
    // contains() is then false, so no press counts as hitting a box. Coordinates are the
    // viewport's, taken from column 0.
    QRect CheckRect(QTreeWidgetItem* item) const {
        if (!item || CColumnTreeCtrl::StateImage(item) == CColumnTreeCtrl::kNoCheck) return {};
        QStyleOptionViewItem option;
        if (!ItemOption(item, 0, &option)) return {};
        return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    }

    QString DisplayedText(QTreeWidgetItem* item, int column) const {
        QStyleOptionViewItem option;
        // When the cell is not laid out, the unelided text is returned.
        if (!ItemOption(item, column, &option)) return item ? item->text(column) : QString();
        return ElidedText(option, this);
    }

    // The item of the row at a viewport point, wherever on the row (selection covers the
    // whole row, also right of the last column).
    QTreeWidgetItem* RowItemAt(const QPoint& pos) const {
        // itemAt finds nothing right of the last column, so it retries at the first visible
        // section's x on the same y.
        if (QTreeWidgetItem* item = itemAt(pos)) return item;
        if (header()->count() == 0) return nullptr;
        const int first = header()->logicalIndex(0);
        return itemAt(QPoint(header()->sectionViewportPosition(first), pos.y()));
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Cleared on every press so a stale flag from an earlier gesture cannot swallow events.
        ownPress_ = false;
        if (event->button() != Qt::LeftButton) {
            QTreeWidget::mousePressEvent(event);
            return;
        }
        const QPoint pos = event->position().toPoint();
        QTreeWidgetItem* item = RowItemAt(pos);
        const bool onCheckBox = item && CheckRect(item).contains(pos);
        // Three cases skip the base handler: no row at all (empty space, so the selection stays),
        // the check box, and the row past the last column. The base handler would otherwise select
        // or start a drag.
        if (!item || onCheckBox || !indexAt(pos).isValid()) {
            // Handled here alone: empty space keeps the selection, the check box and the row
            // past the last column select the item.
            ownPress_ = true;
            setFocus(Qt::MouseFocusReason);
            if (item) setCurrentItem(item);
            event->accept();
        } else {
            QTreeWidget::mousePressEvent(event);
        }
        // Called for every left press, including one with a null item, so itemClicked also reports
        // clicks on empty space.
        owner_->OnLeftPress(item, onCheckBox);
    }

    // Moves during a press this view handled itself are swallowed, so the base class never sees
    // half a gesture.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (ownPress_ && (event->buttons() & Qt::LeftButton)) {
            event->accept();
            return;
        }
        QTreeWidget::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (ownPress_ && event->button() == Qt::LeftButton) {
            ownPress_ = false;
            event->accept();
            return;
        }
        QTreeWidget::mouseReleaseEvent(event);
    }

    // Clicking the check box twice quickly produces a press, then a double click; catching the
    // double click here keeps the box from toggling a third time.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // A double click only selects: on the check box it neither toggles again nor expands.
        const QPoint pos = event->position().toPoint();
        QTreeWidgetItem* item = RowItemAt(pos);
        if (event->button() == Qt::LeftButton &&
            (!item || CheckRect(item).contains(pos) || !indexAt(pos).isValid())) {
            // Set so the release that follows is swallowed too.
            ownPress_ = true;
            if (item) setCurrentItem(item);
            event->accept();
            return;
        }
        QTreeWidget::mouseDoubleClickEvent(event);
    }

    // Space toggles only when the current item shows a check box; otherwise the key goes to the
    // default handling.
    void keyPressEvent(QKeyEvent* event) override {
        QTreeWidgetItem* item = currentItem();
        if (event->key() == Qt::Key_Space && item &&
            CColumnTreeCtrl::StateImage(item) != CColumnTreeCtrl::kNoCheck) {
            owner_->ToggleItem(item);
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

    // The base call resets the horizontal step, so kLineStep is applied again after it.
    void updateGeometries() override {
        QTreeWidget::updateGeometries();
        horizontalScrollBar()->setSingleStep(CColumnTreeCtrl::kLineStep);
    }

    // After the base paint, a vertical line is drawn at the right edge of each visible section, in
    // visual order. A line then runs under the row from the first visible section's left to the
    // furthest right edge. right stays -1 until a section is seen. With sections at 0 (width 100)
    // and 100 (width 50), the lines fall at x 99 and 149, and the bottom line runs from 0 to 149.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override {
        QTreeWidget::drawRow(painter, option, index);
        const QHeaderView* h = header();
        int left = 0;
        int right = -1;
        painter->save();
        painter->setPen(owner_->GetColours().grid);
        for (int visual = 0; visual < h->count(); ++visual) {
            const int logical = h->logicalIndex(visual);
            if (h->isSectionHidden(logical)) continue;
            const int start = h->sectionViewportPosition(logical);
            const int x = start + h->sectionSize(logical) - 1;
            if (right < 0) left = start;
            right = std::max(right, x);
            painter->drawLine(x, option.rect.top(), x, option.rect.bottom());
        }
        if (right >= 0) painter->drawLine(left, option.rect.bottom(), right, option.rect.bottom());
        painter->restore();
    }

  private:
    // The style option the delegate paints the cell with; false when the cell is not laid out.
    bool ItemOption(QTreeWidgetItem* item, int column, QStyleOptionViewItem* option) const {
        // Fails for a null item, a bad index, or a cell with an empty visual rectangle.
        if (!item) return false;
        const QModelIndex index = indexFromItem(item, column);
        if (!index.isValid()) return false;
        const QRect rect = visualRect(index);
        if (!rect.isValid()) return false;
        initViewItemOption(option);
        option->rect = rect;
        delegate_->Init(option, index);
        return true;
    }

    CColumnTreeCtrl* owner_;
    ColumnTreeDelegate* delegate_;
    bool ownPress_ = false;
};

}  // namespace detail

CColumnTreeCtrl::CColumnTreeCtrl(QWidget* parent) : QWidget(parent) {
    // The Fusion base goes to the proxy style, which takes ownership of it. The proxy is parented
    // to this control.
    QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
    style_ = new detail::ColumnTreeStyle(base, &colours_);
    style_->setParent(this);

    tree_ = new detail::ColumnTreeView(this);
    // The tree, its header and both scroll bars are each given the style one by one.
    tree_->setStyle(style_);
    tree_->header()->setStyle(style_);
    tree_->horizontalScrollBar()->setStyle(style_);
    tree_->verticalScrollBar()->setStyle(style_);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    tree_->setAlternatingRowColors(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setAllColumnsShowFocus(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setTextElideMode(Qt::ElideRight);
    tree_->setIconSize(QSize(kIconSize, kIconSize));
    tree_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->horizontalScrollBar()->setSingleStep(kLineStep);

    QHeaderView* header = tree_->header();
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Column 0 of the header starts with no text. The header stays hidden until InsertColumn adds
    // a column.
    tree_->headerItem()->setText(0, QString());
    header->setVisible(false);
    // Lets OnSectionResized hold the first column at its minimum width.
    connect(header, &QHeaderView::sectionResized, this, &CColumnTreeCtrl::OnSectionResized);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tree_);
    setFocusProxy(tree_);
    setAutoFillBackground(true);
    // Runs after tree_ exists, because SetColours repaints the tree. It pushes the default colours
    // into both palettes.
    SetColours(colours_);
}

CColumnTreeCtrl::~CColumnTreeCtrl() {
    // The tree and header use the style: let them go before it.
    delete tree_;
    tree_ = nullptr;
}

// A negative index is rejected with -1. A larger one is clamped, so it appends. The widths are
// read before the column count changes, and cell texts are shifted by hand. For example, with
// columns A,B, inserting X at 1 gives A,X,B; each item's text at 1 moves to 2, and column 1 starts
// empty. Only the text moves.
int CColumnTreeCtrl::InsertColumn(int index, const QString& text, Qt::Alignment align, int width) {
    if (index < 0) return -1;
    index = std::min(index, columns_);
    QHeaderView* header = tree_->header();
    QList<int> widths;
    for (int c = 0; c < columns_; ++c)
        widths.append(header->sectionSize(c));
    // A width of 0 or less takes the header's default section size.
    widths.insert(index, width > 0 ? width : header->defaultSectionSize());
    // Only the horizontal bits are stored; vertical centring is added wherever the alignment is
    // used.
    aligns_.insert(index, align & Qt::AlignHorizontal_Mask);

    const int count = columns_ + 1;
    tree_->setColumnCount(count);
    QTreeWidgetItem* head = tree_->headerItem();
    for (int c = count - 1; c > index; --c)
        head->setText(c, head->text(c - 1));
    head->setText(index, text);
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        for (int c = count - 1; c > index; --c)
            (*it)->setText(c, (*it)->text(c - 1));
        (*it)->setText(index, QString());
    }
    columns_ = count;
    // Alignments are reapplied to every column because the indices after the insertion point have
    // shifted.
    for (int c = 0; c < columns_; ++c)
        head->setTextAlignment(c, aligns_[c] | Qt::AlignVCenter);
    header->setVisible(true);
    // The saved widths are set again so each width follows its column to the new position.
    SetColumnWidths(widths);
    return index;
}

void CColumnTreeCtrl::DeleteColumn(int index) {
    // An index out of range does nothing. Texts after the deleted column move one place left, and
    // the last column is blanked.
    if (index < 0 || index >= columns_) return;
    QHeaderView* header = tree_->header();
    QList<int> widths;
    for (int c = 0; c < columns_; ++c)
        widths.append(header->sectionSize(c));
    widths.removeAt(index);
    aligns_.removeAt(index);

    const int last = columns_ - 1;
    QTreeWidgetItem* head = tree_->headerItem();
    for (int c = index; c < last; ++c)
        head->setText(c, head->text(c + 1));
    head->setText(last, QString());
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        for (int c = index; c < last; ++c)
            (*it)->setText(c, (*it)->text(c + 1));
        (*it)->setText(last, QString());
    }
    columns_ = last;
    // The tree keeps one column for the items' own text when the header has none.
    tree_->setColumnCount(std::max(columns_, 1));
    for (int c = 0; c < columns_; ++c)
        head->setTextAlignment(c, aligns_[c] | Qt::AlignVCenter);
    // The header hides again once the last column is gone.
    header->setVisible(columns_ > 0);
    SetColumnWidths(widths);
}

int CColumnTreeCtrl::ColumnCount() const {
    return columns_;
}

Qt::Alignment CColumnTreeCtrl::ColumnAlignment(int column) const {
    // An unknown column counts as left-aligned.
    if (column < 0 || column >= aligns_.size()) return Qt::AlignLeft;
    return aligns_[column];
}

QString CColumnTreeCtrl::GetItemText(QTreeWidgetItem* item, int column) const {
    // With no columns, column 0 stays readable, because the tree keeps one column for the items'
    // text.
    if (!item || column < 0 || column >= std::max(columns_, 1)) return {};
    return item->text(column);
}

QString CColumnTreeCtrl::DisplayedText(QTreeWidgetItem* item, int column) const {
    if (!item || column < 0 || column >= std::max(columns_, 1)) return {};
    return tree_->DisplayedText(item, column);
}

QTreeWidget* CColumnTreeCtrl::GetTreeCtrl() {
    return tree_;
}
const QTreeWidget* CColumnTreeCtrl::GetTreeCtrl() const {
    return tree_;
}

// pos is in this control's coordinates. A point outside the viewport, such as on the header, gives
// null.
QTreeWidgetItem* CColumnTreeCtrl::HitTest(const QPoint& pos) const {
    const QPoint inViewport = tree_->viewport()->mapFrom(this, pos);
    if (!tree_->viewport()->rect().contains(inViewport)) return nullptr;
    return tree_->RowItemAt(inViewport);
}

QRect CColumnTreeCtrl::CheckIndicatorRect(QTreeWidgetItem* item) const {
    return tree_->CheckRect(item);
}

// An item with no CheckStateRole value has no check box.
int CColumnTreeCtrl::StateImage(const QTreeWidgetItem* item) {
    if (!item) return kNoCheck;
    const QVariant value = item->data(0, Qt::CheckStateRole);
    if (!value.isValid()) return kNoCheck;
    switch (value.value<Qt::CheckState>()) {
        case Qt::Unchecked:
            return kUnchecked;
        case Qt::PartiallyChecked:
            return kPartial;
        case Qt::Checked:
            return kChecked;
    }
    return kNoCheck;
}

void CColumnTreeCtrl::SetStateImage(QTreeWidgetItem* item, int state) {
    // States outside kNoCheck..kChecked are ignored. kNoCheck clears the role, which removes the
    // box.
    if (!item || state < kNoCheck || state > kChecked) return;
    // With auto-tristate Qt would derive a parent's mark from its children and push marks
    // down by its own rules; the marks here are kept as set.
    if (item->flags() & Qt::ItemIsAutoTristate)
        item->setFlags(item->flags() & ~Qt::ItemIsAutoTristate);
    switch (state) {
        case kNoCheck:
            item->setData(0, Qt::CheckStateRole, QVariant());
            break;
        case kUnchecked:
            item->setCheckState(0, Qt::Unchecked);
            break;
        case kPartial:
            item->setCheckState(0, Qt::PartiallyChecked);
            break;
        case kChecked:
            item->setCheckState(0, Qt::Checked);
            break;
    }
}

namespace {

// Visits every descendant. An item without a box gets no mark, but its own children are still
// visited.
void SetDescendants(QTreeWidgetItem* item, int state) {
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (CColumnTreeCtrl::StateImage(child) != CColumnTreeCtrl::kNoCheck)
            CColumnTreeCtrl::SetStateImage(child, state);
        SetDescendants(child, state);
    }
}

// Sets a mark where the item shows one; an item without a check box keeps none.
void SetIfChecked(QTreeWidgetItem* item, int state) {
    if (CColumnTreeCtrl::StateImage(item) != CColumnTreeCtrl::kNoCheck)
        CColumnTreeCtrl::SetStateImage(item, state);
}

}  // namespace

// Unchecked becomes checked; checked and partial become unchecked. Going up the tree, a parent
// whose checkable children all share the new state takes that state, and the walk continues. The
// first parent with a mixed child makes itself and all its ancestors partial, and the walk stops.
// For example, toggling B to checked while its sibling A is unchecked makes their parent and every
// ancestor above it partial.
void CColumnTreeCtrl::ToggleItem(QTreeWidgetItem* item) {
    const int current = StateImage(item);
    if (current == kNoCheck) return;
    const int state = current == kUnchecked ? kChecked : kUnchecked;
    SetStateImage(item, state);
    SetDescendants(item, state);

    QTreeWidgetItem* child = item;
    while (QTreeWidgetItem* parent = child->parent()) {
        bool shared = true;
        for (int i = 0; i < parent->childCount() && shared; ++i) {
            const int sibling = StateImage(parent->child(i));
            shared = sibling == kNoCheck || sibling == state;
        }
        if (!shared) {
            for (QTreeWidgetItem* up = parent; up; up = up->parent())
                SetIfChecked(up, kPartial);
            break;
        }
        SetIfChecked(parent, state);
        child = parent;
    }
    // Emitted only after every mark is set, so receivers see the final state.
    emit checkToggled(item);
}

void CColumnTreeCtrl::SetColours(const Colours& colours) {
    // The style reads colours_ through its pointer, so this assignment alone changes the check
    // boxes, the header and the grid. Header colours map to Window and Button, and the grid colour
    // maps to the frame shades.
    colours_ = colours;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, colours.base);
    pal.setColor(QPalette::AlternateBase, colours.alternateBase);
    pal.setColor(QPalette::Text, colours.text);
    pal.setColor(QPalette::WindowText, colours.text);
    pal.setColor(QPalette::Highlight, colours.highlight);
    pal.setColor(QPalette::HighlightedText, colours.highlightedText);
    pal.setColor(QPalette::Window, colours.header);
    pal.setColor(QPalette::Button, colours.header);
    pal.setColor(QPalette::ButtonText, colours.headerText);
    pal.setColor(QPalette::Light, colours.grid.lighter(130));
    pal.setColor(QPalette::Midlight, colours.grid);
    pal.setColor(QPalette::Mid, colours.grid);
    pal.setColor(QPalette::Dark, colours.header.darker(130));
    pal.setColor(QPalette::Shadow, colours.header.darker(200));
    QColor dimmed = colours.text;
    dimmed.setAlphaF(0.45f);
    // Disabled text is the normal text colour at 45% opacity.
    pal.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    setPalette(pal);
    // The tree gets the palette directly, and both viewports repaint so the change shows at once.
    tree_->setPalette(pal);
    tree_->viewport()->update();
    tree_->header()->viewport()->update();
}

void CColumnTreeCtrl::OnLeftPress(QTreeWidgetItem* item, bool onCheckBox) {
    // The toggle comes before itemClicked, so receivers already see the new mark. item may be
    // null.
    if (onCheckBox) ToggleItem(item);
    emit itemClicked(item);
}

void CColumnTreeCtrl::OnSectionResized(int logicalIndex, int /*oldSize*/, int newSize) {
    // Only applies while real columns exist. The resizeSection call emits sectionResized again,
    // now at the minimum, which then passes the check.
    if (logicalIndex == 0 && columns_ > 0 && newSize < kMinFirstColumnWidth)
        tree_->header()->resizeSection(0, kMinFirstColumnWidth);
}

void CColumnTreeCtrl::SetColumnWidths(const QList<int>& widths) {
    QHeaderView* header = tree_->header();
    // Widths beyond the header's section count are ignored.
    for (int c = 0; c < widths.size() && c < header->count(); ++c)
        header->resizeSection(c, widths[c]);
}

}  // namespace zv::gui

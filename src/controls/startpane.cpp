/*
 * Draws and drives the profile pop-up over a StartPaneModel, which owns the categories, pages and
 * selection; the pane adds geometry, painting, hover and input. Every rectangle comes from the
 * model's fixed row heights and the pane's current size, and ItemAt maps a point back through the
 * same arithmetic, so painting and hit testing agree. Hovering a category other than the shown one
 * arms a short timer that switches the right column to it; a click switches at once. Popup marks
 * the pane open, and hideEvent emits closed() once per opening however the pane went away.
 */
#include "controls/startpane.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "controls/desktopservices.h"
#include "controls/skin.h"

namespace zv::gui {
namespace {

using M = StartPaneModel;

// Drawn only when linkUrl_ passes IsWebAddress; its width in LinkFont sets the clickable width.
const QString kLinkText = QStringLiteral("Get More Format Online");
const QString kPrevText = QStringLiteral("< Prev");
const QString kNextText = QStringLiteral("Next >");

// Icon sides in pixels; each image is scaled into its square whatever the file's size.
constexpr int kCategoryIcon = 24;
constexpr int kProfileIcon = 32;
constexpr int kPadding = 6;
// The footer images carry "< Prev" and "Next >" themselves, drawn active or grey by state, at
// these places from the pane's right edge; the pane writes the page number to their left.
constexpr int kNextFromRight = 59;  // x 503..557 of a 562 px pane
constexpr int kNextWidth = 55;
constexpr int kPrevFromRight = 116;  // x 446..501
constexpr int kPrevWidth = 56;
constexpr int kPageFromRight = 182;  // x 380..439
constexpr int kPageWidth = 60;

// A colour of the palette's accent, faded to `alpha`: hover and selection fills that stay
// quiet on any theme.
QColor Accent(const QPalette& palette, int alpha) {
    QColor c = palette.color(QPalette::Highlight);
    c.setAlpha(alpha);
    return c;
}

// Draws `image` scaled into a square of `side` centred vertically in `row`, at `x`.
void DrawIcon(QPainter& p, const QImage& image, int x, const QRect& row, int side) {
    if (image.isNull()) return;
    // Example: a 48 px row with top 96 and side 32 puts the icon's top at 96 + (48 - 32) / 2 =
    // 104.
    const QRect target(x, row.top() + (row.height() - side) / 2, side, side);
    p.drawImage(target, image);
}

}  // namespace

CStartPane::CStartPane(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), hoverTimer_(new QTimer(this)) {
    // Mouse tracking delivers moves with no button held to mouseMoveEvent, which hover depends on.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
    // Sized here and again in Popup, since categories and profiles may be added in between.
    resize(model_.PaneSize());
    hoverTimer_->setSingleShot(true);
    hoverTimer_->setInterval(kHoverDelayMs);
    connect(hoverTimer_, &QTimer::timeout, this, &CStartPane::ShowHoveredCategory);
}

void CStartPane::SetLinkUrl(const QString& url) {
    linkUrl_ = url;
    update();
}

const QImage& CStartPane::Image(const QString& name) {
    auto it = images_.find(name);
    // A missing file is cached as a null image too, so it is not searched for again on every
    // paint.
    if (it == images_.end()) it = images_.insert(name, LoadSkinImage(name.toStdString()));
    return *it;
}

void CStartPane::Popup(QPoint globalTopLeft) {
    // The model picks the category to show before the size is read, and hover and its timer are
    // reset so nothing from the last opening carries over.
    model_.ShowForOpening();
    hover_ = {};
    hoverTimer_->stop();
    const QSize size = model_.PaneSize();
    resize(size);
    QScreen* screen = QGuiApplication::screenAt(globalTopLeft);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // Without any screen the pane goes at the anchor unmoved.
    move(available.isValid() ? PlacePane(globalTopLeft, size, available) : globalTopLeft);
    // open_ lets hideEvent tell the close of this opening apart from other hides.
    open_ = true;
    show();
    update();
}

// ---- Geometry ---------------------------------------------------------------------------------

QRect CStartPane::FooterRect() const {
    // The footer spans the full width at the bottom, so the lists above it get height() minus
    // kFooterHeight.
    return QRect(0, height() - M::kFooterHeight, width(), M::kFooterHeight);
}

QRect CStartPane::CategoryRect(int index) const {
    if (index < 0 || index >= model_.CategoryCount()) return {};
    // Categories stack from the top, one per kLeftItemHeight, so index 2 starts at y = 2 *
    // kLeftItemHeight.
    return QRect(0, index * M::kLeftItemHeight, M::kLeftWidth, M::kLeftItemHeight);
}

QRect CStartPane::ProfileRect(int row) const {
    // Takes a row on the shown page, not a command id; rows past the page's length get no
    // rectangle.
    if (row < 0 || row >= static_cast<int>(model_.ShownPage().size())) return {};
    return QRect(M::kLeftWidth, row * M::kRightItemHeight, width() - M::kLeftWidth,
                 M::kRightItemHeight);
}

QRect CStartPane::NextRect() const {
    const QRect footer = FooterRect();
    return QRect(footer.width() - kNextFromRight, footer.top(), kNextWidth, footer.height());
}

QRect CStartPane::PrevRect() const {
    const QRect footer = FooterRect();
    return QRect(footer.width() - kPrevFromRight, footer.top(), kPrevWidth, footer.height());
}

QFont CStartPane::LinkFont() const {
    QFont f = font();
    f.setUnderline(true);
    return f;
}

QRect CStartPane::LinkRect() const {
    // An address rejected by IsWebAddress gives an empty rectangle, which both hides the link in
    // PaintFooter and keeps ItemAt from finding it.
    if (!IsWebAddress(QUrl(linkUrl_))) return {};
    const QFontMetrics fm(LinkFont());
    const QRect footer = FooterRect();
    // As wide as the text's advance in the underlined font, so only the drawn words are clickable,
    // starting two paddings in from the left.
    return QRect(footer.left() + 2 * kPadding, footer.top(), fm.horizontalAdvance(kLinkText),
                 footer.height());
}

CStartPane::Hit CStartPane::ItemAt(QPoint pos) const {
    if (!rect().contains(pos)) return {};
    if (FooterRect().contains(pos)) {
        // The link is tested first, then Prev and Next only while the model has that page, so an
        // inactive button's place counts as bare footer.
        if (LinkRect().contains(pos)) return {HitKind::kLink, -1};
        if (model_.HasPrevPage() && PrevRect().contains(pos)) return {HitKind::kPrev, -1};
        if (model_.HasNextPage() && NextRect().contains(pos)) return {HitKind::kNext, -1};
        return {};
    }
    // Left of kLeftWidth is the category column; the row is y divided by the row height, and rows
    // past the last category hit nothing.
    if (pos.x() < M::kLeftWidth) {
        const int index = pos.y() / M::kLeftItemHeight;
        if (index < model_.CategoryCount()) return {HitKind::kCategory, index};
        return {};
    }
    // Rows past the shown page's length, such as the empty tail of a last page, hit nothing.
    const int row = pos.y() / M::kRightItemHeight;
    if (row < static_cast<int>(model_.ShownPage().size())) return {HitKind::kProfile, row};
    return {};
}

// ---- Painting ---------------------------------------------------------------------------------

void CStartPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Base fills the whole pane first; the category column then repaints in Window, and the shown
    // category returns to Base so it reads as part of the right side.
    p.fillRect(rect(), palette().color(QPalette::Base));
    PaintCategories(p);
    PaintProfiles(p);
    PaintFooter(p);
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    // The frame comes last, one pixel inside the right and bottom edges, so no fill covers it.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CStartPane::PaintCategories(QPainter& p) {
    const QRect column(0, 0, M::kLeftWidth, height() - M::kFooterHeight);
    p.fillRect(column, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Midlight));
    p.drawLine(column.topRight(), column.bottomRight());

    // -1 when the shown category is not found, so no row gets the marking.
    const int shownIndex = model_.CategoryIndex(model_.ShownCategory());
    for (int i = 0; i < model_.CategoryCount(); ++i) {
        const SPItem& item = model_.CategoryAt(i);
        const QRect r = CategoryRect(i);
        if (i == shownIndex) {
            // The shown category joins the right column: its background and an accent bar.
            p.fillRect(r, palette().color(QPalette::Base));
            p.fillRect(QRect(r.left(), r.top() + 3, 3, r.height() - 6), Accent(palette(), 220));
        }
        if (hover_.kind == HitKind::kCategory && hover_.index == i)
            p.fillRect(r.adjusted(0, 1, 0, -1), Accent(palette(), 40));
        DrawIcon(p, Image(item.image), r.left() + kPadding, r, kCategoryIcon);
        // The text starts after the icon and a padding on each side, and is elided to the width
        // that remains.
        const QRect textRect = r.adjusted(kPadding + kCategoryIcon + kPadding, 0, -kPadding, 0);
        QFont f = font();
        // The shown row is bold, and the text is elided with the same font's metrics, so the bold
        // text still fits.
        f.setBold(i == shownIndex);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        const QString text =
            QFontMetrics(f).elidedText(item.text, Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

void CStartPane::PaintProfiles(QPainter& p) {
    const std::span<const SPItem> page = model_.ShownPage();
    const QFont normal = font();
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics normalMetrics(normal);
    const QFontMetrics boldMetrics(bold);
    for (int row = 0; row < static_cast<int>(page.size()); ++row) {
        const SPItem& item = page[row];
        const QRect r = ProfileRect(row);
        const QRect band = r.adjusted(3, 2, -3, -2);
        // A row is current only when both its category and its command match the selection, so the
        // same command id under another category is not marked.
        const bool current =
            item.parentId == model_.CurrentCategory() && item.id == model_.CurrentCommand();
        const bool hovered = hover_.kind == HitKind::kProfile && hover_.index == row;
        if (current || hovered) {
            p.setRenderHint(QPainter::Antialiasing, true);
            // A current row gets an accent outline and a grey fill, a hovered row a faint accent
            // fill with no outline; a row that is both takes a stronger accent fill.
            p.setPen(current ? QPen(Accent(palette(), 140), 1) : Qt::NoPen);
            p.setBrush(current ? QColor(158, 158, 158, 60) : Accent(palette(), 36));
            if (current && hovered) p.setBrush(Accent(palette(), 50));
            // The half-pixel inset puts the 1 px antialiased outline on whole pixels.
            p.drawRoundedRect(QRectF(band).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.setRenderHint(QPainter::Antialiasing, false);
        }
        DrawIcon(p, Image(item.image), r.left() + 2 * kPadding, r, kProfileIcon);
        // Text starts after two paddings, the icon, and two more paddings.
        const int textLeft = r.left() + 2 * kPadding + kProfileIcon + 2 * kPadding;
        const int textWidth = r.right() - kPadding - textLeft;
        const int lineGap = 2;
        const int block = boldMetrics.height() + lineGap + normalMetrics.height();
        // Title and description are centred as one block: bold line height, a 2 px gap, then plain
        // line height.
        const int top = r.top() + (r.height() - block) / 2;
        p.setPen(palette().color(QPalette::Text));
        p.setFont(bold);
        p.drawText(QRect(textLeft, top, textWidth, boldMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   boldMetrics.elidedText(item.Title(), Qt::ElideRight, textWidth));
        p.setFont(normal);
        // The description uses the placeholder colour, a step quieter than the title.
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(QRect(textLeft, top + boldMetrics.height() + lineGap, textWidth,
                         normalMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   normalMetrics.elidedText(item.Description(), Qt::ElideRight, textWidth));
    }
}

void CStartPane::PaintFooter(QPainter& p) {
    const QRect footer = FooterRect();
    // The image is chosen by page state, so it already shows Prev and Next as active or grey; it
    // is stretched to the footer rectangle.
    const QImage& image = Image(model_.FooterImage());
    if (!image.isNull()) {
        p.drawImage(footer, image);
    } else {
        // The images carry it; without them, the two-tone line between lists and footer.
        p.fillRect(footer, palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(footer.topLeft(), footer.topRight());
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(footer.topLeft() + QPoint(0, 1), footer.topRight() + QPoint(0, 1));
    }

    if (const QRect link = LinkRect(); !link.isEmpty()) {
        p.setFont(LinkFont());
        p.setPen(palette().color(QPalette::Link));
        p.drawText(link, Qt::AlignLeft | Qt::AlignVCenter, kLinkText);
    }

    const QString pageText = model_.PageText();
    // PageText is empty only when the shown category is not found, and then neither the page
    // number nor the drawn Prev and Next appear.
    if (pageText.isEmpty()) return;
    p.setFont(font());
    const QColor active = palette().color(QPalette::WindowText);
    p.setPen(active);
    p.drawText(QRect(footer.width() - kPageFromRight, footer.top(), kPageWidth, footer.height()),
               Qt::AlignCenter, pageText);
    // With an image, Prev and Next are already part of it.
    if (!image.isNull()) return;
    // Without its image the footer writes Prev and Next itself.
    const QColor inactive = palette().color(QPalette::Disabled, QPalette::WindowText);
    p.setPen(model_.HasPrevPage() ? active : inactive);
    p.drawText(PrevRect(), Qt::AlignCenter, kPrevText);
    p.setPen(model_.HasNextPage() ? active : inactive);
    p.drawText(NextRect(), Qt::AlignCenter, kNextText);
}

// ---- Input ------------------------------------------------------------------------------------

void CStartPane::SetHover(const Hit& hit) {
    // Further moves over the same item change nothing, so the timer is not restarted and the delay
    // runs from entering the item.
    const bool changed = hit.kind != hover_.kind || hit.index != hover_.index;
    if (!changed) return;
    hover_ = hit;
    const bool hand =
        hit.kind == HitKind::kLink || hit.kind == HitKind::kPrev || hit.kind == HitKind::kNext;
    // A pointing hand only over the link, Prev and Next; categories and profiles keep the normal
    // cursor.
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    hoverTimer_->stop();
    // The switch timer runs only over a category that is not already shown; any other hover,
    // including none, leaves it stopped.
    if (hit.kind == HitKind::kCategory && model_.CategoryAt(hit.index).id != model_.ShownCategory())
        hoverTimer_->start();
    update();
}

void CStartPane::ShowHoveredCategory() {
    // Checked again at timeout, since the categories may have changed during the delay.
    if (hover_.kind != HitKind::kCategory || hover_.index >= model_.CategoryCount()) return;
    model_.ShowCategory(model_.CategoryAt(hover_.index).id);
    update();
}

void CStartPane::mouseMoveEvent(QMouseEvent* event) {
    SetHover(ItemAt(event->position().toPoint()));
    event->accept();
}

void CStartPane::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // A pop-up also receives presses outside itself; a press inside does nothing here, and the
    // action waits for the release.
    if (rect().contains(event->position().toPoint())) return;
    // A press on the button that opened the pane only closes it: the press is not replayed to
    // the button, which would open the pane again.
    if (QWidget* owner = parentWidget();
        owner != nullptr &&
        owner->rect().contains(owner->mapFromGlobal(event->globalPosition()).toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    close();
}

void CStartPane::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    // A release outside closes as well, such as after a press inside that was dragged out.
    if (!rect().contains(pos)) {
        close();
        return;
    }
    const Hit hit = ItemAt(pos);
    switch (hit.kind) {
        case HitKind::kLink:
            Desktop().OpenUrl(QUrl(linkUrl_));
            return;
        case HitKind::kPrev:
            model_.PrevPage();
            // Hover is cleared after a page turn because a different item now lies under the
            // pointer, or the button may have turned inactive.
            SetHover({});
            update();
            return;
        case HitKind::kNext:
            model_.NextPage();
            SetHover({});
            update();
            return;
        case HitKind::kCategory:
            hoverTimer_->stop();
            // A click shows the category at once, without the hover delay.
            model_.ShowCategory(model_.CategoryAt(hit.index).id);
            update();
            return;
        case HitKind::kProfile: {
            // Copied out of the page before the model and the pane change state.
            const SPItem item = model_.ShownPage()[hit.index];
            // Selecting also moves that category's remembered page to the one holding the profile.
            model_.SelectProfile(item.parentId, item.id);
            // Closed before the owner hears of the choice, so that whatever it shows in
            // answer is not stacked under a pop-up that still holds the mouse.
            close();
            // Carries only the command id; its category is the model's CurrentCategory().
            emit commandChosen(item.id);
            return;
        }
        case HitKind::kNone:
            // An empty part of the lists closes the pane; the footer's bare areas do not.
            if (!FooterRect().contains(pos)) close();
            return;
    }
}

void CStartPane::leaveEvent(QEvent* event) {
    // Leaving the pane clears hover, which also stops a pending category switch.
    SetHover({});
    QWidget::leaveEvent(event);
}

void CStartPane::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CStartPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the first hide after a Popup resets state and emits closed(); other hides pass through.
    if (!open_) return;
    open_ = false;
    hoverTimer_->stop();
    hover_ = {};
    unsetCursor();
    emit closed();
}

bool CStartPane::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The whole text of a profile whose title or description had to be cut.
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = ItemAt(help->pos());
        if (hit.kind == HitKind::kProfile) {
            const SPItem& item = model_.ShownPage()[hit.index];
            // Held only while the pointer stays within that row's rectangle.
            QToolTip::showText(help->globalPos(),
                               item.Title() + QLatin1Char('\n') + item.Description(), this,
                               ProfileRect(hit.index));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        // Taken as handled either way; away from a profile the text is hidden so an earlier
        // profile's tip does not linger.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace zv::gui

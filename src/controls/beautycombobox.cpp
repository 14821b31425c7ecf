/*
 * Shows the current profile of a chooser pane in a button and opens that pane on a click. The box
 * creates one CStartPane, and the category, profile and footer setup calls pass straight to that
 * pane's model. Because the current profile lives in that model, the box and the pane always read
 * the same position. When a pick is made in the pane, the box first refreshes its text and tool
 * tip, then re-emits the command. When the pane closes, the box clears its pressed look.
 * FillFromChooserTable fills a box from the program's chooser table.
 */
#include "controls/beautycombobox.h"

#include <QPainter>
#include <QPainterPath>

#include "controls/skin.h"
#include "profiles/choosertable.h"
#include "profiles/profilesettings.h"

namespace zv::gui {
namespace {

// Inset around the icon, and the gap between the icon and the text.
constexpr int kMargin = 2;
// Room kept free at the right for the face's drop-down arrow.
constexpr int kArrowRoom = 26;

// The style hint lets Qt fall back to some sans-serif family when the named one is not installed.
QFont BoxFont() {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(BeautyCombobox::kTextPointSize);
    return f;
}

// Wide table strings reach Qt by way of UTF-8.
QString FromWide(std::wstring_view text) {
    return QString::fromStdString(ToUtf8(text));
}

}  // namespace

// The commandChosen handler calls CurrentChanged before re-emitting, so receivers of this box's
// signal already see the new text and tool tip.
BeautyCombobox::BeautyCombobox(QWidget* parent) : QAbstractButton(parent), pane_(nullptr) {
    pane_ = new CStartPane(this);
    setFont(BoxFont());
    connect(this, &QAbstractButton::clicked, this, &BeautyCombobox::OpenPane);
    connect(pane_, &CStartPane::commandChosen, this, [this](int commandId) {
        CurrentChanged();
        emit commandChosen(commandId);
    });
    connect(pane_, &CStartPane::closed, this, [this] {
        setDown(false);
        update();
    });
}

void BeautyCombobox::AddCategory(int id, const QString& name, const QString& titleImage) {
    pane_->model().AddCategory(id, name, titleImage);
}

bool BeautyCombobox::AddProfile(int categoryId, int commandId, const QString& text,
                                const QString& image) {
    return pane_->model().AddProfile(categoryId, commandId, text, image);
}

void BeautyCombobox::SetFooterImages(const QString& both, const QString& first, const QString& last,
                                     const QString& single) {
    pane_->model().SetFooterImages(both, first, last, single);
}

// updateGeometry is needed because sizeHint follows the face image's size.
void BeautyCombobox::SetFace(const QString& name) {
    face_ = LoadSkinImage(name.toStdString());
    updateGeometry();
    update();
}

void BeautyCombobox::SetLinkUrl(const QString& url) {
    pane_->SetLinkUrl(url);
}

// When the model refuses the profile, nothing is redrawn and no text changes.
bool BeautyCombobox::SelectProfile(int categoryId, int commandId) {
    if (!pane_->model().SelectProfile(categoryId, commandId)) return false;
    CurrentChanged();
    return true;
}

void BeautyCombobox::GetCurrentProfile(int& categoryId, int& commandId) const {
    categoryId = pane_->model().CurrentCategory();
    commandId = pane_->model().CurrentCommand();
}

QString BeautyCombobox::BoxText() const {
    const SPItem* item = pane_->model().CurrentProfile();
    return item != nullptr ? item->BoxText() : QString();
}

void BeautyCombobox::CurrentChanged() {
    // The button's text and tool tip follow the current profile, for accessibility and for a
    // name cut short in the box.
    const SPItem* item = pane_->model().CurrentProfile();
    setText(BoxText());
    setToolTip(item != nullptr ? item->Title() + QLatin1Char('\n') + item->Description()
                               : QString());
    update();
}

// Ignores clicks while the pane is already showing. The pane is placed at the box's top-left
// corner in screen coordinates.
void BeautyCombobox::OpenPane() {
    if (pane_->isVisible()) return;
    pane_->Popup(mapToGlobal(QPoint(0, 0)));
}

QSize BeautyCombobox::sizeHint() const {
    if (!face_.isNull()) return face_.size();
    return {274, 24};
}

// Paints in this order: the background (face image or drawn frame), the focus frame, then the icon
// and the text on top.
void BeautyCombobox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    if (!face_.isNull()) {
        p.drawImage(r, face_);
    } else {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(palette().color(QPalette::Mid));
        p.setBrush(palette().color(QPalette::Button));
        // The half-pixel inset keeps the 1-pixel antialiased outline inside the widget.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        // The drop-down arrow.
        const QPointF c(r.right() - kArrowRoom / 2.0, r.center().y() + 0.5);
        QPainterPath arrow;
        arrow.moveTo(c + QPointF(-4, -2));
        arrow.lineTo(c + QPointF(4, -2));
        arrow.lineTo(c + QPointF(0, 2.5));
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::ButtonText));
        p.drawPath(arrow);
        // Antialiasing goes off again so the dotted focus frame stays sharp.
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(1, 1, -2, -2));
    }

    const SPItem* item = pane_->model().CurrentProfile();
    if (item == nullptr) return;
    int x = kMargin;
    // For example, a height of 24 leaves a 20-pixel icon square.
    const int iconSide = height() - 2 * kMargin;
    const QImage& icon = pane_->Image(item->image);
    if (!icon.isNull() && iconSide > 0) {
        // The icon fits within iconSide high and at most four times that wide, keeping its aspect.
        // For example, a 16x16 icon with iconSide 20 grows to 20x20.
        const QSize scaled = icon.size().scaled(QSize(iconSide * 4, iconSide), Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint(kMargin, kMargin), scaled), icon);
        x += scaled.width() + kMargin;
    }
    // The text starts 2 pixels after the icon and stops before the arrow's room. For example, with
    // width 274 (right 273) and a 20-pixel icon, x is 24, so the text runs from 26 over 221
    // pixels.
    const QRect textRect(x + 2, 0, r.right() - kArrowRoom - x - 2, height());
    if (textRect.width() <= 0) return;
    p.setFont(font());
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(BoxText(), Qt::ElideRight, textRect.width()));
}

// Categories are added before profiles because AddProfile refuses an unknown category. Its false
// result is not checked here.
void FillFromChooserTable(BeautyCombobox& box) {
    for (const ProfileCategory& c : ChooserCategories())
        box.AddCategory(c.id, FromWide(c.name), FromWide(c.titleBitmap));
    for (const ChooserEntry& e : ChooserEntries())
        box.AddProfile(e.categoryId, e.commandId, FromWide(e.text), FromWide(e.icon));
    box.SetFooterImages(QStringLiteral("Bottom.bmp"), QStringLiteral("Bottom_L.bmp"),
                        QStringLiteral("Bottom_R.bmp"), QStringLiteral("Bottom_B.bmp"));
    box.SetFace(QStringLiteral("button.bmp"));
}

}  // namespace zv::gui

/*
 * Builds the About box over a skinned picture. It sets a bold caption, fixed-position labels for
 * the version and the two link captions, and two hyperlinks. The support link is derived from the
 * home page. A link with no address shows "-" instead of its text. OK accepts the dialog and close
 * rejects it. The dialog centres itself once every child is in place.
 */
#include "dialogs/aboutdlg.h"

#include <QLabel>
#include <QUrl>

#include "controls/desktopservices.h"
#include "controls/hyperlink.h"
#include "controls/mybutton.h"
#include "controls/mystatic.h"

namespace zv::dialogs {
namespace {

// Resolves the relative "support/" against the home page. A home path "/app/" gives
// "/app/support/", but "/app" without the trailing slash gives "/support/", because the last
// segment is replaced.
QString SupportAddress(const QString& homePage) {
    const QUrl home(homePage);
    // Any address that is not a web address yields an empty string, which the link shows as "-"
    // and gives as its URL.
    if (!zv::gui::IsWebAddress(home)) return {};
    return home.resolved(QUrl(QStringLiteral("support/"))).toString();
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const QString& homePage)
    : SkinnedDialog(parent, "aboutdlg.png", QSize(440, 360)) {
    setWindowTitle(QStringLiteral("About"));
    auto* title = new CMyStatic(this);
    title->setGeometry(16, 10, 200, 18);
    title->setText(QStringLiteral("About"));
    title->SetColour(QColor(0xe8, 0xed, 0xf3));
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);

    // The picture holds the name and a light panel for the version and the links.
    auto text = [this](const QString& content, QRect rect, bool bold) {
        // Each label is transparent, so the picture's light panel shows behind the dark 12-pixel
        // text. Geometry is absolute because the layout follows the background picture.
        auto* label = new QLabel(content, this);
        label->setGeometry(rect);
        QFont font = label->font();
        font.setPixelSize(12);
        font.setBold(bold);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: #1f2633; background: transparent;"));
        return label;
    };
    text(QStringLiteral("Version 2.01"), QRect(40, 204, 360, 18), true);
    text(QStringLiteral("Support:"), QRect(40, 232, 80, 18), true);
    text(QStringLiteral("HomePage:"), QRect(40, 256, 80, 18), true);

    const QString support = SupportAddress(homePage);
    supportLink_ = new CHyperLink(this);
    supportLink_->move(124, 232);
    // The text falls back to "-" but the URL stays as computed, so an empty support address gives
    // the link no target.
    supportLink_->setText(support.isEmpty() ? QStringLiteral("-") : support);
    supportLink_->SetURL(support);
    homeLink_ = new CHyperLink(this);
    homeLink_->move(124, 256);
    homeLink_->setText(homePage.isEmpty() ? QStringLiteral("-") : homePage);
    // The home page is shown and linked exactly as passed in, without the web-address check that
    // the support link gets.
    homeLink_->SetURL(homePage);
    for (CHyperLink* link : {supportLink_, homeLink_})
        link->SetColours(QColor(0x0b, 0x7f, 0x77), QColor(0x6a, 0x3d, 0x9a),
                         QColor(0xd9, 0x5b, 0x00));

    ok_ = new CMyButton(this);
    ok_->setText(QStringLiteral("OK"));
    ok_->SetSkin("ok2.png", 340, 315);
    // Both OK and the skinned close button end the dialog; neither does anything else.
    connect(ok_, &CMyButton::clicked, this, &QDialog::accept);
    auto* close = new CMyButton(this);
    close->setText(QStringLiteral("Close"));
    close->SetSkin("close.png", 410, 8);
    connect(close, &CMyButton::clicked, this, &QDialog::reject);
    CentreWindow();
}

}  // namespace zv::dialogs

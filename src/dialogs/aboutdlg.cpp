#include "dialogs/aboutdlg.h"

#include <QLabel>
#include <QUrl>

#include "controls/desktopservices.h"
#include "controls/hyperlink.h"
#include "controls/mybutton.h"
#include "controls/mystatic.h"

namespace zv::dialogs {
namespace {

QString SupportAddress(const QString& homePage) {
    const QUrl home(homePage);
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

    auto text = [this](const QString& content, QRect rect, int pixelSize, bool bold) {
        auto* label = new QLabel(content, this);
        label->setGeometry(rect);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: #e8edf3; background: transparent;"));
        return label;
    };
    text(QStringLiteral("Version 2.01"), QRect(30, 176, 380, 18), 13, true);
    text(QStringLiteral("Converts DVD titles into media files for every player."),
         QRect(30, 196, 380, 18), 12, false);
    text(QStringLiteral("Support:"), QRect(30, 230, 80, 18), 12, true);
    text(QStringLiteral("HomePage:"), QRect(30, 254, 80, 18), 12, true);

    const QString support = SupportAddress(homePage);
    supportLink_ = new CHyperLink(this);
    supportLink_->move(112, 230);
    supportLink_->setText(support.isEmpty() ? QStringLiteral("-") : support);
    supportLink_->SetURL(support);
    homeLink_ = new CHyperLink(this);
    homeLink_->move(112, 254);
    homeLink_->setText(homePage.isEmpty() ? QStringLiteral("-") : homePage);
    homeLink_->SetURL(homePage);
    for (CHyperLink* link : {supportLink_, homeLink_})
        link->SetColours(QColor(0x5f, 0xd8, 0xce), QColor(0xb3, 0x9d, 0xdb), QColor(0xff, 0xb3, 0x47));

    ok_ = new CMyButton(this);
    ok_->setText(QStringLiteral("OK"));
    ok_->SetSkin("ok2.png", 340, 315);
    connect(ok_, &CMyButton::clicked, this, &QDialog::accept);
    auto* close = new CMyButton(this);
    close->setText(QStringLiteral("Close"));
    close->SetSkin("close.png", 410, 8);
    connect(close, &CMyButton::clicked, this, &QDialog::reject);
    CentreWindow();
}

}  // namespace zv::dialogs

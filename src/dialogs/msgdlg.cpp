/*
 * Builds the notice shown at the end of a conversion: a skinned 360 x 190 window with a
 * word-wrapped text label and an OK button that accepts the dialog. SetText and Text read and
 * write that label directly.
 */
#include "dialogs/msgdlg.h"

#include <QLabel>

#include "controls/mybutton.h"

namespace zv::dialogs {

// Only kConversionFinished gets the background image; any other kind passes an empty image name.
CMsgDlg::CMsgDlg(QWidget* parent, Kind kind)
    : SkinnedDialog(parent, kind == kConversionFinished ? "converterok_bg.png" : "",
                    QSize(360, 190)) {
    setWindowTitle(QStringLiteral("Conversion finished"));
    text_ = new QLabel(this);
    text_->setGeometry(24, 78, 312, 56);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setStyleSheet(QStringLiteral("color: #c9d3df; background: transparent;"));
    ok_ = new CMyButton(this);
    ok_->setText(QStringLiteral("OK"));
    ok_->SetSkin("ok2.png", 240, 140);
    connect(ok_, &CMyButton::clicked, this, &QDialog::accept);
    CentreWindow();
}

void CMsgDlg::SetText(const QString& text) {
    text_->setText(text);
}

QString CMsgDlg::Text() const {
    return text_->text();
}

}  // namespace zv::dialogs

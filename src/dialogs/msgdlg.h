// The skinned notice at the end of a conversion run: a picture, a short text and OK.
#pragma once

#include <QString>

#include "controls/skinneddialog.h"

class QLabel;
class CMyButton;

namespace zv::dialogs {

class CMsgDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    enum Kind { kConversionFinished = 0 };

    explicit CMsgDlg(QWidget* parent, Kind kind = kConversionFinished);

    // The lines under the heading (the files written, for instance).
    void SetText(const QString& text);
    QString Text() const;
    CMyButton* OkButton() const { return ok_; }

  private:
    QLabel* text_ = nullptr;
    CMyButton* ok_ = nullptr;
};

}  // namespace zv::dialogs

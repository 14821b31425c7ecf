// The About box: the program's name and version, its support and home-page links, OK and close.
#pragma once

#include <QString>

#include "controls/skinneddialog.h"

class CHyperLink;
class CMyButton;

namespace zv::dialogs {

class CAboutDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    // `homePage` is the application's home page address (Set.xml); the support link is its
    // "support" page. A link whose address is not http(s) stays inert.
    CAboutDlg(QWidget* parent, const QString& homePage);

    CHyperLink* HomePageLink() const { return homeLink_; }
    CHyperLink* SupportLink() const { return supportLink_; }
    CMyButton* OkButton() const { return ok_; }

  private:
    CHyperLink* homeLink_ = nullptr;
    CHyperLink* supportLink_ = nullptr;
    CMyButton* ok_ = nullptr;
};

}  // namespace zv::dialogs

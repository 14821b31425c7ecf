// The profile chooser's closed box: a button showing the current profile's icon and name that
// opens the chooser pane at its top-left corner. The button and its pane share one position
// (current category and command), kept per button.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

#include "controls/startpane.h"

namespace zv::gui {

class BeautyCombobox : public QAbstractButton {
    Q_OBJECT
  public:
    explicit BeautyCombobox(QWidget* parent = nullptr);

    void AddCategory(int id, const QString& name, const QString& titleImage);
    // False (nothing added) when the category is unknown.
    bool AddProfile(int categoryId, int commandId, const QString& text, const QString& image);
    // Footer images of the pane: both Prev and Next active, first page, last page, one page.
    void SetFooterImages(const QString& both, const QString& first, const QString& last,
                         const QString& single);
    // The box's face image, stretched to the box.
    void SetFace(const QString& name);
    // The address behind the pane's "Get More Format Online" link.
    void SetLinkUrl(const QString& url);

    // Makes that profile current; false (position unchanged) when the category has no such
    // command.
    bool SelectProfile(int categoryId, int commandId);
    // The position; both 0 while nothing is selected.
    void GetCurrentProfile(int& categoryId, int& commandId) const;
    // The current profile's text up to and including the first ")"; empty with none.
    QString BoxText() const;

    CStartPane* Pane() const { return pane_; }
    // Opens the pane at the box's top-left corner; what a click does.
    void OpenPane();

    QSize sizeHint() const override;

    static constexpr double kTextPointSize = 9.4;

  signals:
    // The user picked a profile in the pane (already current when this arrives).
    void commandChosen(int commandId);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void CurrentChanged();

    CStartPane* pane_;
    QImage face_;
};

// Fills the chooser with the program's 17 categories and 107 entries in table order, the
// footer images and the face.
void FillFromChooserTable(BeautyCombobox& box);

}  // namespace zv::gui

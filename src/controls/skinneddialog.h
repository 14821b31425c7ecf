// The base of every skinned window: a frameless dialog drawn from one background image, the
// window taking the image's size, cut to a rectangle with rounded 20 x 20 corners (painted with
// a rounded clip on a translucent window, the same shape as the input mask), and dragged from
// any point of its background. Without its image the window keeps its template size and the
// platform's background.
#pragma once

#include <QDialog>
#include <QImage>
#include <QSize>
#include <string>

namespace zv::gui {

class SkinnedDialog : public QDialog {
    Q_OBJECT
  public:
    // `templateSize` in pixels, used when the background image is missing.
    SkinnedDialog(QWidget* parent, std::string backgroundName, QSize templateSize);

    // True when the background image loaded.
    bool HasSkin() const { return !background_.isNull(); }
    const QImage& Background() const { return background_; }
    // Loads another background (a dialog that changes its look); the size follows it.
    bool SetBackground(std::string name);

    // Centres the window on its parent, or on the screen without one.
    void CentreWindow();

    static constexpr int kCornerDiameter = 20;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ApplyShape();

    std::string backgroundName_;
    QImage background_;
};

}  // namespace zv::gui

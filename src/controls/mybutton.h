// A button drawn entirely from one skin image that holds its four looks side by side: normal,
// hover, pressed and disabled, each a quarter of the image's width (integer division) and the
// image's full height. The button takes the size of one look; its text is not drawn (the image
// carries the label) but serves as its accessible name and tooltip.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QSize>
#include <string_view>

class CMyButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum Look { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

    explicit CMyButton(QWidget* parent = nullptr);

    // Loads the skin image and places the button at (x, y) of its parent with the size of one
    // look. False, and the button stays undrawn, when the image is missing or unreadable.
    bool SetSkin(std::string_view imageName, int x, int y);
    // The same with an image already in hand; false for a null image or one narrower than 4 px.
    bool SetSkinImage(const QImage& image, int x, int y);
    bool HasSkin() const { return !image_.isNull(); }

    // Holds the pressed look while `pressed` (tab buttons); releasing it shows the normal look.
    void SetPressed(bool pressed);
    bool IsForcedPressed() const { return forcedPressed_; }

    // The look the next paint draws: disabled, else pressed (held down or forced), else hover
    // or normal.
    int State() const;
    QSize StateSize() const { return stateSize_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QImage image_;
    QSize stateSize_;
    bool forcedPressed_ = false;
    bool hover_ = false;
};

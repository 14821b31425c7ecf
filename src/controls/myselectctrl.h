// A range selector: two handles drawn from one image mark a start and an end fraction (0 to 1)
// of the control's width. The user drags either handle; the handles never pass each other.
// Every move reports both ends as positions on the selector's scale, trunc((max - min) x
// fraction), through selectionMoving, and through selectionNotify, which also follows
// SetSelection and drives a slider's marks when one is attached with SetNotifyWindow.
#pragma once

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <string_view>

class CMySliderCtrl;

class CMySelectCtrl : public QWidget {
    Q_OBJECT
  public:
    enum Handle { kNone = 0, kStart = 1, kEnd = 2 };

    explicit CMySelectCtrl(QWidget* parent = nullptr);

    // Loads the handle image and selects the whole range. False, keeping the previous look,
    // when the image is missing.
    bool SetImages(std::string_view handleImageName);
    // The same with an image in hand.
    bool SetHandleImage(const QImage& handle);

    void SetRange(int minimum, int maximum);
    void GetRange(int& minimum, int& maximum) const;

    void GetSelection(float& start, float& end) const;
    // Sets each fraction that is not negative (kept within 0..1 and never past the other
    // end), redraws and notifies.
    void SetSelection(float start, float end);

    // The slider whose marks follow the selection (none: null).
    void SetNotifyWindow(CMySliderCtrl* slider);

    // Where the handle of fraction `f` lies in the control.
    QRect HandleRect(float f) const;
    int Dragging() const { return dragging_; }

  signals:
    // Both ends while the user drags a handle.
    void selectionMoving(int startPosition, int endPosition);
    // Both ends after SetSelection and every drag move.
    void selectionNotify(int startPosition, int endPosition);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int PositionOf(float fraction) const;
    void Notify();

    int min_ = 0;
    int max_ = 1000;
    float start_ = 0.0f;
    float end_ = 1.0f;
    int dragging_ = kNone;
    QImage handle_;
    QPointer<CMySliderCtrl> notify_;
    QMetaObject::Connection notifyConnection_;
};

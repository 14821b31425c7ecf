// A skinned progress bar: a white field, the bar image repeated from left to right over the
// done share, and the percentage centred on top. The percentage is kept within 0..100; an
// empty range shows 0 %.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string_view>

class CMyProgressCtrl : public QWidget {
    Q_OBJECT
  public:
    explicit CMyProgressCtrl(QWidget* parent = nullptr);

    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Returns the previous position.
    int SetPos(int position);
    int GetPos() const { return pos_; }

    // Loads the bar image; the control takes its height (the width stays). False, keeping the
    // previous look, when the image is missing.
    bool SetImage(std::string_view barImageName);
    // The same with an image in hand.
    bool SetBarImage(const QImage& bar);

    // The done share in percent, 0..100.
    double Percent() const;
    // The text drawn: the share rounded half up, "37%".
    QString Text() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void BuildBar();

    int lower_ = 0;
    int upper_ = 100;
    int pos_ = 0;
    QImage image_;
    QImage bar_;  // the image repeated over the control's width
};

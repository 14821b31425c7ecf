// A check box for skinned windows: the platform's box in the leftmost 15 pixels, the text from
// 20 pixels on, vertically centred on one line, over a transparent background so the window's
// skin shows through. The text takes the palette's window-text colour (a dark skin sets it
// light on the window or on the box itself); a click anywhere on the control toggles it.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QSize>

class CMyCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit CMyCheckBox(QWidget* parent = nullptr);
    explicit CMyCheckBox(const QString& text, QWidget* parent = nullptr);

    // Sets the text colour in the box's own palette.
    void SetTextColour(const QColor& colour);

    static constexpr int kBoxWidth = 15;
    static constexpr int kTextLeft = 20;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

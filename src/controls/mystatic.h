// A label for skinned windows: its text drawn at the top left (or as aligned) over a
// transparent background, so the window's skin shows through. Font and colour are the widget's
// own (inherited from the window unless set).
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class CMyStatic : public QWidget {
    Q_OBJECT
  public:
    explicit CMyStatic(QWidget* parent = nullptr);
    explicit CMyStatic(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }

    // The text colour (the palette's window text).
    void SetColour(const QColor& colour);
    QColor Colour() const;

    // Top left unless set.
    void SetAlignment(Qt::Alignment alignment);
    Qt::Alignment Alignment() const { return alignment_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
};

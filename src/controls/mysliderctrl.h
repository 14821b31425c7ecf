// A skinned slider: a background image as track, a fill image shown between a start and an
// end mark, and a thumb image at the position. In mode 1 (the default) the fill follows the
// thumb; in mode 2 the marks are set independently (a selection shown under the thumb).
//
// While the user drags the thumb the control ignores SetPos, SetFill and SetMarks, so a timer
// that follows playback does not fight the drag. Positions run from the minimum to the
// maximum; an empty range or a control without width draws background only and reports the
// minimum.
#pragma once

#include <QImage>
#include <QWidget>
#include <string_view>

class CMySliderCtrl : public QWidget {
    Q_OBJECT
  public:
    enum Mode { kFillFollowsThumb = 1, kIndependentMarks = 2 };

    explicit CMySliderCtrl(QWidget* parent = nullptr);

    // Loads the track, fill and thumb images and takes the track's size. False, keeping the
    // previous look, when any of them is missing.
    bool SetImages(std::string_view background, std::string_view fill, std::string_view thumb);
    // The same with images in hand.
    bool SetImageSet(const QImage& background, const QImage& fill, const QImage& thumb);

    void SetRange(int minimum, int maximum);
    void GetRange(int& minimum, int& maximum) const;
    void SetMode(int mode);
    int Mode() const { return mode_; }

    int GetPos() const { return pos_; }
    // Ignored while the user drags the thumb.
    void SetPos(int value);
    // End mark = value, and in mode 1 the position too; ignored while dragging.
    void SetFill(int value);
    // Sets the start mark when `start` >= 0 and the end mark when `end` >= 0; ignored while
    // dragging.
    void SetMarks(int start, int end);
    void GetMarks(int& start, int& end) const;

    bool IsDragging() const { return dragging_; }

    QSize sizeHint() const override;

  public slots:
    // The range selector's marks (start and end positions on its scale).
    void OnMarks(int start, int end) { SetMarks(start, end); }

  signals:
    // The user pressed or dragged the thumb to `position`.
    void positionChanging(int position);
    // The user let go of the thumb.
    void released();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The position under client x: the minimum plus the range's share of x / width.
    int PositionAt(int x) const;
    // The pixel at which `value` lies on a span of `span` pixels; 0 for an empty range.
    int PixelOf(int value, int span) const;
    void FollowPointer(int x);
    void ScaleFill();

    int min_ = 0;
    int max_ = 0;
    int start_ = 0;
    int end_ = 0;
    int mode_ = kFillFollowsThumb;
    int pos_ = 0;
    bool dragging_ = false;
    QImage background_;
    QImage fill_;
    QImage scaledFill_;
    QImage thumb_;
};

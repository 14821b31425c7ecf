// The picture shown while the program starts: a frameless window of the picture's size centred
// on the primary screen, with lines of text drawn over it. ShowFor keeps it up for a while and
// then goes on, without ever holding up the event loop.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QTimer;

namespace zv::gui {

class CSplashWnd : public QWidget {
    Q_OBJECT
  public:
    // `imageName` is a skin image name (".//skin//starup.jpg", "starup.jpg").
    explicit CSplashWnd(QString imageName, QWidget* parent = nullptr);

    // Loads the picture and shows the window; false, and nothing shown, when the picture is
    // missing or unreadable.
    bool ShowSplash();
    // Draws a line of text over the picture, its top-left corner at (x, y), on a transparent
    // background.
    void DrawSplashText(const QString& text, int x, int y, const QColor& colour);
    void CloseSplash();

    // Shows the window, and after `ms` milliseconds closes it and calls `then`; returns at once.
    // Without a picture `then` is called at once. A second call replaces a pending one.
    void ShowFor(int ms, std::function<void()> then);

    bool HasPicture() const { return !picture_.isNull(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Finish();

    struct Line {
        QString text;
        QPoint at;
        QColor colour;
    };
    QString imageName_;
    QImage picture_;
    std::vector<Line> lines_;
    QTimer* timer_;
    std::function<void()> then_;
};

}  // namespace zv::gui

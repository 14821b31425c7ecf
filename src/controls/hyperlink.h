// A web link: underlined text on a transparent background, a pointing-hand cursor and the
// address as tooltip. Its colour is the hover colour while the pointer is over it, else the
// visited colour once it has been clicked, else the unvisited colour. A click opens the address
// in the browser through the desktop services, and only when it is an http or https address.
// Without an address the link uses its text, and without text it shows its address.
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>

class CHyperLink : public QWidget {
    Q_OBJECT
  public:
    static const QColor kUnvisited;  // (0, 0, 255)
    static const QColor kVisited;    // (85, 26, 139)
    static const QColor kHover;      // (255, 0, 0)

    explicit CHyperLink(QWidget* parent = nullptr);
    explicit CHyperLink(const QString& text, QWidget* parent = nullptr);

    // The text shown; the address when no text is given.
    void setText(const QString& text);
    QString text() const { return text_.isEmpty() ? url_ : text_; }

    void SetURL(const QString& url);
    // The address opened; the text when no address is given.
    QString URL() const { return url_.isEmpty() ? text_ : url_; }
    // The address as the browser gets it: a bare "www.example.com" becomes http; null when the
    // link holds no http or https address.
    QUrl WebAddress() const;

    // An invalid hover colour stands for the palette's highlight colour.
    void SetColours(const QColor& unvisited, const QColor& visited, const QColor& hover = QColor());
    QColor LinkColour() const;

    bool Visited() const { return visited_; }
    void SetVisited(bool visited);
    bool IsMouseOver() const { return mouseOver_; }

    void SetUnderline(bool underline);
    // While set (the default) the control takes the size of its text whenever that changes.
    void SetAutoSize(bool autoSize);

    QSize sizeHint() const override;

  signals:
    // The user clicked the link (whether or not the browser could be asked to open it).
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QFont LinkFont() const;
    void Refit();

    QString text_;
    QString url_;
    QColor unvisitedColour_ = kUnvisited;
    QColor visitedColour_ = kVisited;
    QColor hoverColour_ = kHover;
    bool mouseOver_ = false;
    bool visited_ = false;
    bool underline_ = true;
    bool autoSize_ = true;
    bool pressed_ = false;
};

// The profile chooser's pop-up pane, in the style of a start menu: the categories on the left,
// the shown category's profiles on the right (eight a page), and a footer with a web link, the
// page number and Prev / Next. A Qt pop-up: a click outside or Escape closes it unchanged.
#pragma once

#include <QHash>
#include <QImage>
#include <QWidget>

#include "controls/startpanemodel.h"

class QTimer;

namespace zv::gui {

class CStartPane : public QWidget {
    Q_OBJECT
  public:
    explicit CStartPane(QWidget* parent = nullptr);

    StartPaneModel& model() { return model_; }
    const StartPaneModel& model() const { return model_; }

    // The footer link's address; the link is drawn, and opened in the browser, only when it is
    // an http or https address.
    void SetLinkUrl(const QString& url);
    QString LinkUrl() const { return linkUrl_; }

    // Shows the pane with its top-left corner at the global point (moved to stay on the
    // screen), on the current category. Returns at once; closed() follows when it closes.
    void Popup(QPoint globalTopLeft);

    // The image of a skin name, loaded once (null when missing).
    const QImage& Image(const QString& name);

    // What lies under a point of the pane.
    enum class HitKind { kNone, kCategory, kProfile, kPrev, kNext, kLink };
    struct Hit {
        HitKind kind = HitKind::kNone;
        int index = -1;  // left-column index of a category, row of a profile on its page
    };
    Hit ItemAt(QPoint pos) const;

    // Rectangles in pane coordinates (empty when there is no such item). Prev and Next have
    // their places also while inactive; ItemAt finds only the active ones.
    QRect CategoryRect(int index) const;
    QRect ProfileRect(int row) const;
    QRect FooterRect() const;
    QRect PrevRect() const;
    QRect NextRect() const;
    QRect LinkRect() const;

    static constexpr int kHoverDelayMs = 200;

  signals:
    // A profile was clicked; it is now the current one and the pane has closed.
    void commandChosen(int commandId);
    void closed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void SetHover(const Hit& hit);
    void ShowHoveredCategory();
    QFont LinkFont() const;
    void PaintCategories(QPainter& p);
    void PaintProfiles(QPainter& p);
    void PaintFooter(QPainter& p);

    StartPaneModel model_;
    QString linkUrl_;
    QHash<QString, QImage> images_;
    Hit hover_;
    QTimer* hoverTimer_;
    bool open_ = false;
};

}  // namespace zv::gui

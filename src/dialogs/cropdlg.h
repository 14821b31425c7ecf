// The edit dialog of one title: its trimmed time range (Trim page), its crop rectangle and zoom
// mode (Crop page), and its picture adjustments (Effect page), with the volume and a live
// preview of the title before (source pane, with the crop rectangle to drag) and after (result
// pane: the cropped, adjusted picture placed as the zoom mode places it in the output frame).
//
// The dialog works on a copy of the title's trim and edit settings; OK stores them into the
// TitleEntry, Cancel and the close box store nothing. Crop values are pixels of the 720 x 480
// reference frame, whatever the title's picture size.
//
// The preview is built on the borrowed DVD handle when the dialog is shown and released when it
// closes; the main window must have released its own player first (a handle serves one graph
// at a time). Everything here runs on the user-interface thread; pictures and graph events
// come from the streaming threads through queued calls only.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "app/catalogue.h"
#include "controls/skinneddialog.h"
#include "filters/videogeometry.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class CMyButton;
class CMySelectCtrl;
class CMySliderCtrl;
class CMyStatic;

namespace zv::preview {
class CropPreviewPlayer;
class VideoWidget;
}  // namespace zv::preview

namespace zv::dialogs {

// The crop rectangle the user drags over the source picture, in dialog pixels. Not a window:
// the dialog feeds it the mouse.
class CropTracker {
  public:
    enum Area {
        kNone = 0,
        kTopLeft,
        kTop,
        kTopRight,
        kRight,
        kBottomRight,
        kBottom,
        kBottomLeft,
        kLeft,
        kInside
    };
    // How far from a side or corner a press still takes it.
    static constexpr int kGrip = 4;

    void SetBounds(const QRect& bounds) { bounds_ = bounds; }
    QRect Bounds() const { return bounds_; }
    void SetMinimum(const QSize& minimum) { minimum_ = minimum; }
    void SetRect(const QRect& r) { rect_ = r; }
    QRect Rect() const { return rect_; }

    // The first area (in the order of Area) that holds `p`.
    int HitTest(const QPoint& p) const;
    // Moves the area's sides (or the whole rectangle for kInside) by (dx, dy), keeping the
    // minimum size and the bounds; a moved rectangle keeps its size. True when it changed.
    bool Apply(int area, int dx, int dy);

  private:
    QRect bounds_;
    QSize minimum_{32, 32};
    QRect rect_;
};

class CCropDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    enum Page { kTrim = 0, kCrop = 1, kEffect = 2 };

    // Control identifiers (objectName of each control is its number).
    enum Id {
        kIdOk = 1,
        kIdCancel = 2,
        kIdCropTab = 1001,
        kIdTrimTab = 1002,
        kIdEffectTab = 1012,
        kIdMinimise = 1030,
        kIdClose = 1031,
        kIdPosition = 1033,
        kIdApplyStart = 1035,
        kIdApplyEnd = 1036,
        kIdStart = 1037,
        kIdEnd = 1038,
        kIdLength = 1039,
        kIdReset = 1040,
        kIdZoom = 1044,
        kIdLeft = 1048,
        kIdTop = 1050,
        kIdRight = 1052,
        kIdBottom = 1054,
        kIdPlay = 1064,
        kIdPause = 1065,
        kIdSeekStart = 1101,
        kIdMakeIn = 1102,
        kIdMakeOut = 1103,
        kIdTime = 1104,
        kIdVolume = 1114,
        kIdSelector = 1115,
        kIdSaturation = 1138,
        kIdBrightness = 1140,
        kIdHue = 1142,
    };

    // The source and result panes, in dialog pixels.
    static const QRect kSourcePane;
    static const QRect kResultPane;

    // Edits `target` (its trim range and edit settings) opening on `page` (Trim 0, Crop 1,
    // Effect 2); outWidth x outHeight is the current profile's frame (0 x 0 for a profile
    // without video: the 720 x 480 frame is used).
    CCropDlg(QWidget* parent, int32_t dvdHandle, TitleEntry& target, int page, int outWidth,
             int outHeight);
    ~CCropDlg() override;

    // The audio and subtitle tracks (track list ids) the preview plays; -1 keeps the disc's
    // first.
    void SetStreamChoice(int32_t audioId, int32_t subtitleId);

    int CurrentPage() const { return page_; }
    // The working copy: trimStartMs, trimLengthMs and edit are what OK would store.
    const TitleEntry& Working() const { return work_; }
    zv::preview::CropPreviewPlayer& Player() const { return *player_; }
    zv::preview::VideoWidget* SourceView() const { return sourceView_; }
    zv::preview::VideoWidget* ResultView() const { return resultView_; }
    const CropTracker& Tracker() const { return tracker_; }
    // Where the result picture goes, in dialog pixels (empty for an unknown zoom mode).
    QRect ResultRect() const;

    // The commands behind the controls.
    void SelectPage(int page);
    void OnPlay();
    void OnPause();
    void OnTypedStart();
    void OnTypedEnd();
    void OnSelectorMoved(int startPosition, int endPosition);
    void OnReset();
    void OnZoomMode(int mode);
    // A movement of the tracker's area by (dx, dy) dialog pixels, as a drag makes it.
    void DragTracker(int area, int dx, int dy);

    // "%02d:%02d:%02d" of the whole seconds of `ms`.
    static QString TimeText(int64_t ms);
    // A typed "h:mm:ss" in milliseconds; empty when the text is not three numbers separated
    // by colons.
    static std::optional<int64_t> ParseTimeText(const QString& text);
    // The result picture's rectangle inside `pane`: the output frame letterboxed into the pane,
    // then the zoom mode's placement of the crop (crop in the 720 x 480 frame of a title of
    // `display` aspect and `picture` size), as the conversion places it.
    static QRect PlaceResult(const QRect& pane, int outWidth, int outHeight, int zoomMode,
                             const QRect& crop, zv::Ratio display, const QSize& picture);

  public slots:
    void accept() override;
    void reject() override;
    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void ShowPage(int page, bool show);
    void FillPage();
    void ShowTrim();
    void SetStart(int64_t ms);
    void SetEnd(int64_t ms);
    int MarkOf(int64_t ms) const;
    void SyncSelector();
    void OnCropEdit(int id);
    void ApplyCrop();
    void WriteCropEdits();
    void TrackerMoved();
    void UpdateResult();
    void OnTimer();
    void OnCompleted();
    void OnSliderChanging(int id, int value);
    void StopPreview();
    QRect CropRect() const;
    int64_t Length() const { return work_.durationMs; }

    int32_t handle_;
    TitleEntry& target_;
    TitleEntry work_;
    int outWidth_;
    int outHeight_;
    int page_ = kTrim;
    int32_t audioId_ = -1;
    int32_t subtitleId_ = -1;
    zv::Ratio display_{4, 3};
    QSize picture_{720, 480};
    bool filling_ = true;  // controls are being filled: their change signals are ignored
    CropTracker tracker_;
    int trackArea_ = CropTracker::kNone;
    QPoint trackLast_;

    zv::preview::CropPreviewPlayer* player_ = nullptr;
    zv::preview::VideoWidget* sourceView_ = nullptr;
    QWidget* resultPane_ = nullptr;
    zv::preview::VideoWidget* resultView_ = nullptr;
    QTimer* timer_ = nullptr;

    CMySliderCtrl* position_ = nullptr;
    CMySelectCtrl* selector_ = nullptr;
    CMySliderCtrl* volume_ = nullptr;
    CMySliderCtrl* brightness_ = nullptr;
    CMySliderCtrl* hue_ = nullptr;
    CMySliderCtrl* saturation_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QLineEdit* length_ = nullptr;
    QLineEdit* crop_[4] = {};  // left, top, right, bottom
    QComboBox* zoom_ = nullptr;
    QLabel* time_ = nullptr;
    CMyButton* play_ = nullptr;
    CMyButton* pause_ = nullptr;
    CMyButton* tabs_[3] = {};  // Trim, Crop, Effect
    QList<QWidget*> pageControls_[3];
};

// Opens the dialog on each page without waiting, lets the preview run about a second, and saves
// a picture of the window as 5-crop-trim.png, 6-crop-crop.png and 7-crop-effect.png in
// `folder`. Each dialog is closed (and its preview released) before the next opens.
void SaveCropDialogShots(QWidget* parent, int32_t handle, TitleEntry entry, const QString& folder);

}  // namespace zv::dialogs

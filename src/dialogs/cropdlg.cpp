/*
 * Edits one title entry: its trim range, its crop rectangle and zoom mode, and its brightness,
 * hue, saturation and volume, while a CropPreviewPlayer plays the title in a source pane and a
 * result pane. Every change goes to `work_`, a copy of the caller's TitleEntry, and only accept
 * copies it back. A crop reaches `work_` from the four edits, their spinners or a drag of the
 * CropTracker. Each path ends in ApplyCrop or TrackerMoved, which ask the player for the rectangle
 * it will show, store that rectangle in reference-frame units and redraw the result pane. Trim
 * times pass the same way between the typed times, the position slider's marks and the selector
 * handles. The `filling_` flag marks writes the dialog makes to its own controls, so that their
 * change signals are not taken as user edits.
 */
#include "dialogs/cropdlg.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "controls/mybutton.h"
#include "controls/myselectctrl.h"
#include "controls/mysliderctrl.h"
#include "controls/mystatic.h"
#include "controls/skinstyle.h"
#include "dvd/mydvd.h"
#include "preview/croppreviewplayer.h"
#include "preview/videowidget.h"

namespace zv::dialogs {

using zv::preview::CropPreviewPlayer;
using zv::preview::VideoWidget;

namespace {

// Crop values are kept in this reference frame, not in the title's own picture size.
constexpr int kRefW = CropPreviewPlayer::kReferenceWidth;
constexpr int kRefH = CropPreviewPlayer::kReferenceHeight;
constexpr QSize kTemplateSize(800, 600);
// The position slider and the selector both run 0..kSliderMax, so a value of 500 stands for half
// the title.
constexpr int kSliderMax = 1000;
// The values Reset puts back: volume on every page, the other two on the Effect page.
constexpr int kNeutralVolume = 256;
constexpr int kNeutralBrightness = 128;
constexpr int kNeutralSaturation = 64;
constexpr int kHueOffset = 180;  // the "Contrast" slider runs 0..360 for hue -180..180

const QColor kTextColour(0xe8, 0xed, 0xf3);

// Fraction `part` of `whole`, 0 for an empty whole.
double Share(int64_t part, int64_t whole) {
    // For example, 30000 of 120000 gives 0.25.
    return whole > 0 ? double(part) / double(whole) : 0.0;
}

// RECT's right and bottom lie just past the rectangle, so RECT{10, 20, 110, 70} becomes a QRect at
// (10, 20) of size 100 x 50.
QRect FromRect(const RECT& r) {
    return QRect(QPoint(r.left, r.top), QSize(r.right - r.left, r.bottom - r.top));
}

// The inverse of FromRect, giving right and bottom one past the last pixel.
RECT ToRect(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

// ---- Crop tracker -------------------------------------------------------------------------

int CropTracker::HitTest(const QPoint& p) const {
    // Right and bottom are one past the last pixel, matching how the crop edges are stored.
    const int l = rect_.left(), t = rect_.top();
    const int r = rect_.left() + rect_.width(), b = rect_.top() + rect_.height();
    auto near = [](int v, int at) { return std::abs(v - at) <= kGrip; };
    // An edge hit must keep kGrip clear of both corners, so a point near a corner is classed as
    // that corner rather than as an edge.
    auto between = [](int v, int lo, int hi) { return v > lo + kGrip && v < hi - kGrip; };
    // Corners are tested before edges, and the inside test comes last with strict bounds. A point
    // within kGrip of an edge is therefore never reported as kInside.
    if (near(p.x(), l) && near(p.y(), t)) return kTopLeft;
    if (between(p.x(), l, r) && near(p.y(), t)) return kTop;
    if (near(p.x(), r) && near(p.y(), t)) return kTopRight;
    if (near(p.x(), r) && between(p.y(), t, b)) return kRight;
    if (near(p.x(), r) && near(p.y(), b)) return kBottomRight;
    if (between(p.x(), l, r) && near(p.y(), b)) return kBottom;
    if (near(p.x(), l) && near(p.y(), b)) return kBottomLeft;
    if (near(p.x(), l) && between(p.y(), t, b)) return kLeft;
    if (p.x() > l && p.x() < r && p.y() > t && p.y() < b) return kInside;
    return kNone;
}

// Moves the rectangle, or the sides that `area` names, by (dx, dy) within bounds_, and reports
// whether the rectangle changed so that the caller re-syncs only on a real change.
bool CropTracker::Apply(int area, int dx, int dy) {
    int l = rect_.left(), t = rect_.top();
    int r = rect_.left() + rect_.width(), b = rect_.top() + rect_.height();
    const int bl = bounds_.left(), bt = bounds_.top();
    const int br = bounds_.left() + bounds_.width(), bb = bounds_.top() + bounds_.height();
    if (area == kInside) {
        l += dx, r += dx, t += dy, b += dy;
        // Pushed back inside at unchanged size.
        if (r > br) l -= r - br, r = br;
        if (l < bl) r += bl - l, l = bl;
        if (b > bb) t -= b - bb, b = bb;
        if (t < bt) b += bt - t, t = bt;
    } else {
        const bool left = area == kTopLeft || area == kBottomLeft || area == kLeft;
        const bool right = area == kTopRight || area == kBottomRight || area == kRight;
        const bool top = area == kTopLeft || area == kTopRight || area == kTop;
        const bool bottom = area == kBottomLeft || area == kBottomRight || area == kBottom;
        // kNone, or any value outside the nine areas, moves nothing.
        if (!left && !right && !top && !bottom) return false;
        if (left) l += dx;
        if (right) r += dx;
        if (top) t += dy;
        if (bottom) b += dy;
        // Below the minimum, the side being dragged is put back. With a minimum width of 20,
        // dragging the left of 100..130 by +25 gives l = 125, which is then reset to 110.
        if (r - l < minimum_.width()) left ? l = r - minimum_.width() : r = l + minimum_.width();
        if (b - t < minimum_.height()) top ? t = b - minimum_.height() : b = t + minimum_.height();
        // Clamping to the bounds comes after the minimum rule, so a rectangle pressed against an
        // edge can end up narrower than minimum_.
        l = std::max(l, bl);
        t = std::max(t, bt);
        r = std::min(r, br);
        b = std::min(b, bb);
    }
    const QRect next(QPoint(l, t), QSize(r - l, b - t));
    if (next == rect_) return false;
    rect_ = next;
    return true;
}

// ---- The dialog ---------------------------------------------------------------------------

const QRect CCropDlg::kSourcePane(QPoint(14, 70), QSize(380, 284));
const QRect CCropDlg::kResultPane(QPoint(406, 70), QSize(380, 284));

// `work_` starts as a copy of `target`; nothing reaches `target` unless the dialog is accepted.
CCropDlg::CCropDlg(QWidget* parent, int32_t dvdHandle, TitleEntry& target, int page, int outWidth,
                   int outHeight)
    : SkinnedDialog(parent, "cropbk.png", kTemplateSize),
      handle_(dvdHandle),
      target_(target),
      work_(target),
      // A profile without a picture (sound only) has no frame size: the reference frame
      // stands in, so that no size is divided by zero.
      outWidth_(outWidth > 0 && outHeight > 0 ? outWidth : kRefW),
      outHeight_(outWidth > 0 && outHeight > 0 ? outHeight : kRefH),
      page_(std::clamp(page, int(kTrim), int(kEffect))) {
    setWindowTitle(QStringLiteral("Edit Title"));
    setModal(true);
    MyDVDInfo info{};
    // Without a handle, valid disc info or a valid title index, display_ and picture_ keep their
    // default values until OnPlay reads them from the player.
    if (handle_ && MyDVDGetInfo(handle_, &info) && work_.title >= 0 &&
        work_.title < info.titleCount) {
        const MyDVDTitleInfo& t = info.titles[work_.title];
        display_ = t.displayAspect == 3 ? zv::Ratio{16, 9} : zv::Ratio{4, 3};
        if (t.pictureWidth > 0 && t.pictureHeight > 0)
            picture_ = QSize(t.pictureWidth, t.pictureHeight);
    }
    player_ = new CropPreviewPlayer(this);
    connect(player_, &CropPreviewPlayer::completed, this, &CCropDlg::OnCompleted);
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &CCropDlg::OnTimer);

    // The controls must exist before the tracker bounds, views and pages below refer to them.
    BuildControls();
    // The picture is shown at the title's display aspect; the crop rectangle stays on it.
    tracker_.SetBounds(zv::preview::LetterboxRect(kSourcePane, QSize(display_.num, display_.den)));
    sourceView_->SetDisplayAspect(display_.num, display_.den);
    player_->SetViews(sourceView_, resultView_);
    for (int p = kTrim; p <= kEffect; ++p)
        ShowPage(p, p == page_);
    FillPage();
    ApplyCrop();
    // Cleared only after the pages and the crop are filled, so the change signals raised by that
    // filling are not handled as edits.
    filling_ = false;
    CentreWindow();
    // The preview starts once the window is up.
    QMetaObject::invokeMethod(this, &CCropDlg::OnPlay, Qt::QueuedConnection);
}

CCropDlg::~CCropDlg() {
    StopPreview();
}

// Used by OnPlay when it creates the player; a negative id leaves that stream as the player
// chooses it.
void CCropDlg::SetStreamChoice(int32_t audioId, int32_t subtitleId) {
    audioId_ = audioId;
    subtitleId_ = subtitleId;
}

void CCropDlg::BuildControls() {
    setStyleSheet(zv::gui::FormStyleSheet());
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, kTextColour);
    setPalette(palette);

    // The numeric object name is the control's id, which lets the controls be found by id.
    auto named = [](QWidget* w, int id) {
        w->setObjectName(QString::number(id));
        return w;
    };
    // A page of -1 leaves the label out of every page, so it stays visible. Labels sit 4 px lower
    // than the y given so that they line up with 24 px edits.
    auto label = [&](int id, const char* text, int x, int y, int page) {
        auto* l = new CMyStatic(QString::fromLatin1(text), this);
        named(l, id);
        l->SetColour(kTextColour);
        l->move(x, y + 4);
        l->resize(l->sizeHint());
        if (page >= 0) pageControls_[page] << l;
        return l;
    };
    auto button = [&](int id, const char* image, int x, int y, const char* tip) {
        auto* b = new CMyButton(this);
        named(b, id);
        b->setText(QString::fromLatin1(tip));
        // If the skin image is not set, the button still gets a 40 x 24 place.
        if (!b->SetSkin(image, x, y)) b->setGeometry(x, y, 40, 24);
        return b;
    };
    auto edit = [&](int id, int x, int y, int w, int page) {
        auto* e = new QLineEdit(this);
        named(e, id);
        e->setGeometry(x, y, w, 24);
        pageControls_[page] << e;
        return e;
    };

    // Panes.
    sourceView_ = new VideoWidget(this);
    sourceView_->setGeometry(kSourcePane);
    sourceView_->setMouseTracking(true);
    sourceView_->installEventFilter(this);
    resultPane_ = new QWidget(this);
    resultPane_->setGeometry(kResultPane);
    resultPane_->setAutoFillBackground(true);
    QPalette black = resultPane_->palette();
    black.setColor(QPalette::Window, Qt::black);
    resultPane_->setPalette(black);
    resultView_ = new VideoWidget(resultPane_);

    // Trim page.
    label(1041, "Start Time:", 25, 515, kTrim);
    label(1042, "End Time:", 245, 515, kTrim);
    label(1043, "Select Length:", 460, 515, kTrim);
    start_ = edit(kIdStart, 100, 515, 70, kTrim);
    end_ = edit(kIdEnd, 320, 515, 70, kTrim);
    length_ = edit(kIdLength, 560, 515, 70, kTrim);
    length_->setReadOnly(true);
    auto* applyStart = button(kIdApplyStart, "ok.png", 175, 515, "Apply start");
    auto* applyEnd = button(kIdApplyEnd, "ok.png", 395, 515, "Apply end");
    pageControls_[kTrim] << applyStart << applyEnd;
    connect(applyStart, &QAbstractButton::clicked, this, &CCropDlg::OnTypedStart);
    connect(applyEnd, &QAbstractButton::clicked, this, &CCropDlg::OnTypedEnd);
    connect(start_, &QLineEdit::returnPressed, this, &CCropDlg::OnTypedStart);
    connect(end_, &QLineEdit::returnPressed, this, &CCropDlg::OnTypedEnd);

    // Crop page.
    label(1056, "Zoom Mode", 30, 495, kCrop);
    zoom_ = new QComboBox(this);
    named(zoom_, kIdZoom);
    zoom_->addItems({QStringLiteral("Keep Original"), QStringLiteral("Full Screen"),
                     QStringLiteral("16:9"), QStringLiteral("4:3")});
    zoom_->setGeometry(30, 515, 130, 24);
    pageControls_[kCrop] << zoom_;
    // Zoom changes are ignored while the dialog fills its own controls.
    connect(zoom_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!filling_) OnZoomMode(i);
    });
    struct Side {
        int labelId, editId, spinId, x;
        const char* text;
    };
    const Side sides[4] = {{1057, kIdLeft, 1049, 200, "Left"},
                           {1059, kIdTop, 1051, 310, "Top"},
                           {1060, kIdRight, 1053, 420, "Right"},
                           {1058, kIdBottom, 1055, 530, "Bottom"}};
    for (int i = 0; i < 4; ++i) {
        const Side& s = sides[i];
        label(s.labelId, s.text, s.x, 495, kCrop);
        crop_[i] = edit(s.editId, s.x, 515, 68, kCrop);
        crop_[i]->setValidator(nullptr);
        // Each keystroke is checked at once. OnCropEdit corrects the stored value, but leaves the
        // text of the focused edit alone until editing finishes.
        connect(crop_[i], &QLineEdit::textChanged, this, [this, id = s.editId] {
            if (!filling_) OnCropEdit(id);
        });
        // The typed value may have been corrected while the edit had the focus.
        connect(crop_[i], &QLineEdit::editingFinished, this, [this] { WriteCropEdits(); });
        // The spinner: one step up or down within the side's range.
        for (int dir : {+1, -1}) {
            auto* b = new QToolButton(this);
            named(b, s.spinId);
            b->setArrowType(dir > 0 ? Qt::UpArrow : Qt::DownArrow);
            b->setGeometry(s.x + 70, dir > 0 ? 515 : 527, 16, 12);
            b->setAutoRepeat(true);
            pageControls_[kCrop] << b;
            // Setting the text fires textChanged, so the spinner goes through OnCropEdit like
            // typing does. Ranges: left 0..right-1, top 0..bottom-1, right left+1..kRefW, bottom
            // top+1..kRefH.
            connect(b, &QToolButton::clicked, this, [this, i, dir] {
                const EditSettings& e = work_.edit;
                const int lo[4] = {0, 0, e.cropLeft + 1, e.cropTop + 1};
                const int hi[4] = {e.cropRight - 1, e.cropBottom - 1, kRefW, kRefH};
                const int now[4] = {e.cropLeft, e.cropTop, e.cropRight, e.cropBottom};
                crop_[i]->setText(QString::number(std::clamp(now[i] + dir, lo[i], hi[i])));
            });
        }
    }

    // Effect page.
    struct Effect {
        int labelId, sliderId, lx, ly, sx, sy, maximum;
        const char* text;
        CMySliderCtrl** slider;
    };
    const Effect effects[3] = {
        {1139, kIdBrightness, 72, 492, 48, 508, 256, "Brightness", &brightness_},
        {1141, kIdHue, 236, 492, 204, 508, 360, "Contrast", &hue_},
        {1137, kIdSaturation, 384, 492, 358, 508, 128, "Saturation", &saturation_},
    };
    for (const Effect& e : effects) {
        // `label` adds 4 to y, so the move that follows sets the exact position (lx, ly).
        auto* l = label(e.labelId, e.text, e.lx, e.ly - 4, kEffect);
        l->move(e.lx, e.ly);
        auto* s = new CMySliderCtrl(this);
        named(s, e.sliderId);
        if (!s->SetImages("bg2-2.png", "bg2-2.png", "kuang-2.png")) s->resize(140, 14);
        s->move(e.sx, e.sy);
        s->SetRange(0, e.maximum);
        // positionChanging fires during the drag, so the preview follows the slider live.
        connect(s, &CMySliderCtrl::positionChanging, this,
                [this, id = e.sliderId](int v) { OnSliderChanging(id, v); });
        *e.slider = s;
        pageControls_[kEffect] << s;
    }

    // Always shown.
    position_ = new CMySliderCtrl(this);
    named(position_, kIdPosition);
    if (!position_->SetImages("sliderbk_crop1.png", "sliderbk_crop2.png", "thumb.png"))
        position_->resize(748, 14);
    position_->move(26, 367);
    position_->SetMode(CMySliderCtrl::kIndependentMarks);
    position_->SetRange(0, kSliderMax);
    // Seeks only on release, to the thumb's share of the duration. With the thumb at 250 of 1000
    // and 3600 s, the seek is to 900 s. An unknown duration counts as 1 s.
    connect(position_, &CMySliderCtrl::released, this, [this] {
        double d = 1;
        if (!player_->GetDurationSeconds(&d)) d = 1;
        player_->SeekToSeconds(d * position_->GetPos() / kSliderMax);
    });

    selector_ = new CMySelectCtrl(this);
    named(selector_, kIdSelector);
    selector_->SetImages("select.png");
    // The selector is 9 px wider than the slider on each side and sits 2 px below it.
    selector_->setGeometry(position_->x() - 9, position_->y() + position_->height() + 2,
                           position_->width() + 18, 16);
    selector_->SetRange(0, kSliderMax);
    selector_->SetNotifyWindow(position_);
    connect(selector_, &CMySelectCtrl::selectionMoving, this, &CCropDlg::OnSelectorMoved);

    volume_ = new CMySliderCtrl(this);
    named(volume_, kIdVolume);
    if (!volume_->SetImages("sliderbk1.png", "sliderbk2.png", "thumb.png"))
        volume_->resize(110, 14);
    volume_->move(627, 414);
    volume_->SetRange(0, 512);
    connect(volume_, &CMySliderCtrl::positionChanging, this,
            [this](int v) { OnSliderChanging(kIdVolume, v); });

    time_ = new QLabel(this);
    named(time_, kIdTime);
    time_->setStyleSheet(QStringLiteral("background: rgb(73, 73, 73); color: #e8edf3;"));
    time_->setGeometry(445, 413, 140, 20);
    time_->setAlignment(Qt::AlignCenter);

    play_ = button(kIdPlay, "play.png", 45, 405, "Play");
    pause_ = button(kIdPause, "pause.png", 45, 405, "Pause");
    pause_->hide();
    connect(play_, &QAbstractButton::clicked, this, &CCropDlg::OnPlay);
    connect(pause_, &QAbstractButton::clicked, this, &CCropDlg::OnPause);
    connect(button(kIdSeekStart, "nextframe.png", 100, 405, "Go to the start"),
            &QAbstractButton::clicked, this, [this] {
                // Seeks to the start mark's share of the slider range. A mark at 300 in 0..1000 of
                // a 600 s title seeks to 180 s. Nothing happens for an empty range or an unknown
                // duration.
                int a = 0, b = 0, lo = 0, hi = 0;
                position_->GetMarks(a, b);
                position_->GetRange(lo, hi);
                double d = 0;
                if (hi > lo && player_->GetDurationSeconds(&d))
                    player_->SeekToSeconds(double(a) / (hi - lo) * d);
            });
    connect(button(kIdMakeIn, "makein.png", 155, 405, "Make in"), &QAbstractButton::clicked, this,
            [this] {
                // The selector's start fraction becomes the start mark in slider units; only that
                // mark is given a value.
                float a = 0, b = 1;
                selector_->GetSelection(a, b);
                position_->SetMarks(int(kSliderMax * a), -1);
            });
    connect(button(kIdMakeOut, "makeout.png", 210, 405, "Make out"), &QAbstractButton::clicked,
            this, [this] {
                float a = 0, b = 1;
                selector_->GetSelection(a, b);
                position_->SetMarks(-1, int(kSliderMax * b));
            });
    tabs_[kCrop] = button(kIdCropTab, "crop2.png", 40, 460, "Crop");
    tabs_[kTrim] = button(kIdTrimTab, "trim2.png", 94, 460, "Trim");
    tabs_[kEffect] = button(kIdEffectTab, "effect2.png", 148, 460, "Effect");
    for (int p = kTrim; p <= kEffect; ++p)
        connect(tabs_[p], &QAbstractButton::clicked, this, [this, p] { SelectPage(p); });
    connect(button(kIdReset, "reset.png", 705, 515, "Reset"), &QAbstractButton::clicked, this,
            &CCropDlg::OnReset);
    connect(button(kIdOk, "ok2.png", 625, 560, "OK"), &QAbstractButton::clicked, this,
            &CCropDlg::accept);
    connect(button(kIdCancel, "cancel.png", 705, 560, "Cancel"), &QAbstractButton::clicked, this,
            &CCropDlg::reject);
    connect(button(kIdMinimise, "min.png", 730, 6, "Minimise"), &QAbstractButton::clicked, this,
            &QWidget::showMinimized);
    connect(button(kIdClose, "close.png", 760, 6, "Close"), &QAbstractButton::clicked, this,
            &CCropDlg::reject);

    // Slider marks and selector handles from the trimmed range.
    const int64_t L = Length();
    position_->SetMarks(MarkOf(work_.trimStartMs), MarkOf(work_.trimStartMs + work_.trimLengthMs));
    selector_->SetSelection(float(Share(work_.trimStartMs, L)),
                            float(Share(work_.trimStartMs + work_.trimLengthMs, L)));
    if (L <= 0) selector_->SetSelection(0.0f, 1.0f);
    position_->SetMarks(MarkOf(work_.trimStartMs), MarkOf(work_.trimStartMs + work_.trimLengthMs));
}

// Hides or shows every control registered on `page`, and sets that page's tab button to pressed or
// released to match.
void CCropDlg::ShowPage(int page, bool show) {
    for (QWidget* w : pageControls_[page])
        w->setVisible(show);
    tabs_[page]->SetPressed(show);
}

void CCropDlg::SelectPage(int page) {
    // An unknown page, or the page already shown, changes nothing.
    if (page < kTrim || page > kEffect || page == page_) return;
    ShowPage(page_, false);
    ShowPage(page, true);
    page_ = page;
}

// The previous flag value is put back afterwards rather than cleared, so FillPage can run inside
// another filling call.
void CCropDlg::FillPage() {
    const bool was = filling_;
    filling_ = true;
    ShowTrim();
    zoom_->setCurrentIndex(
        work_.edit.zoomMode >= 0 && work_.edit.zoomMode <= 3 ? work_.edit.zoomMode : -1);
    WriteCropEdits();
    saturation_->SetPos(work_.edit.saturation);
    brightness_->SetPos(work_.edit.brightness);
    hue_->SetPos(work_.edit.hue + kHueOffset);
    volume_->SetPos(work_.edit.volume);
    filling_ = was;
}

void CCropDlg::ShowTrim() {
    start_->setText(TimeText(work_.trimStartMs));
    end_->setText(TimeText(work_.trimStartMs + work_.trimLengthMs));
    length_->setText(TimeText(work_.trimLengthMs));
}

// ---- Play ---------------------------------------------------------------------------------

void CCropDlg::OnPlay() {
    // A paused player only resumes. Otherwise the player is created again, its display aspect and
    // picture size replace the values from the disc info, and the tracker bounds and crop are
    // recomputed for the new aspect.
    if (!player_->IsPaused()) {
        player_->SetTitle(work_.title, work_.chapter);
        // If creation fails the Play button stays, and the timer is not started.
        if (!player_->Create(handle_, sourceView_, resultView_)) return;
        const QSize aspect = player_->DisplayAspect();
        display_ = zv::Ratio{aspect.width(), aspect.height()};
        picture_ = player_->PictureSize();
        tracker_.SetBounds(zv::preview::LetterboxRect(kSourcePane, aspect));
        player_->SetResultAspectMode(CropPreviewPlayer::kStretch);
        ApplyCrop();
        player_->SeekToSeconds(0);
        player_->SetVolume(work_.edit.volume);
        // The adjustments the title carries show from the first picture.
        player_->SetBrightness(work_.edit.brightness);
        player_->SetSaturation(work_.edit.saturation);
        player_->SetHue(work_.edit.hue);
        if (subtitleId_ >= 0) player_->SelectSubtitle(subtitleId_);
        if (audioId_ >= 0) player_->SelectAudio(audioId_);
    }
    player_->Play();
    if (!timer_->isActive()) timer_->start();
    play_->hide();
    pause_->show();
}

void CCropDlg::OnPause() {
    player_->Pause();
    play_->show();
    pause_->hide();
}

void CCropDlg::OnTimer() {
    // An unknown or non-positive duration counts as 1 s so the division is safe. Example: p = 90,
    // d = 360 puts the thumb at 250 and the text at "00:01:30/00:06:00".
    double p = 0, d = 1;
    if (!player_->GetPositionSeconds(&p)) p = 0;
    if (!player_->GetDurationSeconds(&d) || !(d > 0)) d = 1;
    const int thumb = int(std::clamp(std::trunc(p * kSliderMax / d), 0.0, double(kSliderMax)));
    // The thumb is moved only when its value changes.
    if (thumb != position_->GetPos()) position_->SetPos(thumb);
    time_->setText(TimeText(int64_t(p * 1000)) + QLatin1Char('/') + TimeText(int64_t(d * 1000)));
}

// At the end of the title, playback stops, the controls return to their Play state and the thumb
// goes back to 0.
void CCropDlg::OnCompleted() {
    player_->Stop();
    timer_->stop();
    play_->show();
    pause_->hide();
    position_->SetPos(0);
}

// Called from done and from the destructor; each pointer is checked before use.
void CCropDlg::StopPreview() {
    if (timer_) timer_->stop();
    if (player_) player_->Release();
}

void CCropDlg::OnSliderChanging(int id, int value) {
    switch (id) {
        case kIdVolume:
            work_.edit.volume = value;
            player_->SetVolume(value);
            break;
        case kIdSaturation:
            work_.edit.saturation = value;
            player_->SetSaturation(value);
            break;
        case kIdHue:
            work_.edit.hue = value - kHueOffset;
            player_->SetHue(work_.edit.hue);
            break;
        case kIdBrightness:
            work_.edit.brightness = value;
            player_->SetBrightness(value);
            break;
        default:
            break;
    }
}

// ---- Trim ---------------------------------------------------------------------------------

QString CCropDlg::TimeText(int64_t ms) {
    // Negative times show as 0. Milliseconds are dropped and hours do not wrap, so 3725500 ms
    // gives "01:02:05".
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    return QString::asprintf("%02lld:%02lld:%02lld", (long long)(s / 3600),
                             (long long)(s / 60 % 60), (long long)(s % 60));
}

// Accepts h:m:s with 1 to 9 digits per field and blanks at either end, without range checks, so
// "0:90:00" gives 5400000 ms. Any other text gives nullopt.
std::optional<int64_t> CCropDlg::ParseTimeText(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,9}):(\\d{1,9}):(\\d{1,9})\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int64_t h = m.captured(1).toLongLong(), mm = m.captured(2).toLongLong(),
                  ss = m.captured(3).toLongLong();
    return (h * 3600 + mm * 60 + ss) * 1000;
}

// Maps a time onto the position slider's range, clamped to the title. With a length of 600000 ms
// and a range of 0..1000, 150000 ms maps to 250. An empty length maps to the low end.
int CCropDlg::MarkOf(int64_t ms) const {
    int lo = 0, hi = kSliderMax;
    position_->GetRange(lo, hi);
    const int64_t L = Length();
    if (L <= 0) return lo;
    return int(lo + (hi - lo) * std::clamp<int64_t>(ms, 0, L) / L);
}

// With no known length, the selector is left as it is.
void CCropDlg::SyncSelector() {
    const int64_t L = Length();
    if (L <= 0) return;
    selector_->SetSelection(float(Share(work_.trimStartMs, L)),
                            float(Share(work_.trimStartMs + work_.trimLengthMs, L)));
}

// The end stays fixed and the length absorbs the change. A start past the end of 60000 becomes
// 59000, leaving one second; the result is never below 0.
void CCropDlg::SetStart(int64_t v) {
    const int64_t end = work_.trimStartMs + work_.trimLengthMs;
    if (v > end) v = end - 1000;
    if (v < 0) v = 0;
    work_.trimStartMs = v;
    work_.trimLengthMs = end - v;
    start_->setText(TimeText(v));
    length_->setText(TimeText(work_.trimLengthMs));
    SyncSelector();
    position_->SetMarks(MarkOf(v), MarkOf(end));
}

// The start stays fixed. An end past the title is cut to the title's length, and an end before the
// start becomes one second after it.
void CCropDlg::SetEnd(int64_t v) {
    const int64_t L = Length();
    if (v > L) v = L;
    if (v < work_.trimStartMs) v = work_.trimStartMs + 1000;
    // One second after a start near the end still ends with the title.
    if (v > L) v = std::max<int64_t>(L, work_.trimStartMs);
    work_.trimLengthMs = v - work_.trimStartMs;
    end_->setText(TimeText(v));
    length_->setText(TimeText(work_.trimLengthMs));
    SyncSelector();
    position_->SetMarks(MarkOf(work_.trimStartMs), MarkOf(v));
}

void CCropDlg::OnTypedStart() {
    const std::optional<int64_t> v = ParseTimeText(start_->text());
    // Text that does not parse is replaced by the current start time.
    if (!v) {
        start_->setText(TimeText(work_.trimStartMs));
        return;
    }
    SetStart(*v);
}

void CCropDlg::OnTypedEnd() {
    const std::optional<int64_t> v = ParseTimeText(end_->text());
    if (!v) {
        end_->setText(TimeText(work_.trimStartMs + work_.trimLengthMs));
        return;
    }
    SetEnd(*v);
}

// a and b are handle positions in 0..kSliderMax. With L = 600000, a = 250 sets the start to
// 150000. When neither handle alone is being dragged, both ends are updated from a and b.
void CCropDlg::OnSelectorMoved(int a, int b) {
    const int64_t L = Length();
    // Only the handle being dragged moves its end; the other keeps its exact (typed) time.
    const int dragging = selector_->Dragging();
    const int64_t end = work_.trimStartMs + work_.trimLengthMs;
    if (dragging != CMySelectCtrl::kEnd) {
        // The start is capped at the current end, so the length is never negative.
        work_.trimStartMs = std::min<int64_t>(L * std::clamp(a, 0, kSliderMax) / kSliderMax, end);
        work_.trimLengthMs = end - work_.trimStartMs;
    }
    if (dragging != CMySelectCtrl::kStart) {
        const int64_t e = L * std::clamp(b, 0, kSliderMax) / kSliderMax;
        work_.trimLengthMs = std::max<int64_t>(e - work_.trimStartMs, 0);
    }
    ShowTrim();
}

// ---- Crop ---------------------------------------------------------------------------------

QRect CCropDlg::CropRect() const {
    // cropRight and cropBottom are one past the crop, so they give the width and height directly.
    const EditSettings& e = work_.edit;
    return QRect(QPoint(e.cropLeft, e.cropTop),
                 QSize(e.cropRight - e.cropLeft, e.cropBottom - e.cropTop));
}

// Reads one crop edit, corrects the value against the frame and the opposite side, and stores it.
// Text that is not a number counts as 0. An id other than left, top or right is treated as bottom.
void CCropDlg::OnCropEdit(int id) {
    EditSettings& e = work_.edit;
    const int index = id == kIdLeft ? 0 : id == kIdTop ? 1 : id == kIdRight ? 2 : 3;
    bool ok = false;
    int v = crop_[index]->text().trimmed().toInt(&ok);
    if (!ok) v = 0;
    int* side[4] = {&e.cropLeft, &e.cropTop, &e.cropRight, &e.cropBottom};
    switch (index) {
        case 0:
            v = std::clamp(v, 0, kRefW - 1);
            // The left side stays at least one pixel left of the right side. A typed left of 500
            // with a right of 400 becomes 399.
            if (v >= e.cropRight) v = e.cropRight - 1;
            break;
        case 1:
            v = std::clamp(v, 0, kRefH - 1);
            if (v >= e.cropBottom) v = e.cropBottom - 1;
            break;
        case 2:
            v = std::min(v, kRefW);
            if (v <= e.cropLeft) v = e.cropLeft + 1;
            break;
        default:
            v = std::min(v, kRefH);
            if (v <= e.cropTop) v = e.cropTop + 1;
            break;
    }
    if (v == *side[index]) {
        // The text may still differ from the value (a correction): show the value.
        if (!crop_[index]->hasFocus()) WriteCropEdits();
        return;
    }
    *side[index] = v;
    ApplyCrop();
}

// The player may adjust the requested rectangle; what it returns is stored and shown in the edits.
// An empty answer falls back to the full reference frame.
void CCropDlg::ApplyCrop() {
    EditSettings& e = work_.edit;
    // The stored rectangle always lies in the reference frame and is not empty.
    QRect used = player_->ShowCropRect(CropRect());
    if (used.isEmpty()) used = QRect(0, 0, kRefW, kRefH);
    e.cropLeft = used.left();
    e.cropTop = used.top();
    e.cropRight = used.left() + used.width();
    e.cropBottom = used.top() + used.height();
    WriteCropEdits();
    const QRect b = tracker_.Bounds();
    if (!b.isEmpty()) {
        // Scale from the reference frame to the tracker bounds. Each edge is divided by it and
        // rounded, so with bounds half the reference width a left of 101 lands 51 px in.
        const float sx = float(kRefW) / float(b.width());
        const float sy = float(kRefH) / float(b.height());
        auto x = [&](int v) { return int(float(v) / sx + 0.5f); };
        auto y = [&](int v) { return int(float(v) / sy + 0.5f); };
        tracker_.SetRect(QRect(QPoint(b.left() + x(e.cropLeft), b.top() + y(e.cropTop)),
                               QPoint(b.left() + x(e.cropRight), b.top() + y(e.cropBottom)))
                             .adjusted(0, 0, -1, -1));
    }
    UpdateResult();
}

void CCropDlg::WriteCropEdits() {
    // The saved flag also tells whether the caller was itself filling. Only a direct call spares
    // the focused edit.
    const bool was = filling_;
    filling_ = true;
    const EditSettings& e = work_.edit;
    const int values[4] = {e.cropLeft, e.cropTop, e.cropRight, e.cropBottom};
    for (int i = 0; i < 4; ++i) {
        // The edit being typed into keeps its text until the typing ends.
        if (crop_[i]->hasFocus() && !was) continue;
        const QString text = QString::number(values[i]);
        if (crop_[i]->text() != text) crop_[i]->setText(text);
    }
    filling_ = was;
}

void CCropDlg::DragTracker(int area, int dx, int dy) {
    if (tracker_.Apply(area, dx, dy)) TrackerMoved();
}

// The inverse of the mapping in ApplyCrop: tracker pixels are scaled up to reference units and
// rounded, then offered to the player. An empty answer leaves the stored crop and the edits
// unchanged.
void CCropDlg::TrackerMoved() {
    const QRect b = tracker_.Bounds();
    if (b.isEmpty()) return;
    const QRect r = tracker_.Rect().translated(-b.topLeft());
    const float sx = float(kRefW) / float(b.width());
    const float sy = float(kRefH) / float(b.height());
    auto x = [&](int v) { return int(float(v) * sx + 0.5f); };
    auto y = [&](int v) { return int(float(v) * sy + 0.5f); };
    const QRect want(QPoint(x(r.left()), y(r.top())),
                     QPoint(x(r.left() + r.width()), y(r.top() + r.height())));
    // The right and bottom points are one-past values used as inclusive corners, so one pixel is
    // taken off.
    const QRect used = player_->ShowCropRect(want.adjusted(0, 0, -1, -1));
    if (used.isEmpty()) return;
    EditSettings& e = work_.edit;
    e.cropLeft = used.left();
    e.cropTop = used.top();
    e.cropRight = used.left() + used.width();
    e.cropBottom = used.top() + used.height();
    WriteCropEdits();
    UpdateResult();
}

// Computes where the cropped picture lands in `pane` for the given output size and zoom mode. It
// is static, so it can be used without a dialog. A zoom mode outside the known range gives an
// empty rectangle.
QRect CCropDlg::PlaceResult(const QRect& pane, int outWidth, int outHeight, int zoomMode,
                            const QRect& crop, zv::Ratio display, const QSize& picture) {
    // The same fallback as the constructor's: an output without a frame size is placed as the
    // reference frame.
    if (outWidth <= 0 || outHeight <= 0) outWidth = kRefW, outHeight = kRefH;
    if (zoomMode < zv::kZoomKeepOriginal || zoomMode > zv::kZoom4x3) return {};
    // The output frame as large as the pane allows.
    const RECT frame = zv::FitToRatio(ToRect(pane), outWidth, outHeight);
    // "Keep Original" keeps the crop's shape on screen: the reference frame's pixels have the
    // title's shape, the output's the shape the conversion gives them.
    const zv::Ratio refSample = zv::SampleAspectOf(display, kRefW, kRefH);
    const zv::Ratio outSample =
        zv::OutputSampleAspect(zv::SampleAspectOf(display, picture.width(), picture.height()),
                               picture.width(), picture.height(), outWidth, outHeight);
    return FromRect(
        zv::ZoomPlacement(zoomMode, crop.width(), crop.height(), frame, refSample, outSample));
}

// The result in dialog coordinates, from the current crop, zoom mode and the title's display
// aspect and picture size.
QRect CCropDlg::ResultRect() const {
    return PlaceResult(kResultPane, outWidth_, outHeight_, work_.edit.zoomMode, CropRect(),
                       display_, picture_);
}

void CCropDlg::UpdateResult() {
    const QRect r = ResultRect();
    // The view is a child of the result pane, so the rectangle is moved into the pane's
    // coordinates. An empty rectangle is passed on as an empty QRect.
    player_->SetResultRect(r.isEmpty() ? QRect() : r.translated(-kResultPane.topLeft()));
}

// The combo index is stored as the zoom mode, so the combo entries must stay in the order of the
// zoom constants.
void CCropDlg::OnZoomMode(int mode) {
    work_.edit.zoomMode = mode;
    UpdateResult();
    resultPane_->update();
}

// ---- Reset, OK, Cancel --------------------------------------------------------------------

void CCropDlg::OnReset() {
    // Only the page being shown is reset, but volume is reset on every page. FillPage then
    // rewrites all controls from `work_`.
    switch (page_) {
        case kTrim:
            work_.trimStartMs = 0;
            // A trim reset covers the whole title; an unknown negative length gives a length of 0.
            work_.trimLengthMs = std::max<int64_t>(Length(), 0);
            selector_->SetSelection(0.0f, 1.0f);
            break;
        case kCrop:
            work_.edit.zoomMode = zv::kZoomKeepOriginal;
            work_.edit.cropLeft = work_.edit.cropTop = 0;
            work_.edit.cropRight = kRefW;
            work_.edit.cropBottom = kRefH;
            ApplyCrop();
            break;
        case kEffect:
            work_.edit.brightness = kNeutralBrightness;
            work_.edit.saturation = kNeutralSaturation;
            work_.edit.hue = 0;
            player_->SetBrightness(work_.edit.brightness);
            player_->SetSaturation(work_.edit.saturation);
            player_->SetHue(work_.edit.hue);
            break;
        default:
            break;
    }
    work_.edit.volume = kNeutralVolume;
    player_->SetVolume(work_.edit.volume);
    FillPage();
}

// The trim range and all edit settings go back to the caller's entry only here; Cancel, Close and
// Escape leave the entry as it was.
void CCropDlg::accept() {
    target_.trimStartMs = work_.trimStartMs;
    target_.trimLengthMs = work_.trimLengthMs;
    target_.edit = work_.edit;
    SkinnedDialog::accept();
}

void CCropDlg::reject() {
    SkinnedDialog::reject();
}

void CCropDlg::done(int result) {
    // The disc's handle is free for the main window's player once the dialog has closed.
    StopPreview();
    SkinnedDialog::done(result);
}

// ---- The tracker's mouse ------------------------------------------------------------------

bool CCropDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only the source view's mouse drives the tracker; everything else goes to the base class.
    if (watched != sourceView_) return SkinnedDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() != Qt::LeftButton) break;
            // The tracker works in dialog coordinates, since its bounds lie within kSourcePane, so
            // view-local points are shifted by the pane's corner.
            const QPoint p = m->position().toPoint() + kSourcePane.topLeft();
            trackArea_ = tracker_.HitTest(p);
            trackLast_ = p;
            // A press is consumed only when it hits the tracker. Other presses still reach the
            // view.
            return trackArea_ != CropTracker::kNone;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint p = m->position().toPoint() + kSourcePane.topLeft();
            // While the left button is held after a hit, each move drags by the distance since the
            // last point.
            if (trackArea_ != CropTracker::kNone && (m->buttons() & Qt::LeftButton)) {
                DragTracker(trackArea_, p.x() - trackLast_.x(), p.y() - trackLast_.y());
                trackLast_ = p;
                return true;
            }
            // Indexed by HitTest's result, so the order of these shapes must follow the values of
            // the tracker's area constants, with kNone first.
            static const Qt::CursorShape shapes[] = {
                Qt::ArrowCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                Qt::SizeHorCursor, Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                Qt::SizeHorCursor, Qt::SizeAllCursor};
            sourceView_->setCursor(shapes[tracker_.HitTest(p)]);
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (trackArea_ == CropTracker::kNone) break;
            const QPoint p = m->position().toPoint() + kSourcePane.topLeft();
            // The last stretch of movement is applied before the drag ends.
            DragTracker(trackArea_, p.x() - trackLast_.x(), p.y() - trackLast_.y());
            trackArea_ = CropTracker::kNone;
            return true;
        }
        default:
            break;
    }
    return SkinnedDialog::eventFilter(watched, event);
}

// ---- Screenshots --------------------------------------------------------------------------

void SaveCropDialogShots(QWidget* parent, int32_t handle, TitleEntry entry, const QString& folder) {
    // Saves one picture of the dialog per page to `folder`, which is created if needed.
    QDir().mkpath(folder);
    const struct {
        int page;
        const char* name;
    } shots[] = {{CCropDlg::kTrim, "9-edit-trim.png"},
                 {CCropDlg::kCrop, "10-edit-crop.png"},
                 {CCropDlg::kEffect, "11-edit-effect.png"}};
    for (const auto& shot : shots) {
        // Each page gets a fresh copy, so the caller's entry stays unchanged.
        TitleEntry copy = entry;
        auto* dlg = new CCropDlg(parent, handle, copy, shot.page, 640, 480);
        dlg->setModal(false);
        dlg->show();
        // One second of event processing lets the queued OnPlay start the preview and the window
        // paint before the grab.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        dlg->grab().save(QDir(folder).filePath(QString::fromLatin1(shot.name)));
        dlg->reject();
        delete dlg;
    }
}

}  // namespace zv::dialogs

/*
 * Runs a conversion on a worker thread and reports it in a skinned dialog. Start is queued after
 * the first show; it prepares the run, asks about outputs that already exist, then starts the
 * thread and a 200 ms timer that polls progress. The run's item events, its end event and its
 * preview pictures reach the dialog only as queued calls, through Observer and PreviewChannel. The
 * preview sink filter converts sampled YV12 frames to small RGB images on the streaming thread.
 * When the run ends, the dialog joins the thread. It may then shut down or open the folder, shows
 * an end box and closes. Cancel only asks the run to stop, then waits for its end event.
 */
#include "dialogs/converdlg.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "controls/desktopservices.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/myprogressctrl.h"
#include "controls/mystatic.h"
#include "dialogs/msgdlg.h"
#include "dialogs/notifier.h"
#include "media/filter.h"
#include "media/guids.h"
#include "media/log.h"

namespace zv::dialogs {

using zv::convert::ItemResult;
using zv::convert::ItemStatus;
using zv::convert::RunProgress;
using zv::convert::RunSummary;

namespace {

const QColor kTextColour(0xe8, 0xed, 0xf3);

// Passes the length explicitly, so the text need not end in a null and keeps any embedded nulls.
QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// ---- The preview's picture sink ---------------------------------------------------------------
//
// A one-pin renderer for the conversion sink's "Video Pre" output: each YV12 picture that
// arrives is converted to an RGB image on the delivering thread and handed to a callback. The
// sink only copies pictures here while the preview is shown, so a hidden preview costs nothing.

inline constexpr CLSID CLSID_ConversionPreviewSink =
    MakeGuid("6F3B2C1A-8E4D-4B7F-9A21-3C5D7E9F0B14");

using PictureCallback = std::function<void(QImage)>;

// Lets scaler_ be a unique_ptr that releases its context through sws_freeContext.
struct SwsContextDeleter {
    void operator()(SwsContext* context) const;
};

class CPreviewSink;

class CPreviewPin : public CBaseInputPin {
  public:
    CPreviewPin(CPreviewSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override { return S_OK; }

  private:
    QImage Convert(const BYTE* data, LONG length, int row, int width, int height);

    // The sink owns this pin through pin_, so the sink outlives every call made on the pin.
    CPreviewSink* sink_;
    // Both the streaming thread's.
    std::unique_ptr<SwsContext, SwsContextDeleter> scaler_;
    // Starts at the clock's epoch, so the first picture normally passes the period check.
    std::chrono::steady_clock::time_point lastShown_{};
};

class CPreviewSink : public CBaseFilter {
  public:
    CPreviewSink(PictureCallback deliver, HRESULT* phr)
        : CBaseFilter("Conversion preview", nullptr, &lock_, CLSID_ConversionPreviewSink, phr),
          deliver_(std::move(deliver)) {
        // The pin is made in the body, after deliver_ and lock_ exist. It shares the filter's
        // lock.
        pin_ = std::make_unique<CPreviewPin>(this, &lock_, phr);
    }
    int GetPinCount() override { return 1; }
    // The only pin is index 0; every other index gets null.
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    // Runs the callback on the streaming thread. An empty callback drops the picture.
    void Deliver(QImage image) {
        if (deliver_) deliver_(std::move(image));
    }

  private:
    CCritSec lock_;
    std::unique_ptr<CPreviewPin> pin_;
    PictureCallback deliver_;
};

CPreviewPin::CPreviewPin(CPreviewSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Conversion preview input", filter, lock, phr, L"Input"), sink_(filter) {}

HRESULT CPreviewPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    // Only YV12 video is accepted. S_FALSE declines any other type without reporting an error.
    if (!(pmt->majortype == MEDIATYPE_Video) || !(pmt->subtype == MEDIASUBTYPE_YV12))
        return S_FALSE;
    const BITMAPINFOHEADER* bmi = pmt->VideoHeader();
    // A negative height, meaning a top-down picture, is allowed; Receive takes its absolute value.
    if (!bmi || bmi->biWidth < 2 || bmi->biHeight == 0) return S_FALSE;
    return S_OK;
}

// The preview area is about 320 x 240: pictures are converted straight to that size, so that a
// shown preview costs little beside the encoder.
constexpr int kPreviewWidth = 320;
constexpr std::chrono::milliseconds kPreviewPeriod(100);

void SwsContextDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

// YV12 (Y, then V, then U; chroma rows at half the row width) to RGB at the preview's size.
QImage CPreviewPin::Convert(const BYTE* data, LONG length, int row, int width, int height) {
    // Needs at least 2x2 pixels so that each half-size chroma plane has a row and a column.
    if (width < 2 || height < 2 || row < width) return {};
    // Y takes row*height bytes and V and U a quarter each. Example: 720x576 needs 414720 +
    // 2*103680 = 622080 bytes.
    const qsizetype need = qsizetype(row) * height * 3 / 2;
    if (length < need) return {};
    const int outWidth = std::min(width, kPreviewWidth);
    // Keeps the aspect ratio. Example: 720x576 becomes 320 wide and 576*320/720 = 256 high. The
    // result is never below 2.
    const int outHeight = std::max(2, int(int64_t(height) * outWidth / width));
    // The cached context is reused while the sizes stay the same. Releasing and then resetting
    // passes ownership through the call, which frees the old context when it builds a new one.
    scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, AV_PIX_FMT_YUV420P,
                                       outWidth, outHeight, AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR,
                                       nullptr, nullptr, nullptr));
    if (!scaler_) return {};
    QImage image(outWidth, outHeight, QImage::Format_RGB32);
    if (image.isNull()) return {};
    const uint8_t* yPlane = data;
    const uint8_t* vPlane = data + qsizetype(row) * height;
    const uint8_t* uPlane = vPlane + qsizetype(row / 2) * (height / 2);
    // The chroma planes sit V before U in memory, so they are swapped into the Y, U, V order that
    // YUV420P expects.
    const uint8_t* planes[3] = {yPlane, uPlane, vPlane};
    const int strides[3] = {row, row / 2, row / 2};
    uint8_t* out[1] = {image.bits()};
    const int outStride[1] = {int(image.bytesPerLine())};
    // The whole picture is converted in one slice, starting at row 0 and covering every source
    // row.
    sws_scale(scaler_.get(), planes, strides, 0, height, out, outStride);
    return image;
}

HRESULT CPreviewPin::Receive(IMediaSample* pSample) {
    // The base class checks the pin's state. Any result other than S_OK is returned before the
    // sample is touched.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    // A conversion runs many times faster than real time: ten pictures a second of the wall
    // clock are plenty to watch, and the rest are not converted at all.
    const auto now = std::chrono::steady_clock::now();
    // Samples within 100 ms of the last converted one are dropped before any conversion work.
    if (now - lastShown_ < kPreviewPeriod) return S_OK;
    lastShown_ = now;
    const BITMAPINFOHEADER* bmi = CurrentMediaType().VideoHeader();
    BYTE* data = nullptr;
    if (!bmi || FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const int row = int(bmi->biWidth);
    const int height = std::abs(int(bmi->biHeight));
    // The stride is taken to be biWidth, so it is also passed as the picture's width.
    QImage picture = Convert(data, pSample->GetActualDataLength(), row, row, height);
    // A picture that could not be converted, from a short sample or no scaler, is dropped without
    // an error.
    if (!picture.isNull()) sink_->Deliver(std::move(picture));
    return S_OK;
}

ComPtr<IBaseFilter> CreatePreviewSink(PictureCallback deliver) {
    HRESULT hr = S_OK;
    // The constructor reports failure through hr. Any failure yields an empty pointer instead of a
    // half-made filter.
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CPreviewSink>(std::move(deliver), &hr);
    if (FAILED(hr)) return {};
    return f;
}

bool ItemFailed(const ItemResult& r) {
    // Incomplete counts as failed in the reports, although OnItemFinished still fills the item bar
    // for it.
    return r.status == ItemStatus::Failed || r.status == ItemStatus::Incomplete;
}

QString FileName(const std::string& path) {
    return QFileInfo(Utf8(path)).fileName();
}

}  // namespace

// ---- Power-off countdown ------------------------------------------------------------------------

CPowerOffDlg::CPowerOffDlg(QWidget* parent, int seconds)
    : QDialog(parent), left_(std::max(seconds, 0)) {
    setWindowTitle(QStringLiteral("Shut Down"));
    setModal(true);
    text_ = new QLabel(this);
    now_ = new QPushButton(QStringLiteral("Shut Down Now"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(now_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(buttons);
    connect(now_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &CPowerOffDlg::Tick);
    timer_->start();
    ShowLeft();
    // At zero seconds, accept is queued instead of called, so that it lands inside the exec() the
    // caller runs after construction.
    if (left_ == 0) QTimer::singleShot(0, this, &QDialog::accept);
}

QString CPowerOffDlg::Text() const {
    return text_->text();
}

void CPowerOffDlg::ShowLeft() {
    // The plural "s" is left out only when exactly one second is left.
    text_->setText(QStringLiteral("The conversion has finished. The computer will shut down in %1 "
                                  "second%2.")
                       .arg(left_)
                       .arg(left_ == 1 ? QString() : QStringLiteral("s")));
}

void CPowerOffDlg::Tick() {
    // The guard keeps the count at zero or above. At zero the timer stops and the dialog accepts,
    // just as "Shut Down Now" does.
    if (left_ > 0) --left_;
    ShowLeft();
    if (left_ == 0) {
        timer_->stop();
        accept();
    }
}

// ---- Preview area -------------------------------------------------------------------------------

ConversionPreview::ConversionPreview(QWidget* parent) : QWidget(parent) {
    // The widget is not opaque, so the skin's background shows wherever paintEvent draws nothing.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ConversionPreview::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    // Counts every picture shown, so a caller can tell whether any picture arrived.
    ++pictures_;
    update();
}

void ConversionPreview::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;  // the skin's dark area shows through
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The picture is fitted with its aspect ratio kept and centred, with black bars on the
    // remaining area.
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}

// ---- What crosses from the run's threads --------------------------------------------------------

// The latest preview picture, waiting for the user-interface thread; one queued call at a time.
class CConverDlg::PreviewChannel {
  public:
    // The channel is shared with the run's preview factory, so it can outlive the dialog; Detach
    // is what stops it calling.
    explicit PreviewChannel(CConverDlg* dialog) : dialog_(dialog) {}

    // After this no call reaches the dialog.
    void Detach() {
        std::lock_guard lk(mu_);
        dialog_ = nullptr;
    }

    // Each picture replaces the one waiting. While a call is already pending, no second call is
    // posted, so a burst during a busy interface thread costs one call, which takes the newest
    // picture.
    void Deliver(QImage picture) {
        std::lock_guard lk(mu_);
        latest_ = std::move(picture);
        if (!dialog_ || pending_) return;
        pending_ = true;
        CConverDlg* dialog = dialog_;
        // The call is posted under the mutex, so Detach in the destructor waits until any posting
        // in flight has finished.
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->OnPreviewPicture(); }, Qt::QueuedConnection);
    }

    QImage Take() {
        std::lock_guard lk(mu_);
        // Clearing pending_ lets the next Deliver post a call again.
        pending_ = false;
        return std::move(latest_);
    }

  private:
    std::mutex mu_;
    CConverDlg* dialog_;
    QImage latest_;
    bool pending_ = false;
};

// The run's events, called on the run's thread, become queued calls to the dialog.
class CConverDlg::Observer : public zv::convert::RunObserver {
  public:
    explicit Observer(CConverDlg* dialog) : dialog_(dialog) {}
    // Each event's data is captured by value, so the dialog later reads its own copy and not the
    // run's object.
    void ItemStarted(const ItemResult& r) override {
        CConverDlg* d = dialog_;
        QMetaObject::invokeMethod(
            d, [d, r] { d->OnItemStarted(r); }, Qt::QueuedConnection);
    }
    void ItemFinished(const ItemResult& r) override {
        CConverDlg* d = dialog_;
        QMetaObject::invokeMethod(
            d, [d, r] { d->OnItemFinished(r); }, Qt::QueuedConnection);
    }
    void RunFinished(const RunSummary& s) override {
        CConverDlg* d = dialog_;
        QMetaObject::invokeMethod(
            d, [d, s] { d->OnRunFinished(s); }, Qt::QueuedConnection);
    }

  private:
    CConverDlg* dialog_;
};

// The dialog performs the after-actions itself; the run is given these, which do nothing.
class NoAfterActions : public zv::convert::AfterActions {
  public:
    // Both actions do nothing, because the dialog itself performs any shutdown or folder opening.
    void Shutdown() override {}
    void OpenFolder(const std::string&) override {}
};

// ---- The dialog ---------------------------------------------------------------------------------

CConverDlg::CConverDlg(QWidget* parent, zv::convert::RunSetup setup, ConverDlgOptions options)
    : SkinnedDialog(parent, "convertingbk.png", QSize(490, 555)),
      setup_(std::move(setup)),
      options_(options),
      run_(std::make_unique<zv::convert::ConversionRun>()),
      observer_(std::make_unique<Observer>(this)),
      noActions_(std::make_unique<NoAfterActions>()),
      channel_(std::make_shared<PreviewChannel>(this)) {
    setWindowTitle(QStringLiteral("Converting"));
    // ticked_ keeps the setup indices of ticked items in order; OnItemStarted uses it to number
    // items "n of m".
    for (int i = 0; i < int(setup_.items.size()); ++i)
        if (setup_.items[size_t(i)].ticked) ticked_.push_back(i);

    // The three hooks default to a modal question, a modal exec and the window's active state.
    // Their callers skip a hook that is empty.
    confirmReplace = [this](const QStringList& existing) {
        QStringList names;
        for (const QString& path : existing)
            names << QFileInfo(path).fileName();
        const QString text =
            QStringLiteral("These files exist already in the output folder:\n\n%1\n\nReplace them?")
                .arg(names.join(QLatin1Char('\n')));
        return QMessageBox::question(this, QStringLiteral("Replace files"), text,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    runEndBox = [](QDialog& box) { box.exec(); };
    windowActive = [this] { return isActiveWindow(); };

    BuildControls();
    timer_ = new QTimer(this);
    // The timer polls progress every 200 ms, but only while the run's thread is running.
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &CConverDlg::Tick);
    CentreWindow();
}

CConverDlg::~CConverDlg() {
    // Detaching first stops further preview calls from being posted to a dialog that is going
    // away.
    channel_->Detach();
    if (thread_.joinable()) {
        // A run still going is cancelled and joined here, because the thread holds a raw pointer
        // to run_.
        run_->Cancel();
        thread_.join();
    }
}

void CConverDlg::BuildControls() {
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, kTextColour);
    setPalette(palette);

    auto label = [this](const QString& text, QRect rect) {
        auto* l = new CMyStatic(text, this);
        l->setGeometry(rect);
        l->SetColour(kTextColour);
        return l;
    };

    caption_ = label(QStringLiteral("Converting"), QRect(16, 10, 200, 18));
    QFont captionFont = font;
    captionFont.setPixelSize(13);
    captionFont.setBold(true);
    caption_->setFont(captionFont);

    preview_ = new ConversionPreview(this);
    preview_->setGeometry(kPreviewArea);

    current_ = label(QString(), QRect(30, 345, 430, 18));
    label(QStringLiteral("Elapsed time:"), QRect(30, 368, 95, 18));
    elapsed_ = label(QStringLiteral("00:00:00"), QRect(125, 368, 80, 18));
    label(QStringLiteral("Remaining time:"), QRect(245, 368, 105, 18));
    remaining_ = label(QString(), QRect(350, 368, 80, 18));
    label(QStringLiteral("Converted length of the current file:"), QRect(30, 390, 230, 18));
    position_ = label(QString(), QRect(260, 390, 180, 18));

    itemBar_ = new CMyProgressCtrl(this);
    itemBar_->setGeometry(30, 414, 430, 16);
    itemBar_->SetImage("progress1.png");
    // Both bars count in thousandths of their whole.
    itemBar_->SetRange(0, 1000);
    itemBar_->SetPos(0);
    runBar_ = new CMyProgressCtrl(this);
    runBar_->setGeometry(30, 436, 430, 16);
    runBar_->SetImage("progress2.png");
    runBar_->SetRange(0, 1000);
    runBar_->SetPos(0);

    auto check = [this](const QString& text, QRect rect) {
        auto* c = new CMyCheckBox(text, this);
        c->setGeometry(rect);
        c->SetTextColour(kTextColour);
        return c;
    };
    shutdown_ = check(QStringLiteral("Shut down computer when conversion completed"),
                      QRect(30, 458, 430, 18));
    shutdown_->setChecked(options_.shutdownWhenDone);
    openFolder_ = check(QStringLiteral("Open output folder when conversion completed"),
                        QRect(30, 478, 430, 18));
    showPreview_ = check(QStringLiteral("Show Preview"), QRect(24, 519, 150, 20));
    showPreview_->setChecked(true);
    // Unticking stops the run from sending pictures and hides the area; ticking turns both back
    // on.
    connect(showPreview_, &QCheckBox::toggled, this, [this](bool on) {
        run_->ShowPreview(on);
        preview_->setVisible(on);
    });

    pause_ = new CMyButton(this);
    pause_->setText(QStringLiteral("Pause"));
    pause_->SetSkin("Pause2.png", 315, 515);
    continue_ = new CMyButton(this);
    continue_->setText(QStringLiteral("Continue"));
    // Continue shares Pause's place and starts hidden; PauseRun and ContinueRun swap them.
    continue_->SetSkin("continue2.png", 315, 515);
    continue_->hide();
    cancel_ = new CMyButton(this);
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->SetSkin("Cancel.png", 400, 515);
    close_ = new CMyButton(this);
    close_->setText(QStringLiteral("Close"));
    close_->SetSkin("close.png", 455, 8);
    // Without their images the buttons keep a usable size.
    for (CMyButton* b : {pause_, continue_, cancel_})
        if (!b->HasSkin()) b->resize(80, 28);
    if (!close_->HasSkin()) close_->resize(24, 24);

    connect(pause_, &CMyButton::clicked, this, &CConverDlg::PauseRun);
    connect(continue_, &CMyButton::clicked, this, &CConverDlg::ContinueRun);
    // Cancel and close both go through reject, so closing during a run cancels it instead of
    // leaving it running.
    connect(cancel_, &CMyButton::clicked, this, &CConverDlg::reject);
    connect(close_, &CMyButton::clicked, this, &CConverDlg::reject);
}

void CConverDlg::showEvent(QShowEvent* event) {
    SkinnedDialog::showEvent(event);
    // Start runs once, queued after the first show, so the dialog is visible before any error or
    // replace question.
    if (!startAsked_) {
        startAsked_ = true;
        QTimer::singleShot(0, this, &CConverDlg::Start);
    }
}

void CConverDlg::Start() {
    // Does nothing if the dialog was closed before the queued Start ran.
    if (cancelling_) return;
    // Works on a copy, so setup_ keeps the caller's settings, including the after-action flags.
    zv::convert::RunSetup s = setup_;
    // The after-actions are the dialog's: the run does none of them.
    s.shutdownWhenDone = false;
    s.openFolderWhenDone = false;
    // Existing files are asked about below, before anything is written.
    s.replaceExisting = true;
    // The factory captures the shared channel, not the dialog, so the run's sink never holds the
    // dialog directly.
    s.previewFactory = [channel = channel_]() {
        return CreatePreviewSink(
            [channel](QImage picture) { channel->Deliver(std::move(picture)); });
    };
    run_->SetObserver(observer_.get());
    run_->SetAfterActions(noActions_.get());
    // If preparation fails, the run's error is shown and the dialog is rejected before any thread
    // starts.
    if (!run_->Prepare(std::move(s))) {
        alert("The conversion cannot start: " + run_->Error());
        QDialog::done(Rejected);
        return;
    }

    QStringList existing;
    for (const std::string& path : run_->PlannedOutputs()) {
        const QString file = Utf8(path);
        if (QFileInfo::exists(file)) existing << file;
    }
    if (!existing.isEmpty()) {
        const bool replace = confirmReplace && confirmReplace(existing);
        // The question's nested event loop can run reject, which sets cancelling_. In that case
        // nothing more is done.
        if (cancelling_) return;  // closed while the question was open
        if (!replace) {
            QDialog::done(Rejected);
            return;
        }
    }

    totalSeconds_ = run_->TotalSeconds();
    run_->ShowPreview(showPreview_->isChecked());
    // The raw run pointer stays valid, because the destructor and OnRunFinished both join before
    // run_ can go away.
    thread_ = std::thread([run = run_.get()] { run->Execute(); });
    timer_->start();
}

void CConverDlg::ShowBars(int item, int run) {
    item = std::clamp(item, 0, 1000);
    // The run bar never drops below runFloor_, the share of finished items. Example: with a floor
    // of 400 and a report of 380, it shows 400.
    run = std::clamp(std::max(run, runFloor_), 0, 1000);
    if (itemBar_->GetPos() != item) itemBar_->SetPos(item);
    if (runBar_->GetPos() != run) runBar_->SetPos(run);
}

void CConverDlg::Tick() {
    const RunProgress p = run_->Progress();
    // Nothing to show before the first item, nor the last figures of an item already finished.
    if (p.item < 0 || p.item == lastFinished_) return;
    shown_ = p;
    elapsed_->setText(Utf8(p.elapsedText));
    // A negative remaining time means it is not yet known, so the field is left blank.
    remaining_->setText(p.remainingMs < 0 ? QString() : Utf8(p.remainingText));
    position_->setText(Utf8(p.positionText));
    ShowBars(p.itemBar, p.runBar);
}

void CConverDlg::OnItemStarted(const ItemResult& item) {
    const auto at = std::find(ticked_.begin(), ticked_.end(), item.index);
    // Example: with ticked_ {1, 4, 6}, item 4 is shown as "(2 of 3)".
    const int number = int(at - ticked_.begin()) + 1;
    current_->setText(
        QStringLiteral("%1 (%2 of %3)").arg(Utf8(item.name)).arg(number).arg(int(ticked_.size())));
    elapsed_->setText(QStringLiteral("00:00:00"));
    remaining_->setText(QString());
    position_->setText(Utf8(zv::convert::ClockText(0) + "/" +
                            zv::convert::ClockText(double(item.lengthMs) / 1000.0)));
    // The item bar restarts at 0, while the run bar stays where it is.
    ShowBars(0, runBar_->GetPos());
    emit itemStarted(item.index);
}

void CConverDlg::OnItemFinished(const ItemResult& item) {
    // Finished and given-up items count as done; skipped ones never do.
    const bool done = item.status == ItemStatus::Converted ||
                      item.status == ItemStatus::Incomplete || item.status == ItemStatus::Failed;
    if (done) {
        // Example: with 3600 seconds in total, a finished 900-second item raises runFloor_ to
        // 900*1000/3600 = 250.
        doneSeconds_ += double(item.lengthMs) / 1000.0;
        if (totalSeconds_ > 0)
            runFloor_ = std::clamp(int(doneSeconds_ * 1000 / totalSeconds_), 0, 1000);
        lastFinished_ = item.index;
    }
    const bool complete =
        item.status == ItemStatus::Converted || item.status == ItemStatus::Incomplete;
    // A failed item leaves its bar where it stopped; a converted or incomplete item fills it.
    ShowBars(complete ? 1000 : itemBar_->GetPos(), runFloor_);
    emit itemFinished(item.index);
}

void CConverDlg::OnPreviewPicture() {
    QImage picture = channel_->Take();
    // A picture that arrives after the preview was unticked is discarded.
    if (!picture.isNull() && showPreview_->isChecked()) preview_->SetPicture(std::move(picture));
}

void CConverDlg::PauseRun() {
    // Pausing only applies while the thread runs and before its summary arrives.
    if (!thread_.joinable() || summary_) return;
    run_->Pause();
    pause_->hide();
    continue_->show();
}

void CConverDlg::ContinueRun() {
    if (!thread_.joinable() || summary_) return;
    run_->Continue();
    continue_->hide();
    pause_->show();
}

void CConverDlg::CancelRun() {
    cancelling_ = true;
    // The run keeps going until it has stopped and reports RunFinished, which closes the dialog.
    run_->Cancel();
    pause_->setEnabled(false);
    continue_->setEnabled(false);
    cancel_->setEnabled(false);
    current_->setText(QStringLiteral("Cancelling..."));
}

void CConverDlg::reject() {
    // Any further reject during a cancel only returns, because cancelling_ is already set.
    if (thread_.joinable() && !summary_) {
        // The run finalises the file it is writing; the dialog closes when it has ended.
        if (!cancelling_) CancelRun();
        return;
    }
    // Setting cancelling_ also turns any Start still queued into a no-op.
    cancelling_ = true;
    QDialog::reject();
}

void CConverDlg::OnRunFinished(const RunSummary& summary) {
    // The end event is posted just before Execute returns, so this join waits only a short time.
    if (thread_.joinable()) thread_.join();  // Execute returns right after this event
    timer_->stop();
    summary_ = summary;
    pause_->setEnabled(false);
    continue_->setEnabled(false);
    cancel_->setEnabled(false);
    emit runFinished();
    // A run cancelled by either side closes as Rejected, with no after-actions, end box or notice.
    if (summary.cancelled || cancelling_) {
        QDialog::done(Rejected);
        return;
    }
    // A desktop notice is sent only when the window is not active, so it is not missed.
    if (windowActive && !windowActive()) Notify(summary);
    AfterActions(summary);
    ShowEndBox(summary);
    QDialog::done(Accepted);
}

void CConverDlg::AfterActions(const RunSummary& summary) {
    // Only a run that wrote everything it was asked to: never after a cancel or a failure.
    if (!summary.ok || summary.cancelled) return;
    if (shutdown_->isChecked()) {
        bool powerOff = true;
        // A countdown of zero or less powers off at once. A cancelled countdown falls through to
        // the folder check.
        if (options_.powerOffCountdownSeconds > 0) {
            CPowerOffDlg countdown(this, options_.powerOffCountdownSeconds);
            powerOff = countdown.exec() == QDialog::Accepted;
        }
        if (powerOff) {
            zv::gui::Desktop().PowerOff();
            // After power-off is requested, the folder is not opened.
            return;
        }
    }
    if (openFolder_->isChecked()) zv::gui::Desktop().OpenFolder(Utf8(setup_.outputFolder));
}

void CConverDlg::ShowEndBox(const RunSummary& summary) {
    QStringList written;
    for (const std::string& f : summary.files)
        written << FileName(f);
    QStringList failed;
    for (const ItemResult& r : summary.items) {
        if (!ItemFailed(r)) continue;
        const QString why = r.error.empty() ? QStringLiteral("unknown error") : Utf8(r.error);
        failed << (r.status == ItemStatus::Incomplete
                       ? QStringLiteral("%1 (incomplete): %2").arg(Utf8(r.name), why)
                       : QStringLiteral("%1: %2").arg(Utf8(r.name), why));
    }

    // What a damaged disc lost, title by title.
    QStringList lost;
    for (const ItemResult& r : summary.items)
        for (const zv::convert::LostRange& l : r.lost)
            lost << QStringLiteral("%1: %2").arg(Utf8(r.name), Utf8(zv::convert::LostRangeText(l)));
    const QString lostText =
        lost.isEmpty()
            ? QString()
            : QStringLiteral("\n\nThe disc is damaged; not converted:\n%1").arg(lost.join('\n'));

    if (failed.isEmpty()) {
        // Up to three files are named, and more are counted. Example: five files show "5 files
        // written".
        endText_ = written.size() <= 3 ? written.join(QStringLiteral(", "))
                                       : QStringLiteral("%1 files written").arg(written.size());
        endText_ += lostText;
        CMsgDlg box(this, CMsgDlg::kConversionFinished);
        box.SetText(endText_);
        if (runEndBox) runEndBox(box);
        return;
    }
    // With failures, each failed item is listed with its reason, then the written files, then the
    // lost ranges, in a warning box.
    endText_ = QStringLiteral("Not every title was converted.\n\n%1").arg(failed.join('\n'));
    endText_ +=
        written.isEmpty()
            ? QStringLiteral("\n\nNo file was written.")
            : QStringLiteral("\n\nFiles written: %1").arg(written.join(QStringLiteral(", ")));
    endText_ += lostText;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Conversion finished with errors"),
                    endText_, QMessageBox::Ok, this);
    if (runEndBox) runEndBox(box);
}

void CConverDlg::Notify(const RunSummary& summary) {
    QStringList written;
    for (const std::string& f : summary.files)
        written << FileName(f);
    // The same ItemFailed rule as the end box decides the title, so an incomplete item counts as
    // an error here too.
    const bool failed = std::any_of(summary.items.begin(), summary.items.end(), ItemFailed);
    const QString title = failed ? QStringLiteral("Conversion finished with errors")
                                 : QStringLiteral("Conversion finished");
    QString body = written.isEmpty() ? QStringLiteral("No file was written.")
                                     : QStringLiteral("Written: %1").arg(written.join(", "));
    if (failed) {
        const auto count = std::count_if(summary.items.begin(), summary.items.end(), ItemFailed);
        // The plural "s" is left out only when exactly one title failed.
        body += QStringLiteral("\n%1 title%2 failed.").arg(count).arg(count == 1 ? "" : "s");
    }
    DesktopNotifier().Notify(title, body);
}

}  // namespace zv::dialogs

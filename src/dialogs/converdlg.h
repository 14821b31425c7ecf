// The conversion dialog: a window over a ConversionRun. When it is shown it makes sure no file
// is replaced without asking, prepares the run and executes it on a thread of its own, shows
// the progress of the current item and of the whole run (bars, elapsed and remaining time,
// position within the item, the title being converted), lets the user pause, continue, cancel
// and watch a live preview, and at the end reports what was written, or which items failed
// and why, and performs the after-actions the user ticked.
//
// Threads. The run's thread never touches a widget: its events reach the dialog as queued
// calls, and a 200 ms timer reads the run's progress. Preview pictures are converted to images
// on the streaming thread and handed over the same way, only the latest one waiting.
#pragma once

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "controls/skinneddialog.h"
#include "convert/conversionrun.h"

class QLabel;
class QPushButton;
class QTimer;
class CMyButton;
class CMyCheckBox;
class CMyProgressCtrl;
class CMyStatic;

namespace zv::dialogs {

struct ConverDlgOptions {
    bool shutdownWhenDone = false;      // initial state of the shut-down check box
    int powerOffCountdownSeconds = 60;  // 0: power off without the countdown
};

// The last chance before powering off: a countdown the user can stop. Accepted when it runs
// out (or "Shut Down Now" is pressed), rejected by "Cancel".
class CPowerOffDlg : public QDialog {
    Q_OBJECT
  public:
    CPowerOffDlg(QWidget* parent, int seconds);

    int SecondsLeft() const { return left_; }
    QString Text() const;
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* NowButton() const { return now_; }

  private:
    void Tick();
    void ShowLeft();

    int left_ = 0;
    QLabel* text_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* now_ = nullptr;
    QTimer* timer_ = nullptr;
};

// The preview area: the latest picture, letter-boxed on black.
class ConversionPreview : public QWidget {
    Q_OBJECT
  public:
    explicit ConversionPreview(QWidget* parent = nullptr);
    void SetPicture(QImage picture);
    const QImage& Picture() const { return picture_; }
    int Pictures() const { return pictures_; }  // pictures received so far

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    int pictures_ = 0;
};

class CConverDlg : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    // The run's after-action fields are not used: the dialog performs them itself, from its
    // check boxes. The setup's DVD handle is borrowed and must stay open while the dialog runs.
    CConverDlg(QWidget* parent, zv::convert::RunSetup setup, ConverDlgOptions options = {});
    ~CConverDlg() override;  // cancels a run still going and waits for its thread

    // Asked when files the run would write exist already, with their full paths; false leaves
    // them alone and closes the dialog (rejected) without converting anything. By default a
    // Yes/No question.
    std::function<bool(const QStringList& existing)> confirmReplace;
    // Shows the end box (a CMsgDlg after a clean run, a warning box listing the failed items
    // otherwise). By default modally.
    std::function<void(QDialog& box)> runEndBox;
    // Whether the dialog is the active window when the run ends; a desktop notification names
    // the files written when it is not. By default the window system's answer.
    std::function<bool()> windowActive;

    // ---- State, for the desktop window and for tests
    bool Started() const { return thread_.joinable() || summary_.has_value(); }
    bool Finished() const { return summary_.has_value(); }
    // The run's outcome once it has ended.
    const std::optional<zv::convert::RunSummary>& Summary() const { return summary_; }
    // The progress the displays show now.
    const zv::convert::RunProgress& ShownProgress() const { return shown_; }
    // The text of the last end box, empty before.
    const QString& EndText() const { return endText_; }
    zv::convert::ConversionRun& Run() { return *run_; }

    CMyProgressCtrl* ItemBar() const { return itemBar_; }
    CMyProgressCtrl* RunBar() const { return runBar_; }
    CMyButton* PauseButton() const { return pause_; }
    CMyButton* ContinueButton() const { return continue_; }
    CMyButton* CancelButton() const { return cancel_; }
    CMyButton* CloseButton() const { return close_; }
    CMyCheckBox* PreviewCheck() const { return showPreview_; }
    CMyCheckBox* ShutdownCheck() const { return shutdown_; }
    CMyCheckBox* OpenFolderCheck() const { return openFolder_; }
    CMyStatic* TitleLabel() const { return current_; }
    CMyStatic* ElapsedLabel() const { return elapsed_; }
    CMyStatic* RemainingLabel() const { return remaining_; }
    CMyStatic* PositionLabel() const { return position_; }
    ConversionPreview* Preview() const { return preview_; }

    // The preview area of the window: (86, 78) to (408, 320), right and bottom edges excluded.
    static constexpr QRect kPreviewArea{86, 78, 322, 242};

  signals:
    void itemStarted(int item);   // index into the setup's items
    void itemFinished(int item);  // the bars show the finished item
    void runFinished();           // before the after-actions and the end box

  public slots:
    // Escape and the close box: cancel a running conversion, then close.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    class Observer;
    class PreviewChannel;

    void BuildControls();
    void Start();
    void Tick();
    void OnItemStarted(const zv::convert::ItemResult& item);
    void OnItemFinished(const zv::convert::ItemResult& item);
    void OnRunFinished(const zv::convert::RunSummary& summary);
    void OnPreviewPicture();
    void PauseRun();
    void ContinueRun();
    void CancelRun();
    void ShowBars(int item, int run);
    void ShowEndBox(const zv::convert::RunSummary& summary);
    void Notify(const zv::convert::RunSummary& summary);
    void AfterActions(const zv::convert::RunSummary& summary);

    zv::convert::RunSetup setup_;
    ConverDlgOptions options_;
    std::unique_ptr<zv::convert::ConversionRun> run_;
    std::unique_ptr<Observer> observer_;
    std::unique_ptr<zv::convert::AfterActions> noActions_;
    std::shared_ptr<PreviewChannel> channel_;
    std::thread thread_;
    bool startAsked_ = false;
    bool cancelling_ = false;
    double doneSeconds_ = 0;
    double totalSeconds_ = 0;
    int runFloor_ = 0;         // the run bar never goes back below the items finished
    int lastFinished_ = -1;    // progress of this item is stale
    std::vector<int> ticked_;  // indices of the ticked items
    zv::convert::RunProgress shown_;
    std::optional<zv::convert::RunSummary> summary_;
    QString endText_;

    QTimer* timer_ = nullptr;
    CMyStatic* caption_ = nullptr;
    CMyStatic* current_ = nullptr;
    CMyStatic* elapsed_ = nullptr;
    CMyStatic* remaining_ = nullptr;
    CMyStatic* position_ = nullptr;
    CMyProgressCtrl* itemBar_ = nullptr;
    CMyProgressCtrl* runBar_ = nullptr;
    CMyButton* pause_ = nullptr;
    CMyButton* continue_ = nullptr;
    CMyButton* cancel_ = nullptr;
    CMyButton* close_ = nullptr;
    CMyCheckBox* showPreview_ = nullptr;
    CMyCheckBox* shutdown_ = nullptr;
    CMyCheckBox* openFolder_ = nullptr;
    ConversionPreview* preview_ = nullptr;
};

}  // namespace zv::dialogs

// The conversion dialog over real runs on the authored "multi" disc (titles of 8, 2, 12 and
// 5 s; the 2 s one is not listed), encoding small H.264 pictures so that each run takes
// seconds. Desktop services and notifications are fakes: nothing opens, nothing powers off.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "app/catalogue.h"
#include "controls/desktopservices.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/myprogressctrl.h"
#include "controls/mystatic.h"
#include "dialogs/converdlg.h"
#include "dialogs/msgdlg.h"
#include "dialogs/notifier.h"
#include "profiles/formatxml.h"
#include "profiles/profilecatalogue.h"
#include "support/alert_capture.h"

using zv::convert::ItemStatus;
using zv::convert::RunSetup;
using zv::dialogs::CConverDlg;
using zv::dialogs::ConverDlgOptions;

namespace {

std::string SourceDir() {
    if (const char* d = std::getenv("ZV_SOURCE_DIR")) return d;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

std::string DiscPath(const char* name) {
    const char* d = std::getenv("ZV_DISCS_DIR");
    if (!d) return {};
    const std::string p = std::string(d) + "/" + name;
    return std::filesystem::exists(p) ? p : std::string();
}

struct FakeDesktop : zv::gui::DesktopServices {
    QStringList opened;
    int powerOffs = 0;
    bool OpenFolder(const QString& path) override {
        opened << path;
        return true;
    }
    bool OpenUrl(const QUrl&) override { return true; }
    bool PowerOff() override {
        ++powerOffs;
        return true;
    }
};

struct FakeNotifier : zv::dialogs::Notifier {
    QStringList summaries, bodies;
    bool Notify(const QString& summary, const QString& body) override {
        summaries << summary;
        bodies << body;
        return true;
    }
};

// What the end box showed.
struct EndBox {
    int shown = 0;
    bool skinned = false;  // the CMsgDlg of a clean run
    QString text;
};

QString Probe(const QString& file, const QString& entry) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), entry,
             QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class ConverDlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disc_ = DiscPath("multi");
        if (disc_.empty()) GTEST_SKIP() << "test disc multi not authored";
        ProfileCatalogue profiles;
        ASSERT_TRUE(LoadFormatXml(SourceDir() + "/data/Format.xml", profiles));
        ASSERT_TRUE(profiles.Find(5, profile_));  // H.264 video in MP4
        ASSERT_TRUE(catalogue_.Load(disc_, ".mp4"));
        ASSERT_TRUE(folder_.isValid());
        auto desktop = std::make_unique<FakeDesktop>();
        desktop_ = desktop.get();
        previousDesktop_ = zv::gui::SetDesktop(std::move(desktop));
        auto notifier = std::make_unique<FakeNotifier>();
        notifier_ = notifier.get();
        previousNotifier_ = zv::dialogs::SetDesktopNotifier(std::move(notifier));
    }
    void TearDown() override {
        if (desktop_) zv::gui::SetDesktop(std::move(previousDesktop_));
        if (notifier_) zv::dialogs::SetDesktopNotifier(std::move(previousNotifier_));
    }

    // The listed titles named in `ticked` are ticked, the others not.
    // Small pictures keep a run short; `full` keeps the profile's 640 x 480 on one thread, for
    // a run slow enough to be caught in the middle.
    RunSetup Setup(const std::set<std::string>& ticked, bool merge = false, bool full = false) {
        RunSetup s;
        s.dvdHandle = catalogue_.Handle();
        for (const auto& item : catalogue_.Items())
            s.items.push_back({item.entry, ticked.count(item.text) > 0, item.outputName});
        s.encoding = profile_.encoding;
        if (!full) {
            s.encoding.width = 160;
            s.encoding.height = 120;
            s.encoding.videoBitRate = 200000;
            s.encoding.audioBitRate = 64000;
        }
        s.outputFolder = folder_.path().toStdString();
        s.merge = merge;
        s.sharedEdit = catalogue_.SharedEdit();
        s.audioId = catalogue_.ChosenAudio();
        s.subtitleId = catalogue_.ChosenSubtitle();
        s.threads = full ? 1 : 2;
        s.stallTimeoutMs = 15000;
        return s;
    }

    // Captures the end box instead of running it.
    void Capture(CConverDlg& dlg, EndBox* box) {
        dlg.runEndBox = [box](QDialog& d) {
            ++box->shown;
            if (auto* msg = qobject_cast<zv::dialogs::CMsgDlg*>(&d)) {
                box->skinned = true;
                box->text = msg->Text();
            } else if (auto* plain = qobject_cast<QMessageBox*>(&d)) {
                box->text = plain->text();
            }
        };
    }

    // Shows the dialog and waits until it closes; its result code, or -1 on time-out.
    static int ShowAndWait(CConverDlg& dlg, int timeoutMs = 90000) {
        QSignalSpy closed(&dlg, &QDialog::finished);
        dlg.show();
        if (!QTest::qWaitFor([&] { return closed.count() > 0; }, timeoutMs)) return -1;
        return closed.takeFirst().at(0).toInt();
    }

    QString Out(const QString& name) const { return folder_.filePath(name); }

    // The "long" disc (one title of 75 s) in place of "multi", for runs caught in the middle.
    bool LoadLongDisc() {
        const std::string disc = DiscPath("long");
        return !disc.empty() && catalogue_.Load(disc, ".mp4");
    }

    std::string disc_;
    ProfileSettings profile_{};
    zv::catalogue::TitleCatalogue catalogue_;
    QTemporaryDir folder_;
    FakeDesktop* desktop_ = nullptr;
    FakeNotifier* notifier_ = nullptr;
    std::unique_ptr<zv::gui::DesktopServices> previousDesktop_;
    std::unique_ptr<zv::dialogs::Notifier> previousNotifier_;
};

// Two ticked titles of 8 and 12 s: one file each, the untouched title left out, the run bar at
// 400 after the first, the displays in their formats, pictures in the preview, the folder
// opened once, the success box naming the files and a notification when the window is not
// active.
TEST_F(ConverDlgTest, TickedTitlesAreConvertedWithProgressAndTheEndBox) {
    CConverDlg dlg(nullptr, Setup({"Title_01", "Title_03"}), ConverDlgOptions{});
    EXPECT_EQ(dlg.ItemBar()->GetPos(), 0);
    EXPECT_EQ(dlg.RunBar()->GetPos(), 0);
    EXPECT_TRUE(dlg.PreviewCheck()->isChecked());
    EXPECT_FALSE(dlg.ShutdownCheck()->isChecked());
    EXPECT_TRUE(dlg.PauseButton()->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.ContinueButton()->isVisibleTo(&dlg));
    dlg.OpenFolderCheck()->setChecked(true);
    dlg.windowActive = [] { return false; };
    EndBox box;
    Capture(dlg, &box);

    struct AtStart {
        QString title, remaining, position;
    };
    std::vector<AtStart> starts;
    std::vector<std::pair<int, int>> barsAtFinish;  // item bar, run bar
    QObject::connect(&dlg, &CConverDlg::itemStarted, [&](int) {
        starts.push_back(
            {dlg.TitleLabel()->text(), dlg.RemainingLabel()->text(), dlg.PositionLabel()->text()});
    });
    QObject::connect(&dlg, &CConverDlg::itemFinished, [&](int) {
        barsAtFinish.push_back({dlg.ItemBar()->GetPos(), dlg.RunBar()->GetPos()});
    });
    QStringList positions;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!dlg.PositionLabel()->text().isEmpty()) positions << dlg.PositionLabel()->text();
    });
    sampler.start(100);

    ASSERT_EQ(ShowAndWait(dlg), QDialog::Accepted);
    sampler.stop();
    ASSERT_TRUE(dlg.Summary());
    const auto& s = *dlg.Summary();
    ASSERT_EQ(s.items.size(), 2u);
    for (const auto& r : s.items)
        EXPECT_EQ(r.status, ItemStatus::Converted) << r.name << ": " << r.error;
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(QFileInfo(Out("Title_01.mp4")).size() > 0);
    EXPECT_TRUE(QFileInfo(Out("Title_03.mp4")).size() > 0);
    EXPECT_FALSE(QFileInfo::exists(Out("Title_04.mp4")));
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 2);

    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].title, QStringLiteral("Title_01 (1 of 2)"));
    EXPECT_EQ(starts[1].title, QStringLiteral("Title_03 (2 of 2)"));
    for (const auto& st : starts) {
        EXPECT_TRUE(st.remaining.isEmpty()) << st.remaining.toStdString();  // no estimate yet
        EXPECT_TRUE(st.position.startsWith(QStringLiteral("00:00:00/00:00:")))
            << st.position.toStdString();
    }
    ASSERT_EQ(barsAtFinish.size(), 2u);
    EXPECT_EQ(barsAtFinish[0], std::make_pair(1000, 400));  // 8 of 20 s
    EXPECT_EQ(barsAtFinish[1], std::make_pair(1000, 1000));
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d/\\d\\d:\\d\\d:\\d\\d$"));
    ASSERT_FALSE(positions.isEmpty());
    for (const QString& p : positions)
        EXPECT_TRUE(clock.match(p).hasMatch()) << p.toStdString();
    EXPECT_GT(dlg.Preview()->Pictures(), 0);
    EXPECT_FALSE(dlg.Preview()->Picture().isNull());

    EXPECT_EQ(desktop_->opened, QStringList{folder_.path()});
    EXPECT_EQ(desktop_->powerOffs, 0);
    EXPECT_EQ(box.shown, 1);
    EXPECT_TRUE(box.skinned);
    EXPECT_TRUE(box.text.contains(QStringLiteral("Title_01.mp4")));
    EXPECT_TRUE(box.text.contains(QStringLiteral("Title_03.mp4")));
    ASSERT_EQ(notifier_->bodies.size(), 1);
    EXPECT_TRUE(notifier_->bodies[0].contains(QStringLiteral("Title_01.mp4")));
    EXPECT_TRUE(notifier_->bodies[0].contains(QStringLiteral("Title_03.mp4")));
}

// Merged titles of 8 and 5 s over an existing file the user agrees to replace: one file of
// the summed length; the hidden preview receives no picture; power-off once (no countdown),
// the folder not opened with it; no notification while the window is active.
TEST_F(ConverDlgTest, MergedRunReplacesAfterAskingAndPowersOff) {
    {
        QFile old(Out("Title_01.mp4"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a video");
    }
    ConverDlgOptions options;
    options.shutdownWhenDone = true;  // the "Shut Down" preference
    options.powerOffCountdownSeconds = 0;
    CConverDlg dlg(nullptr, Setup({"Title_01", "Title_04"}, true), options);
    EXPECT_TRUE(dlg.ShutdownCheck()->isChecked());
    dlg.OpenFolderCheck()->setChecked(true);
    dlg.PreviewCheck()->setChecked(false);
    dlg.windowActive = [] { return true; };
    QStringList asked;
    dlg.confirmReplace = [&](const QStringList& files) {
        asked = files;
        return true;
    };
    EndBox box;
    Capture(dlg, &box);

    ASSERT_EQ(ShowAndWait(dlg), QDialog::Accepted);
    EXPECT_EQ(asked, QStringList{Out("Title_01.mp4")});
    ASSERT_TRUE(dlg.Summary());
    EXPECT_TRUE(dlg.Summary()->ok);
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), QStringList{"Title_01.mp4"});
    const double duration = Probe(Out("Title_01.mp4"), "format=duration").toDouble();
    EXPECT_NEAR(duration, 13.0, 0.5);
    EXPECT_EQ(dlg.Preview()->Pictures(), 0);
    EXPECT_EQ(desktop_->powerOffs, 1);
    EXPECT_TRUE(desktop_->opened.isEmpty());
    EXPECT_EQ(box.shown, 1);
    EXPECT_TRUE(notifier_->bodies.isEmpty());
}

// Pause for 2 s, continue, then cancel: the paused time is not counted, the buttons swap, the
// partly written file is closed and decodes, no after-action runs and no end box shows.
TEST_F(ConverDlgTest, PauseIsNotCountedAndCancelKeepsADecodableFile) {
    if (!LoadLongDisc()) GTEST_SKIP() << "test disc long not authored";
    ConverDlgOptions options;
    options.shutdownWhenDone = true;
    options.powerOffCountdownSeconds = 0;
    CConverDlg dlg(nullptr, Setup({"Title_01"}, false, true), options);
    dlg.OpenFolderCheck()->setChecked(true);
    EndBox box;
    Capture(dlg, &box);
    QSignalSpy closed(&dlg, &QDialog::finished);
    QElapsedTimer wall;
    QObject::connect(&dlg, &CConverDlg::itemStarted, [&](int) { wall.start(); });
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Run().Progress().position > 0.5; }, 30000));

    QTest::mouseClick(dlg.PauseButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg.PauseButton()->isVisible());
    EXPECT_TRUE(dlg.ContinueButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Run().Paused(); }, 5000));
    QTest::qWait(2000);
    QTest::mouseClick(dlg.ContinueButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.PauseButton()->isVisible());
    EXPECT_FALSE(dlg.ContinueButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Run().Paused(); }, 5000));
    QTest::qWait(450);  // two progress ticks after the pause
    ASSERT_FALSE(dlg.Finished()) << "the run ended before it could be cancelled";
    const int64_t elapsed = dlg.ShownProgress().elapsedMs;
    const int64_t spent = wall.elapsed();
    EXPECT_LT(elapsed, spent - 1800) << "elapsed " << elapsed << " of " << spent << " ms";
    EXPECT_GT(elapsed, spent - 2800) << "elapsed " << elapsed << " of " << spent << " ms";
    EXPECT_FALSE(dlg.ElapsedLabel()->text().isEmpty());

    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() > 0; }, 30000));
    EXPECT_EQ(closed.takeFirst().at(0).toInt(), int(QDialog::Rejected));
    ASSERT_TRUE(dlg.Summary());
    EXPECT_TRUE(dlg.Summary()->cancelled);
    EXPECT_FALSE(dlg.Summary()->ok);
    ASSERT_EQ(dlg.Summary()->items.size(), 1u);
    EXPECT_EQ(dlg.Summary()->items[0].status, ItemStatus::Cancelled);
    ASSERT_TRUE(QFileInfo::exists(Out("Title_01.mp4")));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-xerror", "-i", Out("Title_01.mp4"), "-f", "null", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    EXPECT_EQ(desktop_->powerOffs, 0);
    EXPECT_TRUE(desktop_->opened.isEmpty());
    EXPECT_EQ(box.shown, 0);
    EXPECT_TRUE(notifier_->bodies.isEmpty());
}

// Leaving mid-run, by the close box or by destroying the window: the run is cancelled and its
// thread waited for, and the file written so far is closed properly.
TEST_F(ConverDlgTest, LeavingMidRunCancelsAndClosesTheFile) {
    if (!LoadLongDisc()) GTEST_SKIP() << "test disc long not authored";
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "close box");
        QFile::remove(Out("Title_01.mp4"));
        auto dlg = std::make_unique<CConverDlg>(nullptr, Setup({"Title_01"}, false, true),
                                                ConverDlgOptions{});
        dlg->OpenFolderCheck()->setChecked(true);
        EndBox box;
        Capture(*dlg, &box);
        QSignalSpy closed(dlg.get(), &QDialog::finished);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->Run().Progress().position > 0.5; }, 30000));
        if (destroy) {
            dlg.reset();
        } else {
            QTest::mouseClick(dlg->CloseButton(), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() > 0; }, 30000));
            EXPECT_EQ(closed.takeFirst().at(0).toInt(), int(QDialog::Rejected));
            ASSERT_TRUE(dlg->Summary());
            EXPECT_TRUE(dlg->Summary()->cancelled);
            dlg.reset();
        }
        const QString duration = Probe(Out("Title_01.mp4"), "format=duration");
        EXPECT_GT(duration.toDouble(), 0.0) << duration.toStdString();
        EXPECT_EQ(box.shown, 0);
        EXPECT_TRUE(desktop_->opened.isEmpty());
    }
}

// A paused run should write nothing until it is continued. On the 12 s title of "multi" the
// conversion stands still for about 1.5 s after the pause and then runs to its end while
// still paused (the sink keeps taking samples while the graph is paused; on "long" the pause
// holds). Kept here, disabled, until the engine's pause holds on every disc.
TEST_F(ConverDlgTest, PausedRunStaysWhereItWas) {
    CConverDlg dlg(nullptr, Setup({"Title_03"}, false, true), ConverDlgOptions{});
    EndBox box;
    Capture(dlg, &box);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Run().Progress().position > 0.5; }, 30000));
    QTest::mouseClick(dlg.PauseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Run().Paused(); }, 5000));
    const double at = dlg.Run().Progress().position;
    QTest::qWait(3000);
    EXPECT_NEAR(dlg.Run().Progress().position, at, 0.2);
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.Finished(); }, 30000));
}

// An existing output file and the answer No: nothing starts, the file is untouched.
TEST_F(ConverDlgTest, ExistingFileAndNoLeavesTheFolderUntouched) {
    const QString existing = Out("Title_03.mp4");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                  QFileDevice::FileModificationTime));
    }
    const QFileInfo before(existing);
    CConverDlg dlg(nullptr, Setup({"Title_01", "Title_03"}), ConverDlgOptions{});
    dlg.OpenFolderCheck()->setChecked(true);
    QStringList asked;
    dlg.confirmReplace = [&](const QStringList& files) {
        asked = files;
        return false;
    };
    EndBox box;
    Capture(dlg, &box);
    ASSERT_EQ(ShowAndWait(dlg, 10000), QDialog::Rejected);
    EXPECT_EQ(asked, QStringList{existing});
    EXPECT_FALSE(dlg.Started());
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), QStringList{"Title_03.mp4"});
    const QFileInfo after(existing);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.lastModified(), before.lastModified());
    EXPECT_EQ(box.shown, 0);
    EXPECT_TRUE(desktop_->opened.isEmpty());
}

// A title that cannot be built fails; the run goes on with the next, and the end box is the
// warning that names the failed title and its reason, never the success box. No after-action.
TEST_F(ConverDlgTest, FailedItemIsListedInTheEndBoxAndNoAfterActionRuns) {
    RunSetup setup = Setup({"Title_04"});
    auto bad = setup.items.back();
    bad.entry.title = 20;  // not on the disc
    bad.outputName = "Bad.mp4";
    setup.items.insert(setup.items.begin(), bad);
    for (auto& item : setup.items)
        if (item.ticked) item.entry.trimLengthMs = std::min<int64_t>(item.entry.trimLengthMs, 2000);
    ConverDlgOptions options;
    options.shutdownWhenDone = true;
    options.powerOffCountdownSeconds = 0;
    CConverDlg dlg(nullptr, setup, options);
    dlg.OpenFolderCheck()->setChecked(true);
    dlg.windowActive = [] { return false; };
    EndBox box;
    Capture(dlg, &box);
    zv::test::AlertCapture alerts;
    ASSERT_EQ(ShowAndWait(dlg), QDialog::Accepted);
    ASSERT_TRUE(dlg.Summary());
    const auto& s = *dlg.Summary();
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].status, ItemStatus::Failed);
    EXPECT_EQ(s.items[1].status, ItemStatus::Converted) << s.items[1].error;
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(box.shown, 1);
    EXPECT_FALSE(box.skinned);
    EXPECT_TRUE(
        box.text.contains(QString::fromStdString(s.items[0].name + ": " + s.items[0].error)))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("Title_04.mp4"))) << box.text.toStdString();
    EXPECT_EQ(desktop_->powerOffs, 0);
    EXPECT_TRUE(desktop_->opened.isEmpty());
    ASSERT_EQ(notifier_->summaries.size(), 1);
    EXPECT_TRUE(notifier_->summaries[0].contains(QStringLiteral("errors")));
    EXPECT_EQ(dlg.RunBar()->GetPos(), 1000);
}

// A run that cannot be prepared says why and closes without writing anything.
TEST_F(ConverDlgTest, RunThatCannotStartIsReportedAndCloses) {
    struct Case {
        const char* what;
        std::function<void(RunSetup&)> change;
        const char* expect;
    } cases[] = {
        {"missing folder", [&](RunSetup& s) { s.outputFolder += "/nope"; }, "does not exist"},
        {"nothing ticked",
         [](RunSetup& s) {
             for (auto& i : s.items)
                 i.ticked = false;
         },
         "nothing to convert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSetup setup = Setup({"Title_01"});
        c.change(setup);
        CConverDlg dlg(nullptr, setup, ConverDlgOptions{});
        zv::test::AlertCapture alerts;
        EXPECT_EQ(ShowAndWait(dlg, 10000), QDialog::Rejected);
        EXPECT_FALSE(dlg.Started());
        EXPECT_NE(alerts.Last().find(c.expect), std::string::npos) << alerts.Last();
        EXPECT_TRUE(QDir(folder_.path()).entryList(QDir::Files).isEmpty());
    }
}

}  // namespace

// The countdown before powering off: it runs out by itself, or the user stops it.
TEST(ConverDlgPowerOff, CountdownAcceptsWhenItRunsOutAndCancelStopsIt) {
    struct Case {
        const char* what;
        int seconds;
        bool pressCancel;
        int expect;
    } cases[] = {
        {"runs out", 1, false, QDialog::Accepted},
        {"nothing to wait", 0, false, QDialog::Accepted},
        {"cancelled", 60, true, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zv::dialogs::CPowerOffDlg dlg(nullptr, c.seconds);
        EXPECT_TRUE(dlg.Text().contains(QString::number(c.seconds)));
        if (c.pressCancel) QTimer::singleShot(50, &dlg, [&] { dlg.CancelButton()->click(); });
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(dlg.exec(), c.expect);
        EXPECT_LT(t.elapsed(), (c.seconds > 1 ? 2 : c.seconds + 2) * 1000);
    }
}

// Without a session bus (the tests' private runtime folder has none), a notification is
// simply not shown.
TEST(ConverDlgNotifier, NoSessionBusMeansNoNotification) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "a session bus is configured";
    zv::dialogs::DBusNotifier notifier;
    EXPECT_FALSE(notifier.Notify(QStringLiteral("Conversion finished"), QStringLiteral("x")));
}

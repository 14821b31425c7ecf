// The conversion run: what it refuses before writing anything, the item rules, cancel and the
// after-actions, on short ranges of the authored discs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <set>
#include "conv_fixture.h"
#include "convert/conversionjob.h"
#include "decoders/decoderfilters.h"
#include "media/registry.h"
#include "support/alert_capture.h"
#include "support/wait.h"
#include "video_frames.h"

using namespace convtest;
using zv::convert::ConversionRun;
using zv::convert::ItemStatus;

namespace {

struct FakeActions : zv::convert::AfterActions {
    int shutdowns = 0;
    std::vector<std::string> opened;
    void Shutdown() override { ++shutdowns; }
    void OpenFolder(const std::string& f) override { opened.push_back(f); }
};

}  // namespace

// Bad requests fail in Prepare with a sentence naming the problem, and leave no file.
TEST(ConversionRunPrepare, RefusesBadRequestsWithoutWritingAnything) {
    ZV_NEED_DISC(disc, "multi");
    enctest::TempDir dir;
    { std::ofstream(dir / "Title_01.mp4") << "x"; }
    struct Case {
        const char* what;
        std::function<void(zv::convert::ConversionOptions&)> change;
        const char* expect;  // part of the error
    } cases[] = {
        {"missing disc", [](auto& o) { o.discPath = "/nonexistent/dvd"; }, "does not exist"},
        {"not a DVD", [&](auto& o) { o.discPath = dir.path(); }, "cannot open the DVD"},
        {"unknown profile", [](auto& o) { o.profile = "No Such Profile"; }, "unknown profile"},
        {"unknown id", [](auto& o) { o.profile = "9999"; }, "unknown profile"},
        {"missing folder", [&](auto& o) { o.outputFolder = dir / "nope"; }, "does not exist"},
        {"file as folder", [&](auto& o) { o.outputFolder = dir / "Title_01.mp4"; }, "not a folder"},
        {"unwritable folder", [](auto& o) { o.outputFolder = "/proc"; }, "cannot be written"},
        {"title not on disc",
         [](auto& o) {
             o.titles = {{9, 0, 0}};
         },
         "not on the DVD"},
        {"trim past end",
         [](auto& o) {
             o.titles = {{1, 9000, 0}};
         },
         "past its end"},
        {"unknown audio", [](auto& o) { o.audio = "fr"; }, "no audio track"},
        {"existing output", [](auto& o) { o.replaceExisting = false; }, "exists already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = Options(disc, dir.path(), 1);
        c.change(o);
        ConversionRun run;
        EXPECT_FALSE(run.Prepare(o, Profiles()));
        EXPECT_NE(run.Error().find(c.expect), std::string::npos) << run.Error();
        EXPECT_EQ(FilesIn(dir.path()), 1u);
    }
}

TEST(ConversionRunPrepare, DamagedImagesAreRefusedWithTheReason) {
    for (const char* name : {"damaged/empty.iso", "damaged/half.iso", "damaged/no-video-ts"}) {
        SCOPED_TRACE(name);
        const std::string disc = Disc(name);
        if (disc.empty()) GTEST_SKIP();
        enctest::TempDir dir;
        ConversionRun run;
        EXPECT_FALSE(run.Prepare(Options(disc, dir.path(), 1), Profiles()));
        EXPECT_NE(run.Error().find("cannot open the DVD"), std::string::npos) << run.Error();
        EXPECT_EQ(FilesIn(dir.path()), 0u);
    }
}

// Items of the "sync" disc: title 1 from 1 s for 1.5 s, a 0.5 s item after it (skipped after a
// completed item), title 2 from 1 s for 1 s; one file each; the run bar after the first item;
// the after-action.
TEST(ConversionRunItems, ShortItemAfterACompletedOneIsSkipped) {
    ZV_NEED_DISC(disc, "sync");
    enctest::TempDir dir;
    ConversionRun prep;
    ASSERT_TRUE(prep.Prepare(Options(disc, dir.path(), 1, 1000, 1500), Profiles())) << prep.Error();
    auto setup = prep.Setup();
    auto shortOne = setup.items[0];
    shortOne.entry.trimLengthMs = 500;
    shortOne.outputName = "Short.mp4";
    auto second = setup.items[0];
    second.entry.title = 1;
    second.entry.trimStartMs = 1000;
    second.entry.trimLengthMs = 1000;
    second.outputName = "Title_02.mp4";
    setup.items.push_back(shortOne);
    setup.items.push_back(second);
    setup.openFolderWhenDone = true;
    struct Watch : zv::convert::RunObserver {
        std::vector<int> runBarsAtFinish;
        ConversionRun* run = nullptr;
        void ItemFinished(const zv::convert::ItemResult&) override {
            runBarsAtFinish.push_back(run->Progress().runBar);
        }
    } watch;
    FakeActions actions;
    ConversionRun run;
    watch.run = &run;
    run.SetObserver(&watch);
    run.SetAfterActions(&actions);
    ASSERT_TRUE(run.Prepare(setup)) << run.Error();
    EXPECT_DOUBLE_EQ(run.TotalSeconds(), 3.0);
    const auto s = run.Execute();
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_EQ(s.items[0].status, ItemStatus::Converted) << s.items[0].error;
    EXPECT_EQ(s.items[1].status, ItemStatus::Skipped);
    EXPECT_EQ(s.items[2].status, ItemStatus::Converted) << s.items[2].error;
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.files, (std::vector<std::string>{dir / "Title_01.mp4", dir / "Title_02.mp4"}));
    ASSERT_GE(watch.runBarsAtFinish.size(), 1u);
    EXPECT_EQ(watch.runBarsAtFinish[0], 500);  // 1.5 of 3 s done
    EXPECT_EQ(actions.opened, std::vector<std::string>{dir.path()});
    EXPECT_EQ(actions.shutdowns, 0);
}

// A failed build is reported, shows its message, and the next item (any length) follows.
TEST(ConversionRunItems, FailedBuildIsReportedAndTheRunGoesOn) {
    ZV_NEED_DISC(disc, "sync");
    enctest::TempDir dir;
    ConversionRun prep;
    ASSERT_TRUE(prep.Prepare(Options(disc, dir.path(), 1, 0, 1000), Profiles()));
    auto setup = prep.Setup();
    auto bad = setup.items[0];
    bad.entry.title = 20;  // not on the disc: the splitter finds nothing to parse
    bad.outputName = "Bad.mp4";
    auto shortOne = setup.items[0];
    shortOne.entry.trimLengthMs = 600;
    shortOne.outputName = "Short.mp4";
    setup.items = {bad, shortOne};
    setup.shutdownWhenDone = true;
    FakeActions actions;
    ConversionRun run;
    run.SetAfterActions(&actions);
    ASSERT_TRUE(run.Prepare(setup)) << run.Error();
    zv::test::AlertCapture alerts;
    const auto s = run.Execute();
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].status, ItemStatus::Failed);
    EXPECT_FALSE(s.items[0].error.empty());
    EXPECT_EQ(s.items[1].status, ItemStatus::Converted);  // attempted although short
    EXPECT_FALSE(std::filesystem::exists(dir / "Bad.mp4"));
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(actions.shutdowns, 1);
}

// The build's messages, and the missing decoder.
TEST(ConversionJobBuild, MissingDecoderStopsTheBuildWithItsMessage) {
    ZV_NEED_DISC(disc, "multi");
    const int32_t h = MyDVDOpen(disc.c_str());
    ASSERT_NE(h, 0);
    ConversionJob job;
    const auto found = zv::convert::FindProfile(Profiles(), kMp4);
    ASSERT_TRUE(found.profile) << found.error;
    const ProfileSettings& p = *found.profile;
    enctest::TempDir dir;
    ASSERT_TRUE(job.OpenOutput(dir / "x.mp4", p.encoding, 1));
    TitleEntry e;
    e.title = 0;
    e.durationMs = 8000;
    e.trimLengthMs = 1000;
    UnregisterFilterClass(CLSID_MpegDecoder);
    {
        zv::test::AlertCapture alerts;
        EXPECT_FALSE(job.Build(h, e, nullptr));
        EXPECT_EQ(alerts.Last(), "CLSID_MpegDecoder error");
    }
    RegisterDecoderFilters();
    {
        zv::test::AlertCapture alerts;
        EXPECT_FALSE(job.Build(0x7fff, e, nullptr));
        EXPECT_EQ(alerts.Last(), "SetDvdReader error");
    }
    ASSERT_TRUE(job.Build(h, e, nullptr));
    std::vector<ComPtr<IBaseFilter>> filters;
    job.Graph()->EnumFilters(&filters);
    std::set<std::wstring> names;
    for (auto& f : filters) {
        FILTER_INFO fi;
        f->QueryFilterInfo(&fi);
        names.insert(fi.achName);
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"Conver", L"Reader", L"Splitter", L"VideoDecoder",
                                             L"AudioDecoder", L"AudioConver", L"VideoConver"}));
    double d = 0;
    ASSERT_TRUE(job.Duration(&d));
    EXPECT_DOUBLE_EQ(d, 1.0);
    job.Teardown();
    job.CloseOutput();
    MyDVDClose(h);
}

// Cancel during an item: the file is finalised and stays, the run reports the cancel and
// performs no after-action.
TEST(ConversionRunItems, CancelKeepsAFinishedFile) {
    ZV_NEED_DISC(disc, "long");
    enctest::TempDir dir;
    auto o = Options(disc, dir.path(), 1);
    o.shutdownWhenDone = true;
    FakeActions actions;
    ConversionRun run;
    run.SetAfterActions(&actions);
    ASSERT_TRUE(run.Prepare(o, Profiles())) << run.Error();
    std::thread canceller([&] {
        zv::test::WaitUntil([&] { return run.Progress().position > 1.0; },
                            std::chrono::seconds(60));
        run.Pause();
        zv::test::WaitUntil([&] { return run.Paused(); }, std::chrono::seconds(10));
        const double at = run.Progress().position;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_NEAR(run.Progress().position, at, 0.5);
        run.Continue();
        run.Cancel();
    });
    const auto s = run.Execute();
    canceller.join();
    EXPECT_TRUE(s.cancelled);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].status, ItemStatus::Cancelled);
    EXPECT_EQ(s.files, std::vector<std::string>{dir / "Title_01.mp4"});
    const auto rep = enctest::Probe(dir / "Title_01.mp4");
    ASSERT_TRUE(rep.opened) << rep.error;
    ASSERT_TRUE(rep.Find("video"));
    EXPECT_GT(rep.Find("video")->duration, 0.5);
    EXPECT_LT(rep.Find("video")->duration, 70);
    EXPECT_EQ(actions.shutdowns, 0);
}

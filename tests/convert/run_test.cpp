// The conversion run: what it refuses before writing anything, the item rules, cancel and the
// after-actions, on short ranges of the authored discs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "conv_fixture.h"
#include "convert/conversionjob.h"
#include "decoders/decoderfilters.h"
#include "media/registry.h"
#include "support/alert_capture.h"
#include "support/wait.h"
#include "video_frames.h"

extern "C" {
#include <libavutil/log.h>
}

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
    for (const char* name : {"damaged/empty.iso", "damaged/no-video-ts"}) {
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

// A setup handed over directly (as the window does) that keeps a track its container cannot
// hold is refused before anything is written, as the command line's options are.
TEST(ConversionRunSetup, KeptTrackTheContainerCannotHoldIsRefused) {
    ZV_NEED_DISC(disc, "pal");
    enctest::TempDir dir;
    ConversionRun prep;
    ASSERT_TRUE(prep.Prepare(Options(disc, dir.path(), 1, 0, 1000), Profiles())) << prep.Error();
    const struct {
        const char* name;
        int32_t audioId;
        bool ok;
    } cases[] = {{"AC-3 into MP4", 0xbd80, true}, {"LPCM into MP4", 0xbda0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = prep.Setup();
        setup.audioCopy = true;
        setup.audioId = c.audioId;
        ConversionRun run;
        EXPECT_EQ(run.Prepare(setup), c.ok) << run.Error();
        if (!c.ok) {
            EXPECT_NE(run.Error().find("LPCM"), std::string::npos) << run.Error();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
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
        // The reason comes back with the failure; nothing is shown from the build.
        zv::test::AlertCapture alerts;
        EXPECT_FALSE(job.Build(h, e, nullptr));
        EXPECT_EQ(job.BuildError(), "CLSID_MpegDecoder error");
        RegisterDecoderFilters();
        EXPECT_FALSE(job.Build(0x7fff, e, nullptr));
        EXPECT_EQ(job.BuildError(), "SetDvdReader error");
        EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
    }
    ASSERT_TRUE(job.Build(h, e, nullptr));
    EXPECT_EQ(job.BuildError(), "");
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

// The chosen sound track is on the splitter's pin before anything streams: the decoder is
// connected for its coding when the graph is cued, so no packet of the splitter's own first
// track (the pal disc lists the French LPCM first) can reach it. Chosen later, a burst of the
// first track went ahead, timing-dependent, and the decoder started over in mid-stream.
TEST(ConversionJobBuild, ChosenTrackIsConnectedBeforeTheGraphIsCued) {
    ZV_NEED_DISC(disc, "pal");
    const int32_t h = MyDVDOpen(disc.c_str());
    ASSERT_NE(h, 0);
    const auto found = zv::convert::FindProfile(Profiles(), "11");
    ASSERT_TRUE(found.profile) << found.error;
    const struct {
        const char* name;
        int32_t id;
        const wchar_t* suffix;  // the end of the splitter's name for the stream
    } tracks[] = {
        {"en: AC-3", 0xbd80, L"bd,80)"},
        {"de: MPEG audio", 0xc000, L"c0,00)"},
        {"fr: LPCM", 0xbda0, L"bd,a0)"},
    };
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.name);
        ConversionJob job;
        enctest::TempDir dir;
        ASSERT_TRUE(job.OpenOutput(dir / "x.mkv", found.profile->encoding, 1));
        TitleEntry e;
        e.title = 0;
        e.durationMs = 15000;
        e.trimLengthMs = 1000;
        job.SetChosenStreams(t.id, -1);
        ASSERT_TRUE(job.Build(h, e, nullptr)) << job.BuildError();

        ComPtr<IBaseFilter> splitter, decoder;
        ASSERT_EQ(job.Graph()->FindFilterByName(L"Splitter", splitter.put()), S_OK);
        ASSERT_EQ(job.Graph()->FindFilterByName(L"AudioDecoder", decoder.put()), S_OK);
        GUID wanted{};
        auto ss = splitter.as<IAMStreamSelect>();
        ASSERT_TRUE(ss);
        DWORD count = 0;
        ASSERT_EQ(ss->Count(&count), S_OK);
        for (DWORD i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            WCHAR* name = nullptr;
            ASSERT_EQ(ss->Info(LONG(i), &mt, nullptr, nullptr, nullptr, &name, nullptr, nullptr),
                      S_OK);
            if (name && std::wstring(name).ends_with(t.suffix)) wanted = mt->subtype;
            CoTaskMemFree(name);
            DeleteMediaType(mt);
        }
        ASSERT_NE(wanted, GUID{});
        std::vector<ComPtr<IPin>> pins;
        decoder->EnumPins(&pins);
        AM_MEDIA_TYPE connected;
        bool found = false;
        for (auto& pin : pins) {
            PIN_DIRECTION dir = PINDIR_OUTPUT;
            pin->QueryDirection(&dir);
            if (dir == PINDIR_INPUT && pin->ConnectionMediaType(&connected) == S_OK) {
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(connected.subtype, wanted);
        FreeMediaType(connected);
        job.Teardown();
        job.CloseOutput();
    }
    MyDVDClose(h);
}

// Before a file whose rate follows the pictures opens, the job learns from the item's first
// pictures whether automatic deinterlacing brings hard-telecined film back (the interlaced
// disc's title 2) or not (its interlaced title 1); the other modes never do, and nothing is
// probed into an open file.
TEST(ConversionJobProbe, DetelecineIsKnownBeforeTheFileOpens) {
    ZV_NEED_DISC(disc, "interlaced");
    av_log_set_level(AV_LOG_ERROR);
    const int32_t h = MyDVDOpen(disc.c_str());
    ASSERT_NE(h, 0);
    EncodingParams p;
    p.hasVideo = 1;
    p.width = 720;
    p.height = 480;
    p.frameRate = 29970;
    p.videoBitRate = 1000000;
    CopyText(p.videoCodecName, "libx264");
    const struct {
        int title;  // 0-based
        int32_t mode;
        bool openFile;
        bool detelecined;
    } cases[] = {
        {1, 2, false, true},  {0, 2, false, false}, {1, 1, false, false},
        {1, 0, false, false}, {1, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.title + 1) + " mode " + std::to_string(c.mode) +
                     (c.openFile ? " open" : ""));
        ConversionJob job;
        enctest::TempDir dir;
        if (c.openFile) {
            ASSERT_TRUE(job.OpenOutput(dir / "x.mkv", p, 1));
        }
        job.SetDeinterlace(c.mode);
        TitleEntry e;
        e.title = c.title;
        e.durationMs = 3000;
        e.trimLengthMs = 3000;
        EXPECT_EQ(job.ProbeDetelecine(h, e, p), c.detelecined);
        EXPECT_EQ(job.Graph(), nullptr) << "the probe's graph is taken apart";
        EXPECT_EQ(job.Encoder().VideoFrames(), 0);
        job.CloseOutput();
    }
    MyDVDClose(h);
}

// How an item whose graph ran to its end is judged: an item that asked for something and whose
// file received no picture and no sound failed (it used to be reported done), whatever the
// disc lost; a short file is incomplete unless the disc's losses explain it.
TEST(ConversionRunItems, CompletedItemOutcomes) {
    using zv::convert::ItemResult;
    using zv::convert::LostRange;
    const struct Case {
        const char* what;
        int64_t startMs, lengthMs;
        double converted;
        bool received;
        std::vector<LostRange> lost;
        ItemStatus status;
        const char* error;
    } cases[] = {
        {"nothing came",
         9000,
         1000,
         0,
         false,
         {},
         ItemStatus::Failed,
         "nothing of the title was found in the range 00:00:09-00:00:10"},
        {"nothing came, tenths",
         9500,
         1250,
         0,
         false,
         {},
         ItemStatus::Failed,
         "nothing of the title was found in the range 00:00:09.5-00:00:10.8"},
        {"nothing came, all lost",
         0,
         3000,
         0,
         false,
         {{0, 3000, "damaged data"}},
         ItemStatus::Failed,
         "nothing of the title was found in the range 00:00:00-00:00:03"},
        {"nothing asked", 0, 0, 0, false, {}, ItemStatus::Converted, ""},
        {"whole", 0, 1000, 0.4, true, {}, ItemStatus::Converted, ""},
        {"short",
         0,
         10000,
         3,
         true,
         {},
         ItemStatus::Incomplete,
         "only 00:00:03 of 00:00:10 could be read from the disc"},
        {"short, end lost",
         0,
         10000,
         3,
         true,
         {{3000, 10000, "unreadable sectors"}},
         ItemStatus::Converted,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemResult r;
        r.startMs = c.startMs;
        r.lengthMs = c.lengthMs;
        r.convertedSeconds = c.converted;
        r.lost = c.lost;
        zv::convert::JudgeCompletedItem(r, c.received);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
    }
}

// An item whose range holds nothing of the title (past its end, which the window's own items
// can ask for) fails with that reason and leaves no empty file; in a merged run the file keeps
// the other item. The run is not ok, which the command line reports with status 4.
TEST(ConversionRunItems, ItemThatReceivesNothingFails) {
    ZV_NEED_DISC(disc, "extras");
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merged" : "one file each");
        enctest::TempDir dir;
        ConversionRun prep;
        ASSERT_TRUE(prep.Prepare(Options(disc, dir.path(), 1, 1000, 1000), Profiles()))
            << prep.Error();
        auto setup = prep.Setup();
        auto past = setup.items[0];
        past.entry.trimStartMs = 10000;  // title 1 lasts 4 s
        past.outputName = "Past.mp4";
        setup.items.push_back(past);
        setup.merge = merge;
        ConversionRun run;
        ASSERT_TRUE(run.Prepare(setup)) << run.Error();
        const auto s = run.Execute();
        ASSERT_EQ(s.items.size(), 2u);
        EXPECT_EQ(s.items[0].status, ItemStatus::Converted) << s.items[0].error;
        EXPECT_EQ(s.items[1].status, ItemStatus::Failed);
        EXPECT_EQ(s.items[1].error,
                  "nothing of the title was found in the range 00:00:10-00:00:11");
        EXPECT_FALSE(s.ok);
        EXPECT_FALSE(std::filesystem::exists(dir / "Past.mp4"));
        EXPECT_EQ(s.files, std::vector<std::string>{dir / "Title_01.mp4"});
        const auto rep = enctest::Probe(dir / "Title_01.mp4");
        ASSERT_TRUE(rep.opened) << rep.error;
        ASSERT_TRUE(rep.Find("video"));
        EXPECT_NEAR(rep.Find("video")->duration, 1.0, 0.2);
    }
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

// ---- Damage -----------------------------------------------------------------------

// A lost stretch as the summary names it: the start rounded down and the end up to a tenth of
// a second, never empty.
TEST(ConversionRunDamage, LostRangeText) {
    const struct {
        int64_t startMs, endMs;
        const char* text;
    } cases[] = {
        {29950, 30170, "lost 00:00:29.9-00:00:30.2: r"},
        {10000, 10000, "lost 00:00:10.0-00:00:10.1: r"},
        {3599999, 3600001, "lost 00:59:59.9-01:00:00.1: r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zv::convert::LostRangeText({c.startMs, c.endMs, "r"}), c.text);
}

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Offsets of the start codes `code` (00 00 01 code) in the bytes.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& b, uint8_t code) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) at.push_back(i);
    return at;
}

enum class Damage { Noise, Zeros, PackHeaders, PesHeaders, SequenceHeaders, Ifo };

// Damages a copy of a disc: a burst of noise or zeros of 2 KiB - 1 MiB in the VOB, one flipped
// bit in each of 10-100 pack, PES or sequence headers, or 1-4 flipped bits in the title set's
// IFO. Returns the damaged byte stretch of the VOB ([0, 0) for the IFO).
std::pair<size_t, size_t> DamageCopy(const fs::path& videoTs, Damage kind, std::mt19937& rng) {
    const fs::path vobPath = videoTs / "VTS_01_1.VOB";
    std::vector<uint8_t> vob = FileBytes(vobPath);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto flipIn = [&](const std::vector<size_t>& codes, size_t span, size_t* lo, size_t* hi) {
        const size_t n = std::min<size_t>(codes.size(), 10 + pick(91));
        for (size_t k = 0; k < n; ++k) {
            const size_t at = codes[pick(codes.size())] + 4 + pick(span);
            if (at >= vob.size()) continue;
            vob[at] ^= uint8_t(1u << pick(8));
            *lo = std::min(*lo, at);
            *hi = std::max(*hi, at + 1);
        }
    };
    size_t lo = vob.size(), hi = 0;
    switch (kind) {
        case Damage::Noise:
        case Damage::Zeros: {
            // 2 KiB to 1 MiB, spread evenly over the powers of two.
            const size_t len = std::min(vob.size() / 2, size_t(std::ldexp(2048.0, int(pick(10))) *
                                                               (1 + pick(100) / 100.0)));
            lo = pick(vob.size() - len);
            hi = lo + len;
            for (size_t i = lo; i < hi; ++i)
                vob[i] = kind == Damage::Zeros ? 0 : uint8_t(rng());
            break;
        }
        case Damage::PackHeaders:  // SCR, mux rate, stuffing length (ISO/IEC 13818-1 2.5.3.3)
            flipIn(StartCodes(vob, 0xBA), 10, &lo, &hi);
            break;
        case Damage::PesHeaders: {  // length, flags, PTS/DTS (2.4.3.6)
            std::vector<size_t> pes = StartCodes(vob, 0xE0), audio = StartCodes(vob, 0xBD);
            pes.insert(pes.end(), audio.begin(), audio.end());
            flipIn(pes, 14, &lo, &hi);
            break;
        }
        case Damage::SequenceHeaders:  // size, aspect, rate, bit rate (ISO/IEC 13818-2 6.2.2.1)
            flipIn(StartCodes(vob, 0xB3), 8, &lo, &hi);
            break;
        case Damage::Ifo: {
            std::vector<uint8_t> ifo = FileBytes(videoTs / "VTS_01_0.IFO");
            for (int k = 1 + int(pick(4)); k > 0; --k)
                ifo[pick(ifo.size())] ^= uint8_t(1u << pick(8));
            WriteBytes(videoTs / "VTS_01_0.IFO", ifo);
            return {0, 0};
        }
    }
    WriteBytes(vobPath, vob);
    return {lo, std::max(lo, hi)};
}

}  // namespace

// Copies of the "multi" disc (titles of 8, 12 and 5 s, one after another in one VOB) with
// seeded random damage, converted whole with a fast profile: no crash, no hang (nothing waits
// for the stall time-out), every title of a readable disc converts to its full length less the
// damaged stretch, its file plays, and what was lost is reported as ranges of the title.
TEST(ConversionRunDamage, RandomDamageCostsOnlyTheDamagedStretch) {
    ZV_NEED_DISC(disc, "multi");
    const Damage kinds[] = {Damage::Noise,           Damage::Zeros, Damage::PackHeaders,
                            Damage::PesHeaders,      Damage::Noise, Damage::Zeros,
                            Damage::SequenceHeaders, Damage::Ifo};
    std::mt19937 rng(20260213);
    for (int round = 0; round < 16; ++round) {
        const Damage kind = kinds[round % std::size(kinds)];
        SCOPED_TRACE("round " + std::to_string(round) + ", damage " + std::to_string(int(kind)));
        enctest::TempDir work;
        const fs::path copy = fs::path(work.path()) / "disc";
        fs::copy(disc, copy, fs::copy_options::recursive);
        fs::create_directory(work / "out");
        const auto [lo, hi] = DamageCopy(copy / "VIDEO_TS", kind, rng);

        auto o = Options(copy.string(), work / "out", 1);
        o.titles.clear();  // every listed title
        o.profile = "MPEG1 Video";
        o.stallTimeoutMs = 10000;
        ConversionRun run;
        if (!run.Prepare(o, Profiles())) {
            // Only damaged tables may make a disc unreadable, and then with a reason.
            EXPECT_EQ(kind, Damage::Ifo) << run.Error();
            EXPECT_FALSE(run.Error().empty());
            continue;
        }
        // Where each title lies in the VOB: the titles follow one another.
        std::vector<std::pair<size_t, size_t>> titleBytes;
        {
            MyDVDInfo info{};
            const int32_t h = MyDVDOpen(disc.c_str());
            MyDVDGetInfo(h, &info);
            MyDVDClose(h);
            size_t at = 0;
            for (int t = 0; t < info.titleCount; ++t) {
                size_t n = 0;
                for (int c = 0; c < info.titles[t].chapterCount; ++c)
                    n += size_t(info.titles[t].chapterSectors[c]) * 2048;
                titleBytes.emplace_back(at, at + n);
                at += n;
            }
        }
        const auto summary = run.Execute();
        for (const auto& r : summary.items) {
            SCOPED_TRACE("title " + std::to_string(r.title));
            // Where the damage leaves less than a second of a title, nothing may be readable.
            const auto [ta, tb] = titleBytes.at(size_t(r.title - 1));
            const double overlap = double(
                std::max<ptrdiff_t>(0, ptrdiff_t(std::min(tb, hi)) - ptrdiff_t(std::max(ta, lo))));
            const double perSecond =
                double(tb - ta) * 1000.0 / double(std::max<int64_t>(r.lengthMs, 1));
            const bool wiped = double(tb - ta) - overlap < perSecond;
            EXPECT_TRUE(r.status == ItemStatus::Converted || r.status == ItemStatus::Skipped ||
                        kind == Damage::Ifo || (wiped && !r.error.empty()))
                << zv::convert::StatusName(r.status) << ": " << r.error << " (damage " << lo << ".."
                << hi << " of title bytes " << ta << ".." << tb << ")";
            EXPECT_EQ(r.error.find("no progress"), std::string::npos) << r.error;
            if (r.status != ItemStatus::Converted || kind == Damage::Ifo) continue;
            // The damaged share of the title's bytes, as time, and a GOP either side.
            const double share = overlap / double(tb - ta);
            const double wanted = double(r.lengthMs) / 1000.0;
            const double damaged = share > 0 || lo < hi ? share * wanted + 1.0 : 0.0;
            EXPECT_GE(r.convertedSeconds, wanted - damaged - 0.5);
            // A flipped frame rate in a sequence header may stretch a few pictures.
            EXPECT_LE(r.convertedSeconds, wanted + 1.5);
            const auto rep = enctest::Probe(r.outputFile);
            EXPECT_TRUE(rep.opened) << rep.error;
            if (const auto* v = rep.Find("video")) {
                EXPECT_GE(v->duration, wanted - damaged - 0.5);
            } else {
                ADD_FAILURE() << "no picture in " << r.outputFile;
            }
            // A title that comes out short says why: its lost stretches make up the rest.
            double lost = 0;
            for (const auto& l : r.lost) {
                EXPECT_LE(l.startMs, l.endMs);
                EXPECT_FALSE(l.reason.empty());
                lost += double(l.endMs - l.startMs) / 1000.0;
            }
            EXPECT_GE(r.convertedSeconds + lost + 1.0, wanted);
        }
    }
}

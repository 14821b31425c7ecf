#include "convert/conversionrun.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "convert/conversionjob.h"
#include "dvd/mydvd.h"
#include "media/log.h"

extern char** environ;

namespace zv::convert {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string HexDigits(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", unsigned(v));
    return buf;
}

// Runs a program without a shell and waits for it; failures are ignored.
void Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

int64_t MsSince(Clock::time_point t, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
}

}  // namespace

const char* StatusName(ItemStatus s) {
    switch (s) {
        case ItemStatus::Pending:
            return "pending";
        case ItemStatus::Running:
            return "running";
        case ItemStatus::Converted:
            return "converted";
        case ItemStatus::Incomplete:
            return "incomplete";
        case ItemStatus::Failed:
            return "failed";
        case ItemStatus::Skipped:
            return "skipped";
        case ItemStatus::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

void SystemAfterActions::Shutdown() {
    Spawn({"systemctl", "poweroff"});
}
void SystemAfterActions::OpenFolder(const std::string& folder) {
    Spawn({"xdg-open", folder});
}

// ---- Helpers ----------------------------------------------------------------------------------

std::string LostRangeText(const LostRange& r) {
    auto text = [](int64_t tenths) {
        char t[48];
        std::snprintf(
            t, sizeof t, "%02lld:%02lld:%02lld.%lld", static_cast<long long>(tenths / 36000),
            static_cast<long long>(tenths / 600 % 60), static_cast<long long>(tenths / 10 % 60),
            static_cast<long long>(tenths % 10));
        return std::string(t);
    };
    const int64_t from = std::max<int64_t>(r.startMs, 0) / 100;
    const int64_t to = std::max<int64_t>((std::max(r.endMs, r.startMs) + 99) / 100, from + 1);
    return "lost " + text(from) + "-" + text(to) + ": " + r.reason;
}

std::string ClockText(double seconds) {
    const int64_t s = seconds > 0 ? int64_t(seconds) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
    return buf;
}

// ---- Preparation ------------------------------------------------------------------------------

ConversionRun::ConversionRun() = default;
ConversionRun::~ConversionRun() = default;

bool ConversionRun::Prepare(const ConversionOptions& o, const ProfileCatalogue& profiles) {
    prepared_ = false;
    error_.clear();
    auto fail = [this](std::string why) {
        error_ = std::move(why);
        return false;
    };

    if (o.discPath.empty()) return fail("no DVD path given");
    std::error_code ec;
    if (!fs::exists(o.discPath, ec)) return fail("DVD path " + o.discPath + " does not exist");
    const ProfileMatch match = FindProfile(profiles, o.profile);
    if (!match.profile) return fail(match.error);
    const ProfileSettings& profile = *match.profile;
    std::string why;
    if (!profile.encoding.hasVideo && !profile.encoding.hasAudio)
        return fail("profile \"" + ToUtf8(TextOf(profile.profileName)) +
                    "\" has neither video nor audio");
    if (!CheckOutputFolder(o.outputFolder, &why)) return fail(why);

    const std::string ext = ToUtf8(TextOf(profile.formatExt));
    auto cat = std::make_unique<catalogue::TitleCatalogue>();
    if (!cat->Load(o.discPath, ext)) {
        const std::string reason = MyDVDGetLastError();
        return fail("cannot open the DVD at " + o.discPath +
                    (reason.empty() ? std::string() : ": " + reason));
    }
    const MyDVDInfo& info = cat->Info();

    RunSetup s;
    s.dvdHandle = cat->Handle();
    s.encoding = profile.encoding;
    s.outputFolder = o.outputFolder;
    s.merge = o.merge;
    s.sharedEdit = o.edit;
    s.threads = o.threads;
    s.deinterlace = o.deinterlace;
    s.replaceExisting = o.replaceExisting;
    s.shutdownWhenDone = o.shutdownWhenDone;
    s.openFolderWhenDone = o.openFolderWhenDone;
    s.stallTimeoutMs = o.stallTimeoutMs;

    if (o.titles.empty()) {
        for (const auto& item : cat->Items())
            s.items.push_back({item.entry, item.state == catalogue::kTicked, item.outputName});
        if (s.items.empty())
            return fail("the DVD at " + o.discPath + " has no title of 3 seconds or more");
    } else {
        std::set<int> seen;
        for (const TitleRange& r : o.titles) {
            if (r.title < 1 || r.title > info.titleCount)
                return fail("title " + std::to_string(r.title) + " is not on the DVD (it has " +
                            std::to_string(info.titleCount) + " titles)");
            if (!seen.insert(r.title).second)
                return fail("title " + std::to_string(r.title) + " is given twice");
            TitleEntry e = catalogue::MakeTitleEntry(r.title - 1, info.titles[r.title - 1]);
            if (e.durationMs <= 0)
                return fail("title " + std::to_string(r.title) + " cannot be read");
            if (r.startMs < 0 || r.lengthMs < 0)
                return fail("title " + std::to_string(r.title) + ": a negative trim");
            if (r.startMs >= e.durationMs)
                return fail("title " + std::to_string(r.title) + ": the trim starts at " +
                            std::to_string(r.startMs) + " ms, past its end (" +
                            std::to_string(e.durationMs) + " ms)");
            e.trimStartMs = r.startMs;
            const int64_t rest = e.durationMs - r.startMs;
            e.trimLengthMs = r.lengthMs == 0 ? rest : std::min(r.lengthMs, rest);
            s.items.push_back({e, true, catalogue::OutputName(e, ext)});
        }
    }

    std::vector<TitleEntry> entries;
    for (const RunItem& item : s.items)
        if (item.ticked) entries.push_back(item.entry);
    const StreamChoice streams = ChooseStreams(info, entries, o.audio, o.subtitle);
    if (!streams.ok()) return fail(streams.error);
    s.audioId = streams.audioId;
    s.subtitleId = streams.subtitleId;
    s.subtitlesShown = streams.subtitlesShown;

    catalogue_ = std::move(cat);
    if (!Prepare(std::move(s))) return false;
    profile_ = profile;
    return true;
}

bool ConversionRun::Prepare(RunSetup setup) {
    prepared_ = false;
    error_.clear();
    setup_ = std::move(setup);
    std::string why;
    if (setup_.dvdHandle == 0) {
        error_ = "no DVD is open";
        return false;
    }
    if (!setup_.encoding.hasVideo && !setup_.encoding.hasAudio) {
        error_ = "the profile has neither video nor audio";
        return false;
    }
    if (!CheckOutputFolder(setup_.outputFolder, &why)) {
        error_ = why;
        return false;
    }
    if (std::none_of(setup_.items.begin(), setup_.items.end(),
                     [](const RunItem& i) { return i.ticked; })) {
        error_ = "nothing to convert: no title is ticked";
        return false;
    }
    if (!CheckOutputFiles(PlannedOutputs(), setup_.replaceExisting, &why)) {
        error_ = why;
        return false;
    }
    prepared_ = true;
    return true;
}

std::vector<std::string> ConversionRun::PlannedOutputs() const {
    std::vector<std::string> out;
    for (const auto& item : setup_.items) {
        if (!item.ticked) continue;
        out.push_back((fs::path(setup_.outputFolder) / item.outputName).string());
        if (setup_.merge) break;
    }
    return out;
}

double ConversionRun::TotalSeconds() const {
    int64_t total = 0;
    for (const auto& item : setup_.items)
        if (item.ticked) total += item.entry.trimLengthMs;
    return double(total) / 1000.0;
}

// ---- Requests from other threads --------------------------------------------------------------

void ConversionRun::Pause() {
    std::lock_guard lk(lock_);
    wantPaused_ = true;
    wake_.notify_all();
}

void ConversionRun::Continue() {
    std::lock_guard lk(lock_);
    wantPaused_ = false;
    wake_.notify_all();
}

void ConversionRun::Cancel() {
    std::lock_guard lk(lock_);
    cancelRequested_ = true;
    wake_.notify_all();
}

void ConversionRun::ShowPreview(bool on) {
    std::lock_guard lk(lock_);
    previewShown_ = on;
    wake_.notify_all();
}

RunProgress ConversionRun::Progress() const {
    std::lock_guard lk(lock_);
    return progress_;
}

// ---- The run ----------------------------------------------------------------------------------

// Graph events wake the run's thread.
struct ConversionRun::Notifier : IEventNotifyTarget {
    explicit Notifier(ConversionRun* run) : run_(run) {}
    void PostNotify(LONG, LONG_PTR) override {
        std::lock_guard lk(run_->lock_);
        run_->graphEvent_ = true;
        run_->wake_.notify_all();
    }
    ConversionRun* run_;
};

namespace {

// Collects the texts the graph builder shows while it builds, and shows them as before.
class AlertTap {
  public:
    AlertTap() {
        previous_ = SetAlertHandler([this](const std::string& text) {
            texts_.push_back(text);
            if (previous_)
                previous_(text);
            else
                std::fprintf(stderr, "%s\n", text.c_str());
        });
    }
    ~AlertTap() { SetAlertHandler(std::move(previous_)); }
    std::string Last() const { return texts_.empty() ? std::string() : texts_.back(); }

  private:
    AlertHandler previous_;
    std::vector<std::string> texts_;
};

}  // namespace

RunSummary ConversionRun::Execute() {
    RunSummary summary;
    const auto runStart = Clock::now();
    if (!prepared_) {
        summary.ok = false;
        return summary;
    }
    prepared_ = false;  // one run per preparation

    AfterActions* actions = actions_;
    SystemAfterActions systemActions;
    if (!actions) actions = &systemActions;

    ConversionJob job;
    Notifier notifier(this);

    // The shared edit settings go into every ticked item; lengths are summed.
    std::vector<int> ticked;
    int64_t totalMs = 0;
    for (int i = 0; i < int(setup_.items.size()); ++i) {
        RunItem& item = setup_.items[size_t(i)];
        if (!item.ticked) continue;
        item.entry.edit = setup_.sharedEdit;
        totalMs += item.entry.trimLengthMs;
        ticked.push_back(i);
    }
    const double totalSeconds = double(totalMs) / 1000.0;
    for (int i : ticked) {
        const RunItem& item = setup_.items[size_t(i)];
        ItemResult r;
        r.index = i;
        r.title = item.entry.title + 1;
        r.name = catalogue::TitleItemText(item.entry.title);
        r.startMs = item.entry.trimStartMs;
        r.lengthMs = item.entry.trimLengthMs;
        summary.items.push_back(r);
    }

    double doneSeconds = 0;
    bool openNewFile = true;
    std::string currentFile;  // the open output file
    size_t pos = 0;           // index into ticked / summary.items

    auto publish = [this](const RunProgress& p) {
        {
            std::lock_guard lk(lock_);
            progress_ = p;
        }
        if (observer_) observer_->Progress(p);
    };
    auto closeOutput = [&](bool keepWhenEmpty) {
        if (currentFile.empty()) return true;
        const bool wrote = job.Encoder().VideoFrames() > 0 || job.Encoder().AudioSamples() > 0;
        const bool ok = job.CloseOutput();
        std::error_code ec;
        if (!wrote && !keepWhenEmpty) {
            fs::remove(currentFile, ec);  // nothing was written: leave no empty file behind
        } else if (fs::exists(currentFile, ec)) {
            summary.files.push_back(currentFile);
        }
        currentFile.clear();
        return ok;
    };
    // The next ticked item after `from`; with `minLength`, shorter items are skipped (and
    // reported so).
    auto nextItem = [&](size_t from, bool minLength) {
        size_t k = from + 1;
        if (minLength) {
            while (k < ticked.size() && setup_.items[size_t(ticked[k])].entry.trimLengthMs < 1000) {
                summary.items[k].status = ItemStatus::Skipped;
                summary.items[k].error = "shorter than one second";
                if (observer_) observer_->ItemFinished(summary.items[k]);
                ++k;
            }
        }
        return k;
    };

    while (pos < ticked.size() && !cancelRequested_) {
        RunItem& item = setup_.items[size_t(ticked[pos])];
        ItemResult& result = summary.items[pos];
        const std::string path = (fs::path(setup_.outputFolder) / item.outputName).string();

        auto giveUp = [&](const std::string& why) {
            result.status = ItemStatus::Failed;
            result.error = why;
            if (observer_) observer_->ItemFinished(result);
            doneSeconds += double(item.entry.trimLengthMs) / 1000.0;
            pos = nextItem(pos, false);
        };

        if (openNewFile) {
            if (!job.OpenOutput(path, setup_.encoding, setup_.threads)) {
                // Nothing could be encoded into this item: it failed, whatever the graph does.
                result.outputFile = path;
                giveUp(job.OutputError());
                continue;
            }
            currentFile = path;
            openNewFile = false;
        }
        result.outputFile = currentFile;
        result.status = ItemStatus::Running;
        if (observer_) observer_->ItemStarted(result);

        bool built = false;
        std::string buildMessage;
        // Read while building: it decides whether the subtitle stream reaches the decoder.
        job.SetSubtitlesShown(setup_.subtitlesShown);
        job.SetDeinterlace(setup_.deinterlace);
        {
            ComPtr<IBaseFilter> preview;
            if (setup_.previewFactory) preview = setup_.previewFactory();
            AlertTap tap;
            built = job.Build(setup_.dvdHandle, item.entry, &notifier, preview.get());
            buildMessage = tap.Last();
        }
        if (!built) {
            job.Teardown();
            if (!setup_.merge) {
                closeOutput(false);
                openNewFile = true;
            }
            giveUp(buildMessage.empty()
                       ? "the conversion graph could not be built"
                       : "the conversion graph could not be built: " + buildMessage);
            continue;
        }
        job.SelectStreams(setup_.audioId, setup_.subtitleId);
        job.Run();
        bool previewShown = previewShown_.load();
        job.ShowPreview(previewShown);

        // The item runs: wait for graph events, requests and the 200 ms progress tick.
        auto itemStart = Clock::now();
        int64_t elapsedBeforePause = 0;
        bool paused = false;
        double lastPosition = -1;
        auto lastProgressAt = Clock::now();
        int lastBar = -1;
        enum class End { None, Complete, Error, Stalled, Cancelled } end = End::None;
        std::string endWhy;

        auto computeProgress = [&](Clock::time_point now) {
            RunProgress p;
            p.item = ticked[pos];
            p.title = item.entry.title + 1;
            p.itemNumber = int(pos) + 1;
            p.itemCount = int(ticked.size());
            p.position = job.Position();
            double d = 1;
            if (!job.Duration(&d) || d <= 0) d = 1;
            p.duration = d;
            p.itemFraction = p.position / d;
            p.elapsedMs = (paused ? 0 : MsSince(itemStart, now)) + elapsedBeforePause;
            p.elapsedText = ClockText(double(p.elapsedMs) / 1000.0);
            // Before any progress the estimate has no meaning and stays blank.
            if (p.elapsedMs > 100 && p.itemFraction > 0) {
                p.remainingMs = int64_t(std::max(0.0, (1 - p.itemFraction)) * double(p.elapsedMs) /
                                            p.itemFraction +
                                        0.5);
                p.remainingText = ClockText(double(p.remainingMs) / 1000.0);
            }
            p.itemBar = std::clamp(int(p.itemFraction * 1000 + 0.5), 0, 1000);
            p.runFraction = totalSeconds > 0 ? (doneSeconds + p.position) / totalSeconds : 0;
            p.runBar = std::clamp(int(p.runFraction * 1000), 0, 1000);
            p.speed = p.elapsedMs > 0 ? p.position / (double(p.elapsedMs) / 1000.0) : 0;
            p.positionText = ClockText(p.position) + "/" + ClockText(d);
            p.paused = paused;
            return p;
        };

        while (end == End::None) {
            bool events = false, wantPaused = false;
            {
                std::unique_lock lk(lock_);
                wake_.wait_for(lk, std::chrono::milliseconds(200), [this, paused, previewShown] {
                    return graphEvent_ || cancelRequested_ || wantPaused_ != paused ||
                           previewShown_ != previewShown;
                });
                events = graphEvent_;
                graphEvent_ = false;
                wantPaused = wantPaused_;
            }
            const auto now = Clock::now();
            if (cancelRequested_) {
                end = End::Cancelled;
                break;
            }
            if (previewShown_ != previewShown) {
                previewShown = previewShown_;
                job.ShowPreview(previewShown);
            }
            if (wantPaused != paused) {
                if (wantPaused) {
                    elapsedBeforePause += MsSince(itemStart, now);
                    job.Pause();
                } else {
                    itemStart = now;
                    lastProgressAt = now;  // a pause is not a stall
                    job.Run();
                }
                paused = wantPaused;
                paused_ = paused;
                publish(computeProgress(now));
            }
            // Events are fetched whether or not a notification arrived (one may have been
            // raised before the notify target was attached).
            (void)events;
            if (IMediaEventEx* ev = job.Events()) {
                LONG code = 0;
                LONG_PTR p1 = 0, p2 = 0;
                while (end == End::None && ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                    ev->FreeEventParams(code, p1, p2);
                    switch (code) {
                        case EC_COMPLETE:
                            DebugLog("EC_COMPLETE\r\n");
                            end = End::Complete;
                            break;
                        case EC_ERRORABORT:
                            DebugLog("EC_ERRORABORT\r\n");
                            end = End::Error;
                            endWhy = "a streaming error stopped the conversion (error 0x" +
                                     HexDigits(uint32_t(p1)) + ")";
                            break;
                        case EC_USERABORT:
                            DebugLog("EC_USERABORT\r\n");
                            break;
                        case EC_PAUSED:
                            DebugLog("EC_PAUSED\r\n");
                            break;
                        default:
                            DebugLog("other event:0x%x\n", unsigned(code));
                            break;
                    }
                }
            }
            if (end != End::None || paused) continue;

            RunProgress p = computeProgress(now);
            if (p.itemBar != lastBar) {
                DebugLog("new pos:%d\n", p.itemBar);
                lastBar = p.itemBar;
            }
            publish(p);
            if (p.position != lastPosition) {
                lastPosition = p.position;
                lastProgressAt = now;
            } else if (setup_.stallTimeoutMs > 0 &&
                       MsSince(lastProgressAt, now) > setup_.stallTimeoutMs) {
                end = End::Stalled;
                endWhy = "no progress for " + std::to_string(setup_.stallTimeoutMs / 1000) +
                         " s at " + ClockText(p.position) + " (the disc could not be read further)";
            }
        }
        paused_ = false;

        RunProgress last = computeProgress(Clock::now());
        result.convertedSeconds = last.position;
        job.Stop();
        // What the disc lost of the item's range (the splitter's record goes with the graph).
        const int64_t rangeStart = item.entry.trimStartMs;
        const int64_t rangeEnd = rangeStart + item.entry.trimLengthMs;
        for (const ConversionJob::Lost& l : job.LostRanges()) {
            const int64_t a = std::max(l.startMs, rangeStart), b = std::min(l.endMs, rangeEnd);
            if (b > a || (a == b && l.startMs >= rangeStart && l.startMs < rangeEnd))
                result.lost.push_back({a, b, l.reason});
        }
        job.Teardown();

        if (end == End::Cancelled) {
            result.status = ItemStatus::Cancelled;
            closeOutput(true);  // the partly written file gets its trailer and stays
            if (observer_) observer_->ItemFinished(result);
            break;
        }
        if (!setup_.merge) {
            if (!closeOutput(true) && end == End::Complete) {
                end = End::Error;
                endWhy = "the output file could not be written: " + job.OutputError();
            }
            openNewFile = true;
        }
        doneSeconds += double(item.entry.trimLengthMs) / 1000.0;
        if (end == End::Complete) {
            last.itemBar = 1000;
            last.runBar = totalSeconds > 0
                              ? std::clamp(int(doneSeconds * 1000 / totalSeconds), 0, 1000)
                              : 1000;
            publish(last);
            // The file may end early when the disc could not be read to the end of the range.
            const double wanted = double(item.entry.trimLengthMs) / 1000.0;
            // A file that is short because the disc lost part of the range (its end, or a
            // damaged start) holds all that could be read: converted with losses, its lost
            // stretches say what is missing.
            int64_t lostMs = 0;
            for (const LostRange& l : result.lost)
                lostMs += l.endMs - l.startMs;
            const bool lostToTheEnd =
                !result.lost.empty() && result.lost.back().endMs + 1000 >= rangeEnd;
            const bool explained =
                lostToTheEnd || result.convertedSeconds + double(lostMs) / 1000.0 + 1.0 >= wanted;
            if (result.convertedSeconds + 1.0 < wanted && !explained) {
                result.status = ItemStatus::Incomplete;
                result.error = "only " + ClockText(result.convertedSeconds) + " of " +
                               ClockText(wanted) + " could be read from the disc";
            } else {
                result.status = ItemStatus::Converted;
            }
            if (observer_) observer_->ItemFinished(result);
            pos = nextItem(pos, true);
        } else {
            result.status = ItemStatus::Failed;
            result.error = endWhy;
            if (observer_) observer_->ItemFinished(result);
            pos = nextItem(pos, false);
        }
    }

    summary.cancelled = cancelRequested_;
    if (setup_.merge || summary.cancelled) {
        if (!closeOutput(true) && !summary.cancelled) {
            for (auto& r : summary.items)
                if (r.status == ItemStatus::Converted) {
                    r.status = ItemStatus::Failed;
                    r.error = "the output file could not be written: " + job.OutputError();
                }
        }
    }
    job.Teardown();
    // The (possibly) empty file of a failed build in a merged run is not kept either.
    closeOutput(false);

    summary.ok = !summary.cancelled &&
                 std::none_of(summary.items.begin(), summary.items.end(), [](const ItemResult& r) {
                     return r.status == ItemStatus::Failed || r.status == ItemStatus::Incomplete;
                 });
    summary.losses = std::any_of(summary.items.begin(), summary.items.end(),
                                 [](const ItemResult& r) { return !r.lost.empty(); });
    summary.elapsedMs = MsSince(runStart, Clock::now());

    if (!summary.cancelled) {
        if (setup_.shutdownWhenDone)
            actions->Shutdown();
        else if (setup_.openFolderWhenDone)
            actions->OpenFolder(setup_.outputFolder);
    }
    if (observer_) observer_->RunFinished(summary);
    return summary;
}

}  // namespace zv::convert

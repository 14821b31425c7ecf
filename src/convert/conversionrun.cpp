/*
 * Converts the ticked items of a prepared setup one after another through one ConversionJob, on
 * the thread that calls Execute, while other threads ask for pause, continue, cancel or preview by
 * setting flags under lock_ and waking wake_. Either Prepare checks a setup and stores it in
 * setup_; Execute refuses to run without a successful Prepare and uses each preparation only once.
 * Execute calls StartRun to gather the items and their results. For each item it opens a file when
 * needed (FileEncoding settles "same as source" first), then calls BuildItem, WatchItem and
 * FinishItem. FinishRun closes what is still open, fills the summary and starts the after-run
 * action. Graph events reach the loop through Notifier, and each progress snapshot is stored under
 * lock_ for Progress() and also passed to the observer.
 */
#include "convert/conversionrun.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "convert/conversionjob.h"
#include "dvd/mydvd.h"
#include "media/log.h"

extern char** environ;

namespace zv::convert {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Lower-case hex with no prefix or padding, e.g. 0x8004 gives "8004"; it is used for the error
// code of a streaming abort.
std::string HexDigits(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", unsigned(v));
    return buf;
}

// Runs a program without a shell and waits for it; failures are ignored.
void Spawn(std::vector<std::string> args) {
    // The pointers point into the strings of `args`, which is held by value, so they stay valid
    // through the spawn; argv must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] on PATH. When the spawn fails there is no child, so nothing is
    // waited for.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Blocks until the program exits, so Shutdown and OpenFolder return only after it ends;
        // the exit status is not looked at.
        waitpid(pid, &status, 0);
    }
}

// Whole milliseconds from t to now, truncated; the result is negative when now is earlier than t.
int64_t MsSince(Clock::time_point t, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
}

// The encoding of a file whose first item is `entry`: "Same as source" becomes that title's
// stored size and frame rate. Its rate is the one the pictures reach the file at: four fifths of
// it for film that automatic deinterlacing takes back out of its pulldown, which the job finds
// out on the item's first pictures before the file opens (the file's time base and the sink's
// frame period are fixed from then on). The later items of a merged file keep the file's.
// Nothing when the title cannot be read, with the reason in *why.
std::optional<EncodingParams> FileEncoding(ConversionJob& job, const RunSetup& setup,
                                           const TitleEntry& entry, std::string* why) {
    const EncodingParams& e = setup.encoding;
    // When neither the rate nor the size follows the source, the profile's encoding is used as it
    // is and the disc is not read.
    if (!KeepsSourceRate(e) && !KeepsSourceSize(e)) return e;
    auto info = std::make_unique<MyDVDInfo>();
    // The title count is clamped to 0..32 before the index is checked against it, so a bad count
    // cannot let the index go past that limit.
    if (!MyDVDGetInfo(setup.dvdHandle, info.get()) || entry.title < 0 ||
        entry.title >= std::clamp(info->titleCount, 0, 32)) {
        *why = "the frame rate and picture size of title " + std::to_string(entry.title + 1) +
               " cannot be read from the disc";
        return std::nullopt;
    }
    const MyDVDTitleInfo& title = info->titles[entry.title];
    EncodingParams resolved = ResolveSourceChoices(e, title, false);
    // The probe runs only when the rate is kept and deinterlacing is automatic (2). SetDeinterlace
    // comes first because ProbeDetelecine returns false in any other mode.
    if (KeepsSourceRate(e) && setup.deinterlace == 2) {
        job.SetDeinterlace(setup.deinterlace);
        // This must happen before the file opens, because the probe refuses while a file is open.
        // Execute calls FileEncoding before OpenOutput for that reason.
        if (job.ProbeDetelecine(setup.dvdHandle, entry, resolved))
            resolved.frameRate = TitleFrameRate(title, true);
    }
    return resolved;
}

}  // namespace

// Lower-case status words for reports; a value outside the enum gives "unknown".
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
    // Runs the program and waits for it; a failure to start it is ignored, as in Spawn.
    Spawn({"systemctl", "poweroff"});
}
void SystemAfterActions::OpenFolder(const std::string& folder) {
    Spawn({"xdg-open", folder});
}

// ---- Helpers ----------------------------------------------------------------------------------

std::string LostRangeText(const LostRange& r) {
    // Formats tenths of a second as HH:MM:SS.t: tenths/36000 hours, /600%60 minutes, /10%60
    // seconds, %10 tenths. Hours do not wrap.
    auto text = [](int64_t tenths) {
        char t[48];
        std::snprintf(
            t, sizeof t, "%02lld:%02lld:%02lld.%lld", static_cast<long long>(tenths / 36000),
            static_cast<long long>(tenths / 600 % 60), static_cast<long long>(tenths / 10 % 60),
            static_cast<long long>(tenths % 10));
        return std::string(t);
    };
    // The start is rounded down to tenths, and a negative start counts as 0.
    const int64_t from = std::max<int64_t>(r.startMs, 0) / 100;
    // The end is rounded up, and an end before the start counts as the start. The end is always at
    // least one tenth after the start: startMs 1234 and endMs 1234 give 12 and 13, so the text is
    // "lost 00:00:01.2-00:00:01.3: ...".
    const int64_t to = std::max<int64_t>((std::max(r.endMs, r.startMs) + 99) / 100, from + 1);
    return "lost " + text(from) + "-" + text(to) + ": " + r.reason;
}

std::string ClockText(double seconds) {
    // Whole seconds, truncated; zero, negative and NaN input all give "00:00:00". For example,
    // 3725.9 gives "01:02:05".
    const int64_t s = seconds > 0 ? int64_t(seconds) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
    return buf;
}

// Sets the status of an item whose graph reached its end: Failed when nothing arrived, Incomplete
// when it is short and the short time is not explained, otherwise Converted. The lost ranges must
// already be clipped to the item's range, as FinishItem does.
void JudgeCompletedItem(ItemResult& result, bool received) {
    const int64_t rangeStart = result.startMs, rangeEnd = result.startMs + result.lengthMs;
    // An item with a positive range that sent no picture and no sound to the file failed, and the
    // message names the range.
    if (!received && result.lengthMs > 0) {
        // Whole seconds when the range has them, else tenths (the start down, the end up).
        auto text = [&](int64_t ms, bool up) {
            // Whole seconds are shown only when both ends of the range fall on whole seconds.
            if (rangeStart % 1000 == 0 && rangeEnd % 1000 == 0) return ClockText(double(ms) / 1000);
            // Tenths: a start of 1500 ms gives "00:00:01.5", and an end of 2350 ms rounds up to 24
            // tenths, giving "00:00:02.4".
            const int64_t tenths = up ? (ms + 99) / 100 : ms / 100;
            return ClockText(double(tenths / 10)) + "." + std::to_string(tenths % 10);
        };
        result.status = ItemStatus::Failed;
        result.error = "nothing of the title was found in the range " + text(rangeStart, false) +
                       "-" + text(rangeEnd, true);
        return;
    }
    // The file may end early when the disc could not be read to the end of the range. A file
    // that is short because the disc lost part of the range (its end, or a damaged start)
    // holds all that could be read: converted with losses, its lost stretches say what is
    // missing.
    const double wanted = double(result.lengthMs) / 1000.0;
    int64_t lostMs = 0;
    for (const LostRange& l : result.lost)
        lostMs += l.endMs - l.startMs;
    // The lost ranges reach the end when the last one ends within a second of the range's end.
    const bool lostToTheEnd = !result.lost.empty() && result.lost.back().endMs + 1000 >= rangeEnd;
    const bool explained =
        lostToTheEnd || result.convertedSeconds + double(lostMs) / 1000.0 + 1.0 >= wanted;
    // A one-second margin applies on both tests. Example: 600 s wanted, 590 s converted, 5 s lost
    // far from the end gives 596 < 600, so the item is Incomplete ("only 00:09:50 of 00:10:00").
    // With 10 s lost it gives 601, so it is Converted.
    if (result.convertedSeconds + 1.0 < wanted && !explained) {
        result.status = ItemStatus::Incomplete;
        result.error = "only " + ClockText(result.convertedSeconds) + " of " + ClockText(wanted) +
                       " could be read from the disc";
    } else {
        result.status = ItemStatus::Converted;
    }
}

// ---- Preparation ------------------------------------------------------------------------------

std::vector<TitleEntry> TickedEntries(const RunSetup& setup) {
    // Keeps the items' order, so the entries follow the run order.
    std::vector<TitleEntry> entries;
    for (const RunItem& item : setup.items)
        if (item.ticked) entries.push_back(item.entry);
    return entries;
}

// Replaces the chosen sound with every audio track of the ticked titles, and the chosen subtitle
// with every subtitle stream. An empty or failed choice leaves the setup as it was.
void TakeEveryTrack(const MyDVDInfo& disc, RunSetup& setup, bool audio, bool subtitles) {
    const std::vector<TitleEntry> entries = TickedEntries(setup);
    if (audio && setup.encoding.hasAudio) {
        AudioTrackList all = ChooseAudioTracks(disc, entries, "all");
        std::vector<AudioTrackChoice>& tracks = all.tracks;
        // The chosen track leads: players start on a file's first sound stream.
        auto chosen = std::find_if(tracks.begin(), tracks.end(), [&](const AudioTrackChoice& t) {
            return t.id == setup.audioId;
        });
        // rotate moves only the chosen track to the front and keeps the order of the rest: ids
        // [A,B,C] with C chosen become [C,A,B].
        if (chosen != tracks.end()) std::rotate(tracks.begin(), chosen, chosen + 1);
        // With a single track the setup keeps its one-track form; audioId always ends up as the
        // first track, which CheckKeptAudio relies on.
        if (all.ok() && tracks.size() > 1) {
            setup.audioId = tracks.front().id;
            setup.audioTracks = std::move(tracks);
        }
    }
    if (subtitles && setup.encoding.hasVideo) {
        AudioTrackList all = ChooseSubtitleTracks(disc, entries, "all");
        if (all.ok() && !all.tracks.empty()) {
            setup.subtitleTracks = std::move(all.tracks);
            // Every subtitle becomes a stream, so none is drawn into the picture; a drawn subtitle
            // may not also be a stream.
            setup.subtitleId = -1;
            setup.subtitlesShown = false;
        }
    }
}

// Returns the first reason why kept disc sound cannot go into the container, or empty when sound
// is re-encoded or all tracks fit. The kept ids are audioId followed by audioTracks from index 1,
// because index 0 is the same track as audioId.
std::string CheckKeptAudio(const MyDVDInfo& disc, const RunSetup& setup, std::string_view ext) {
    if (!setup.audioCopy) return {};
    const std::vector<TitleEntry> entries = TickedEntries(setup);
    std::vector<int32_t> kept = {setup.audioId};
    for (size_t k = 1; k < setup.audioTracks.size(); ++k)
        kept.push_back(setup.audioTracks[k].id);
    for (int32_t id : kept)
        if (std::string why = CheckAudioCopy(disc, entries, id, setup.encoding, ext, setup.merge);
            !why.empty())
            return why;
    return {};
}

ConversionRun::ConversionRun() = default;
ConversionRun::~ConversionRun() = default;

// Turns command options into a RunSetup for the disc and the profile. Each check that fails stores
// its reason in error_ and returns false, leaving prepared_ false.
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
    // The catalogue opens the disc; the DVD library's last error is added to the message only when
    // it is not empty.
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
    s.chapters = o.chapters;
    s.audioCopy = o.audioCopy;
    s.replaceExisting = o.replaceExisting;
    s.shutdownWhenDone = o.shutdownWhenDone;
    s.openFolderWhenDone = o.openFolderWhenDone;
    s.stallTimeoutMs = o.stallTimeoutMs;

    // Without explicit titles, every item of the catalogue is taken, ticked as the catalogue marks
    // it.
    if (o.titles.empty()) {
        for (const auto& item : cat->Items())
            s.items.push_back({item.entry, item.state == catalogue::kTicked, item.outputName});
        if (s.items.empty())
            return fail("the DVD at " + o.discPath + " has no title of 3 seconds or more");
    } else {
        // Explicit titles are 1-based, each may appear only once, and each is ticked with the
        // catalogue's output name.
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
            // A length of 0 means up to the title's end, and a longer length is cut to what is
            // left. Example: duration 60000, start 50000, length 20000 gives a rest of 10000 and a
            // trim length of 10000.
            e.trimLengthMs = r.lengthMs == 0 ? rest : std::min(r.lengthMs, rest);
            s.items.push_back({e, true, catalogue::OutputName(e, ext)});
        }
    }

    const std::vector<TitleEntry> entries = TickedEntries(s);
    // A track list ("all", "en,fr") is chosen on its own, as the command line does.
    const bool trackList = IsTrackList(o.audio);
    // With a track list, ChooseStreams gets no audio choice; the list is resolved separately
    // below.
    const StreamChoice streams =
        ChooseStreams(info, entries, trackList ? std::string_view() : o.audio, o.subtitle);
    if (!streams.ok()) return fail(streams.error);
    s.audioId = streams.audioId;
    s.subtitleId = streams.subtitleId;
    s.subtitlesShown = streams.subtitlesShown;
    if (trackList && s.encoding.hasAudio) {
        AudioTrackList tracks = ChooseAudioTracks(info, entries, o.audio);
        if (!tracks.ok()) return fail(tracks.error);
        // The first track of the list is also the chosen track, so it leads in the file.
        if (!tracks.tracks.empty()) s.audioId = tracks.tracks.front().id;
        // Several sound streams need a container that holds them; a non-empty reason from
        // SeveralStreamsRefusal stops the preparation.
        if (tracks.tracks.size() > 1) {
            const std::string why = SeveralStreamsRefusal(ext, StreamKind::audio);
            if (!why.empty()) return fail(why);
            s.audioTracks = std::move(tracks.tracks);
        }
    }
    if (!o.subtitleTracks.empty()) {
        AudioTrackList subs = ChooseSubtitleTracks(info, entries, o.subtitleTracks);
        if (!subs.ok()) return fail(subs.error);
        if (!subs.tracks.empty()) {
            const std::string why = SeveralStreamsRefusal(ext, StreamKind::subtitle);
            if (!why.empty()) return fail(why);
        }
        // When no drawn subtitle is asked for, none is drawn, so every listed subtitle can be a
        // stream.
        if (o.subtitle.empty()) s.subtitlesShown = false;
        for (const auto& t : subs.tracks)
            if (s.subtitlesShown && t.id == s.subtitleId)
                return fail("the subtitle drawn into the picture cannot also be a subtitle stream");
        s.subtitleTracks = std::move(subs.tracks);
    }
    if (std::string why = CheckKeptAudio(info, s, ext); !why.empty()) return fail(why);

    // The catalogue is kept by the run because the setup's dvdHandle was taken from it.
    catalogue_ = std::move(cat);
    if (!Prepare(std::move(s))) return false;
    // The profile is stored only when the setup itself has been accepted.
    profile_ = profile;
    return true;
}

// Checks a complete setup; called directly or from the options path, so the basic checks are
// repeated here.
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
    // Refuses outputs that already exist unless replaceExisting allows them.
    if (!CheckOutputFiles(PlannedOutputs(), setup_.replaceExisting, &why)) {
        error_ = why;
        return false;
    }
    if (setup_.audioCopy) {
        // Kept sound the container cannot hold would fail at the first item's header.
        auto info = std::make_unique<MyDVDInfo>();
        if (!MyDVDGetInfo(setup_.dvdHandle, info.get())) {
            error_ = "no DVD is open";
            return false;
        }
        // front() exists because the check above made sure that an item is ticked; the container
        // is judged by the extension of the first planned file.
        const std::string ext = fs::path(PlannedOutputs().front()).extension().string();
        if (std::string kept = CheckKeptAudio(*info, setup_, ext); !kept.empty()) {
            error_ = kept;
            return false;
        }
    }
    prepared_ = true;
    return true;
}

// One path per ticked item in run order. A merged run has only the first ticked item's path, since
// all items go into it.
std::vector<std::string> ConversionRun::PlannedOutputs() const {
    std::vector<std::string> out;
    for (const auto& item : setup_.items) {
        if (!item.ticked) continue;
        out.push_back((fs::path(setup_.outputFolder) / item.outputName).string());
        if (setup_.merge) break;
    }
    return out;
}

// The sum of the trimmed lengths of the ticked items, in seconds.
double ConversionRun::TotalSeconds() const {
    int64_t total = 0;
    for (const auto& item : setup_.items)
        if (item.ticked) total += item.entry.trimLengthMs;
    return double(total) / 1000.0;
}

// ---- Requests from other threads --------------------------------------------------------------

void ConversionRun::Pause() {
    // Sets the wanted state; WatchItem wakes and applies it to the graph, so the pause takes
    // effect on the run's thread.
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
    // WatchItem ends the running item, and Execute's loop starts no further item.
    cancelRequested_ = true;
    wake_.notify_all();
}

void ConversionRun::ShowPreview(bool on) {
    std::lock_guard lk(lock_);
    previewShown_ = on;
    wake_.notify_all();
}

// A copy of the last snapshot given to Publish, taken under the lock.
RunProgress ConversionRun::Progress() const {
    std::lock_guard lk(lock_);
    return progress_;
}

// ---- The run ----------------------------------------------------------------------------------

// Graph events wake the run's thread.
struct ConversionRun::Notifier : IEventNotifyTarget {
    explicit Notifier(ConversionRun* run) : run_(run) {}
    // Called on the graph's streaming threads. The message number and parameter are ignored; the
    // flag only wakes WatchItem, which fetches the events itself.
    void PostNotify(LONG, LONG_PTR) override {
        std::lock_guard lk(run_->lock_);
        run_->graphEvent_ = true;
        run_->wake_.notify_all();
    }
    ConversionRun* run_;
};

// The state of one Execute: the job, the ticked items and their results, the open file.
struct ConversionRun::RunState {
    // The notifier points back at the run, so graph events wake that run's wait.
    explicit RunState(ConversionRun* run) : notifier(run) {}

    ConversionJob job;
    Notifier notifier;
    AfterActions* actions = nullptr;
    SystemAfterActions systemActions;
    RunSummary summary;
    Clock::time_point start = Clock::now();
    std::vector<int> ticked;  // indices of the ticked items, in run order
    double totalSeconds = 0;  // their lengths
    double doneSeconds = 0;   // the lengths of the items done
    std::string currentFile;  // the open output file, "" when none
    bool openNewFile = true;  // the next item opens its own file
    size_t pos = 0;           // the item at hand: index into ticked and summary.items
    // The open file's pictures and sound samples before the item at hand was built: what it
    // adds to them is what the item wrote.
    int64_t videoBefore = 0, audioBefore = 0;

    // summary.items and ticked run in parallel, and pos indexes both.
    ItemResult& Result() { return summary.items[pos]; }
};

// The setup item behind the item at hand; pos must be below ticked.size().
RunItem& ConversionRun::CurrentItem(RunState& s) {
    return setup_.items[size_t(s.ticked[s.pos])];
}

// How the running item goes: its clock (pauses left out), its progress and how it ended.
struct ConversionRun::ItemWatch {
    enum class End { None, Complete, Error, Stalled, Cancelled };

    // itemStart is reset on each resume, and elapsedBeforePause holds the run time before the last
    // pause, so paused time does not count toward the elapsed time.
    Clock::time_point itemStart = Clock::now();
    int64_t elapsedBeforePause = 0;
    bool paused = false;
    bool previewShown = true;
    double lastPosition = -1;
    Clock::time_point lastProgressAt = Clock::now();
    // The last bar that was logged, so each bar value is logged only once.
    int lastBar = -1;
    End end = End::None;
    std::string why;  // of an end other than Complete and Cancelled
};

// Runs the prepared setup and returns the summary; without a preparation it returns a summary with
// ok false and no items.
RunSummary ConversionRun::Execute() {
    if (!prepared_) {
        RunSummary refused;
        refused.ok = false;
        return refused;
    }
    prepared_ = false;  // one run per preparation

    RunState s(this);
    // Actions supplied by the caller take the place of the system's shutdown and folder opening.
    s.actions = actions_ ? actions_ : &s.systemActions;
    StartRun(s);
    // pos moves forward only through GiveUp and FinishItem (via NextItem), and a cancel is checked
    // here between items.
    while (s.pos < s.ticked.size() && !cancelRequested_) {
        ItemResult& result = s.Result();
        const RunItem& item = CurrentItem(s);
        const std::string path = (fs::path(setup_.outputFolder) / item.outputName).string();
        if (s.openNewFile) {
            // These settings apply to the next file opened and to the graphs built after it, so
            // they must be set before OpenOutput.
            s.job.SetChapters(setup_.chapters);
            s.job.SetAudioCopy(setup_.audioCopy, setup_.audioId);
            std::vector<int32_t> ids;
            std::vector<std::string> languages;
            for (const auto& t : setup_.audioTracks) {
                ids.push_back(t.id);
                languages.push_back(t.language);
            }
            s.job.SetAudioTracks(std::move(ids), std::move(languages));
            ids.clear();
            languages.clear();
            for (const auto& t : setup_.subtitleTracks) {
                ids.push_back(t.id);
                languages.push_back(t.language);
            }
            // The streams describe their subpictures with the first item's title.
            auto info = std::make_unique<MyDVDInfo>();
            const uint32_t* palette = nullptr;
            int width = 0, height = 0;
            // The subtitle streams are described with the palette and picture size of this first
            // item's title. When there are no subtitle streams or the title cannot be read, they
            // stay null and 0.
            if (!ids.empty() && MyDVDGetInfo(setup_.dvdHandle, info.get()) &&
                item.entry.title >= 0 && item.entry.title < std::clamp(info->titleCount, 0, 32)) {
                const MyDVDTitleInfo& t = info->titles[item.entry.title];
                palette = t.palette;
                width = t.pictureWidth;
                height = t.pictureHeight;
            }
            s.job.SetSubtitleTracks(std::move(ids), std::move(languages), palette, width, height,
                                    setup_.subtitlesShown ? setup_.subtitleId : -1);
            std::string why;
            const std::optional<EncodingParams> encoding =
                FileEncoding(s.job, setup_, item.entry, &why);
            if (!encoding) {
                result.outputFile = path;
                GiveUp(s, why);
                // GiveUp moves on while openNewFile stays true, so the next item tries to open a
                // file of its own, even in a merged run.
                continue;
            }
            if (!s.job.OpenOutput(path, *encoding, setup_.threads)) {
                // Nothing could be encoded into this item: it failed, whatever the graph does.
                result.outputFile = path;
                GiveUp(s, s.job.OutputError());
                continue;
            }
            s.currentFile = path;
            s.openNewFile = false;
        }
        result.outputFile = s.currentFile;
        result.status = ItemStatus::Running;
        if (observer_) observer_->ItemStarted(result);
        // The file's counts before the build, so FinishItem can tell what this item added, which
        // matters when several items share one file.
        s.videoBefore = s.job.Encoder().VideoFrames();
        s.audioBefore = s.job.Encoder().AudioSamples();

        if (std::string why = BuildItem(s); !why.empty()) {
            s.job.Teardown();
            // Separate files are closed, and deleted when nothing was written to them; a merged
            // file stays open for the next items.
            if (!setup_.merge) {
                CloseOutput(s, false);
                s.openNewFile = true;
            }
            GiveUp(s, why);
            continue;
        }
        ItemWatch w;
        // The preview state at the start of the item; WatchItem follows later changes.
        w.previewShown = previewShown_.load();
        s.job.ShowPreview(w.previewShown);
        WatchItem(s, w);
        // FinishItem returns false only after a cancel.
        if (!FinishItem(s, w)) break;  // cancelled
    }
    FinishRun(s);
    return s.summary;
}

// Overwrites each ticked item's edit settings with the shared ones and builds one result per
// ticked item, in the same order as ticked.
void ConversionRun::StartRun(RunState& s) {
    // The shared edit settings go into every ticked item; lengths are summed.
    int64_t totalMs = 0;
    for (int i = 0; i < int(setup_.items.size()); ++i) {
        RunItem& item = setup_.items[size_t(i)];
        if (!item.ticked) continue;
        item.entry.edit = setup_.sharedEdit;
        totalMs += item.entry.trimLengthMs;
        s.ticked.push_back(i);
    }
    s.totalSeconds = double(totalMs) / 1000.0;
    for (int i : s.ticked) {
        const RunItem& item = setup_.items[size_t(i)];
        ItemResult r;
        r.index = i;
        // Titles are 0-based in entries and 1-based in results and reports.
        r.title = item.entry.title + 1;
        r.name = catalogue::TitleItemText(item.entry.title);
        r.startMs = item.entry.trimStartMs;
        r.lengthMs = item.entry.trimLengthMs;
        s.summary.items.push_back(r);
    }
}

// Builds and starts the current item's graph; returns empty on success, otherwise the reason,
// including the job's build error when it gives one.
std::string ConversionRun::BuildItem(RunState& s) {
    const RunItem& item = CurrentItem(s);
    // Read while building: it decides whether the subtitle stream reaches the decoder.
    s.job.SetSubtitlesShown(setup_.subtitlesShown);
    s.job.SetDeinterlace(setup_.deinterlace);
    s.job.SetChosenStreams(setup_.audioId, setup_.subtitleId);
    ComPtr<IBaseFilter> preview;
    // The factory makes a fresh renderer for each item, because each build makes a new graph.
    if (setup_.previewFactory) preview = setup_.previewFactory();
    if (!s.job.Build(setup_.dvdHandle, item.entry, &s.notifier, preview.get())) {
        const std::string& why = s.job.BuildError();
        return why.empty() ? "the conversion graph could not be built"
                           : "the conversion graph could not be built: " + why;
    }
    s.job.Run();
    return {};
}

// Stores the snapshot for Progress() and then tells the observer after the lock is released, so an
// observer that calls Progress() does not take lock_ while it is held here.
void ConversionRun::Publish(const RunProgress& p) {
    {
        std::lock_guard lk(lock_);
        progress_ = p;
    }
    if (observer_) observer_->Progress(p);
}

// Closes the open file (true when none is open); returns false when the trailer or earlier writes
// failed. The counts cover the whole file, not only the last item.
bool ConversionRun::CloseOutput(RunState& s, bool keepWhenEmpty) {
    if (s.currentFile.empty()) return true;
    const bool wrote = s.job.Encoder().VideoFrames() > 0 || s.job.Encoder().AudioSamples() > 0;
    const bool ok = s.job.CloseOutput();
    std::error_code ec;
    if (!wrote && !keepWhenEmpty) {
        fs::remove(s.currentFile, ec);  // nothing was written: leave no empty file behind
    } else if (fs::exists(s.currentFile, ec)) {
        // Only files that exist after closing are listed in the summary.
        s.summary.files.push_back(s.currentFile);
    }
    s.currentFile.clear();
    return ok;
}

// The index of the next item. With minLength, items shorter than one second are marked Skipped and
// reported on the way: lengths [5000, 800, 300, 4000] at pos 0 skip items 1 and 2 and return 3.
size_t ConversionRun::NextItem(RunState& s, bool minLength) {
    size_t k = s.pos + 1;
    if (minLength) {
        while (k < s.ticked.size() && setup_.items[size_t(s.ticked[k])].entry.trimLengthMs < 1000) {
            s.summary.items[k].status = ItemStatus::Skipped;
            s.summary.items[k].error = "shorter than one second";
            if (observer_) observer_->ItemFinished(s.summary.items[k]);
            ++k;
        }
    }
    return k;
}

// Fails the item at hand and counts its length as done, so the run bar still moves; the next item
// is not skipped for being short.
void ConversionRun::GiveUp(RunState& s, const std::string& why) {
    ItemResult& result = s.Result();
    result.status = ItemStatus::Failed;
    result.error = why;
    if (observer_) observer_->ItemFinished(result);
    s.doneSeconds += double(CurrentItem(s).entry.trimLengthMs) / 1000.0;
    s.pos = NextItem(s, false);
}

// Builds the progress snapshot of the running item from the job's position and duration and the
// watch's clock.
RunProgress ConversionRun::ItemProgress(RunState& s, const ItemWatch& w, Clock::time_point now) {
    RunProgress p;
    p.item = s.ticked[s.pos];
    p.title = CurrentItem(s).entry.title + 1;
    p.itemNumber = int(s.pos) + 1;
    p.itemCount = int(s.ticked.size());
    p.position = s.job.Position();
    double d = 1;
    // An unknown or non-positive duration counts as 1 s, so the fraction never divides by zero.
    if (!s.job.Duration(&d) || d <= 0) d = 1;
    p.duration = d;
    p.itemFraction = p.position / d;
    // While paused only the time before the pause counts, so the clock stands still.
    p.elapsedMs = (w.paused ? 0 : MsSince(w.itemStart, now)) + w.elapsedBeforePause;
    p.elapsedText = ClockText(double(p.elapsedMs) / 1000.0);
    // Before any progress the estimate has no meaning and stays blank.
    if (p.elapsedMs > 100 && p.itemFraction > 0) {
        // remaining = (1 - fraction) * elapsed / fraction: a quarter done after 60000 ms gives
        // 180000 ms, shown as "00:03:00".
        p.remainingMs = int64_t(
            std::max(0.0, (1 - p.itemFraction)) * double(p.elapsedMs) / p.itemFraction + 0.5);
        p.remainingText = ClockText(double(p.remainingMs) / 1000.0);
    }
    // Bars are in thousandths. The item bar is rounded and the run bar truncated, both kept within
    // 0..1000.
    p.itemBar = std::clamp(int(p.itemFraction * 1000 + 0.5), 0, 1000);
    p.runFraction = s.totalSeconds > 0 ? (s.doneSeconds + p.position) / s.totalSeconds : 0;
    p.runBar = std::clamp(int(p.runFraction * 1000), 0, 1000);
    // Speed is seconds of position per second of elapsed time; 0 before any time has passed.
    p.speed = p.elapsedMs > 0 ? p.position / (double(p.elapsedMs) / 1000.0) : 0;
    p.positionText = ClockText(p.position) + "/" + ClockText(d);
    p.paused = w.paused;
    return p;
}

// Runs until the item completes, errs, stalls or is cancelled, applying pause and preview requests
// and publishing progress on each wake.
void ConversionRun::WatchItem(RunState& s, ItemWatch& w) {
    using End = ItemWatch::End;
    // The item runs: wait for graph events, requests and the 200 ms progress tick.
    while (w.end == End::None) {
        bool wantPaused = false;
        {
            std::unique_lock lk(lock_);
            // The wait wakes early on a graph event, a cancel, or a pause or preview state
            // different from the one already applied; otherwise it times out after 200 ms.
            wake_.wait_for(lk, std::chrono::milliseconds(200), [this, &w] {
                return graphEvent_ || cancelRequested_ || wantPaused_ != w.paused ||
                       previewShown_ != w.previewShown;
            });
            // The event flag is cleared on every wake, because HandleEvents below drains all
            // pending events anyway.
            graphEvent_ = false;
            wantPaused = wantPaused_;
        }
        const auto now = Clock::now();
        if (cancelRequested_) {
            w.end = End::Cancelled;
            break;
        }
        if (previewShown_ != w.previewShown) {
            w.previewShown = previewShown_;
            s.job.ShowPreview(w.previewShown);
        }
        if (wantPaused != w.paused) {
            if (wantPaused) {
                // The run time up to the pause is kept before the graph pauses.
                w.elapsedBeforePause += MsSince(w.itemStart, now);
                s.job.Pause();
            } else {
                w.itemStart = now;
                w.lastProgressAt = now;  // a pause is not a stall
                s.job.Run();
            }
            w.paused = wantPaused;
            // paused_ mirrors the applied state for other readers, and a snapshot is published at
            // once so the pause shows.
            paused_ = w.paused;
            Publish(ItemProgress(s, w, now));
        }
        // Events are fetched whether or not a notification arrived (one may have been raised
        // before the notify target was attached).
        HandleEvents(s, w);
        // While paused there is no progress and no stall check.
        if (w.end != End::None || w.paused) continue;

        RunProgress p = ItemProgress(s, w, now);
        if (p.itemBar != w.lastBar) {
            DebugLog("new pos:%d\n", p.itemBar);
            w.lastBar = p.itemBar;
        }
        Publish(p);
        // A stall is a position unchanged for longer than stallTimeoutMs (0 turns the check off).
        // With 30000 the reason reads "no progress for 30 s at ...".
        if (p.position != w.lastPosition) {
            w.lastPosition = p.position;
            w.lastProgressAt = now;
        } else if (setup_.stallTimeoutMs > 0 &&
                   MsSince(w.lastProgressAt, now) > setup_.stallTimeoutMs) {
            w.end = End::Stalled;
            w.why = "no progress for " + std::to_string(setup_.stallTimeoutMs / 1000) + " s at " +
                    ClockText(p.position) + " (the disc could not be read further)";
        }
    }
    // Nothing is paused once the item has ended.
    paused_ = false;
}

// Takes all pending graph events without waiting (timeout 0) and frees each one. It stops once an
// end is decided; the remaining events go away with the graph.
void ConversionRun::HandleEvents(RunState& s, ItemWatch& w) {
    IMediaEventEx* ev = s.job.Events();
    if (!ev) return;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (w.end == ItemWatch::End::None && ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        ev->FreeEventParams(code, p1, p2);
        switch (code) {
            case EC_COMPLETE:
                DebugLog("EC_COMPLETE\r\n");
                w.end = ItemWatch::End::Complete;
                break;
            case EC_ERRORABORT:
                DebugLog("EC_ERRORABORT\r\n");
                w.end = ItemWatch::End::Error;
                // For this event the first parameter carries the error code, which the message
                // shows in hex.
                w.why = "a streaming error stopped the conversion (error 0x" +
                        HexDigits(uint32_t(p1)) + ")";
                break;
            default:
                DebugLog("event 0x%x\n", unsigned(code));
                break;
        }
    }
}

// Records what the item reached and lost, tears down its graph, closes its file when files are
// separate, and sets its status. Returns false only for a cancel.
bool ConversionRun::FinishItem(RunState& s, ItemWatch& w) {
    using End = ItemWatch::End;
    const RunItem& item = CurrentItem(s);
    ItemResult& result = s.Result();
    // Progress is read before Stop, while the graph still reports the item's position.
    RunProgress last = ItemProgress(s, w, Clock::now());
    result.convertedSeconds = last.position;
    s.job.Stop();
    // Whether any picture or sound of the item reached its file.
    const bool received = s.job.Encoder().VideoFrames() > s.videoBefore ||
                          s.job.Encoder().AudioSamples() > s.audioBefore;
    // What the disc lost of the item's range (the splitter's record goes with the graph).
    const int64_t rangeStart = item.entry.trimStartMs;
    const int64_t rangeEnd = rangeStart + item.entry.trimLengthMs;
    // Lost ranges are clipped to the item's range; a zero-length mark is kept only when it starts
    // inside the range. Example: range 10000-70000 turns a loss at 5000-12000 into 10000-12000,
    // and a mark at 70000 is dropped.
    for (const ConversionJob::Lost& l : s.job.LostRanges()) {
        const int64_t a = std::max(l.startMs, rangeStart), b = std::min(l.endMs, rangeEnd);
        if (b > a || (a == b && l.startMs >= rangeStart && l.startMs < rangeEnd))
            result.lost.push_back({a, b, l.reason});
    }
    // The teardown comes only after the lost ranges were read, because they go with the graph.
    s.job.Teardown();

    if (w.end == End::Cancelled) {
        result.status = ItemStatus::Cancelled;
        // Returning false makes Execute leave its loop; this file is already closed, so FinishRun
        // finds none open.
        CloseOutput(s, true);  // the partly written file gets its trailer and stays
        if (observer_) observer_->ItemFinished(result);
        return false;
    }
    if (!setup_.merge) {
        // A file that received nothing of a completed item is not kept: the item failed.
        const bool keep = received || w.end != End::Complete || item.entry.trimLengthMs <= 0;
        // A failed close turns a completed item into an error only when its file was meant to
        // stay.
        if (!CloseOutput(s, keep) && w.end == End::Complete && keep) {
            w.end = End::Error;
            w.why = "the output file could not be written: " + s.job.OutputError();
        }
        s.openNewFile = true;
    }
    s.doneSeconds += double(item.entry.trimLengthMs) / 1000.0;
    if (w.end != End::Complete) {
        result.status = ItemStatus::Failed;
        result.error = w.why;
        if (observer_) observer_->ItemFinished(result);
        // A failed item is followed by the next item whatever its length.
        s.pos = NextItem(s, false);
        return true;
    }
    last.itemBar = 1000;
    last.runBar =
        s.totalSeconds > 0 ? std::clamp(int(s.doneSeconds * 1000 / s.totalSeconds), 0, 1000) : 1000;
    Publish(last);
    JudgeCompletedItem(result, received);
    if (observer_) observer_->ItemFinished(result);
    // After an item that failed, the next one follows whatever its length.
    s.pos = NextItem(s, result.status != ItemStatus::Failed);
    return true;
}

// Closes what the items left open, sets ok, losses and elapsed time, runs the after-run action and
// reports the summary.
void ConversionRun::FinishRun(RunState& s) {
    RunSummary& summary = s.summary;
    summary.cancelled = cancelRequested_;
    // A merged or cancelled run keeps its open file even when it is empty. When that close fails
    // in a finished run, each item written as Converted becomes Failed.
    if (setup_.merge || summary.cancelled) {
        if (!CloseOutput(s, true) && !summary.cancelled) {
            for (auto& r : summary.items)
                if (r.status == ItemStatus::Converted) {
                    r.status = ItemStatus::Failed;
                    r.error = "the output file could not be written: " + s.job.OutputError();
                }
        }
    }
    s.job.Teardown();
    // The (possibly) empty file of a failed build in a merged run is not kept either.
    CloseOutput(s, false);

    // Skipped and Cancelled items do not spoil ok; Failed and Incomplete ones do, and so does a
    // cancel.
    summary.ok = !summary.cancelled &&
                 std::none_of(summary.items.begin(), summary.items.end(), [](const ItemResult& r) {
                     return r.status == ItemStatus::Failed || r.status == ItemStatus::Incomplete;
                 });
    summary.losses = std::any_of(summary.items.begin(), summary.items.end(),
                                 [](const ItemResult& r) { return !r.lost.empty(); });
    summary.elapsedMs = MsSince(s.start, Clock::now());

    if (!summary.cancelled) {
        // Nothing runs after a cancel, and shutting down takes the place of opening the folder.
        if (setup_.shutdownWhenDone)
            s.actions->Shutdown();
        else if (setup_.openFolderWhenDone)
            s.actions->OpenFolder(setup_.outputFolder);
    }
    // The observer hears about the end only after the after-run action has returned.
    if (observer_) observer_->RunFinished(summary);
}

}  // namespace zv::convert

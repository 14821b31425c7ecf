// ConversionRun: converts the ticked items of a disc one after another, each through a fresh
// graph of its ConversionJob, into one file per item ("Title_%02d" + the profile's extension in
// the output folder) or into one merged file; with progress, pause, continue, cancel and the
// after-actions (shut the computer down, open the output folder). It has no window: the
// desktop's progress dialog and the command line are views over it.
//
// Threads. Execute() runs the whole run on the calling thread, which owns the job and its
// graphs; it returns when every item is done or the run was cancelled. Pause(), Continue(),
// Cancel(), Paused() and Progress() may be called from any thread (a window's thread, a signal
// watcher). The observer is called on the thread running Execute().
//
// Items. The shared edit settings are copied into every ticked item and their lengths summed
// first. After an item completes, the next ticked item of at least 1000 ms follows (shorter
// ones are skipped and never counted as done); after an item that failed, the next ticked item
// of any length follows. A streaming error, or an item whose graph makes no progress for the
// stall time-out, ends that item as failed (its file is closed and kept), and the run goes on;
// so does an item whose graph completes without a picture or sound of its range reaching the
// file (an empty file of its own is not kept).
// Cancel stops the current item; its file is finalised and stays.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "convert/conversionchoices.h"
#include "media/com.h"
#include "media/interfaces.h"
#include "profiles/profilecatalogue.h"
#include "profiles/profilesettings.h"

class ConversionJob;

namespace zv::convert {

// ---- What to convert ------------------------------------------------------------------------

// One title to convert, with its trim range.
struct TitleRange {
    int title = 0;         // 1-based title number on the disc
    int64_t startMs = 0;   // start of the part to convert, from the title start
    int64_t lengthMs = 0;  // length of the part; 0: up to the end of the title
};

// A conversion as the command line describes it.
struct ConversionOptions {
    std::string discPath;  // drive, mount point, VIDEO_TS folder (or its parent), ISO image
    // Profile id (position in Format.xml, decimal) or name (case-insensitive; a part of one name
    // will do), see FindProfile; empty: kDefaultProfileName.
    std::string profile;
    std::string outputFolder;  // must exist and be writable
    bool merge = false;        // one file for the whole run, named after the first item
    // Titles in the order given (each at most once); empty: every listed title (3 s or more),
    // as the catalogue ticks them, whole.
    std::vector<TitleRange> titles;
    // Crop rectangle (720 x 480 reference frame), zoom mode (0 Keep Original, 1 Full Screen,
    // 2 16:9, 3 4:3), volume (1/256), brightness (128), saturation (64), hue (degrees): shared by
    // every item.
    EditSettings edit;
    // Audio track: "" the title list's choice (the first track of the first title converted); a
    // stream id ("0x80", "0xbd80", "0xc000", "128"); or a language ("fr", "French"), looked for
    // in the titles converted in order (see ChooseStreams). "all" or a comma list: one sound
    // stream per track (ChooseAudioTracks), where the container holds several. Subtitle likewise,
    // plus "none" for no subtitle.
    std::string audio;
    std::string subtitle;
    // Subtitle streams: "all" or a list of subtitle selectors (ChooseSubtitleTracks), written
    // instead of a drawn subtitle unless `subtitle` names one; empty: none.
    std::string subtitleTracks;
    int threads = 0;  // video encoder threads; 0: one per processor core
    // Deinterlacing (the video converter's modes): 0 off, 1 on (every picture), 2 auto (as
    // each title's first pictures show it needs; a progressive title stays untouched).
    int32_t deinterlace = 2;
    // The titles' chapters as chapter marks, in the containers that hold them.
    bool chapters = true;
    // The chosen track's sound kept as the disc has it (AC-3, DTS, MPEG audio unchanged; LPCM
    // as PCM of its own format), where the container holds it (CheckAudioCopy): no decoding,
    // resampling, volume or encoding of the sound.
    bool audioCopy = false;
    bool replaceExisting = true;  // false: refuse to start when an output file exists
    bool shutdownWhenDone = false;
    bool openFolderWhenDone = false;
    int stallTimeoutMs = 30000;  // an item without progress for this long fails
};

// One item of the run, in the title tree's order.
struct RunItem {
    TitleEntry entry;
    bool ticked = true;
    std::string outputName;  // file name in the output folder: "Title_%02d" + extension
};

// A run as the desktop window hands it over (made from its own catalogue), or as Prepare()
// makes it from ConversionOptions.
struct RunSetup {
    int32_t dvdHandle = 0;  // open disc, borrowed
    std::vector<RunItem> items;
    EncodingParams encoding;
    std::string outputFolder;
    bool merge = false;
    EditSettings sharedEdit;  // copied into every ticked item
    int32_t audioId = -1;     // chosen streams (PES id << 8 | substream id); -1: none chosen
    int32_t subtitleId = -1;
    bool subtitlesShown = true;  // false: no subtitle drawn at all
    int threads = 0;
    int32_t deinterlace = 2;  // as ConversionOptions::deinterlace
    bool chapters = true;     // as ConversionOptions::chapters
    bool audioCopy = false;   // as ConversionOptions::audioCopy
    // Several sound tracks, one stream each in this order (ChooseAudioTracks); audioId is then
    // the first. Fewer than two: the one track of audioId.
    std::vector<zv::convert::AudioTrackChoice> audioTracks;
    // Subtitle streams, one each in this order (ChooseSubtitleTracks): the disc's subpictures as
    // they are, in MKV or MP4.
    std::vector<zv::convert::AudioTrackChoice> subtitleTracks;
    bool replaceExisting = true;
    bool shutdownWhenDone = false;
    bool openFolderWhenDone = false;
    int stallTimeoutMs = 30000;
    // Live preview: called on the run's thread as each item's graph is built; the filter it
    // returns is connected to the sink's "Video Pre" output and receives a copy of every fifth
    // picture while the preview is shown (ConversionRun::ShowPreview). Empty, or a null filter:
    // no preview, and no picture is copied.
    std::function<ComPtr<IBaseFilter>()> previewFactory;
};

// The ticked items' titles and ranges, in the run's order.
std::vector<TitleEntry> TickedEntries(const RunSetup& setup);

// Widens a run to the disc's every track, as the window's choices ask: `audio`, one sound
// stream per track of the first ticked title (the chosen audioId first, the others in the
// title's order; a title with one track keeps the one-track run); `subtitles`, every
// subpicture stream of that title as a subtitle stream, none drawn into the picture. Whether
// the container holds them is for the caller (UsableChoices).
void TakeEveryTrack(const MyDVDInfo& disc, RunSetup& setup, bool audio, bool subtitles);

// Empty when the run keeps no sound as it is, or when the container of the extension `ext`
// holds every kept track (audioId and the other audioTracks) of every ticked title
// (CheckAudioCopy); else the reason.
std::string CheckKeptAudio(const MyDVDInfo& disc, const RunSetup& setup, std::string_view ext);

// ---- What happened --------------------------------------------------------------------------

enum class ItemStatus {
    Pending,  // not reached (yet)
    Running,
    Converted,   // the whole range was written, less the stretches the disc lost (`lost`)
    Incomplete,  // the graph completed but the output ends more than a second early (damaged
                 // disc): the file holds what could be read
    Failed,      // the graph could not be built, a streaming error, no progress, the file
                 // could not be written, or nothing of the range reached the file; `error`
                 // says which
    Skipped,     // shorter than 1000 ms after a completed item
    Cancelled,   // the run was cancelled during this item; its file is finalised
};
const char* StatusName(ItemStatus s);  // "pending", "converted", "failed" ...

// A stretch of a title that could not be converted (damaged or unreadable on the disc).
struct LostRange {
    int64_t startMs = 0;  // title time
    int64_t endMs = 0;
    std::string reason;  // "unreadable sectors", "damaged data" ...
};
// "lost 00:00:29.9-00:00:30.2: unreadable sectors" (the start rounded down, the end up, to a
// tenth of a second).
std::string LostRangeText(const LostRange& r);

struct ItemResult {
    int index = -1;          // position in Setup().items
    int title = 0;           // 1-based
    std::string name;        // "Title_%02d"
    std::string outputFile;  // full path; the merged file for every item of a merged run
    ItemStatus status = ItemStatus::Pending;
    std::string error;    // empty unless Failed, Incomplete or Skipped
    int64_t startMs = 0;  // the item's range
    int64_t lengthMs = 0;
    double convertedSeconds = 0;  // position reached in the range
    // What the disc lost of the item's range, in title time, in order. A Converted item with
    // lost stretches was converted with losses: its file holds all that could be read.
    std::vector<LostRange> lost;
};

struct RunSummary {
    std::vector<ItemResult> items;   // every ticked item, in order
    std::vector<std::string> files;  // output files closed by the run, in order
    bool cancelled = false;
    bool ok = false;        // no item Failed or Incomplete, and not cancelled
    bool losses = false;    // an item lost stretches of its range (see ItemResult::lost)
    int64_t elapsedMs = 0;  // wall time of the whole run
};

// A snapshot of the progress, refreshed every 200 ms while an item runs.
struct RunProgress {
    int item = -1;              // index into Setup().items; -1 before the first
    int title = 0;              // 1-based
    int itemNumber = 0;         // 1-based among the ticked items
    int itemCount = 0;          // ticked items
    double position = 0;        // seconds into the current item's range
    double duration = 1;        // the current item's range, seconds (1 when unknown)
    double itemFraction = 0;    // position / duration
    double runFraction = 0;     // (done seconds + position) / total seconds
    int itemBar = 0;            // 0..1000: trunc(itemFraction * 1000 + 0.5)
    int runBar = 0;             // 0..1000: trunc(runFraction * 1000)
    int64_t elapsedMs = 0;      // running time of the current item, pauses excluded
    int64_t remainingMs = -1;   // estimate for the current item; -1 before any progress
    double speed = 0;           // position / elapsed: times real time
    std::string elapsedText;    // "hh:mm:ss"
    std::string remainingText;  // "hh:mm:ss", empty while unknown
    std::string positionText;   // "hh:mm:ss/hh:mm:ss": position / duration
    bool paused = false;
};

// Receives the run's events on the thread running Execute().
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void ItemStarted(const ItemResult&) {}
    virtual void Progress(const RunProgress&) {}
    virtual void ItemFinished(const ItemResult&) {}
    virtual void RunFinished(const RunSummary&) {}
};

// What happens after a run that was not cancelled. Tests replace it.
class AfterActions {
  public:
    virtual ~AfterActions() = default;
    virtual void Shutdown() = 0;  // a normal (not forced) power-off
    virtual void OpenFolder(const std::string& folder) = 0;
};

// The system's after-actions: power-off through systemctl, the folder through xdg-open (both
// started directly, without a shell); failures are ignored.
class SystemAfterActions : public AfterActions {
  public:
    void Shutdown() override;
    void OpenFolder(const std::string& folder) override;
};

// ---- Helpers ---------------------------------------------------------------------------------
// (FindProfile, FindAudioTrack, FindSubtitle, ChooseStreams, CheckOutputFolder and
// CheckOutputFiles are in conversionchoices.h.)

// "hh:mm:ss" of whole seconds (truncated).
std::string ClockText(double seconds);

// The outcome of an item whose graph ran to its end, from what reached its file (`received`:
// any picture or sound of the item), its range (startMs, lengthMs), the position reached
// (convertedSeconds) and what the disc lost (lost); sets status and error:
// - Failed, "nothing of the title was found in the range 00:00:09-00:00:10", when the range
//   asked for something and no picture and no sound of it came (a range beyond the title's
//   end, or one the splitter could not find);
// - Incomplete when the file ends more than a second short and the lost stretches do not
//   explain it;
// - else Converted (with losses when `lost` is not empty).
void JudgeCompletedItem(ItemResult& result, bool received);

// ---- The run -----------------------------------------------------------------------------------

class ConversionRun {
  public:
    ConversionRun();
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Both borrowed; null observer: none; null actions: SystemAfterActions.
    void SetObserver(RunObserver* observer) { observer_ = observer; }
    void SetAfterActions(AfterActions* actions) { actions_ = actions; }

    // From command-line options: opens the disc (kept open by the run), resolves the profile,
    // the titles and trims, the audio and subtitle, and checks the output folder. False with
    // Error() set when anything is wrong; nothing is written then.
    bool Prepare(const ConversionOptions& options, const ProfileCatalogue& profiles);
    // From a setup made by the caller (the desktop window). Checks the folder, the items and
    // that the container holds every track kept as the disc has it (CheckKeptAudio).
    bool Prepare(RunSetup setup);
    const std::string& Error() const { return error_; }

    const RunSetup& Setup() const { return setup_; }
    // The profile resolved by Prepare(options) (all zero after Prepare(setup)).
    const ProfileSettings& Profile() const { return profile_; }
    // Full paths of the files the run will write, in order (one when merging).
    std::vector<std::string> PlannedOutputs() const;
    // Sum of the ticked items' lengths, seconds.
    double TotalSeconds() const;

    // Runs every item (see the top of this file). Call once, after a successful Prepare.
    RunSummary Execute();

    // Any thread. Pause and Continue act on the running item; Cancel ends the run.
    void Pause();
    void Continue();
    void Cancel();
    bool Paused() const { return paused_.load(); }
    bool Cancelled() const { return cancelRequested_.load(); }
    RunProgress Progress() const;
    // Any thread: whether the preview filter of the running item (see
    // RunSetup::previewFactory) receives pictures. Shown unless hidden; the setting carries
    // over to the next items.
    void ShowPreview(bool on);
    bool PreviewShown() const { return previewShown_.load(); }

  private:
    struct Notifier;
    struct RunState;
    struct ItemWatch;

    // The steps of Execute, around the state of the run (RunState) and of the running item
    // (ItemWatch). Each runs on the run's thread.
    void StartRun(RunState& s);  // the ticked items, their results and lengths
    RunItem& CurrentItem(RunState& s);
    // Builds and starts the item's graph; the reason it could not, or "".
    std::string BuildItem(RunState& s);
    // Waits for the item's end: graph events, pause and preview requests, cancelling, stalls.
    void WatchItem(RunState& s, ItemWatch& w);
    void HandleEvents(RunState& s, ItemWatch& w);
    // Takes the item's graph apart and records its result; false when the run was cancelled.
    bool FinishItem(RunState& s, ItemWatch& w);
    void FinishRun(RunState& s);  // closes the last file, sums up, runs the after-action
    // Records an item that could not run at all and moves on.
    void GiveUp(RunState& s, const std::string& why);
    // The next ticked item; with `minLength`, shorter items are skipped (and reported so).
    size_t NextItem(RunState& s, bool minLength);
    // Closes the open file; one that received nothing is removed unless `keepWhenEmpty`.
    bool CloseOutput(RunState& s, bool keepWhenEmpty);
    RunProgress ItemProgress(RunState& s, const ItemWatch& w,
                             std::chrono::steady_clock::time_point now);
    void Publish(const RunProgress& p);

    RunObserver* observer_ = nullptr;
    AfterActions* actions_ = nullptr;
    std::string error_;
    RunSetup setup_;
    ProfileSettings profile_{};
    std::unique_ptr<zv::catalogue::TitleCatalogue> catalogue_;  // when Prepare opened the disc
    bool prepared_ = false;

    // Requests from other threads, and the wake-up of the run's thread.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool graphEvent_ = false;
    bool wantPaused_ = false;  // the state Pause/Continue asked for
    std::atomic<bool> paused_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> previewShown_{true};
    RunProgress progress_;
};

}  // namespace zv::convert

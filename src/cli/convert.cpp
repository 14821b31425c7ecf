// `zovidado convert PATH [options]`: converts titles of a DVD with an output profile, showing
// progress; Ctrl-C cancels cleanly (the current file is finalised) and exits with 130.
//
// Threads: the main thread runs the conversion (ConversionRun::Execute) and receives its
// progress; a signal thread waits for SIGINT and SIGTERM (blocked everywhere else, so that no
// streaming thread is ever interrupted by them) and asks the run to cancel.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/convertoptions.h"
#include "cli/convertplan.h"
#include "cli/profileloading.h"
#include "cli/progressview.h"
#include "convert/conversionrun.h"
#include "dvd/mydvd.h"
#include "media/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zv::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Closes the disc when RunConvert returns by any path; 0 means nothing was opened. Because `run`
// is declared after `disc` in RunConvert, the run is destroyed first, so the handle it borrows is
// still open while it is torn down.
struct DiscHandle {
    int32_t handle = 0;
    ~DiscHandle() {
        if (handle) MyDVDClose(handle);
    }
};

// The command line never powers the machine off nor opens a window.
class NoAfterActions : public zv::convert::AfterActions {
  public:
    // The run's end-of-run actions (power off, opening the output folder) are turned into no-ops
    // here.
    void Shutdown() override {}
    void OpenFolder(const std::string&) override {}
};

// Everything written to the terminal while the run goes on passes here, so that a message never
// lands in the middle of the progress bar.
class Terminal {
  public:
    // Auto becomes Bar when standard error is a terminal and Lines otherwise, e.g. `2>log.txt`
    // gives Lines. Bar, Lines and None are kept as given.
    Terminal(ProgressMode mode) {
        const bool tty = ::isatty(STDERR_FILENO);
        mode_ = mode == ProgressMode::Auto ? (tty ? ProgressMode::Bar : ProgressMode::Lines) : mode;
    }

    ProgressMode Mode() const { return mode_; }

    // Called from the main thread, from the alert handler and from the signal thread, so it shares
    // lock_ with Progress. Clearing the bar first makes the message start at column 0; the next
    // Progress call redraws the bar beneath it.
    void Message(const std::string& text) {
        std::lock_guard lk(lock_);
        ClearBar();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }

    // In Bar mode the same line is rewritten: `\r` returns to column 0 and `\033[K` erases what a
    // longer earlier line left. The width is one less than the terminal so that the cursor never
    // wraps onto a new line. Lines mode prints only when the pacer says a line is due. None prints
    // nothing.
    void Progress(const ProgressSnapshot& s) {
        std::lock_guard lk(lock_);
        if (mode_ == ProgressMode::Bar) {
            const std::string line = ProgressBarLine(s, Width() - 1);
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            barShown_ = true;
        } else if (mode_ == ProgressMode::Lines && pacer_.Due(s)) {
            std::fprintf(stderr, "%s\n", ProgressPlainLine(s).c_str());
        }
        std::fflush(stderr);
    }

    // Called once the run is over, so the summary on standard output does not follow a half-drawn
    // bar.
    void EndBar() {
        std::lock_guard lk(lock_);
        ClearBar();
    }

  private:
    // Writes the escape only when a bar is on screen, so Lines and None output never carries stray
    // control codes. The caller holds lock_.
    void ClearBar() {
        if (barShown_) std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
    // Uses the terminal's column count, or 80 when the ioctl fails (not a terminal) or reports
    // fewer than 20 columns.
    static int Width() {
        winsize ws{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
        return 80;
    }

    std::mutex lock_;
    ProgressMode mode_;
    bool barShown_ = false;
    PlainLinePacer pacer_;
};

// Feeds the run's progress to the terminal.
class Observer : public zv::convert::RunObserver {
  public:
    // start_ is taken when the observer is built, just before Execute, so elapsed time counts the
    // conversion alone.
    Observer(Terminal& terminal, const zv::convert::ConversionRun& run)
        : terminal_(terminal), run_(run), start_(Clock::now()) {}

    // A negative item means no title is in progress, and nothing is shown. The run's overall
    // position in seconds is runFraction × totalSeconds; subtracting the current item's position
    // leaves the seconds of items already finished. For example, 0.5 × 600 − 100 = 200. The result
    // is clamped at 0.
    void Progress(const zv::convert::RunProgress& p) override {
        if (p.item < 0) return;
        ProgressSnapshot s;
        s.item = p.itemNumber - 1;
        s.itemCount = p.itemCount;
        const auto& items = run_.Setup().items;
        // An item number past the setup's items gets an empty name instead of an out-of-range
        // read.
        s.name = p.item < int(items.size()) ? items[p.item].outputName : "";
        s.position = p.position;
        s.duration = p.duration;
        s.totalSeconds = run_.TotalSeconds();
        s.doneSeconds = std::max(0.0, p.runFraction * s.totalSeconds - p.position);
        s.elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        terminal_.Progress(s);
    }

    // Only failed or incomplete titles get a message, plus one message for each lost stretch of
    // any title. Converted, skipped and cancelled titles speak only through the summary.
    void ItemFinished(const zv::convert::ItemResult& r) override {
        if (r.status == zv::convert::ItemStatus::Failed ||
            r.status == zv::convert::ItemStatus::Incomplete)
            terminal_.Message("zovidado: title " + std::to_string(r.title) + " " +
                              zv::convert::StatusName(r.status) +
                              (r.error.empty() ? "" : ": " + r.error));
        for (const zv::convert::LostRange& l : r.lost)
            terminal_.Message("zovidado: title " + std::to_string(r.title) + ": " +
                              zv::convert::LostRangeText(l));
    }

  private:
    Terminal& terminal_;
    const zv::convert::ConversionRun& run_;
    Clock::time_point start_;
};

// Waits for SIGINT / SIGTERM on a thread of its own and cancels the run. The signals must be
// blocked before any other thread starts (threads inherit the mask).
class SignalWatcher {
  public:
    // Blocks INT, TERM and USR1 in the calling thread. Every thread created later inherits the
    // mask, so these signals reach the process only through the watcher's sigwait.
    static void BlockSignals() {
        sigset_t set = Set();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    // thread_ is the last member, so run_, terminal_, stop_ and received_ are all initialised
    // before Watch starts running on the new thread.
    SignalWatcher(zv::convert::ConversionRun& run, Terminal& terminal)
        : run_(run), terminal_(terminal), thread_([this] { Watch(); }) {}

    // stop_ is set before SIGUSR1 is sent, so the woken watcher sees it and returns. Without the
    // signal, sigwait would never return and join would block forever.
    ~SignalWatcher() {
        stop_ = true;
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

    // The signal that cancelled the run, 0 when none did.
    int Received() const { return received_.load(); }

  private:
    static sigset_t Set() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR1);  // the watcher's own "stop"
        return set;
    }

    // A failed sigwait is retried, and a SIGUSR1 without stop_ is ignored. The first INT or TERM
    // is recorded and asks the run to cancel. A second one calls _Exit, which skips destructors
    // and exit handlers, with 128 + signal: 130 for SIGINT (2), 143 for SIGTERM (15).
    void Watch() {
        const sigset_t set = Set();
        while (true) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR1) {
                if (stop_) return;
                continue;
            }
            if (received_.load()) {
                // A second interrupt: leave at once, as an interrupted program does.
                terminal_.Message(
                    "zovidado: interrupted again, leaving without finishing the file");
                std::_Exit(128 + sig);
            }
            received_ = sig;
            terminal_.Message(
                "zovidado: cancelling; the current file is being finished (press Ctrl-C again to "
                "leave at once)");
            run_.Cancel();
        }
    }

    zv::convert::ConversionRun& run_;
    Terminal& terminal_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::thread thread_;
};

// Every planned title goes in ticked, named from its entry and the profile's extension. The
// settings shared by all items come from the first item's edit; an empty plan leaves the default.
// The handle is only lent to the setup: DiscHandle keeps ownership.
zv::convert::RunSetup MakeSetup(const ConvertPlan& plan, int32_t handle, bool overwrite) {
    zv::convert::RunSetup setup;
    setup.dvdHandle = handle;
    const std::string ext = ToUtf8(TextOf(plan.profile.formatExt));
    for (const TitleEntry& e : plan.items)
        setup.items.push_back({e, true, zv::catalogue::OutputName(e, ext)});
    setup.encoding = plan.profile.encoding;
    setup.outputFolder = plan.outputDir;
    setup.merge = plan.merge;
    if (!plan.items.empty()) setup.sharedEdit = plan.items.front().edit;
    setup.audioId = plan.audioId;
    setup.subtitleId = plan.subtitleId;
    setup.subtitlesShown = plan.subtitlesShown;
    setup.threads = plan.threads;
    setup.deinterlace = plan.deinterlace;
    setup.chapters = plan.chapters;
    setup.audioCopy = plan.audioCopy;
    setup.audioTracks = plan.audioTracks;
    setup.subtitleTracks = plan.subtitleTracks;
    setup.replaceExisting = overwrite;
    return setup;
}

// Skipped counts as done, since its file is there. Every status other than Converted, Skipped and
// Cancelled is reported as failed.
OutputStatus StatusOf(zv::convert::ItemStatus s) {
    switch (s) {
        case zv::convert::ItemStatus::Converted:
        case zv::convert::ItemStatus::Skipped:
            return OutputStatus::Done;
        case zv::convert::ItemStatus::Cancelled:
            return OutputStatus::Cancelled;
        default:
            return OutputStatus::Failed;
    }
}

// One line per output file on standard output.
void PrintSummary(const zv::convert::RunSummary& summary, bool merge,
                  const std::vector<std::string>& planned) {
    // One record per planned output file. reached stays false when no item of it got past Pending.
    struct File {
        std::string path;
        OutputStatus status = OutputStatus::Done;
        double seconds = 0;
        std::string reason;
        std::string lost;  // the lost stretches of its items
        bool reached = false;
    };
    std::vector<File> files;
    for (const std::string& p : planned) {
        files.emplace_back();
        files.back().path = p;
    }
    // With merge every item feeds file 0; otherwise item i feeds file i, and items beyond the
    // planned list are ignored. Failed always wins and keeps the first failure's reason, while
    // Cancelled replaces only Done. For example, merged items Converted, Failed, Cancelled print
    // as failed, with the second item's reason.
    for (size_t i = 0; i < summary.items.size(); ++i) {
        const zv::convert::ItemResult& r = summary.items[i];
        if (r.status == zv::convert::ItemStatus::Pending) continue;
        const size_t k = merge ? 0 : i;
        if (k >= files.size()) continue;
        File& f = files[k];
        f.reached = true;
        f.seconds += r.convertedSeconds;
        const OutputStatus s = StatusOf(r.status);
        for (const zv::convert::LostRange& l : r.lost)
            f.lost += (f.lost.empty() ? "" : "; ") + zv::convert::LostRangeText(l);
        if (s == OutputStatus::Failed) {
            f.status = s;
            if (f.reason.empty())
                f.reason = std::string(zv::convert::StatusName(r.status)) +
                           (r.error.empty() ? "" : " (" + r.error + ")");
        } else if (s == OutputStatus::Cancelled && f.status == OutputStatus::Done) {
            f.status = s;
        }
    }
    for (const File& f : files) {
        if (!f.reached) {
            std::printf("%s  not converted (the run ended before it)\n", f.path.c_str());
            continue;
        }
        // The size is read only for an existing regular file, with the error_code overloads so
        // that nothing throws. Otherwise bytes stays empty.
        std::error_code ec;
        std::optional<uint64_t> bytes;
        if (fs::is_regular_file(f.path, ec)) bytes = fs::file_size(f.path, ec);
        std::string reason = f.reason;
        if (!f.lost.empty()) reason += (reason.empty() ? "" : "; ") + f.lost;
        std::printf("%s\n", SummaryLine(f.path, f.status, f.seconds, bytes, reason).c_str());
    }
    std::fflush(stdout);
}

}  // namespace

// Written to standard output, with the default profile's name filled into the -p line.
void HelpConvert() {
    std::printf(
        "Usage: zovidado convert PATH [options]\n\n"
        "Converts titles of the DVD at PATH (a drive, a mount point, a VIDEO_TS folder or the\n"
        "folder holding it, or an ISO image) into media files named Title_NN plus the\n"
        "profile's extension, in the output folder.\n\n"
        "What to convert\n"
        "  -t, --titles LIST        titles, e.g. 1 or 3,1 or 2-4 (default: every title of 3 s\n"
        "                           or more, as `zovidado info` marks them listed)\n"
        "  --main-feature           the main feature alone: the longest title once the\n"
        "                           titles that play the same cells are folded, as `zovidado\n"
        "                           info` marks it (not with --titles)\n"
        "  --trim [N=]START[+LEN]   convert from START for LEN (default: to the end); N= for\n"
        "                           title N alone, otherwise every title. Times: seconds (5.3),\n"
        "                           MM:SS or HH:MM:SS. May be repeated.\n"
        "  -a, --audio SEL          audio track: a stream id (0xbd80, 0x80), a language code\n"
        "                           (fr) or name (French) (default: the first track); all, or\n"
        "                           a comma list (en,fr), for one audio stream per track, each\n"
        "                           with its language (MKV, MP4, MOV)\n"
        "  -s, --subtitle SEL       subtitle drawn into the picture, chosen the same way, or\n"
        "                           none (default: the first subtitle)\n"
        "  --subtitle-track SEL     a subtitle stream (MKV, MP4): the disc's subpictures with\n"
        "                           their language, instead of (or, with --subtitle, besides)\n"
        "                           drawing one; repeatable, or all\n\n"
        "Output\n"
        "  -p, --profile ID|NAME    output profile by id or name (`zovidado profiles` lists\n"
        "                           them; default: \"%s\")\n"
        "  -o, --output DIR         output folder, which must exist (default: .)\n"
        "  --merge                  one file for all titles, named after the first\n"
        "  --overwrite              replace existing files (without it, an existing output\n"
        "                           file stops the command before anything is converted)\n"
        "  --size WxH, --frame-rate, --video-bitrate, --video-codec, --sample-rate,\n"
        "  --channels, --audio-codec, --audio-bitrate VALUE\n"
        "                           change the profile's settings; except for the size, each\n"
        "                           value (or its label, e.g. 1500k or \"1500 kbps\") must be one\n"
        "                           the profile offers\n"
        "  --size source, --frame-rate source\n"
        "                           keep the title's stored picture size (with its display\n"
        "                           aspect) or its frame rate (25 fps PAL, 29.97 fps NTSC,\n"
        "                           23.976 fps for film that --deinterlace auto detelecines),\n"
        "                           where the profile offers \"Same as source\"\n"
        "  --threads N              video encoder threads, 0..64 (default 0: one per core)\n\n"
        "Picture and sound (shared by every title)\n"
        "  --crop L,T,R,B           crop rectangle, edges in a 720 x 480 frame (0,0,720,480)\n"
        "  --zoom MODE              keep (keep proportions, default), full, 16:9 or 4:3\n"
        "  --volume N               0..512, 256 = unchanged\n"
        "  --brightness N           0..256, 128 = unchanged\n"
        "  --saturation N           0..128, 64 = unchanged\n"
        "  --hue N                  -180..180 degrees, 0 = unchanged\n"
        "  --deinterlace MODE       auto (default: interlaced video deinterlaced, film that was\n"
        "                           telecined before coding brought back to 23.976 fps,\n"
        "                           progressive titles untouched), on (every picture) or off\n"
        "  --no-chapters            no chapter marks (MP4, M4V, MOV and MKV files get the\n"
        "                           title's chapters inside the converted range by default)\n"
        "  --audio-copy             keep the audio track as the disc has it: AC-3, DTS and\n"
        "                           MPEG audio unchanged in MKV, MP4, MOV or MPG (AC-3 also in\n"
        "                           M4V), LPCM as PCM in MKV, MOV or WAV; the profile's sound\n"
        "                           settings and --volume do not apply\n\n"
        "Display\n"
        "  --progress MODE          bar (redrawn on the terminal), lines, none, or auto (a bar\n"
        "                           when standard error is a terminal, lines otherwise)\n"
        "  -q, --quiet              no progress (the summary is still printed)\n\n"
        "Standard output gets one line per output file: path, length, size and outcome.\n"
        "Ctrl-C cancels: the current file is finished so that it plays, and stays.\n\n"
        "Exit status: 0 every title converted; 1 bad arguments (also an unknown profile, title\n"
        "or stream, or a value out of range); 2 PATH is not a readable DVD; 3 the output folder\n"
        "is missing or cannot be written, or an output file exists; 4 a title failed;\n"
        "5 converted with losses: the disc is damaged, the files hold all that could be\n"
        "read and the summary names each lost stretch; 130 cancelled with Ctrl-C (143 with\n"
        "SIGTERM).\n",
        kDefaultProfile);
}

// Checks the steps in order and returns the first failing code: arguments and profiles 1, disc 2,
// outputs 3. It then converts and picks the exit code from the summary and any signal received.
int RunConvert(const std::vector<std::string>& args) {
    // Before any thread exists, so that every thread inherits the mask.
    SignalWatcher::BlockSignals();

    // Parse errors go to standard error with a pointer to --help and return the usage code.
    const ParsedConvertArgs parsed = ParseConvertArgs(args);
    if (!parsed.ok()) {
        std::fprintf(stderr, "zovidado convert: %s\n(zovidado convert --help lists the options)\n",
                     parsed.error.c_str());
        return kExitUsage;
    }
    const ConvertOptions& o = parsed.options;

    ProfileCatalogue profiles;
    std::string error;
    // A profile catalogue that cannot be read is reported with the usage code, 1.
    if (!LoadProfiles(profiles, error)) {
        std::fprintf(stderr, "zovidado convert: %s\n", error.c_str());
        return kExitUsage;
    }

    // An unopenable path returns 2 with the library's own reason.
    DiscHandle disc{MyDVDOpen(o.discPath.c_str())};
    if (!disc.handle) {
        std::fprintf(stderr, "zovidado: not a readable DVD: %s\n", MyDVDGetLastError());
        return kExitNotDvd;
    }
    MyDVDInfo info;
    // The disc's info feeds MakePlan, which resolves titles, streams and the profile against it.
    MyDVDGetInfo(disc.handle, &info);

    const PlanResult plan = MakePlan(o, info, profiles);
    if (!plan.ok()) {
        std::fprintf(stderr, "zovidado convert: %s\n", plan.error.c_str());
        return kExitUsage;
    }
    // Output files are checked before anything is converted. An existing file without --overwrite
    // stops the command here with 3.
    if (const std::string e = CheckOutputs(plan.plan, o.overwrite); !e.empty()) {
        std::fprintf(stderr, "zovidado convert: %s\n", e.c_str());
        return kExitOutput;
    }

    // The encoding library's own notes (encoder settings, statistics, decoder complaints about
    // a damaged stream) are for debugging; the run reports what went wrong in its own words.
    if (!DebugLogEnabled()) av_log_set_level(AV_LOG_FATAL);

    // The alert handler captures terminal by reference, so the previous handler is restored on
    // every path that follows, before terminal goes out of scope.
    Terminal terminal(o.progress);
    // Messages of the engine (a graph that cannot be built, a file that cannot be written).
    const AlertHandler previous = SetAlertHandler(
        [&terminal](const std::string& text) { terminal.Message("zovidado: " + text); });

    // The no-op after-actions are installed before Prepare.
    zv::convert::ConversionRun run;
    NoAfterActions noActions;
    run.SetAfterActions(&noActions);
    // A setup the run refuses to prepare returns 3, after the previous alert handler is put back.
    if (!run.Prepare(MakeSetup(plan.plan, disc.handle, o.overwrite))) {
        SetAlertHandler(previous);
        std::fprintf(stderr, "zovidado convert: %s\n", run.Error().c_str());
        return kExitOutput;
    }
    // The output list is taken before Execute, so files the run never reaches still appear in the
    // summary as not converted.
    const std::vector<std::string> planned = run.PlannedOutputs();

    // The opening line is skipped with --quiet or --progress none, like the progress itself.
    if (terminal.Mode() != ProgressMode::None) {
        const size_t n = plan.plan.items.size();
        terminal.Message("converting " + std::to_string(n) + (n == 1 ? " title" : " titles") +
                         " of " + o.discPath + " with profile " +
                         std::to_string(plan.plan.profile.profileId) + " \"" +
                         ToUtf8(TextOf(plan.plan.profile.profileName)) + "\" into " +
                         plan.plan.outputDir + (plan.plan.merge ? " (one merged file)" : ""));
    }

    Observer observer(terminal, run);
    // With no observer, None mode gets no progress callbacks at all.
    if (terminal.Mode() != ProgressMode::None) run.SetObserver(&observer);
    zv::convert::RunSummary summary;
    int signal = 0;
    {
        // The watcher lives only around Execute. Its destructor stops the signal thread before
        // EndBar and before the handler is restored, so no cancel message can land after the
        // summary starts.
        SignalWatcher watcher(run, terminal);
        summary = run.Execute();
        signal = watcher.Received();
    }
    terminal.EndBar();
    SetAlertHandler(previous);

    PrintSummary(summary, plan.plan.merge, planned);
    // Cancellation wins over failures: a signal gives 128 + signal, and a cancel without one gives
    // 130. After that, any failed or incomplete item, or a summary that is not ok, gives 4. Losses
    // give 5, and everything else 0.
    if (summary.cancelled || signal) return signal ? 128 + signal : kExitCancelled;
    for (const zv::convert::ItemResult& r : summary.items)
        if (r.status == zv::convert::ItemStatus::Failed ||
            r.status == zv::convert::ItemStatus::Incomplete)
            return kExitFailed;
    if (!summary.ok) return kExitFailed;
    return summary.losses ? kExitLosses : kExitOk;
}

}  // namespace zv::cli

// The texts `zovidado convert` shows while it works and when it ends: a progress bar that is
// redrawn in place on a terminal, plain progress lines for logs and pipes, and one summary line
// per output file. Pure formatting; the caller decides where the text goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv::cli {

// Where a run stands.
struct ProgressSnapshot {
    int item = 0;  // 0-based index of the current item
    int itemCount = 0;
    std::string name;         // the current item's output file name
    double position = 0;      // seconds of the current item converted
    double duration = 0;      // seconds of the current item's range (0: unknown)
    double doneSeconds = 0;   // seconds of the items finished (or given up)
    double totalSeconds = 0;  // seconds of all items
    double elapsed = 0;       // wall-clock seconds spent converting, pauses excluded
};

// "hh:mm:ss" of whole seconds (truncated); negative and non-finite values show as 00:00:00.
std::string ClockText(double seconds);

// Fraction of the whole run done, 0..1.
double RunFraction(const ProgressSnapshot& s);

// Media seconds converted per wall-clock second; nothing until half a second has passed and
// something was converted.
std::optional<double> Speed(const ProgressSnapshot& s);

// Wall-clock seconds left at the present speed; nothing while the speed is unknown.
std::optional<double> RemainingSeconds(const ProgressSnapshot& s);

// One terminal line of at most `width` columns (no line end):
//   "Title_01.mp4 1/2 [########-----------]  42%  2.8x  ETA 00:00:21"
// The bar takes what the texts leave; on a narrow terminal it goes first, then the name.
std::string ProgressBarLine(const ProgressSnapshot& s, int width);

// One line for logs: "Title_01.mp4 (1/2): 42% 00:00:12/00:00:30, 2.8x real time, ETA 00:00:21".
std::string ProgressPlainLine(const ProgressSnapshot& s);

// Decides when a plain line is due: at every further tenth of the whole run, and at least every
// `interval` seconds of wall-clock time while something changes.
class PlainLinePacer {
  public:
    explicit PlainLinePacer(double interval = 10.0) : interval_(interval) {}
    bool Due(const ProgressSnapshot& s);

  private:
    double interval_;
    int lastTenth_ = -1;
    double lastTime_ = -1e9;
    int lastItem_ = -1;
};

// How one output file ended.
enum class OutputStatus { Done, Failed, Cancelled };

// "out/Title_01.mp4  00:00:30  2.4 MB  done": the length to the nearest second, the size, and
// the outcome (+ ": reason" after a failure, + ", reason" after a success, as in "done, lost
// 00:00:29.9-00:00:30.2: unreadable sectors"; "cancelled, finalised" for a cancelled item's
// file; "not written" when no file exists).
std::string SummaryLine(const std::string& path, OutputStatus status, double seconds,
                        std::optional<uint64_t> bytes, const std::string& reason = {});

}  // namespace zv::cli

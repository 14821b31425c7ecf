/*
 * Turns a ProgressSnapshot into terminal text: a redrawn bar line, a plain log line, a pacer that
 * decides when a plain line is printed, and one summary line per output file. Every progress
 * figure comes from Converted(), the seconds finished in earlier items plus the position in the
 * current one, measured against totalSeconds. Speed() divides that by the elapsed wall time, and
 * RemainingSeconds() divides what is left by that speed. Speed and ETA therefore show "--"
 * together until half a second has passed and something has been converted.
 */
#include "cli/progressview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zv::cli {
namespace {

std::string Percent(double f) {
    char s[8];
    // Clamped, so an overshoot or a negative value never prints outside 0–100. The value is
    // truncated, not rounded: 0.999 prints " 99%".
    std::snprintf(s, sizeof s, "%3d%%", int(std::clamp(f, 0.0, 1.0) * 100.0));
    return s;
}

std::string SpeedText(const ProgressSnapshot& s) {
    const std::optional<double> v = Speed(s);
    if (!v) return "--x";
    char t[24];
    // Below 10 the speed keeps one decimal (2.34 prints "2.3x"); from 10 up it is whole (12.6
    // prints "13x").
    std::snprintf(t, sizeof t, *v < 10 ? "%.1fx" : "%.0fx", *v);
    return t;
}

std::string EtaText(const ProgressSnapshot& s) {
    const std::optional<double> r = RemainingSeconds(s);
    return "ETA " + (r ? ClockText(std::ceil(*r)) : std::string("--:--:--"));
}

std::string ItemCounter(const ProgressSnapshot& s) {
    // item is 0-based, so the first of three items shows "1/3".
    return std::to_string(s.item + 1) + "/" + std::to_string(s.itemCount);
}

double Converted(const ProgressSnapshot& s) {
    // Negative parts count as zero, so a position that starts below zero never lowers the total.
    return std::max(0.0, s.doneSeconds) + std::max(0.0, s.position);
}

}  // namespace

std::string ClockText(double seconds) {
    // NaN, infinity and negative values print as 00:00:00. Values are truncated and capped at
    // 99:59:59, so 3725.9 prints 01:02:05.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const int64_t t = std::min<int64_t>(int64_t(seconds), 99LL * 3600 + 59 * 60 + 59);
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", int(t / 3600), int(t / 60 % 60), int(t % 60));
    return s;
}

double RunFraction(const ProgressSnapshot& s) {
    // The negated test also catches a NaN or zero total, which would otherwise divide into NaN or
    // infinity.
    if (!(s.totalSeconds > 0)) return 0;
    return std::clamp(Converted(s) / s.totalSeconds, 0.0, 1.0);
}

std::optional<double> Speed(const ProgressSnapshot& s) {
    const double converted = Converted(s);
    // The negated comparisons reject NaN too. Below half a second of elapsed time a speed would
    // jump around too much to be worth showing.
    if (!(s.elapsed >= 0.5) || !(converted > 0) || !std::isfinite(converted)) return std::nullopt;
    return converted / s.elapsed;
}

std::optional<double> RemainingSeconds(const ProgressSnapshot& s) {
    const std::optional<double> v = Speed(s);
    if (!v) return std::nullopt;
    // Example: a total of 600 s with 150 s converted at speed 3 leaves (600 − 150) / 3 = 150 s.
    return std::max(0.0, s.totalSeconds - Converted(s)) / *v;
}

std::string ProgressBarLine(const ProgressSnapshot& s, int width) {
    const std::string tail =
        " " + Percent(RunFraction(s)) + "  " + SpeedText(s) + "  " + EtaText(s);
    std::string head = s.name + " " + ItemCounter(s) + " ";
    constexpr int kMinBar = 10;
    // Drop the name, then the bar, when the line does not fit.
    if (int(head.size() + tail.size()) + kMinBar + 2 > width) head = ItemCounter(s) + " ";
    const int room = width - int(head.size() + tail.size()) - 2;
    std::string line;
    if (room >= kMinBar) {
        // The bar is capped at 50 cells. filled is truncated, so the bar is full only at 100%: at
        // 0.49 of 20 cells, 9 are filled.
        const int bar = std::min(room, 50);
        const int filled = int(RunFraction(s) * bar);
        line = head + "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "]" + tail;
    } else {
        // With no bar, the tail's leading space is dropped, since the head already ends in one.
        line = head + tail.substr(1);
    }
    // A hard cut for terminals narrower than the counter plus tail. A width of zero or less leaves
    // the line whole.
    if (width > 0 && int(line.size()) > width) line.resize(width);
    return line;
}

std::string ProgressPlainLine(const ProgressSnapshot& s) {
    std::string speed = SpeedText(s);
    if (speed != "--x") speed += " real time";
    const std::string percent = Percent(RunFraction(s));
    // The padding from Percent is trimmed, so " 42%" reads "42%" in the plain line.
    return s.name + " (" + ItemCounter(s) + "): " + percent.substr(percent.find_first_not_of(' ')) +
           " " + ClockText(s.position) + "/" + ClockText(s.duration) + ", " + speed + ", " +
           EtaText(s);
}

bool PlainLinePacer::Due(const ProgressSnapshot& s) {
    // A line is due when the run reaches a new tenth, when the item changes, or when interval_ has
    // passed since the last line. lastTenth_ only grows, so a fraction that falls back does not
    // repeat a tenth. All three marks move only when a line is due.
    const int tenth = int(RunFraction(s) * 10);
    const bool due =
        tenth > lastTenth_ || s.item != lastItem_ || s.elapsed - lastTime_ >= interval_;
    if (due) {
        lastTenth_ = std::max(lastTenth_, tenth);
        lastTime_ = s.elapsed;
        lastItem_ = s.item;
    }
    return due;
}

std::string SummaryLine(const std::string& path, OutputStatus status, double seconds,
                        std::optional<uint64_t> bytes, const std::string& reason) {
    std::string size;
    if (!bytes) {
        size = "not written";
    } else {
        char t[32];
        // Decimal units: 1500000 bytes gives "1.5 MB", 1500 gives "1.5 kB" and 999 gives "999
        // bytes". With no byte count the file is "not written".
        if (*bytes >= 1000 * 1000)
            std::snprintf(t, sizeof t, "%.1f MB", double(*bytes) / 1e6);
        else if (*bytes >= 1000)
            std::snprintf(t, sizeof t, "%.1f kB", double(*bytes) / 1e3);
        else
            std::snprintf(t, sizeof t, "%llu bytes", static_cast<unsigned long long>(*bytes));
        size = t;
    }
    std::string what;
    switch (status) {
        case OutputStatus::Done:
            what = reason.empty() ? "done" : "done, " + reason;
            break;
        case OutputStatus::Failed:
            what = reason.empty() ? "failed" : "failed: " + reason;
            break;
        case OutputStatus::Cancelled:
            // A cancelled output that still has a size was closed properly, hence "finalised".
            what = bytes ? "cancelled, finalised" : "cancelled";
            break;
    }
    // The length to the nearest second: a 6 s range whose last picture ends at 5.97 s is 6 s.
    return path + "  " + ClockText(std::round(seconds)) + "  " + size + "  " + what;
}

}  // namespace zv::cli

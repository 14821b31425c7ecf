// The progress texts of `zovidado convert`: speed, remaining time, the bar line at several
// widths, plain lines and their pacing, and the summary line.
#include "cli/progressview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zv::cli;

namespace {

// Item 1 of 2 (30 s and 10 s): 12 s converted in 4 s of wall time.
ProgressSnapshot Midway() {
    // item is 0-based and is shown as "1/2"; position and duration belong to the current item,
    // while doneSeconds and totalSeconds cover the whole run.
    ProgressSnapshot s;
    s.item = 0;
    s.itemCount = 2;
    s.name = "Title_01.mp4";
    s.position = 12;
    s.duration = 30;
    s.doneSeconds = 0;
    s.totalSeconds = 40;
    s.elapsed = 4;
    return s;
}

}  // namespace

TEST(ProgressFigures, SpeedAndRemainingTime) {
    const ProgressSnapshot s = Midway();
    // RunFraction is (doneSeconds + position) / totalSeconds = 12/40 = 0.3, and the speed is 12 s
    // converted over 4 s = 3.0; Speed and RemainingSeconds return values that test false when
    // unknown, dereferenced here since they must be known.
    EXPECT_DOUBLE_EQ(RunFraction(s), 0.3);
    EXPECT_DOUBLE_EQ(*Speed(s), 3.0);
    EXPECT_DOUBLE_EQ(*RemainingSeconds(s), (40.0 - 12.0) / 3.0);

    ProgressSnapshot second = Midway();  // into the second item: the first counts as done
    second.item = 1;
    second.doneSeconds = 30;
    second.position = 5;
    second.elapsed = 7;
    // 30 + 5 = 35 s converted in 7 s gives 5.0x, leaving (40 - 35) / 5 = 1 s.
    EXPECT_DOUBLE_EQ(*Speed(second), 5.0);
    EXPECT_DOUBLE_EQ(*RemainingSeconds(second), 1.0);
}

TEST(ProgressFigures, UnknownBeforeAnythingIsConverted) {
    ProgressSnapshot s = Midway();
    s.position = 0;
    EXPECT_FALSE(Speed(s)) << "nothing converted: no speed, no division by zero";
    EXPECT_FALSE(RemainingSeconds(s));
    s = Midway();
    // 0.2 s of wall time gives no speed even with 12 s converted, so some minimum time must pass
    // before one is reported.
    s.elapsed = 0.2;
    EXPECT_FALSE(Speed(s)) << "too early to tell";
    s = Midway();
    // A zero total gives a fraction of 0 rather than a division by zero.
    s.totalSeconds = 0;
    EXPECT_EQ(RunFraction(s), 0);
    s = Midway();
    s.position = 50;  // a position past the range (rounding at the end)
    // The fraction is clamped to 1 and the remaining time to 0.
    EXPECT_EQ(RunFraction(s), 1.0);
    EXPECT_EQ(*RemainingSeconds(s), 0);
}

TEST(ProgressFigures, ClockTexts) {
    // Seconds are truncated, not rounded (59.99 gives 00:00:59); negative, NaN and infinite values
    // give zeros, and huge ones stop at 99:59:59.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"},
        {59.99, "00:00:59"},
        {3723.5, "01:02:03"},
        {-5, "00:00:00"},
        {1e12, "99:59:59"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
        {std::numeric_limits<double>::infinity(), "00:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ClockText(seconds), text) << seconds;
}

TEST(ProgressBar, FitsTheWidthAndShowsTheFigures) {
    const ProgressSnapshot s = Midway();
    // At width 100 the line starts with the name and the 1-based item count, and 9.33 s remaining
    // shows as ETA 00:00:10.
    const std::string wide = ProgressBarLine(s, 100);
    EXPECT_LE(wide.size(), 100u);
    EXPECT_EQ(wide.rfind("Title_01.mp4 1/2 [", 0), 0u) << wide;
    EXPECT_NE(wide.find(" 30%  3.0x  ETA 00:00:10"), std::string::npos) << wide;
    const size_t open = wide.find('['), close = wide.find(']');
    const std::string bar = wide.substr(open + 1, close - open - 1);
    const size_t filled = bar.find_first_not_of('#');
    // The number of leading '#' is 0.3 of the bar's width, rounded down.
    EXPECT_EQ(filled, size_t(0.3 * bar.size())) << bar;
    // Every width down to 10 keeps within its limit and still shows the item count.
    for (int width : {80, 60, 40, 30, 20, 10}) {
        const std::string line = ProgressBarLine(s, width);
        EXPECT_LE(int(line.size()), width) << line;
        EXPECT_NE(line.find("1/2"), std::string::npos) << width << ": " << line;
    }
    EXPECT_EQ(ProgressBarLine(s, 45).find("Title_01"), std::string::npos)
        << "a narrow line drops the name before the bar";
    EXPECT_NE(ProgressBarLine(s, 45).find("["), std::string::npos);
}

TEST(ProgressBar, StartAndEnd) {
    ProgressSnapshot s = Midway();
    s.position = 0;
    s.elapsed = 0;
    // With nothing converted and no time passed, speed and ETA show dashes and the bar has no '#'.
    const std::string start = ProgressBarLine(s, 80);
    EXPECT_NE(start.find("  0%  --x  ETA --:--:--"), std::string::npos) << start;
    EXPECT_EQ(start.find('#'), std::string::npos);
    s.item = 1;
    s.doneSeconds = 30;
    s.position = 10;
    s.elapsed = 8;
    // 30 s done plus 10 s into the second item makes 40 of 40: 100%, with no '-' left inside the
    // brackets.
    const std::string end = ProgressBarLine(s, 80);
    EXPECT_NE(end.find("100%"), std::string::npos) << end;
    EXPECT_GT(end.find('-', end.find('[')), end.find(']')) << "the bar is full: " << end;
}

TEST(ProgressLines, PlainTextAndPacing) {
    const ProgressSnapshot s = Midway();
    // The plain line gives the current item's position and duration, not the whole run's.
    EXPECT_EQ(ProgressPlainLine(s),
              "Title_01.mp4 (1/2): 30% 00:00:12/00:00:30, 3.0x real time, ETA 00:00:10");
    // With a 10 s interval, a line is due on the first call, on each new tenth of the run, 10 s
    // after the last line, and on a new item. At 12.5 s, 10.5 s have passed since the line at 2 s,
    // but at 13 s only 0.5 s have passed since then.
    PlainLinePacer pacer(10.0);
    ProgressSnapshot t = Midway();
    t.position = 0;
    t.elapsed = 0;
    EXPECT_TRUE(pacer.Due(t)) << "the first line";
    t.position = 1;  // 2.5 %: no new tenth
    t.elapsed = 1;
    EXPECT_FALSE(pacer.Due(t));
    t.position = 4;  // 10 %
    t.elapsed = 2;
    EXPECT_TRUE(pacer.Due(t));
    t.position = 5;
    t.elapsed = 12.5;  // the interval passed
    EXPECT_TRUE(pacer.Due(t));
    t.elapsed = 13;
    EXPECT_FALSE(pacer.Due(t));
    t.item = 1;  // a new item always gets a line
    EXPECT_TRUE(pacer.Due(t));
}

TEST(SummaryLines, EveryOutcome) {
    // Durations round to the nearest second (30.03 gives 30, 7.9 gives 8, 2.49 gives 2), unlike
    // ClockText. Sizes use powers of 1000, so 2412345 is 2.4 MB and 51200 is 51.2 kB, and under
    // 1000 they are shown in bytes. A missing size reads "not written", and any detail follows
    // "failed" after ": " or "done" after ", ".
    EXPECT_EQ(SummaryLine("out/Title_01.mp4", OutputStatus::Done, 30.03, 2412345),
              "out/Title_01.mp4  00:00:30  2.4 MB  done");
    EXPECT_EQ(SummaryLine("o/T.mp4", OutputStatus::Cancelled, 7.9, 51200),
              "o/T.mp4  00:00:08  51.2 kB  cancelled, finalised");
    EXPECT_EQ(SummaryLine("o/T.mp4", OutputStatus::Failed, 0, std::nullopt, "cannot read"),
              "o/T.mp4  00:00:00  not written  failed: cannot read");
    EXPECT_EQ(SummaryLine("o/T.mp4", OutputStatus::Failed, 2.49, 999),
              "o/T.mp4  00:00:02  999 bytes  failed");
    EXPECT_EQ(SummaryLine("o/T.mp4", OutputStatus::Done, 60, 999,
                          "lost 00:00:29.9-00:00:30.2: unreadable sectors"),
              "o/T.mp4  00:01:00  999 bytes  done, lost 00:00:29.9-00:00:30.2: unreadable sectors");
}

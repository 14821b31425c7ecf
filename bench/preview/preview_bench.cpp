// Plays a title at real speed into an off-screen widget and prints, as key=value lines, the
// CPU seconds used, the wall seconds, the pictures shown and dropped, and the latency of a few
// seeks (time from the seek to the first new picture).
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "dvd/mydvd.h"
#include "preview/previewplayer.h"
#include "preview/videorenderer.h"
#include "preview/videowidget.h"

namespace {

// User plus system CPU time of the whole process, all threads, in seconds: 1 s 500000 µs user and
// 0 s 250000 µs system give 1.75.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms milliseconds without spinning.
void SpinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview-bench <disc> [title] [seconds]\n");
        return 2;
    }
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The title number is passed to Open as given, with no change from 1-based counting.
    const int title = argc > 2 ? std::atoi(argv[2]) : 0;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int32_t handle = MyDVDOpen(argv[1]);
    if (!handle) {
        std::fprintf(stderr, "%s\n", MyDVDGetLastError());
        return 1;
    }
    int rc = 0;
    {
        zv::preview::VideoWidget widget;
        widget.resize(296, 209);
        widget.show();
        zv::preview::PreviewPlayer player;
        if (!player.Create(handle, &widget) || !player.Open(title)) {
            MyDVDClose(handle);
            return 1;
        }
        // Starts from 0 s so the play figures begin at the title's start.
        player.SeekToSeconds(0);
        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        player.Play();
        // CPU is measured over this same span, so cpu_percent can go past 100 when several threads
        // work.
        SpinFor(seconds * 1000);
        const double cpu = CpuSeconds() - cpu0;
        const double w = wall.elapsed() / 1000.0;
        auto* r = player.VideoRenderer();
        std::printf("play_wall_s=%.3f\nplay_cpu_s=%.3f\ncpu_percent=%.1f\n", w, cpu,
                    100.0 * cpu / w);
        // With no renderer both counts print as 0.
        std::printf("frames_shown=%ld\nframes_dropped=%ld\n", r ? r->FramesShown() : 0L,
                    r ? r->FramesDropped() : 0L);

        double duration = 0;
        player.GetDurationSeconds(&duration);
        // Seeks forward, forward, then back: a 100 s title gives 20, 60 and 40 s.
        for (double at : {duration * 0.2, duration * 0.6, duration * 0.4}) {
            const long before = widget.ImagesReceived();
            QElapsedTimer t;
            t.start();
            player.SeekToSeconds(at);
            QEventLoop loop;
            QObject::connect(&widget, &zv::preview::VideoWidget::imageChanged, &loop,
                             &QEventLoop::quit);
            // The loop ends at the first imageChanged or after 5 s, so a seek with no picture
            // prints about 5000 ms.
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            std::printf("seek_to_%.1f_ms=%lld\n", at, static_cast<long long>(t.elapsed()));
            // A seek that brought no new image makes the exit code 1, though the remaining seeks
            // still run.
            if (widget.ImagesReceived() == before) rc = 1;
            // Lets playback run 300 ms before the next seek is timed.
            SpinFor(300);
        }
        // Released inside the scope, before the player and widget are destroyed and before the
        // disc handle is closed.
        player.Release();
    }
    MyDVDClose(handle);
    return rc;
}

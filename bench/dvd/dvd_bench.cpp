// Speed of the DVD access library and the DVD source filter, measured against the same work
// done by command-line tools in the same run:
//   - opening a disc and reading its description (MyDVDOpen + MyDVDGetInfo + MyDVDClose),
//     beside `lsdvd -x` on the same disc (which also opens and describes it);
//   - reading a title sequentially, through MyDVDRead in 10240-byte reads and through the
//     source filter's synchronous reads, against `cat` of the title set's VOB files (of the
//     image file for an image) to /dev/null, as a throughput ratio.
// The files are read from the page cache in every case (a warm-up pass comes first), so the
// ratios compare the reading paths, not the medium.
//
//   dvd_bench DISC [REPEATS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dvd/mydvd.h"
#include "dvd_bench_source.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a program with its output thrown away; returns the wall time in seconds, < 0 on failure.
double TimeRun(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const Clock::time_point t0 = Clock::now();
    pid_t pid = 0;
    double result = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            result = Seconds(Clock::now() - t0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// The largest title of the disc.
int LargestTitle(const MyDVDInfo& info, int64_t* bytes) {
    int best = 0;
    *bytes = 0;
    for (int t = 0; t < info.titleCount; ++t) {
        int64_t n = 0;
        for (int c = 0; c < info.titles[t].chapterCount; ++c)
            n += info.titles[t].chapterSectors[c];
        if (n * 2048 > *bytes) {
            *bytes = n * 2048;
            best = t;
        }
    }
    return best;
}

// Reads title `t` once through MyDVDRead; returns the bytes read.
int64_t ReadTitle(int32_t h, int t) {
    MyDVDSetArea(h, t, 0);
    MyDvdSetStopPos(h, t + 1, 0);
    static unsigned char buf[10240];
    int64_t total = 0;
    for (int32_t n; (n = MyDVDRead(h, buf, sizeof buf)) > 0;)
        total += n;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dvd_bench DISC [REPEATS]\n");
        return 1;
    }
    const std::string disc = argv[1];
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    // ---- opening and describing
    std::vector<double> open;
    auto info = std::make_unique<MyDVDInfo>();
    for (int i = 0; i < repeats * 5; ++i) {
        const Clock::time_point t0 = Clock::now();
        const int32_t h = MyDVDOpen(disc.c_str());
        if (!h) {
            std::fprintf(stderr, "dvd_bench: %s\n", MyDVDGetLastError());
            return 1;
        }
        MyDVDGetInfo(h, info.get());
        MyDVDClose(h);
        open.push_back(Seconds(Clock::now() - t0));
    }
    std::vector<double> lsdvd;
    for (int i = 0; i < repeats; ++i) {
        const double s = TimeRun({"lsdvd", "-x", disc});
        if (s >= 0) lsdvd.push_back(s);
    }
    std::printf("disc: %s (%d titles)\n", disc.c_str(), info->titleCount);
    std::printf("open + describe: %.3f ms (median of %zu)", Median(open) * 1000, open.size());
    if (!lsdvd.empty())
        std::printf("; lsdvd -x: %.3f ms; ratio lsdvd/ours %.1f\n", Median(lsdvd) * 1000,
                    Median(lsdvd) / Median(open));
    else
        std::printf("; lsdvd not available\n");

    // ---- sequential reading of the largest title
    int64_t titleBytes = 0;
    const int title = LargestTitle(*info, &titleBytes);
    const int vts = info->titles[title].titleSet;
    std::vector<std::string> cat = {"cat"};
    int64_t vobBytes = 0;
    std::string videoTs = disc + "/VIDEO_TS";
    if (!fs::is_directory(videoTs)) videoTs = disc;
    for (int part = 1; part <= 9; ++part) {
        char name[64];
        std::snprintf(name, sizeof name, "/VTS_%02d_%d.VOB", vts, part);
        if (!fs::exists(videoTs + name)) break;
        cat.push_back(videoTs + name);
        vobBytes += int64_t(fs::file_size(videoTs + name));
    }
    if (cat.size() == 1 && fs::is_regular_file(disc)) {
        // An image: cat reads the whole image file.
        cat.push_back(disc);
        vobBytes = int64_t(fs::file_size(disc));
    }
    if (cat.size() == 1) {
        std::printf("sequential read: no files to compare with (a drive)\n");
        return 0;
    }
    // Each measurement reads the title (and cat the VOB files) often enough to move 512 MB, so
    // that starting cat costs little beside its reading.
    const int passes = int(std::max<int64_t>(1, (512LL << 20) / std::max<int64_t>(vobBytes, 1)));
    std::vector<std::string> catPasses = {"cat"};
    for (int p = 0; p < passes; ++p)
        catPasses.insert(catPasses.end(), cat.begin() + 1, cat.end());
    const int32_t h = MyDVDOpen(disc.c_str());
    ReadTitle(h, title);  // warm the page cache
    TimeRun(cat);
    std::vector<double> ours, catTimes, source;
    for (int i = 0; i < std::max(3, repeats / 4); ++i) {
        Clock::time_point t0 = Clock::now();
        for (int p = 0; p < passes; ++p) {
            const int64_t n = ReadTitle(h, title);
            if (n != titleBytes) {
                std::fprintf(stderr, "dvd_bench: read %lld of %lld bytes\n",
                             static_cast<long long>(n), static_cast<long long>(titleBytes));
                return 1;
            }
        }
        ours.push_back(Seconds(Clock::now() - t0) / passes);
        catTimes.push_back(TimeRun(catPasses) / passes);
        const double s = zv::bench::TimeSourceRead(h, title, titleBytes, passes);
        if (s > 0) source.push_back(s / passes);
    }
    MyDVDClose(h);
    const double mb = 1024.0 * 1024.0;
    const double oursRate = titleBytes / Median(ours) / mb;
    const double catRate = vobBytes / Median(catTimes) / mb;
    std::printf("sequential read of title %d (%.1f MB; cat reads %.1f MB of %s):\n", title + 1,
                titleBytes / mb, vobBytes / mb,
                cat.size() == 2 && cat[1] == disc ? "image" : "VOB files");
    std::printf("  MyDVDRead 10240 B : %8.1f MB/s\n", oursRate);
    if (!source.empty())
        std::printf("  source SyncRead   : %8.1f MB/s\n", titleBytes / Median(source) / mb);
    std::printf("  cat > /dev/null   : %8.1f MB/s\n", catRate);
    std::printf("  ratio MyDVDRead/cat: %.2f", oursRate / catRate);
    if (!source.empty())
        std::printf("   ratio source/cat: %.2f", titleBytes / Median(source) / mb / catRate);
    std::printf("   (goal >= 0.9)\n");
    return 0;
}

// Picture and sound in step with a real sound device: a private PulseAudio server with a null
// sink stands in for the sound card. Its own program, because Qt Multimedia connects to the
// sound server the first time it looks for devices and keeps that connection: the server must
// be running, and PULSE_SERVER set, before the Qt application exists. Where the server cannot
// be started the tests are skipped with the reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvd/mydvd.h"
#include "preview/previewplayer.h"
#include "preview/videorenderer.h"
#include "preview/videowidget.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;
constexpr const char* kSink = "zv_null";

// A child process with its standard output (and error) on a pipe; ended by its pid.
struct Child {
    pid_t pid = -1;
    int out = -1;

    bool Spawn(const std::vector<std::string>& args, bool quiet) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            if (quiet) dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        return true;
    }
    bool Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void End() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            const auto deadline = Clock::now() + 3s;
            while (waitpid(pid, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
            pid = -1;
        }
        if (out >= 0) close(out);
        out = -1;
    }
};

// The sound server, the private folders and the Qt application, made in that order before the
// first test and taken down after the last.
class SoundServer : public ::testing::Environment {
  public:
    SoundServer(int* argc, char** argv) : argc_(argc), argv_(argv) {}

    void SetUp() override {
        home_ = std::make_unique<QTemporaryDir>();
        const QString runtime = home_->path() + "/runtime";
        QDir().mkpath(home_->path() + "/config");
        QDir().mkpath(runtime + "/pulse");
        chmod(runtime.toLocal8Bit().constData(), 0700);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("HOME", home_->path().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (home_->path() + "/config").toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
        setenv("PULSE_RUNTIME_PATH", (runtime + "/pulse").toLocal8Bit().constData(), 1);
        socket_ = (runtime + "/native").toStdString();
        Start();
        if (!socket_.empty()) setenv("PULSE_SERVER", Server().c_str(), 1);
        QStandardPaths::setTestModeEnabled(true);
        app_ = std::make_unique<QApplication>(*argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        server_.End();
        home_.reset();
    }

    static const std::string& Unavailable() { return why_; }
    static std::string Server() { return "unix:" + socket_; }

  private:
    void Start() {
        // Without --system the daemon runs as the current user, root included (it warns);
        // no D-Bus, no shared memory, nothing but the null sink and the local socket.
        const std::vector<std::string> args = {
            "pulseaudio",
            "--daemonize=no",
            "--system=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "-n",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "--load=module-null-sink sink_name=" + std::string(kSink) + " rate=48000 channels=2",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
        if (!server_.Spawn(args, true)) {
            Fail("cannot start pulseaudio");
            return;
        }
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            if (!server_.Running()) {
                server_.pid = -1;
                char buf[2048];
                const ssize_t n = read(server_.out, buf, sizeof buf - 1);
                Fail("pulseaudio exited at start: " + std::string(buf, n > 0 ? size_t(n) : 0));
                return;
            }
            if (access(socket_.c_str(), F_OK) == 0 &&
                std::system(("pactl --server=" + Server() + " info >/dev/null 2>&1").c_str()) == 0)
                return;
            std::this_thread::sleep_for(50ms);
        }
        Fail("pulseaudio gave no socket within 5 s");
    }
    void Fail(std::string why) {
        why_ = std::move(why);
        server_.End();
        socket_.clear();
    }

    int* argc_;
    char** argv_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QApplication> app_;
    Child server_;
    static inline std::string why_;
    static inline std::string socket_;
};

// What the null sink plays, recorded from its monitor: mono samples, and for every read the
// steady-clock time it arrived with the number of samples received by then.
class MonitorRecorder {
  public:
    bool Start() {
        const std::vector<std::string> args = {"parec",
                                               "--server=" + SoundServer::Server(),
                                               "--device=" + std::string(kSink) + ".monitor",
                                               "--raw",
                                               "--format=s16le",
                                               "--rate=48000",
                                               "--channels=1",
                                               "--latency-msec=10"};
        if (!proc_.Spawn(args, false)) return false;
        thread_ = std::thread([this] {
            std::vector<int16_t> buf(2048);
            size_t carry = 0;  // an odd byte left from the last read
            char* raw = reinterpret_cast<char*>(buf.data());
            for (;;) {
                const ssize_t n = read(proc_.out, raw + carry, buf.size() * 2 - carry);
                if (n <= 0) break;
                const auto now = Clock::now();
                const size_t bytes = carry + size_t(n);
                std::lock_guard lk(mu_);
                samples_.insert(samples_.end(), buf.begin(), buf.begin() + bytes / 2);
                arrivals_.push_back({now, samples_.size()});
                carry = bytes % 2;
                if (carry) raw[0] = raw[bytes - 1];
            }
        });
        return true;
    }
    void Stop() {
        proc_.End();
        if (thread_.joinable()) thread_.join();
    }
    ~MonitorRecorder() { Stop(); }
    size_t SampleCount() {
        std::lock_guard lk(mu_);
        return samples_.size();
    }

    // When sample 0 was played. Data of the monitor arrives no earlier than the sink plays it,
    // so the earliest "arrival - samples so far / rate" over all reads is the best bound.
    Clock::time_point Origin() {
        std::lock_guard lk(mu_);
        auto best = Clock::time_point::max();
        for (const auto& [at, count] : arrivals_)
            best = std::min(best, at - std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(count) / kRate)));
        return best;
    }
    // Sample indices where a beep begins: loud after at least 300 ms of quiet.
    std::vector<size_t> BeepOnsets() {
        std::lock_guard lk(mu_);
        std::vector<size_t> onsets;
        size_t lastLoud = 0;
        bool any = false;
        for (size_t i = 0; i < samples_.size(); ++i) {
            if (std::abs(int(samples_[i])) < 3000) continue;
            if (!any || i - lastLoud > size_t(kRate * 3 / 10)) onsets.push_back(i);
            lastLoud = i;
            any = true;
        }
        return onsets;
    }

  private:
    Child proc_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<int16_t> samples_;
    std::vector<std::pair<Clock::time_point, size_t>> arrivals_;
};

QString DiscPath(const char* name) {
    const char* dir = std::getenv("ZV_DISCS_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/" + name : QString();
}

bool IsWhite(const QImage& img) {
    if (img.isNull()) return false;
    int sum = 0;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j)
            sum += qGray(img.pixel(img.width() * i / 5, img.height() * j / 5));
    return sum / 16 > 200;
}

}  // namespace

// The sync disc shows a white frame and plays a beep at every whole second. The picture's time
// is when the video renderer presents the white frame (its frame observer, on the streaming
// thread, at the moment the picture is handed to the window). The sound's time is when the null
// sink actually played the beep's first sample: the sink's monitor is recorded with parec in
// 10 ms blocks, the beep is found in the recorded samples (so wrong timestamps anywhere in the
// audio path would show), and the recording's sample count is tied to the steady clock by the
// earliest arrival of its data (the monitor cannot deliver a sample before it was played; a
// sample may be reported up to one block late, which only makes the bound tighter, never looser).
TEST(PreviewSound, PictureAndSoundOfTheSyncDiscStayWithin40ms) {
    if (!SoundServer::Unavailable().empty())
        GTEST_SKIP() << "no sound server: " << SoundServer::Unavailable();
    const QString disc = DiscPath("sync");
    if (disc.isEmpty()) GTEST_SKIP() << "ZV_DISCS_DIR is not set";

    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.Start()) << "cannot start parec";
    ASSERT_TRUE(zv::test::SpinUntil([&] { return recorder.SampleCount() > kRate / 10; }, 5s))
        << "the null sink's monitor records nothing";

    const int32_t handle = MyDVDOpen(disc.toLocal8Bit().constData());
    ASSERT_NE(handle, 0) << MyDVDGetLastError();
    zv::preview::VideoWidget widget;
    widget.resize(320, 240);
    widget.show();
    zv::preview::PreviewPlayer player;
    ASSERT_TRUE(player.Create(handle, &widget));
    ASSERT_TRUE(player.Open(0, -1));
    std::mutex mu;
    std::vector<Clock::time_point> whites;
    bool wasWhite = false;
    player.VideoRenderer()->SetFrameObserver([&](const zv::preview::PresentedFrame& f) {
        const auto now = Clock::now();
        const bool white = IsWhite(f.image);
        std::lock_guard lk(mu);
        if (white && !wasWhite && !f.paused) whites.push_back(now);
        wasWhite = white;
    });
    player.SeekToSeconds(0);
    ASSERT_TRUE(player.Play());
    // Marks 1 to 7 (the title has 11; seven are plenty and keep the test short).
    zv::test::SpinUntil(
        [&] {
            std::lock_guard lk(mu);
            return whites.size() >= 7;
        },
        12s);
    EXPECT_TRUE(player.SoundOn()) << "the preview plays into the null sink, not silently";
    zv::test::Spin(300ms);  // the last beep reaches the monitor
    player.VideoRenderer()->SetFrameObserver(nullptr);
    player.Release();
    MyDVDClose(handle);
    recorder.Stop();

    const Clock::time_point origin = recorder.Origin();
    std::vector<Clock::time_point> beeps;
    for (size_t s : recorder.BeepOnsets())
        beeps.push_back(origin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(s) / kRate)));
    ASSERT_GE(whites.size(), 7u);
    ASSERT_GE(beeps.size(), 7u);
    std::string offsets;
    for (size_t i = 0; i < whites.size(); ++i) {
        // The beep nearest the white frame: the marks are a second apart.
        double best = 1e9;
        for (const auto& b : beeps)
            if (std::abs(std::chrono::duration<double, std::milli>(whites[i] - b).count()) <
                std::abs(best))
                best = std::chrono::duration<double, std::milli>(whites[i] - b).count();
        offsets += " " + std::to_string(int(std::lround(best)));
        EXPECT_LE(std::abs(best), 40.0)
            << "mark " << i + 1 << ": picture minus sound " << best << " ms";
    }
    RecordProperty("picture_minus_sound_ms", offsets);
    std::printf("picture minus sound, ms, marks 1..%zu:%s\n", whites.size(), offsets.c_str());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SoundServer(&argc, argv));
    return RUN_ALL_TESTS();
}

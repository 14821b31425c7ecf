/*
 * Feeds PCM bytes from a producer to an audio output on a dedicated thread and reports how much
 * has played. Push copies into a ring buffer under m_mu and blocks while the ring is full. The
 * thread started by Open moves whole frames from the ring into either a QAudioSink on the default
 * device or SilentDevice, which consumes bytes at real-time pace. Open blocks until that thread
 * has chosen a device and sized the ring. Open and Reset bump m_resetGen, which makes the thread
 * restart the device and drop old bytes, and which makes GetProgress ignore reports from an older
 * generation.
 */
#include "preview/audiooutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>

#include "media/log.h"

namespace zv::preview {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Sound queued ahead of the device: enough to ride out a busy moment, little enough that a
// pause or a track change is heard at once.
constexpr int kRingMs = 250;
// How much the silent output holds, as a device would.
constexpr int kSilentBufferMs = 100;
// The pump thread refills the device and publishes progress at least this often. Only Close and
// Reset cut its wait short.
constexpr auto kPumpPeriod = std::chrono::milliseconds(5);

// Plays nothing at the pace of the steady clock.
class SilentDevice final : public AudioDevice {
  public:
    // A zero byte rate gives zero written time, so nothing ever counts as played.
    explicit SilentDevice(const PcmFormat& f) : m_bps(f.BytesPerSecond()) {}
    bool Start() override {
        m_written = 0;
        m_playedUs = 0;
        m_last = SteadyClock::now();
        m_suspended = false;
        return true;
    }
    void Stop() override {}
    void Suspend() override {
        Advance();
        m_suspended = true;
    }
    void Resume() override {
        Advance();
        m_suspended = false;
    }
    int64_t BytesFree() override {
        Advance();
        // What is held is bytes written minus bytes played, and free space is the 100 ms budget
        // minus that, never below zero. With 192000 bytes per second the budget is 19200 bytes.
        const int64_t held = m_written - m_playedUs * m_bps / 1000000;
        return std::max<int64_t>(0, m_bps * kSilentBufferMs / 1000 - held);
    }
    // Every byte is accepted here; the limit applies only through BytesFree.
    int64_t Write(const char*, int64_t n) override {
        Advance();
        m_written += n;
        return n;
    }
    int64_t ProcessedUSecs() override {
        Advance();
        return m_playedUs;
    }

  private:
    // Time counts as played only while not suspended. m_last still moves during a suspension, so
    // its length is not counted after Resume.
    void Advance() {
        const auto now = SteadyClock::now();
        if (!m_suspended) {
            const int64_t us =
                std::chrono::duration_cast<std::chrono::microseconds>(now - m_last).count();
            // Like a device, it cannot play what it was not given (an underrun).
            const int64_t writtenUs = m_bps > 0 ? m_written * 1000000 / m_bps : 0;
            // For example, 9600 bytes written at 192000 bytes per second is 50000 us. After 80 ms
            // of wall time, m_playedUs stays at 50000.
            m_playedUs = std::min(m_playedUs + us, writtenUs);
        }
        m_last = now;
    }
    int64_t m_bps;
    int64_t m_written = 0;
    int64_t m_playedUs = 0;
    SteadyClock::time_point m_last = SteadyClock::now();
    bool m_suspended = false;
};

// The default output device through QAudioSink in push mode.
class QtDevice final : public AudioDevice {
  public:
    QtDevice(const QAudioDevice& device, const QAudioFormat& format)
        : m_device(device), m_format(format) {}
    ~QtDevice() override { Stop(); }
    bool Start() override {
        Stop();
        m_sink = std::make_unique<QAudioSink>(m_device, m_format);
        // The device buffer holds 200000 us, which is 200 ms.
        m_sink->setBufferSize(qsizetype(m_format.bytesForDuration(200000)));
        m_io = m_sink->start();
        // A failed start leaves no sink and no I/O device, so the other methods do nothing or
        // report 0.
        if (!m_io || m_sink->error() != QAudio::NoError) {
            DebugLog("audio: the output device does not start (%d)\n", int(m_sink->error()));
            m_sink.reset();
            m_io = nullptr;
            return false;
        }
        return true;
    }
    void Stop() override {
        if (m_sink) m_sink->stop();
        m_sink.reset();
        m_io = nullptr;
    }
    void Suspend() override {
        if (m_sink) m_sink->suspend();
    }
    void Resume() override {
        if (m_sink) m_sink->resume();
    }
    int64_t BytesFree() override { return m_sink ? m_sink->bytesFree() : 0; }
    int64_t Write(const char* data, int64_t n) override {
        if (!m_io) return 0;
        const qint64 w = m_io->write(data, n);
        // A short write returns its count so that the pump keeps the remainder; a negative result
        // counts as nothing written.
        return w < 0 ? 0 : w;
    }
    int64_t ProcessedUSecs() override { return m_sink ? m_sink->processedUSecs() : 0; }
    // Called by the pump thread on every pass, so the sink's events are handled on the thread that
    // owns it.
    void ProcessEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  private:
    QAudioDevice m_device;
    QAudioFormat m_format;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_io = nullptr;
};

// A format the device plays, 16-bit: the stream's own, else stereo at its rate or at 48 kHz.
bool ChooseQtFormat(const QAudioDevice& dev, const PcmFormat& in, PcmFormat* out,
                    QAudioFormat* qf) {
    // Only the first try keeps the stream's own channel count; the later tries force stereo. Every
    // try uses 16-bit integer samples, and the first one the device supports wins.
    const PcmFormat tries[] = {in, {in.sampleRate, 2}, {48000, 2}, {44100, 2}};
    for (const PcmFormat& t : tries) {
        QAudioFormat f;
        f.setSampleRate(t.sampleRate);
        f.setChannelCount(t.channels);
        f.setSampleFormat(QAudioFormat::Int16);
        if (dev.isFormatSupported(f)) {
            *out = t;
            *qf = f;
            return true;
        }
    }
    return false;
}

}  // namespace

AudioPump::AudioPump() = default;

AudioPump::~AudioPump() {
    Close();
}

int64_t AudioPump::BytesToUs(int64_t bytes) const {
    // Uses the format the pump thread chose, so the result is 0 before that or when the rate gives
    // zero bytes per second.
    const int64_t bps = m_device.BytesPerSecond();
    return bps > 0 ? bytes * 1000000 / bps : 0;
}

bool AudioPump::Open(const PcmFormat& in, Mode mode, PcmFormat* device) {
    Close();
    // A non-positive rate or channel count is refused before any thread exists.
    if (in.sampleRate <= 0 || in.channels <= 0) return false;
    {
        std::lock_guard lk(m_mu);
        m_quit = false;
        m_running = false;
        m_abort = false;
        m_started = false;
        m_startOk = false;
        m_head = m_size = 0;
        m_pushedBytes = m_deviceBytes = m_playedUs = 0;
        ++m_resetGen;
    }
    // The thread takes the input format and mode by value. Open then waits on m_cv until
    // ThreadMain sets m_started.
    m_thread.reset(QThread::create([this, in, mode] { ThreadMain(in, mode); }));
    m_thread->start();
    std::unique_lock lk(m_mu);
    m_cv.wait(lk, [&] { return m_started; });
    // On a failed start the thread is joined through Close, without m_mu held, before returning
    // false.
    if (!m_startOk) {
        lk.unlock();
        Close();
        return false;
    }
    if (device) *device = m_device;
    return true;
}

void AudioPump::Close() {
    {
        std::lock_guard lk(m_mu);
        m_quit = true;
        // Push checks both flags, so a Push waiting on a full ring returns false once notify_all
        // wakes it. Repeated calls with no thread only set the flags.
        m_abort = true;
    }
    m_cv.notify_all();
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

void AudioPump::ThreadMain(PcmFormat in, Mode mode) {
    std::unique_ptr<AudioDevice> dev;
    PcmFormat chosen = in;
    bool sound = false;
    // The sink lives on this thread; Qt's audio needs an application object for its events.
    if (mode == Mode::Automatic && QCoreApplication::instance()) {
        const QAudioDevice qdev = QMediaDevices::defaultAudioOutput();
        QAudioFormat qf;
        if (!qdev.isNull() && ChooseQtFormat(qdev, in, &chosen, &qf)) {
            auto qt = std::make_unique<QtDevice>(qdev, qf);
            if (qt->Start()) {
                dev = std::move(qt);
                sound = true;
            }
        }
    }
    // Silent output replaces a device that failed to start or could not be used, and it keeps the
    // stream's own format.
    if (!dev) {
        chosen = in;
        dev = std::make_unique<SilentDevice>(chosen);
        dev->Start();
    }
    // The output starts suspended and plays only after SetRunning(true).
    dev->Suspend();
    DebugLog("audio: %s output, %d Hz, %d channels\n", sound ? "device" : "silent",
             chosen.sampleRate, chosen.channels);

    uint64_t appliedGen;
    bool devRunning = false;
    std::vector<char> chunk;
    {
        std::lock_guard lk(m_mu);
        m_device = chosen;
        m_soundOn = sound;
        // The ring holds 250 ms of the chosen format with a floor of 4096 bytes; 192000 bytes per
        // second gives 48000 bytes.
        m_ring.assign(size_t(std::max<int64_t>(chosen.BytesPerSecond() * kRingMs / 1000, 4096)), 0);
        m_head = m_size = 0;
        // appliedGen starts equal to m_resetGen, so Open's own bump does not trigger a restart.
        appliedGen = m_resetGen;
        m_progressGen = appliedGen;
        m_started = true;
        m_startOk = true;
    }
    m_cv.notify_all();

    for (;;) {
        dev->ProcessEvents();
        bool reset = false, wantRun;
        uint64_t gen;
        {
            std::lock_guard lk(m_mu);
            if (m_quit) break;
            gen = m_resetGen;
            reset = gen != appliedGen;
            wantRun = m_running;
        }
        if (reset) {
            // A restart drops what the device held and the leftover bytes in chunk from the old
            // stream. Start leaves the device playing, so devRunning is set and the check below
            // suspends it if needed.
            dev->Stop();
            dev->Start();
            devRunning = true;  // a new stream plays until suspended
            appliedGen = gen;
            chunk.clear();
        }
        if (wantRun != devRunning) {
            wantRun ? dev->Resume() : dev->Suspend();
            devRunning = wantRun;
        }
        // Bytes taken from the ring but refused by the device go first.
        int64_t room = dev->BytesFree();
        {
            std::lock_guard lk(m_mu);
            // If Reset ran since the top of the loop, nothing is taken, and the next pass restarts
            // the device first.
            if (m_resetGen == appliedGen) {
                const size_t want = size_t(std::max<int64_t>(room, 0));
                // Only room beyond what chunk already holds comes from the ring: with 4000 bytes
                // free and 1000 in chunk, at most 3000 are taken.
                size_t take = std::min(m_size, want > chunk.size() ? want - chunk.size() : 0);
                // Whole sample frames only.
                take -= take % size_t(std::max(1, m_device.BytesPerFrame()));
                const size_t old = chunk.size();
                chunk.resize(old + take);
                // When the data wraps past the ring's end, it is copied in two pieces.
                for (size_t i = 0; i < take;) {
                    const size_t n = std::min(take - i, m_ring.size() - m_head);
                    std::memcpy(chunk.data() + old + i, m_ring.data() + m_head, n);
                    m_head = (m_head + n) % m_ring.size();
                    m_size -= n;
                    i += n;
                }
            }
        }
        int64_t wrote = 0;
        if (!chunk.empty() && room > 0) {
            wrote = dev->Write(chunk.data(), std::min<int64_t>(int64_t(chunk.size()), room));
            // Only the written prefix is removed; the rest is offered again on the next pass.
            chunk.erase(chunk.begin(), chunk.begin() + wrote);
        }
        const int64_t played = dev->ProcessedUSecs();
        {
            std::lock_guard lk(m_mu);
            // Progress from a stale generation is not published, so a Reset's zeroed counters stay
            // zero until the restarted device reports.
            if (m_resetGen == appliedGen) {
                m_deviceBytes += wrote;
                m_playedUs = played;
                m_progressGen = appliedGen;
                m_progressAt = SteadyClock::now();
                m_progressRunning = devRunning;
            }
        }
        // This wakes a Push waiting for room that this pass freed.
        m_cv.notify_all();
        std::unique_lock lk(m_mu);
        m_cv.wait_for(lk, kPumpPeriod, [&] { return m_quit || m_resetGen != appliedGen; });
    }
    dev->Stop();
    dev.reset();
}

void AudioPump::SetRunning(bool running) {
    {
        std::lock_guard lk(m_mu);
        m_running = running;
    }
    m_cv.notify_all();
}

void AudioPump::Reset() {
    {
        std::lock_guard lk(m_mu);
        m_head = m_size = 0;
        m_pushedBytes = m_deviceBytes = m_playedUs = 0;
        ++m_resetGen;
    }
    m_cv.notify_all();
}

void AudioPump::SetAbort(bool abort) {
    {
        std::lock_guard lk(m_mu);
        m_abort = abort;
    }
    m_cv.notify_all();
}

bool AudioPump::Push(const char* data, size_t n) {
    // Copies in pieces as room frees up, so a block larger than the ring still passes through. If
    // an abort comes mid-way, part of the data may already be queued when it returns false; zero
    // bytes returns true.
    std::unique_lock lk(m_mu);
    while (n > 0) {
        if (m_abort || m_quit || m_ring.empty()) return false;
        const size_t room = m_ring.size() - m_size;
        if (room == 0) {
            m_cv.wait(lk);
            continue;
        }
        const size_t take = std::min(room, n);
        for (size_t i = 0; i < take;) {
            // Free space starts m_size bytes after m_head, modulo the ring size.
            const size_t tail = (m_head + m_size) % m_ring.size();
            const size_t k = std::min(take - i, m_ring.size() - tail);
            std::memcpy(m_ring.data() + tail, data + i, k);
            m_size += k;
            i += k;
        }
        m_pushedBytes += int64_t(take);
        data += take;
        n -= take;
    }
    return true;
}

AudioPump::Progress AudioPump::GetProgress() {
    std::lock_guard lk(m_mu);
    Progress p;
    // queuedUs counts every byte pushed since Open or Reset, whether played or not. playedUs is
    // valid only when the last device report belongs to the current generation.
    p.queuedUs = BytesToUs(m_pushedBytes);
    if (m_progressGen != m_resetGen) return p;
    p.valid = true;
    int64_t played = m_playedUs;
    if (m_progressRunning) {
        // Between two reports the device goes on playing what it holds.
        const int64_t since =
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - m_progressAt)
                .count();
        played += since;
    }
    // Played time is extrapolated from the last report and capped at what the device has been
    // given. For example, 40 ms reported, 10 ms since then and 45 ms written gives 45 ms.
    p.playedUs = std::min(played, BytesToUs(m_deviceBytes));
    return p;
}

}  // namespace zv::preview

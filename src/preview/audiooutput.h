// Sound output of the preview: a pump thread that moves 16-bit interleaved PCM from a bounded
// ring into an output device and reports how much of it the device has played.
//
// The device is QAudioSink in push mode, created and used only on the pump thread (which runs
// that thread's Qt events between writes). Without an audio device (headless machines, CI), or
// without a Qt application, or when asked for, the output is silent: it "plays" the bytes at the
// pace of the steady clock, so that whatever is timed by it runs at real speed.
#pragma once

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::preview {

struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;  // signed 16-bit interleaved samples
    int BytesPerFrame() const { return channels * 2; }
    int64_t BytesPerSecond() const { return int64_t(sampleRate) * BytesPerFrame(); }
    bool operator==(const PcmFormat&) const = default;
};

// What a device does; every call comes from the pump thread.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    // Begins a new stream; ProcessedUSecs counts from 0 again.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual int64_t BytesFree() = 0;
    // Bytes taken (may be fewer than offered).
    virtual int64_t Write(const char* data, int64_t n) = 0;
    // Microseconds of sound played since Start.
    virtual int64_t ProcessedUSecs() = 0;
    // Runs the thread's pending Qt events (the Qt device's own timers).
    virtual void ProcessEvents() {}
};

class AudioPump {
  public:
    enum class Mode { Automatic, Silent };

    AudioPump();
    ~AudioPump();
    AudioPump(const AudioPump&) = delete;
    AudioPump& operator=(const AudioPump&) = delete;

    // Starts the pump for PCM in `in`. The device's format (what Push takes) goes to *device:
    // `in` when the device plays it, else a stereo format it plays. False when nothing can run.
    bool Open(const PcmFormat& in, Mode mode, PcmFormat* device);
    // Stops the thread and the device; idempotent.
    void Close();
    bool IsOpen() const { return bool(m_thread); }
    // Whether real sound is heard (false for the silent output).
    bool SoundOn() const { return m_soundOn; }

    // Plays (true) or holds (false) the device.
    void SetRunning(bool running);
    // Drops everything queued and played; the device starts a new stream.
    void Reset();
    // Push fails at once while aborted (a flush or a stop is under way).
    void SetAbort(bool abort);
    // Queues bytes of the device format; waits while the ring is full. False when aborted.
    bool Push(const char* data, size_t n);

    struct Progress {
        int64_t queuedUs = 0;  // everything pushed since the last reset
        int64_t playedUs = 0;  // what the device has played of it
        bool valid = false;    // the device reported since the last reset
    };
    Progress GetProgress();

  private:
    void ThreadMain(PcmFormat in, Mode mode);
    int64_t BytesToUs(int64_t bytes) const;

    // A QThread, not a std::thread: the sound device's QAudioSink runs timers, which need the
    // event dispatcher Qt gives only to threads it started.
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_quit = false;
    bool m_running = false;
    bool m_abort = false;
    bool m_soundOn = false;
    // Start-up hand-over.
    bool m_started = false;
    bool m_startOk = false;
    PcmFormat m_device;

    // The ring (bytes of the device format).
    std::vector<char> m_ring;
    size_t m_head = 0, m_size = 0;
    uint64_t m_resetGen = 0;

    // Progress since the last reset.
    int64_t m_pushedBytes = 0;
    int64_t m_playedUs = 0;
    int64_t m_deviceBytes = 0;
    uint64_t m_progressGen = 0;  // m_resetGen the figures belong to
    std::chrono::steady_clock::time_point m_progressAt{};
    bool m_progressRunning = false;
};

}  // namespace zv::preview

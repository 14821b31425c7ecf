// The preview's renderer filters in small graphs fed by the push source: pictures shown at
// their times, the pause cue, flushes and stops that release a waiting renderer, and the
// silent audio output as the graph's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "media/graph.h"
#include "media/guids.h"
#include "preview/audiorenderer.h"
#include "preview/videorenderer.h"
#include "support/push_source.h"
#include "support/timeout.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using zv::preview::CAudioRenderer;
using zv::preview::CVideoRenderer;
using zv::preview::PresentedFrame;
using zv::test::PushSource;
using zv::test::StreamSpec;

namespace {

IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    for (auto& p : pins) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) return p.get();
    }
    return nullptr;
}

double Seconds(REFERENCE_TIME t) {
    return double(t) / UNITS;
}

// A push source feeding one renderer in a graph of its own.
struct Chain {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IBaseFilter> source, renderer;
    PushSource* push = nullptr;

    Chain(const StreamSpec& stream, ComPtr<IBaseFilter> r) : renderer(std::move(r)) {
        EXPECT_EQ(CreateFilterGraph(graph.put()), S_OK);
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEventEx>();
        seeking = graph.as<IMediaSeeking>();
        source = PushSource::Create({stream}, &push);
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(renderer.get(), L"Renderer");
        EXPECT_EQ(graph->ConnectDirect(FirstPin(source.get(), PINDIR_OUTPUT),
                                       FirstPin(renderer.get(), PINDIR_INPUT), nullptr),
                  S_OK);
    }
    ~Chain() {
        if (control) control->Stop();
    }
    // Waits for the graph's EC_COMPLETE; false on time-out.
    bool WaitComplete(std::chrono::milliseconds limit) {
        LONG code = 0;
        return events->WaitForCompletion(LONG(limit.count()), &code) == S_OK && code == EC_COMPLETE;
    }
    double Position() {
        LONGLONG pos = 0;
        seeking->GetCurrentPosition(&pos);
        return Seconds(pos);
    }
};

struct FrameLog {
    std::mutex mu;
    std::vector<PresentedFrame> frames;
    void Attach(CVideoRenderer* r) {
        r->SetFrameObserver([this](const PresentedFrame& f) {
            std::lock_guard lk(mu);
            frames.push_back(f);
        });
    }
    size_t Count() {
        std::lock_guard lk(mu);
        return frames.size();
    }
    std::vector<PresentedFrame> Copy() {
        std::lock_guard lk(mu);
        return frames;
    }
};

StreamSpec VideoStream(int count, REFERENCE_TIME frame = 40 * MILLISECONDS) {
    StreamSpec s;
    s.kind = StreamSpec::Video;
    s.width = 64;
    s.height = 48;
    s.duration = frame;
    s.sampleCount = count;
    return s;
}

StreamSpec AudioStream(double seconds) {
    StreamSpec s;
    s.kind = StreamSpec::Audio;
    s.sampleRate = 48000;
    s.channels = 2;
    s.framesPerSample = 480;  // 10 ms
    s.duration = 10 * MILLISECONDS;
    s.sampleCount = int(seconds * 100);
    return s;
}

ComPtr<IBaseFilter> NewVideoRenderer(CVideoRenderer** self) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(zv::preview::CreateVideoRenderer(f.put(), self), S_OK);
    return f;
}

ComPtr<IBaseFilter> NewSilentAudioRenderer(CAudioRenderer** self) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(zv::preview::CreateAudioRenderer(f.put(), self, CAudioRenderer::Mode::Silent), S_OK);
    return f;
}

}  // namespace

// ---- Video renderer --------------------------------------------------------------------------

TEST(VideoRenderer, ShowsEveryPictureAtItsTimeAndCompletesAfterTheLast) {
    CVideoRenderer* r = nullptr;
    Chain c(VideoStream(25), NewVideoRenderer(&r));
    FrameLog log;
    log.Attach(r);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    ASSERT_TRUE(c.WaitComplete(5s));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const auto frames = log.Copy();
    ASSERT_EQ(frames.size(), 25u);
    std::vector<REFERENCE_TIME> late;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].start, REFERENCE_TIME(i) * 40 * MILLISECONDS);
        // Never before its time; a picture's own lateness may include a moment the scheduler
        // took the thread away (tests run side by side), so only a gross one fails here.
        EXPECT_GE(frames[i].shownAt, frames[i].start);
        EXPECT_LT(frames[i].shownAt - frames[i].start, 250 * MILLISECONDS);
        late.push_back(frames[i].shownAt - frames[i].start);
        EXPECT_EQ(frames[i].image.size(), QSize(64, 48));
        EXPECT_EQ(frames[i].image.format(), QImage::Format_RGB32);
    }
    // A clock or wait that is off shows in the typical picture: at most a few milliseconds late.
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    EXPECT_LT(late[late.size() / 2], 30 * MILLISECONDS);
    // The end comes once the last picture (0.96 .. 1.0 s) has had its time.
    EXPECT_GE(wall, 0.98);
    EXPECT_EQ(r->FramesDropped(), 0);
    QImage shot;
    EXPECT_EQ(r->GetCurrentImage(&shot), S_OK);
    EXPECT_EQ(shot, frames.back().image);
}

TEST(VideoRenderer, PauseShowsTheFirstPictureAtOnceThenHoldsUntilRun) {
    CVideoRenderer* r = nullptr;
    Chain c(VideoStream(50), NewVideoRenderer(&r));
    FrameLog log;
    log.Attach(r);
    QImage none;
    EXPECT_EQ(r->GetCurrentImage(&none), E_UNEXPECTED);

    c.control->Pause();
    OAFilterState fs = State_Stopped;
    // The paused graph is in transition until the cue picture arrived.
    EXPECT_EQ(c.control->GetState(2000, &fs), S_OK);
    EXPECT_EQ(fs, State_Paused);
    ASSERT_TRUE(zv::test::WaitUntil([&] { return log.Count() == 1; }, 2s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Copy()[0].paused);
    EXPECT_EQ(log.Copy()[0].start, 0);

    c.control->Run();
    ASSERT_TRUE(zv::test::WaitUntil([&] { return log.Count() >= 10; }, 3s));
    // The cue picture is not shown twice.
    const auto frames = log.Copy();
    EXPECT_EQ(frames[1].start, 40 * MILLISECONDS);
}

TEST(VideoRenderer, PausingWhileRunningKeepsThePictureOnShow) {
    CVideoRenderer* r = nullptr;
    Chain c(VideoStream(100), NewVideoRenderer(&r));
    FrameLog log;
    log.Attach(r);
    c.control->Run();
    ASSERT_TRUE(zv::test::WaitUntil([&] { return log.Count() >= 10; }, 3s));
    c.control->Pause();
    const size_t atPause = log.Count();
    const double posAtPause = c.Position();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(log.Count(), atPause + 1);  // at most the one under way
    EXPECT_NEAR(c.Position(), posAtPause, 0.001);
    c.control->Run();
    ASSERT_TRUE(zv::test::WaitUntil([&] { return log.Count() >= atPause + 5; }, 3s));
    // Playing on resumes from the paused time rather than jumping the pause.
    const auto frames = log.Copy();
    EXPECT_LT(Seconds(frames[atPause + 4].start), posAtPause + 0.5);
}

TEST(VideoRenderer, SeekAndStopReleaseAPictureWaitingForItsTime) {
    StreamSpec stream = VideoStream(10);
    stream.startTime = 30 * UNITS;  // the first picture is due in 30 s
    CVideoRenderer* r = nullptr;
    Chain c(stream, NewVideoRenderer(&r));
    FrameLog log;
    log.Attach(r);
    c.control->Run();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    zv::test::WithDeadline("seek", [&] {
        LONGLONG pos = 0;
        return c.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0);
    });
    zv::test::WithDeadline("stop", [&] { return c.control->Stop(); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(VideoRenderer, RefusesWhatItCannotShow) {
    CVideoRenderer* r = nullptr;
    ComPtr<IBaseFilter> f = NewVideoRenderer(&r);
    IPin* in = FirstPin(f.get(), PINDIR_INPUT);
    struct Case {
        const char* what;
        CMediaType mt;
        bool accepted;
    };
    CMediaType yv12 = zv::test::MakeVideoType(720, 480, 400000);
    CMediaType i420 = yv12;
    i420.subtype = MEDIASUBTYPE_I420;
    CMediaType odd = zv::test::MakeVideoType(721, 480, 400000);
    CMediaType audio = zv::test::MakeAudioType(48000, 2);
    CMediaType noFormat = yv12;
    noFormat.ResetFormatBuffer();
    CMediaType zeroHeight = yv12;
    zeroHeight.VideoHeader()->biHeight = 0;
    const Case cases[] = {
        {"YV12", yv12, true},    {"I420", i420, true},           {"odd width", odd, false},
        {"audio", audio, false}, {"no format", noFormat, false}, {"zero height", zeroHeight, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(in->QueryAccept(&c.mt) == S_OK, c.accepted);
    }
}

// ---- Audio renderer --------------------------------------------------------------------------

TEST(AudioRenderer, IsTheGraphClockAndSilentWhenAsked) {
    CAudioRenderer* r = nullptr;
    Chain c(AudioStream(1), NewSilentAudioRenderer(&r));
    c.control->Pause();
    ComPtr<IReferenceClock> graphClock, ours;
    c.graph.as<IMediaFilter>()->GetSyncSource(graphClock.put());
    ours = c.renderer.as<IReferenceClock>();
    ASSERT_TRUE(ours);
    EXPECT_EQ(graphClock.get(), ours.get());
    EXPECT_FALSE(r->SoundOn());
}

// The silent output plays at the steady clock's pace, fed or starved; the clock (and so the
// graph's position) advances 5 s in 5 s either way.
TEST(AudioRenderer, SilentClockKeepsRealTime) {
    struct Case {
        const char* what;
        double audioSeconds;
    };
    for (const Case& k : {Case{"fed all along", 8.0}, Case{"starved after 1 s", 1.0}}) {
        SCOPED_TRACE(k.what);
        CAudioRenderer* r = nullptr;
        Chain c(AudioStream(k.audioSeconds), NewSilentAudioRenderer(&r));
        c.control->Run();
        std::this_thread::sleep_for(300ms);
        ComPtr<IReferenceClock> clock = c.renderer.as<IReferenceClock>();
        REFERENCE_TIME c0 = 0, c1 = 0, p0 = 0, p1 = 0;
        const double pos0 = c.Position();
        clock->GetTime(&c0);
        ASSERT_TRUE(r->PlayedStreamTime(&p0));
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);
        clock->GetTime(&c1);
        r->PlayedStreamTime(&p1);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_NEAR(Seconds(c1 - c0), wall, 0.02 * wall);
        if (k.audioSeconds > 6) {
            // The position (which stops at the end of the stream) and the sound itself moved
            // at real speed.
            EXPECT_NEAR(c.Position() - pos0, wall, 0.02 * wall);
            EXPECT_NEAR(Seconds(p1 - p0), wall, 0.02 * wall);
        }
    }
}

TEST(AudioRenderer, CompletesOnceTheSoundHasPlayed) {
    CAudioRenderer* r = nullptr;
    Chain c(AudioStream(1), NewSilentAudioRenderer(&r));
    const auto t0 = std::chrono::steady_clock::now();
    c.control->Run();
    ASSERT_TRUE(c.WaitComplete(5s));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(wall, 0.95);
    EXPECT_LT(wall, 2.0);
}

TEST(AudioRenderer, SeekWhileRunningRestartsTheSoundAtTheNewPlace) {
    CAudioRenderer* r = nullptr;
    Chain c(AudioStream(20), NewSilentAudioRenderer(&r));
    c.control->Run();
    std::this_thread::sleep_for(500ms);
    LONGLONG pos = 10 * UNITS;
    zv::test::WithDeadline("seek", [&] {
        return c.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0);
    });
    std::this_thread::sleep_for(500ms);
    // The stream time restarts at the seek; the position counts from 10 s.
    EXPECT_NEAR(c.Position(), 10.5, 0.1);
    REFERENCE_TIME played = 0;
    ASSERT_TRUE(r->PlayedStreamTime(&played));
    EXPECT_NEAR(Seconds(played), 0.5, 0.15);
    zv::test::WithDeadline("stop", [&] { return c.control->Stop(); });
}

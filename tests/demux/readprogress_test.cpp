// The subpicture pin's read progress: a downstream pin that takes IStreamReadProgress hears how
// far the multiplex has been read, never ahead of a subpicture unit still to come, also when the
// title has none (then with kNoSamples), while the reader waits for room (kReaderHeld) and
// afresh after a seek.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "demux/mpegsplitter.h"
#include "discs.h"
#include "filters.h"

using namespace zvtest;
using namespace std::chrono_literals;

namespace {

struct Event {
    enum Kind { Sample, Report, Flush } kind;
    REFERENCE_TIME t = INVALID_TIME;
    DWORD flags = 0;
};

// Three input pins; pin 2 takes IStreamReadProgress and logs samples and reports in their
// order; pin 0 can hold the video back (until released or flushed).
class ProgressSink final : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("7F3E9B12-64C0-4A8D-9E5B-2C81D0F4A6E3");

    explicit ProgressSink(HRESULT* phr) : CBaseFilter("ProgressSink", nullptr, &lock_, clsid, phr) {
        for (int i = 0; i < 3; ++i)
            pins_.push_back(std::make_unique<Pin>(this, i, phr));
    }
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override { return n >= 0 && n < 3 ? pins_[size_t(n)].get() : nullptr; }
    IPin* In(int n) { return pins_.at(size_t(n)).get(); }

    std::vector<Event> Events() {
        std::lock_guard lk(mu_);
        return events_;
    }
    bool Reporting() {
        std::lock_guard lk(mu_);
        return reporting_;
    }
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::seconds limit = 20s) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return pred(events_, ended_); });
    }
    void HoldVideo(bool hold) {
        std::lock_guard lk(mu_);
        holdVideo_ = hold;
        cv_.notify_all();
    }

  private:
    class Pin final : public CBaseInputPin, public IStreamReadProgress {
      public:
        Pin(ProgressSink* f, int i, HRESULT* phr)
            : CBaseInputPin("ProgressSink pin", f, &f->lock_, phr,
                            (L"In" + std::to_wstring(i)).c_str()),
              sink_(f),
              index_(i) {}
        DECLARE_IUNKNOWN
        HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
            if (riid == IStreamReadProgress::iid && index_ == 2)
                return GetInterface(static_cast<IStreamReadProgress*>(this), ppv);
            return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
        }
        HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt ? S_OK : E_POINTER; }
        HRESULT GetMediaType(int i, CMediaType*) override {
            return i < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        HRESULT Receive(IMediaSample* s) override {
            HRESULT hr = CBaseInputPin::Receive(s);
            if (hr != S_OK) return hr;
            std::unique_lock lk(sink_->mu_);
            if (index_ == 0) {
                sink_->cv_.wait(lk, [&] { return !sink_->holdVideo_ || IsFlushing(); });
                return IsFlushing() ? S_FALSE : S_OK;
            }
            REFERENCE_TIME a = INVALID_TIME, b = 0;
            if (index_ == 2 && SUCCEEDED(s->GetTime(&a, &b))) sink_->Log({Event::Sample, a, 0});
            return S_OK;
        }
        HRESULT EndOfStream() override {
            std::lock_guard lk(sink_->mu_);
            if (index_ == 2) sink_->ended_ = true;
            sink_->cv_.notify_all();
            return S_OK;
        }
        HRESULT BeginFlush() override {
            const HRESULT hr = CBaseInputPin::BeginFlush();
            std::lock_guard lk(sink_->mu_);
            if (index_ == 2) {
                sink_->Log({Event::Flush, INVALID_TIME, 0});
                sink_->ended_ = false;
            }
            sink_->cv_.notify_all();
            return hr;
        }
        HRESULT SetReporting(BOOL on) override {
            std::lock_guard lk(sink_->mu_);
            sink_->reporting_ = on != FALSE_;
            return S_OK;
        }
        HRESULT ReadUpTo(REFERENCE_TIME rt, DWORD flags) override {
            if (IsFlushing()) return S_FALSE;
            std::lock_guard lk(sink_->mu_);
            sink_->Log({Event::Report, rt, flags});
            return S_OK;
        }

      private:
        ProgressSink* sink_;
        int index_;
    };

    void Log(Event e) {
        events_.push_back(e);
        cv_.notify_all();
    }

    CCritSec lock_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Pin>> pins_;
    std::vector<Event> events_;
    bool reporting_ = false, ended_ = false, holdVideo_ = false;
};

struct ProgressRig {
    explicit ProgressRig(const char* name) : disc(name) {
        if (!disc.ok()) return;
        rig = std::make_unique<Rig>(MakeTitleReader(disc, 0), &disc.title(0));
        HRESULT hr = S_OK;
        sinkF = MakeComObject<IBaseFilter, ProgressSink>(&hr);
        sink = static_cast<ProgressSink*>(sinkF.get());
        rig->SetSink(sinkF.get());
        for (int k = 0; k < rig->Outputs(); ++k)
            EXPECT_EQ(rig->Connect(k, sink->In(k)), S_OK);
    }
    Disc disc;
    ComPtr<IBaseFilter> sinkF;
    ProgressSink* sink = nullptr;
    std::unique_ptr<Rig> rig;
};

REFERENCE_TIME LastReport(const std::vector<Event>& ev) {
    for (auto it = ev.rbegin(); it != ev.rend() && it->kind != Event::Flush; ++it)
        if (it->kind == Event::Report) return it->t;
    return INVALID_TIME;
}

// The end of stream and a report from the last packs (which may follow it), since the last
// flush.
auto EndedAndReadTo(REFERENCE_TIME t) {
    return [t](const std::vector<Event>& ev, bool ended) { return ended && LastReport(ev) > t; };
}

}  // namespace

// Through a whole title: reports never go back, never pass a subpicture unit that has not been
// delivered yet, and reach the title's end; the pin says at connection that it reports. A title
// without subpictures reports with kNoSamples.
TEST(SplitterReadProgress, FollowsTheMultiplex) {
    ZV_REQUIRE_DISCS();
    struct Case {
        const char* disc;
        size_t units;
        REFERENCE_TIME length;
    } cases[] = {{"pal", 2, 150000000}, {"ntsc", 0, 200000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        ProgressRig r(c.disc);
        ASSERT_TRUE(r.rig);
        EXPECT_TRUE(r.sink->Reporting());
        r.rig->Run();
        ASSERT_TRUE(r.sink->WaitFor(EndedAndReadTo(c.length - 10000000)));
        r.rig->Stop();
        const std::vector<Event> ev = r.sink->Events();

        size_t units = 0, reports = 0;
        REFERENCE_TIME last = INVALID_TIME;
        for (const Event& e : ev) {
            if (e.kind == Event::Sample) {
                ++units;
                EXPECT_LE(last, e.t) << "a report passed a unit still to come";
            } else if (e.kind == Event::Report) {
                ++reports;
                EXPECT_GE(e.t, last);
                last = e.t;
                EXPECT_EQ((e.flags & IStreamReadProgress::kNoSamples) != 0, c.units == 0);
            }
        }
        EXPECT_EQ(units, c.units);
        EXPECT_GT(reports, 1u);
    }
    // Disconnecting ends the reporting.
    ProgressRig r("pal");
    ASSERT_TRUE(r.rig);
    r.rig->Out(2)->Disconnect();
    r.sink->In(2)->Disconnect();
    EXPECT_FALSE(r.sink->Reporting());
}

// Pictures held back fill the queues: the reader stops and says so (kReaderHeld). A seek
// flushes; reports then start over in the new segment's time.
TEST(SplitterReadProgress, ReaderHeldAndSeek) {
    ZV_REQUIRE_DISCS();
    ProgressRig r("pal");
    ASSERT_TRUE(r.rig);
    r.sink->HoldVideo(true);
    r.rig->Run();
    auto held = [](const std::vector<Event>& ev, bool) {
        for (const Event& e : ev)
            if (e.kind == Event::Report && (e.flags & IStreamReadProgress::kReaderHeld))
                return true;
        return false;
    };
    ASSERT_TRUE(r.sink->WaitFor(held));
    r.sink->HoldVideo(false);
    ASSERT_TRUE(r.sink->WaitFor(EndedAndReadTo(140000000)));

    // From 5 s the segment's time runs to 10 s.
    LONGLONG pos = 50000000;
    ASSERT_EQ(r.rig->as<IMediaSeeking>()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning,
                                                       nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_TRUE(r.sink->WaitFor(EndedAndReadTo(90000000)));
    r.rig->Stop();

    const std::vector<Event> ev = r.sink->Events();
    size_t flush = 0;  // the seek's (the stop flushes too, at the end)
    while (flush < ev.size() && ev[flush].kind != Event::Flush)
        ++flush;
    ASSERT_LT(flush, ev.size());
    REFERENCE_TIME prev = INVALID_TIME;
    for (size_t i = flush; i < ev.size(); ++i) {
        if (ev[i].kind != Event::Report) continue;
        EXPECT_LT(ev[i].t, 101000000) << "a report from before the seek";
        EXPECT_GE(ev[i].t, prev);
        prev = ev[i].t;
    }
}

// The video decoder's wait for subpictures, fed by hand with the PAL disc's packets: a picture
// goes once the subpicture stream has been read past its time (or has ended, or carries
// nothing), a subpicture unit that comes late is still drawn, and a full hold gives way to a
// flush, a stop and a reader that waits for room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoders/decoderfilters.h"
#include "decoders/mpegvideofilter.h"
#include "framesink.h"
#include "media/graph.h"
#include "support/timeout.h"
#include "titlegraph.h"
#include "titlesource.h"

namespace zv {
namespace {

using test::PesPacket;
using test::PinOf;
using test::ReceivedSample;
using test::StreamKind;

constexpr REFERENCE_TIME kSecond = 10000000;

// A source whose "Video" and "Subpicture" pins deliver what the test hands them, on the
// test's threads, as the splitter's delivery threads would.
class Feeder final : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("B5C2E0A7-3D41-4C7E-8F19-6A2D0E9B4C31");

    class Pin final : public CBaseOutputPin {
      public:
        Pin(Feeder* f, CMediaType mt, LPCWSTR name, bool reports, HRESULT* phr)
            : CBaseOutputPin("Feeder pin", f, &f->lock_, phr, name),
              mt_(std::move(mt)),
              reports_(reports) {}
        HRESULT CheckMediaType(const CMediaType* pmt) override {
            return pmt && *pmt == mt_ ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int i, CMediaType* pmt) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *pmt = mt_;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            p->cBuffers = 2;
            p->cbBuffer = 1 << 20;
            p->cbAlign = 1;
            ALLOCATOR_PROPERTIES got;
            return a->SetProperties(p, &got);
        }
        // Says it reports how far it has read, as the splitter's subpicture pin does.
        HRESULT CompleteConnect(IPin* in) override {
            HRESULT hr = CBaseOutputPin::CompleteConnect(in);
            if (SUCCEEDED(hr) && reports_) {
                progress = QueryAs<IStreamReadProgress>(in);
                if (progress) progress->SetReporting(TRUE_);
            }
            return hr;
        }
        HRESULT Send(const PesPacket& pk) {
            IMediaSample* s = nullptr;
            HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            ComPtr<IMediaSample> keep;
            keep.attach(s);
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::copy(pk.payload.begin(), pk.payload.end(), p);
            s->SetActualDataLength(LONG(pk.payload.size()));
            REFERENCE_TIME a = pk.start, b = pk.start + 1;
            if (pk.start != INVALID_TIME)
                s->SetTime(&a, &b);
            else
                s->SetTime(nullptr, nullptr);
            return Deliver(s);
        }
        ComPtr<IStreamReadProgress> progress;

      private:
        CMediaType mt_;
        bool reports_;
    };

    Feeder(const CMediaType& video, const CMediaType& sub, bool reports, HRESULT* phr)
        : CBaseFilter("Feeder", nullptr, &lock_, clsid, phr),
          video_(std::make_unique<Pin>(this, video, L"Video", false, phr)),
          sub_(std::make_unique<Pin>(this, sub, L"Subpicture", reports, phr)) {}
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        return n == 0 ? video_.get() : n == 1 ? sub_.get() : nullptr;
    }
    Pin* video() { return video_.get(); }
    Pin* sub() { return sub_.get(); }

  private:
    CCritSec lock_;
    std::unique_ptr<Pin> video_, sub_;
};

// The PAL title's video packets and its first subpicture stream ("English subtitle 1" from
// 1.0 s, rows 480..544, x 80..640), read once.
struct PalPackets {
    std::vector<PesPacket> video, subs;
    CMediaType videoType, subType;
    bool ok = false;
};
const PalPackets& Pal() {
    static const PalPackets p = [] {
        PalPackets r;
        const std::string disc = test::DiscPath("pal");
        if (disc.empty()) return r;
        auto tf = test::ExtractTitle(disc, 1);
        if (!tf) return r;
        r.video = test::ReadStream(tf->path, StreamKind::Video, 0xE0, &r.videoType);
        r.subs = test::ReadStream(tf->path, StreamKind::Subpicture, 0x20, &r.subType);
        r.ok = !r.video.empty() && !r.subs.empty();
        return r;
    }();
    return p;
}

struct Picture {
    REFERENCE_TIME start = 0;
    std::vector<uint8_t> area;  // the subtitle's rows
};

// Feeder -> video decoder -> frame sink, paused (data flow at once).
struct FedDecoder {
    explicit FedDecoder(bool reports = true) {
        const PalPackets& pal = Pal();
        HRESULT hr = S_OK;
        feederF = MakeComObject<IBaseFilter, Feeder>(pal.videoType, pal.subType, reports, &hr);
        feeder = static_cast<Feeder*>(feederF.get());
        EXPECT_EQ(CreateMpegVideoDecoder(vdec.put()), S_OK);
        sinkF = test::FrameSink::Create(1, &sink);
        EXPECT_EQ(CreateFilterGraph(graph.put()), S_OK);
        graph->AddFilter(feederF.get(), L"Feeder");
        graph->AddFilter(vdec.get(), L"VideoDecoder");
        graph->AddFilter(sinkF.get(), L"Sink");
        EXPECT_EQ(
            graph->ConnectDirect(feeder->video(), PinOf(vdec.get(), PINDIR_INPUT, 0), nullptr),
            S_OK);
        EXPECT_EQ(graph->ConnectDirect(feeder->sub(), PinOf(vdec.get(), PINDIR_INPUT, 1), nullptr),
                  S_OK);
        EXPECT_EQ(graph->ConnectDirect(PinOf(vdec.get(), PINDIR_OUTPUT, 0), sink->In(0), nullptr),
                  S_OK);
        EXPECT_EQ(reports, feeder->sub()->progress != nullptr);
        sink->SetCallback([this](const ReceivedSample& s) {
            if (s.size < size_t(720) * 576 * 3 / 2) return;
            Picture p;
            p.start = s.start;
            for (int y = 480; y < 544; ++y)
                p.area.insert(p.area.end(), s.data + size_t(y) * 720 + 80,
                              s.data + size_t(y) * 720 + 640);
            std::lock_guard lock(mu);
            pictures.push_back(std::move(p));
        });
        control = graph.as<IMediaControl>();
        EXPECT_EQ(control->Pause(), S_OK);
    }
    ~FedDecoder() { control->Stop(); }

    // Sends the video packets that start before `until` (from packet `from`); the index after.
    size_t SendVideo(REFERENCE_TIME until, size_t from = 0) {
        const auto& v = Pal().video;
        size_t i = from;
        for (; i < v.size() && (v[i].start == INVALID_TIME || v[i].start < until); ++i)
            EXPECT_EQ(feeder->video()->Send(v[i]), S_OK) << i;
        return i;
    }
    void ReadUpTo(REFERENCE_TIME t, DWORD flags = 0) {
        ASSERT_EQ(feeder->sub()->progress->ReadUpTo(t, flags), S_OK);
    }
    std::vector<Picture> Pictures() {
        std::lock_guard lock(mu);
        return pictures;
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> feederF, vdec, sinkF;
    Feeder* feeder = nullptr;
    test::FrameSink* sink = nullptr;
    std::mutex mu;
    std::vector<Picture> pictures;
};

#define REQUIRE_PAL() \
    if (!Pal().ok)    \
    GTEST_SKIP() << "test disc pal missing: run scripts/make-test-dvds and set ZV_DISCS_DIR"

// Nothing decoded is held when there is nothing to wait for; while subpictures may still come,
// everything is, however far the video runs ahead (here 2.4 s, within the hold's bound).
TEST(DecoderSubpictureWait, HoldsOnlyWhileSubpicturesMayCome) {
    REQUIRE_PAL();
    struct Case {
        const char* what;
        bool reports;
        void (*before)(FedDecoder&);
        bool held;
    } cases[] = {
        {"reporting, nothing read yet", true, [](FedDecoder&) {}, true},
        {"upstream that does not report", false, [](FedDecoder&) {}, false},
        {"entry without subpictures (none chosen)", true,
         [](FedDecoder& d) { d.ReadUpTo(0, IStreamReadProgress::kNoSamples); }, false},
        {"subpicture stream ended", true,
         [](FedDecoder& d) { EXPECT_EQ(d.feeder->sub()->DeliverEndOfStream(), S_OK); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FedDecoder d(c.reports);
        c.before(d);
        d.SendVideo(24 * kSecond / 10);
        const size_t n = d.Pictures().size();
        if (c.held)
            EXPECT_EQ(n, 0u);
        else
            EXPECT_GT(n, 50u);
    }
}

// A subpicture unit that arrives after 2.4 s of video is drawn into every picture from its
// start: the pictures wait for the reading time, not for a lead of the video input. Pictures
// go exactly up to the reported time.
TEST(DecoderSubpictureWait, ALateSubpictureIsStillDrawn) {
    REQUIRE_PAL();
    // The pictures without any subpicture, for comparison.
    std::map<REFERENCE_TIME, std::vector<uint8_t>> plain;
    {
        FedDecoder d;
        d.ReadUpTo(0, IStreamReadProgress::kNoSamples);
        d.SendVideo(3 * kSecond);
        for (Picture& p : d.Pictures())
            plain[p.start] = std::move(p.area);
    }
    ASSERT_GT(plain.size(), 60u);

    FedDecoder d;
    const size_t next = d.SendVideo(24 * kSecond / 10);
    EXPECT_TRUE(d.Pictures().empty());
    const PesPacket& unit = Pal().subs.front();
    ASSERT_NEAR(double(unit.start) / kSecond, 1.0, 0.05);
    EXPECT_EQ(d.feeder->sub()->Send(unit), S_OK);
    d.ReadUpTo(2 * kSecond);
    d.SendVideo(25 * kSecond / 10, next);

    const std::vector<Picture> got = d.Pictures();
    size_t expected = 0;
    for (const auto& [t, area] : plain)
        expected += t < 2 * kSecond;
    EXPECT_EQ(got.size(), expected);
    for (const Picture& p : got) {
        EXPECT_LT(p.start, 2 * kSecond);
        auto it = plain.find(p.start);
        ASSERT_NE(it, plain.end());
        const bool drawn = p.area != it->second;
        EXPECT_EQ(drawn, p.start >= unit.start) << double(p.start) / kSecond << " s";
    }
}

// With more pictures held than the bound, the video thread waits; a reader that can go no
// further, a flush and a stop each end that wait, so nothing deadlocks.
TEST(DecoderSubpictureWait, AFullHoldGivesWay) {
    REQUIRE_PAL();
    enum Action { ReaderHeld, Flush, Stop };
    for (Action a : {ReaderHeld, Flush, Stop}) {
        SCOPED_TRACE(a);
        FedDecoder d;
        std::atomic<size_t> sent{0};
        std::thread feeding([&] {
            const auto& v = Pal().video;
            for (size_t i = 0; i < v.size() && v[i].start < 6 * kSecond; ++i) {
                if (d.feeder->video()->Send(v[i]) != S_OK) break;
                ++sent;
            }
        });
        switch (a) {
            case ReaderHeld:
                d.ReadUpTo(0, IStreamReadProgress::kReaderHeld);
                break;
            case Flush:
            case Stop: {
                // Most likely once the thread waits with a full hold; earlier is as good a
                // test of the refusal that follows.
                for (size_t last = SIZE_MAX; sent != last;) {
                    last = sent;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (a == Flush)
                    d.feeder->video()->DeliverBeginFlush();
                else
                    d.control->Stop();
                break;
            }
        }
        test::WithDeadline("feeding thread", [&] {
            feeding.join();
            return 0;
        });
        if (a == Flush) d.feeder->video()->DeliverEndFlush();
        if (a == ReaderHeld) {
            // All but the bound's worth went, oldest first.
            const std::vector<Picture> got = d.Pictures();
            EXPECT_GE(got.size(), 150u - CMpegVideoDecoderFilter::kMaxHeldPictures - 4);
            for (size_t i = 1; i < got.size(); ++i)
                EXPECT_GT(got[i].start, got[i - 1].start);
        }
    }
}

}  // namespace
}  // namespace zv

// Filters around the splitter in the tests: a source whose output pin hands out a test pull
// reader, and a sink that keeps every payload byte it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "demux/mpegsplitter.h"
#include "media/filter.h"
#include "testreader.h"

namespace zvtest {

// Source filter with one output pin that offers only MEDIATYPE_Stream and, when asked for
// IAsyncReader, hands back the test reader itself, so the splitter pulls its bytes straight from
// the reader.
class ReaderSource final : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("9E3A5C1D-6B0F-4E8A-8C52-3D7F21A4B601");

    // lock_ is declared before pin_, so the lock exists before the pin that shares it is built.
    explicit ReaderSource(TestReader* reader, HRESULT* phr)
        : CBaseFilter("ReaderSource", nullptr, &lock_, clsid, phr),
          pin_(std::make_unique<Pin>(this, &lock_, phr, reader)) {}

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    IPin* Output() { return pin_.get(); }

  private:
    class Pin final : public CBasePin {
      public:
        Pin(CBaseFilter* f, CCritSec* lock, HRESULT* phr, TestReader* reader)
            : CBasePin("ReaderSource pin", f, lock, phr, L"Output", PINDIR_OUTPUT),
              reader_(reader) {}
        HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
            // The reader answers for IAsyncReader; any other interface goes to the pin's base, so
            // the splitter's input reaches ReadAt through the reader object.
            if (riid == IAsyncReader::iid) return reader_->QueryInterface(riid, ppv);
            return CBasePin::NonDelegatingQueryInterface(riid, ppv);
        }
        // Any type other than a byte stream is turned down with S_FALSE, so only the splitter's
        // stream input connects.
        HRESULT CheckMediaType(const CMediaType* pmt) override {
            return pmt && pmt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
        }
        // Exactly one type is offered, at index 0; every other index ends the list.
        HRESULT GetMediaType(int i, CMediaType* pmt) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *pmt = CMediaType(MEDIATYPE_Stream);
            return S_OK;
        }
        // An output pin is not sent flushes, so both calls fail with E_UNEXPECTED.
        HRESULT BeginFlush() override { return E_UNEXPECTED; }
        HRESULT EndFlush() override { return E_UNEXPECTED; }

      private:
        ComPtr<TestReader> reader_;
    };

    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

// The raw pointer in *self points into the object the returned ComPtr holds and is only usable
// while that ComPtr lives.
inline ComPtr<IBaseFilter> MakeReaderSource(TestReader* reader, ReaderSource** self) {
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, ReaderSource>(reader, &hr);
    *self = static_cast<ReaderSource*>(f.get());
    return f;
}

// Keeps the payload bytes per pin, and the samples' times and flags, since the last flush.
class PayloadSink final : public CBaseFilter {
  public:
    static inline const CLSID clsid = MakeGuid("2C7F0A91-55D3-4B6E-9A0D-6E1B3F8C7D20");

    // offset and size locate the payload inside the pin's byte vector; after a first sample of
    // 2048 bytes, a second sample has offset 2048.
    struct Sample {
        REFERENCE_TIME start = 0, stop = 0;
        bool timed = false, discontinuity = false, sync = false, preroll = false;
        bool typeChange = false;
        size_t offset = 0, size = 0;  // in the pin's bytes
    };

    // One input pin per index, named In0, In1 and so on; every pin shares the filter's lock.
    PayloadSink(int pins, HRESULT* phr) : CBaseFilter("PayloadSink", nullptr, &lock_, clsid, phr) {
        for (int i = 0; i < pins; ++i)
            pins_.push_back(std::make_unique<Pin>(this, i, phr));
    }

    int GetPinCount() override { return int(pins_.size()); }
    CBasePin* GetPin(int n) override {
        return n >= 0 && n < int(pins_.size()) ? pins_[size_t(n)].get() : nullptr;
    }
    // at() throws for a bad index, where GetPin returns null.
    IPin* In(int n) { return pins_.at(size_t(n)).get(); }

    // The bytes are copied out under mu_, so a test can read them while samples keep arriving.
    std::vector<BYTE> Bytes(int n) {
        std::lock_guard lk(mu_);
        return pins_.at(size_t(n))->bytes;
    }
    std::vector<Sample> Samples(int n) {
        std::lock_guard lk(mu_);
        return pins_.at(size_t(n))->samples;
    }
    bool Ended(int n) {
        std::lock_guard lk(mu_);
        return pins_.at(size_t(n))->eos;
    }
    // Waits until every connected pin has seen end of stream.
    bool WaitAllEnded(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] {
            for (auto& p : pins_)
                if (p->IsConnected() && !p->eos) return false;
            return true;
        });
    }
    // Only one subtype is remembered; a later call replaces it, and the check applies to
    // connections and type changes made after it.
    void Refuse(const GUID& subtype) {
        std::lock_guard lk(mu_);
        refused_ = subtype;
    }
    // The allocator the splitter delivers through on pin n.
    IMemAllocator* Allocator(int n) { return pins_.at(size_t(n))->Allocator(); }
    // Clears the record without a flush, for a test that starts a new run on the same sink.
    void Reset() {
        std::lock_guard lk(mu_);
        for (auto& p : pins_)
            p->bytes.clear(), p->samples.clear(), p->eos = false;
    }

  private:
    class Pin final : public CBaseInputPin {
      public:
        Pin(PayloadSink* f, int i, HRESULT* phr)
            : CBaseInputPin("PayloadSink pin", f, &f->lock_, phr,
                            (L"In" + std::to_wstring(i)).c_str()),
              sink_(f) {}
        // Accepts any type but the refused subtype (a decoder that cannot take a change).
        HRESULT CheckMediaType(const CMediaType* pmt) override {
            std::lock_guard lk(sink_->mu_);
            return pmt && sink_->refused_ && pmt->subtype == *sink_->refused_ ? S_FALSE : S_OK;
        }
        // No types are offered, so a connection takes one of the splitter's proposed types.
        HRESULT GetMediaType(int i, CMediaType*) override {
            return i < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        HRESULT Receive(IMediaSample* s) override {
            // The base call checks the pin's state and any type attached to the sample; when it
            // does not give S_OK, nothing is recorded.
            HRESULT hr = CBaseInputPin::Receive(s);
            if (hr != S_OK) return hr;
            Sample r;
            REFERENCE_TIME a = 0, b = 0;
            // timed stays false when the sample carries no time, and start and stop then keep 0.
            r.timed = SUCCEEDED(s->GetTime(&a, &b));
            r.start = a, r.stop = b;
            r.discontinuity = s->IsDiscontinuity() == S_OK;
            r.sync = s->IsSyncPoint() == S_OK;
            r.preroll = s->IsPreroll() == S_OK;
            AM_MEDIA_TYPE* mt = nullptr;
            // A type on the sample marks a type change; only that fact is kept and the type is
            // freed at once.
            if (s->GetMediaType(&mt) == S_OK && mt) {
                r.typeChange = true;
                DeleteMediaType(mt);
            }
            BYTE* p = nullptr;
            s->GetPointer(&p);
            const LONG n = s->GetActualDataLength();
            // The flushing check and the append happen under the same lock that BeginFlush clears
            // under, so a sample is either dropped or cleared, never half kept.
            std::lock_guard lk(sink_->mu_);
            if (IsFlushing()) return S_FALSE;  // a flush began while this sample came in
            // offset is the byte count before this payload is appended.
            r.offset = bytes.size();
            r.size = size_t(n);
            bytes.insert(bytes.end(), p, p + n);
            samples.push_back(r);
            return S_OK;
        }
        HRESULT EndOfStream() override {
            std::lock_guard lk(sink_->mu_);
            eos = true;
            // Wakes WaitAllEnded so it checks every connected pin again.
            sink_->cv_.notify_all();
            return S_OK;
        }
        // A flush discards what came before, as a decoder does.
        HRESULT BeginFlush() override {
            // The base call sets the flushing state first, so a Receive that takes the lock
            // afterwards drops its sample instead of adding it to the cleared record.
            const HRESULT hr = CBaseInputPin::BeginFlush();
            std::lock_guard lk(sink_->mu_);
            // eos is reset so that after a seek WaitAllEnded waits for the new end of stream.
            eos = false;
            bytes.clear();
            samples.clear();
            return hr;
        }

        // Public so the sink can read them; they are guarded by the sink's mu_, not by the filter
        // lock.
        std::vector<BYTE> bytes;
        std::vector<Sample> samples;
        bool eos = false;

      private:
        PayloadSink* sink_;
    };

    // lock_ serves the base classes' filter state; mu_ and cv_ guard only the recorded data and
    // end-of-stream flags.
    CCritSec lock_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Pin>> pins_;
    std::optional<GUID> refused_;
};

inline ComPtr<IBaseFilter> MakePayloadSink(int pins, PayloadSink** self) {
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, PayloadSink>(pins, &hr);
    *self = static_cast<PayloadSink*>(f.get());
    return f;
}

// Source -> splitter -> a sink filter, driven by hand in the order a graph would use
// (downstream first on the way up, and on the way down).
class Rig {
  public:
    // Builds the source, then the splitter; the title record is given before the source connects
    // to the splitter's input, and the connection's result is kept in connected rather than
    // checked.
    Rig(ComPtr<TestReader> reader, const MyDVDTitleInfo* title) : reader_(std::move(reader)) {
        srcF_ = MakeReaderSource(reader_.get(), &src_);
        CreateMpegSplitter(splitF_.put());
        split_ = static_cast<CMpegSplitterFilter*>(splitF_.get());
        if (title) splitF_.as<IMyMpegSplitter>()->SetTitleInfo(title);
        connected = src_->Output()->Connect(Input(), nullptr);
    }
    // Stops first, then breaks both ends of every splitter link; keep holds the peer pin while it
    // disconnects.
    ~Rig() {
        Stop();
        for (auto& p : pins()) {
            if (IPin* to = p->GetConnected()) {
                ComPtr<IPin> keep(to);
                keep->Disconnect();
            }
            p->Disconnect();
        }
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    HRESULT connected = E_FAIL;

    // The splitter's input is its last pin; with four pins, outputs are 0 to 2 and the input is 3.
    IPin* Input() { return split_->GetPin(split_->GetPinCount() - 1); }
    // An index at or past the input's gives null, so Connect then returns E_INVALIDARG.
    CBasePin* Out(int k) { return k < split_->GetPinCount() - 1 ? split_->GetPin(k) : nullptr; }
    int Outputs() { return split_->GetPinCount() - 1; }
    CMpegSplitterFilter* splitter() { return split_; }
    IBaseFilter* filter() { return splitF_.get(); }
    TestReader* reader() { return reader_.get(); }
    template <class I>
    ComPtr<I> as() {
        return splitF_.as<I>();
    }

    // Output pin k -> input pin `in`.
    HRESULT Connect(int k, IPin* in) {
        CBasePin* out = Out(k);
        return out ? out->Connect(in, nullptr) : E_INVALIDARG;
    }
    // Only the pointer is kept; the caller holds the sink filter itself.
    void SetSink(IBaseFilter* sink) { sink_ = sink; }

    // All three are paused, then run with start time 0, the sink first each time so it is ready
    // before the splitter delivers.
    void Run() {
        if (sink_) sink_->Pause();
        splitF_->Pause();
        srcF_->Pause();
        if (sink_) sink_->Run(0);
        splitF_->Run(0);
        srcF_->Run(0);
    }
    void Pause() {
        if (sink_) sink_->Pause();
        splitF_->Pause();
        srcF_->Pause();
    }
    void Stop() {
        if (sink_) sink_->Stop();
        splitF_->Stop();
        srcF_->Stop();
    }

  private:
    // Includes the input pin as well as every output pin.
    std::vector<CBasePin*> pins() {
        std::vector<CBasePin*> r;
        for (int i = 0; i < split_->GetPinCount(); ++i)
            r.push_back(split_->GetPin(i));
        return r;
    }

    ComPtr<TestReader> reader_;
    ComPtr<IBaseFilter> srcF_;
    ReaderSource* src_ = nullptr;
    ComPtr<IBaseFilter> splitF_;
    CMpegSplitterFilter* split_ = nullptr;
    IBaseFilter* sink_ = nullptr;
};

}  // namespace zvtest

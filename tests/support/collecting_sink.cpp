/*
 * Implements the test sink's input pins and filter. Each pin's Receive, EndOfStream, NewSegment
 * and flush calls become SinkEvent records appended under mu_, and every record notifies cv_ so
 * WaitFor callers and parked Receive threads re-check their conditions. After recording a sample,
 * Receive waits in AfterReceive for the configured delay, blocking or holding; a flush or Inactive
 * (which sets stopping_) releases it. PinEndOfStream marks per-pin end of stream and raises
 * EC_COMPLETE once all connected pins have ended. BeginFlush, Stop and a pause from stopped clear
 * those marks.
 */
#include "support/collecting_sink.h"

#include "support/push_source.h"

namespace zv::test {

// ---- CollectingPin
// ------------------------------------------------------------------------------------

CollectingPin::CollectingPin(CollectingSink* filter, int index, const std::wstring& name,
                             const GUID& majorType, HRESULT* phr)
    : CBaseInputPin("Collecting pin", filter, &filter->lock_, phr, name.c_str()),
      sink_(filter),
      index_(index),
      major_(majorType) {}

// A null major type accepts any media type; otherwise only the major type is compared, so subtype
// and format are not checked here.
HRESULT CollectingPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (major_ == GUID_NULL || pmt->majortype == major_) return S_OK;
    return S_FALSE;
}

HRESULT CollectingPin::GetMediaType(int iPosition, CMediaType* /*pmt*/) {
    // Offers nothing: the upstream pin's types are tried.
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// The base Receive checks state, flushing and type first, and any non-S_OK answer is returned
// without recording. A pin set by SetFailing refuses after that check, so its samples are never
// recorded either.
HRESULT CollectingPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if (sink_->failPin_ == index_) return sink_->failWith_;
    SinkEvent e;
    e.kind = SinkEvent::Sample;
    e.pin = index_;
    // GetTime's own HRESULT is kept, so tests can tell an untimed or start-only sample from a
    // fully timed one.
    e.timeResult = pSample->GetTime(&e.start, &e.stop);
    e.sync = pSample->IsSyncPoint() == S_OK;
    e.discontinuity = pSample->IsDiscontinuity() == S_OK;
    e.preroll = pSample->IsPreroll() == S_OK;
    e.size = pSample->GetActualDataLength();
    BYTE* p = nullptr;
    // The checksum covers the actual data length, so it matches ExpectedChecksum for the same pin,
    // index and size.
    if (SUCCEEDED(pSample->GetPointer(&p)) && p) e.checksum = Checksum(p, e.size);
    AM_MEDIA_TYPE* mt = nullptr;
    // Only S_OK means a type change is attached; the copy is taken before DeleteMediaType frees
    // the sample's block.
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        e.typeChange = *mt;
        DeleteMediaType(mt);
    }
    // Recorded before AfterReceive, so a test waiting for the sample sees it while Receive is
    // still delayed or blocked.
    sink_->Record(std::move(e));
    sink_->AfterReceive(this, pSample);
    return S_OK;
}

// End of stream is dropped during a flush and refused on a stopped pin; in both cases nothing is
// recorded or counted towards completion.
HRESULT CollectingPin::EndOfStream() {
    if (IsFlushing()) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    SinkEvent e;
    e.kind = SinkEvent::EndOfStream;
    e.pin = index_;
    sink_->Record(std::move(e));
    sink_->PinEndOfStream(index_);
    return S_OK;
}

// Order matters. The base BeginFlush sets the flushing state that AfterReceive's released()
// checks, Wake makes any blocked Receive re-check it, and dropping held samples frees buffers for
// upstream. Clearing this pin's end-of-stream mark lets a later end of stream complete again.
HRESULT CollectingPin::BeginFlush() {
    HRESULT hr = CBaseInputPin::BeginFlush();
    SinkEvent e;
    e.kind = SinkEvent::BeginFlush;
    e.pin = index_;
    sink_->Record(std::move(e));
    sink_->ResetEndOfStream(index_);
    sink_->Wake();
    sink_->ReleaseHeld();
    return hr;
}

// Recorded before the base EndFlush clears the flushing state, so the EndFlush event comes before
// any sample delivered after it.
HRESULT CollectingPin::EndFlush() {
    SinkEvent e;
    e.kind = SinkEvent::EndFlush;
    e.pin = index_;
    sink_->Record(std::move(e));
    return CBaseInputPin::EndFlush();
}

HRESULT CollectingPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    SinkEvent e;
    e.kind = SinkEvent::NewSegment;
    e.pin = index_;
    e.start = tStart;
    e.stop = tStop;
    e.rate = dRate;
    sink_->Record(std::move(e));
    return S_OK;
}

// Clearing stopping_ before the pin becomes active lets AfterReceive wait again in the new run.
HRESULT CollectingPin::Active() {
    {
        std::lock_guard lk(sink_->mu_);
        sink_->stopping_ = false;
    }
    return CBaseInputPin::Active();
}

// Setting stopping_ and notifying frees every thread waiting in AfterReceive or GetState before
// the base Inactive runs; held samples are then dropped.
HRESULT CollectingPin::Inactive() {
    {
        std::lock_guard lk(sink_->mu_);
        sink_->stopping_ = true;
        sink_->cv_.notify_all();
    }
    sink_->ReleaseHeld();
    return CBaseInputPin::Inactive();
}

// ---- CollectingSink
// -----------------------------------------------------------------------------------

ComPtr<IBaseFilter> CollectingSink::Create(std::vector<std::wstring> names, CollectingSink** self,
                                           const GUID& majorType) {
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f =
        MakeComObject<IBaseFilter, CollectingSink>(std::move(names), majorType, &hr);
    // self gets a plain pointer taken from f without another reference, so it stays usable only
    // while the returned ComPtr or another reference keeps the filter alive.
    if (self) *self = f ? static_cast<CollectingSink*>(f.get()) : nullptr;
    return f;
}

CollectingSink::CollectingSink(std::vector<std::wstring> names, const GUID& majorType, HRESULT* phr)
    : CBaseFilter("Collecting sink", nullptr, &lock_, clsid, phr) {
    // An empty list still gives one pin named In0. eos_ is sized to the final pin count so
    // PinEndOfStream can index it by pin number.
    if (names.empty()) names.push_back(L"In0");
    for (size_t i = 0; i < names.size(); ++i)
        pins_.push_back(std::make_unique<CollectingPin>(this, int(i), names[i], majorType, phr));
    eos_.assign(names.size(), false);
}

CollectingSink::~CollectingSink() {
    position_.reset();
    held_.clear();
}

HRESULT CollectingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IAMFilterMiscFlags::iid)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // IMediaSeeking and IMediaPosition come from a CPosPassThru created on first request under the
    // filter lock and bound to pin 0, so seeking calls go to whatever is connected upstream of the
    // first pin.
    if (riid == IMediaSeeking::iid || riid == IMediaPosition::iid) {
        CAutoLock lock(&lock_);
        if (!position_) {
            HRESULT hr = S_OK;
            position_ = std::make_unique<CPosPassThru>("Sink position", GetOwner(), &hr,
                                                       static_cast<IPin*>(pins_[0].get()));
        }
        return position_->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CollectingSink::GetPinCount() {
    return int(pins_.size());
}

CBasePin* CollectingSink::GetPin(int n) {
    if (n < 0 || n >= int(pins_.size())) return nullptr;
    return pins_[size_t(n)].get();
}

// Clears all end-of-stream marks and the completed and cued flags, then notifies so a GetState
// waiting for a cue sees the state has changed.
HRESULT CollectingSink::Stop() {
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard lk(mu_);
    eos_.assign(pins_.size(), false);
    completed_ = false;
    cued_ = false;
    cv_.notify_all();
    return hr;
}

// Only a pause from stopped starts a new run and resets end-of-stream and cue state. Pausing from
// running keeps them, so the sink stays cued if a sample had arrived.
HRESULT CollectingSink::Pause() {
    {
        std::lock_guard lk(mu_);
        if (m_State == State_Stopped) {
            eos_.assign(pins_.size(), false);
            completed_ = false;
            cued_ = false;
        }
    }
    return CBaseFilter::Pause();
}

HRESULT CollectingSink::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    FILTER_STATE st = m_State;
    *State = st;
    // Without cueing, or outside Paused, the state is answered at once. Otherwise the call waits
    // for the first sample (cued_), stopping_ or a state change. For example, dwMSecs 0 with no
    // sample yet answers VFW_S_STATE_INTERMEDIATE immediately.
    if (st != State_Paused || !cueOnPause_) return S_OK;
    std::unique_lock lk(mu_);
    auto ready = [&] { return cued_ || stopping_ || m_State != State_Paused; };
    if (dwMSecs == INFINITE) {
        cv_.wait(lk, ready);
        return S_OK;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(dwMSecs), ready) ? S_OK
                                                                       : VFW_S_STATE_INTERMEDIATE;
}

ULONG CollectingSink::GetMiscFlags() {
    return rendererFlag_ ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0;
}

void CollectingSink::SetDelay(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    delay_ = d;
}

void CollectingSink::SetBlocking(bool on) {
    std::lock_guard lk(mu_);
    blocking_ = on;
    cv_.notify_all();
}

void CollectingSink::SetHolding(bool on) {
    {
        std::lock_guard lk(mu_);
        holding_ = on;
    }
    if (!on) ReleaseHeld();
}

// The swap empties held_ in one step under mu_. The old references are dropped when the local
// vector goes out of scope.
void CollectingSink::ReleaseHeld() {
    std::vector<ComPtr<IMediaSample>> held;
    {
        std::lock_guard lk(mu_);
        held.swap(held_);
    }
    // Released outside the lock: a release wakes an upstream thread in GetBuffer.
}

std::vector<SinkEvent> CollectingSink::Events() {
    std::lock_guard lk(mu_);
    return events_;
}

// A negative pin counts events of that kind from every pin.
size_t CollectingSink::Count(SinkEvent::Kind kind, int pin) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const SinkEvent& e : events_)
        if (e.kind == kind && (pin < 0 || e.pin == pin)) ++n;
    return n;
}

size_t CollectingSink::HeldCount() {
    std::lock_guard lk(mu_);
    return held_.size();
}

int CollectingSink::Receiving() {
    std::lock_guard lk(mu_);
    return receiving_;
}

void CollectingSink::Clear() {
    std::lock_guard lk(mu_);
    events_.clear();
}

// pred runs under mu_ on each wake-up, so it must not call the sink's own locking methods such as
// Events or Count.
bool CollectingSink::WaitFor(const std::function<bool(const std::vector<SinkEvent>&)>& pred,
                             std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
}

bool CollectingSink::WaitForCount(SinkEvent::Kind kind, size_t n, std::chrono::milliseconds timeout,
                                  int pin) {
    return WaitFor(
        [&](const std::vector<SinkEvent>& ev) {
            size_t c = 0;
            for (const SinkEvent& e : ev)
                if (e.kind == kind && (pin < 0 || e.pin == pin)) ++c;
            return c >= n;
        },
        timeout);
}

// A sample cues the sink for GetState and a BeginFlush uncues it; each record wakes waiters in
// WaitFor, GetState and AfterReceive.
void CollectingSink::Record(SinkEvent e) {
    std::lock_guard lk(mu_);
    if (e.kind == SinkEvent::Sample) cued_ = true;
    if (e.kind == SinkEvent::BeginFlush) cued_ = false;
    events_.push_back(std::move(e));
    cv_.notify_all();
}

// receiving_ counts threads inside this wait so tests can see Receive blocked. A flush or stop
// cuts the delay short, then blocking waits until SetBlocking(false) or the same release. A sample
// is held only while holding is on and the pin has not been released.
void CollectingSink::AfterReceive(CollectingPin* pin, IMediaSample* s) {
    std::unique_lock lk(mu_);
    ++receiving_;
    cv_.notify_all();
    auto released = [&] { return pin->IsFlushing() || stopping_; };
    if (delay_.count() > 0) cv_.wait_for(lk, delay_, released);
    cv_.wait(lk, [&] { return !blocking_ || released(); });
    if (holding_ && !released()) held_.emplace_back(s);
    --receiving_;
    cv_.notify_all();
}

void CollectingSink::Wake() {
    std::lock_guard lk(mu_);
    cv_.notify_all();
}

// Unconnected pins are ignored, so a two-pin sink with one connection completes on that pin's end
// of stream alone. completed_ lets EC_COMPLETE go out at most once until reset, and NotifyEvent is
// called outside mu_.
void CollectingSink::PinEndOfStream(int pin) {
    bool send = false;
    {
        std::lock_guard lk(mu_);
        eos_[size_t(pin)] = true;
        bool all = true;
        for (size_t i = 0; i < pins_.size(); ++i)
            if (pins_[i]->IsConnected() && !eos_[i]) all = false;
        if (all && !completed_) {
            completed_ = true;
            send = completeOnEos_;
        }
    }
    if (send) {
        NotifyEvent(EC_COMPLETE, S_OK, 0);
        ++completes_;  // after the graph has it, so that tests can wait on the count
    }
}

// A flush on one pin withdraws its end of stream and re-arms completion for the whole filter.
void CollectingSink::ResetEndOfStream(int pin) {
    std::lock_guard lk(mu_);
    eos_[size_t(pin)] = false;
    completed_ = false;
}

}  // namespace zv::test

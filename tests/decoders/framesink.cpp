/*
 * Implements the test sink filter. Each pin lets the base class vet a sample, copies its fields
 * into a ReceivedSample, and passes it to the filter's callback on the calling thread. Pins count
 * BeginFlush calls and report end of stream to the filter, which raises EC_COMPLETE once every
 * connected pin has ended. The base classes use the filter's CCritSec, while the flush and end
 * bookkeeping sits under its separate std::mutex.
 */
#include "framesink.h"

namespace zv::test {

FrameSinkPin::FrameSinkPin(FrameSink* f, int index, HRESULT* phr)
    : CBaseInputPin("Frame sink pin", f, &f->m_lock, phr, (L"In" + std::to_wstring(index)).c_str()),
      m_sink(f),
      m_index(index) {}

HRESULT FrameSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    // With no accept function set, every non-null type is taken; S_FALSE refuses it.
    if (m_sink->m_accept && !m_sink->m_accept(m_index, *pmt)) return S_FALSE;
    return S_OK;
}

HRESULT FrameSinkPin::Receive(IMediaSample* pSample) {
    // The base check fails while stopped or flushing, so such samples never reach the callback.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    ReceivedSample r;
    r.pin = m_index;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // Points into the sample's own buffer, not a copy.
    r.data = p;
    r.size = size_t(pSample->GetActualDataLength());
    // When the sample has no time, start and stop stay 0.
    r.timed = SUCCEEDED(pSample->GetTime(&r.start, &r.stop));
    r.discontinuity = pSample->IsDiscontinuity() == S_OK;
    r.sync = pSample->IsSyncPoint() == S_OK;
    AM_MEDIA_TYPE* mt = nullptr;
    if (pSample->GetMediaType(&mt) == S_OK && mt) {
        r.typeChange = *mt;
        DeleteMediaType(mt);
    }
    if (m_sink->m_callback) m_sink->m_callback(r);
    return S_OK;
}

HRESULT FrameSinkPin::EndOfStream() {
    // End of stream that arrives during a flush is dropped rather than counted.
    if (IsFlushing()) return S_FALSE;
    m_sink->PinEnded(m_index);
    return S_OK;
}

HRESULT FrameSinkPin::BeginFlush() {
    {
        std::lock_guard lock(m_sink->m_mu);
        // Clearing the ended flag lets a later end of stream count again after the flush.
        ++m_sink->m_flushes[size_t(m_index)];
        m_sink->m_ended[size_t(m_index)] = false;
    }
    return CBaseInputPin::BeginFlush();
}

HRESULT FrameSinkPin::EndFlush() {
    return CBaseInputPin::EndFlush();
}

ComPtr<IBaseFilter> FrameSink::Create(int pins, FrameSink** self) {
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, FrameSink>(pins, &hr);
    if (self) *self = static_cast<FrameSink*>(f.get());
    return f;
}

FrameSink::FrameSink(int pins, HRESULT* phr)
    : CBaseFilter("Frame sink", nullptr, &m_lock, clsid, phr),
      m_ended(size_t(pins), false),
      m_flushes(size_t(pins), 0) {
    for (int i = 0; i < pins; ++i)
        m_pins.push_back(std::make_unique<FrameSinkPin>(this, i, phr));
}

CBasePin* FrameSink::GetPin(int n) {
    // Out-of-range indexes give null.
    return n >= 0 && n < int(m_pins.size()) ? m_pins[size_t(n)].get() : nullptr;
}

int FrameSink::Flushes(int pin) {
    std::lock_guard lock(m_mu);
    return m_flushes.at(size_t(pin));
}

bool FrameSink::Ended(int pin) {
    std::lock_guard lock(m_mu);
    return m_ended.at(size_t(pin));
}

void FrameSink::PinEnded(int pin) {
    bool all = true;
    {
        std::lock_guard lock(m_mu);
        m_ended[size_t(pin)] = true;
        // Unconnected pins never hold back completion.
        for (size_t i = 0; i < m_pins.size(); ++i)
            if (m_pins[i]->IsConnected() && !m_ended[i]) all = false;
    }
    // The event is raised after the mutex is released.
    if (all) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

}  // namespace zv::test

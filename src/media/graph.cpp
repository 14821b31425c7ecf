/*
 * Builds and runs a filter graph: filters are added, named and joined to the graph, and pins are
 * connected either directly or by inserting registered filters, with a Journal used to undo failed
 * attempts. State changes walk the filters from downstream to upstream, after choosing a reference
 * clock, and the graph keeps m_tStart and m_rtPauseStream so that pausing and running resume at
 * the same stream position. Filter events arrive through Notify: EC_COMPLETE is held back until
 * every renderer has finished, and the rest are queued for GetEvent and WaitForCompletion. Seeking
 * calls go to the first seekable filter upstream of each renderer, and the current position is
 * computed from the clock, the last seek base and the rate.
 */
#include "media/graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "media/clock.h"
#include "media/guids.h"
#include "media/log.h"
#include "media/registry.h"

namespace {

// A filter's pins of one direction.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* f, PIN_DIRECTION dir) {
    // pins holds every pin of the filter; out keeps only those whose direction query succeeds and
    // matches. A null filter or a failed EnumPins gives an empty list.
    std::vector<ComPtr<IPin>> pins, out;
    if (!f || FAILED(f->EnumPins(&pins))) return out;
    for (auto& p : pins) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) out.push_back(p);
    }
    return out;
}

// Returns the filter that owns the pin, or an empty pointer for a null pin or a failed
// QueryPinInfo.
ComPtr<IBaseFilter> FilterOf(IPin* pin) {
    PIN_INFO info;
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
    return info.pFilter;
}

// An unconnected pin, or a failed ConnectedTo, leaves the result empty, so callers can test it as
// a bool.
ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin) pin->ConnectedTo(peer.put());
    return peer;
}

// Time a renderer gets between the Run call and stream time 0.
constexpr REFERENCE_TIME kRunLatency = 10 * MILLISECONDS;
// Depths 0 to 5 are allowed, so a Render chain can reach at most six filters below the pin being
// rendered.
constexpr int kMaxRenderDepth = 5;

}  // namespace

// Connections made and filters added by an intelligent connection, undone on failure.
struct CFilterGraph::Journal {
    // Each entry records either a connection (out and in set, added empty) or a filter added to
    // the graph (only added set). Rollback tells the two kinds apart by testing added.
    struct Entry {
        ComPtr<IPin> out, in;       // a connection
        ComPtr<IBaseFilter> added;  // or a filter added to the graph
    };
    std::vector<Entry> entries;
    // The size at a given moment; popping entries until the size returns to a saved mark undoes
    // everything recorded after that point.
    size_t Mark() const { return entries.size(); }
};

CFilterGraph::CFilterGraph(const char* pName, IUnknown* pUnk, HRESULT* /*phr*/)
    : CUnknown(pName, pUnk) {}

// Stops the filters first so that no filter is streaming while its connections are taken apart.
CFilterGraph::~CFilterGraph() {
    StopInternal();
    // Connected pins hold their peers: take every connection apart before letting go.
    std::vector<FilterEntry> filters;
    {
        CAutoLock lock(&m_csGraph);
        // The list is moved out under the lock, and the disconnection happens outside it. The
        // filters are released when this local vector goes out of scope, after the loops below.
        filters.swap(m_filters);
    }
    for (auto& e : filters) {
        std::vector<ComPtr<IPin>> pins;
        e.filter->EnumPins(&pins);
        for (auto& p : pins) {
            // The peer is disconnected as well as the pin, because Disconnect on one pin only
            // breaks that side of the link.
            if (ComPtr<IPin> peer = PeerOf(p.get())) peer->Disconnect();
            p->Disconnect();
        }
    }
    for (auto& e : filters) {
        // Detaching the clock and the graph pointer stops filters from calling into a graph that
        // is being destroyed.
        e.filter->SetSyncSource(nullptr);
        e.filter->JoinFilterGraph(nullptr, nullptr);
    }
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // One object serves every interface. A request for IFilterGraph is answered with the
    // IGraphBuilder pointer.
    if (riid == IGraphBuilder::iid || riid == IFilterGraph::iid)
        return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IMediaControl::iid) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IMediaEventEx::iid || riid == IMediaEvent::iid)
        return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (riid == IMediaSeeking::iid) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IMediaEventSink::iid) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IMediaFilter::iid) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Structure
// ------------------------------------------------------------------------------------

bool CFilterGraph::Contains(IBaseFilter* f) {
    // A linear scan of m_filters. Every caller in this file holds m_csGraph while calling it.
    for (auto& e : m_filters)
        if (e.filter.get() == f) return true;
    return false;
}

bool CFilterGraph::NameInUse(const std::wstring& name) {
    for (auto& e : m_filters)
        if (e.name == name) return true;
    return false;
}

// A filter may be added only once. It gets a unique name in the graph, and it is given the graph's
// clock if one is already chosen.
HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (Contains(pFilter)) return E_INVALIDARG;
    // A null or empty name becomes "Filter".
    std::wstring base = pName && *pName ? pName : L"Filter";
    std::wstring name = base;
    HRESULT result = S_OK;
    // If the name is taken, a four-digit suffix is tried from 1 upward. For example, with
    // "Decoder" and "Decoder 0001" in use, the filter gets "Decoder 0002" and the call returns
    // VFW_S_DUPLICATE_NAME. After 9999 tries the call fails.
    for (int n = 1; NameInUse(name); ++n) {
        if (n > 9999) return VFW_E_DUPLICATE_NAME;
        wchar_t suffix[8];
        std::swprintf(suffix, 8, L" %04d", n);
        name = base + suffix;
        result = VFW_S_DUPLICATE_NAME;
    }
    // The filter is stored only after it accepts the graph, so a refusal leaves m_filters
    // unchanged.
    HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
    if (FAILED(hr)) return hr;
    m_filters.push_back({ComPtr<IBaseFilter>(pFilter), name});
    if (m_clock) pFilter->SetSyncSource(m_clock.get());
    return result;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    auto it = std::find_if(m_filters.begin(), m_filters.end(),
                           [&](const FilterEntry& e) { return e.filter.get() == pFilter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    // Removal is refused while the graph is paused or running, because disconnecting pins of a
    // streaming filter is not allowed here.
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // erase below drops the graph's reference. This copy keeps the filter alive for the
    // SetSyncSource and JoinFilterGraph calls that follow.
    ComPtr<IBaseFilter> keep = it->filter;  // alive until the end of this call
    std::vector<ComPtr<IPin>> pins;
    pFilter->EnumPins(&pins);
    // Both sides of each link are broken, so the neighbouring filters are not left pointing at the
    // removed one.
    for (auto& p : pins) {
        if (ComPtr<IPin> peer = PeerOf(p.get())) peer->Disconnect();
        p->Disconnect();
    }
    m_filters.erase(it);
    pFilter->SetSyncSource(nullptr);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) {
    if (!filters) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    // The output is replaced, not appended to, and holds a reference to each filter in the order
    // they were added.
    filters->clear();
    for (auto& e : m_filters)
        filters->push_back(e.filter);
    return S_OK;
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    CAutoLock lock(&m_csGraph);
    for (auto& e : m_filters)
        if (e.name == pName) {
            *ppFilter = ComPtr<IBaseFilter>(e.filter).detach();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    PIN_DIRECTION dOut, dIn;
    // A failed direction query gives E_FAIL. The pins must be passed as output then input, in that
    // order.
    if (FAILED(ppinOut->QueryDirection(&dOut)) || FAILED(ppinIn->QueryDirection(&dIn)))
        return E_FAIL;
    if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    {
        CAutoLock lock(&m_csGraph);
        // Both owning filters must already be in this graph. Pins of filters outside the graph are
        // rejected before any connection is tried.
        ComPtr<IBaseFilter> fo = FilterOf(ppinOut), fi = FilterOf(ppinIn);
        if (!Contains(fo.get()) || !Contains(fi.get())) return VFW_E_NOT_IN_GRAPH;
    }
    // The pin connection is made after the membership check's lock block has ended. The output pin
    // drives the negotiation.
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::Reconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    ComPtr<IPin> peer = PeerOf(ppin);
    if (!peer) return VFW_E_NOT_CONNECTED;
    // The current type is saved before disconnecting, since ConnectionMediaType cannot report it
    // once the link is gone.
    CMediaType mt;
    ppin->ConnectionMediaType(&mt);
    PIN_DIRECTION d;
    ppin->QueryDirection(&d);
    // Either end of the link may be passed in. The direction query orders the pair as output then
    // input.
    IPin* out = d == PINDIR_OUTPUT ? ppin : peer.get();
    IPin* in = d == PINDIR_OUTPUT ? peer.get() : ppin;
    out->Disconnect();
    in->Disconnect();
    // The saved type is tried first. If the pins no longer agree on it, any type they can
    // negotiate is accepted.
    HRESULT hr = ConnectDirect(out, in, &mt);
    if (FAILED(hr)) hr = ConnectDirect(out, in, nullptr);
    return hr;
}

HRESULT CFilterGraph::Disconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    return ppin->Disconnect();
}

// ---- Intelligent connection
// ------------------------------------------------------------------------

bool CFilterGraph::IsUpstreamOf(IBaseFilter* candidate, IBaseFilter* of) {
    // Walks upstream from `of` through connected input pins.
    std::vector<ComPtr<IBaseFilter>> todo{ComPtr<IBaseFilter>(of)};
    std::set<IBaseFilter*> seen;
    while (!todo.empty()) {
        ComPtr<IBaseFilter> f = todo.back();
        todo.pop_back();
        if (!seen.insert(f.get()).second) continue;
        if (f.get() == candidate) return true;
        for (auto& in : PinsOf(f.get(), PINDIR_INPUT))
            if (ComPtr<IPin> peer = PeerOf(in.get())) todo.push_back(FilterOf(peer.get()));
    }
    return false;
}

// Creates the filter from its class id and adds it under the registry name, possibly with a
// suffix. The addition is journaled so that a rollback can remove it. On failure nothing is
// journaled and *added is not touched.
HRESULT CFilterGraph::AddFromRegistry(const CLSID& clsid, const std::wstring& name, Journal& j,
                                      ComPtr<IBaseFilter>* added) {
    ComPtr<IBaseFilter> f;
    HRESULT hr = CreateFilterByClsid(clsid, f.put());
    if (FAILED(hr)) return hr;
    hr = AddFilter(f.get(), name.c_str());
    if (FAILED(hr)) return hr;
    j.entries.push_back({{}, {}, f});
    *added = f;
    return S_OK;
}

HRESULT CFilterGraph::RenderOutputs(IBaseFilter* f, int depth, Journal& j) {
    // Only free output pins are rendered. The first pin that cannot be rendered fails the whole
    // filter, while earlier pins stay connected and are left for the caller's rollback. A filter
    // with no free outputs, such as a renderer, succeeds at once.
    for (auto& out : PinsOf(f, PINDIR_OUTPUT)) {
        if (PeerOf(out.get())) continue;
        HRESULT hr = RenderPin(out.get(), depth, j);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CFilterGraph::RenderPin(IPin* out, int depth, Journal& j) {
    // Recursion depth grows by one per filter in the chain, so a chain that never reaches a
    // renderer ends here.
    if (depth > kMaxRenderDepth) return VFW_E_CANNOT_RENDER;
    ComPtr<IBaseFilter> self = FilterOf(out);
    // Tries each free input pin of f in turn. On a connection, f's outputs are rendered in turn.
    // If that fails, everything journaled since the mark is undone before the next input is tried.
    auto tryFilter = [&](IBaseFilter* f) -> bool {
        for (auto& in : PinsOf(f, PINDIR_INPUT)) {
            if (PeerOf(in.get())) continue;
            size_t mark = j.Mark();
            if (FAILED(ConnectDirect(out, in.get(), nullptr))) continue;
            j.entries.push_back({ComPtr<IPin>(out), in, {}});
            if (SUCCEEDED(RenderOutputs(f, depth + 1, j))) return true;
            // Undo what this attempt made (connections and filters below it).
            while (j.Mark() > mark) {
                Journal::Entry e = j.entries.back();
                j.entries.pop_back();
                if (e.added) {
                    // A filter added deeper in this attempt is removed. RemoveFilter also breaks
                    // any links it still has.
                    RemoveFilter(e.added.get());
                } else {
                    e.in->Disconnect();
                    e.out->Disconnect();
                }
            }
        }
        return false;
    };
    // Filters already in the graph first, then registered classes by merit.
    std::vector<ComPtr<IBaseFilter>> inGraph;
    EnumFilters(&inGraph);
    for (auto& f : inGraph) {
        // Skipping the pin's own filter and every filter upstream of it prevents a connection that
        // would close a loop.
        if (f == self || IsUpstreamOf(f.get(), self.get())) continue;
        if (tryFilter(f.get())) return S_OK;
    }
    // Registered classes are tried in the order RegisteredFilters() returns them. Classes at or
    // below MERIT_DO_NOT_USE are never tried.
    for (const RegisteredFilter& r : RegisteredFilters()) {
        if (r.merit <= MERIT_DO_NOT_USE) continue;
        size_t mark = j.Mark();
        ComPtr<IBaseFilter> f;
        if (FAILED(AddFromRegistry(r.clsid, r.name, j, &f))) continue;
        if (tryFilter(f.get())) return S_OK;
        // tryFilter has already undone its own connections. What remains since the mark is the
        // added filter, which is removed here before the next class is tried.
        while (j.Mark() > mark) {
            Journal::Entry e = j.entries.back();
            j.entries.pop_back();
            if (e.added) RemoveFilter(e.added.get());
        }
    }
    return VFW_E_CANNOT_RENDER;
}

// The output pin must be unconnected and the graph stopped. The Journal is local, so a successful
// render keeps everything it made, and a failed one has already been rolled back by RenderPin.
HRESULT CFilterGraph::Render(IPin* ppinOut) {
    if (!ppinOut) return E_POINTER;
    PIN_DIRECTION d;
    if (FAILED(ppinOut->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (PeerOf(ppinOut)) return VFW_E_ALREADY_CONNECTED;
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    Journal j;
    return RenderPin(ppinOut, 0, j);
}

HRESULT CFilterGraph::ConnectVia(IPin* out, IPin* in, int depth, Journal& j) {
    // A direct connection is always tried first, at every depth.
    if (SUCCEEDED(ConnectDirect(out, in, nullptr))) {
        j.entries.push_back({ComPtr<IPin>(out), ComPtr<IPin>(in), {}});
        return S_OK;
    }
    // Depth 0 and 1 may insert a filter, so at most two filters are placed between out and in.
    if (depth >= 2) return VFW_E_CANNOT_CONNECT;
    for (const RegisteredFilter& r : RegisteredFilters()) {
        if (r.merit <= MERIT_DO_NOT_USE) continue;
        size_t mark = j.Mark();
        ComPtr<IBaseFilter> f;
        if (FAILED(AddFromRegistry(r.clsid, r.name, j, &f))) continue;
        bool done = false;
        // Only the first input pin of the new filter that accepts `out` is used. The break after
        // the output loop stops further inputs even when no output reached `in`.
        for (auto& fin : PinsOf(f.get(), PINDIR_INPUT)) {
            if (FAILED(ConnectDirect(out, fin.get(), nullptr))) continue;
            j.entries.push_back({ComPtr<IPin>(out), fin, {}});
            for (auto& fout : PinsOf(f.get(), PINDIR_OUTPUT)) {
                if (SUCCEEDED(ConnectVia(fout.get(), in, depth + 1, j))) {
                    done = true;
                    break;
                }
            }
            break;
        }
        if (done) return S_OK;
        // Undoes the added filter and its connection, together with anything a deeper ConnectVia
        // left in the journal, before the next class is tried.
        while (j.Mark() > mark) {
            Journal::Entry e = j.entries.back();
            j.entries.pop_back();
            if (e.added) {
                RemoveFilter(e.added.get());
            } else {
                e.in->Disconnect();
                e.out->Disconnect();
            }
        }
    }
    return VFW_E_CANNOT_CONNECT;
}

// Tries the pins directly, then through inserted filters. If both fail, the caller sees the direct
// attempt's error, not the one from the search.
HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
    if (SUCCEEDED(hr)) return hr;
    // Errors that no filter in between can mend.
    if (hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_STOPPED || hr == VFW_E_NOT_IN_GRAPH ||
        hr == VFW_E_INVALID_DIRECTION || hr == E_POINTER)
        return hr;
    // The lock is taken only for the search. The direct attempt above runs without it.
    CAutoLock lock(&m_csGraph);
    Journal j;
    HRESULT via = ConnectVia(ppinOut, ppinIn, 0, j);
    return SUCCEEDED(via) ? S_OK : hr;
}

HRESULT CFilterGraph::Abort() {
    return S_OK;
}

// ---- Clock and state
// -------------------------------------------------------------------------------

HRESULT CFilterGraph::ChooseClock() {
    // Looks in two passes: on pass 0 only renderers are checked, and on pass 1 any filter that
    // exposes IReferenceClock. The first filter found in m_filters order wins.
    ComPtr<IReferenceClock> chosen;
    // A renderer's clock (the audio output) first, then any filter's.
    for (int pass = 0; pass < 2 && !chosen; ++pass)
        for (auto& e : m_filters) {
            if (pass == 0 && !IsRenderer(e.filter.get())) continue;
            if (ComPtr<IReferenceClock> c = e.filter.as<IReferenceClock>()) {
                chosen = c;
                break;
            }
        }
    if (!chosen) {
        // The system clock is created once and kept in m_systemClock, so later calls reuse the
        // same object.
        if (!m_systemClock) {
            HRESULT hr = CreateSystemClock(m_systemClock.put());
            if (FAILED(hr)) return hr;
        }
        chosen = m_systemClock;
    }
    m_clock = chosen;
    // Every filter gets the chosen clock, including the filter that provides it.
    for (auto& e : m_filters)
        e.filter->SetSyncSource(m_clock.get());
    return S_OK;
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // With the flag cleared, PauseInternal picks the clock again on each transition from stopped.
    m_clockSetByApp = false;
    return ChooseClock();
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // The application's clock is used as given. A null pointer leaves the graph with no clock, so
    // ClockTime returns 0 and stream times stay at 0.
    m_clock = pClock;
    m_clockSetByApp = true;
    for (auto& e : m_filters)
        e.filter->SetSyncSource(pClock);
    return S_OK;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    *pClock = ComPtr<IReferenceClock>(m_clock).detach();
    return S_OK;
}

REFERENCE_TIME CFilterGraph::ClockTime() {
    REFERENCE_TIME t = 0;
    // A failed GetTime leaves t at 0.
    if (m_clock) m_clock->GetTime(&t);
    return t;
}

bool CFilterGraph::IsRenderer(IBaseFilter* f) {
    // The misc flag takes priority. Without it, a filter counts as a renderer only if it has no
    // output pins and at least one connected input pin.
    if (ComPtr<IAMFilterMiscFlags> flags = QueryAs<IAMFilterMiscFlags>(f))
        if (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) return true;
    if (!PinsOf(f, PINDIR_OUTPUT).empty()) return false;
    for (auto& in : PinsOf(f, PINDIR_INPUT))
        if (PeerOf(in.get())) return true;
    return false;
}

// Orders the filters so that each one comes after all of its downstream filters in the graph. For
// source → decoder → renderer the order is renderer, decoder, source. Filters outside the graph
// are ignored.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::DownstreamFirst() {
    std::vector<ComPtr<IBaseFilter>> order;
    std::set<IBaseFilter*> placed;
    auto downstreamOf = [](IBaseFilter* f) {
        std::vector<ComPtr<IBaseFilter>> d;
        for (auto& out : PinsOf(f, PINDIR_OUTPUT))
            if (ComPtr<IPin> peer = PeerOf(out.get())) d.push_back(FilterOf(peer.get()));
        return d;
    };
    // Each sweep places every filter that is ready, so a filter can be placed in the same sweep as
    // the filters it depends on.
    while (order.size() < m_filters.size()) {
        bool progress = false;
        for (auto& e : m_filters) {
            if (placed.count(e.filter.get())) continue;
            bool ready = true;
            for (auto& d : downstreamOf(e.filter.get()))
                if (Contains(d.get()) && !placed.count(d.get())) ready = false;
            if (ready) {
                order.push_back(e.filter);
                placed.insert(e.filter.get());
                progress = true;
            }
        }
        // Without this fallback, a cycle would never make progress and the loop would not end.
        if (!progress) {
            // A loop in the graph: take the rest as they come.
            for (auto& e : m_filters)
                if (placed.insert(e.filter.get()).second) order.push_back(e.filter);
        }
    }
    return order;
}

// Takes a snapshot of the current renderers, which Notify compares against the sender of each
// EC_COMPLETE. The snapshot holds raw pointers without references.
void CFilterGraph::ResetCompletion() {
    std::vector<IBaseFilter*> renderers;
    for (auto& e : m_filters)
        if (IsRenderer(e.filter.get())) renderers.push_back(e.filter.get());
    std::lock_guard lk(m_evLock);
    m_renderers = std::move(renderers);
    m_completed.clear();
    m_anonymousCompletes = 0;
    m_completeSent = false;
    m_completeResult = S_OK;
    m_completionCode = 0;
}

HRESULT CFilterGraph::PauseInternal() {
    // Pausing from Paused does nothing. The other two starting states prepare the clock or record
    // the position first.
    FILTER_STATE from = m_state;
    if (from == State_Paused) return S_OK;
    if (from == State_Stopped) {
        if (!m_clockSetByApp) {
            HRESULT hr = ChooseClock();
            if (FAILED(hr)) return hr;
        }
        ResetCompletion();
        // A fresh start means stream time begins at 0.
        m_rtPauseStream = 0;
        // Renderers may finish while the others are still being paused.
        m_bCounting = true;
    } else {
        // When pausing from Running, the stream position at this moment is kept (never negative)
        // so that RunInternal can resume from it.
        REFERENCE_TIME stream = m_clock ? ClockTime() - m_tStart : 0;
        m_rtPauseStream = std::max<REFERENCE_TIME>(stream, 0);
    }
    bool intermediate = false;
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Pause();
        // A filter that fails to pause stops the whole graph, and its error is returned.
        if (FAILED(hr)) {
            DebugLog("graph: a filter failed to pause (0x%08X)\n", unsigned(hr));
            StopInternal();
            return hr;
        }
        // S_FALSE from any filter means the transition has not finished, and the caller sees
        // S_FALSE. m_state is still set to Paused.
        if (hr == S_FALSE) intermediate = true;
    }
    m_state = State_Paused;
    return intermediate ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::RunInternal(REFERENCE_TIME tStart, bool useGiven) {
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
        HRESULT hr = PauseInternal();
        if (FAILED(hr)) return hr;
    }
    // When no start time is given, the stream time reaches the paused position kRunLatency after
    // now. For example, with the clock at 100000 ms and a pause at 2000 ms, m_tStart is 98010 ms,
    // and the stream time reaches 2000 ms when the clock reads 100010 ms.
    if (useGiven)
        m_tStart = tStart;
    else
        m_tStart = m_clock ? ClockTime() - m_rtPauseStream + kRunLatency : 0;
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Run(m_tStart);
        if (FAILED(hr)) {
            DebugLog("graph: a filter failed to run (0x%08X)\n", unsigned(hr));
            StopInternal();
            return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT CFilterGraph::StopInternal() {
    // Takes its own lock, so Stop and the destructor can call it directly.
    CAutoLock lock(&m_csGraph);
    if (m_state == State_Stopped) return S_OK;
    // Turning counting off first makes Notify ignore EC_COMPLETE events from filters that are
    // stopping.
    m_bCounting = false;
    auto order = DownstreamFirst();
    // Running filters are paused before being stopped, so each one goes through Paused.
    if (m_state == State_Running)
        for (auto& f : order)
            f->Pause();
    HRESULT result = S_OK;
    // Every filter is stopped even if an earlier one fails. The first failure is the result.
    for (auto& f : order) {
        HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Stopped;
    m_rtPauseStream = 0;
    {
        // m_completionCode and m_completeResult are left as they are, so WaitForCompletion still
        // reports an earlier completion until the next start resets them.
        std::lock_guard lk(m_evLock);
        m_completed.clear();
        m_anonymousCompletes = 0;
        m_completeSent = false;
    }
    return result;
}

HRESULT CFilterGraph::Run() {
    CAutoLock lock(&m_csGraph);
    return RunInternal(0, false);
}

HRESULT CFilterGraph::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csGraph);
    return RunInternal(tStart, true);
}

HRESULT CFilterGraph::Pause() {
    CAutoLock lock(&m_csGraph);
    return PauseInternal();
}

HRESULT CFilterGraph::Stop() {
    return StopInternal();
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs) return E_POINTER;
    FILTER_STATE fs;
    // A negative timeout means wait forever.
    HRESULT hr = GetState(msTimeout < 0 ? INFINITE : DWORD(msTimeout), &fs);
    *pfs = OAFilterState(fs);
    return hr;
}

HRESULT CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    std::vector<ComPtr<IBaseFilter>> filters;
    {
        // The state and the filter list are copied under the lock, and the filters are queried
        // after it is released. *State is the graph's state whatever the filters report.
        CAutoLock lock(&m_csGraph);
        *State = m_state;
        for (auto& e : m_filters)
            filters.push_back(e.filter);
    }
    using clock = std::chrono::steady_clock;
    const bool infinite = dwMilliSecsTimeout == INFINITE;
    const auto deadline =
        clock::now() + std::chrono::milliseconds(infinite ? 0 : dwMilliSecsTimeout);
    HRESULT result = S_OK;
    // One deadline is shared by all filters. With 100 ms, if the first filter takes 70 ms, the
    // next gets 30 ms and any after that get 0.
    for (auto& f : filters) {
        DWORD left = INFINITE;
        if (!infinite) {
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            left = ms.count() > 0 ? DWORD(ms.count()) : 0;
        }
        FILTER_STATE fs;
        HRESULT hr = f->GetState(left, &fs);
        if (FAILED(hr)) return hr;
        // VFW_S_STATE_INTERMEDIATE outranks VFW_S_CANT_CUE, which is kept only while the result is
        // still S_OK. The first failure is returned at once.
        if (hr == VFW_S_STATE_INTERMEDIATE)
            result = VFW_S_STATE_INTERMEDIATE;
        else if (hr == VFW_S_CANT_CUE && result == S_OK)
            result = VFW_S_CANT_CUE;
    }
    return result;
}

HRESULT CFilterGraph::StopWhenReady() {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    FILTER_STATE fs;
    // Waits up to 5000 ms for the filters to finish pausing. The outcome is ignored, and the graph
    // is stopped either way.
    GetState(DWORD(5000), &fs);
    return Stop();
}

// ---- Events
// ----------------------------------------------------------------------------------------

void CFilterGraph::QueueEvent(const Event& e) {
    // With m_evLock held.
    m_events.push_back(e);
    // Only the first completion-type code is kept. It stays until ResetCompletion or the seek
    // reset in SetPositions sets it back to 0.
    if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT)
        if (m_completionCode == 0) m_completionCode = e.code;
    // Wakes both GetEvent and WaitForCompletion, which wait on the same condition variable.
    m_evCv.notify_all();
}

void CFilterGraph::PostNotify() {
    // m_notifyLock makes this call wait for SetNotifyWindow. The target is called without m_evLock
    // held.
    std::lock_guard lk(m_notifyLock);
    LONG flags;
    {
        std::lock_guard ev(m_evLock);
        flags = m_notifyFlags;
    }
    if (m_notifyTarget && !(flags & AM_MEDIAEVENT_NONOTIFY))
        m_notifyTarget->PostNotify(m_notifyMsg, m_notifyInstance);
}

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    {
        std::lock_guard lk(m_evLock);
        // If the application cancelled default handling, EC_COMPLETE falls to the last branch and
        // is queued once for each filter that sends it.
        if (EventCode == EC_COMPLETE && !m_cancelled.count(EC_COMPLETE)) {
            // Passed on once every renderer has finished.
            // Late completions of a stopped graph are not passed on.
            if (!m_bCounting) return S_OK;
            // The sender is the filter placed in the second parameter. A sender that is not in the
            // renderer snapshot is counted anonymously, and each anonymous report counts, while a
            // known renderer counts once.
            auto* sender = reinterpret_cast<IBaseFilter*>(EventParam2);
            if (std::find(m_renderers.begin(), m_renderers.end(), sender) != m_renderers.end())
                m_completed.insert(sender);
            else
                ++m_anonymousCompletes;
            // The first failure reported by any renderer becomes the result of the combined event.
            if (FAILED(HRESULT(EventParam1)) && SUCCEEDED(m_completeResult))
                m_completeResult = HRESULT(EventParam1);
            size_t done = m_completed.size() + size_t(m_anonymousCompletes);
            // With two renderers, the first report gives done = 1 < 2 and queues nothing. The
            // second gives 2 and queues one EC_COMPLETE. With no renderers, the first report
            // passes at once.
            if (m_completeSent || done < m_renderers.size()) return S_OK;
            m_completeSent = true;
            DebugLog("EC_COMPLETE\r\n");
            QueueEvent({EC_COMPLETE, LONG_PTR(m_completeResult), 0});
        } else if (EventCode == EC_REPAINT && !m_cancelled.count(EC_REPAINT)) {
            // This early return, like the other returns inside the block, skips PostNotify because
            // nothing was queued.
            return S_OK;  // the renderers repaint by themselves
        } else {
            QueueEvent({EventCode, EventParam1, EventParam2});
        }
    }
    PostNotify();
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                               LONG msTimeout) {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    std::unique_lock lk(m_evLock);
    auto ready = [&] { return !m_events.empty(); };
    // A negative timeout waits forever. Events come out in the order they were queued.
    if (msTimeout < 0) {
        m_evCv.wait(lk, ready);
    } else if (!m_evCv.wait_for(lk, std::chrono::milliseconds(msTimeout), ready)) {
        *lEventCode = 0;
        *lParam1 = *lParam2 = 0;
        return E_ABORT;
    }
    Event e = m_events.front();
    m_events.pop_front();
    *lEventCode = e.code;
    *lParam1 = e.p1;
    *lParam2 = e.p2;
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode) return E_POINTER;
    // Waits for a completion code without removing any event from the queue, so GetEvent still
    // returns that event.
    std::unique_lock lk(m_evLock);
    auto ready = [&] { return m_completionCode != 0; };
    if (msTimeout < 0) {
        m_evCv.wait(lk, ready);
    } else if (!m_evCv.wait_for(lk, std::chrono::milliseconds(msTimeout), ready)) {
        *pEvCode = 0;
        return E_ABORT;
    }
    *pEvCode = m_completionCode;
    return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    // Only EC_COMPLETE and EC_REPAINT have default handling that can be switched off.
    if (lEvCode != EC_COMPLETE && lEvCode != EC_REPAINT) return E_INVALIDARG;
    std::lock_guard lk(m_evLock);
    m_cancelled.insert(lEvCode);
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    if (lEvCode != EC_COMPLETE && lEvCode != EC_REPAINT) return E_INVALIDARG;
    std::lock_guard lk(m_evLock);
    m_cancelled.erase(lEvCode);
    return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyWindow(IEventNotifyTarget* target, LONG msg, LONG_PTR instance) {
    bool pending;
    {
        // m_evLock is taken inside m_notifyLock, in the same order PostNotify uses.
        std::lock_guard lk(m_notifyLock);
        m_notifyTarget = target;
        m_notifyMsg = msg;
        m_notifyInstance = instance;
        std::lock_guard ev(m_evLock);
        pending = !m_events.empty();
    }
    // Events queued before the target was set would otherwise never be announced.
    if (target && pending) PostNotify();
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    // Only the AM_MEDIAEVENT_NONOTIFY bit may be set. Zero turns notifications back on.
    if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard lk(m_evLock);
    m_notifyFlags = lNoNotifyFlags;
    return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags) return E_POINTER;
    std::lock_guard lk(m_evLock);
    *lplNoNotifyFlags = m_notifyFlags;
    return S_OK;
}

// ---- Seeking
// ---------------------------------------------------------------------------------------

std::vector<ComPtr<IMediaSeeking>> CFilterGraph::Seekers() {
    CAutoLock lock(&m_csGraph);
    std::vector<ComPtr<IMediaSeeking>> out;
    std::set<IBaseFilter*> seen;
    // From each renderer, the first filter on the way upstream that can seek.
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
        if (!seen.insert(f).second) return;
        if (ComPtr<IMediaSeeking> ms = QueryAs<IMediaSeeking>(f)) {
            out.push_back(ms);
            return;
        }
        for (auto& in : PinsOf(f, PINDIR_INPUT))
            if (ComPtr<IPin> peer = PeerOf(in.get()))
                if (ComPtr<IBaseFilter> up = FilterOf(peer.get())) visit(up.get());
    };
    for (auto& e : m_filters)
        if (IsRenderer(e.filter.get())) visit(e.filter.get());
    return out;
}

HRESULT CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    // A capability is reported only if every seeker has it. For example, 0b101 & 0b011 gives
    // 0b001. A seeker whose query fails leaves the mask unchanged.
    DWORD caps = 0xFFFFFFFF;
    for (auto& s : seekers) {
        DWORD c = 0;
        if (SUCCEEDED(s->GetCapabilities(&c))) caps &= c;
    }
    *pCapabilities = caps | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    DWORD have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    DWORD want = *pCapabilities;
    *pCapabilities &= have;
    // Asking for nothing, or getting everything asked for, gives S_OK. Want 0b110 with 0b011
    // available leaves 0b010 and gives S_FALSE. No overlap gives E_FAIL.
    if (want == 0 || *pCapabilities == want) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    // Only media time is supported.
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CFilterGraph::GetTimeFormat(GUID* pFormat) {
    return QueryPreferredFormat(pFormat);
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
    return IsFormatSupported(pFormat);
}

HRESULT CFilterGraph::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    if (!(*pFormat == TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
    // The seekers' own results are ignored. Only the format check above can make the call fail.
    for (auto& s : Seekers())
        s->SetTimeFormat(pFormat);
    return S_OK;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    HRESULT result = E_NOTIMPL;
    LONGLONG best = 0;
    for (auto& s : Seekers()) {
        LONGLONG d = 0;
        if (SUCCEEDED(s->GetDuration(&d))) {
            // The first seeker that answers seeds the value. Later answers replace it only if
            // longer, so the graph reports the longest duration.
            best = SUCCEEDED(result) ? std::max(best, d) : d;
            result = S_OK;
        }
    }
    if (SUCCEEDED(result)) *pDuration = best;
    return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* pStop) {
    if (!pStop) return E_POINTER;
    for (auto& s : Seekers())
        if (SUCCEEDED(s->GetStopPosition(pStop))) return S_OK;
    return E_NOTIMPL;
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    // Without a clock, a paused or running graph cannot compute its own position, so the first
    // seeker that answers decides.
    if (!m_clock && m_state != State_Stopped) {
        // Without a clock the stream time is unknown: ask the filters.
        for (auto& s : Seekers())
            if (SUCCEEDED(s->GetCurrentPosition(pCurrent))) return S_OK;
        return E_NOTIMPL;
    }
    REFERENCE_TIME stream = 0;
    if (m_state == State_Running)
        stream = std::max<REFERENCE_TIME>(ClockTime() - m_tStart, 0);
    else if (m_state == State_Paused)
        stream = m_rtPauseStream;
    // Position = seek base + stream time × rate. With a base of 10 s, 4 s of stream time and rate
    // 2.0 this gives 18 s, and a stop position of 15 s clamps it to 15 s. A stopped graph reports
    // the base unclamped.
    LONGLONG pos = m_llSeekBase + LONGLONG(double(stream) * m_dRate);
    LONGLONG stop = 0;
    if (m_state != State_Stopped && SUCCEEDED(GetStopPosition(&stop)) && stop > 0)
        pos = std::min(pos, stop);
    *pCurrent = pos;
    return S_OK;
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                        LONGLONG Source, const GUID* pSourceFormat) {
    if (!pTarget) return E_POINTER;
    // A null format counts as media time, and media time to media time is returned unchanged.
    auto isMedia = [](const GUID* g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
    if (isMedia(pTargetFormat) && isMedia(pSourceFormat)) {
        *pTarget = Source;
        return S_OK;
    }
    for (auto& s : Seekers())
        if (SUCCEEDED(s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat)))
            return S_OK;
    return E_NOTIMPL;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                   DWORD dwStopFlags) {
    DWORD curMode = pCurrent ? dwCurrentFlags & AM_SEEKING_PositioningBitsMask : 0;
    DWORD stopMode = pStop ? dwStopFlags & AM_SEEKING_PositioningBitsMask : 0;
    // With no positioning bits on either side, the call is treated as a no-op, and no lock or
    // seeker is touched.
    if (curMode == AM_SEEKING_NoPositioning && stopMode == AM_SEEKING_NoPositioning) return S_OK;
    CAutoLock lock(&m_csGraph);
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;

    LONGLONG now = 0;
    // Relative and incremental seeks are both taken from the current position. For example, at 5 s
    // a relative +3 s gives 8 s.
    GetCurrentPosition(&now);
    LONGLONG newPos = now;
    if (curMode == AM_SEEKING_AbsolutePositioning) newPos = *pCurrent;
    if (curMode == AM_SEEKING_RelativePositioning || curMode == AM_SEEKING_IncrementalPositioning)
        newPos = now + *pCurrent;

    FILTER_STATE was = m_state;
    // A running graph is paused around the seek and run again afterwards.
    if (was == State_Running) PauseInternal();

    HRESULT result = S_OK;
    bool any = false;
    for (auto& s : seekers) {
        // Each seeker gets its own copies, so values written back by one seeker do not change what
        // the next one receives.
        LONGLONG cur = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
        HRESULT hr = s->SetPositions(pCurrent ? &cur : nullptr, dwCurrentFlags,
                                     pStop ? &stop : nullptr, dwStopFlags);
        if (SUCCEEDED(hr))
            any = true;
        else if (SUCCEEDED(result))
            result = hr;
    }
    if (any && curMode != AM_SEEKING_NoPositioning) {
        // The stream time starts again at the new position.
        m_llSeekBase = std::max<LONGLONG>(newPos, 0);
        m_rtPauseStream = 0;
        if (m_state != State_Stopped) {
            // Clearing the completion state lets the renderers report EC_COMPLETE again for the
            // new stretch of stream.
            std::lock_guard lk(m_evLock);
            m_completed.clear();
            m_anonymousCompletes = 0;
            m_completeSent = false;
            m_completeResult = S_OK;
            m_completionCode = 0;
        }
    }
    if (was == State_Running) {
        HRESULT hr = RunInternal(0, false);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    if (pCurrent && (dwCurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = m_llSeekBase;
    if (pStop && (dwStopFlags & AM_SEEKING_ReturnTime)) GetStopPosition(pStop);
    // The first failure, from a seeker or from running again, is returned. Otherwise the result is
    // S_OK when at least one seeker accepted. If none accepted, the first seeker's error is
    // returned.
    return any ? (SUCCEEDED(result) ? S_OK : result) : result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    HRESULT hr = S_OK;
    if (pCurrent) hr = GetCurrentPosition(pCurrent);
    // The stop position is asked for only when the current position succeeded.
    if (SUCCEEDED(hr) && pStop) hr = GetStopPosition(pStop);
    return hr;
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    for (auto& s : Seekers())
        if (SUCCEEDED(s->GetAvailable(pEarliest, pLatest))) return S_OK;
    return E_NOTIMPL;
}

HRESULT CFilterGraph::SetRate(double dRate) {
    // Zero and negative rates are rejected before any seeker is called.
    if (dRate <= 0) return E_INVALIDARG;
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    HRESULT result = S_OK;
    for (auto& s : seekers) {
        HRESULT hr = s->SetRate(dRate);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    // The stored rate, which GetCurrentPosition uses, changes only if every seeker accepted it.
    if (SUCCEEDED(result)) {
        CAutoLock lock(&m_csGraph);
        m_dRate = dRate;
    }
    return result;
}

HRESULT CFilterGraph::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    *pdRate = m_dRate;
    return S_OK;
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll) return E_POINTER;
    for (auto& s : Seekers())
        if (SUCCEEDED(s->GetPreroll(pllPreroll))) return S_OK;
    *pllPreroll = 0;
    return S_OK;
}

HRESULT CreateFilterGraph(IGraphBuilder** ppGraph) {
    if (!ppGraph) return E_POINTER;
    HRESULT hr = S_OK;
    // hr carries any error from the constructor. A null object counts as out of memory, and on
    // success the caller owns the single reference.
    ComPtr<IGraphBuilder> g =
        MakeComObject<IGraphBuilder, CFilterGraph>("Filter graph", nullptr, &hr);
    if (!g) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppGraph = g.detach();
    return S_OK;
}

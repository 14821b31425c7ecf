/*
 * Answers seeking for a renderer by forwarding each IMediaSeeking call to the first seeker found
 * upstream of its input pin. The seeker is looked up again on every call, so the answer follows
 * whatever is connected at that moment. When nothing upstream seeks, the call returns E_NOTIMPL.
 * The object is built with an outer IUnknown, and the renderer's own QueryInterface hands out its
 * IMediaSeeking.
 */
#include "preview/upstreamseeking.h"

#include <set>

namespace zv::preview {

namespace {

// The first seeker found walking upstream from an output pin: the pin, its filter, then the
// same for the pins feeding that filter's inputs.
ComPtr<IMediaSeeking> FindSeeker(IPin* out, std::set<IBaseFilter*>& seen, int depth) {
    // The depth bound and the seen set stop the walk on long or looping chains; a filter reached a
    // second time yields nothing.
    if (!out || depth > 8) return {};
    // Seeking on the output pin itself is tried first, as a demultiplexer offers it per pin.
    if (ComPtr<IMediaSeeking> ms = QueryAs<IMediaSeeking>(out)) return ms;
    PIN_INFO info;
    if (FAILED(out->QueryPinInfo(&info)) || !info.pFilter) return {};
    if (!seen.insert(info.pFilter.get()).second) return {};
    // Then the filter itself; otherwise the walk goes through each connected input, depth first,
    // and the first seeker on any branch wins.
    if (ComPtr<IMediaSeeking> ms = info.pFilter.as<IMediaSeeking>()) return ms;
    std::vector<ComPtr<IPin>> pins;
    info.pFilter->EnumPins(&pins);
    for (auto& p : pins) {
        PIN_DIRECTION d;
        if (FAILED(p->QueryDirection(&d)) || d != PINDIR_INPUT) continue;
        ComPtr<IPin> peer;
        if (FAILED(p->ConnectedTo(peer.put())) || !peer) continue;
        if (ComPtr<IMediaSeeking> ms = FindSeeker(peer.get(), seen, depth + 1)) return ms;
    }
    return {};
}

}  // namespace

CUpstreamSeeking::CUpstreamSeeking(IUnknown* outer, IPin* pPin)
    : CUnknown("Upstream seeking", outer), m_pPin(pPin) {}

HRESULT CUpstreamSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMediaSeeking::iid) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The walk starts at the pin feeding the renderer's input; an unconnected input means no seeker.
ComPtr<IMediaSeeking> CUpstreamSeeking::Upstream() {
    ComPtr<IPin> peer;
    if (!m_pPin || FAILED(m_pPin->ConnectedTo(peer.put())) || !peer) return {};
    std::set<IBaseFilter*> seen;
    return FindSeeker(peer.get(), seen, 0);
}

// Each method body looks up the seeker again and forwards the call with its arguments unchanged,
// or returns E_NOTIMPL. The definitions below run on together, but each ZV_UPSTREAM closes one
// method.
#define ZV_UPSTREAM(call)                      \
    {                                          \
        ComPtr<IMediaSeeking> ms = Upstream(); \
        return ms ? ms->call : E_NOTIMPL;      \
    }

// Setters forward too, so a time format, position or rate set on the renderer lands on the
// upstream seeker.
HRESULT CUpstreamSeeking::GetCapabilities(DWORD* p) ZV_UPSTREAM(
    GetCapabilities(p)) HRESULT CUpstreamSeeking::CheckCapabilities(DWORD* p)
    ZV_UPSTREAM(CheckCapabilities(p)) HRESULT CUpstreamSeeking::IsFormatSupported(const GUID* p)
        ZV_UPSTREAM(IsFormatSupported(p)) HRESULT CUpstreamSeeking::QueryPreferredFormat(GUID* p)
            ZV_UPSTREAM(QueryPreferredFormat(p)) HRESULT CUpstreamSeeking::GetTimeFormat(GUID* p)
                ZV_UPSTREAM(GetTimeFormat(p)) HRESULT
    CUpstreamSeeking::IsUsingTimeFormat(const GUID* p)
        ZV_UPSTREAM(IsUsingTimeFormat(p)) HRESULT CUpstreamSeeking::SetTimeFormat(const GUID* p)
            ZV_UPSTREAM(SetTimeFormat(p)) HRESULT CUpstreamSeeking::GetDuration(LONGLONG* p)
                ZV_UPSTREAM(GetDuration(p)) HRESULT CUpstreamSeeking::GetStopPosition(LONGLONG* p)
                    ZV_UPSTREAM(GetStopPosition(p)) HRESULT
    CUpstreamSeeking::GetCurrentPosition(LONGLONG* p) ZV_UPSTREAM(GetCurrentPosition(p)) HRESULT
    CUpstreamSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                        LONGLONG Source, const GUID* pSourceFormat)
        ZV_UPSTREAM(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat)) HRESULT
    CUpstreamSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                   DWORD dwStopFlags)
        ZV_UPSTREAM(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags)) HRESULT
    CUpstreamSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
        ZV_UPSTREAM(GetPositions(pCurrent,
                                 pStop)) HRESULT CUpstreamSeeking::GetAvailable(LONGLONG* pEarliest,
                                                                                LONGLONG* pLatest)
            ZV_UPSTREAM(GetAvailable(pEarliest, pLatest)) HRESULT
    CUpstreamSeeking::SetRate(double dRate)
        ZV_UPSTREAM(SetRate(dRate)) HRESULT CUpstreamSeeking::GetRate(double* pdRate)
            ZV_UPSTREAM(GetRate(pdRate)) HRESULT CUpstreamSeeking::GetPreroll(LONGLONG* pllPreroll)
                ZV_UPSTREAM(GetPreroll(pllPreroll))

#undef ZV_UPSTREAM

}  // namespace zv::preview

/*
 * Answers IMediaSeeking and IMediaPosition by asking the pin that m_pPin is connected to, looked
 * up again on every call. Every IMediaSeeking method but GetCurrentPosition is a direct forward;
 * the IMediaPosition methods use the peer's IMediaPosition when it has one, else convert seconds
 * to and from the peer's IMediaSeeking at 10^7 units per second. GetMediaTime is the hook between
 * the two classes: the base always fails, while CRendererPosPassThru returns the last registered
 * sample's times under its own lock, and those then answer current-position queries instead of
 * upstream.
 */
#include "media/posthru.h"

#include <cmath>

#include "media/guids.h"

// A null pin sets *phr but still builds the object; every peer lookup then gives E_NOTIMPL.
CPosPassThru::CPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin) {
    if (!pPin && phr) *phr = E_POINTER;
}

CPosPassThru::~CPosPassThru() = default;

// Only these two interfaces are answered here; everything else goes to CUnknown.
HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IMediaSeeking::iid) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IMediaPosition::iid) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The base holds no media time, so current-position queries fall through to upstream.
HRESULT CPosPassThru::GetMediaTime(LONGLONG* /*pStartTime*/, LONGLONG* /*pEndTime*/) {
    return E_FAIL;
}

// *ppMP is cleared first so every failure leaves it null. E_NOTIMPL covers no pin, a failed or
// empty ConnectedTo, and a peer without IMediaPosition; callers take any failure as the cue to try
// IMediaSeeking.
HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
    *ppMP = nullptr;
    if (!m_pPin) return E_NOTIMPL;
    ComPtr<IPin> connected;
    // connected holds the reference ConnectedTo returns and releases it on leaving; the detached
    // interface keeps a reference of its own.
    if (FAILED(m_pPin->ConnectedTo(connected.put())) || !connected) return E_NOTIMPL;
    ComPtr<IMediaPosition> mp = connected.as<IMediaPosition>();
    if (!mp) return E_NOTIMPL;
    *ppMP = mp.detach();
    return S_OK;
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
    *ppMS = nullptr;
    if (!m_pPin) return E_NOTIMPL;
    ComPtr<IPin> connected;
    if (FAILED(m_pPin->ConnectedTo(connected.put())) || !connected) return E_NOTIMPL;
    ComPtr<IMediaSeeking> ms = connected.as<IMediaSeeking>();
    if (!ms) return E_NOTIMPL;
    *ppMS = ms.detach();
    return S_OK;
}

// Forwards one IMediaSeeking call upstream.
#define ZV_FORWARD_SEEKING(call)           \
    ComPtr<IMediaSeeking> ms;              \
    HRESULT hr = GetPeerSeeking(ms.put()); \
    if (FAILED(hr)) return hr;             \
    return ms->call;

// Each of these passes its arguments unchanged to the peer's IMediaSeeking and returns its result,
// or GetPeerSeeking's failure when there is no peer.
HRESULT CPosPassThru::GetCapabilities(DWORD* p){
    ZV_FORWARD_SEEKING(GetCapabilities(p))} HRESULT CPosPassThru::CheckCapabilities(DWORD* p){
    ZV_FORWARD_SEEKING(
        CheckCapabilities(p))} HRESULT CPosPassThru::IsFormatSupported(const GUID* p){
    ZV_FORWARD_SEEKING(IsFormatSupported(p))} HRESULT CPosPassThru::QueryPreferredFormat(GUID* p){
    ZV_FORWARD_SEEKING(QueryPreferredFormat(p))} HRESULT CPosPassThru::GetTimeFormat(GUID* p){
    ZV_FORWARD_SEEKING(GetTimeFormat(p))} HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* p){
    ZV_FORWARD_SEEKING(IsUsingTimeFormat(p))} HRESULT CPosPassThru::SetTimeFormat(const GUID* p){
    ZV_FORWARD_SEEKING(SetTimeFormat(p))} HRESULT CPosPassThru::GetDuration(LONGLONG* p){
    ZV_FORWARD_SEEKING(GetDuration(p))} HRESULT CPosPassThru::GetStopPosition(LONGLONG* p){
    ZV_FORWARD_SEEKING(GetStopPosition(
        p))} HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                     LONGLONG Source, const GUID* pSourceFormat){
    ZV_FORWARD_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat))} HRESULT
    CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                               DWORD dwStopFlags){
        ZV_FORWARD_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags))} HRESULT
    CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop){
        ZV_FORWARD_SEEKING(GetPositions(pCurrent, pStop))} HRESULT
    CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest){
        ZV_FORWARD_SEEKING(GetAvailable(pEarliest,
                                        pLatest))} HRESULT CPosPassThru::SetRate(double dRate){
        ZV_FORWARD_SEEKING(SetRate(dRate))} HRESULT CPosPassThru::GetRate(double* pdRate){
        ZV_FORWARD_SEEKING(GetRate(pdRate))} HRESULT CPosPassThru::GetPreroll(LONGLONG* p){
        ZV_FORWARD_SEEKING(GetPreroll(p))}
#undef ZV_FORWARD_SEEKING

// GetMediaTime is asked first, so a renderer answers with the start time of its last registered
// sample; only when it fails is upstream asked.
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    // A renderer knows better where the stream is than the source does.
    LONGLONG stop;
    if (SUCCEEDED(GetMediaTime(pCurrent, &stop))) return S_OK;
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    return ms->GetCurrentPosition(pCurrent);
}

// ---- IMediaPosition: the peer's, or seconds over its IMediaSeeking
// ----------------------------------

namespace {
constexpr double kUnits = 1e7;
// Rounds to the nearest unit, halves away from zero: 1.5 s gives 15000000.
LONGLONG ToUnits(double seconds) {
    return LONGLONG(std::llround(seconds * kUnits));
}
}  // namespace

HRESULT CPosPassThru::get_Duration(double* plength) {
    if (!plength) return E_POINTER;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->get_Duration(plength);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    LONGLONG d = 0;
    hr = ms->GetDuration(&d);
    // Example: a duration of 600000000 units gives 60.0 seconds.
    if (SUCCEEDED(hr)) *plength = double(d) / kUnits;
    return hr;
}

HRESULT CPosPassThru::put_CurrentPosition(double llTime) {
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->put_CurrentPosition(llTime);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    LONGLONG t = ToUnits(llTime);
    // Only the start moves; NoPositioning leaves the stop where it is.
    return ms->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// The order differs from the getters below: the local media time, then the peer's IMediaPosition,
// then its IMediaSeeking.
HRESULT CPosPassThru::get_CurrentPosition(double* pllTime) {
    if (!pllTime) return E_POINTER;
    LONGLONG t = 0, stop;
    if (SUCCEEDED(GetMediaTime(&t, &stop))) {
        *pllTime = double(t) / kUnits;
        return S_OK;
    }
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->get_CurrentPosition(pllTime);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    hr = ms->GetCurrentPosition(&t);
    if (SUCCEEDED(hr)) *pllTime = double(t) / kUnits;
    return hr;
}

HRESULT CPosPassThru::get_StopTime(double* pllTime) {
    if (!pllTime) return E_POINTER;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->get_StopTime(pllTime);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    LONGLONG t = 0;
    hr = ms->GetStopPosition(&t);
    if (SUCCEEDED(hr)) *pllTime = double(t) / kUnits;
    return hr;
}

HRESULT CPosPassThru::put_StopTime(double llTime) {
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->put_StopTime(llTime);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    LONGLONG t = ToUnits(llTime);
    // Only the stop moves; the current position is left alone.
    return ms->SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

HRESULT CPosPassThru::get_PrerollTime(double* pllTime) {
    if (!pllTime) return E_POINTER;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->get_PrerollTime(pllTime);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    LONGLONG t = 0;
    hr = ms->GetPreroll(&t);
    if (SUCCEEDED(hr)) *pllTime = double(t) / kUnits;
    return hr;
}

// Preroll can only be set through a peer's IMediaPosition; there is no IMediaSeeking route.
HRESULT CPosPassThru::put_PrerollTime(double llTime) {
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->put_PrerollTime(llTime);
    return E_NOTIMPL;
}

HRESULT CPosPassThru::put_Rate(double dRate) {
    // A zero rate is refused before any peer is asked; negative rates pass on unchanged.
    if (dRate == 0.0) return E_INVALIDARG;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->put_Rate(dRate);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    return ms->SetRate(dRate);
}

HRESULT CPosPassThru::get_Rate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->get_Rate(pdRate);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    return ms->GetRate(pdRate);
}

HRESULT CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
    if (!pCanSeekForward) return E_POINTER;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->CanSeekForward(pCanSeekForward);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    DWORD caps = 0;
    // The capability bit gives -1 when set and 0 otherwise; the return is GetCapabilities' own
    // result.
    hr = ms->GetCapabilities(&caps);
    *pCanSeekForward = (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;  // OATRUE / OAFALSE
    return hr;
}

HRESULT CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
    if (!pCanSeekBackward) return E_POINTER;
    ComPtr<IMediaPosition> mp;
    if (SUCCEEDED(GetPeer(mp.put()))) return mp->CanSeekBackward(pCanSeekBackward);
    ComPtr<IMediaSeeking> ms;
    HRESULT hr = GetPeerSeeking(ms.put());
    if (FAILED(hr)) return hr;
    DWORD caps = 0;
    // Same mapping as CanSeekForward, for the backward bit.
    hr = ms->GetCapabilities(&caps);
    *pCanSeekBackward = (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
    return hr;
}

// ---- CRendererPosPassThru
// -----------------------------------------------------------------------------

CRendererPosPassThru::CRendererPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr,
                                           IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin) {}

// Any GetMediaTime result other than S_OK falls back to the sample's stream times; only a failure
// there too is returned.
HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
    if (!pMediaSample) return E_POINTER;
    LONGLONG start = 0, end = 0;
    if (pMediaSample->GetMediaTime(&start, &end) != S_OK) {
        HRESULT hr = pMediaSample->GetTime(&start, &end);
        if (FAILED(hr)) return hr;
    }
    return RegisterMediaTime(start, end);
}

HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
    // Both times and the flag change under one lock, so GetMediaTime on another thread never sees
    // half an update.
    CAutoLock lock(&m_PositionLock);
    m_StartMedia = StartTime;
    m_EndMedia = EndTime;
    m_bReset = FALSE_;
    return S_OK;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
    CAutoLock lock(&m_PositionLock);
    // Before the first registration and after ResetMediaTime this fails, which sends position
    // queries upstream.
    if (m_bReset) return E_FAIL;
    if (pStartTime) *pStartTime = m_StartMedia;
    if (pEndTime) *pEndTime = m_EndMedia;
    return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime() {
    CAutoLock lock(&m_PositionLock);
    m_StartMedia = 0;
    m_EndMedia = 0;
    m_bReset = TRUE_;
    return S_OK;
}

// Pins the position at the upstream stop, with start and end equal; if the stop cannot be read,
// queries go upstream again.
HRESULT CRendererPosPassThru::EOS() {
    LONGLONG stop = 0;
    HRESULT hr = CPosPassThru::GetStopPosition(&stop);
    if (FAILED(hr)) return ResetMediaTime();
    return RegisterMediaTime(stop, stop);
}

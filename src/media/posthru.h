// Position pass-through: IMediaSeeking and IMediaPosition answered by forwarding every call
// to the output pin connected to a given input pin, i.e. upstream. A transform's output pin
// and a sink filter aggregate one so that seeking requests from the graph reach the source.
//
// Aggregate it with the owner's IUnknown as outer object and keep it in a std::unique_ptr;
// answer IMediaSeeking/IMediaPosition queries with m_pPosition->NonDelegatingQueryInterface.
#pragma once

#include "media/com.h"
#include "media/interfaces.h"
#include "media/sync.h"

class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
  public:
    // pPin: an input pin of the owner; calls go to the pin it is connected to. The pin is not
    // counted (it belongs to the owner, which owns this object).
    CPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin);
    ~CPosPassThru() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A renderer's current media time; E_FAIL (the default) makes GetCurrentPosition ask
    // upstream instead.
    virtual HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime);
    HRESULT ForceRefresh() { return S_OK; }

    // IMediaSeeking
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                              const GUID* pSourceFormat) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                         DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

    // IMediaPosition (seconds); served by the peer's IMediaPosition, or converted to its
    // IMediaSeeking when the peer offers only that.
    HRESULT get_Duration(double* plength) override;
    HRESULT put_CurrentPosition(double llTime) override;
    HRESULT get_CurrentPosition(double* pllTime) override;
    HRESULT get_StopTime(double* pllTime) override;
    HRESULT put_StopTime(double llTime) override;
    HRESULT get_PrerollTime(double* pllTime) override;
    HRESULT put_PrerollTime(double llTime) override;
    HRESULT put_Rate(double dRate) override;
    HRESULT get_Rate(double* pdRate) override;
    HRESULT CanSeekForward(LONG* pCanSeekForward) override;
    HRESULT CanSeekBackward(LONG* pCanSeekBackward) override;

  protected:
    // The upstream pin's interfaces (E_NOTIMPL when not connected or not offered).
    HRESULT GetPeer(IMediaPosition** ppMP);
    HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

    IPin* m_pPin;
};

// The pass-through of a renderer: it also remembers the media time of the sample being
// rendered, so that the current position is what is shown or heard.
class CRendererPosPassThru : public CPosPassThru {
  public:
    CRendererPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin);

    // The sample's media times, else its stream times.
    HRESULT RegisterMediaTime(IMediaSample* pMediaSample);
    HRESULT RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime);
    HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) override;
    HRESULT ResetMediaTime();
    // At end of stream the position is the stop position.
    HRESULT EOS();

  private:
    CCritSec m_PositionLock;
    LONGLONG m_StartMedia = 0;
    LONGLONG m_EndMedia = 0;
    BOOL m_bReset = TRUE_;
};

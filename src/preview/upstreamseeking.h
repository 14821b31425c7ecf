// Seeking for a renderer: IMediaSeeking answered by the nearest seeker upstream of its input
// pin, whether the upstream filter offers seeking on its output pin (a demultiplexer's pins) or
// only on the filter, passing through filters that offer neither (the video decoder).
#pragma once

#include "media/com.h"
#include "media/interfaces.h"

namespace zv::preview {

class CUpstreamSeeking : public CUnknown, public IMediaSeeking {
  public:
    // pPin: the renderer's input pin (not counted: the renderer owns both).
    CUpstreamSeeking(IUnknown* outer, IPin* pPin);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetCapabilities(DWORD* p) override;
    HRESULT CheckCapabilities(DWORD* p) override;
    HRESULT IsFormatSupported(const GUID* p) override;
    HRESULT QueryPreferredFormat(GUID* p) override;
    HRESULT GetTimeFormat(GUID* p) override;
    HRESULT IsUsingTimeFormat(const GUID* p) override;
    HRESULT SetTimeFormat(const GUID* p) override;
    HRESULT GetDuration(LONGLONG* p) override;
    HRESULT GetStopPosition(LONGLONG* p) override;
    HRESULT GetCurrentPosition(LONGLONG* p) override;
    HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                              const GUID* pSourceFormat) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                         DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  private:
    ComPtr<IMediaSeeking> Upstream();
    IPin* m_pPin;
};

}  // namespace zv::preview

// One-input, one-output transform filter base: CTransformFilter with CTransformInputPin and
// CTransformOutputPin.
//
// The derived filter supplies CheckInputType, CheckTransform, DecideBufferSize, GetMediaType
// and Transform. Each input sample arrives on the upstream streaming thread; under m_csReceive
// the base gets an output buffer (InitializeOutputSample: times, sync point, discontinuity,
// preroll and media times copied from the input), calls Transform and delivers the result.
// Transform returning S_FALSE skips the sample. The output pin connects only after the input.
//
// The pins are created on first GetPin (or by a derived constructor that assigns its own
// pins to m_pInput/m_pOutput with std::make_unique).
#pragma once

#include <memory>

#include "media/filter.h"
#include "media/posthru.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
    friend class CTransformFilter;

  public:
    CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                       LPCWSTR pName);

    HRESULT QueryId(std::wstring* Id) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // CheckInputType, and CheckTransform against the output's type when it is connected.
    HRESULT CheckMediaType(const CMediaType* mtIn) override;
    HRESULT SetMediaType(const CMediaType* mt) override;

    // Streaming: Receive and EndOfStream run under the filter's m_csReceive.
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    HRESULT CheckStreaming() override;

    CMediaType& CurrentMediaType() { return m_mt; }

  protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
    friend class CTransformFilter;

  public:
    CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                        LPCWSTR pName);
    ~CTransformOutputPin() override;

    // Adds IMediaSeeking and IMediaPosition, passed upstream through the input pin.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT QueryId(std::wstring* Id) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    // E_INVALIDARG until the input is connected; then CheckTransform.
    HRESULT CheckMediaType(const CMediaType* mtOut) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // The filter's GetMediaType once the input is connected; VFW_S_NO_MORE_ITEMS before.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // Quality messages go to the filter's AlterQuality, else upstream.
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;

    CMediaType& CurrentMediaType() { return m_mt; }

  protected:
    CTransformFilter* m_pTransformFilter;
    std::unique_ptr<CPosPassThru> m_pPosition;  // made on first seeking query
};

class CTransformFilter : public CBaseFilter {
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

  public:
    CTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // "In" and "Out" name the two pins.
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;

    // Streaming is started under both locks; Stop decommits the input first so that a
    // Receive blocked on the output's allocator returns, then waits for it.
    HRESULT Stop() override;
    HRESULT Pause() override;

    // ---- What a transform supplies
    // Fills pOut from pIn; S_FALSE skips this sample (not delivered).
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

    // ---- Optional hooks
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT AlterQuality(Quality q);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
    // Called under m_csReceive with an input sample that passed the streaming checks.
    virtual HRESULT Receive(IMediaSample* pSample);
    // Gets an output buffer and copies the input's times and flags to it.
    virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);
    // Pass the stream calls downstream.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    CCritSec* pStateLock() { return &m_csFilter; }

  protected:
    BOOL m_bEOSDelivered = FALSE_;  // end of stream sent while the input was unconnected
    // Written by the streaming thread and by Pause (which must not wait for a Receive that
    // may be blocked downstream), hence atomic.
    std::atomic<BOOL> m_bSampleSkipped{FALSE_};   // the last Transform skipped its sample
    std::atomic<BOOL> m_bQualityChanged{FALSE_};  // EC_QUALITY_CHANGE sent since the last Pause

    CCritSec m_csFilter;   // state changes and connections
    CCritSec m_csReceive;  // streaming: held across Receive/EndOfStream

    std::unique_ptr<CTransformInputPin> m_pInput;
    std::unique_ptr<CTransformOutputPin> m_pOutput;
};

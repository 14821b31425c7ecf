// CMyTeeFilter: one YV12 video stream in, the same samples out on two pins, each output
// delivering through its own queue and thread so that a slow branch does not hold up the other.
// Samples are shared, never copied: neither branch may write into them.
#pragma once

#include <memory>
#include <mutex>

#include "media/filter.h"
#include "media/outputq.h"

inline constexpr CLSID CLSID_MyTee = MakeGuid("116A8145-0946-11CF-ACB1-444553540000");

// Creates the filter; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateMyTeeFilter(IBaseFilter** ppFilter);

class CMyTeeFilter;

class CMyTeeInputPin : public CBaseInputPin {
  public:
    CMyTeeInputPin(CMyTeeFilter* filter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    CMyTeeFilter* m_pTee;
};

class CMyTeeOutputPin : public CBaseOutputPin {
  public:
    CMyTeeOutputPin(CMyTeeFilter* filter, LPCWSTR name, HRESULT* phr);
    ~CMyTeeOutputPin() override;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT Deliver(IMediaSample* pSample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    CMyTeeFilter* m_pTee;
    // The queue exists while the pin is active; the streaming thread and Inactive meet on
    // this lock, so a sample is never handed to a queue being destroyed.
    std::mutex m_queueLock;
    std::unique_ptr<COutputQueue> m_pOutputQueue;
};

class CMyTeeFilter : public CBaseFilter {
    friend class CMyTeeInputPin;
    friend class CMyTeeOutputPin;

  public:
    explicit CMyTeeFilter(HRESULT* phr);
    ~CMyTeeFilter() override;

    int GetPinCount() override { return 3; }
    // 0 "Input", 1 "Output0", 2 "Output1".
    CBasePin* GetPin(int n) override;

  private:
    CCritSec m_Lock;
    std::unique_ptr<CMyTeeInputPin> m_Input;
    std::unique_ptr<CMyTeeOutputPin> m_Output0;
    std::unique_ptr<CMyTeeOutputPin> m_Output1;
    CMediaType m_StreamType;  // the input's connection type, empty before
};

// The output side of the splitter: one pin per delivered stream, each with a packet queue that
// the demultiplexing thread fills and a delivery thread that turns the packets into media
// samples for the downstream filter. A pin of a sparse stream (subpictures) also tells a
// downstream pin that takes IStreamReadProgress how far the multiplex has been read.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "demux/packet.h"
#include "media/filter.h"
#include "media/sync.h"

class CBaseSplitterFilter;

class CBaseSplitterOutputPin : public CBaseOutputPin, public IMediaSeeking, protected CAMThread {
  public:
    // mts: the media types offered, the first preferred. nBuffers: the buffer count asked of
    // the allocator (at least 1).
    CBaseSplitterOutputPin(std::vector<CMediaType> mts, LPCWSTR pName, CBaseSplitterFilter* pFilter,
                           CCritSec* pLock, HRESULT* phr, int nBuffers = 1);
    ~CBaseSplitterOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Media types: exactly the list, anything else E_INVALIDARG.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;

    // A downstream pin that takes IStreamReadProgress is told that this pin reports.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;

    // The delivery thread runs from activation (while connected) to deactivation.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Flushing and new segments, called by the filter.
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMediaSeeking: every call goes to the filter, with this pin as the caller.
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

    // Queues a packet for delivery (null: end of stream), waiting while the filter's queues
    // are full. S_FALSE without a delivery thread; the delivery result once delivery stopped
    // (a flush makes it S_FALSE, which releases a waiting demultiplexing thread).
    virtual HRESULT QueuePacket(std::unique_ptr<Packet> p);
    HRESULT QueueEndOfStream() { return QueuePacket(nullptr); }

    // On the demultiplexing thread of `splitter`: the multiplex has been read up to rt (title
    // time less the start offset, from a pack's system clock reference). Every active pin of a
    // sparse stream passes it on downstream once the packets queued before it have gone: a
    // subpicture unit must be in the decoder by its time stamp (ISO/IEC 13818-1 2.5.2), so
    // none that starts before rt can follow.
    static void NoteReadTime(CBaseSplitterFilter* splitter, REFERENCE_TIME rt);

    int QueueCount() const { return m_queue.GetCount(); }
    int64_t QueueSize() const { return m_queue.GetSize(); }
    // The stream time the queue spans, first packet to last (0 without times).
    REFERENCE_TIME QueueSpan() const { return m_queue.GetDuration(); }
    // A queue spanning more than this holds the demultiplexing thread (see QueueFull).
    static constexpr REFERENCE_TIME kMaxQueueSpan = 2 * 10'000'000LL;  // 2 s
    // The pin is delivering (it has a delivery thread).
    bool IsActive() const { return ThreadExists(); }
    bool IsDiscontinuous() const;  // carries text, commands, subtitles or subpictures
    // Whether this queue alone holds enough to make the demultiplexing thread wait.
    bool QueueFull() const;
    BOOL SetThreadPriority(int nPriority) { return CAMThread::SetThreadPriority(nPriority); }
    // The offered types (a type change delivered with a packet replaces them).
    std::vector<CMediaType> MediaTypes() const;
    // Offers `mt` alone from now on: the type the pin connects with when it carries another
    // stream before it is connected.
    void OfferMediaType(const CMediaType& mt);

    // Bit-rate statistics of what was delivered.
    int64_t CurrentBitRate() const { return m_brs.nCurrentBitRate; }
    int64_t AverageBitRate() const { return m_brs.nAverageBitRate; }

  protected:
    // Turns one packet into a media sample and delivers it; an empty payload is skipped.
    virtual HRESULT DeliverPacket(std::unique_ptr<Packet> p);

    CBaseSplitterFilter* m_pSplitter;

  private:
    enum { CMD_EXIT };
    DWORD ThreadProc() override;
    void StopThread();

    // How far reading has come, as the downstream pin is told it; gen counts flushes.
    struct ReadProgress {
        REFERENCE_TIME rt = INVALID_TIME;
        DWORD flags = 0;  // IStreamReadProgress::kReaderHeld, kNoSamples
        uint64_t gen = 0;
        bool operator==(const ReadProgress&) const = default;
    };
    // Demultiplexing thread: a new reading position (segment time), whether this pin is on an
    // entry without packets, and whether reading waits for room in the queues.
    void SetReadTime(REFERENCE_TIME rt, bool noSamples);
    static void SetReaderHeld(CBaseSplitterFilter* splitter, bool held);
    ReadProgress LoadReadProgress();
    // Delivery thread: passes `progress` on unless a flush came since it was taken.
    void DeliverReadProgress(const ReadProgress& progress);

    mutable std::mutex m_csMediaTypes;
    std::vector<CMediaType> m_mts;
    int m_nBuffers;
    PacketQueue m_queue;
    std::mutex m_csFlush;  // orders queueing against the start of a flush; m_progress
    std::atomic<HRESULT> m_hrDeliver{S_OK};
    std::atomic<bool> m_fFlushing{false};
    std::atomic<bool> m_fFlushed{false};
    std::atomic<bool> m_fDelivering{false};  // the delivery thread is handing a packet on
    CAMEvent m_eEndFlush{TRUE_};
    CAMEvent m_evQueued;  // a packet was queued: wakes the delivery thread

    struct BitRateStats {
        int64_t nBytesSinceLastDeliverTime = 0;
        REFERENCE_TIME rtLastDeliverTime = INVALID_TIME;
        std::atomic<int64_t> nCurrentBitRate{0};
        std::atomic<int64_t> nAverageBitRate{0};
        int64_t nTotalBytesDelivered = 0;
        REFERENCE_TIME rtTotalTimeDelivered = 0;
    } m_brs;

    REFERENCE_TIME m_rtStart = 0;  // segment start

    ComPtr<IStreamReadProgress> m_pProgress;  // set while connected to a pin that takes it
    ReadProgress m_progress;                  // under m_csFlush
    ReadProgress m_progressSent;              // delivery thread
    // Demultiplexing thread: reading times fold their jumps as the pins' time stamps do.
    REFERENCE_TIME m_rtReadPrev = INVALID_TIME;
    REFERENCE_TIME m_rtReadOffset = 0;
};

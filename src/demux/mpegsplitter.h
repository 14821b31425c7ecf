// The MPEG splitter: the engine of basesplitter.h driven by the program-stream parser, with
// one output pin per stream kind ("Video", "Audio", "Subtitle"), stream selection through
// IAMStreamSelect and the program's own IMyMpegSplitter (title record and time range).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "demux/basesplitter.h"
#include "demux/mpegsplitterfile.h"
#include "demux/titleinfo.h"

struct IUnreadableStretches;

inline constexpr CLSID CLSID_MpegSplitter = MakeGuid("DC257063-045F-4BE2-BD5B-E12279C464F0");

struct IMyMpegSplitter : IUnknown {
    static constexpr IID iid = MakeGuid("FB644229-D658-40AB-838D-619AD5A2DEB1");
    // Copies the title record that the next connection of the input parses with (shared by
    // every splitter of the process). E_POINTER for a null record.
    virtual HRESULT SetTitleInfo(const MyDVDTitleInfo* pInfo) = 0;
    // The range to deliver and the title's duration, in milliseconds. Delivery stops once the
    // stream time reaches start + length. Takes effect at the next start from the stopped
    // state (and at once for GetDuration).
    virtual HRESULT SetTimeRange(int64_t startMs, int64_t lengthMs, int64_t durationMs) = 0;
    // Stretch `index` of the title that was lost while demultiplexing, in the order met: from
    // *start to *stop (title time, 100 ns), and why (a LostReason). S_OK; S_FALSE past the
    // last; E_POINTER. Damage close together in time is one stretch.
    virtual HRESULT GetLostRange(LONG index, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                 LONG* reason) = 0;
    // One more output pin, carrying sound or subpicture stream `index` (IAMStreamSelect
    // numbering) alone, beside the pin of its kind: "Audio 2", "Audio 3" ... or "Subtitle 2" ...
    // in the order added, after the pins made at connection. For a graph that takes several
    // tracks at once. Only while stopped with the input connected (VFW_E_NOT_STOPPED,
    // VFW_E_NOT_CONNECTED); E_INVALIDARG for an index that is no such stream, or a stream that
    // a connected pin (or another added one) carries already: the kind's pin gives its stream
    // up while it is not connected. *ppPin receives the pin (borrowed, alive while the input
    // stays connected).
    virtual HRESULT AddTrackPin(LONG index, IPin** ppPin) = 0;
};
enum LostReason : LONG {
    kLostDamagedData = 0,  // bytes that are no packets (noise, broken headers)
    kLostUnreadable = 1,   // sectors the source could not read
    kLostGaveUp = 2,       // the source gave up after a long run of unreadable sectors
};
// The words a report uses for a LostReason.
const char* LostReasonText(LONG reason);
inline constexpr IID IID_IMyMpegSplitter = IMyMpegSplitter::iid;

// Creates the splitter; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateMpegSplitter(IBaseFilter** ppFilter);

// Registers CLSID_MpegSplitter with the graph layer's filter classes ("MPEG Splitter", never
// chosen by intelligent connection: the graph builders create it directly).
HRESULT RegisterDemuxFilters();

class CMpegSplitterOutputPin : public CBaseSplitterOutputPin {
  public:
    CMpegSplitterOutputPin(std::vector<CMediaType> mts, LPCWSTR pName, CBaseSplitterFilter* pFilter,
                           CCritSec* pLock, HRESULT* phr);

    // Consecutive start times further apart than this fold into the pin's time offset.
    void SetMaxShift(REFERENCE_TIME rt) {
        std::lock_guard lock(m_csPin);
        m_rtMaxShift = rt;
    }

    HRESULT QueuePacket(std::unique_ptr<Packet> p) override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT DeliverEndFlush() override;

  private:
    std::mutex m_csPin;
    REFERENCE_TIME m_rtPrev = INVALID_TIME;
    REFERENCE_TIME m_rtOffset = 0;
    REFERENCE_TIME m_rtMaxShift = 50000000;
    CMediaType m_mt;  // the type of the packets now arriving
};

class CMpegSplitterFilter : public CBaseSplitterFilter,
                            public IAMStreamSelect,
                            public IMyMpegSplitter {
  public:
    explicit CMpegSplitterFilter(HRESULT* phr);
    ~CMpegSplitterFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking: the duration is the range length.
    HRESULT GetDuration(LONGLONG* pDuration) override;

    // IAMStreamSelect
    HRESULT Count(DWORD* pcStreams) override;
    HRESULT Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                 WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
    HRESULT Enable(LONG lIndex, DWORD dwFlags) override;

    // IMyMpegSplitter
    HRESULT SetTitleInfo(const MyDVDTitleInfo* pInfo) override;
    HRESULT SetTimeRange(int64_t startMs, int64_t lengthMs, int64_t durationMs) override;
    HRESULT GetLostRange(LONG index, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         LONG* reason) override;
    HRESULT AddTrackPin(LONG index, IPin** ppPin) override;

    // The name IAMStreamSelect::Info gives a stream: description and "(pid,id,sub)".
    static std::wstring StreamName(const CMpegSplitterFile::MpegStream& s);

  protected:
    HRESULT CreateStreamPins(IAsyncReader* pAsyncReader) override;
    bool DemuxStart() override;
    void DemuxSeekTo(REFERENCE_TIME rt) override;
    bool DemuxRun() override;

  private:
    // Reads one pack, system header or PES packet and sends its payload, dated on the title's
    // time line: S_OK, S_FALSE when nothing could be read, E_FAIL for scrambled data.
    HRESULT DemuxNextPacket();
    // Seeking on a DVD title: the navigation packs say where each unit of the title begins,
    // which stretch of its cell's clock it presents and which cell it belongs to. Reading
    // starts at the unit presenting rt less a second: the chapter holding that time comes
    // from the title record, the cell inside it and the unit inside that cell from the
    // navigation packs, and the stamps of that cell are dated on the title's time line.
    // False when the title has no navigation packs.
    bool SeekByCells(REFERENCE_TIME rt);
    // Seeking by time stamps and the byte rate alone, for streams without navigation packs.
    void SeekByTimeStamps(REFERENCE_TIME rt, DWORD masterTrack);
    // A navigation pack was read: where reading passes from one cell to another whose clock
    // does not run on, the jump is folded into the stamp base, so that the title's time line
    // runs on without a jump (ahead or back) and without a gap.
    void FollowCells();
    // Notes a packet of a picture or sound pin that lies at or after the range end.
    void NoteRangeEnd(const Packet& p);
    // Damage: bytes [begin, end) of the title that are no packets. The stretch stays open
    // until the next stamped packet of the master stream dates its end.
    void NoteDamage(int64_t begin, int64_t end);
    // A stamped packet of a picture or sound stream: false for a stamp more than
    // kMaxStampJump off its stream's time line and not (yet) confirmed by the next one (a
    // damaged header, whose time must not end the range); else it moves the time read and
    // closes an open damage stretch on the master stream.
    bool CheckStamp(const Packet& p);
    // Closes the open stretch at `stop` and records it.
    void CloseDamage(REFERENCE_TIME stop);
    void AddLostRange(REFERENCE_TIME start, REFERENCE_TIME stop, LONG reason);

    std::unique_ptr<CMpegSplitterFile> m_pFile;
    std::atomic<REFERENCE_TIME> m_rtStartOffset{0};
    // Where each chapter of the title begins, in bytes and in time on the stream's clock
    // (100 ns), from the title record; empty when the record does not describe these bytes.
    struct ChapterStart {
        int64_t pos;
        REFERENCE_TIME time;
    };
    std::vector<ChapterStart> m_chapterStarts;
    // The title's time line (demultiplexing thread only): the stamp that is title time 0 on
    // the clock of the cell being read, the last navigation pack followed, and the damage
    // count when it was read (a unit after damage is no neighbour of it).
    REFERENCE_TIME m_rtStampBase = 0;
    CMpegSplitterFile::NavPack m_lastNav;
    uint64_t m_navsFollowed = 0;
    uint64_t m_damageNotes = 0, m_damageNotesAtNav = 0;
    // A pack's clock reference waits for the pack's first packet (or the next pack), so that
    // it is dated after a navigation pack in it has moved the stamp base.
    int64_t m_pendingScr = INT64_MIN;
    std::atomic<REFERENCE_TIME> m_rtRangeStart{0};
    std::atomic<REFERENCE_TIME> m_rtRangeLength{0};
    std::atomic<REFERENCE_TIME> m_rtRangeDuration{0};
    bool m_fStopAtRangeEnd = false;  // a range length was given (demultiplexing thread only)
    // Picture and sound pins whose data have not yet reached the range end, with the number of
    // their stamped packets in a row at or after it (demultiplexing thread only).
    std::map<CBaseSplitterOutputPin*, int> m_rangeEndPending;
    REFERENCE_TIME m_rtRangeEnd = 0;

    // Damage bookkeeping (demultiplexing thread only), and what the source could not read.
    IUnreadableStretches* m_pUnreadable = nullptr;
    DWORD m_masterTrack = 0;
    REFERENCE_TIME m_rtLastGood = INVALID_TIME;  // latest master time before the damage
    REFERENCE_TIME m_rtReadTime = INVALID_TIME;  // latest stamp on its stream's time line
    bool m_damageOpen = false;
    int64_t m_damageBegin = 0, m_damageEnd = 0;
    std::map<DWORD, REFERENCE_TIME> m_lastStamp, m_suspectStamp;
    struct LostRange {
        REFERENCE_TIME start, stop;
        LONG reason;
    };
    std::mutex m_csLost;
    std::vector<LostRange> m_lost;
    // The pins added for one sound track each (AddTrackPin); changed while stopped.
    std::set<CBaseSplitterOutputPin*> m_trackPins;
};

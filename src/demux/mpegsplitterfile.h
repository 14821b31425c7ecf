// The MPEG program-stream parser behind the splitter: recognises the container, finds the
// elementary streams with a bounded scan driven by the DVD title record, measures the time
// span and byte rate, and supplies the packet-level primitives of demultiplexing and seeking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "demux/basesplitterfileex.h"
#include "demux/packet.h"
#include "demux/titleinfo.h"

class CMpegSplitterFile : public CBaseSplitterFileEx {
  public:
    enum class Container { unknown, ps, ts, es, pva };
    // The stream lists; their index is also the stream's group everywhere in the splitter.
    enum StreamKind { video = 0, audio = 1, subpic = 2, kStreamKinds = 3 };

    struct MpegStream {
        CMediaType mt;
        uint16_t pid = 0;   // transport packet identifier, 0 in program streams
        uint8_t pesid = 0;  // PES stream id
        uint8_t ps1id = 0;  // private-stream-1 substream id, 0 for other PES streams

        // pid when non-zero, else PES id × 256 + substream id (the stream ids of the title
        // record).
        DWORD GetTrackNumber() const { return pid ? pid : (DWORD(pesid) << 8) | ps1id; }
        bool operator==(const MpegStream& o) const {
            return GetTrackNumber() == o.GetTrackNumber();
        }
    };

    // title: the DVD title record whose audio ids end the scan early and whose subpicture ids
    // are listed even when absent from the scanned data; null reads as an empty record.
    // hr: the reader's errors, or E_FAIL for an unrecognised stream or a failed scan.
    CMpegSplitterFile(IAsyncReader* pAsyncReader, HRESULT& hr, const MyDVDTitleInfo* title);

    Container m_type = Container::unknown;
    int32_t m_rate = 0;  // bytes per second
    int64_t m_rtMin = 0, m_posMin = 0, m_rtMax = 0, m_posMax = 0;
    // The system clock reference of the last pack header ReadNextPacket read, 100-ns units on
    // the time stamps' clock (ISO/IEC 13818-1 2.5.3.4): how far into the stream reading is.
    int64_t m_rtScr = INT64_MIN;

    // The stream lists. Packet routing on the demultiplexing thread may add a stream that
    // appears late; readers from other threads hold StreamLock().
    std::vector<MpegStream> m_streams[kStreamKinds];
    std::unique_lock<std::recursive_mutex> StreamLock() const {
        return std::unique_lock<std::recursive_mutex>(m_csStreams);
    }

    // The track number of the payload at the position (PES header just read, len payload
    // bytes). A new recognisable stream is added to its list. The position is left where the
    // payload meant for the decoder begins: after the private header of AC-3, DTS and LPCM
    // (and the 3-byte LPCM header), after the substream byte of subpictures, unchanged for
    // MPEG video and audio.
    DWORD RegisterStream(uint16_t pid, BYTE pesid, int64_t len);

    // Reads packs and PES headers from start to stop, registering streams and noting the
    // earliest and latest time stamps. E_FAIL on a scrambled MPEG-2 packet or when the packets
    // end before stop.
    HRESULT ScanRange(int64_t start, int64_t stop);

    // From the position, the first PES packet of track carrying a PTS: PTS - earliest time, or
    // -1. The position is left at the start of the last packet examined.
    int64_t FindNextTimestamp(DWORD track);

    // Reads what follows at the position: a pack header, a system header or a PES packet.
    // For a PES packet whose track `wanted` accepts, `packet` receives the payload meant for
    // the decoder (after the stream's private header), with the PTS less rtStartOffset as its
    // start time. S_OK; S_FALSE when nothing could be read (no start code, a broken header,
    // an empty packet); E_FAIL for a scrambled MPEG-2 packet.
    HRESULT ReadNextPacket(REFERENCE_TIME rtStartOffset, const std::function<bool(DWORD)>& wanted,
                           std::unique_ptr<Packet>& packet);

    // The master list: video if any, else audio, else subpicture; -1 without streams.
    int GetMasterStream() const;

    // The navigation pack that begins every video object unit (VOBU) of a DVD title: a pack
    // holding the presentation control packet (PCI) and the data search packet (DSI) in
    // private stream 2. It says which stretch of presentation time the unit covers and which
    // cell it belongs to; a cell keeps one clock from its start to its end, while the cells a
    // title plays one after another may each have a clock of their own.
    struct NavPack {
        int64_t pos = -1;            // the pack's first byte
        int64_t start = 0, end = 0;  // VOBU_S_PTM and VOBU_E_PTM, 100-ns units on the
                                     // stream's clock (time-stamp offset included)
        uint32_t cell = 0;           // VOB id << 8 | cell id
        // Part of an interleaved block (the units of several angles, or of several cells
        // played seamlessly, taking turns in the stream).
        bool interleaved = false;
    };
    // The navigation pack of the pack at pos: false when that pack is none (or not whole).
    // The position is left anywhere.
    bool ReadNavPack(int64_t pos, NavPack& nav);
    // The first navigation pack at a 2048-byte boundary at or after pos and before limit,
    // looking no further than kNavSearchBytes; false when there is none.
    bool NextNavPack(int64_t pos, int64_t limit, NavPack& nav);
    static constexpr int64_t kNavSearchBytes = 4 << 20;
    // The navigation packs ReadNextPacket has passed: how many, and the last of them.
    uint64_t NavPackCount() const { return m_navCount; }
    const NavPack& LastNavPack() const { return m_nav; }

    // The bytes the last ReadNextPacket found to belong to no packet (damaged or unreadable
    // data): [begin, end), empty when there were none.
    int64_t GarbageBegin() const { return m_garbageBegin; }
    int64_t GarbageEnd() const { return m_garbageEnd; }

  protected:
    void OnComplete() override;

  private:
    HRESULT Init(const MyDVDTitleInfo* title);
    // The payload of a private-stream-2 packet (len bytes at the position): one half of a
    // navigation pack.
    void NoteNavPacket(int64_t len);
    void AddStream(int kind, MpegStream s);
    bool HasStream(int kind, const MpegStream& s) const;
    void UpdateRate();

    mutable std::recursive_mutex m_csStreams;

    int64_t m_garbageBegin = 0, m_garbageEnd = 0;
    int64_t m_lastPack = -1;  // where the last pack header read by ReadNextPacket began
    // Navigation packs met by ReadNextPacket: the one being read (its PCI comes before its
    // DSI, in the same pack), the last whole one, and their count.
    NavPack m_navPart, m_nav;
    uint64_t m_navCount = 0;
    bool m_dvdPacks = false;  // the last two packs were 2048 bytes apart, as on a DVD
};

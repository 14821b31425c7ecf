#include "demux/mpegsplitterfile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kScanChunk = 131072;
constexpr int kScanChunks = 40;
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Audio quality for the order of the audio list: priority by format, then channels, sample
// rate, bits per sample and byte rate.
int64_t AudioQuality(const CMediaType& mt) {
    const WAVEFORMATEX* wfe = mt.WaveFormat();
    if (!wfe) return 0;
    int64_t priority = 0;
    if (mt.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
        priority = 12;
    } else {
        switch (wfe->wFormatTag) {
            case 0xF521:
                priority = 12;
                break;  // PS2 PCM
            case WAVE_FORMAT_DTS:
                priority = 9;
                break;
            case WAVE_FORMAT_DOLBY_AC3:
                priority = 8;
                break;
            case WAVE_FORMAT_AAC:
                priority = 7;
                break;
            case WAVE_FORMAT_MPEGLAYER3:
                priority = 6;
                break;
            case WAVE_FORMAT_MPEG:
                priority = 5;
                break;
            case 0xF522:
                priority = 4;
                break;  // PS2 ADPCM
            default:
                priority = 0;
                break;
        }
    }
    return priority * 100000000000000000LL + int64_t(wfe->nChannels) * 1000000000000000LL +
           int64_t(wfe->nSamplesPerSec) * 10000000000LL +
           int64_t(wfe->wBitsPerSample) * 10000000LL + int64_t(wfe->nAvgBytesPerSec);
}

// Whether a goes before b in a list of the given kind.
bool GoesBefore(int kind, const CMpegSplitterFile::MpegStream& a,
                const CMpegSplitterFile::MpegStream& b) {
    if (kind == CMpegSplitterFile::audio) {
        const bool wa = a.mt.formattype == FORMAT_WaveFormatEx;
        const bool wb = b.mt.formattype == FORMAT_WaveFormatEx;
        if (wa != wb) return wa;
        const int64_t qa = AudioQuality(a.mt), qb = AudioQuality(b.mt);
        if (qa != qb) return qa > qb;
    }
    return a.GetTrackNumber() < b.GetTrackNumber();
}

// The navigation packets of a DVD (private stream 2, DVD-Video's VOBU navigation pack). The
// presentation control packet starts with substream 0x00 and holds VOBU_S_PTM and VOBU_E_PTM
// (90 kHz, 32 bits) at payload bytes 13 and 17; the data search packet starts with 0x01 and
// holds the VOB id (16 bits) at byte 25, the cell id at byte 28, and after those general
// fields the seamless playback category (16 bits, the interleaved-unit flag 0x4000) and the
// end address of the interleaved unit (32 bits, 0 outside one) at bytes 33 and 35.
constexpr size_t kPciStartPtm = 13, kPciEndPtm = 17;
constexpr size_t kDsiVobId = 25, kDsiCellId = 28, kDsiCategory = 33, kDsiIlvuEnd = 35;
// A unit presents 0.4 to 1 s; a packet claiming far more is damaged.
constexpr uint32_t kMaxUnitTicks = 30 * 90000;

uint32_t Be32(const BYTE* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool ParsePci(const BYTE* p, size_t n, int64_t offset, CMpegSplitterFile::NavPack& nav) {
    if (n < kPciEndPtm + 4 || p[0] != 0x00) return false;
    const uint32_t s = Be32(p + kPciStartPtm), e = Be32(p + kPciEndPtm);
    if (e <= s || e - s > kMaxUnitTicks) return false;
    nav.start = int64_t(s) * 10000 / 90 + offset;
    nav.end = int64_t(e) * 10000 / 90 + offset;
    return true;
}

bool ParseDsi(const BYTE* p, size_t n, CMpegSplitterFile::NavPack& nav) {
    if (n < kDsiIlvuEnd + 4 || p[0] != 0x01) return false;
    const uint32_t vob = uint32_t(p[kDsiVobId]) << 8 | p[kDsiVobId + 1];
    const uint32_t cell = p[kDsiCellId];
    if (vob == 0 || cell == 0) return false;
    nav.cell = vob << 8 | cell;
    nav.interleaved = (p[kDsiCategory] & 0x40) != 0 || Be32(p + kDsiIlvuEnd) != 0;
    return true;
}

int ClampCount(int32_t n) {
    return std::clamp<int32_t>(n, 0, 32);
}

CMpegSplitterFile::MpegStream StreamFromId(int32_t id) {
    CMpegSplitterFile::MpegStream s;
    s.pesid = uint8_t(uint32_t(id) >> 8);
    s.ps1id = uint8_t(id);
    return s;
}

}  // namespace

CMpegSplitterFile::CMpegSplitterFile(IAsyncReader* pAsyncReader, HRESULT& hr,
                                     const MyDVDTitleInfo* title)
    : CBaseSplitterFileEx(pAsyncReader, hr, 65536) {
    if (SUCCEEDED(hr)) hr = Init(title);
}

HRESULT CMpegSplitterFile::Init(const MyDVDTitleInfo* title) {
    // Container. Transport streams and PVA are not handled here: their bytes fall through to
    // the program-stream test below, so they can never win over a valid program stream.
    SeekTo(0);
    int codes = 0;
    BYTE b = 0;
    int64_t searchEnd = 65536;
    while (m_type == Container::unknown && (codes < 4 || GetPos() < searchEnd)) {
        const int64_t before = GetPos();
        if (!FindStartCode(b, 65536)) {
            // 64 KiB without a start code: a damaged start (zeros, noise). The search goes on
            // after it, as far as the stream scan below reaches.
            if (GetPos() <= before || GetPos() >= kScanChunk * kScanChunks) break;
            codes = 0;
            searchEnd = GetPos() + 65536;
            continue;
        }
        ++codes;
        if (b == 0xBA) {
            PackHeader h;
            if (ReadPackHeader(h)) {
                m_type = Container::ps;
                m_rate = int32_t(int64_t(h.muxrate) * 400 / 8);
                break;
            }
        } else if ((b >= 0xC0 && b <= 0xEF) || b == 0xBD) {
            PesHeader h;
            if (ReadPesHeader(h, b) && ReadBits(24, true) == 0x000001) m_type = Container::es;
        }
    }
    if (m_type == Container::unknown) return E_FAIL;

    // Stream scan: 128 KiB chunks from the start, at most 40 of them, until the video and every
    // audio stream of the title record have been seen.
    m_rtMin = m_posMin = kMaxInt64;
    m_rtMax = m_posMax = 0;

    const int audioCount = title ? ClampCount(title->audioCount) : 0;
    auto allAudioFound = [&] {
        for (int i = 0; i < audioCount; ++i)
            if (!HasStream(audio, StreamFromId(title->audioIds[i]))) return false;
        return true;
    };

    HRESULT hr = E_FAIL;
    bool timed = false;  // a chunk gave a time span
    for (int k = 0; k < kScanChunks; ++k) {
        const int64_t start = k * kScanChunk;
        // The end of the data ends the scan. A chunk of damage (no packets, a broken header)
        // after a good one does not undo what that one gave.
        if (start >= GetLength()) break;
        hr = ScanRange(start, std::min(start + kScanChunk, GetLength()));
        if (FAILED(hr)) continue;
        if (m_posMax - m_posMin <= 0 || m_rtMax - m_rtMin <= 0) {
            hr = E_FAIL;
            continue;
        }
        timed = true;
        if (!m_streams[video].empty() && allAudioFound()) break;
    }
    if (FAILED(hr) && !timed) return hr;

    // Subpicture streams the title lists are offered even before their first packet.
    const int subCount = title ? ClampCount(title->subpictureCount) : 0;
    for (int i = 0; i < subCount; ++i) {
        MpegStream s = StreamFromId(title->subpictureIds[i]);
        if (HasStream(subpic, s)) continue;
        s.mt = DvdSubpictureMediaType();
        AddStream(subpic, std::move(s));
    }

    UpdateRate();

    if (!m_streams[video].empty() && m_streams[subpic].empty()) {
        // A subpicture output always exists beside video, on an entry that carries no data.
        MpegStream s;
        s.mt = DvdSubpictureMediaType();
        AddStream(subpic, std::move(s));
    }

    SeekTo(0);
    return S_OK;
}

void CMpegSplitterFile::UpdateRate() {
    const int64_t dpos = m_posMax - m_posMin, dt = m_rtMax - m_rtMin;
    const int64_t detected = dpos > 0 && dt > 0 ? dpos * 10000000 / dt : 0;
    const int64_t indicated = m_rate;
    if (indicated == 0 || double(detected) / double(indicated) < 1.1 ||
        std::llabs(detected - indicated) < 51200)
        m_rate = int32_t(std::min<int64_t>(detected, std::numeric_limits<int32_t>::max()));
}

void CMpegSplitterFile::OnComplete() {
    const int64_t pos = GetPos();
    if (SUCCEEDED(ScanRange(std::max<int64_t>(0, GetLength() - 512000), GetLength()))) UpdateRate();
    SeekTo(pos);
}

bool CMpegSplitterFile::HasStream(int kind, const MpegStream& s) const {
    std::lock_guard lock(m_csStreams);
    const auto& list = m_streams[kind];
    return std::find(list.begin(), list.end(), s) != list.end();
}

void CMpegSplitterFile::AddStream(int kind, MpegStream s) {
    std::lock_guard lock(m_csStreams);
    if (s.pid) {
        for (const auto& list : m_streams)
            if (std::find(list.begin(), list.end(), s) != list.end()) return;
    }
    auto& list = m_streams[kind];
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const MpegStream& e) { return GoesBefore(kind, s, e); });
    list.insert(it, std::move(s));
}

DWORD CMpegSplitterFile::RegisterStream(uint16_t pid, BYTE pesid, int64_t len) {
    MpegStream s;
    s.pid = pid;
    s.pesid = pesid;

    const int64_t start = GetPos();
    int64_t payload = start;  // where the decoder's bytes begin
    int kind = -1;

    if (pesid >= 0xE0 && pesid <= 0xEF) {
        if (!HasStream(video, s)) {
            SequenceHeader h;
            if (ReadSequenceHeader(h, len, &s.mt)) kind = video;
            // H.264 is not handled here.
        }
    } else if (pesid >= 0xC0 && pesid <= 0xDF) {
        if (!HasStream(audio, s)) {
            MpegAudioHeader h;
            if (ReadMpegAudioHeader(h, len, &s.mt)) kind = audio;
            // AAC (ADTS) is not handled here.
        }
    } else if ((pesid == 0xBD || pesid == 0xFD) && len > 0) {
        // Private stream 1 of a DVD: a substream byte, and for audio three more bytes (frame
        // count, first access unit pointer) before the data. AC-3 and DTS may also come bare,
        // recognised by their sync words.
        const BYTE b = BYTE(ReadBits(8, true));
        const uint32_t w = uint32_t(ReadBits(16, true));
        const uint32_t dw = uint32_t(ReadBits(32, true));

        if ((b >= 0x80 && b <= 0x87) || w == 0x0B77) {
            s.ps1id = 0x80;
            if (b >= 0x80 && b <= 0x87) {
                s.ps1id = b;
                ReadBits(32);
            }
            payload = GetPos();
            if (!HasStream(audio, s)) {
                Ac3Header h;
                if (ReadAc3Header(h, len - (payload - start), &s.mt)) kind = audio;
            }
        } else if ((b >= 0x88 && b <= 0x8F) || dw == 0x7FFE8001) {
            s.ps1id = 0x88;
            if (b >= 0x88 && b <= 0x8F) {
                s.ps1id = b;
                ReadBits(32);
            }
            payload = GetPos();
            if (!HasStream(audio, s)) {
                DtsHeader h;
                if (ReadDtsHeader(h, len - (payload - start), &s.mt)) kind = audio;
            }
        } else if (b >= 0xA0 && b <= 0xA7) {
            s.ps1id = b;
            ReadBits(32);
            // The LPCM header is always consumed: the decoder gets the samples only.
            LpcmHeader h;
            const bool ok = ReadLpcmHeader(h, &s.mt);
            payload = GetPos();
            if (ok && !HasStream(audio, s)) kind = audio;
        } else if (b >= 0x20 && b <= 0x3F) {
            s.ps1id = b;
            ReadBits(8);
            payload = GetPos();
            if (!HasStream(subpic, s) && ReadDvdSubpictureHeader(&s.mt)) kind = subpic;
        } else if ((b >= 0x70 && b <= 0x7F) || b <= 0x0F) {
            // SVCD and CVD subpictures keep their substream byte out of the payload; they are
            // not offered as streams.
            s.ps1id = b;
            ReadBits(8);
            payload = GetPos();
        }
        // PS2 audio and subtitles are not handled here.
    }

    if (kind >= 0) AddStream(kind, s);

    // A new stream's header reader may have read further: the payload starts where it starts
    // for a known stream, and never past the packet.
    if (len > 0) payload = std::min(payload, start + len);
    SeekTo(payload);
    return s.GetTrackNumber();
}

HRESULT CMpegSplitterFile::ScanRange(int64_t start, int64_t stop) {
    SeekTo(start);
    stop = std::min(stop, GetLength());
    BYTE b = 0;
    while (GetPos() < stop) {
        if (!FindStartCode(b, 65536)) break;
        if (b == 0xBA) {
            PackHeader h;
            ReadPackHeader(h);
        } else if (b == 0xBB) {
            ReadSystemHeader();
        } else if (b >= 0xBD && b <= 0xEF) {
            PesHeader h;
            if (!ReadPesHeader(h, b)) continue;
            if (h.type == 2 && h.scrambled) return E_FAIL;
            if (h.fpts) {
                if (m_rtMin == kMaxInt64) {
                    m_rtMin = h.pts;
                    m_posMin = GetPos();
                } else if (h.pts > m_rtMin && h.pts > m_rtMax) {
                    m_rtMax = h.pts;
                    m_posMax = GetPos();
                }
            }
            const int64_t pos = GetPos();
            RegisterStream(0, b, h.len);
            if (h.len) SeekTo(pos + h.len);
        }
    }
    return GetPos() >= stop ? S_OK : E_FAIL;
}

int64_t CMpegSplitterFile::FindNextTimestamp(DWORD track) {
    int64_t result = -1;
    int64_t last = GetPos();
    BYTE b = 0;
    while (FindStartCode(b, 65536)) {
        if (b < 0xBD || b > 0xEF) continue;
        const int64_t packet = GetPos() - 4;
        PesHeader h;
        if (!ReadPesHeader(h, b) || h.len == 0) continue;
        last = packet;
        const int64_t pos = GetPos();
        if (RegisterStream(0, b, h.len) == track && h.fpts) {
            result = h.pts - m_rtMin;
            break;
        }
        SeekTo(pos + h.len);
    }
    SeekTo(last);
    return result;
}

HRESULT CMpegSplitterFile::ReadNextPacket(REFERENCE_TIME rtStartOffset,
                                          const std::function<bool(DWORD)>& wanted,
                                          std::unique_ptr<Packet>& packet) {
    packet.reset();
    m_garbageBegin = m_garbageEnd = GetPos();
    // Bytes that belong to no packet: those skipped before the start code, and a header that
    // proves broken.
    auto garbage = [this](int64_t end) {
        m_garbageEnd = std::max(m_garbageBegin, end);
        return S_FALSE;
    };
    BYTE b = 0;
    if (!FindStartCode(b, 65536)) return garbage(GetPos());
    const int64_t code = GetPos() - 4;
    if (code > m_garbageBegin) m_garbageEnd = code;

    if (b == 0xBA) {
        PackHeader h;
        if (!ReadPackHeader(h)) return garbage(GetPos());
        m_rtScr = h.scr * 10000 / 90 + m_rtTimeStampOffset;
        m_dvdPacks = code - m_lastPack == MYDVD_SECTOR_SIZE;
        m_lastPack = code;
        return S_OK;
    }
    if (b == 0xBB) return ReadSystemHeader() ? S_OK : garbage(GetPos());
    if (b < 0xBD || b > 0xEF) return S_OK;

    PesHeader h;
    if (!ReadPesHeader(h, b) || h.len == 0) return garbage(GetPos());
    if (h.type == 2 && h.scrambled) return E_FAIL;

    const int64_t pos = GetPos();
    // On a DVD every packet lies inside its 2048-byte pack. A packet that runs past the pack
    // holding its header has a broken header (or is not one): reading resynchronises on the
    // next pack instead of trusting its length.
    const int64_t packEnd = m_lastPack + MYDVD_SECTOR_SIZE;
    if (m_dvdPacks && code > m_lastPack && code < packEnd && pos + h.len > packEnd) {
        SeekTo(packEnd);
        return garbage(packEnd);
    }
    if (b == 0xBF) {
        // Private stream 2: on a DVD, the two halves of a navigation pack. No stream.
        NoteNavPacket(h.len);
        SeekTo(pos + h.len);
        return S_OK;
    }
    const DWORD track = RegisterStream(0, b, h.len);
    if (wanted(track)) {
        // An empty payload makes no packet: it could carry nothing to the decoder, and a new
        // media type or a discontinuity flag attached to it would be lost.
        const int64_t n = pos + h.len - GetPos();
        if (n > 0) {
            auto p = std::make_unique<Packet>();
            p->TrackNumber = track;
            p->bSyncPoint = h.fpts ? TRUE_ : FALSE_;
            p->bAppendable = h.fpts ? FALSE_ : TRUE_;
            if (h.fpts) {
                p->rtStart = h.pts - rtStartOffset;
                p->rtStop = p->rtStart + 1;
            }
            p->data.resize(size_t(n));
            if (ReadBytes(p->data.data(), n) == S_OK) packet = std::move(p);
        }
    }
    SeekTo(pos + h.len);
    return S_OK;
}

void CMpegSplitterFile::NoteNavPacket(int64_t len) {
    BYTE buf[MYDVD_SECTOR_SIZE];
    const int64_t n = std::min<int64_t>(len, sizeof buf);
    if (n <= 0 || ReadBytes(buf, n) != S_OK) return;
    if (buf[0] == 0x00) {
        m_navPart = NavPack();
        if (ParsePci(buf, size_t(n), m_rtTimeStampOffset, m_navPart)) m_navPart.pos = m_lastPack;
    } else if (buf[0] == 0x01 && m_navPart.pos >= 0 && m_navPart.pos == m_lastPack) {
        // The search packet completes the control packet of the same pack.
        if (ParseDsi(buf, size_t(n), m_navPart)) {
            m_nav = m_navPart;
            ++m_navCount;
        }
        m_navPart = NavPack();
    }
}

bool CMpegSplitterFile::ReadNavPack(int64_t pos, NavPack& nav) {
    if (pos < 0 || pos >= GetLength()) return false;
    BYTE b[MYDVD_SECTOR_SIZE];
    const int64_t n = std::min<int64_t>(sizeof b, GetLength() - pos);
    SeekTo(pos);
    if (n < 14 || ReadBytes(b, n) != S_OK) return false;
    // An MPEG-2 pack header (ISO/IEC 13818-1 2.5.3.3) with its stuffing, then the system
    // header and the two packets of private stream 2, all inside the one pack.
    if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA || (b[4] & 0xC0) != 0x40) return false;
    size_t p = 14 + (b[13] & 7);
    NavPack found;
    found.pos = pos;
    bool control = false;
    while (p + 6 <= size_t(n) && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1) {
        const BYTE id = b[p + 3];
        const size_t len = size_t(b[p + 4]) << 8 | b[p + 5];
        const size_t payload = p + 6;
        if (payload + len > size_t(n)) return false;
        if (id == 0xBF && !control) {
            if (!ParsePci(b + payload, len, m_rtTimeStampOffset, found)) return false;
            control = true;
        } else if (id == 0xBF) {
            if (!ParseDsi(b + payload, len, found)) return false;
            nav = found;
            return true;
        } else if (id != 0xBB) {
            return false;
        }
        p = payload + len;
    }
    return false;
}

bool CMpegSplitterFile::NextNavPack(int64_t pos, int64_t limit, NavPack& nav) {
    pos =
        std::max<int64_t>(0, (pos + MYDVD_SECTOR_SIZE - 1) / MYDVD_SECTOR_SIZE * MYDVD_SECTOR_SIZE);
    limit = std::min({limit, GetLength(), pos + kNavSearchBytes});
    for (; pos < limit; pos += MYDVD_SECTOR_SIZE)
        if (ReadNavPack(pos, nav)) return true;
    return false;
}

int CMpegSplitterFile::GetMasterStream() const {
    std::lock_guard lock(m_csStreams);
    for (int k : {video, audio, subpic})
        if (!m_streams[k].empty()) return k;
    return -1;
}

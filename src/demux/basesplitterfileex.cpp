/*
 * Parses MPEG system-layer headers and DVD elementary-stream headers with the inherited bit
 * reader, filling a header struct and, when a media type pointer is given, a format block. Each
 * reader consumes bits in the standard's field order through ReadBits and rejects reserved or
 * impossible field values by returning false. The video and audio readers first scan forward
 * within their byte budget for a start code or sync pattern, by start code or one byte at a time
 * through SkipByte. Static tables map the coded indices to rates, channel counts and aspects.
 */
#include "demux/basesplitterfileex.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>

namespace {

// Frame periods in 27 MHz ticks by frame_rate_code 1-8 (ISO/IEC 13818-2, table 6-4).
constexpr int64_t kFramePeriod27MHz[16] = {
    0, 1126125, 1125000, 1080000, 900900, 900000, 540000, 450450, 450000, 0, 0, 0, 0, 0, 0, 0};

// MPEG-1 pel aspect ratio (height / width of a pel) by code (ISO/IEC 11172-2, 2.4.3.2).
constexpr double kPelAspect[16] = {1.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                   0.9157, 0.9815, 1.0255, 1.0695, 1.095,  1.1575, 1.2015, 1.0};

// MPEG audio bit rates in kbit/s: [MPEG-1 ? 0 : 1][layer - 1][index] (ISO/IEC 11172-3 and
// 13818-3).
constexpr int kMpaBitrate[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
// MPEG-1 sample rates by the 2-bit frequency index; other versions take half of them, and index 3
// is rejected before the lookup.
constexpr int kMpaFreq[3] = {44100, 48000, 32000};

// AC-3 bit rates in kbit/s; each pair of frmsizecod values shares one entry, so the index is
// frmsizecod >> 1 (frmsizecod 28 gives 384).
constexpr int kAc3Bitrate[24] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,  192,  224,
                                 256, 320, 384, 448, 512, 576, 640, 768, 896, 1024, 1152, 1280};
// Full-bandwidth channel counts by acmod; the LFE channel is added separately.
constexpr int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// DTS channel counts by amode 0-15; higher amodes are rejected, and LFE is added separately.
constexpr int kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
// DTS sample rates by sfreq; a 0 entry marks a code the reader rejects.
constexpr int kDtsFreq[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                              44100, 0,    0,     12000, 24000, 48000, 0,     0};
// DTS bit rates in bit/s by the 5-bit rate code; codes 29-31 fall outside the table and are
// rejected.
constexpr int kDtsBitrate[29] = {
    32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,  256000,  320000,
    384000,  448000,  512000,  576000,  640000,  754500,  960000,  1024000, 1152000, 1280000,
    1344000, 1408000, 1411200, 1472000, 1509750, 1920000, 2048000, 3072000, 3840000};

// DVD LPCM sample rates by the 2-bit frequency field.
constexpr int kLpcmFreq[4] = {48000, 96000, 44100, 32000};
// Sample sizes by quantisation word length code; code 3 is rejected before the lookup.
constexpr int kLpcmBits[3] = {16, 20, 24};

// Makes pmt an audio type whose format block is exactly the WAVEFORMATEX passed in.
void SetWaveFormat(CMediaType* pmt, const GUID& subtype, const WAVEFORMATEX& wfe) {
    pmt->majortype = MEDIATYPE_Audio;
    pmt->subtype = subtype;
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->SetFormat(&wfe, sizeof(wfe));
}

}  // namespace

// Subpicture packets vary in size, so the type carries sample size 1 and no format block;
// ReadDvdSubpictureHeader returns it without reading any data.
CMediaType DvdSubpictureMediaType() {
    CMediaType mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
    mt.formattype = FORMAT_None;
    mt.SetSampleSize(1);
    mt.SetTemporalCompression(FALSE_);
    return mt;
}

// Called by the sync scans after a peeked word did not match: reading one byte both moves the scan
// on and tests whether any data is left.
bool CBaseSplitterFileEx::SkipByte() {
    // A search stops when the data cannot be read: the position would not move.
    const int64_t before = GetPos();
    ReadBits(8);
    return GetPos() != before;
}

// ---- System layer -------------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadPackHeader(PackHeader& h) {
    // ISO/IEC 13818-1, 2.5.3.3: '01' SCR with marker bits, SCR extension, program_mux_rate.
    // ISO/IEC 11172-1, 2.4.3.2: '0010' SCR with marker bits, mux_rate.
    h = PackHeader();
    // The peeked bits '01' select the MPEG-2 layout; the same two bits are then consumed by the
    // ReadBits(2) below.
    if (ReadBits(2, true) == 1) {
        ReadBits(2);
        // The 33-bit SCR arrives as 3, 15 and 15 bits separated by marker bits and is shifted into
        // bits 32-30, 29-15 and 14-0; a missing marker means this is no pack header.
        uint64_t scr = ReadBits(3) << 30;
        if (ReadBits(1) != 1) return false;
        scr |= ReadBits(15) << 15;
        if (ReadBits(1) != 1) return false;
        scr |= ReadBits(15);
        if (ReadBits(1) != 1) return false;
        ReadBits(9);  // SCR extension
        if (ReadBits(1) != 1) return false;
        h.muxrate = uint32_t(ReadBits(22));
        if (ReadBits(2) != 3) return false;
        ReadBits(5);
        // pack_stuffing_length: 0-7 bytes are skipped so the position ends after the header.
        const int stuffing = int(ReadBits(3));
        Skip(stuffing);
        h.type = 2;
        h.scr = int64_t(scr);
        return true;
    }
    // MPEG-1 packs start with the 4 bits '0010', peeked here and consumed by the next read.
    if (ReadBits(4, true) == 2) {
        ReadBits(4);
        uint64_t scr = ReadBits(3) << 30;
        if (ReadBits(1) != 1) return false;
        scr |= ReadBits(15) << 15;
        if (ReadBits(1) != 1) return false;
        scr |= ReadBits(15);
        if (ReadBits(1) != 1) return false;
        // Two markers in a row: the one after SCR[14..0] and the one before mux_rate.
        if (ReadBits(1) != 1) return false;
        h.muxrate = uint32_t(ReadBits(22));
        if (ReadBits(1) != 1) return false;
        h.type = 1;
        h.scr = int64_t(scr);
        return true;
    }
    // Neither layout matches; h keeps type 0.
    return false;
}

// header_length counts the bytes after it, so the whole system header is skipped unparsed; a
// length past the end of the data fails with the position just after the length field.
bool CBaseSplitterFileEx::ReadSystemHeader() {
    const int64_t len = int64_t(ReadBits(16));
    if (GetRemaining() < len) return false;
    Skip(len);
    return true;
}

// prefix is the 4-bit code before the stamp: 2 for a lone PTS, 3 for a PTS followed by a DTS, 1
// for that DTS.
bool CBaseSplitterFileEx::ReadTimeStamp(int prefix, int64_t& t) {
    // '<prefix>' PTS[32..30] marker PTS[29..15] marker PTS[14..0] marker.
    if (int(ReadBits(4)) != prefix) return false;
    uint64_t ts = ReadBits(3) << 30;
    if (ReadBits(1) != 1) return false;
    ts |= ReadBits(15) << 15;
    if (ReadBits(1) != 1) return false;
    ts |= ReadBits(15);
    if (ReadBits(1) != 1) return false;
    // 90 kHz ticks become 100-ns units: 90000 ticks * 10000 / 90 = 10,000,000, one second; the
    // offset is added after the conversion.
    t = int64_t(ts) * 10000 / 90 + m_rtTimeStampOffset;
    return true;
}

bool CBaseSplitterFileEx::ReadPesHeader(PesHeader& h, BYTE code) {
    h = PesHeader();
    // Only ids 0xBD-0xEF and 0xFD are parsed; pack, system and other ids below 0xBD are refused.
    if (!((code >= 0xBD && code <= 0xEF) || code == 0xFD)) return false;
    if (GetRemaining() < 2) return false;

    // In the MPEG-2 branch a length of 0 is never decremented, so it stays 0.
    h.len = int64_t(ReadBits(16));
    // Padding and private stream 2 packets have no header fields after the length; type stays 0
    // and the position is at the payload.
    if (code == 0xBE || code == 0xBF) return true;

    // Stuffing bytes before an MPEG-1 header (ISO/IEC 11172-1, 2.4.3.3).
    for (int i = 0; i < 16 && ReadBits(8, true) == 0xFF; ++i) {
        ReadBits(8);
        if (h.len) h.len--;
    }

    // An MPEG-2 header starts with '10', bits an MPEG-1 header never has here.
    if (ReadBits(2, true) == 2) {
        // ISO/IEC 13818-1, 2.4.3.6.
        h.type = 2;
        ReadBits(2);
        h.scrambled = ReadBits(2) != 0;
        ReadBits(4);  // priority, alignment, copyright, original
        const int ptsdts = int(ReadBits(2));
        ReadBits(6);  // ESCR, ES rate, trick mode, additional copy info, CRC, extension
        const int64_t hdrlen = int64_t(ReadBits(8));
        const int64_t start = GetPos();
        // The 3 fixed bytes (two flag bytes and header_data_length) plus the optional fields must
        // fit in a non-zero packet length.
        if (h.len != 0 && h.len < 3 + hdrlen) return false;
        if (ptsdts == 1) return false;  // forbidden value
        // Each stamp needs 5 bytes of the header data, so a PTS needs hdrlen 5 and a PTS with DTS
        // needs 10.
        if (ptsdts & 2) {
            if (hdrlen < 5 || !ReadTimeStamp(ptsdts == 3 ? 3 : 2, h.pts)) return false;
            h.fpts = true;
        }
        if (ptsdts == 3) {
            if (hdrlen < 10 || !ReadTimeStamp(1, h.dts)) return false;
            h.fdts = true;
        }
        // Skips the optional fields not parsed here; if the seek cannot reach start + hdrlen the
        // data is short and the header is rejected.
        SeekTo(start + hdrlen);
        if (GetPos() != start + hdrlen) return false;
        // Afterwards h.len counts only payload: len 2048 with hdrlen 5 leaves 2040.
        if (h.len) h.len -= 3 + hdrlen;
        return true;
    }

    // ISO/IEC 11172-1, 2.4.3.3.
    h.type = 1;
    // '01' starts the 2-byte STD buffer field.
    if (ReadBits(2, true) == 1) {
        ReadBits(16);  // STD buffer scale and size
        if (h.len < 2) return false;
        h.len -= 2;
    }
    // The next 4 bits are '0010' for a PTS, '0011' for PTS and DTS; otherwise one byte 0x0F must
    // mark no stamps.
    const int prefix = int(ReadBits(4, true));
    if (prefix == 2) {
        if (h.len < 5 || !ReadTimeStamp(2, h.pts)) return false;
        h.fpts = true;
        h.len -= 5;
    } else if (prefix == 3) {
        if (h.len < 10 || !ReadTimeStamp(3, h.pts) || !ReadTimeStamp(1, h.dts)) return false;
        h.fpts = h.fdts = true;
        h.len -= 10;
    } else {
        if (ReadBits(8) != 0x0F || h.len < 1) return false;
        h.len -= 1;
    }
    return true;
}

// ---- MPEG-1/2 video ------------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadSequenceHeader(SequenceHeader& h, int64_t len, CMediaType* pmt) {
    h = SequenceHeader();
    // end bounds the search and every read below; each block is checked against the bytes left
    // before it is read.
    const int64_t end = GetPos() + len;

    // ISO/IEC 11172-2, 2.4.2.3 / 13818-2, 6.2.2.1: find sequence_header_code.
    BYTE code = 0;
    bool found = false;
    // Start codes other than 0xB3 are passed over; the loop ends when none is left before end.
    while (GetPos() < end && FindStartCode(code, end - GetPos())) {
        if (code == 0xB3) {
            found = true;
            break;
        }
    }
    if (!found || GetPos() > end) return false;
    // Start of the 4-byte sequence_header_code, where the raw copy begins.
    const int64_t shpos = GetPos() - 4;
    // The fields through load_non_intra_quantiser_matrix take 64 bits: 12+12+4+4+18+1+10+1+1+1.
    if (end - GetPos() < 8) return false;

    h.width = int(ReadBits(12));
    h.height = int(ReadBits(12));
    h.aspect = int(ReadBits(4));
    h.framerate = int(ReadBits(4));
    uint32_t bitrate = uint32_t(ReadBits(18));
    if (ReadBits(1) != 1) return false;  // marker
    h.vbv = int(ReadBits(10));
    h.constrained = ReadBits(1) != 0;
    // The intra matrix is not byte-aligned: 7 + 63*8 + 1 bits cover its 512 bits, and the next bit
    // is load_non_intra_quantiser_matrix, after which the position is aligned again.
    if (ReadBits(1)) {  // load_intra_quantiser_matrix
        if (end - GetPos() < 64) return false;
        ReadBits(7);
        for (int i = 0; i < 63; ++i)
            ReadBits(8);
        ReadBits(1);
        if (ReadBits(1)) {
            if (end - GetPos() < 64) return false;
            Skip(64);
        }
    } else if (ReadBits(1)) {  // load_non_intra_quantiser_matrix
        if (end - GetPos() < 64) return false;
        Skip(64);
    }
    if (h.width == 0 || h.height == 0) return false;
    // shlen is 12 bytes without matrices, 76 with one, 140 with both.
    const int64_t shlen = GetPos() - shpos;

    // frame_rate_code 4 gives 900900 ticks, which becomes 333666 in 100-ns units at the end; codes
    // 0 and 9-15 give period 0.
    int64_t period27 = kFramePeriod27MHz[h.framerate];

    // A sequence extension right after the header makes the stream MPEG-2 (13818-2, 6.2.2.3).
    int64_t extpos = -1;
    {
        const int64_t after = GetPos();
        const int64_t limit = std::min<int64_t>(8, end - after);
        // Start code 0xB5 with identifier 1 is a sequence extension, looked for only within 8
        // bytes after the header; its fields fill 48 bits, hence 6 bytes.
        if (limit > 0 && FindStartCode(code, limit) && code == 0xB5 && end - GetPos() >= 6 &&
            ReadBits(4, true) == 1) {
            extpos = GetPos() - 4;
            ReadBits(4);  // extension_start_code_identifier
            ReadBits(1);  // escape bit of profile_and_level_indication
            h.profile = int(ReadBits(3));
            h.level = int(ReadBits(4));
            h.progressive = int(ReadBits(1));
            h.chroma = int(ReadBits(2));
            // The extension supplies the top two bits of width and height, the top 12 of the
            // 30-bit bit rate and the top 8 of vbv.
            h.width |= int(ReadBits(2)) << 12;
            h.height |= int(ReadBits(2)) << 12;
            bitrate |= uint32_t(ReadBits(12)) << 18;
            ReadBits(1);  // marker
            h.vbv |= int(ReadBits(8)) << 10;
            ReadBits(1);  // low_delay
            h.fpsn = int(ReadBits(2));
            h.fpsd = int(ReadBits(5));
            h.mpeg2 = true;
            // frame rate = frame_rate_value * (n + 1) / (d + 1), so the period scales the
            // other way round.
            period27 = period27 * (h.fpsd + 1) / (h.fpsn + 1);
        } else {
            // Anything else belongs to the caller: the position returns to just after the header
            // and mpeg2 stays false.
            SeekTo(after);
        }
    }

    h.period = period27 * 10 / 27;
    // All bits set marks a variable bit rate (0x3FFFF in MPEG-1, 30 bits with the extension).
    const uint32_t vbr = h.mpeg2 ? 0x3FFFFFFFu : 0x3FFFFu;
    // bit_rate counts 400 bit/s units: 15000 gives 6,000,000 bit/s.
    h.bitrate = bitrate == vbr ? 0 : bitrate * 400;

    if (h.mpeg2) {
        // MPEG-2 codes are display aspects; codes 1 and 5 and above fall to width:height, so
        // 720x576 with code 1 becomes 5:4 below.
        int code2 = std::clamp(h.aspect, 1, 5);
        switch (code2) {
            case 2:
                h.arx = 4, h.ary = 3;
                break;
            case 3:
                h.arx = 16, h.ary = 9;
                break;
            case 4:
                h.arx = 221, h.ary = 100;
                break;
            default:
                h.arx = h.width, h.ary = h.height;
                break;
        }
    } else {
        // MPEG-1 codes give the pel shape, so the display width is width divided by it, rounded:
        // 352 wide with 1.095 gives 321, against 240 high, reduced to 107:80.
        h.arx = int(h.width / kPelAspect[h.aspect] + 0.5);
        h.ary = h.height;
    }
    if (const int g = std::gcd(h.arx, h.ary); g > 1) h.arx /= g, h.ary /= g;

    // The raw bytes handed to the decoder: the sequence header, then the extension.
    const int64_t resume = GetPos();
    // The extension copied is 10 bytes: its 4-byte start code and the 6 bytes parsed above.
    const int64_t extlen = extpos >= 0 ? 10 : 0;
    h.raw.resize(size_t(shlen + extlen));
    // The raw bytes are read again from the data rather than rebuilt from fields; the position
    // then returns to where parsing stopped.
    SeekTo(shpos);
    if (ReadBytes(h.raw.data(), shlen) != S_OK) return false;
    if (extlen) {
        SeekTo(extpos);
        if (ReadBytes(h.raw.data() + shlen, extlen) != S_OK) return false;
    }
    SeekTo(resume);

    // Without pmt the header is only validated and h filled.
    if (!pmt) return true;

    pmt->majortype = MEDIATYPE_Video;
    if (h.mpeg2) {
        // The format block's profile and level are the platform's MPEG-2 enumerations
        // (Simple = 1 ... High = 5; Low = 1 ... High = 4); the stream codes them the other way
        // round (profile 5 = Simple, 4 = Main ...; level 10 = Low, 8 = Main, 6 = High 1440,
        // 4 = High).
        auto profile = [](int p) { return p >= 1 && p <= 5 ? 6 - p : 0; };
        auto level = [](int l) {
            switch (l) {
                case 10:
                    return 1;
                case 8:
                    return 2;
                case 6:
                    return 3;
                case 4:
                    return 4;
                default:
                    return 0;
            }
        };
        pmt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
        pmt->formattype = FORMAT_MPEG2Video;
        // The block is allocated with room for the raw bytes after the fixed structure; they are
        // copied to where dwSequenceHeader starts.
        auto* vi = reinterpret_cast<MPEG2VIDEOINFO*>(
            pmt->AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(h.raw.size())));
        vi->hdr.dwBitRate = h.bitrate;
        vi->hdr.AvgTimePerFrame = h.period;
        vi->hdr.dwPictAspectRatioX = DWORD(h.arx);
        vi->hdr.dwPictAspectRatioY = DWORD(h.ary);
        vi->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vi->hdr.bmiHeader.biWidth = h.width;
        vi->hdr.bmiHeader.biHeight = h.height;
        vi->dwProfile = DWORD(profile(h.profile));
        vi->dwLevel = DWORD(level(h.level));
        vi->cbSequenceHeader = DWORD(h.raw.size());
        std::memcpy(reinterpret_cast<BYTE*>(vi) + offsetof(MPEG2VIDEOINFO, dwSequenceHeader),
                    h.raw.data(), h.raw.size());
    } else {
        pmt->subtype = MEDIASUBTYPE_MPEG1Payload;
        pmt->formattype = FORMAT_VideoInfo;
        auto* vi = reinterpret_cast<MPEG1VIDEOINFO*>(
            pmt->AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(h.raw.size())));
        vi->hdr.dwBitRate = h.bitrate;
        vi->hdr.AvgTimePerFrame = h.period;
        vi->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vi->hdr.bmiHeader.biWidth = h.width;
        vi->hdr.bmiHeader.biHeight = h.height;
        // The aspect travels in the pels-per-meter pair, width*ary against height*arx: 352*80 and
        // 240*107 in the example above.
        vi->hdr.bmiHeader.biXPelsPerMeter = h.width * h.ary;
        vi->hdr.bmiHeader.biYPelsPerMeter = h.height * h.arx;
        vi->cbSequenceHeader = DWORD(h.raw.size());
        std::memcpy(reinterpret_cast<BYTE*>(vi) + offsetof(MPEG1VIDEOINFO, bSequenceHeader),
                    h.raw.data(), h.raw.size());
    }
    return true;
}

// ---- MPEG audio ---------------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadMpegAudioHeader(MpegAudioHeader& h, int64_t len, CMediaType* pmt) {
    // ISO/IEC 11172-3, 2.4.2.3: the first header within the payload with a 12-bit sync and no
    // reserved field value.
    const int64_t end = std::min(GetPos() + len, GetLength());
    bool found = false;
    // The sync scan is bounded by the smaller of the budget and the data length and needs a whole
    // 4-byte header left.
    while (end - GetPos() >= 4) {
        const uint32_t w = uint32_t(ReadBits(32, true));
        // The 12 sync bits alone are not enough: version, layer, bit rate index, frequency index
        // and emphasis must all avoid their reserved codes, otherwise the scan moves one byte on.
        if ((w >> 20) == 0xFFF) {
            h = MpegAudioHeader();
            h.version = int((w >> 19) & 3);  // with the 12-bit sync: 3 MPEG-1, 2 MPEG-2
            const int layerBits = int((w >> 17) & 3);
            h.crc = ((w >> 16) & 1) == 0;
            h.bitrateIndex = int((w >> 12) & 15);
            h.freqIndex = int((w >> 10) & 3);
            h.padding = (w >> 9) & 1;
            h.privatebit = (w >> 8) & 1;
            h.mode = int((w >> 6) & 3);
            h.modeext = int((w >> 4) & 3);
            h.copyright = (w >> 3) & 1;
            h.original = (w >> 2) & 1;
            h.emphasis = int(w & 3);
            if (h.version != 1 && layerBits != 0 && h.bitrateIndex != 15 && h.freqIndex != 3 &&
                h.emphasis != 2) {
                // The layer field counts down: bits 3 give layer 1, 2 layer 2, 1 layer 3.
                h.layer = 4 - layerBits;
                found = true;
                break;
            }
        }
        if (!SkipByte()) return false;
    }
    if (!found) return false;
    // Consumes the 4 header bytes that were only peeked.
    ReadBits(32);

    const bool mpeg1 = h.version == 3;
    h.bitrate = kMpaBitrate[mpeg1 ? 0 : 1][h.layer - 1][h.bitrateIndex] * 1000;
    h.samplerate = kMpaFreq[h.freqIndex];
    // Non-MPEG-1 streams halve the table rate: index 0 gives 22050 Hz.
    if (!mpeg1) h.samplerate >>= 1;
    h.channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 1)
        h.framesize = (12 * h.bitrate / h.samplerate + (h.padding ? 1 : 0)) * 4;
    else
        h.framesize =
            (h.layer == 3 && !mpeg1 ? 72 : 144) * h.bitrate / h.samplerate + (h.padding ? 1 : 0);

    if (!pmt) return true;

    WAVEFORMATEX wfe{};
    wfe.wFormatTag = h.layer == 3 ? WAVE_FORMAT_MPEGLAYER3 : WAVE_FORMAT_MPEG;
    wfe.nChannels = WORD(h.channels);
    wfe.nSamplesPerSec = DWORD(h.samplerate);
    wfe.nAvgBytesPerSec = DWORD(h.bitrate / 8);
    wfe.nBlockAlign = WORD(h.framesize);
    if (h.layer == 3) {
        SetWaveFormat(pmt, FourccGuid(wfe.wFormatTag), wfe);
        return true;
    }
    MPEG1WAVEFORMAT f{};
    f.wfx = wfe;
    f.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    // Layer and mode become one-hot flags and emphasis is stored plus one: layer 2 gives 2, mode 3
    // gives 8.
    f.fwHeadLayer = WORD(1 << (h.layer - 1));
    f.dwHeadBitrate = DWORD(h.bitrate);
    f.fwHeadMode = WORD(1 << h.mode);
    f.fwHeadModeExt = WORD(1 << h.modeext);
    f.wHeadEmphasis = WORD(h.emphasis + 1);
    f.fwHeadFlags = WORD((h.privatebit ? 1 : 0) | (h.copyright ? 2 : 0) | (h.original ? 4 : 0) |
                         (h.crc ? 8 : 0) | (mpeg1 ? 16 : 0));
    pmt->majortype = MEDIATYPE_Audio;
    pmt->subtype = FourccGuid(WAVE_FORMAT_MPEG);
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->SetFormat(&f, sizeof(f));
    return true;
}

// ---- AC-3 ---------------------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadAc3Header(Ac3Header& h, int64_t len, CMediaType* pmt) {
    // ATSC A/52, 5.3: syncinfo and the start of bsi.
    const int64_t end = std::min(GetPos() + len, GetLength());
    // The sync word is looked for only while more than 6 bytes remain; running out fails.
    while (end - GetPos() > 6 && ReadBits(16, true) != 0x0B77)
        if (!SkipByte()) return false;
    if (end - GetPos() <= 6) return false;

    h = Ac3Header();
    ReadBits(16);  // syncword
    ReadBits(16);  // crc1
    h.fscod = int(ReadBits(2));
    h.frmsizecod = int(ReadBits(6));
    h.bsid = int(ReadBits(5));
    h.bsmod = int(ReadBits(3));
    h.acmod = int(ReadBits(3));
    // The optional mix-level fields must be passed, by acmod, to reach lfeon.
    if ((h.acmod & 1) && h.acmod != 1) ReadBits(2);  // cmixlev
    if (h.acmod & 4) ReadBits(2);                    // surmixlev
    if (h.acmod == 2) ReadBits(2);                   // dsurmod
    h.lfeon = int(ReadBits(1));

    // Validation follows the reads, so the position moves past the fields either way.
    if (h.bsid >= 17 || h.fscod == 3 || h.frmsizecod >= 48) return false;

    static constexpr int kFreq[3] = {48000, 44100, 32000};
    h.samplerate = kFreq[h.fscod];
    // bsid 9-11 mark reduced rates: 48000 becomes 24000, 12000 or 6000.
    if (h.bsid == 9) h.samplerate >>= 1;
    if (h.bsid == 10) h.samplerate >>= 2;
    if (h.bsid == 11) h.samplerate >>= 3;
    h.channels = kAc3Channels[h.acmod] + h.lfeon;
    h.bitrate = kAc3Bitrate[h.frmsizecod >> 1];

    if (!pmt) return true;
    WAVEFORMATEX wfe{};
    wfe.wFormatTag = WAVE_FORMAT_DOLBY_AC3;
    wfe.nChannels = WORD(h.channels);
    wfe.nSamplesPerSec = DWORD(h.samplerate);
    wfe.nAvgBytesPerSec = DWORD(h.bitrate * 1000 / 8);
    // A frame holds 1536 samples, so this is the frame size: 384 kbit/s at 48000 Hz gives 48000 *
    // 1536 / 48000 = 1536 bytes.
    wfe.nBlockAlign = WORD(int64_t(wfe.nAvgBytesPerSec) * 1536 / h.samplerate);
    SetWaveFormat(pmt, MEDIASUBTYPE_DOLBY_AC3, wfe);
    return true;
}

// ---- DTS ----------------------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadDtsHeader(DtsHeader& h, int64_t len, CMediaType* pmt) {
    // ETSI TS 102 114, 5.3.1: core frame header.
    const int64_t end = std::min(GetPos() + len, GetLength());
    // The same scan as for AC-3, with a 32-bit sync and a 9-byte margin.
    while (end - GetPos() > 9 && ReadBits(32, true) != 0x7FFE8001)
        if (!SkipByte()) return false;
    if (end - GetPos() <= 9) return false;

    h = DtsHeader();
    ReadBits(32);
    h.frametype = int(ReadBits(1));
    h.deficit = int(ReadBits(5));
    h.crc = int(ReadBits(1));
    h.nblocks = int(ReadBits(7));
    h.framesize = int(ReadBits(14)) + 1;  // FSIZE is the frame size - 1
    h.amode = int(ReadBits(6));
    h.sfreq = int(ReadBits(4));
    h.rate = int(ReadBits(5));
    ReadBits(1);  // downmix
    ReadBits(1);  // dynamic range
    ReadBits(1);  // time stamp
    ReadBits(1);  // auxiliary data
    ReadBits(1);  // HDCD
    ReadBits(3);  // extension audio descriptor
    ReadBits(1);  // extended coding
    ReadBits(1);  // audio sync word insertion
    h.lfe = int(ReadBits(2));

    // amode above 15, an sfreq with a 0 entry or a rate past the table rejects the frame.
    if (h.amode >= 16 || kDtsFreq[h.sfreq] == 0 || h.rate >= 29) return false;
    h.channels = kDtsChannels[h.amode] + (h.lfe ? 1 : 0);
    h.samplerate = kDtsFreq[h.sfreq];
    h.bitrate = kDtsBitrate[h.rate];

    if (!pmt) return true;
    WAVEFORMATEX wfe{};
    wfe.wFormatTag = WAVE_FORMAT_DTS;
    wfe.nChannels = WORD(h.channels);
    wfe.nSamplesPerSec = DWORD(h.samplerate);
    // Rounded to the nearest byte: 754500 bit/s gives 754504 / 8 = 94313.
    wfe.nAvgBytesPerSec = DWORD((h.bitrate + 4) / 8);
    wfe.nBlockAlign = WORD(h.framesize);  // FSIZE + 1
    SetWaveFormat(pmt, MEDIASUBTYPE_DTS, wfe);
    return true;
}

// ---- DVD LPCM -----------------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadLpcmHeader(LpcmHeader& h, CMediaType* pmt) {
    // The 3 bytes after the private-stream header of a DVD LPCM packet.
    h = LpcmHeader();
    // The 3 bytes are checked against the remaining data before any bit is read.
    if (GetRemaining() < 3) return false;
    h.emphasis = int(ReadBits(1));
    h.mute = int(ReadBits(1));
    const int reserved1 = int(ReadBits(1));
    h.framenum = int(ReadBits(5));
    h.quantwordlen = int(ReadBits(2));
    h.freq = int(ReadBits(2));
    const int reserved2 = int(ReadBits(1));
    h.channels = int(ReadBits(3)) + 1;
    h.drc = int(ReadBits(8));
    // Reserved bits must be zero.
    if (h.quantwordlen == 3 || reserved1 || reserved2) return false;
    h.samplerate = kLpcmFreq[h.freq];
    h.bits = kLpcmBits[h.quantwordlen];

    if (!pmt) return true;
    WAVEFORMATEX wfe{};
    wfe.wFormatTag = WAVE_FORMAT_PCM;
    wfe.nChannels = WORD(h.channels);
    wfe.nSamplesPerSec = DWORD(h.samplerate);
    wfe.wBitsPerSample = WORD(h.bits);
    // The block spans two samples per channel, keeping 20-bit samples byte-aligned: stereo 20-bit
    // gives 2*2*20/8 = 10 bytes, and the byte rate halves it back, 10 * 48000 / 2 = 240000.
    wfe.nBlockAlign = WORD(h.channels * 2 * h.bits / 8);
    wfe.nAvgBytesPerSec = DWORD(int64_t(wfe.nBlockAlign) * h.samplerate / 2);
    SetWaveFormat(pmt, MEDIASUBTYPE_DVD_LPCM_AUDIO, wfe);
    return true;
}

// ---- DVD subpictures ----------------------------------------------------------------------

bool CBaseSplitterFileEx::ReadDvdSubpictureHeader(CMediaType* pmt) {
    // Nothing is read: the type does not depend on the stream, and the call always succeeds.
    if (pmt) *pmt = DvdSubpictureMediaType();
    return true;
}

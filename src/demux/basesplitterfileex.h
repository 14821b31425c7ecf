// Header readers on top of the cached reader: the MPEG system layer (pack, system and PES
// headers, ISO/IEC 11172-1 and 13818-1) and the elementary-stream headers of a DVD (MPEG-1/2
// video, MPEG audio, AC-3, DTS, DVD LPCM, DVD subpictures) with the media types built from
// them.
//
// Every reader starts at the current position, examines at most the number of payload bytes
// it is given, and returns whether the header is valid; an invalid field makes it return
// false, never raise an error. Given a media type it fills it; without one it only checks.
#pragma once

#include <cstdint>
#include <vector>

#include "demux/basesplitterfile.h"
#include "media/mediatype.h"

// Pack header (0xBA).
struct PackHeader {
    int type = 0;          // 1: MPEG-1, 2: MPEG-2
    int64_t scr = 0;       // system clock reference, 90 kHz part
    uint32_t muxrate = 0;  // units of 50 bytes per second
};

// PES packet header (stream ids 0xBD-0xEF and 0xFD).
struct PesHeader {
    int64_t len = 0;  // payload bytes still to read after the header
    int type = 0;     // 1: MPEG-1, 2: MPEG-2
    bool scrambled = false;
    bool fpts = false, fdts = false;
    int64_t pts = 0, dts = 0;  // 100-ns units, time-stamp offset included
};

struct SequenceHeader {
    int width = 0, height = 0;
    int aspect = 0;        // aspect_ratio_information / pel_aspect_ratio code
    int framerate = 0;     // frame_rate_code
    uint32_t bitrate = 0;  // bits per second, 0 when variable
    int vbv = 0;
    bool constrained = false;
    bool mpeg2 = false;
    int profile = 0, level = 0;  // raw fields of the sequence extension
    int progressive = 0, chroma = 0;
    int fpsn = 0, fpsd = 0;  // frame_rate_extension_n / _d
    int64_t period = 0;      // frame period, 100-ns units
    int arx = 0, ary = 0;    // picture aspect, reduced
    std::vector<BYTE> raw;   // sequence header (+ sequence extension) bytes
};

struct MpegAudioHeader {
    int version = 0;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int layer = 0;    // 1, 2 or 3
    bool crc = false;
    int bitrateIndex = 0, freqIndex = 0;
    bool padding = false, privatebit = false;
    int mode = 0, modeext = 0;
    bool copyright = false, original = false;
    int emphasis = 0;
    int bitrate = 0;     // bits per second
    int samplerate = 0;  // Hz
    int channels = 0;
    int framesize = 0;  // bytes
};

struct Ac3Header {
    int fscod = 0, frmsizecod = 0, bsid = 0, bsmod = 0, acmod = 0, lfeon = 0;
    int channels = 0, samplerate = 0;
    int bitrate = 0;  // kbit/s
};

struct DtsHeader {
    int frametype = 0, deficit = 0, crc = 0, nblocks = 0;
    int framesize = 0;  // bytes
    int amode = 0, sfreq = 0, rate = 0, lfe = 0;
    int channels = 0, samplerate = 0, bitrate = 0;
};

struct LpcmHeader {
    int emphasis = 0, mute = 0, framenum = 0;
    int quantwordlen = 0, freq = 0, channels = 0, drc = 0;
    int samplerate = 0, bits = 0;
};

class CBaseSplitterFileEx : public CBaseSplitterFile {
  public:
    CBaseSplitterFileEx(IAsyncReader* pReader, HRESULT& hr, int cachelen = 65536)
        : CBaseSplitterFile(pReader, hr, cachelen) {}

    // Added to every time stamp (100-ns); 0 for the DVD source.
    int64_t m_rtTimeStampOffset = 0;

    // System layer. Each expects the position just after the 4-byte start code.
    bool ReadPackHeader(PackHeader& h);
    bool ReadSystemHeader();
    bool ReadPesHeader(PesHeader& h, BYTE code);

    // Elementary streams. len: payload bytes the reader may examine.
    bool ReadSequenceHeader(SequenceHeader& h, int64_t len, CMediaType* pmt = nullptr);
    bool ReadMpegAudioHeader(MpegAudioHeader& h, int64_t len, CMediaType* pmt = nullptr);
    bool ReadAc3Header(Ac3Header& h, int64_t len, CMediaType* pmt = nullptr);
    bool ReadDtsHeader(DtsHeader& h, int64_t len, CMediaType* pmt = nullptr);
    bool ReadLpcmHeader(LpcmHeader& h, CMediaType* pmt = nullptr);
    bool ReadDvdSubpictureHeader(CMediaType* pmt = nullptr);

  private:
    bool ReadTimeStamp(int prefix, int64_t& t);
    // Moves one byte on; false when the byte cannot be read.
    bool SkipByte();
};

// The DVD subpicture media type (also used for subpicture entries known only from the title
// record).
CMediaType DvdSubpictureMediaType();

// Hand-made MPEG program-stream bytes for the demultiplexer tests: pack headers, PES packets
// with time stamps, DVD private-stream headers and the elementary-stream headers of a DVD.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zvtest {

using Bytes = std::vector<uint8_t>;

// Packs values into bytes, most significant bit first. Only completed bytes reach out, so each
// builder below writes a multiple of eight bits in total, or its last bits would be lost.
class BitWriter {
  public:
    // Writes the low bits of value, top bit first, and ignores anything above them. For example,
    // Put(5, 3) then Put(0x1F, 5) yields the single byte 0xBF.
    void Put(uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = uint8_t(acc_ << 1 | ((value >> i) & 1));
            if (++n_ == 8) {
                out.push_back(acc_);
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    Bytes out;

  private:
    uint8_t acc_ = 0;
    int n_ = 0;
};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The default filler byte is nonzero, so a run of it can never form the 00 00 01 start-code
// prefix.
inline Bytes Filler(size_t n, uint8_t v = 0x55) {
    return Bytes(n, v);
}

// MPEG-2 pack header (ISO/IEC 13818-1, 2.5.3.3); muxrate in units of 50 bytes/s.
inline Bytes Pack(int64_t scr90k = 0, uint32_t muxrate = 25200) {
    // Writes 112 bits, a 14-byte header: the start code, the 33-bit SCR split 3/15/15 between
    // marker bits, a zero 9-bit extension, the mux rate and a zero stuffing length, so nothing
    // follows.
    BitWriter w;
    w.Put(0x000001BA, 32);
    w.Put(1, 2);
    // These are bits 32 to 30 of the SCR. An SCR of 300 puts 0 here, 0 in the middle part and 300
    // in the low part.
    w.Put(uint64_t(scr90k) >> 30 & 7, 3);
    w.Put(1, 1);
    w.Put(uint64_t(scr90k) >> 15 & 0x7FFF, 15);
    w.Put(1, 1);
    w.Put(uint64_t(scr90k) & 0x7FFF, 15);
    w.Put(1, 1);
    w.Put(0, 9);
    w.Put(1, 1);
    w.Put(muxrate, 22);
    w.Put(3, 2);
    w.Put(0x1F, 5);
    w.Put(0, 3);
    return w.out;
}

// MPEG-1 pack header (ISO/IEC 11172-1, 2.4.3.2).
inline Bytes Pack1(int64_t scr90k = 0, uint32_t muxrate = 3528) {
    // Uses the same SCR layout behind the 4-bit MPEG-1 prefix, 96 bits or 12 bytes in all, with no
    // extension and no stuffing field.
    BitWriter w;
    w.Put(0x000001BA, 32);
    w.Put(2, 4);
    w.Put(uint64_t(scr90k) >> 30 & 7, 3);
    w.Put(1, 1);
    w.Put(uint64_t(scr90k) >> 15 & 0x7FFF, 15);
    w.Put(1, 1);
    w.Put(uint64_t(scr90k) & 0x7FFF, 15);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(muxrate, 22);
    w.Put(1, 1);
    return w.out;
}

// Emits 40 bits (five bytes): a 4-bit prefix, then the 33-bit stamp as 3/15/15 with a marker after
// each part. Callers pass 2 for a lone PTS, 3 for a PTS followed by a DTS, and 1 for that DTS.
inline void PutTimeStamp(BitWriter& w, int prefix, int64_t t90k) {
    w.Put(prefix, 4);
    w.Put(uint64_t(t90k) >> 30 & 7, 3);
    w.Put(1, 1);
    w.Put(uint64_t(t90k) >> 15 & 0x7FFF, 15);
    w.Put(1, 1);
    w.Put(uint64_t(t90k) & 0x7FFF, 15);
    w.Put(1, 1);
}

struct PesOptions {
    std::optional<int64_t> pts{};  // 90 kHz
    std::optional<int64_t> dts{};
    int scrambling = 0;
    int extraHeaderBytes = 0;  // stuffing inside the header
};

// MPEG-2 PES packet (ISO/IEC 13818-1, 2.4.3.6) around payload.
inline Bytes Pes(uint8_t id, const Bytes& payload, PesOptions o = {}) {
    // h collects everything after the length field: three flag bytes, the stamps and the stuffing.
    BitWriter h;
    h.Put(2, 2);
    h.Put(o.scrambling, 2);
    h.Put(0, 4);
    // The PTS/DTS flags are 2 with only a PTS and 3 with both.
    const int ptsdts = o.pts ? (o.dts ? 3 : 2) : 0;
    h.Put(ptsdts, 2);
    h.Put(0, 6);
    // The header data length counts stamps and stuffing; a PTS alone with two extra bytes gives 7.
    const int hdrlen = (o.pts ? 5 : 0) + (o.dts ? 5 : 0) + o.extraHeaderBytes;
    h.Put(hdrlen, 8);
    if (o.pts) PutTimeStamp(h, o.dts ? 3 : 2, *o.pts);
    if (o.dts) PutTimeStamp(h, 1, *o.dts);
    for (int i = 0; i < o.extraHeaderBytes; ++i)
        h.Put(0xFF, 8);
    // The packet length counts every byte after the length field; an 8-byte PTS-only header around
    // 100 payload bytes gives 108.
    const size_t len = h.out.size() + payload.size();
    Bytes r = {0, 0, 1, id, uint8_t(len >> 8), uint8_t(len)};
    r.insert(r.end(), h.out.begin(), h.out.end());
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// MPEG-1 PES packet (ISO/IEC 11172-1, 2.4.3.3) with stuffing and an STD buffer field.
inline Bytes Pes1(uint8_t id, const Bytes& payload, std::optional<int64_t> pts, int stuffing = 0,
                  bool std = false) {
    // Writes the fields in MPEG-1 order: stuffing bytes, an optional two-byte STD buffer field,
    // then a PTS or the single byte 0x0F when there is no stamp.
    BitWriter h;
    for (int i = 0; i < stuffing; ++i)
        h.Put(0xFF, 8);
    if (std) {
        h.Put(1, 2);
        h.Put(1, 1);
        h.Put(46, 13);
    }
    if (pts)
        PutTimeStamp(h, 2, *pts);
    else
        h.Put(0x0F, 8);
    const size_t len = h.out.size() + payload.size();
    Bytes r = {0, 0, 1, id, uint8_t(len >> 8), uint8_t(len)};
    r.insert(r.end(), h.out.begin(), h.out.end());
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// DVD private-stream-1 header of audio: substream id, number of frame headers, first access
// unit pointer.
inline Bytes PrivateHeader(uint8_t sub, uint8_t frames = 1, uint16_t firstAccess = 1) {
    // Produces four bytes with the pointer big-endian; PrivateHeader(0x80) gives 80 01 00 01.
    return {sub, frames, uint8_t(firstAccess >> 8), uint8_t(firstAccess)};
}

// DVD LPCM attributes (the 3 bytes after the private header).
inline Bytes LpcmAttributes(int quant = 0, int freq = 0, int channels = 2, int reserved1 = 0,
                            int reserved2 = 0) {
    // Writes 24 bits. The first byte is zero apart from reserved1; the second packs quant, freq,
    // reserved2 and the channel count minus one in three bits (so 1 to 8 channels); the third is a
    // fixed 0x80.
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(reserved1, 1);
    w.Put(0, 5);
    w.Put(quant, 2);
    w.Put(freq, 2);
    w.Put(reserved2, 1);
    w.Put(channels - 1, 3);
    w.Put(0x80, 8);
    return w.out;
}

struct SeqOptions {
    // Width and height bits above the low 12 go into the extension's 2-bit size fields; 720 and
    // 480 need none.
    int width = 720, height = 480, aspect = 3, frc = 4;
    uint32_t bitrate400 = 20000;  // units of 400 bit/s, 18 bits + 12 extension bits
    bool intraMatrix = false, nonIntraMatrix = false;
    bool ext = true;  // MPEG-2 sequence extension
    int profile = 4, level = 8, fpsn = 0, fpsd = 0;
    int gapBeforeExt = 0;  // bytes between the header and the extension's start code
};

// Sequence header (+ extension) (ISO/IEC 13818-2, 6.2.2.1 and 6.2.2.3).
inline Bytes SeqHeaderBytes(const SeqOptions& o = {}) {
    // Without matrices the header is 96 bits; each matrix adds 64 whole bytes, so the extension's
    // start code still lands on a byte boundary after the gap.
    BitWriter w;
    w.Put(0x000001B3, 32);
    w.Put(o.width & 0xFFF, 12);
    w.Put(o.height & 0xFFF, 12);
    w.Put(o.aspect, 4);
    w.Put(o.frc, 4);
    w.Put(o.bitrate400 & 0x3FFFF, 18);
    w.Put(1, 1);
    w.Put(112, 10);
    w.Put(0, 1);
    w.Put(o.intraMatrix, 1);
    // Intra entries run from 16 to 79, while non-intra entries are all 16.
    if (o.intraMatrix)
        for (int i = 0; i < 64; ++i)
            w.Put(16 + i, 8);
    w.Put(o.nonIntraMatrix, 1);
    if (o.nonIntraMatrix)
        for (int i = 0; i < 64; ++i)
            w.Put(16, 8);
    for (int i = 0; i < o.gapBeforeExt; ++i)
        w.Put(0, 8);
    if (o.ext) {
        // The extension is 80 bits (ten bytes): id 1, profile and level, progressive 0, chroma
        // format 1, the size and bit-rate high bits, a marker, zero buffer-size extension and
        // low-delay fields, and the frame-rate extension.
        w.Put(0x000001B5, 32);
        w.Put(1, 4);
        w.Put(0, 1);
        w.Put(o.profile, 3);
        w.Put(o.level, 4);
        w.Put(0, 1);
        w.Put(1, 2);
        w.Put(o.width >> 12, 2);
        w.Put(o.height >> 12, 2);
        w.Put(o.bitrate400 >> 18, 12);
        w.Put(1, 1);
        w.Put(0, 8);
        w.Put(0, 1);
        w.Put(o.fpsn, 2);
        w.Put(o.fpsd, 5);
    }
    return w.out;
}

// GOP header + picture start code, what follows a sequence header in a video packet.
inline Bytes GopAndPicture() {
    // Sixteen fixed bytes: a GOP start code (00 00 01 B8) plus four bytes, then a picture start
    // code (00 00 01 00) plus four bytes.
    return {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
}

struct MpaOptions {
    int version = 3, layerBits = 2, crc = 1, bitrateIndex = 11, freq = 1, padding = 0,
        privatebit = 0, mode = 0, modeext = 0, copyright = 0, original = 1, emphasis = 0;
};

// Writes a 32-bit header: the 11-bit sync word, then each option raw at its field width, so an
// out-of-range value loses its high bits.
inline Bytes MpaBytes(const MpaOptions& o = {}) {
    BitWriter w;
    w.Put(0x7FF, 11);
    w.Put(o.version, 2);
    w.Put(o.layerBits, 2);
    w.Put(o.crc, 1);
    w.Put(o.bitrateIndex, 4);
    w.Put(o.freq, 2);
    w.Put(o.padding, 1);
    w.Put(o.privatebit, 1);
    w.Put(o.mode, 2);
    w.Put(o.modeext, 2);
    w.Put(o.copyright, 1);
    w.Put(o.original, 1);
    w.Put(o.emphasis, 2);
    return w.out;
}

struct Ac3Options {
    int fscod = 0, frmsizecod = 30, bsid = 8, bsmod = 0, acmod = 7, lfeon = 1;
};

// AC-3 syncinfo and the start of bsi (ATSC A/52, 5.3), padded to 8 bytes.
inline Bytes Ac3Bytes(const Ac3Options& o = {}) {
    BitWriter w;
    // The sync word is followed by a fixed 16-bit value in the CRC position.
    w.Put(0x0B77, 16);
    w.Put(0x1234, 16);
    w.Put(o.fscod, 2);
    w.Put(o.frmsizecod, 6);
    w.Put(o.bsid, 5);
    w.Put(o.bsmod, 3);
    w.Put(o.acmod, 3);
    // bits counts what follows bsmod: acmod, the optional 2-bit fields, lfeon and the padding
    // always add up to 16, so the output is 8 bytes.
    int bits = 3;
    // The default acmod 7 takes the first two optional fields: 3 + 2 + 2 + 1 = 8 bits, then 8 bits
    // of padding. acmod 2 takes only the third, leaving 10 bits of padding.
    if ((o.acmod & 1) && o.acmod != 1) w.Put(0, 2), bits += 2;
    if (o.acmod & 4) w.Put(0, 2), bits += 2;
    if (o.acmod == 2) w.Put(0, 2), bits += 2;
    w.Put(o.lfeon, 1);
    ++bits;
    w.Put(0, 16 - bits);
    return w.out;
}

struct DtsOptions {
    int nblocks = 15, fsize = 2012, amode = 9, sfreq = 13, rate = 15, lfe = 1;
};

// DTS core frame header (ETSI TS 102 114, 5.3.1), padded to 16 bytes.
inline Bytes DtsBytes(const DtsOptions& o = {}) {
    BitWriter w;
    w.Put(0x7FFE8001, 32);
    w.Put(1, 1);
    w.Put(31, 5);
    w.Put(0, 1);
    w.Put(o.nblocks, 7);
    // fsize is the frame size in bytes and is stored minus one, so 2012 goes out as 2011.
    w.Put(o.fsize - 1, 14);
    w.Put(o.amode, 6);
    w.Put(o.sfreq, 4);
    w.Put(o.rate, 5);
    w.Put(0, 1 + 1 + 1 + 1 + 1 + 3 + 1 + 1);
    w.Put(o.lfe, 2);
    w.Put(0, 9);
    // The header proper is 96 bits (12 bytes); zeros pad it to 16.
    while (w.out.size() < 16)
        w.Put(0, 8);
    return w.out;
}

// A program stream built pack by pack: each packet gets its own pack header.
struct PsWriter {
    Bytes out;
    int64_t scr = 0;
    // Appends a pack header and a PTS-only MPEG-2 PES packet, then steps the clock; returns the
    // writer so that calls chain.
    PsWriter& Packet(uint8_t id, const Bytes& payload, std::optional<int64_t> pts = {}) {
        const Bytes pack = Pack(scr);
        const Bytes pes = Pes(id, payload, {.pts = pts});
        out.insert(out.end(), pack.begin(), pack.end());
        out.insert(out.end(), pes.begin(), pes.end());
        // Each packet adds 300 ticks of the 90 kHz clock, so packet n (counting from 0) carries
        // SCR 300n.
        scr += 300;
        return *this;
    }
    // Appends the bytes unchanged, with no pack header and no clock step.
    PsWriter& Raw(const Bytes& b) {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
};

// Payloads of one packet of each DVD stream kind (the private headers included).
inline Bytes VideoPayload(const SeqOptions& o = {}, size_t extra = 200) {
    // Each payload kind uses its own nonzero filler byte, and none of them can form a start-code
    // prefix.
    return Cat({SeqHeaderBytes(o), GopAndPicture(), Filler(extra, 0x33)});
}
inline Bytes Ac3Payload(uint8_t sub, const Ac3Options& o = {}, size_t extra = 200) {
    return Cat({PrivateHeader(sub), Ac3Bytes(o), Filler(extra, 0x44)});
}
inline Bytes DtsPayload(uint8_t sub, const DtsOptions& o = {}, size_t extra = 200) {
    return Cat({PrivateHeader(sub), DtsBytes(o), Filler(extra, 0x45)});
}
inline Bytes LpcmPayload(uint8_t sub, int quant = 0, int freq = 0, int channels = 2,
                         size_t extra = 200) {
    return Cat({PrivateHeader(sub), LpcmAttributes(quant, freq, channels), Filler(extra, 0x46)});
}
inline Bytes MpaPayload(const MpaOptions& o = {}, size_t extra = 200) {
    return Cat({MpaBytes(o), Filler(extra, 0x47)});
}
// Carries only the substream byte ahead of the filler, without the frame count and pointer of the
// audio private header.
inline Bytes SubpicturePayload(uint8_t sub, size_t extra = 100) {
    return Cat({Bytes{sub}, Filler(extra, 0x48)});
}

}  // namespace zvtest

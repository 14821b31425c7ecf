// System-layer and elementary-stream header readers, and the media types built from them.
#include <gtest/gtest.h>

#include <cstring>

#include "demux/basesplitterfileex.h"
#include "psbuilder.h"
#include "testreader.h"

using namespace zvtest;

namespace {

// A parser over bytes, positioned at 0.
struct Over {
    // Members are built in declaration order, so the reader exists and hr already holds E_FAIL
    // before the parser is constructed and writes its result into hr; in reverse, the parser is
    // destroyed before the reader it reads from.
    explicit Over(const Bytes& b) : reader(MakeMemReader(b)), file(reader.get(), hr) {}
    ComPtr<TestReader> reader;
    HRESULT hr = E_FAIL;
    CBaseSplitterFileEx file;
};

// Appends zero bytes after a header so a parser that reads a little beyond the header's last byte
// still finds data; tests that bound the examined bytes tightly pass a smaller count, as the MPEG
// audio rejects do with 8.
Bytes Padded(Bytes b, size_t extra = 64) {
    b.insert(b.end(), extra, 0x00);
    return b;
}

}  // namespace

// ---- System layer ---------------------------------------------------------------------------

TEST(PackHeader, MuxRateOfBothVersions) {
    // One MPEG-2 pack and one MPEG-1 pack: the version shows in the type (2 or 1), and the mux
    // rate passed to the builder must come back unchanged.
    for (auto [bytes, type, muxrate] :
         {std::tuple{Pack(123456, 25200), 2, 25200u}, std::tuple{Pack1(99, 3528), 1, 3528u}}) {
        Over o(Padded(bytes));
        // The header reader starts after the four start-code bytes, so the position it leaves must
        // equal the full pack length for the read to have consumed exactly the header.
        o.file.Skip(4);
        PackHeader h;
        ASSERT_TRUE(o.file.ReadPackHeader(h));
        EXPECT_EQ(h.type, type);
        EXPECT_EQ(h.muxrate, muxrate);
        EXPECT_EQ(o.file.GetPos(), int64_t(bytes.size()));
    }
    Bytes broken = Pack();
    // Only one marker bit is cleared, so a failing read shows that marker bits are checked and not
    // merely skipped.
    broken[4] &= ~0x04;  // first marker bit of the SCR
    Over o(Padded(broken));
    o.file.Skip(4);
    PackHeader h;
    EXPECT_FALSE(o.file.ReadPackHeader(h));
}

TEST(PesHeader, Mpeg2TimeStampsAndLength) {
    // The payload length (100) is fixed across cases, so h.len must not change with the header's
    // size, and the position after the read must land on the first payload byte even when seven
    // stuffing bytes are added.
    const Bytes payload = Filler(100);
    struct Case {
        const char* name;
        PesOptions opt;
        bool fpts, fdts;
    } cases[] = {
        {"no time stamps", {}, false, false},
        {"PTS", {.pts = 90000}, true, false},
        {"PTS and DTS", {.pts = 183003, .dts = 180000}, true, true},
        {"PTS and header stuffing", {.pts = 3003, .extraHeaderBytes = 7}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pes = Pes(0xE0, payload, c.opt);
        Over o(Padded(pes));
        o.file.Skip(4);
        PesHeader h;
        ASSERT_TRUE(o.file.ReadPesHeader(h, 0xE0));
        EXPECT_EQ(h.type, 2);
        EXPECT_EQ(h.len, 100);
        EXPECT_EQ(o.file.GetPos(), int64_t(pes.size() - 100));
        EXPECT_EQ(h.fpts, c.fpts);
        EXPECT_EQ(h.fdts, c.fdts);
        if (c.fpts) {
            // Time stamps go from 90 kHz ticks to 100 ns units by multiplying by 10000 and
            // dividing by 90: 90000 becomes 10,000,000 (one second), and 183003 becomes 20,333,666
            // with the fraction dropped.
            EXPECT_EQ(h.pts, *c.opt.pts * 10000 / 90);
        }
        if (c.fdts) {
            EXPECT_EQ(h.dts, *c.opt.dts * 10000 / 90);
        }
        EXPECT_FALSE(h.scrambled);
    }
}

// MPEG-1 packets carry optional stuffing bytes and an optional buffer-size field before the time
// stamp; whatever the mix, h.len is still the 50 payload bytes and the position lands on the
// payload.
TEST(PesHeader, Mpeg1StuffingAndBufferField) {
    struct Case {
        int stuffing;
        bool std;
        std::optional<int64_t> pts;
    } cases[] = {{0, false, std::nullopt}, {3, false, 45000}, {16, true, 45000}, {2, true, {}}};
    for (const auto& c : cases) {
        const Bytes pes = Pes1(0xC0, Filler(50), c.pts, c.stuffing, c.std);
        Over o(Padded(pes));
        o.file.Skip(4);
        PesHeader h;
        ASSERT_TRUE(o.file.ReadPesHeader(h, 0xC0));
        EXPECT_EQ(h.type, 1);
        EXPECT_EQ(h.len, 50);
        EXPECT_EQ(o.file.GetPos(), int64_t(pes.size() - 50));
        EXPECT_EQ(h.fpts, c.pts.has_value());
        if (c.pts) {
            // 45000 ticks at 90 kHz, times 10000 and divided by 90, is 5,000,000 in 100 ns units.
            EXPECT_EQ(h.pts, 5000000);
        }
    }
}

TEST(PesHeader, RejectsAndSpecialIds) {
    // A PTS with a broken marker bit.
    Bytes bad = Pes(0xE0, Filler(10), {.pts = 90000});
    // Byte 9 follows the start code (4 bytes), the length (2) and the three flag and header-length
    // bytes, so it is the first PTS byte; its lowest bit is a marker.
    bad[9] &= ~0x01;
    {
        Over o(Padded(bad));
        o.file.Skip(4);
        PesHeader h;
        EXPECT_FALSE(o.file.ReadPesHeader(h, 0xE0));
    }
    // A header that claims more bytes than the packet holds.
    Bytes tooLong = Pes(0xE0, {}, {.pts = 90000});
    // The packet length becomes 4, less than the 8 bytes that the flags and the five PTS bytes
    // need, so the header would run past the packet.
    tooLong[5] = 4;
    {
        Over o(Padded(tooLong));
        o.file.Skip(4);
        PesHeader h;
        EXPECT_FALSE(o.file.ReadPesHeader(h, 0xE0));
    }
    // Scrambled MPEG-2 payloads are reported.
    {
        // A nonzero scrambling field does not fail the header read; it is only reported through
        // h.scrambled.
        Over o(Padded(Pes(0xBD, Filler(10), {.scrambling = 1})));
        o.file.Skip(4);
        PesHeader h;
        ASSERT_TRUE(o.file.ReadPesHeader(h, 0xBD));
        EXPECT_TRUE(h.scrambled);
    }
    // Padding and private stream 2 yield only their length; other ids are not PES here.
    for (BYTE id : {0xBE, 0xBF}) {
        // 0x07EC is 2028. Only the start code and the length are consumed (position 6), so the two
        // 0xFF bytes after it are left for the caller; no padding is needed because nothing
        // further is read.
        Over o(Bytes{0, 0, 1, id, 0x07, 0xEC, 0xFF, 0xFF});
        o.file.Skip(4);
        PesHeader h;
        ASSERT_TRUE(o.file.ReadPesHeader(h, id));
        EXPECT_EQ(h.len, 2028);
        EXPECT_EQ(o.file.GetPos(), 6);
    }
    // Each of these ids is refused even though a well-formed MPEG-2 header follows, so the choice
    // depends on the id argument alone.
    for (BYTE id : {0xBC, 0xF0, 0xFF}) {
        Over o(Padded(Pes(id, Filler(10))));
        o.file.Skip(4);
        PesHeader h;
        EXPECT_FALSE(o.file.ReadPesHeader(h, id));
    }
}

// ---- MPEG video -----------------------------------------------------------------------------

TEST(SequenceHeader, AspectFrameRateAndSize) {
    // period is the frame duration in 100 ns units, such as 333666 for 30000/1001 frames per
    // second; with a frame-rate extension the rate is scaled by (n + 1) / (d + 1), so the first
    // extension case doubles that rate and halves the period to 166833.
    struct Case {
        SeqOptions seq;
        int arx, ary;
        int64_t period;
        bool mpeg2;
    } cases[] = {
        {{.aspect = 3, .frc = 4}, 16, 9, 333666, true},
        {{.aspect = 2, .frc = 3}, 4, 3, 400000, true},
        {{.aspect = 1, .frc = 5}, 3, 2, 333333, true},  // 720:480 reduced
        {{.aspect = 4, .frc = 1}, 221, 100, 417083, true},
        {{.aspect = 0, .frc = 0}, 3, 2, 0, true},  // code clamped to 1
        {{.aspect = 9, .frc = 9}, 3, 2, 0, true},  // code clamped to 5
        {{.width = 352, .height = 240, .aspect = 1, .frc = 4, .ext = false},
         22,
         15,
         333666,
         false},  // MPEG-1, square pels
        {{.width = 352, .height = 288, .aspect = 8, .frc = 3, .ext = false},
         0,
         0,
         400000,
         false},  // MPEG-1, pel ratio 0.9157 (checked below)
        // frame_rate_extension: frame rate × (n + 1) / (d + 1)
        {{.frc = 4, .fpsn = 1, .fpsd = 0}, 16, 9, 166833, true},
        {{.frc = 8, .fpsn = 0, .fpsd = 1}, 16, 9, 333333, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "aspect " << c.seq.aspect << " frc " << c.seq.frc << " ext " << c.seq.ext);
        // Five filler bytes come before the header, so the reader must search for its start code
        // within the 200-byte limit rather than expect it at position 0.
        Over o(Cat({Filler(5, 0x12), SeqHeaderBytes(c.seq), GopAndPicture()}));
        SequenceHeader h;
        CMediaType mt;
        ASSERT_TRUE(o.file.ReadSequenceHeader(h, 200, &mt));
        EXPECT_EQ(h.mpeg2, c.mpeg2);
        EXPECT_EQ(h.period, c.period);
        EXPECT_EQ(h.width, c.seq.width);
        EXPECT_EQ(h.height, c.seq.height);
        // An arx of 0 in a case marks the MPEG-1 pel ratio whose display aspect is computed and
        // checked in the else branch.
        if (c.arx) {
            EXPECT_EQ(h.arx, c.arx);
            EXPECT_EQ(h.ary, c.ary);
        } else {
            // 352 / 0.9157 + 0.5 = 384 (truncated) : 288 = 4:3
            EXPECT_EQ(h.arx, 4);
            EXPECT_EQ(h.ary, 3);
        }
    }
}

TEST(SequenceHeader, Mpeg2MediaType) {
    SeqOptions seq{.aspect = 3, .frc = 4, .bitrate400 = 24500, .intraMatrix = true};
    const Bytes sh = SeqHeaderBytes(seq);
    Over o(Cat({sh, GopAndPicture()}));
    SequenceHeader h;
    CMediaType mt;
    // The search limit covers the header plus a little of what follows, enough to take in the
    // extension and find the header's end.
    ASSERT_TRUE(o.file.ReadSequenceHeader(h, int64_t(sh.size()) + 16, &mt));
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
    // The format block has the sequence header bytes appended to the fixed structure, so its
    // length grows with the header, here with its intra matrix and extension.
    ASSERT_EQ(mt.FormatLength(), SIZE_MPEG2VIDEOINFO(sh.size()));
    const auto* vi = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format());
    // The header counts bit rate in units of 400 bit/s: 24500 × 400 is 9,800,000.
    EXPECT_EQ(vi->hdr.dwBitRate, 24500u * 400);
    EXPECT_EQ(vi->hdr.AvgTimePerFrame, 333666);
    EXPECT_EQ(vi->hdr.dwPictAspectRatioX, 16u);
    EXPECT_EQ(vi->hdr.dwPictAspectRatioY, 9u);
    // 40 is the size of the platform's bitmap info header.
    EXPECT_EQ(vi->hdr.bmiHeader.biSize, 40u);
    EXPECT_EQ(vi->hdr.bmiHeader.biWidth, 720);
    EXPECT_EQ(vi->hdr.bmiHeader.biHeight, 480);
    // Main profile at main level in the platform's numbering.
    EXPECT_EQ(vi->dwProfile, 2u);
    EXPECT_EQ(vi->dwLevel, 2u);
    // Sequence header with its intra matrix, then the 10-byte extension.
    ASSERT_EQ(vi->cbSequenceHeader, sh.size());
    // 132 is where the sequence-header bytes start inside MPEG2VIDEOINFO: the 112-byte
    // VIDEOINFOHEADER2 followed by five 4-byte fields.
    EXPECT_EQ(std::memcmp(mt.Format() + 132, sh.data(), sh.size()), 0);
}

TEST(SequenceHeader, Mpeg1MediaTypeAndVariableRate) {
    SeqOptions seq{.width = 352,
                   .height = 240,
                   .aspect = 12,
                   .frc = 3,
                   .bitrate400 = 0x3FFFF,
                   .nonIntraMatrix = true,
                   .ext = false};
    const Bytes sh = SeqHeaderBytes(seq);
    Over o(Cat({sh, GopAndPicture()}));
    SequenceHeader h;
    CMediaType mt;
    ASSERT_TRUE(o.file.ReadSequenceHeader(h, 500, &mt));
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Payload);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    const auto* vi = reinterpret_cast<const MPEG1VIDEOINFO*>(mt.Format());
    EXPECT_EQ(vi->hdr.dwBitRate, 0u);  // all bits set: variable
    // Frame-rate code 3 is 25 frames per second, so the period is 10,000,000 / 25 = 400,000.
    EXPECT_EQ(vi->hdr.AvgTimePerFrame, 400000);
    // 352 / 1.095 + 0.5 -> 321 : 240, reduced to 107:80
    EXPECT_EQ(vi->hdr.bmiHeader.biXPelsPerMeter, 352 * 80);
    EXPECT_EQ(vi->hdr.bmiHeader.biYPelsPerMeter, 240 * 107);
    ASSERT_EQ(vi->cbSequenceHeader, sh.size());
    // 96 is where the sequence-header bytes start inside MPEG1VIDEOINFO: the 88-byte
    // VIDEOINFOHEADER followed by two 4-byte fields.
    EXPECT_EQ(std::memcmp(mt.Format() + 96, sh.data(), sh.size()), 0);
}

TEST(SequenceHeader, SearchBoundsAndRejects) {
    const Bytes sh = SeqHeaderBytes();
    SequenceHeader h;
    {
        // The header lies beyond the bytes the reader may examine.
        Over o(Cat({Filler(100), sh, GopAndPicture()}));
        // The header starts at offset 100, so a limit of 90 ends the search before reaching it,
        // while 200 finds it.
        EXPECT_FALSE(o.file.ReadSequenceHeader(h, 90));
    }
    {
        Over o(Cat({Filler(100), sh, GopAndPicture()}));
        EXPECT_TRUE(o.file.ReadSequenceHeader(h, 200));
    }
    {
        SeqOptions zero{.width = 0};
        Over o(Padded(SeqHeaderBytes(zero)));
        // A zero width makes the header invalid rather than yielding a zero-sized picture.
        EXPECT_FALSE(o.file.ReadSequenceHeader(h, 100));
    }
    {
        // An extension further than 8 bytes away does not make the stream MPEG-2.
        SeqOptions far{.gapBeforeExt = 6};
        Over o(Padded(SeqHeaderBytes(far)));
        // The header itself is still accepted; only the MPEG-2 detection is withheld, so it reads
        // as MPEG-1.
        ASSERT_TRUE(o.file.ReadSequenceHeader(h, 100));
        EXPECT_FALSE(h.mpeg2);
    }
}

// ---- Audio ----------------------------------------------------------------------------------

TEST(MpegAudioHeader, FieldsAndMediaType) {
    // nAvgBytesPerSec is the bit rate over 8 and nBlockAlign the frame length in bytes: layer II
    // at 224 kbit/s and 48 kHz gives 224000 / 8 = 28000 and 144 × 224000 / 48000 = 672, and with
    // the padding bit one more byte, as in 481 for 160 kbit/s.
    struct Case {
        MpaOptions opt;
        WORD tag;
        int channels, rate, avg, align;
    } cases[] = {
        {{}, WAVE_FORMAT_MPEG, 2, 48000, 28000, 672},           // layer II 224k
        {{.mode = 3}, WAVE_FORMAT_MPEG, 1, 48000, 28000, 672},  // mono
        {{.bitrateIndex = 9, .padding = 1}, WAVE_FORMAT_MPEG, 2, 48000, 20000, 481},
        {{.layerBits = 1, .bitrateIndex = 9, .freq = 0},
         WAVE_FORMAT_MPEGLAYER3,
         2,
         44100,
         16000,
         417},  // MP3 128k
        {{.version = 2, .layerBits = 1, .bitrateIndex = 8, .freq = 1},
         WAVE_FORMAT_MPEGLAYER3,
         2,
         24000,
         8000,
         192},  // MPEG-2 layer III
        {{.layerBits = 3, .bitrateIndex = 12, .freq = 1}, WAVE_FORMAT_MPEG, 2, 48000, 48000, 384},
    };
    for (const auto& c : cases) {
        Over o(Padded(MpaBytes(c.opt)));
        MpegAudioHeader h;
        CMediaType mt;
        ASSERT_TRUE(o.file.ReadMpegAudioHeader(h, 64, &mt));
        const WAVEFORMATEX* wfe = mt.WaveFormat();
        ASSERT_NE(wfe, nullptr);
        // The subtype is the GUID built from the format tag, so layer III and the other layers get
        // different subtypes.
        EXPECT_EQ(mt.subtype, FourccGuid(c.tag));
        EXPECT_EQ(wfe->wFormatTag, c.tag);
        EXPECT_EQ(wfe->nChannels, c.channels);
        EXPECT_EQ(int(wfe->nSamplesPerSec), c.rate);
        EXPECT_EQ(int(wfe->nAvgBytesPerSec), c.avg);
        EXPECT_EQ(wfe->nBlockAlign, c.align);
    }
}

TEST(MpegAudioHeader, Mpeg1Extension) {
    MpaOptions opt{.crc = 0,
                   .privatebit = 1,
                   .mode = 1,
                   .modeext = 2,
                   .copyright = 1,
                   .original = 1,
                   .emphasis = 1};
    Over o(Padded(MpaBytes(opt)));
    MpegAudioHeader h;
    CMediaType mt;
    ASSERT_TRUE(o.file.ReadMpegAudioHeader(h, 64, &mt));
    const auto* f = mt.FormatAs<MPEG1WAVEFORMAT>();
    ASSERT_NE(f, nullptr);
    // cbSize 22 is the number of extra bytes after WAVEFORMATEX that MPEG1WAVEFORMAT adds.
    EXPECT_EQ(f->wfx.cbSize, 22);
    EXPECT_EQ(f->fwHeadLayer, 2);
    EXPECT_EQ(f->dwHeadBitrate, 224000u);
    // Header codes are translated into the platform's flag values rather than copied: mode 1
    // becomes 2, mode extension 2 becomes 4 and emphasis 1 becomes 2.
    EXPECT_EQ(f->fwHeadMode, 2);
    EXPECT_EQ(f->fwHeadModeExt, 4);
    EXPECT_EQ(f->wHeadEmphasis, 2);
    EXPECT_EQ(f->fwHeadFlags, 1 | 2 | 4 | 8 | 16);
}

TEST(MpegAudioHeader, Rejects) {
    struct Case {
        const char* name;
        MpaOptions opt;
    } cases[] = {
        {"MPEG-2.5 (11-bit sync)", {.version = 0}},
        {"reserved version", {.version = 1}},
        {"layer 0", {.layerBits = 0}},
        {"bit-rate index 15", {.bitrateIndex = 15}},
        {"sample-rate index 3", {.freq = 3}},
        {"emphasis 2", {.emphasis = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only 8 zero bytes follow each header, with a limit of 12, so a refusal cannot come from
        // running out of data before the header ends.
        Over o(Padded(MpaBytes(c.opt), 8));
        MpegAudioHeader h;
        EXPECT_FALSE(o.file.ReadMpegAudioHeader(h, 12));
    }
    // Every combination of bit rate and mode passes.
    Over o(Padded(MpaBytes({.bitrateIndex = 1, .mode = 0})));
    MpegAudioHeader h;
    EXPECT_TRUE(o.file.ReadMpegAudioHeader(h, 64));
}

// Frame length in bytes goes to nBlockAlign and bit rate over 8 to nAvgBytesPerSec; a bsid above 8
// lowers the sample rate and lengthens the frame by the same factor: bsid 9 gives 48000 / 2 and
// 1792 × 2, bsid 11 gives 48000 / 8 and 1792 × 8.
TEST(Ac3Header, FieldsAndMediaType) {
    struct Case {
        Ac3Options opt;
        int channels, rate, avg, align;
    } cases[] = {
        {{.fscod = 0, .frmsizecod = 30, .acmod = 7, .lfeon = 1}, 6, 48000, 56000, 1792},
        {{.fscod = 0, .frmsizecod = 20, .acmod = 2, .lfeon = 0}, 2, 48000, 24000, 768},
        {{.fscod = 1, .frmsizecod = 18, .acmod = 1, .lfeon = 0}, 1, 44100, 20000, 696},
        {{.fscod = 2, .frmsizecod = 37, .acmod = 6, .lfeon = 1}, 5, 32000, 80000, 3840},
        {{.fscod = 0, .frmsizecod = 47, .acmod = 0, .lfeon = 0}, 2, 48000, 160000, 5120},
        {{.fscod = 0, .frmsizecod = 30, .bsid = 9, .acmod = 3}, 4, 24000, 56000, 3584},
        {{.fscod = 0, .frmsizecod = 30, .bsid = 11, .acmod = 4}, 4, 6000, 56000, 14336},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "acmod " << c.opt.acmod << " fscod " << c.opt.fscod);
        // Three filler bytes come first, so the sync word must be found by searching within the
        // 43-byte limit.
        Over o(Cat({Filler(3), Ac3Bytes(c.opt), Filler(32)}));
        Ac3Header h;
        CMediaType mt;
        ASSERT_TRUE(o.file.ReadAc3Header(h, 43, &mt));
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DOLBY_AC3);
        const WAVEFORMATEX* wfe = mt.WaveFormat();
        ASSERT_NE(wfe, nullptr);
        EXPECT_EQ(wfe->wFormatTag, WAVE_FORMAT_DOLBY_AC3);
        EXPECT_EQ(wfe->nChannels, c.channels);
        EXPECT_EQ(int(wfe->nSamplesPerSec), c.rate);
        EXPECT_EQ(int(wfe->nAvgBytesPerSec), c.avg);
        EXPECT_EQ(wfe->nBlockAlign, c.align);
    }
}

TEST(Ac3Header, Rejects) {
    // fscod 3 and bsid 17 are refused, as are frame-size codes from 48 up, while code 47 is
    // accepted in the previous test.
    for (Ac3Options opt : {Ac3Options{.bsid = 17}, Ac3Options{.fscod = 3},
                           Ac3Options{.frmsizecod = 48}, Ac3Options{.frmsizecod = 63}}) {
        Over o(Padded(Ac3Bytes(opt)));
        Ac3Header h;
        EXPECT_FALSE(o.file.ReadAc3Header(h, 64));
    }
    // The sync word beyond the bytes the reader may examine.
    Over o(Cat({Filler(10), Ac3Bytes(), Filler(10)}));
    Ac3Header h;
    EXPECT_FALSE(o.file.ReadAc3Header(h, 16));
}

// The byte rate is the bit rate over 8 rounded up: 754,500 bit/s gives 94,312.5, read as 94313;
// nBlockAlign is the frame size, 2012 unless the case sets its own.
TEST(DtsHeader, FieldsAndMediaType) {
    struct Case {
        DtsOptions opt;
        int channels, rate, avg, align;
    } cases[] = {
        {{.amode = 9, .lfe = 1}, 6, 48000, 94313, 2012},  // 754.5 kbit/s, 5.1
        {{.amode = 2, .sfreq = 8, .rate = 22, .lfe = 0}, 2, 44100, 176400, 2012},
        {{.fsize = 4096, .amode = 0, .sfreq = 3, .rate = 0, .lfe = 2}, 2, 32000, 4000, 4096},
        {{.amode = 15, .sfreq = 12, .rate = 28, .lfe = 0}, 8, 24000, 480000, 2012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "amode " << c.opt.amode);
        Over o(Cat({Filler(2), DtsBytes(c.opt), Filler(16)}));
        DtsHeader h;
        CMediaType mt;
        ASSERT_TRUE(o.file.ReadDtsHeader(h, 34, &mt));
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DTS);
        const WAVEFORMATEX* wfe = mt.WaveFormat();
        ASSERT_NE(wfe, nullptr);
        EXPECT_EQ(wfe->wFormatTag, WAVE_FORMAT_DTS);
        EXPECT_EQ(wfe->nChannels, c.channels);
        EXPECT_EQ(int(wfe->nSamplesPerSec), c.rate);
        EXPECT_EQ(int(wfe->nAvgBytesPerSec), c.avg);
        EXPECT_EQ(wfe->nBlockAlign, c.align);
    }
    // Each bad value is one field out of range with the others at their defaults.
    for (DtsOptions bad : {DtsOptions{.amode = 16}, DtsOptions{.sfreq = 0}, DtsOptions{.sfreq = 4},
                           DtsOptions{.rate = 29}}) {
        Over o(Padded(DtsBytes(bad)));
        DtsHeader h;
        EXPECT_FALSE(o.file.ReadDtsHeader(h, 64));
    }
}

// nBlockAlign holds two samples of every channel: 2 × 6 channels × 20 bits / 8 = 30, and
// nAvgBytesPerSec is the rate times half of that, 96000 × 15 = 1,440,000.
TEST(LpcmHeader, FieldsAndRejects) {
    struct Case {
        int quant, freq, channels;
        bool ok;
        int bits, rate, align, avg;
    } cases[] = {
        {0, 0, 2, true, 16, 48000, 8, 192000}, {1, 1, 6, true, 20, 96000, 30, 1440000},
        {2, 0, 1, true, 24, 48000, 6, 144000}, {0, 2, 8, true, 16, 44100, 32, 705600},
        {0, 3, 2, true, 16, 32000, 8, 128000}, {3, 0, 2, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Over o(Padded(LpcmAttributes(c.quant, c.freq, c.channels)));
        LpcmHeader h;
        CMediaType mt;
        ASSERT_EQ(o.file.ReadLpcmHeader(h, &mt), c.ok);
        EXPECT_EQ(o.file.GetPos(), 3);  // consumed whether valid or not
        if (!c.ok) continue;
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO);
        const WAVEFORMATEX* wfe = mt.WaveFormat();
        ASSERT_NE(wfe, nullptr);
        EXPECT_EQ(wfe->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfe->nChannels, c.channels);
        EXPECT_EQ(wfe->wBitsPerSample, c.bits);
        EXPECT_EQ(int(wfe->nSamplesPerSec), c.rate);
        EXPECT_EQ(wfe->nBlockAlign, c.align);
        EXPECT_EQ(int(wfe->nAvgBytesPerSec), c.avg);
    }
    // The two extra arguments set reserved bits; either one alone makes the header invalid.
    for (auto [r1, r2] : {std::pair{1, 0}, std::pair{0, 1}}) {
        Over o(Padded(LpcmAttributes(0, 0, 2, r1, r2)));
        LpcmHeader h;
        EXPECT_FALSE(o.file.ReadLpcmHeader(h));
    }
}

TEST(SubpictureHeader, ConsumesNothing) {
    Over o(Filler(10));
    CMediaType mt;
    ASSERT_TRUE(o.file.ReadDvdSubpictureHeader(&mt));
    // Nothing is read because the subpicture type needs no header fields; the stream's bytes stay
    // for the decoder.
    EXPECT_EQ(o.file.GetPos(), 0);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DVD_SUBPICTURE);
    EXPECT_EQ(mt.formattype, FORMAT_None);
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_EQ(mt.GetSampleSize(), 1u);
    EXPECT_FALSE(mt.IsTemporalCompressed());
}

TEST(HeaderSearch, StopsWhereTheDataCannotBeRead) {
    // A damaged source: the reads fail part-way through the bytes a search may examine. Each
    // search ends there instead of spinning on the same position.
    for (int reader = 0; reader < 3; ++reader) {
        SCOPED_TRACE(reader);
        auto r = MakeMemReader(Filler(200, 0x21));
        // Reads from offset 40 on fail; the filler byte holds no sync pattern, so without the
        // failure each search would run on toward its far limit.
        r->failAt = 40;
        HRESULT hr;
        CBaseSplitterFileEx f(r.get(), hr);
        ASSERT_EQ(hr, S_OK);
        bool found = true;
        switch (reader) {
            case 0: {
                MpegAudioHeader h;
                found = f.ReadMpegAudioHeader(h, 10000);
                break;
            }
            case 1: {
                Ac3Header h;
                found = f.ReadAc3Header(h, 10000);
                break;
            }
            default: {
                DtsHeader h;
                found = f.ReadDtsHeader(h, 10000);
                break;
            }
        }
        EXPECT_FALSE(found);
        // Ending at or before 40 shows the search stopped at the failed read instead of stepping
        // past it.
        EXPECT_LE(f.GetPos(), 40);
    }
}

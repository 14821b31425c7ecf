// The program-stream parser: container recognition, stream registration and order, the
// bounded scan driven by the title record, time span and rate, time-stamp search.
#include <gtest/gtest.h>

#include <cstring>

#include "demux/mpegsplitterfile.h"
#include "discs.h"
#include "psbuilder.h"
#include "testreader.h"

using namespace zvtest;

namespace {

using Stream = CMpegSplitterFile::MpegStream;

MyDVDTitleInfo Title(std::vector<int32_t> audio, std::vector<int32_t> sub = {}) {
    MyDVDTitleInfo t{};
    t.audioCount = int32_t(audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
        t.audioIds[i] = audio[i];
    t.subpictureCount = int32_t(sub.size());
    for (size_t i = 0; i < sub.size(); ++i)
        t.subpictureIds[i] = sub[i];
    return t;
}

struct Parsed {
    Parsed(const Bytes& data, const MyDVDTitleInfo* title = nullptr) : reader(MakeMemReader(data)) {
        file = std::make_unique<CMpegSplitterFile>(reader.get(), hr, title);
    }
    std::vector<DWORD> Tracks(int kind) const {
        std::vector<DWORD> r;
        for (const auto& s : file->m_streams[kind])
            r.push_back(s.GetTrackNumber());
        return r;
    }
    ComPtr<TestReader> reader;
    HRESULT hr = E_FAIL;
    std::unique_ptr<CMpegSplitterFile> file;
};

// Video at 90 kHz ticks 0, 3003, 6006 ... and the given audio/subpicture packets in between.
PsWriter Movie(const std::vector<std::pair<uint8_t, Bytes>>& others, int frames = 4) {
    PsWriter w;
    for (int i = 0; i < frames; ++i) {
        w.Packet(0xE0, VideoPayload(), 90000 + i * 3003);
        for (const auto& [id, payload] : others)
            w.Packet(id, payload, 90000 + i * 3003 + 100);
    }
    return w;
}

}  // namespace

TEST(MpegParser, RecognisesProgramAndPesStreams) {
    {
        Parsed p(Movie({}).out);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.file->m_type, CMpegSplitterFile::Container::ps);
    }
    {
        // MPEG-1 system stream with MPEG-1 video.
        PsWriter w;
        for (int i = 0; i < 3; ++i) {
            w.Raw(Pack1(i * 300));
            w.Raw(Pes1(0xE0, VideoPayload({.width = 352, .height = 240, .ext = false}),
                       90000 + i * 3003));
        }
        Parsed p(w.out);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.file->m_type, CMpegSplitterFile::Container::ps);
        ASSERT_EQ(p.Tracks(CMpegSplitterFile::video), std::vector<DWORD>{0xE000});
        EXPECT_EQ(p.file->m_streams[0][0].mt.subtype, MEDIASUBTYPE_MPEG1Payload);
    }
    {
        // PES packets without packs, the payload starting with a start code.
        Bytes es;
        for (int i = 0; i < 3; ++i) {
            Bytes pes = Pes(0xE0, VideoPayload(), {.pts = 90000 + i * 3003});
            es.insert(es.end(), pes.begin(), pes.end());
        }
        Parsed p(es);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.file->m_type, CMpegSplitterFile::Container::es);
    }
    for (const Bytes& junk : {Bytes{}, Filler(100000, 0x47), Filler(5000, 0x00)}) {
        Parsed p(junk);
        EXPECT_EQ(p.hr, E_FAIL);
    }
}

TEST(MpegParser, AudioOrderByFormatThenQuality) {
    // LPCM before DTS before AC-3; within AC-3 more channels, then higher rate, then the lower
    // track number; MPEG audio last.
    const Ac3Options stereo{.acmod = 2, .lfeon = 0};
    const Ac3Options stereo441{.fscod = 1, .acmod = 2, .lfeon = 0};
    Parsed p(Movie({{0xBD, Ac3Payload(0x82, stereo)},
                    {0xC0, MpaPayload()},
                    {0xBD, Ac3Payload(0x83, stereo441)},
                    {0xBD, Ac3Payload(0x81, stereo)},
                    {0xBD, DtsPayload(0x88)},
                    {0xBD, Ac3Payload(0x80)},
                    {0xBD, LpcmPayload(0xA0)}})
                 .out);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.Tracks(CMpegSplitterFile::audio),
              (std::vector<DWORD>{0xBDA0, 0xBD88, 0xBD80, 0xBD81, 0xBD82, 0xBD83, 0xC000}));
    EXPECT_EQ(p.Tracks(CMpegSplitterFile::video), std::vector<DWORD>{0xE000});
}

TEST(MpegParser, PayloadStartsAfterThePrivateHeaders) {
    // What RegisterStream leaves for the decoder, for a new and for a known stream alike.
    struct Case {
        const char* name;
        uint8_t id;
        Bytes payload;
        DWORD track;
        int consumed;
        int kind;  // list it lands in, -1 none
    } cases[] = {
        {"AC-3 with private header", 0xBD, Ac3Payload(0x81), 0xBD81, 4, 1},
        {"bare AC-3", 0xBD, Cat({Ac3Bytes(), Filler(100)}), 0xBD80, 0, 1},
        {"DTS with private header", 0xBD, DtsPayload(0x89), 0xBD89, 4, 1},
        {"bare DTS", 0xBD, Cat({DtsBytes(), Filler(100)}), 0xBD88, 0, 1},
        {"LPCM", 0xBD, LpcmPayload(0xA1), 0xBDA1, 7, 1},
        {"LPCM with a reserved bit set", 0xBD,
         Cat({PrivateHeader(0xA2), LpcmAttributes(0, 0, 2, 1), Filler(50)}), 0xBDA2, 7, -1},
        {"DVD subpicture", 0xBD, SubpicturePayload(0x25), 0xBD25, 1, 2},
        {"SVCD subpicture", 0xBD, SubpicturePayload(0x70), 0xBD70, 1, -1},
        {"CVD subpicture", 0xBD, SubpicturePayload(0x01), 0xBD01, 1, -1},
        {"MPEG audio", 0xC1, MpaPayload(), 0xC100, 0, 1},
        {"MPEG video", 0xE1, VideoPayload(), 0xE100, 0, 0},
        {"AC-3 header too damaged to list", 0xBD, Ac3Payload(0x84, {.fscod = 3}), 0xBD84, 4, -1},
        {"padding", 0xBE, Filler(20, 0xFF), 0xBE00, 0, -1},
    };
    // Video beyond the first scan chunk, so that the stream under test is new to the parser
    // when it is registered the first time.
    PsWriter video;
    for (int i = 0; video.out.size() < 200000; ++i)
        video.Packet(0xE0, VideoPayload({}, 1500), 90000 + i * 3003);
    const Bytes base = video.out;
    const MyDVDTitleInfo noAudio = Title({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pes = Pes(c.id, c.payload, {.pts = 100000});
        Parsed p(Cat({base, Pack(), pes, Pack()}), &noAudio);
        ASSERT_EQ(p.hr, S_OK);
        const int64_t payloadAt =
            int64_t(base.size() + Pack().size() + pes.size() - c.payload.size());
        for (int round = 0; round < 2; ++round) {
            p.file->SeekTo(payloadAt);
            EXPECT_EQ(p.file->RegisterStream(0, c.id, int64_t(c.payload.size())), c.track);
            EXPECT_EQ(p.file->GetPos(), payloadAt + c.consumed) << "round " << round;
        }
        for (int kind = 0; kind < 3; ++kind) {
            const auto tracks = p.Tracks(kind);
            const bool listed = std::find(tracks.begin(), tracks.end(), c.track) != tracks.end();
            EXPECT_EQ(listed, kind == c.kind) << "list " << kind;
        }
    }
}

TEST(MpegParser, TitleRecordSubpictures) {
    const Bytes movie = Movie({{0xBD, Ac3Payload(0x80)}, {0xBD, SubpicturePayload(0x22)}}).out;
    {
        // Listed subpictures are offered before their first packet, in track order.
        const MyDVDTitleInfo t = Title({0xBD80}, {0xBD21, 0xBD20, 0xBD22});
        Parsed p(movie, &t);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.Tracks(CMpegSplitterFile::subpic),
                  (std::vector<DWORD>{0xBD20, 0xBD21, 0xBD22}));
        for (const auto& s : p.file->m_streams[CMpegSplitterFile::subpic]) {
            EXPECT_EQ(s.mt.subtype, MEDIASUBTYPE_DVD_SUBPICTURE);
            EXPECT_EQ(s.mt.GetSampleSize(), 1u);
        }
    }
    {
        // Video without any subpicture still gets one entry, with track number 0.
        Parsed p(Movie({{0xBD, Ac3Payload(0x80)}}).out);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.Tracks(CMpegSplitterFile::subpic), std::vector<DWORD>{0});
    }
    {
        // A damaged record (counts beyond the arrays) reads only the arrays.
        MyDVDTitleInfo t = Title({0xBD80});
        t.subpictureCount = 1000;
        t.audioCount = -7;
        Parsed p(movie, &t);
        ASSERT_EQ(p.hr, S_OK);
        // 0xBD22 from the data; the 31 unset ids read as one entry with track 0.
        EXPECT_EQ(p.Tracks(CMpegSplitterFile::subpic), (std::vector<DWORD>{0, 0xBD22}));
    }
}

namespace {

// A long program stream: one video packet per 90 kHz frame tick and, until `audioUntil`
// bytes, an AC-3 packet beside it; a second AC-3 track begins at `lateAudioAt` bytes.
Bytes LongStream(int64_t bytes, int64_t lateAudioAt = -1) {
    PsWriter w;
    int64_t pts = 90000;
    while (int64_t(w.out.size()) < bytes) {
        w.Packet(0xE0, VideoPayload({}, 1500), pts);
        w.Packet(0xBD, Ac3Payload(0x80), pts + 10);
        if (lateAudioAt >= 0 && int64_t(w.out.size()) >= lateAudioAt)
            w.Packet(0xBD, Ac3Payload(0x81), pts + 20);
        pts += 3003;
    }
    return w.out;
}

}  // namespace

TEST(MpegParser, ScanStopsEarlyWhenTheTitleIsFound) {
    const MyDVDTitleInfo t = Title({0xBD80});
    Parsed p(LongStream(8 << 20), &t);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_LE(p.reader->bytesAsked, 3 * 131072);
    EXPECT_EQ(p.file->GetPos(), 0);
}

TEST(MpegParser, ScanIsBoundedWhenAListedStreamIsMissing) {
    // The second track starts after the first 5 MiB: the scan reads 40 chunks and gives up
    // on it.
    const MyDVDTitleInfo t = Title({0xBD80, 0xBD81});
    Parsed p(LongStream(8 << 20, 6 << 20), &t);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.Tracks(CMpegSplitterFile::audio), std::vector<DWORD>{0xBD80});
    EXPECT_GE(p.reader->bytesAsked, 39 * 131072);
    EXPECT_LE(p.reader->bytesAsked, 40 * 131072 + 3 * 65536);
}

TEST(MpegParser, ShortTitleWithAMissingListedStreamStillOpens) {
    // The data ends before the early stop could happen: what was scanned decides.
    const MyDVDTitleInfo t = Title({0xBD80, 0xBD81});
    Parsed p(LongStream(300000), &t);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.Tracks(CMpegSplitterFile::audio), std::vector<DWORD>{0xBD80});
}

TEST(MpegParser, ScanFailures) {
    {
        // One time stamp only: no time span.
        PsWriter w;
        w.Packet(0xE0, VideoPayload(), 90000).Packet(0xE0, VideoPayload());
        Parsed p(w.out);
        EXPECT_EQ(p.hr, E_FAIL);
    }
    {
        // Scrambled payloads cannot be demultiplexed.
        PsWriter w;
        for (int i = 0; i < 4; ++i) {
            w.Raw(Pack());
            w.Raw(Pes(0xE0, VideoPayload(), {.pts = 90000 + i * 3003, .scrambling = 1}));
        }
        Parsed p(w.out);
        EXPECT_EQ(p.hr, E_FAIL);
    }
    {
        // A reader that fails.
        auto r = MakeMemReader(Movie({}).out);
        r->failAt = 0;
        HRESULT hr = S_OK;
        CMpegSplitterFile f(r.get(), hr, nullptr);
        EXPECT_EQ(hr, E_FAIL);
    }
}

TEST(MpegParser, RateFromTheTimeSpan) {
    // Packs claim 10.08 Mbit/s; the data runs at its own rate, which replaces the claim when
    // the claim is not clearly above it.
    const Bytes data = LongStream(600000);
    Parsed p(data);
    ASSERT_EQ(p.hr, S_OK);
    const double expected = double(p.file->m_posMax - p.file->m_posMin) * 1e7 /
                            double(p.file->m_rtMax - p.file->m_rtMin);
    EXPECT_NEAR(p.file->m_rate, expected, 1.0);
    EXPECT_GT(p.file->m_rtMax, p.file->m_rtMin);
    EXPECT_EQ(p.file->m_rtMin, 90000 * 10000 / 90);
}

TEST(MpegParser, FindNextTimestamp) {
    PsWriter w;
    w.Packet(0xE0, VideoPayload(), 90000);
    w.Packet(0xBD, Ac3Payload(0x80));  // no time stamp
    w.Packet(0xE0, VideoPayload(), 93003);
    const size_t audioAt = w.out.size() + Pack().size();
    w.Packet(0xBD, Ac3Payload(0x80), 93100);
    w.Packet(0xE0, VideoPayload(), 96006);
    const size_t lastAt = w.out.size() + Pack().size();
    w.Packet(0xE0, VideoPayload(), 99009);
    Parsed p(w.out);
    ASSERT_EQ(p.hr, S_OK);

    p.file->SeekTo(0);
    EXPECT_EQ(p.file->FindNextTimestamp(0xBD80), (93100 - 90000) * 10000 / 90);
    EXPECT_EQ(p.file->GetPos(), int64_t(audioAt));
    // None left: -1, and the position is at the last packet examined.
    p.file->SeekTo(int64_t(audioAt) + 10);
    EXPECT_EQ(p.file->FindNextTimestamp(0xBD80), -1);
    EXPECT_EQ(p.file->GetPos(), int64_t(lastAt));
}

// ---- The authored discs -------------------------------------------------------------------

TEST(MpegParserDiscs, StreamsAndOrder) {
    ZV_REQUIRE_DISCS();
    struct Case {
        const char* disc;
        std::vector<DWORD> audio, subpic;
    } cases[] = {
        {"pal", {0xBDA0, 0xBD80, 0xC000}, {0xBD20, 0xBD21}},
        {"dts", {0xBDA0, 0xBD88, 0xBD80}, {0}},
        {"ntsc", {0xBD80}, {0}},
        {"long", {0xBD80}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        Disc disc(c.disc);
        ASSERT_TRUE(disc.ok());
        auto reader = MakeTitleReader(disc, 0);
        HRESULT hr = E_FAIL;
        CMpegSplitterFile f(reader.get(), hr, &disc.title(0));
        ASSERT_EQ(hr, S_OK);
        std::vector<DWORD> audio, subpic;
        for (const auto& s : f.m_streams[CMpegSplitterFile::audio])
            audio.push_back(s.GetTrackNumber());
        for (const auto& s : f.m_streams[CMpegSplitterFile::subpic])
            subpic.push_back(s.GetTrackNumber());
        EXPECT_EQ(audio, c.audio);
        EXPECT_EQ(subpic, c.subpic);
        ASSERT_EQ(f.m_streams[CMpegSplitterFile::video].size(), 1u);
        EXPECT_EQ(f.m_streams[CMpegSplitterFile::video][0].GetTrackNumber(), 0xE000u);
        // Every listed audio stream of the record was found.
        for (int i = 0; i < disc.title(0).audioCount; ++i)
            EXPECT_NE(std::find(audio.begin(), audio.end(), DWORD(disc.title(0).audioIds[i])),
                      audio.end());
        EXPECT_GT(f.m_rate, 0);
    }
}

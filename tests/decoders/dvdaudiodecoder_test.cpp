#include "decoders/dvdaudiodecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "media/guids.h"
#include "titlesource.h"

namespace zv {
namespace {

using test::StreamKind;

struct Decoded {
    PcmFormat format;
    std::vector<int16_t> pcm;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    bool firstDiscontinuity = false;
};

Decoded DecodeAll(const std::vector<test::PesPacket>& packets, const CMediaType& type) {
    Decoded d;
    DvdAudioDecoder dec;
    EXPECT_EQ(dec.Open(type), S_OK);
    auto sink = [&](const PcmBlock& b) {
        if (d.times.empty()) d.firstDiscontinuity = b.discontinuity;
        d.format = b.format;
        d.pcm.insert(d.pcm.end(), b.samples, b.samples + size_t(b.frames) * b.format.channels);
        d.times.emplace_back(b.start, b.stop);
        return S_OK;
    };
    bool first = true;
    for (const auto& p : packets) {
        EXPECT_EQ(dec.Decode(p.payload.data(), p.payload.size(), p.start, first, sink), S_OK);
        first = false;
    }
    EXPECT_EQ(dec.Drain(sink), S_OK);
    return d;
}

// ffmpeg's own decoding of one stream (selected by its stream id) to 16-bit PCM.
std::vector<int16_t> FfmpegPcm(const std::string& path, int streamId, int channels) {
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -i '" << path << "' -map 0:i:0x" << std::hex << streamId << std::dec
        << " -ac " << channels << " -f s16le -";
    const std::string raw = test::RunCapture(cmd.str());
    std::vector<int16_t> v(raw.size() / 2);
    std::memcpy(v.data(), raw.data(), v.size() * 2);
    return v;
}

int FfmpegStreamId(const test::PesPacket& p) {
    return p.id >= 0xC0 && p.id <= 0xDF ? 0x100 | p.id : p.id;
}

// Checks one decoded stream against the file: format, length, time stamps and samples.
void CheckStream(const std::string& path, const std::vector<test::PesPacket>& packets,
                 const CMediaType& type) {
    const PcmFormat announced = DvdAudioDecoder::AnnouncedFormat(type);
    const Decoded d = DecodeAll(packets, type);
    ASSERT_FALSE(d.times.empty());
    EXPECT_EQ(d.format, announced);
    EXPECT_TRUE(d.firstDiscontinuity);

    const size_t frames = d.pcm.size() / size_t(announced.channels);
    const REFERENCE_TIME length = REFERENCE_TIME(frames) * 10000000 / announced.rate;
    EXPECT_NEAR(double(length),
                double(test::FfprobeStreamDuration(path, FfmpegStreamId(packets[0]))),
                400000.0);  // 40 ms

    // Times start at the first packet's stamp and run on without gaps.
    EXPECT_NEAR(double(d.times[0].first), double(packets[0].start), 10000.0);
    for (size_t i = 1; i < d.times.size(); ++i)
        ASSERT_LE(std::llabs(d.times[i].first - d.times[i - 1].second), 10000) << "block " << i;

    const auto ref = FfmpegPcm(path, FfmpegStreamId(packets[0]), announced.channels);
    ASSERT_NEAR(double(ref.size()), double(d.pcm.size()), double(announced.channels * 1536));
    int worst = 0;
    for (size_t i = 0; i < std::min(ref.size(), d.pcm.size()); ++i)
        worst = std::max(worst, std::abs(int(ref[i]) - int(d.pcm[i])));
    EXPECT_LE(worst, 1);
}

class DvdAudioDecoderDisc : public testing::TestWithParam<const char*> {};

// Every audio stream of every authored title: right layout, length and samples.
TEST_P(DvdAudioDecoderDisc, TracksDecode) {
    const std::string disc = test::DiscPath(GetParam());
    if (disc.empty()) GTEST_SKIP() << "test disc missing: run scripts/make-test-dvds";
    {
        for (int t = 1; t <= test::TitleCount(disc); ++t) {
            SCOPED_TRACE(disc + " title " + std::to_string(t));
            auto tf = test::ExtractTitle(disc, t);
            ASSERT_TRUE(tf);
            std::set<int> ids;
            {
                test::PesReader r(tf->path);
                while (auto p = r.Next())
                    if (p->kind == StreamKind::Audio) ids.insert(p->id);
            }
            for (int id : ids) {
                SCOPED_TRACE("stream " + std::to_string(id));
                CMediaType type;
                const auto packets = test::ReadStream(tf->path, StreamKind::Audio, id, &type);
                CheckStream(tf->path, packets, type);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, DvdAudioDecoderDisc, testing::ValuesIn(test::kGoodDiscs),
                         [](const auto& info) { return std::string(info.param); });

// Formats the authored discs do not carry, made with the ffmpeg command line.
TEST(DvdAudioDecoder, GeneratedFormatsDecode) {
    struct Case {
        const char* name;
        const char* args;
        int channels;
        int rate;
    } const cases[] = {
        {"DTS 5.1", "-c:a dca -strict -2 -ac 6", 6, 48000},
        {"MPEG-1 layer III", "-c:a libmp3lame -ac 2 -b:a 192k", 2, 48000},
        {"MPEG-1 layer II", "-c:a mp2 -ac 2", 2, 48000},
        {"AC-3 mono", "-c:a ac3 -ac 1", 1, 48000},
        {"AC-3 3/2 with LFE at 44.1 kHz", "-c:a ac3 -ac 6 -ar 44100", 6, 44100},
        {"LPCM 24-bit", "-c:a pcm_dvd -sample_fmt s32 -ac 2", 2, 48000},
        {"LPCM 16-bit 5.1", "-c:a pcm_dvd -ac 6", 6, 48000},
        {"LPCM 16-bit mono 96 kHz", "-c:a pcm_dvd -ac 1 -ar 96000", 1, 96000},
    };
    const std::string path = testing::TempDir() + "zv_audio_" + std::to_string(getpid()) + ".vob";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A different tone on every channel, so that a swapped channel shows.
        std::string pan = "pan=" + std::to_string(c.channels) + "c";
        std::string inputs;
        for (int ch = 0; ch < c.channels; ++ch) {
            inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 150 * ch) +
                      ":r=" + std::to_string(c.rate) + ":d=4";
            pan += "|c" + std::to_string(ch) + "=c" + std::to_string(ch);
        }
        std::string merge = "";
        for (int ch = 0; ch < c.channels; ++ch)
            merge += "[" + std::to_string(ch + 1) + ":a]";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=s=352x288:r=25:d=4" +
                                inputs + " -filter_complex \"" + merge +
                                "amerge=inputs=" + std::to_string(c.channels) + "," + pan +
                                "[a]\" -map 0:v -map \"[a]\" -c:v mpeg2video " + c.args +
                                " -f dvd '" + path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        test::PesReader r(path);
        int id = -1;
        while (auto p = r.Next())
            if (p->kind == StreamKind::Audio) {
                id = p->id;
                break;
            }
        ASSERT_NE(id, -1);
        CMediaType type;
        const auto packets = test::ReadStream(path, StreamKind::Audio, id, &type);
        ASSERT_EQ(DvdAudioDecoder::AnnouncedFormat(type), (PcmFormat{c.channels, c.rate}));
        CheckStream(path, packets, type);
    }
    std::filesystem::remove(path);
}

// Decoding that starts inside a frame, as after a seek: the sound decoded before the first
// stamped frame is dated back from it rather than sent without a time, and every block's sound
// is the sound a decoding from the start has at that time.
TEST(DvdAudioDecoder, StartInsideAFrameIsTimedFromTheFirstBlock) {
    struct Case {
        const char* disc;
        int id;
        std::vector<uint8_t> sync;  // the first bytes of a frame
    } const cases[] = {
        {"ntsc", 0x80, {0x0B, 0x77}},             // AC-3
        {"pal", 0xC0, {0xFF}},                    // MPEG-1 layer II
        {"dts", 0x88, {0x7F, 0xFE, 0x80, 0x01}},  // DTS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        const std::string disc = test::DiscPath(c.disc);
        if (disc.empty()) GTEST_SKIP() << "test disc missing: run scripts/make-test-dvds";
        auto tf = test::ExtractTitle(disc, 1);
        ASSERT_TRUE(tf);
        CMediaType type;
        const auto packets = test::ReadStream(tf->path, StreamKind::Audio, c.id, &type);
        ASSERT_GT(packets.size(), 20u);
        const Decoded whole = DecodeAll(packets, type);
        ASSERT_FALSE(whole.times.empty());

        // A stamped packet from the middle whose payload begins with the tail of a frame.
        size_t k = packets.size() / 2;
        auto framed = [&](const test::PesPacket& p) {
            return p.payload.size() >= c.sync.size() &&
                   std::equal(c.sync.begin(), c.sync.end(), p.payload.begin());
        };
        while (k < packets.size() && (packets[k].start == INVALID_TIME || framed(packets[k])))
            ++k;
        ASSERT_LT(k, packets.size());
        const std::vector<test::PesPacket> tail(packets.begin() + long(k), packets.end());
        const Decoded part = DecodeAll(tail, type);
        ASSERT_FALSE(part.times.empty());
        EXPECT_TRUE(part.firstDiscontinuity);
        // Timed from the first block on: at the payload's stamp, or a frame later where the
        // parser drops the first frame to confirm its sync (MPEG audio).
        ASSERT_NE(part.times[0].first, INVALID_TIME);
        EXPECT_GE(part.times[0].first, packets[k].start - 10000);
        EXPECT_LE(part.times[0].first, packets[k].start + 400000);

        // Same sound at the same time, once the first frame (which lacks its predecessor's
        // overlap) is past.
        const int ch = whole.format.channels, rate = whole.format.rate;
        const int64_t at =
            std::llround(double(part.times[0].first - whole.times[0].first) * rate / 10000000.0);
        const size_t skip = 4096, count = 4096;
        ASSERT_GT(at, 0);
        ASSERT_GE(whole.pcm.size(), (size_t(at) + skip + count) * ch);
        ASSERT_GE(part.pcm.size(), (skip + count) * ch);
        int worst = 0;
        for (size_t i = skip * ch; i < (skip + count) * ch; ++i)
            worst =
                std::max(worst, std::abs(int(part.pcm[i]) - int(whole.pcm[size_t(at) * ch + i])));
        EXPECT_LE(worst, 1);
    }
}

TEST(DvdAudioDecoder, RefusesOtherTypes) {
    CMediaType video(MEDIATYPE_Video);
    video.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    EXPECT_FALSE(DvdAudioDecoder::IsSupportedType(video));
    CMediaType noFormat(MEDIATYPE_Audio);
    noFormat.subtype = MEDIASUBTYPE_DOLBY_AC3;
    EXPECT_FALSE(DvdAudioDecoder::IsSupportedType(noFormat));
    EXPECT_FALSE(DvdAudioDecoder::IsSupportedType(test::LpcmType(2, 48000, 18)));
    EXPECT_FALSE(DvdAudioDecoder::IsSupportedType(test::LpcmType(9, 48000, 16)));
    EXPECT_TRUE(DvdAudioDecoder::IsSupportedType(test::LpcmType(2, 48000, 20)));
    DvdAudioDecoder dec;
    EXPECT_EQ(dec.Open(video), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(dec.Open(test::LpcmType(2, 0, 16)), VFW_E_TYPE_NOT_ACCEPTED);
}

// After a flush the decoder starts over at the next time stamp, flagged as a discontinuity,
// and never delivers sound from before the flush.
TEST(DvdAudioDecoder, FlushStartsOver) {
    DvdAudioDecoder dec;
    ASSERT_EQ(dec.Open(test::LpcmType(2, 48000, 16)), S_OK);
    std::vector<PcmBlock> blocks;
    std::vector<int16_t> values;
    auto sink = [&](const PcmBlock& b) {
        blocks.push_back(b);
        values.push_back(b.samples[0]);
        return S_OK;
    };
    uint8_t pay[10] = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
    ASSERT_EQ(dec.Decode(pay, 7, 0, true, sink), S_OK);  // leaves 3 bytes of a frame held
    dec.Flush();
    uint8_t pay2[8] = {0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00};
    ASSERT_EQ(dec.Decode(pay2, 8, 50000000, false, sink), S_OK);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(values[1], 0x0200);  // no held byte from before the flush
    EXPECT_TRUE(blocks[1].discontinuity);
    EXPECT_EQ(blocks[1].start, 50000000);
    EXPECT_EQ(blocks[1].frames, 2);
}

// The output format can be kept when the stream changes: the decoder then converts.
TEST(DvdAudioDecoder, KeepsChosenFormatWhenStreamDiffers) {
    DvdAudioDecoder dec;
    ASSERT_EQ(dec.Open(test::LpcmType(1, 48000, 16), PcmFormat{2, 44100}), S_OK);
    dec.SetFormatChoice([](const PcmFormat&) { return PcmFormat{2, 44100}; });
    std::vector<uint8_t> pay(48000 * 2);  // one second of mono
    for (size_t i = 0; i < pay.size(); i += 2)
        pay[i] = 0x10;
    int frames = 0;
    auto sink = [&](const PcmBlock& b) {
        EXPECT_EQ(b.format, (PcmFormat{2, 44100}));
        frames += b.frames;
        return S_OK;
    };
    ASSERT_EQ(dec.Decode(pay.data(), pay.size(), 0, true, sink), S_OK);
    ASSERT_EQ(dec.Drain(sink), S_OK);
    EXPECT_NEAR(frames, 44100, 2);
}

}  // namespace
}  // namespace zv

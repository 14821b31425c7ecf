// Sound kept as the disc has it (audio copy): the coded sound in the output files is compared,
// byte for byte, with what the disc's title set carries for that track (read with libavformat,
// as `ffmpeg -i VOB -map 0:a:N -c copy` extracts it), and copied LPCM sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "conv_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

using namespace convtest;
using zv::convert::ItemStatus;

namespace {

// The packets of one audio stream of a file: the stream whose id is `id` (a program stream's
// 0x80, 0x88, 0xa0, 0x1c0), or the first audio stream when `id` is 0.
struct Track {
    bool found = false;
    std::string codec;
    std::vector<uint8_t> bytes;    // the packets' data one after the other
    std::vector<int16_t> samples;  // decoded, interleaved, when asked for
    double firstPts = 0;           // seconds, the first packet's
    double firstVideoPts = 0;      // seconds, the first video packet's (0 without video)
    int rate = 0, channels = 0;
};

Track ReadTrack(const std::string& path, int id, bool decode) {
    Track t;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return t;
    avformat_find_stream_info(fmt, nullptr);
    int index = -1, video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) video = int(i);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && index < 0 && (!id || st->id == id))
            index = int(i);
    }
    if (index < 0) {
        avformat_close_input(&fmt);
        return t;
    }
    t.found = true;
    const AVStream* st = fmt->streams[index];
    t.codec = avcodec_get_name(st->codecpar->codec_id);
    AVCodecContext* dec = nullptr;
    if (decode) {
        const AVCodec* c = avcodec_find_decoder(st->codecpar->codec_id);
        dec = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->request_sample_fmt = AV_SAMPLE_FMT_S16;
        avcodec_open2(dec, c, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool firstAudio = true, firstVideo = true;
    auto take = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            t.rate = frame->sample_rate;
            t.channels = frame->ch_layout.nb_channels;
            if (frame->format == AV_SAMPLE_FMT_S16) {
                const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
                t.samples.insert(t.samples.end(), s, s + frame->nb_samples * t.channels);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == video && firstVideo && pkt->pts != AV_NOPTS_VALUE) {
            t.firstVideoPts = double(pkt->pts) * av_q2d(fmt->streams[video]->time_base);
            firstVideo = false;
        }
        if (pkt->stream_index == index) {
            if (firstAudio && pkt->pts != AV_NOPTS_VALUE) {
                t.firstPts = double(pkt->pts) * av_q2d(st->time_base);
                firstAudio = false;
            }
            t.bytes.insert(t.bytes.end(), pkt->data, pkt->data + pkt->size);
            if (dec && avcodec_send_packet(dec, pkt) >= 0) take();
        }
        av_packet_unref(pkt);
    }
    if (dec) {
        avcodec_send_packet(dec, nullptr);
        take();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return t;
}

std::string TitleVob(const std::string& disc) {
    return disc + "/VIDEO_TS/VTS_01_1.VOB";
}

zv::convert::RunSummary ConvertCopy(const std::string& disc, const std::string& folder,
                                    const char* audio, int profile, int64_t startMs = 0,
                                    int64_t lengthMs = 0) {
    auto o = Options(disc, folder, 1, startMs, lengthMs);
    o.profile = std::to_string(profile);
    o.audio = audio;
    o.audioCopy = true;
    return Convert(o);
}

struct PayloadCase {
    const char* name;
    const char* disc;
    const char* audio;  // as --audio takes it
    int streamId;       // the track's id in the program stream, as libavformat numbers it
    int profile;
    const char* ext;
    const char* codec;
};

class CopiedPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

}  // namespace

// A whole title: the file's sound is the disc's track, every byte of it, in the coding it has.
TEST_P(CopiedPayloadTest, WholeTitleKeepsEveryByteOfTheTrack) {
    const PayloadCase c = GetParam();
    ZV_NEED_DISC(disc, c.disc);
    enctest::TempDir dir;
    const auto summary = ConvertCopy(disc, dir.path(), c.audio, c.profile);
    ASSERT_EQ(summary.items.size(), 1u);
    ASSERT_EQ(summary.items[0].status, ItemStatus::Converted) << summary.items[0].error;
    const Track source = ReadTrack(TitleVob(disc), c.streamId, false);
    const Track out = ReadTrack(dir / (std::string("Title_01.") + c.ext), 0, false);
    ASSERT_TRUE(source.found && out.found);
    EXPECT_EQ(out.codec, c.codec);
    ASSERT_FALSE(source.bytes.empty());
    EXPECT_EQ(out.bytes.size(), source.bytes.size());
    EXPECT_TRUE(out.bytes == source.bytes);
    if (std::string(c.ext) == "mpg") {
        // An MPEG-2 program stream, as the disc's own: its pack headers (00 00 01 BA) carry
        // '01' in the top bits of the next byte, where an MPEG-1 system stream has '0010'.
        std::ifstream in(dir / "Title_01.mpg", std::ios::binary);
        unsigned char head[5] = {};
        in.read(reinterpret_cast<char*>(head), 5);
        EXPECT_EQ(head[3], 0xba);
        EXPECT_EQ(head[4] & 0xc0, 0x40) << "an MPEG-1 system stream";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, CopiedPayloadTest,
    ::testing::Values(PayloadCase{"Ac3InMkv", "dts", "0x80", 0x80, 11, "mkv", "ac3"},
                      PayloadCase{"Ac3InMp4", "dts", "0x80", 0x80, 33, "mp4", "ac3"},
                      PayloadCase{"Ac3InMpg", "dts", "0x80", 0x80, 9, "mpg", "ac3"},
                      PayloadCase{"DtsInMkv", "dts", "0x88", 0x88, 11, "mkv", "dts"},
                      PayloadCase{"DtsInMp4", "dts", "0x88", 0x88, 33, "mp4", "dts"},
                      PayloadCase{"DtsInMov", "dts", "0x88", 0x88, 6, "mov", "dts"},
                      PayloadCase{"DtsInMpg", "dts", "0x88", 0x88, 9, "mpg", "dts"},
                      PayloadCase{"Ac3SixChannelsInMp4", "pal", "0x80", 0x80, 33, "mp4", "ac3"},
                      PayloadCase{"MpegAudioInMkv", "pal", "0xc0", 0x1c0, 11, "mkv", "mp2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A trim cuts between frames: the file's sound is a run of whole frames of the track, the first
// being the one that overlaps the range's start (it begins at most a frame before the picture).
TEST(AudioCopy, TrimKeepsWholeFramesFromTheOneOverlappingTheStart) {
    ZV_NEED_DISC(disc, "dts");
    enctest::TempDir dir;
    const auto summary = ConvertCopy(disc, dir.path(), "0x80", 11, 3010, 2000);
    ASSERT_TRUE(summary.ok);
    const Track source = ReadTrack(TitleVob(disc), 0x80, false);
    const Track out = ReadTrack(dir / "Title_01.mkv", 0, false);
    ASSERT_TRUE(source.found && out.found);
    ASSERT_GT(out.bytes.size(), 4u);
    // 192 kbit/s AC-3 at 48 kHz: 768-byte frames of 32 ms.
    constexpr size_t kFrame = 768;
    const auto at =
        std::search(source.bytes.begin(), source.bytes.end(), out.bytes.begin(), out.bytes.end());
    ASSERT_NE(at, source.bytes.end()) << "the file's sound is not a run of the disc's";
    EXPECT_EQ(size_t(at - source.bytes.begin()) % kFrame, 0u);
    EXPECT_EQ(out.bytes.size() % kFrame, 0u);
    // 2 s, cut between frames at both ends.
    EXPECT_NEAR(double(out.bytes.size() / kFrame) * 0.032, 2.0, 0.065);
    EXPECT_LE(out.firstPts, out.firstVideoPts + 1e-3);
    EXPECT_GT(out.firstPts, out.firstVideoPts - 0.032);
}

// LPCM becomes PCM of its own rate and channels, every sample as the disc has it, in MKV, MOV
// and WAV (whose profile would otherwise resample to 44.1 kHz).
TEST(AudioCopy, LpcmBecomesTheSamePcm) {
    ZV_NEED_DISC(disc, "dts");
    const Track source = ReadTrack(TitleVob(disc), 0xa0, true);
    ASSERT_TRUE(source.found);
    ASSERT_FALSE(source.samples.empty());
    for (const auto& [profile, ext] : {std::pair{11, "mkv"}, {6, "mov"}, {19, "wav"}}) {
        SCOPED_TRACE(ext);
        enctest::TempDir dir;
        const auto summary = ConvertCopy(disc, dir.path(), "0xa0", profile);
        ASSERT_TRUE(summary.ok);
        const Track out = ReadTrack(dir / (std::string("Title_01.") + ext), 0, true);
        ASSERT_TRUE(out.found);
        EXPECT_EQ(out.codec, "pcm_s16le");
        EXPECT_EQ(out.rate, 48000);
        EXPECT_EQ(out.channels, 2);
        // Beside a picture the sound is made as long as it with silence (10.01 s of pictures
        // against 9.845 s of LPCM); the disc's samples come first, unchanged.
        ASSERT_GE(out.samples.size(), source.samples.size());
        EXPECT_TRUE(std::equal(source.samples.begin(), source.samples.end(), out.samples.begin()));
        EXPECT_TRUE(std::all_of(out.samples.begin() + ptrdiff_t(source.samples.size()),
                                out.samples.end(), [](int16_t v) { return v == 0; }));
        EXPECT_LE(out.samples.size(), size_t(10.02 * 48000 * 2));
    }
}

#include "encode/media_encoder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "encode_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using enctest::FileExists;
using enctest::Probe;
using enctest::TempDir;

namespace {

EncodingParams Params(const char* vcodec, int w, int h, int frameRate, int vbr, const char* acodec,
                      int rate, int channels, int abr) {
    EncodingParams p;
    p.hasVideo = vcodec && *vcodec;
    p.width = w;
    p.height = h;
    p.frameRate = frameRate;
    p.videoBitRate = vbr;
    if (vcodec) std::strncpy(p.videoCodecName, vcodec, sizeof p.videoCodecName - 1);
    p.hasAudio = acodec && *acodec;
    p.sampleRate = rate;
    p.channels = channels;
    p.audioBitRate = abr;
    if (acodec) std::strncpy(p.audioCodecName, acodec, sizeof p.audioCodecName - 1);
    return p;
}

// Writes `seconds` of moving picture (one frame per output period) and tone; audio in chunks of
// 1/25 s, as the audio conversion filter delivers it.
void Feed(MediaEncoder& enc, const EncodingParams& p, double seconds) {
    if (enc.HasVideo()) {
        const int frames = int(std::ceil(seconds * p.frameRate / 1000.0 - 1e-9));
        for (int i = 0; i < frames; ++i) {
            auto pic = enctest::MovingPicture(p.width, p.height, i);
            ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0) << enc.LastError();
        }
    }
    if (enc.HasAudio()) {
        const int64_t total = std::llround(seconds * p.sampleRate);
        const int64_t chunk = p.sampleRate / 25;
        for (int64_t at = 0; at < total; at += chunk) {
            auto pcm = enctest::Tone(p.sampleRate, p.channels, at, std::min(chunk, total - at));
            ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2,
                                     at * 10000000 / p.sampleRate),
                      0)
                << enc.LastError();
        }
    }
}

class MediaEncoderTest : public ::testing::Test {
  protected:
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    TempDir dir;
};

// ---- Streams as set up by Open --------------------------------------------------------------

struct RateCase {
    int frameRate;
    double fps;
    int gop;
};

class KeyFrameTest : public MediaEncoderTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(KeyFrameTest, OneKeyFrameASecondAtTheProfileRate) {
    const RateCase rc = GetParam();
    // The caller's thread count (0: one per core) changes neither the frames nor their types.
    for (const char* codec : {"mpeg4", "libx264"})
        for (int threads : {0, 1, 3}) {
            SCOPED_TRACE(std::string(codec) + ", threads " + std::to_string(threads));
            const std::string path = dir / (std::string(codec) + ".mp4");
            auto p = Params(codec, 320, 240, rc.frameRate, 800000, nullptr, 0, 0, 0);
            MediaEncoder enc;
            ASSERT_TRUE(enc.Open(path, p, threads)) << enc.LastError();
            Feed(enc, p, 3.0);
            ASSERT_TRUE(enc.Close()) << enc.LastError();

            auto rep = Probe(path);
            ASSERT_TRUE(rep.opened) << rep.error;
            ASSERT_EQ(rep.streams.size(), 1u);
            const auto& v = rep.streams[0];
            EXPECT_NEAR(v.frameRate, rc.fps, 0.001);
            EXPECT_EQ(v.frames, std::ceil(3.0 * rc.fps - 1e-9));
            std::vector<int> expected;
            for (int k = 0; k < v.frames; k += rc.gop)
                expected.push_back(k);
            EXPECT_EQ(v.keyFrames, expected);
        }
}

INSTANTIATE_TEST_SUITE_P(Rates, KeyFrameTest,
                         ::testing::Values(RateCase{29970, 30000.0 / 1001, 29},
                                           RateCase{25000, 25.0, 25},
                                           RateCase{23976, 24000.0 / 1001, 23},
                                           RateCase{12500, 12.5, 12}),
                         [](const auto& info) { return std::to_string(info.param.frameRate); });

TEST_F(MediaEncoderTest, PicturesKeepTheirChromaPlanesInEveryPixelFormat) {
    // Pictures arrive Y, V, U; a V plane of 200 and a U plane of 60 must decode as such, whether
    // the encoder takes 4:2:0 directly or through a converter.
    struct Case {
        const char* ext;
        const char* codec;
        int w, h, frameRate;
    } cases[] = {{"avi", "mpeg4", 320, 240, 25000},
                 {"avi", "mjpeg", 320, 240, 25000},
                 {"dv", "dvvideo", 720, 480, 29970}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string path = dir / (std::string(c.codec) + "." + c.ext);
        auto p = Params(c.codec, c.w, c.h, c.frameRate, 4000000, nullptr, 0, 0, 0);
        MediaEncoder enc;
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        std::vector<uint8_t> pic(enc.PictureBytes(), 128);
        const size_t ysize = size_t(c.w) * c.h, csize = ysize / 4;
        std::fill_n(pic.begin() + ysize, csize, 200);         // V
        std::fill_n(pic.begin() + ysize + csize, csize, 60);  // U
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0);
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        auto rep = Probe(path);
        const auto* v = rep.Find("video");
        ASSERT_NE(v, nullptr) << rep.error;
        EXPECT_NEAR(v->meanU, 60, 12);
        EXPECT_NEAR(v->meanV, 200, 12);
    }
}

TEST_F(MediaEncoderTest, AudioOnlyProfileGivesOneAudioStream) {
    // An empty video encoder name with video enabled means no video.
    auto p = Params("", 320, 240, 25000, 800000, "libmp3lame", 44100, 2, 128000);
    p.hasVideo = 1;
    const std::string path = dir / "a.mp3";
    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
    EXPECT_FALSE(enc.HasVideo());
    EXPECT_TRUE(enc.HasAudio());
    EXPECT_EQ(enc.WriteVideo(nullptr, 0), -1);
    Feed(enc, p, 1.0);
    ASSERT_TRUE(enc.Close());
    auto rep = Probe(path);
    ASSERT_EQ(rep.streams.size(), 1u) << rep.error;
    EXPECT_EQ(rep.streams[0].type, "audio");
}

// The chapter starts (seconds) a file lists, read back through libavformat.
std::vector<double> ChapterStarts(const std::string& path) {
    std::vector<double> starts;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return {-1};
    for (unsigned i = 0; i < ic->nb_chapters; ++i)
        starts.push_back(double(ic->chapters[i]->start) * av_q2d(ic->chapters[i]->time_base));
    avformat_close_input(&ic);
    return starts;
}

// Chapter marks land in the containers that hold them, at their item's time on the file's time
// line (a merged second item adds its own after the first's end), with one mark at the start;
// marks past the end are dropped; off, or in other containers, the file lists none.
TEST_F(MediaEncoderTest, ChapterMarksInTheContainersThatHoldThem) {
    struct Case {
        const char* ext;
        bool on;
        bool merged;
        bool onlyStart;  // no mark but the start's: one chapter would span the file
        std::vector<double> expected;
    } cases[] = {
        {".mp4", true, false, false, {0, 1.5}},
        {".mkv", true, false, false, {0, 1.5}},
        {".mov", true, false, false, {0, 1.5}},
        {".m4v", true, true, false, {0, 1.5, 2.0, 3.0}},
        {".mkv", true, true, false, {0, 1.5, 2.0, 3.0}},
        {".mp4", false, false, false, {}},
        {".mp4", true, false, true, {}},
        {".avi", true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + (c.on ? " on" : " off") + (c.merged ? " merged" : "") +
                     (c.onlyStart ? " only the start" : ""));
        const auto p = Params("libx264", 160, 120, 25000, 300000, "aac", 48000, 2, 96000);
        const std::string path = dir / (std::string("chapters") + c.ext);
        MediaEncoder enc;
        enc.SetChapters(c.on);
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        enc.AddChapter(0);
        if (!c.onlyStart) enc.AddChapter(15000000);  // 1.5 s
        Feed(enc, p, 2.0);
        if (c.merged) {
            enc.BeginItem();
            enc.AddChapter(0);
            enc.AddChapter(10000000);  // 1 s into the second item
            enc.AddChapter(50000000);  // beyond the file's end
            Feed(enc, p, 2.0);
        }
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        // Only picture and sound: the marks never cost a stream of their own where there are none.
        if (c.expected.empty()) {
            EXPECT_EQ(Probe(path).streams.size(), 2u);
        }
        const std::vector<double> starts = ChapterStarts(path);
        ASSERT_EQ(starts.size(), c.expected.size());
        for (size_t i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i], c.expected[i], 0.001) << "chapter " << i;
    }
}

// DVD-sized outputs carry the title's pixel shape, in the stream and the container, so that a
// player shows a 720 x 480 picture at 4:3 or 16:9; the default stays square.
TEST_F(MediaEncoderTest, PicturesCarryTheSampleAspectSet) {
    struct Case {
        const char* ext;
        const char* codec;
        int w, h, frameRate;
        int num, den;  // set; 0: not set (square)
        int dar;       // display width : height x 100 as a player shows it
    } cases[] = {{"vob", "mpeg2video", 720, 480, 29970, 8, 9, 133},
                 {"vob", "mpeg2video", 720, 576, 25000, 64, 45, 178},
                 {"dv", "dvvideo", 720, 480, 29970, 32, 27, 178},
                 {"dv", "dvvideo", 720, 576, 25000, 16, 15, 133},
                 {"mp4", "libx264", 720, 480, 29970, 8, 9, 133},
                 {"avi", "mpeg4", 720, 576, 25000, 64, 45, 178},
                 {"mp4", "libx264", 640, 480, 29970, 0, 0, 133}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " " + std::to_string(c.num) + ":" + std::to_string(c.den));
        const std::string path = dir / (std::string(c.codec) + "." + c.ext);
        auto p = Params(c.codec, c.w, c.h, c.frameRate, 4000000, nullptr, 0, 0, 0);
        MediaEncoder enc;
        if (c.num) {
            EXPECT_TRUE(enc.SetSampleAspect(c.num, c.den));
        }
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        Feed(enc, p, 0.2);
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        const auto rep = Probe(path);
        const auto* v = rep.Find("video");
        ASSERT_NE(v, nullptr) << rep.error;
        EXPECT_EQ(v->sarNum, c.num ? c.num : 1);
        EXPECT_EQ(v->sarDen, c.num ? c.den : 1);
        EXPECT_EQ(int(std::lround(100.0 * c.w * v->sarNum / (c.h * v->sarDen))), c.dar);
    }
}

// The aspect is fixed in the file's header: an open file takes a new one only while it holds
// nothing (it is then made anew), and keeps its own once data are in.
TEST_F(MediaEncoderTest, SampleAspectChangesOnlyWhileTheFileIsEmpty) {
    const std::string path = dir / "a.vob";
    auto p = Params("mpeg2video", 720, 480, 29970, 4000000, "mp2", 48000, 2, 192000);
    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
    EXPECT_TRUE(enc.SetSampleAspect(32, 27)) << enc.LastError();
    ASSERT_TRUE(enc.IsOpen());
    Feed(enc, p, 0.5);
    EXPECT_FALSE(enc.SetSampleAspect(8, 9));
    EXPECT_TRUE(enc.SetSampleAspect(32, 27));  // what it has
    int num = 0, den = 0;
    enc.SampleAspect(&num, &den);
    EXPECT_EQ(num, 32);
    EXPECT_EQ(den, 27);
    ASSERT_TRUE(enc.Close()) << enc.LastError();
    const auto rep = Probe(path);
    const auto* v = rep.Find("video");
    ASSERT_NE(v, nullptr) << rep.error;
    EXPECT_EQ(v->sarNum, 32);
    EXPECT_EQ(v->sarDen, 27);
    EXPECT_EQ(v->frames, 15);
    ASSERT_NE(rep.Find("audio"), nullptr);
}

// ---- Refusals: nothing is created ------------------------------------------------------------

TEST_F(MediaEncoderTest, RefusedOpenCreatesNoFile) {
    struct Case {
        const char* name;
        const char* file;
        EncodingParams p;
    } cases[] = {
        {"unknown extension", "out.xyz", Params("mpeg4", 320, 240, 25000, 1, "mp2", 48000, 2, 1)},
        {"no extension", "out", Params("mpeg4", 320, 240, 25000, 1, "mp2", 48000, 2, 1)},
        {"unknown encoder", "out.avi", Params("nosuchcodec", 320, 240, 25000, 1, nullptr, 0, 0, 0)},
        {"audio name for video", "out.avi", Params("mp2", 320, 240, 25000, 1, nullptr, 0, 0, 0)},
        {"no encoders", "out.avi", Params(nullptr, 320, 240, 25000, 1, nullptr, 0, 0, 0)},
        {"odd width", "out.avi", Params("mpeg4", 321, 240, 25000, 1, nullptr, 0, 0, 0)},
        {"zero size", "out.avi", Params("mpeg4", 0, 0, 25000, 1, nullptr, 0, 0, 0)},
        {"zero frame rate", "out.avi", Params("mpeg4", 320, 240, 0, 1, nullptr, 0, 0, 0)},
        {"zero channels", "out.wav", Params(nullptr, 0, 0, 0, 0, "pcm_s16le", 48000, 0, 0)},
        {"absurd channels", "out.wav", Params(nullptr, 0, 0, 0, 0, "pcm_s16le", 48000, 99, 0)},
        {"rate the encoder lacks", "out.mp2", Params(nullptr, 0, 0, 0, 0, "mp2", 11111, 2, 1)},
        {"container without the codec", "out.wav",
         Params("libx264", 320, 240, 25000, 1, "pcm_s16le", 48000, 2, 0)},
        {"missing folder", "no/such/folder/out.avi",
         Params("mpeg4", 320, 240, 25000, 1, nullptr, 0, 0, 0)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaEncoder enc;
        EXPECT_FALSE(enc.Open(dir / c.file, c.p));
        EXPECT_FALSE(enc.LastError().empty());
        EXPECT_FALSE(enc.IsOpen());
        EXPECT_FALSE(enc.HasVideo());
        EXPECT_FALSE(enc.HasAudio());
        EXPECT_FALSE(FileExists(dir / c.file));
        EXPECT_TRUE(enc.Close());
    }
}

TEST_F(MediaEncoderTest, HeaderFailureRemovesOnlyAFileOpenCreated) {
    // The flash container takes MP3 sound only; that shows when the header is written.
    auto p = Params("flv", 320, 240, 25000, 500000, "aac", 44100, 2, 128000);
    {
        MediaEncoder enc;
        EXPECT_FALSE(enc.Open(dir / "new.swf", p));
        EXPECT_NE(enc.LastError().find("header"), std::string::npos) << enc.LastError();
        EXPECT_FALSE(FileExists(dir / "new.swf"));
    }
    {
        std::ofstream(dir / "old.swf") << "the user's file";
        MediaEncoder enc;
        EXPECT_FALSE(enc.Open(dir / "old.swf", p));
        EXPECT_TRUE(FileExists(dir / "old.swf"));
    }
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(MediaEncoderTest, Pcm16LittleEndianIsWrittenAsItComes) {
    auto p = Params(nullptr, 0, 0, 0, 0, "pcm_s16le", 48000, 2, 0);
    const std::string path = dir / "a.wav";
    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
    std::vector<int16_t> all;
    for (int i = 0; i < 7; ++i) {
        auto pcm = enctest::Tone(48000, 2, i * 1000, 1000 + i);  // uneven sizes
        all.insert(all.end(), pcm.begin(), pcm.end());
        ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2), 0);
    }
    ASSERT_TRUE(enc.Close());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), all.size() * 2);
    EXPECT_EQ(
        0, std::memcmp(bytes.data() + bytes.size() - all.size() * 2, all.data(), all.size() * 2));
}

TEST_F(MediaEncoderTest, PartialSamplesWaitForTheirRest) {
    // 3 bytes of a 4-byte stereo sample, then the rest: nothing is lost or shifted.
    auto p = Params(nullptr, 0, 0, 0, 0, "pcm_s16le", 8000, 2, 0);
    const std::string path = dir / "split.wav";
    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p));
    auto pcm = enctest::Tone(8000, 2, 0, 800);
    auto* b = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2;
    ASSERT_EQ(enc.WriteAudio(b, 3), 0);
    ASSERT_EQ(enc.WriteAudio(b + 3, 1001), 0);
    ASSERT_EQ(enc.WriteAudio(b + 1004, total - 1004), 0);
    EXPECT_EQ(enc.AudioSamples(), 800);
    ASSERT_TRUE(enc.Close());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), total);
    EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - total, b, total));
}

TEST_F(MediaEncoderTest, CloseKeepsTheEndOfEveryStream) {
    // Encoders hold frames (look-ahead, audio framing); Close drains them all. 37 pictures and a
    // length of sound that is no whole number of audio frames must all reach the file. Sound
    // shorter than the picture is filled up to the picture's end (a DV frame without its sound
    // would be lost).
    struct Case {
        const char* ext;
        const char* vcodec;
        const char* acodec;
        int rate;
        int frameSamples;  // audio frame of the encoder, for the tolerance
        double seconds;    // of sound
    } cases[] = {{"mp4", "libx264", "aac", 48000, 1024, 1.63},
                 {"avi", "mpeg4", "libmp3lame", 44100, 1152, 1.63},
                 {"mpg", "mpeg2video", "mp2", 48000, 1152, 1.63},
                 {"wmv", "wmv2", "wmav2", 44100, 2048, 1.63},
                 {"mkv", "libx264", "libvorbis", 48000, 1024, 1.63},
                 {"dv", "dvvideo", "pcm_s16le", 48000, 1, 1.23},
                 {"ac3", nullptr, "ac3", 48000, 1536, 1.23},
                 {"flac", nullptr, "flac", 44100, 4608, 1.23}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + (c.vcodec ? c.vcodec : "") + " " + c.acodec);
        const std::string path = dir / (std::string("end.") + c.ext);
        const bool dv = std::string(c.ext) == "dv";
        auto p = Params(c.vcodec, dv ? 720 : 320, dv ? 480 : 240, dv ? 29970 : 25000, 1000000,
                        c.acodec, c.rate, 2, 128000);
        MediaEncoder enc;
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        if (c.vcodec)
            for (int i = 0; i < 37; ++i) {
                auto pic = enctest::MovingPicture(p.width, p.height, i);
                ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0);
            }
        const int64_t n = std::llround(c.seconds * c.rate) + 17;
        auto pcm = enctest::Tone(c.rate, 2, 0, n);
        ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 0),
                  0);
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        auto rep = Probe(path);
        ASSERT_TRUE(rep.opened) << rep.error;
        double videoEnd = 0;
        if (c.vcodec) {
            const auto* v = rep.Find("video");
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->frames, 37);
            EXPECT_EQ(v->decodeErrors, 0);
            videoEnd = 37 * 1000.0 / p.frameRate;
        }
        const auto* a = rep.Find("audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->decodeErrors, 0);
        // The tone is there up to its end, and the sound lasts at least as long as the picture.
        const double zero = c.vcodec ? rep.Find("video")->start : a->start;
        EXPECT_GT(a->lastAudible - zero, double(n) / c.rate - 0.005);
        const double expected = std::max(double(n) / c.rate, videoEnd);
        EXPECT_GE(a->duration, expected - 0.001);
        EXPECT_LE(a->duration, expected + 3.0 * c.frameSamples / c.rate);
    }
}

TEST_F(MediaEncoderTest, LargePacketsAndLongSoundCallsArriveWhole) {
    // Packets and queues are as large as the data: an uncompressed 1920 x 1080 picture makes a
    // packet of about 3 MB, and 4 s of sound handed over in one call (768,000 bytes) all reach
    // the file.
    const std::string path = dir / "large.avi";
    auto p = Params("rawvideo", 1920, 1080, 25000, 0, "libmp3lame", 48000, 2, 128000);
    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
    for (int i = 0; i < 3; ++i) {
        auto pic = enctest::MovingPicture(p.width, p.height, i);
        ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0) << enc.LastError();
    }
    auto pcm = enctest::Tone(48000, 2, 0, 4 * 48000);
    ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 0), 0)
        << enc.LastError();
    ASSERT_TRUE(enc.Close()) << enc.LastError();
    auto rep = Probe(path);
    const auto* v = rep.Find("video");
    const auto* a = rep.Find("audio");
    ASSERT_TRUE(v && a) << rep.error;
    EXPECT_EQ(v->frames, 3);
    EXPECT_EQ(v->decodeErrors, 0);
    EXPECT_EQ(a->decodeErrors, 0);
    EXPECT_GT(a->lastAudible - a->start, 3.99);
}

TEST_F(MediaEncoderTest, ShortOrMissingPicturesAreRefusedWithoutHarm) {
    auto p = Params("mpeg4", 320, 240, 25000, 800000, nullptr, 0, 0, 0);
    const std::string path = dir / "short.avi";
    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p));
    EXPECT_EQ(enc.PictureBytes(), 320u * 240 * 3 / 2);
    std::vector<uint8_t> shortPic(enc.PictureBytes() - 1, 100);
    EXPECT_EQ(enc.WriteVideo(shortPic.data(), shortPic.size()), -1);
    EXPECT_NE(enc.LastError().find("too short"), std::string::npos);
    EXPECT_EQ(enc.WriteVideo(nullptr, enc.PictureBytes()), -1);
    EXPECT_EQ(enc.WriteAudio(shortPic.data(), 100), -1);  // no audio stream
    // The encoder goes on with good pictures.
    auto pic = enctest::MovingPicture(320, 240, 0);
    EXPECT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0);
    EXPECT_TRUE(enc.Close());
    EXPECT_TRUE(enc.Close());
    EXPECT_EQ(enc.WriteVideo(pic.data(), pic.size()), -1);
    EXPECT_EQ(Probe(path).Find("video")->frames, 1);
}

namespace {

// Every video packet of a file, in order.
std::vector<std::vector<uint8_t>> VideoPackets(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == v) out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace

TEST_F(MediaEncoderTest, PicturesLentWithTheirOwnerEncodeAsCopiedOnesAndAreLetGo) {
    // Two merged items whose first one's sound outlasts its picture, so the last picture is
    // repeated into the gap: once copied, once lent with an owner.
    auto p = Params("libx264", 320, 240, 25000, 800000, "aac", 48000, 2, 128000);
    std::vector<std::weak_ptr<const void>> owners;
    auto encode = [&](const std::string& path, bool lend) {
        MediaEncoder enc;
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        for (int item = 0; item < 2; ++item) {
            enc.BeginItem();
            for (int i = 0; i < 25; ++i) {
                auto pic = std::make_shared<std::vector<uint8_t>>(
                    enctest::MovingPicture(320, 240, item * 25 + i));
                if (lend) owners.push_back(pic);
                ASSERT_EQ(enc.WriteVideo(pic->data(), pic->size(), lend ? pic : nullptr), 0)
                    << enc.LastError();
                // The encoder keeps at most kPendingPictures waiting, one it encodes and the last
                // one (to repeat it): a caller's pool of samples is never drained by it.
                if (lend) {
                    const auto alive = std::count_if(owners.begin(), owners.end(),
                                                     [](const auto& o) { return !o.expired(); });
                    EXPECT_LE(size_t(alive), MediaEncoder::kMaxPictureOwners);
                }
            }
            auto pcm = enctest::Tone(48000, 2, 0, item == 0 ? 48000 * 13 / 10 : 48000);
            ASSERT_EQ(
                enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 0), 0);
        }
        ASSERT_TRUE(enc.Close()) << enc.LastError();
    };
    const std::string copied = dir / "copied.mp4", lent = dir / "lent.mp4";
    encode(copied, false);
    encode(lent, true);
    ASSERT_EQ(owners.size(), 50u);
    for (const auto& o : owners)
        EXPECT_TRUE(o.expired());
    const auto a = VideoPackets(copied), b = VideoPackets(lent);
    EXPECT_EQ(a.size(), 58u);  // 1.3 s + 1 s at 25 fps
    EXPECT_TRUE(a == b) << "the lent pictures gave another stream";
}

// ---- Time lines ------------------------------------------------------------------------------

struct StartCase {
    const char* name;
    int64_t itemTime;  // 100-ns units, of the first audio sample
    double lead;       // seconds of silence at the head of the audio data
    double expected;   // where the tone must start in the file
};

class AudioStartTest : public MediaEncoderTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AudioStartTest, FirstSoundLandsAtItsOwnTime) {
    const StartCase sc = GetParam();
    struct Format {
        const char* ext;
        const char* vcodec;
        const char* acodec;
        int frameSamples;
    } formats[] = {{"mp4", "libx264", "aac", 1024},
                   {"avi", "mpeg4", "libmp3lame", 1152},
                   {"mpg", "mpeg2video", "mp2", 1152},
                   {"mov", "mjpeg", "pcm_s16le", 1}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string path = dir / (std::string("start.") + f.ext);
        auto p = Params(f.vcodec, 320, 240, 25000, 800000, f.acodec, 48000, 2, 128000);
        MediaEncoder enc;
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        for (int i = 0; i < 50; ++i) {
            auto pic = enctest::MovingPicture(320, 240, i);
            ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0);
        }
        const int64_t leadSamples = std::llround(sc.lead * 48000);
        std::vector<int16_t> pcm(size_t(leadSamples) * 2, 0);
        auto tone = enctest::Tone(48000, 2, 0, 48000 * 3 / 2);
        pcm.insert(pcm.end(), tone.begin(), tone.end());
        const size_t chunk = 1920 * 2;  // 40 ms
        for (size_t at = 0; at < pcm.size(); at += chunk) {
            const size_t n = std::min(chunk, pcm.size() - at);
            const int64_t t = sc.itemTime == MediaEncoder::kNoTime
                                  ? MediaEncoder::kNoTime
                                  : sc.itemTime + int64_t(at / 2) * 10000000 / 48000;
            ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data() + at), n * 2, t),
                      0);
        }
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        auto rep = Probe(path);
        const auto* v = rep.Find("video");
        const auto* a = rep.Find("audio");
        ASSERT_TRUE(v && a) << rep.error;
        const double tolerance = double(f.frameSamples) / 48000 + 0.002;
        EXPECT_NEAR(a->firstAudible - v->start, sc.expected, tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, AudioStartTest,
                         ::testing::Values(StartCase{"SoundAfterPicture", 1200000, 0, 0.120},
                                           StartCase{"StraddlingTheRangeStart", -800000, 0.2,
                                                     0.120},
                                           StartCase{"AtTheRangeStart", 0, 0, 0.0},
                                           StartCase{"Untimed", MediaEncoder::kNoTime, 0.06, 0.06}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MergeCase {
    const char* name;
    double audioEnd;  // seconds: where the first item's sound ends (its picture ends at 2 s)
    double joint;     // where the second item must start
};

class MergedRunTest : public MediaEncoderTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergedRunTest, SecondItemKeepsItsSoundAgainstItsPicture) {
    // Two items of 2 s of picture whose sound begins 120 ms after it, merged into one file.
    const MergeCase mc = GetParam();
    struct Format {
        const char* ext;
        const char* vcodec;
        const char* acodec;
        int frameSamples;
    } formats[] = {{"mp4", "libx264", "aac", 1024}, {"avi", "mpeg4", "libmp3lame", 1152}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string path = dir / (std::string("merged.") + f.ext);
        auto p = Params(f.vcodec, 320, 240, 25000, 800000, f.acodec, 48000, 2, 128000);
        MediaEncoder enc;
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        for (int item = 0; item < 2; ++item) {
            enc.BeginItem();
            enc.BeginItem();  // harmless twice
            for (int i = 0; i < 50; ++i) {
                auto pic = enctest::MovingPicture(320, 240, i);
                ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0);
            }
            const int64_t first = 48000 * 120 / 1000;
            const int64_t end = std::llround((item == 0 ? mc.audioEnd : 2.0) * 48000);
            for (int64_t at = first; at < end; at += 1920) {
                auto pcm = enctest::Tone(48000, 2, at, std::min<int64_t>(1920, end - at));
                ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()),
                                         pcm.size() * 2, at * 10000000 / 48000),
                          0);
            }
        }
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        auto rep = Probe(path);
        const auto* v = rep.Find("video");
        const auto* a = rep.Find("audio");
        ASSERT_TRUE(v && a) << rep.error;
        const double tolerance = double(f.frameSamples) / 48000 + 0.002;
        ASSERT_EQ(a->onsets.size(), 2u);
        EXPECT_NEAR(a->onsets[0] - v->start, 0.120, tolerance);
        EXPECT_NEAR(a->onsets[1] - v->start, mc.joint + 0.120, tolerance);
        EXPECT_NEAR(v->duration, mc.joint + 2.0, 0.001);
    }
}

INSTANTIATE_TEST_SUITE_P(Joints, MergedRunTest,
                         ::testing::Values(MergeCase{"SoundEndsWithPicture", 2.0, 2.0},
                                           MergeCase{"SoundOutlastsPicture", 2.3, 2.32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound encoders start late by their priming (initial_padding: 1105 samples for MP3, 1024 for
// AAC, 256 for AC-3). Containers that state it (an edit list) or whose muxer shifts every stream
// by it keep the sound on time; AVI and SWF cannot, so there the priming has to stand in for the
// first samples. A tone starting 0.5 s into the sound plays 0.5 s after the first picture,
// within a millisecond, whatever the container.
TEST_F(MediaEncoderTest, SoundEncodersStartUpDelayIsMadeUpInEveryContainer) {
    struct Case {
        const char* ext;
        const char* vcodec;
        const char* acodec;
        int rate;
    } cases[] = {{"avi", "mpeg4", "libmp3lame", 44100}, {"avi", "mpeg4", "libmp3lame", 48000},
                 {"avi", "mpeg4", "ac3", 48000},        {"swf", "flv", "libmp3lame", 44100},
                 {"flv", "flv", "libmp3lame", 44100},   {"mp4", "libx264", "aac", 48000},
                 {"mkv", "libx264", "aac", 44100},      {"mpg", "mpeg1video", "mp2", 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.acodec + " " + std::to_string(c.rate));
        const std::string path = dir / (std::string("delay.") + c.ext);
        auto p = Params(c.vcodec, 160, 120, 25000, 400000, c.acodec, c.rate, 2, 128000);
        MediaEncoder enc;
        ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
        for (int i = 0; i < 25; ++i) {
            auto pic = enctest::MovingPicture(160, 120, i);
            ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0);
        }
        std::vector<int16_t> pcm(size_t(c.rate / 2) * 2, 0);
        auto tone = enctest::Tone(c.rate, 2, 0, c.rate / 2);
        pcm.insert(pcm.end(), tone.begin(), tone.end());
        ASSERT_EQ(enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 0),
                  0);
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        auto rep = Probe(path);
        const auto* v = rep.Find("video");
        const auto* a = rep.Find("audio");
        ASSERT_TRUE(v && a) << rep.error;
        EXPECT_NEAR(a->firstAudible - v->start, 0.5, 0.001);
    }
}

// ---- Write failures --------------------------------------------------------------------------

// A small full file system: a 256 KiB tmpfs when this process may mount one, otherwise a name
// that leads to /dev/full (every write fails with "No space left on device").
class FullDisk {
  public:
    explicit FullDisk(const std::string& dir) : dir_(dir + "/full") {
        ::mkdir(dir_.c_str(), 0755);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    std::string File(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        if (!mounted_) {
            if (::symlink("/dev/full", path.c_str()) != 0) return {};
        }
        return path;
    }
    bool mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

TEST_F(MediaEncoderTest, WriteFailureIsReportedNotTakenForSuccess) {
    FullDisk disk(dir.path());
    const std::string path = disk.File("out.mpg");
    ASSERT_FALSE(path.empty());
    auto p = Params("mpeg2video", 720, 480, 25000, 8000000, "mp2", 48000, 2, 192000);
    MediaEncoder enc;
    bool failed = !enc.Open(path, p);
    for (int i = 0; i < 75 && !failed; ++i) {
        auto pic = enctest::MovingPicture(720, 480, i);
        failed = enc.WriteVideo(pic.data(), pic.size()) != 0;
        auto pcm = enctest::Tone(48000, 2, i * 1920, 1920);
        failed = failed || enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()),
                                          pcm.size() * 2, i * 400000) != 0;
    }
    EXPECT_TRUE(failed) << "3 s of 8 Mbit/s should not fit into 256 KiB";
    EXPECT_FALSE(enc.Close());
    EXPECT_NE(enc.LastError().find("No space left"), std::string::npos) << enc.LastError();
    // Once failed, the writers say so at once.
    EXPECT_TRUE(enc.Close());  // closed now
}

TEST_F(MediaEncoderTest, ReadOnlyFileSystemIsRefusedAtOpen) {
    // A folder on a read-only mount: neither a new file nor the replacement of an old one can
    // be written, and the user's old file stays as it was.
    const std::string mnt = dir / "ro";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::ofstream(mnt + "/old.avi") << "the user's file";
    const bool readOnly =
        ::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (readOnly) {
        auto p = Params("mpeg4", 320, 240, 25000, 800000, "mp2", 48000, 2, 192000);
        for (const char* name : {"new.avi", "old.avi"}) {
            SCOPED_TRACE(name);
            MediaEncoder enc;
            EXPECT_FALSE(enc.Open(mnt + "/" + name, p));
            EXPECT_NE(enc.LastError().find("Read-only file system"), std::string::npos)
                << enc.LastError();
            EXPECT_FALSE(enc.IsOpen());
        }
        EXPECT_FALSE(FileExists(mnt + "/new.avi"));
        std::ifstream old(mnt + "/old.avi");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the user's file");
    }
    ::umount2(mnt.c_str(), MNT_DETACH);
    if (!readOnly) GTEST_SKIP() << "cannot remount the tmpfs read-only";
}

TEST_F(MediaEncoderTest, FailureAtCloseIsReported) {
    // Little enough data to stay in the output buffer until the trailer is written.
    FullDisk disk(dir.path());
    if (disk.mounted()) {
        // Fill the file system first.
        std::ofstream fill(disk.File("filler"), std::ios::binary);
        std::string block(64 * 1024, 'x');
        for (int i = 0; i < 8; ++i)
            fill << block;
    }
    const std::string path = disk.File("tiny.wav");
    auto p = Params(nullptr, 0, 0, 0, 0, "pcm_s16le", 8000, 1, 0);
    MediaEncoder enc;
    if (enc.Open(path, p)) {
        auto pcm = enctest::Tone(8000, 1, 0, 100);
        enc.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2);
        EXPECT_FALSE(enc.Close());
    }
    EXPECT_NE(enc.LastError().find("No space left"), std::string::npos) << enc.LastError();
}

}  // namespace

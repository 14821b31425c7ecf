// Sound kept as the disc has it: AudioFramer cutting program-stream payloads into frames with
// their times, and MediaEncoder writing copied frames (the header waiting for the first, frames
// placed at their time without overlap, gaps filled, another coding refused).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "encode/audioframer.h"
#include "encode/media_encoder.h"
#include "encode_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

using enctest::TempDir;
using zv::AudioCoding;
using zv::AudioFramer;
using zv::CodedFrame;

namespace {

constexpr REFERENCE_TIME kUnits = 10000000;

// `count` frames of a 440 Hz tone coded by libavcodec's encoder `codec` at 48 kHz stereo, each
// frame's bytes apart.
std::vector<std::vector<uint8_t>> CodedTone(AVCodecID codec, int count, int bitRate) {
    std::vector<std::vector<uint8_t>> frames;
    const AVCodec* enc = avcodec_find_encoder(codec);
    AVCodecContext* c = avcodec_alloc_context3(enc);
    c->sample_rate = 48000;
    c->bit_rate = bitRate;
    c->sample_fmt = enc->sample_fmts[0];
    av_channel_layout_default(&c->ch_layout, 2);
    c->time_base = {1, 48000};
    if (avcodec_open2(c, enc, nullptr) < 0) {
        avcodec_free_context(&c);
        return frames;
    }
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    for (int i = 0; int(frames.size()) < count && i < count + 16; ++i) {
        f->nb_samples = c->frame_size;
        f->format = c->sample_fmt;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        av_frame_get_buffer(f, 0);
        av_frame_make_writable(f);
        const int n = c->frame_size;
        std::vector<float> tone(size_t(n) * 2);
        for (int k = 0; k < n; ++k) {
            const double t = double(int64_t(i) * n + k) / 48000;
            tone[2 * k] = tone[2 * k + 1] = float(0.5 * std::sin(2 * M_PI * 440 * t));
        }
        // Planar float (AC-3) or interleaved 16 bits (MPEG audio).
        if (c->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < n; ++k)
                    reinterpret_cast<float*>(f->data[ch])[k] = tone[2 * k + ch];
        } else {
            for (int k = 0; k < 2 * n; ++k)
                reinterpret_cast<int16_t*>(f->data[0])[k] = int16_t(tone[size_t(k)] * 32767);
        }
        f->pts = int64_t(i) * n;
        avcodec_send_frame(c, f);
        av_frame_unref(f);
        while (avcodec_receive_packet(c, p) >= 0) {
            frames.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    frames.resize(std::min<size_t>(frames.size(), size_t(count)));
    return frames;
}

// The audio packets of a file: their times (seconds) and bytes; and whether it has video.
struct Packets {
    bool opened = false, video = false;
    std::string codec;
    int rate = 0, channels = 0;
    std::vector<double> starts, ends;
    std::vector<std::vector<uint8_t>> data;
};

Packets ReadAudioPackets(const std::string& path) {
    Packets r;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
    avformat_find_stream_info(fmt, nullptr);
    r.opened = true;
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) r.video = true;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && index < 0) {
            index = int(i);
            r.codec = avcodec_get_name(par->codec_id);
            r.rate = par->sample_rate;
            r.channels = par->ch_layout.nb_channels;
        }
    }
    AVPacket* p = av_packet_alloc();
    while (index >= 0 && av_read_frame(fmt, p) >= 0) {
        if (p->stream_index == index) {
            const double tb = av_q2d(fmt->streams[index]->time_base);
            r.starts.push_back(double(p->pts) * tb);
            r.ends.push_back(double(p->pts + p->duration) * tb);
            r.data.emplace_back(p->data, p->data + p->size);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&fmt);
    return r;
}

EncodingParams CopyParams(bool video) {
    EncodingParams p{};
    p.hasVideo = video;
    p.width = 160;
    p.height = 120;
    p.frameRate = 25000;
    p.videoBitRate = 400000;
    std::strncpy(p.videoCodecName, "mpeg4", sizeof p.videoCodecName - 1);
    p.hasAudio = 1;
    p.sampleRate = 44100;  // the profile's; copied sound keeps its own
    p.channels = 2;
    p.audioBitRate = 128000;
    std::strncpy(p.audioCodecName, "aac", sizeof p.audioCodecName - 1);
    return p;
}

CodedFrame Ac3Frame(const std::vector<uint8_t>& bytes) {
    CodedFrame f;
    f.data = bytes.data();
    f.size = bytes.size();
    f.codecId = AV_CODEC_ID_AC3;
    f.sampleRate = 48000;
    f.channels = 2;
    f.samples = 1536;
    return f;
}

class AudioCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_ERROR);
        ac3 = CodedTone(AV_CODEC_ID_AC3, 80, 192000);
        ASSERT_EQ(ac3.size(), 80u);
    }
    TempDir dir;
    std::vector<std::vector<uint8_t>> ac3;  // 80 frames of 32 ms
};

}  // namespace

// ---- AudioFramer ----------------------------------------------------------------------------

// Payloads cut anywhere, starting inside a frame, with the stamp of the first frame that begins
// in each (a few of them off by muxing jitter): the frames come out whole, in order, timed one
// frame length after another from the first stamp; the cut-off frame at the start is dropped.
TEST_F(AudioCopyTest, FramerGivesWholeFramesTimedFromTheStamps) {
    std::vector<uint8_t> stream;
    std::vector<size_t> frameAt;
    for (const auto& f : ac3) {
        frameAt.push_back(stream.size());
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const REFERENCE_TIME first = 5 * kUnits;  // title time of frame 0
    auto frameTime = [&](size_t k) { return first + REFERENCE_TIME(k) * 1536 * kUnits / 48000; };

    AudioFramer framer;
    ASSERT_TRUE(framer.Reset(AudioCoding::Ac3));
    std::vector<CodedFrame> out;
    std::vector<std::vector<uint8_t>> bytes;
    auto sink = [&](const CodedFrame& f) {
        out.push_back(f);
        bytes.emplace_back(f.data, f.data + f.size);
    };
    // Reading begins in the middle of frame 0; payloads of 1000 to 2000 bytes.
    size_t at = 300;
    for (int n = 0; at < stream.size(); ++n) {
        const size_t len = std::min<size_t>(1000 + (n * 397) % 1000, stream.size() - at);
        REFERENCE_TIME stamp = INVALID_TIME;
        for (size_t k = 0; k < frameAt.size(); ++k)
            if (frameAt[k] >= at && frameAt[k] < at + len) {
                // Every third stamp 2 ms off, as a multiplexer may put it.
                stamp = frameTime(k) + (n % 3 == 2 ? 20000 : 0);
                break;
            }
        framer.Push(stream.data() + at, len, stamp, sink);
        at += len;
    }
    framer.Drain(sink);
    ASSERT_EQ(out.size(), ac3.size() - 1);  // frame 0 was cut off
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(bytes[i] == ac3[i + 1]);
        EXPECT_EQ(out[i].codecId, AV_CODEC_ID_AC3);
        EXPECT_EQ(out[i].sampleRate, 48000);
        EXPECT_EQ(out[i].samples, 1536);
        EXPECT_EQ(out[i].start, frameTime(i + 1));
        EXPECT_EQ(out[i].stop, frameTime(i + 2));
    }
}

// A stamp further off than jitter (a jump in the stream's clock, a gap on the disc) restarts
// the time line there.
TEST_F(AudioCopyTest, FramerFollowsAJumpInTheStamps) {
    AudioFramer framer;
    ASSERT_TRUE(framer.Reset(AudioCoding::Ac3));
    std::vector<REFERENCE_TIME> starts;
    auto sink = [&](const CodedFrame& f) { starts.push_back(f.start); };
    for (size_t k = 0; k < 6; ++k) {
        // Frames 0-2 from 1 s, frames 3-5 from 9 s.
        const REFERENCE_TIME t = k < 3 ? kUnits + REFERENCE_TIME(k) * 320000
                                       : 9 * kUnits + REFERENCE_TIME(k - 3) * 320000;
        framer.Push(ac3[k].data(), ac3[k].size(), t, sink);
    }
    framer.Drain(sink);
    EXPECT_EQ(starts,
              (std::vector<REFERENCE_TIME>{kUnits, kUnits + 320000, kUnits + 640000, 9 * kUnits,
                                           9 * kUnits + 320000, 9 * kUnits + 640000}));
}

// ---- MediaEncoder ---------------------------------------------------------------------------

// The header waits for the first frame: pictures encoded before it are all in the file, and
// the sound stream is the frames' (48 kHz AC-3, not the profile's 44.1 kHz AAC), byte for byte.
TEST_F(AudioCopyTest, PicturesBeforeTheFirstFrameWaitForTheHeader) {
    const EncodingParams p = CopyParams(true);
    MediaEncoder enc;
    enc.SetAudioCopy(true);
    ASSERT_TRUE(enc.Open(dir / "a.mkv", p)) << enc.LastError();
    EXPECT_TRUE(enc.CopiesAudio());
    EXPECT_TRUE(enc.HasAudio());
    for (int i = 0; i < 25; ++i) {
        const auto pic = enctest::MovingPicture(p.width, p.height, i);
        ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0) << enc.LastError();
    }
    for (size_t k = 0; k < 31; ++k)
        ASSERT_EQ(enc.WriteAudioFrame(Ac3Frame(ac3[k]), REFERENCE_TIME(k) * 320000), 0)
            << enc.LastError();
    ASSERT_TRUE(enc.Close()) << enc.LastError();

    const auto rep = enctest::Probe(dir / "a.mkv");
    ASSERT_TRUE(rep.opened) << rep.error;
    const auto* v = rep.Find("video");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->frames, 25);
    const Packets a = ReadAudioPackets(dir / "a.mkv");
    EXPECT_EQ(a.codec, "ac3");
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.channels, 2);
    ASSERT_EQ(a.data.size(), 31u);
    for (size_t k = 0; k < a.data.size(); ++k)
        EXPECT_TRUE(a.data[k] == ac3[k]) << "frame " << k;
}

// An item without sound: the file goes out with the pictures alone, whether the job says so
// (EndAudioWait) or the file is closed still waiting.
TEST_F(AudioCopyTest, NoSoundGivesAFileOfPicturesAlone) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "EndAudioWait" : "Close");
        const EncodingParams p = CopyParams(true);
        MediaEncoder enc;
        enc.SetAudioCopy(true);
        ASSERT_TRUE(enc.Open(dir / "b.mp4", p)) << enc.LastError();
        if (told) {
            enc.EndAudioWait();
            EXPECT_FALSE(enc.HasAudio());
        }
        for (int i = 0; i < 10; ++i) {
            const auto pic = enctest::MovingPicture(p.width, p.height, i);
            ASSERT_EQ(enc.WriteVideo(pic.data(), pic.size()), 0) << enc.LastError();
        }
        ASSERT_TRUE(enc.Close()) << enc.LastError();
        const auto rep = enctest::Probe(dir / "b.mp4");
        ASSERT_TRUE(rep.opened) << rep.error;
        ASSERT_EQ(rep.streams.size(), 1u);
        EXPECT_EQ(rep.streams[0].frames, 10);
    }
}

// Frames land at their own time; one that would overlap the frame before it (the frame that
// overlaps a merged item's origin) follows it instead, and a stretch without sound (a picture
// that outlasted its sound) is filled with silent frames, so that frames run back to back, the
// next frame within half a frame of its time.
TEST_F(AudioCopyTest, MergedItemsRunOnWithoutOverlapOrGap) {
    const EncodingParams p = CopyParams(false);
    MediaEncoder enc;
    enc.SetAudioCopy(true);
    ASSERT_TRUE(enc.Open(dir / "c.mka", p)) << enc.LastError();
    // Item 1: frames 0-9 from its origin (0 .. 320 ms).
    for (size_t k = 0; k < 10; ++k)
        ASSERT_EQ(enc.WriteAudioFrame(Ac3Frame(ac3[k]), REFERENCE_TIME(k) * 320000), 0);
    // Item 2 starts where item 1's sound ends; its first frame begins 10 ms before its origin.
    enc.BeginItem();
    for (size_t k = 10; k < 20; ++k)
        ASSERT_EQ(enc.WriteAudioFrame(Ac3Frame(ac3[k]), REFERENCE_TIME(k - 10) * 320000 - 100000),
                  0);
    // Item 3: its first frame 200 ms after its origin.
    enc.BeginItem();
    for (size_t k = 20; k < 25; ++k)
        ASSERT_EQ(enc.WriteAudioFrame(Ac3Frame(ac3[k]), 2000000 + REFERENCE_TIME(k - 20) * 320000),
                  0);
    ASSERT_TRUE(enc.Close()) << enc.LastError();

    const Packets a = ReadAudioPackets(dir / "c.mka");
    ASSERT_TRUE(a.opened);
    // 25 frames and round(200 / 32) = 6 silent ones.
    ASSERT_EQ(a.data.size(), 31u);
    for (size_t i = 1; i < a.starts.size(); ++i)
        EXPECT_NEAR(a.starts[i], a.ends[i - 1], i == 26 ? 0.016 : 0.0011) << "packet " << i;
    EXPECT_TRUE(a.data[10] == ac3[10]);  // item 2 right after item 1
    EXPECT_NEAR(a.starts[10], 0.320, 0.0011);
    for (size_t i = 20; i < 26; ++i)
        EXPECT_NE(a.data[i], ac3[20]) << "packet " << i << " should be silence";
    EXPECT_TRUE(a.data[26] == ac3[20]);
    EXPECT_NEAR(a.starts[26], 0.640 + 0.200, 0.0011);  // its own time: item 3's origin + 200 ms
    // The filled stretch is silent when decoded: the tone comes back with item 3's frame.
    const auto rep = enctest::Probe(dir / "c.mka");
    const auto* s = rep.Find("audio");
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->onsets.empty());
    EXPECT_NEAR(s->onsets.back(), 0.640 + 0.192, 0.01);
}

// One file keeps one kind of sound: a frame of another coding is refused with a reason, and so
// is a coding the container cannot hold.
TEST_F(AudioCopyTest, SoundTheFileCannotTakeIsRefusedWithAReason) {
    const auto mp2 = CodedTone(AV_CODEC_ID_MP2, 2, 192000);
    ASSERT_EQ(mp2.size(), 2u);
    CodedFrame m;
    m.data = mp2[0].data();
    m.size = mp2[0].size();
    m.codecId = AV_CODEC_ID_MP2;
    m.sampleRate = 48000;
    m.channels = 2;
    m.samples = 1152;

    const EncodingParams p = CopyParams(false);
    {
        MediaEncoder enc;
        enc.SetAudioCopy(true);
        ASSERT_TRUE(enc.Open(dir / "d.mka", p)) << enc.LastError();
        ASSERT_EQ(enc.WriteAudioFrame(Ac3Frame(ac3[0]), 0), 0);
        EXPECT_EQ(enc.WriteAudioFrame(m, 320000), -1);
        EXPECT_NE(enc.LastError().find("differs from the file's"), std::string::npos)
            << enc.LastError();
        EXPECT_FALSE(enc.Close());
    }
    {
        MediaEncoder enc;
        enc.SetAudioCopy(true);
        ASSERT_TRUE(enc.Open(dir / "e.m4a", p)) << enc.LastError();
        EXPECT_EQ(enc.WriteAudioFrame(m, 0), -1);
        EXPECT_NE(enc.LastError().find("cannot hold mp2"), std::string::npos) << enc.LastError();
        enc.Close();
    }
}

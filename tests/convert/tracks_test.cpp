// Several sound tracks in one file, on the "pal" disc: its title carries English AC-3 5.1
// (0x80), German MPEG audio (0xc0) and French LPCM (0xa0) for 15 s (375 pictures at 25 fps).
// Each track becomes a sound stream of its own with its language, lasting the title, and each
// stream is the very sound a file of that track alone gets: same samples from the same time on,
// so every track keeps the picture's origin as the single-track path does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "conv_fixture.h"
#include "video_frames.h"

using namespace convtest;
using zv::convert::ItemStatus;

namespace {

constexpr double kPalFrame = 0.04;
constexpr double kTitleSeconds = 15.0;

struct StreamInfo {
    std::string codec, language;
    double duration = 0;  // seconds, from the stream's (or the container's) duration
};

// The audio streams of a file in order, with their codec, language tag and duration.
std::vector<StreamInfo> AudioStreams(const std::string& path) {
    std::vector<StreamInfo> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            StreamInfo s;
            s.codec = avcodec_get_name(st->codecpar->codec_id);
            if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0))
                s.language = e->value;
            if (st->duration != AV_NOPTS_VALUE)
                s.duration = double(st->duration) * av_q2d(st->time_base);
            else if (const AVDictionaryEntry* d = av_dict_get(st->metadata, "DURATION", nullptr, 0))
                s.duration = [&] {
                    int h = 0, m = 0;
                    double sec = 0;
                    return std::sscanf(d->value, "%d:%d:%lf", &h, &m, &sec) == 3
                               ? h * 3600 + m * 60 + sec
                               : 0.0;
                }();
            out.push_back(s);
        }
    }
    avformat_close_input(&fmt);
    return out;
}

// Profile `id` of Format.xml at 320 x 240 (the sound does not depend on the size, the
// encoding time does).
zv::convert::RunSummary ConvertSmall(zv::convert::ConversionOptions o, int id) {
    ProfileSettings p{};
    if (!Profiles().Find(id, p)) {
        ADD_FAILURE() << "no profile " << id;
        return {};
    }
    p.encoding.width = 320;
    p.encoding.height = 240;
    ProfileCatalogue catalogue;
    catalogue.Add(p);
    o.profile = std::to_string(id);
    zv::convert::ConversionRun run;
    if (!run.Prepare(o, catalogue)) {
        ADD_FAILURE() << "prepare: " << run.Error();
        return {};
    }
    return run.Execute();
}

std::string ConvertTo(const std::string& disc, const enctest::TempDir& dir, int profile,
                      const std::string& audio, bool copy) {
    auto o = Options(disc, dir.path(), 1);
    o.audio = audio;
    o.audioCopy = copy;
    const auto summary = ConvertSmall(o, profile);
    EXPECT_TRUE(summary.ok) << (summary.items.empty() ? "" : summary.items[0].error);
    return summary.files.empty() ? std::string() : summary.files.front();
}

// The languages as a file names them: Matroska keeps the bibliographic codes given, the MP4
// family stores the terminology ones.
bool SameLanguage(const std::string& got, const std::string& want) {
    if (got == want) return true;
    for (auto [b, t] : {std::pair{"fre", "fra"}, {"ger", "deu"}})
        if ((got == b && want == t) || (got == t && want == b)) return true;
    return false;
}

}  // namespace

// The tracks asked for, in the order asked, each with its language and lasting the title:
// re-encoded in MKV and MP4, kept as the disc has them in MKV.
TEST(ConvertTracks, EveryTrackGetsAStreamWithItsLanguage) {
    ZV_NEED_DISC(disc, "pal");
    struct Case {
        const char* name;
        int profile;
        const char* audio;
        bool copy;
        std::vector<std::string> codecs, languages;
    } cases[] = {
        {"all to MKV", 11, "all", false, {"aac", "aac", "aac"}, {"eng", "ger", "fre"}},
        {"a list to MP4", 5, "fr, en", false, {"aac", "aac"}, {"fre", "eng"}},
        {"all kept in MKV", 11, "all", true, {"ac3", "mp2", "pcm_s16le"}, {"eng", "ger", "fre"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enctest::TempDir dir;
        const std::string file = ConvertTo(disc, dir, c.profile, c.audio, c.copy);
        ASSERT_FALSE(file.empty());
        const auto streams = AudioStreams(file);
        ASSERT_EQ(streams.size(), c.codecs.size());
        for (size_t k = 0; k < streams.size(); ++k) {
            SCOPED_TRACE("stream " + std::to_string(k));
            EXPECT_EQ(streams[k].codec, c.codecs[k]);
            EXPECT_TRUE(SameLanguage(streams[k].language, c.languages[k]))
                << streams[k].language << " for " << c.languages[k];
            // Encoded sound is padded to the picture's end; the disc's own frames end where
            // the disc's sound does, a few frames before it.
            EXPECT_NEAR(streams[k].duration, kTitleSeconds, c.copy ? 0.2 : kPalFrame);
        }
        const auto rep = enctest::Probe(file);
        ASSERT_TRUE(rep.opened) << rep.error;
        const auto* v = rep.Find("video");
        ASSERT_TRUE(v);
        EXPECT_NEAR(v->duration, kTitleSeconds, kPalFrame);
    }
}

// Stream k of a file with every track holds what a file of track k alone holds, sample for
// sample from the same time: the extra tracks share the single track's origin, and none of
// them carries another track's sound.
TEST(ConvertTracks, EachStreamMatchesItsTrackConvertedAlone) {
    ZV_NEED_DISC(disc, "pal");
    const char* tracks[] = {"en", "de", "fr"};
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "kept as the disc has it" : "re-encoded");
        enctest::TempDir all;
        const std::string file = ConvertTo(disc, all, 11, "all", copy);
        ASSERT_FALSE(file.empty());
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(tracks[k]);
            enctest::TempDir one;
            const std::string alone = ConvertTo(disc, one, 11, tracks[k], copy);
            ASSERT_FALSE(alone.empty());
            const Sound a = DecodeSound(file, k), b = DecodeSound(alone, 0);
            ASSERT_GT(a.rate, 0);
            ASSERT_EQ(a.rate, b.rate);
            // Against each file's picture (a container may shift a whole file so that its
            // earliest stream starts at 0).
            const auto va = enctest::Probe(file), vb = enctest::Probe(alone);
            ASSERT_TRUE(va.Find("video") && vb.Find("video"));
            EXPECT_NEAR(a.start - va.Find("video")->start, b.start - vb.Find("video")->start, 1e-3);
            ASSERT_GT(b.Peak(), 0.05);  // the track is not silence
            EXPECT_NEAR(double(a.samples.size()), double(b.samples.size()), a.rate * kPalFrame);
            const size_t n = std::min(a.samples.size(), b.samples.size());
            double worst = 0;
            size_t at = 0, differing = 0, last = 0;
            for (size_t i = 0; i < n; ++i) {
                const double d = std::fabs(a.samples[i] - b.samples[i]);
                if (d > 1e-3) {
                    ++differing;
                    last = i;
                }
                if (d > worst) {
                    worst = d;
                    at = i;
                }
            }
            EXPECT_LT(worst, 1e-3) << "at sample " << at << " of " << n << "; " << differing
                                   << " differ, the last at " << last;
        }
    }
}

// ---- Subtitle streams -------------------------------------------------------------------------

namespace {

// The subpicture packets of one stream of a file: bytes, display time after the file's first
// picture (seconds) and the display length they are given (seconds, 0 when none).
struct SubPacket {
    std::vector<uint8_t> data;
    double time = 0, duration = 0;
};
struct SubStream {
    std::string language;
    std::vector<uint8_t> extradata;
    std::vector<SubPacket> packets;
};

// The DVD subtitle streams of a file (those with `ids`, by their stream id, when given), each
// packet timed against the first picture's time stamp.
std::vector<SubStream> SubtitleStreams(const std::string& path, std::vector<int> ids = {}) {
    std::vector<SubStream> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
        fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(fmt, nullptr) < 0) return out;
    std::vector<int> slot(fmt->nb_streams, -1);
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) video = int(i);
        if (st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE) continue;
        if (!ids.empty() && std::find(ids.begin(), ids.end(), st->id) == ids.end()) continue;
        slot[i] = int(out.size());
        SubStream s;
        if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0))
            s.language = e->value;
        s.extradata.assign(st->codecpar->extradata,
                           st->codecpar->extradata + st->codecpar->extradata_size);
        out.push_back(s);
    }
    double first = NAN;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        if (pkt->stream_index == video && std::isnan(first) && pkt->pts != AV_NOPTS_VALUE)
            first = double(pkt->pts) * av_q2d(st->time_base);
        if (slot[size_t(pkt->stream_index)] >= 0) {
            SubPacket p;
            p.data.assign(pkt->data, pkt->data + pkt->size);
            p.time = double(pkt->pts) * av_q2d(st->time_base);
            p.duration = double(pkt->duration) * av_q2d(st->time_base);
            out[size_t(slot[size_t(pkt->stream_index)])].packets.push_back(p);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (SubStream& s : out)
        for (SubPacket& p : s.packets)
            p.time -= std::isnan(first) ? 0 : first;
    return out;
}

// What libavcodec's DVD subtitle decoder makes of a packet: its display times (ms after the
// packet) and its rectangles (place, size and colour indices).
struct Decoded {
    uint32_t start = 0, end = 0;
    std::vector<std::array<int, 4>> rects;
    std::vector<std::vector<uint8_t>> pixels;
};
Decoded DecodeUnit(const std::vector<uint8_t>& unit, const std::vector<uint8_t>& extradata) {
    Decoded d;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!extradata.empty()) {
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, extradata.data(), extradata.size());
        ctx->extradata_size = int(extradata.size());
    }
    AVPacket* pkt = av_packet_alloc();
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_new_packet(pkt, int(unit.size())) >= 0) {
        std::memcpy(pkt->data, unit.data(), unit.size());
        if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got) {
            d.start = sub.start_display_time;
            d.end = sub.end_display_time;
            for (unsigned i = 0; i < sub.num_rects; ++i) {
                const AVSubtitleRect* r = sub.rects[i];
                d.rects.push_back({r->x, r->y, r->w, r->h});
                std::vector<uint8_t> px;
                for (int y = 0; y < r->h; ++y)
                    px.insert(px.end(), r->data[0] + y * r->linesize[0],
                              r->data[0] + y * r->linesize[0] + r->w);
                d.pixels.push_back(px);
            }
            avsubtitle_free(&sub);
        }
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return d;
}

}  // namespace

// The "pal" disc's two subpicture streams (English 0x20: 1-4 s and 8-11 s; Spanish 0x21: 2-5 s
// and 9-12 s) as subtitle streams of an MKV and an MP4: their languages, the disc's units byte
// for byte, each shown when the disc shows it (within a picture) for as long, and decoded into
// the disc's pictures.
TEST(ConvertSubtitleTracks, TheDiscsSubpicturesAsStreams) {
    ZV_NEED_DISC(disc, "pal");
    const auto vob = SubtitleStreams(disc + "/VIDEO_TS/VTS_01_1.VOB", {0x20, 0x21});
    ASSERT_EQ(vob.size(), 2u);
    const char* languages[] = {"eng", "spa"};
    for (int profile : {11, 5}) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        enctest::TempDir dir;
        auto o = Options(disc, dir.path(), 1);
        o.subtitleTracks = "all";
        const auto summary = ConvertSmall(o, profile);
        ASSERT_TRUE(summary.ok) << (summary.items.empty() ? "" : summary.items[0].error);
        const auto file = SubtitleStreams(summary.files.front());
        ASSERT_EQ(file.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(languages[k]);
            EXPECT_EQ(file[k].language, languages[k]);
            ASSERT_EQ(file[k].packets.size(), vob[k].packets.size());
            ASSERT_EQ(file[k].packets.size(), 2u);
            for (size_t i = 0; i < file[k].packets.size(); ++i) {
                const SubPacket& got = file[k].packets[i];
                const SubPacket& want = vob[k].packets[i];
                EXPECT_EQ(got.data, want.data) << "unit " << i;
                EXPECT_NEAR(got.time, want.time, kPalFrame) << "unit " << i;
                const Decoded a = DecodeUnit(got.data, file[k].extradata);
                const Decoded b = DecodeUnit(want.data, {});
                ASSERT_EQ(a.rects.size(), 1u);
                EXPECT_EQ(a.rects, b.rects);
                EXPECT_EQ(a.pixels, b.pixels);
                EXPECT_EQ(a.start, b.start);
                EXPECT_EQ(a.end, b.end);
                // Shown for 3 s, as authored; Matroska states it as the block's duration too
                // (an MP4 sample lasts until the next one, the unit's own stop ends it).
                EXPECT_NEAR((a.end - a.start) / 1000.0, 3.0, kPalFrame);
                if (profile == 11) {
                    EXPECT_NEAR(got.duration, 3.0, kPalFrame);
                }
            }
        }
    }
}

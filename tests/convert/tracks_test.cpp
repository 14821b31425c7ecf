// Several sound tracks in one file, on the "pal" disc: its title carries English AC-3 5.1
// (0x80), German MPEG audio (0xc0) and French LPCM (0xa0) for 15 s (375 pictures at 25 fps).
// Each track becomes a sound stream of its own with its language, lasting the title, and each
// stream is the very sound a file of that track alone gets: same samples from the same time on,
// so every track keeps the picture's origin as the single-track path does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" {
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

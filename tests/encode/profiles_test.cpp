// Every output profile of data/Format.xml turns 3 s of a moving picture with a tone, fed
// through the conversion sink, into a file that plays: the container, encoders, stream count,
// picture size, rates and channels of the profile, nothing lost at either end.
//
// Built twice: all profiles (too slow under the sanitizer), and a sample covering every
// container and encoder for the sanitizer build (ZV_PROFILE_SAMPLE).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "encode/conv_filter.h"
#include "encode/media_encoder.h"
#include "encode_support.h"
#include "profiles/formatxml.h"
#include "sink_rig.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; *w; ++w)
        s += char(*w);
    return s;
}

std::vector<ProfileSettings> LoadProfiles() {
    ProfileCatalogue catalogue;
    if (!LoadFormatXml(ZV_FORMAT_XML, catalogue)) return {};
    auto all = catalogue.Profiles();
#ifdef ZV_PROFILE_SAMPLE
    // One profile of every container and encoder pairing, the smallest picture first.
    std::sort(all.begin(), all.end(), [](const ProfileSettings& a, const ProfileSettings& b) {
        return a.encoding.width * a.encoding.height < b.encoding.width * b.encoding.height;
    });
    std::set<std::string> seen;
    std::vector<ProfileSettings> sample;
    for (const auto& p : all) {
        const std::string key =
            Narrow(p.formatExt) + "/" + p.encoding.videoCodecName + "/" + p.encoding.audioCodecName;
        if (seen.insert(key).second) sample.push_back(p);
    }
    std::sort(sample.begin(), sample.end(), [](const ProfileSettings& a, const ProfileSettings& b) {
        return a.profileId < b.profileId;
    });
    return sample;
#else
    return all;
#endif
}

const std::vector<ProfileSettings>& Profiles() {
    static const std::vector<ProfileSettings> profiles = LoadProfiles();
    return profiles;
}

// The demuxer that must recognise a file of each extension.
const std::map<std::string, std::string> kDemuxerOf = {
    {".asf", "asf"},
    {".wmv", "asf"},
    {".wma", "asf"},
    {".avi", "avi"},
    {".dv", "dv"},
    {".vob", "mpeg"},
    {".mpg", "mpeg"},
    {".ts", "mpegts"},
    {".mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
    {".mov", "mov,mp4,m4a,3gp,3g2,mj2"},
    {".m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
    {".3gp", "mov,mp4,m4a,3gp,3g2,mj2"},
    {".mkv", "matroska,webm"},
    {".flv", "flv"},
    {".swf", "swf"},
    {".aac", "aac"},
    {".ac3", "ac3"},
    {".aiff", "aiff"},
    {".mp2", "mp3"},
    {".mp3", "mp3"},
    {".ogg", "ogg"},
    {".wav", "wav"},
    {".flac", "flac"},
};

std::string CodecOf(const char* encoder) {
    const AVCodec* c = avcodec_find_encoder_by_name(encoder);
    return c ? avcodec_get_name(c->id) : std::string("?");
}

TEST(ProfileCatalogueForEncoding, HoldsEveryProfile) {
#ifdef ZV_PROFILE_SAMPLE
    EXPECT_GE(Profiles().size(), 15u);
#else
    EXPECT_EQ(Profiles().size(), 107u);
#endif
}

class ProfileTest : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    enctest::TempDir dir;
};

TEST_P(ProfileTest, ThreeSecondsThroughTheSinkMakeAPlayableFile) {
    const ProfileSettings& profile = Profiles().at(GetParam());
    const EncodingParams& p = profile.encoding;
    const std::string ext = Narrow(profile.formatExt);
    const bool video = p.hasVideo && p.videoCodecName[0];
    const bool audio = p.hasAudio && p.audioCodecName[0];
    ASSERT_TRUE(video || audio);
    const std::string path = dir / ("Title_01" + ext);

    MediaEncoder enc;
    ASSERT_TRUE(enc.Open(path, p)) << enc.LastError();
    enctest::SinkRig rig(audio, video, video ? p.width : 64, video ? p.height : 48,
                         audio ? p.sampleRate : 48000, audio ? p.channels : 2);
    // The item is [1 s, 4 s) of its title; the title's picture runs at 29.97 fps as a DVD's
    // does, its sound comes in 40 ms samples.
    const REFERENCE_TIME rangeStart = kSecond, length = 3 * kSecond;
    rig.sink()->SetEncoder(&enc);
    if (video) rig.sink()->SetFrameDuration(1e10 / p.frameRate);
    rig.sink()->SetRange(rangeStart, rangeStart + length);
    const REFERENCE_TIME inPeriod = 333667;
    const int64_t totalSamples = audio ? 3LL * p.sampleRate : 0;
    const int64_t chunk = audio ? p.sampleRate / 25 : 1;
    int f = 0;
    int64_t s = 0;
    while (true) {
        const REFERENCE_TIME tv = video && f * inPeriod < length ? f * inPeriod : INT64_MAX;
        const REFERENCE_TIME ta = s < totalSamples ? s * kSecond / p.sampleRate : INT64_MAX;
        if (tv == INT64_MAX && ta == INT64_MAX) break;
        if (tv <= ta) {
            ASSERT_EQ(rig.Video(enctest::MovingPicture(p.width, p.height, f),
                                rangeStart + f * inPeriod, rangeStart + (f + 1) * inPeriod),
                      S_OK);
            ++f;
        } else {
            const int64_t n = std::min(chunk, totalSamples - s);
            ASSERT_EQ(rig.Audio(enctest::Tone(p.sampleRate, p.channels, s, n),
                                rangeStart + s * kSecond / p.sampleRate,
                                rangeStart + (s + n) * kSecond / p.sampleRate),
                      S_OK);
            s += n;
        }
    }
    if (audio) rig.Pin(0)->EndOfStream();
    if (video) rig.Pin(1)->EndOfStream();
    EXPECT_EQ(rig.events()->Count(EC_COMPLETE), 1u);
    ASSERT_TRUE(enc.Close()) << enc.LastError();

    const auto rep = enctest::Probe(path);
    ASSERT_TRUE(rep.opened) << rep.error;
    ASSERT_TRUE(kDemuxerOf.count(ext)) << "no container known for " << ext;
    EXPECT_EQ(rep.container, kDemuxerOf.at(ext));
    EXPECT_EQ(rep.streams.size(), size_t(video) + size_t(audio));
    double period = 0;
    if (video) {
        const auto* v = rep.Find("video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codec, CodecOf(p.videoCodecName));
        EXPECT_EQ(v->width, p.width);
        EXPECT_EQ(v->height, p.height);
        EXPECT_NEAR(v->frameRate, p.frameRate / 1000.0, 0.01);
        EXPECT_EQ(v->decodeErrors, 0);
        period = 1000.0 / p.frameRate;
        EXPECT_NEAR(v->duration, 3.0, period + 0.002) << v->frames << " frames";
    }
    if (audio) {
        const auto* a = rep.Find("audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->codec, CodecOf(p.audioCodecName));
        EXPECT_EQ(a->sampleRate, p.sampleRate);
        EXPECT_EQ(a->channels, p.channels);
        EXPECT_EQ(a->decodeErrors, 0);
        // Sound lasts as long as the picture (at most one picture period more than 3 s); a
        // frame-based encoder ends on a whole frame, and a container that cannot say where its
        // decoder's start delay ends plays that delay too.
        const auto framing =
            enctest::AudioFramingOf(p.audioCodecName, p.sampleRate, p.channels, p.audioBitRate);
        const double slack = double(framing.frameSize + framing.priming) / p.sampleRate;
        // In SWF the encoder's priming stands in for the time line's first samples and the
        // container keeps no count of them: the decoded sound ends up to that much early.
        const bool primingStandsIn = ext == ".swf";
        EXPECT_GE(a->duration,
                  3.0 - 0.002 - (primingStandsIn ? double(framing.priming) / p.sampleRate : 0));
        EXPECT_LE(a->duration, 3.0 + period + slack + 0.002);
        // The tone is heard from the start to the end.
        EXPECT_LT(a->firstAudible - a->start, 0.005 + double(framing.priming) / p.sampleRate);
        EXPECT_GT(a->lastAudible - a->start, 2.95);
    }
}

std::string ProfileName(const ::testing::TestParamInfo<size_t>& info) {
    const ProfileSettings& p = Profiles().at(info.param);
    std::string name = std::to_string(p.profileId) + "_" + Narrow(p.formatExt).substr(1) + "_" +
                       p.encoding.videoCodecName + "_" + p.encoding.audioCodecName;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(FormatXml, ProfileTest, ::testing::Range<size_t>(0, Profiles().size()),
                         ProfileName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProfileTest);

}  // namespace

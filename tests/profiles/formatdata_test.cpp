// The shipped data/Format.xml and data/Set.xml: what the chooser, the Settings dialog and the
// encoder rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "profiles/choicelist.h"
#include "profiles/choosertable.h"
#include "profiles/formatxml.h"
#include "xml/xmlreader.h"

namespace fs = std::filesystem;

namespace {

fs::path DataDir() {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return fs::path(source ? source : ".") / "data";
}

class ShippedFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFormatXml(DataDir() / "Format.xml", catalogue))
            << "cannot load " << DataDir() / "Format.xml";
        profiles = catalogue.Profiles();
    }
    static std::string Name(const ProfileSettings& p) {
        return std::to_string(p.profileId) + " " + ToUtf8(TextOf(p.profileName));
    }

    ProfileCatalogue catalogue;
    std::vector<ProfileSettings> profiles;
};

std::vector<std::wstring> Values(std::wstring_view list) {
    std::vector<std::wstring> out;
    for (std::wstring_view item : SplitChoiceList(list))
        out.emplace_back(SplitChoiceItem(item).value);
    return out;
}

std::vector<std::wstring> Labels(std::wstring_view list) {
    std::vector<std::wstring> out;
    for (std::wstring_view item : SplitChoiceList(list))
        out.emplace_back(SplitChoiceItem(item).label);
    return out;
}

TEST_F(ShippedFormat, HoldsTheChooserProfilesInOrder) {
    ASSERT_EQ(profiles.size(), 107u);
    for (std::size_t i = 0; i < profiles.size(); ++i)
        EXPECT_EQ(profiles[i].profileId, int(i));
    for (const ChooserEntry& e : ChooserEntries()) {
        ProfileSettings p;
        ASSERT_TRUE(catalogue.Find(e.profileId, p)) << e.profileId;
        // The chooser's title is the profile's name with its file pattern.
        const std::wstring expected =
            std::wstring(TextOf(p.profileName)) + L"(*" + std::wstring(TextOf(p.formatExt)) + L")";
        EXPECT_EQ(std::wstring(ChooserEntryTitle(e)), expected) << e.commandId;
    }
}

TEST_F(ShippedFormat, AudioProfilesHaveNoVideo) {
    const std::set<int> audioOnly = {12, 13, 14, 15, 16, 17, 18, 19, 20, 51, 52, 53, 54, 60};
    for (const ProfileSettings& p : profiles) {
        EXPECT_EQ(p.encoding.hasVideo, audioOnly.count(p.profileId) ? 0 : 1) << Name(p);
        EXPECT_EQ(p.encoding.hasAudio, 1) << Name(p);
    }
}

// The raw attribute texts of the file, to see that no value had to be cut.
TEST_F(ShippedFormat, EveryValueFitsItsField) {
    const std::map<std::string, std::size_t> capacity = {
        {"ProfileName", 160}, {"FormatExt", 8},    {"VideoCodecName", 16}, {"AudioCodecName", 16},
        {"Resolutions", 128}, {"FrameRates", 128}, {"VideoBitRates", 320}, {"AudioBitRates", 128},
        {"SampleRates", 128}, {"Channels", 64},    {"VideoCodecs", 256},   {"AudioCodecs", 128}};
    XmlReader reader;
    ASSERT_TRUE(reader.Load(DataDir() / "Format.xml")) << reader.Error();
    int id = 0;
    while (reader.FindChild("Profile")) {
        reader.IntoChild();
        while (reader.FindChild("")) {
            const std::string element = reader.ChildName();
            reader.IntoChild();
            const std::wstring value = reader.Attribute("value");
            reader.OutOfChild();
            auto cap = capacity.find(element);
            if (cap != capacity.end()) {
                const std::size_t length =
                    element.ends_with("CodecName") ? ToUtf8(value).size() : value.size();
                EXPECT_LT(length, cap->second) << "profile " << id << " " << element;
            }
        }
        reader.OutOfChild();
        ++id;
    }
    EXPECT_EQ(id, 107);
}

TEST_F(ShippedFormat, CurrentValuesAreAmongTheChoices) {
    auto in = [](std::wstring_view list, const std::wstring& value) {
        return !LabelForValue(list, value).empty();
    };
    for (const ProfileSettings& p : profiles) {
        const EncodingParams& e = p.encoding;
        // A profile starts on numbers; "Same as source" is only ever picked.
        EXPECT_FALSE(KeepsSourceRate(e) || KeepsSourceSize(e)) << Name(p);
        if (e.hasVideo) {
            const std::wstring size = std::to_wstring(e.width) + L"*" + std::to_wstring(e.height);
            const auto sizes = Labels(TextOf(p.resolutionList));
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << Name(p);
            EXPECT_TRUE(in(TextOf(p.frameRateList), std::to_wstring(e.frameRate))) << Name(p);
            EXPECT_TRUE(in(TextOf(p.videoBitRateList), std::to_wstring(e.videoBitRate))) << Name(p);
            EXPECT_TRUE(in(TextOf(p.videoCodecList), FromUtf8(TextOf(e.videoCodecName))))
                << Name(p);
        }
        EXPECT_TRUE(in(TextOf(p.sampleRateList), std::to_wstring(e.sampleRate))) << Name(p);
        EXPECT_TRUE(in(TextOf(p.channelList), std::to_wstring(e.channels))) << Name(p);
        EXPECT_TRUE(in(TextOf(p.audioBitRateList), std::to_wstring(e.audioBitRate))) << Name(p);
        EXPECT_TRUE(in(TextOf(p.audioCodecList), FromUtf8(TextOf(e.audioCodecName)))) << Name(p);
    }
}

// The Settings dialog selects a value's label by a case-insensitive prefix search, so a label
// that begins another label of the same list could select the wrong item.
TEST_F(ShippedFormat, NoLabelIsAPrefixOfAnother) {
    auto lower = [](std::wstring s) {
        std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
        return s;
    };
    for (const ProfileSettings& p : profiles) {
        for (std::wstring_view list :
             {TextOf(p.resolutionList), TextOf(p.frameRateList), TextOf(p.videoBitRateList),
              TextOf(p.audioBitRateList), TextOf(p.sampleRateList), TextOf(p.channelList),
              TextOf(p.videoCodecList), TextOf(p.audioCodecList)}) {
            const auto labels = Labels(list);
            for (std::size_t i = 0; i < labels.size(); ++i) {
                EXPECT_FALSE(labels[i].empty()) << Name(p);
                for (std::size_t j = 0; j < labels.size(); ++j) {
                    if (i == j) continue;
                    EXPECT_FALSE(lower(labels[j]).starts_with(lower(labels[i])))
                        << Name(p) << ": " << ToUtf8(labels[i]) << " / " << ToUtf8(labels[j]);
                }
            }
        }
    }
}

// Rates the encoder can time exactly: the two NTSC rates, else whole frames per second.
TEST_F(ShippedFormat, FrameRatesAndChannelsSuitTheConverters) {
    for (const ProfileSettings& p : profiles) {
        if (p.encoding.hasVideo) {
            for (const std::wstring& v : Values(TextOf(p.frameRateList))) {
                if (v == kSourceRateValue) continue;
                const int rate = LeadingInt(v);
                EXPECT_TRUE(rate == 23976 || rate == 29970 || (rate > 0 && rate % 1000 == 0))
                    << Name(p) << ": " << rate;
            }
            for (const std::wstring& size : Labels(TextOf(p.resolutionList))) {
                if (size == kSourceLabel) continue;
                const std::size_t star = size.find(L'*');
                ASSERT_NE(star, std::wstring::npos) << Name(p);
                const int w = LeadingInt(size), h = LeadingInt(size.substr(star + 1));
                EXPECT_TRUE(w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0) << Name(p);  // 4:2:0
            }
        }
        for (const std::wstring& v : Values(TextOf(p.channelList))) {
            const int channels = LeadingInt(v);
            EXPECT_TRUE(channels == 1 || channels == 2 || channels == 6) << Name(p);
        }
    }
}

TEST_F(ShippedFormat, EncodersExistAndTheContainerTakesThem) {
    for (const ProfileSettings& p : profiles) {
        const std::string ext = ToUtf8(TextOf(p.formatExt));
        const AVOutputFormat* container = av_guess_format(nullptr, ("out" + ext).c_str(), nullptr);
        ASSERT_NE(container, nullptr) << Name(p) << ": no container for " << ext;
        auto check = [&](std::wstring_view list, const std::string& current, AVMediaType type) {
            std::vector<std::wstring> names = Values(list);
            names.push_back(FromUtf8(current));
            for (const std::wstring& name : names) {
                const AVCodec* codec = avcodec_find_encoder_by_name(ToUtf8(name).c_str());
                ASSERT_NE(codec, nullptr) << Name(p) << ": no encoder " << ToUtf8(name);
                EXPECT_EQ(codec->type, type) << Name(p) << ": " << ToUtf8(name);
                // 0: the container cannot hold it; 1 yes; negative: the container does not say.
                EXPECT_NE(avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL), 0)
                    << Name(p) << ": " << container->name << " cannot hold " << ToUtf8(name);
            }
        };
        if (p.encoding.hasVideo)
            check(TextOf(p.videoCodecList), std::string(TextOf(p.encoding.videoCodecName)),
                  AVMEDIA_TYPE_VIDEO);
        if (p.encoding.hasAudio)
            check(TextOf(p.audioCodecList), std::string(TextOf(p.encoding.audioCodecName)),
                  AVMEDIA_TYPE_AUDIO);
    }
}

// "Same as source" stands where the profile's encoders and device take every rate and size a
// title can have (the encoders' side is proven in tests/encode): DV and H.263 take fixed sizes,
// DV a fixed rate, FLV and SWF cannot time 29.97 fps exactly, and a player whose list lacks
// 23.976 fps (3GP phones, Wii) would not play a film's rate; device profiles keep their screen
// sizes. Its label is the one the dialog shows and the command line reads.
TEST_F(ShippedFormat, SameAsSourceWhereTheProfileTakesIt) {
    const struct {
        int id;
        bool rate, size;
    } cases[] = {
        {0, true, true},     // ASF
        {1, true, true},     // AVI
        {2, false, false},   // DV
        {3, true, true},     // DVD-Video: MPEG-2 at its standard rates
        {5, true, true},     // H.264 MP4
        {8, true, true},     // MPEG-1
        {11, true, true},    // MKV
        {17, false, false},  // MP3: no picture
        {22, true, false},   // Apple TV HD
        {33, true, false},   // iPod
        {55, false, false},  // 3GP, H.263
        {66, false, false},  // FLV
        {67, false, false},  // SWF
        {82, true, false},   // PS3 MPEG-2
        {91, false, false},  // Wii, Motion JPEG
    };
    for (const auto& c : cases) {
        ProfileSettings p;
        ASSERT_TRUE(catalogue.Find(c.id, p)) << c.id;
        EXPECT_EQ(OffersSourceRate(p), c.rate) << Name(p);
        EXPECT_EQ(OffersSourceSize(p), c.size) << Name(p);
    }
    for (const ProfileSettings& p : profiles) {
        if (OffersSourceRate(p)) {
            EXPECT_EQ(LabelForValue(TextOf(p.frameRateList), kSourceRateValue), kSourceLabel);
            for (const wchar_t* rate : {L"23976", L"25000", L"29970"})
                EXPECT_TRUE(HasValue(TextOf(p.frameRateList), rate)) << Name(p);
        }
        if (OffersSourceSize(p)) {
            EXPECT_TRUE(OffersSourceRate(p)) << Name(p);
            EXPECT_EQ(LabelForValue(TextOf(p.resolutionList), kSourceSizeValue), kSourceLabel);
        }
    }
}

TEST(ShippedSet, NamesTheApplication) {
    AppInfo info;
    ASSERT_TRUE(LoadSetXml(DataDir() / "Set.xml", info));
    EXPECT_EQ(info.title, L"ZoVidado DVD Ripper");
    EXPECT_TRUE(info.homePage.starts_with(L"https://")) << ToUtf8(info.homePage);
}

}  // namespace

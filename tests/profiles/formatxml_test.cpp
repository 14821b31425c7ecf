/*
 * Tests the loaders for Format.xml and Set.xml. ParseProfileElement fills one ProfileSettings from
 * a Profile element's children, LoadFormatXml numbers each top-level Profile by its position in a
 * ProfileCatalogue, and LoadSetXml reads a title and a home page. Children are searched forward in
 * a fixed order, so an element placed before its expected position is skipped. Which streams a
 * profile has follows from the children that are present and from whether the codec names are
 * empty.
 */
#include "profiles/formatxml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testfiles.h"
#include "xml/xmlreader.h"

namespace {

// Every child of a Profile element in the order the loader looks for them.
const char kFullProfile[] = R"(
    <ProfileName value="MP4-MPEG-4 Video"/>
    <FormatExt value=".mp4"/>
    <VideoCodecName value="mpeg4"/>
    <Width value="640"/>
    <Height value="480"/>
    <FrameRate value="25000"/>
    <VideoBitRate value="1500000"/>
    <AudioCodecName value="aac"/>
    <SampleRate value="44100"/>
    <AudioBitRate value="128000"/>
    <Channel value="2"/>
    <Resolutions value="640*480,320*240"/>
    <FrameRates value="25000$25 fps,29970$29.97 fps"/>
    <VideoCodecs value="mpeg4$MPEG-4"/>
    <VideoBitRates value="1500000$1500 kbps"/>
    <SampleRates value="44100$44100 Hz"/>
    <Channels value="1$Mono,2$Stereo"/>
    <AudioCodecs value="aac$AAC"/>
    <AudioBitRates value="128000$128 kbps"/>)";

// Removes the first self-closing element of that name, its "/>" included. The space after the name
// keeps "FrameRate" from matching "FrameRates". The element must be present.
std::string Without(std::string text, const std::string& element) {
    const std::size_t at = text.find("<" + element + " ");
    const std::size_t end = text.find("/>", at);
    return text.erase(at, end + 2 - at);
}

// Only the first occurrence is replaced, and it must exist. For example "\"640\"" hits Width and
// not the unquoted 640 in Resolutions.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// Wraps the children in Formats/Profile, steps into the Profile and parses it as id 7. The checks
// use EXPECT, so a failed load still returns a record.
ProfileSettings Parse(const std::string& children) {
    const std::string doc = "<Formats><Profile>" + children + "</Profile></Formats>";
    XmlReader reader;
    EXPECT_TRUE(reader.LoadBuffer(doc.data(), doc.size()));
    EXPECT_TRUE(reader.FindChild("Profile"));
    EXPECT_TRUE(reader.IntoChild());
    ProfileSettings p;
    std::fill(std::begin(p.profileName), std::end(p.profileName), L'#');  // must be zeroed
    ParseProfileElement(reader, 7, p);
    return p;
}

// With every child in order, each list is copied verbatim and each number is read from its value
// attribute.
TEST(ParseProfile, ReadsEveryFieldOfAnOrderedProfile) {
    const ProfileSettings p = Parse(kFullProfile);
    EXPECT_EQ(p.profileId, 7);
    EXPECT_EQ(TextOf(p.profileName), L"MP4-MPEG-4 Video");
    EXPECT_EQ(TextOf(p.formatExt), L".mp4");
    EXPECT_EQ(TextOf(p.resolutionList), L"640*480,320*240");
    EXPECT_EQ(TextOf(p.frameRateList), L"25000$25 fps,29970$29.97 fps");
    EXPECT_EQ(TextOf(p.videoCodecList), L"mpeg4$MPEG-4");
    EXPECT_EQ(TextOf(p.videoBitRateList), L"1500000$1500 kbps");
    EXPECT_EQ(TextOf(p.sampleRateList), L"44100$44100 Hz");
    EXPECT_EQ(TextOf(p.channelList), L"1$Mono,2$Stereo");
    EXPECT_EQ(TextOf(p.audioCodecList), L"aac$AAC");
    EXPECT_EQ(TextOf(p.audioBitRateList), L"128000$128 kbps");
    const EncodingParams& e = p.encoding;
    EXPECT_EQ(e.hasVideo, 1);
    EXPECT_EQ(e.hasAudio, 1);
    EXPECT_EQ(e.width, 640);
    EXPECT_EQ(e.height, 480);
    EXPECT_EQ(e.frameRate, 25000);  // 25 frames per second
    EXPECT_EQ(e.videoBitRate, 1500000);
    EXPECT_EQ(TextOf(e.videoCodecName), "mpeg4");
    EXPECT_EQ(e.sampleRate, 44100);
    EXPECT_EQ(e.channels, 2);
    EXPECT_EQ(e.audioBitRate, 128000);
    EXPECT_EQ(TextOf(e.audioCodecName), "aac");
}

// One variant of the profile and the stream flags it must produce.
struct RuleCase {
    const char* name;
    std::string children;
    int hasVideo;
    int hasAudio;
};

// Each variant deletes or edits one child of the full profile. Dropping VideoCodecName's value,
// Width, Resolutions or FrameRate clears hasVideo. Dropping AudioCodecName, AudioBitRates or
// Channels clears hasAudio.
std::vector<RuleCase> RuleCases() {
    const std::string full = kFullProfile;
    const std::string videoOnly = Without(full, "AudioCodecName");
    std::vector<RuleCase> cases = {
        {"complete", full, 1, 1},
        {"no_children", "", 0, 0},
        {"no_audio_codec", videoOnly, 1, 0},
        {"empty_audio_codec", Replace(full, "value=\"aac\"", "value=\"\""), 1, 0},
        {"empty_video_codec", Replace(full, "value=\"mpeg4\"", "value=\"\""), 0, 1},
        {"video_codec_without_value",
         Replace(full, "<VideoCodecName value=\"mpeg4\"/>", "<VideoCodecName/>"), 0, 1},
        // A Width after VideoCodecName's place is seen; one before it is not.
        {"width_before_video_codec",
         Replace(Without(full, "Width"), "<VideoCodecName",
                 "<Width value=\"640\"/><VideoCodecName"),
         0, 1},
        // Elements that only carry lists count as well.
        {"no_audio_bit_rates", Without(full, "AudioBitRates"), 1, 0},
        {"no_channels", Without(full, "Channels"), 1, 0},
        {"no_resolutions", Without(full, "Resolutions"), 0, 1},
        {"no_frame_rate", Without(full, "FrameRate"), 0, 1},
        // A present element with an empty value is kept (only the codec names are checked).
        {"empty_width", Replace(full, "<Width value=\"640\"/>", "<Width value=\"\"/>"), 1, 1},
        // Unknown elements in between are skipped.
        {"unknown_children", Replace(full, "<Height", "<Comment value=\"x\"/><Height"), 1, 1},
    };
    return cases;
}

class ProfileRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ProfileRules, DeriveTheStreams) {
    const ProfileSettings p = Parse(GetParam().children);
    EXPECT_EQ(p.encoding.hasVideo, GetParam().hasVideo);
    EXPECT_EQ(p.encoding.hasAudio, GetParam().hasAudio);
    EXPECT_EQ(p.profileId, 7);
}

// Each case's name becomes the test's suffix, so the names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ParseProfile, ProfileRules, ::testing::ValuesIn(RuleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseProfile, AnElementBeforeItsPlaceIsNotSeen) {
    // FormatExt placed before ProfileName: the search for it starts after ProfileName.
    std::string children = Without(kFullProfile, "FormatExt");
    children = "<FormatExt value=\".mp4\"/>" + children;
    const ProfileSettings p = Parse(children);
    EXPECT_EQ(TextOf(p.formatExt), L"");
    EXPECT_EQ(TextOf(p.profileName), L"MP4-MPEG-4 Video");
    // The rest of the profile still parses, so a misplaced element loses only its own field.
    EXPECT_EQ(p.encoding.hasVideo, 1);

    // Width placed after Height: Width is found, Height then is not.
    std::string swapped = Without(Without(kFullProfile, "Width"), "Height");
    // Height now comes before Width. Finding Width moves the search past Height, so height stays
    // 0, and without a height there is no video.
    swapped =
        Replace(swapped, "<FrameRate", "<Height value=\"480\"/><Width value=\"640\"/><FrameRate");
    const ProfileSettings q = Parse(swapped);
    EXPECT_EQ(q.encoding.width, 640);
    EXPECT_EQ(q.encoding.height, 0);
    EXPECT_EQ(q.encoding.hasVideo, 0);
    EXPECT_EQ(q.encoding.frameRate, 25000);  // searched for after Width, where it is
}

// Each field keeps room for its terminator: 159 of 160 for the name, 7 of 8 for the extension, 15
// of 16 bytes for the codec name, 319 of 320 for the bit-rate list.
TEST(ParseProfile, CutsOverlongTextToTheFieldCapacity) {
    std::string children = kFullProfile;
    children = Replace(children, "MP4-MPEG-4 Video", std::string(400, 'N'));
    children = Replace(children, "\".mp4\"", "\".abcdefghijkl\"");
    children = Replace(children, "\"mpeg4\"", "\"averyveryverylongencoder\"");
    children = Replace(children, "1500000$1500 kbps", std::string(1000, 'b'));
    const ProfileSettings p = Parse(children);
    EXPECT_EQ(TextOf(p.profileName), std::wstring(159, L'N'));
    EXPECT_EQ(TextOf(p.formatExt), L".abcdef");
    EXPECT_EQ(TextOf(p.encoding.videoCodecName), "averyveryverylo");
    EXPECT_EQ(TextOf(p.videoBitRateList), std::wstring(319, L'b'));
    // The neighbours of the cut fields are intact.
    EXPECT_EQ(TextOf(p.sampleRateList), L"44100$44100 Hz");
    EXPECT_EQ(p.encoding.hasAudio, 1);
    EXPECT_EQ(TextOf(p.encoding.audioCodecName), "aac");
}

// Integers come from LeadingInt: "29.97" gives 29, leading spaces are skipped, trailing text is
// ignored, and "wide" gives 0.
TEST(ParseProfile, IntegerFieldsTakeTheLeadingNumber) {
    std::string children = Replace(kFullProfile, "\"25000\"", "\"29.97\"");
    children = Replace(children, "\"640\"", "\"  720 pixels\"");
    children = Replace(children, "\"480\"", "\"wide\"");
    const ProfileSettings p = Parse(children);
    EXPECT_EQ(p.encoding.frameRate, 29);
    EXPECT_EQ(p.encoding.width, 720);
    EXPECT_EQ(p.encoding.height, 0);
}

// ---- Whole files -----------------------------------------------------------------------------

TEST(LoadFormatXml, NumbersProfilesByPosition) {
    TempDir dir;
    // Only Profiles directly under the root count. The empty Profile still takes id 1, so "third"
    // gets id 2.
    const std::string doc = "<Formats><Other/><Profile>" + std::string(kFullProfile) +
                            "</Profile><Other><Profile/></Other><Profile/>"
                            "<Profile><ProfileName value=\"third\"/></Profile></Formats>";
    ProfileCatalogue catalogue;
    ASSERT_TRUE(LoadFormatXml(dir.Write("Format.xml", doc), catalogue));
    const std::vector<ProfileSettings> profiles = catalogue.Profiles();
    ASSERT_EQ(profiles.size(), 3u);  // a Profile nested deeper is not one
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(profiles[i].profileId, i);
    EXPECT_EQ(TextOf(profiles[0].formatExt), L".mp4");
    EXPECT_EQ(profiles[1].encoding.hasVideo, 0);  // empty Profile: all zero, no streams
    EXPECT_EQ(profiles[1].encoding.hasAudio, 0);
    EXPECT_EQ(TextOf(profiles[1].profileName), L"");
    EXPECT_EQ(TextOf(profiles[2].profileName), L"third");
}

// A missing file and a malformed one both fail and leave the record added beforehand as the only
// entry.
TEST(LoadFormatXml, AnUnloadableFileLeavesTheCatalogueAlone) {
    TempDir dir;
    ProfileCatalogue catalogue;
    ProfileSettings existing{};
    existing.profileId = 42;
    catalogue.Add(existing);
    EXPECT_FALSE(LoadFormatXml(dir.path() / "Format.xml", catalogue));
    EXPECT_FALSE(LoadFormatXml(dir.Write("bad.xml", "<Formats><Profile>"), catalogue));
    EXPECT_EQ(catalogue.Count(), 1u);
}

// Profiles past kMaxProfiles are dropped, yet the load still reports success.
TEST(LoadFormatXml, StopsAtTheProfileLimit) {
    TempDir dir;
    std::string doc = "<Formats>";
    for (std::size_t i = 0; i < kMaxProfiles + 10; ++i)
        doc += "<Profile/>";
    doc += "</Formats>";
    ProfileCatalogue catalogue;
    EXPECT_TRUE(LoadFormatXml(dir.Write("Format.xml", doc), catalogue));
    EXPECT_EQ(catalogue.Count(), kMaxProfiles);
}

// Title, then Url, is searched inside Profile. A Url before Title is skipped, a missing element
// leaves its field as it was, and an element without a value gives an empty string.
TEST(LoadSetXml, ReadsTitleAndHomePage) {
    struct Case {
        const char* name;
        const char* doc;
        const wchar_t* title;
        const wchar_t* homePage;
    };
    const Case cases[] = {
        {"both", "<S><Profile><Title value=\"T\"/><Url value=\"https://u/\"/></Profile></S>", L"T",
         L"https://u/"},
        {"no_url", "<S><Profile><Title value=\"T\"/></Profile></S>", L"T", L"keep"},
        {"url_before_title", "<S><Profile><Url value=\"U\"/><Title value=\"T\"/></Profile></S>",
         L"T", L"keep"},
        {"no_profile", "<S><Title value=\"T\"/></S>", L"keep", L"keep"},
        {"title_without_value", "<S><Profile><Title/><Url value=\"U\"/></Profile></S>", L"", L"U"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Both fields start as "keep", so a case can tell an untouched field from a cleared one.
        AppInfo info{L"keep", L"keep"};
        EXPECT_TRUE(LoadSetXml(dir.Write(std::string(c.name) + ".xml", c.doc), info)) << c.name;
        EXPECT_EQ(info.title, c.title) << c.name;
        EXPECT_EQ(info.homePage, c.homePage) << c.name;
    }
    AppInfo info{L"keep", L"keep"};
    EXPECT_FALSE(LoadSetXml(dir.path() / "missing.xml", info));
    EXPECT_EQ(info.title, L"keep");
}

}  // namespace

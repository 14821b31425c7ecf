// "Same as source" in data/Format.xml: where a profile offers the title's own frame rate or
// picture size, every video encoder its list names opens in its container at every rate and
// size a DVD title can come with; and the encoders left without the choice refuse what a title
// may bring. Also the window's rule of which containers take chapter marks, against the files
// the encoder makes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "convert/conversionchoices.h"
#include "encode/media_encoder.h"
#include "encode_support.h"
#include "profiles/choicelist.h"
#include "profiles/formatxml.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// NTSC, PAL and NTSC film after detelecining.
constexpr int32_t kTitleRates[] = {29970, 25000, 23976};
// The stored sizes of DVD-Video pictures, 525 and 625 lines.
constexpr std::pair<int32_t, int32_t> kTitleSizes[] = {
    {720, 480}, {704, 480}, {352, 480}, {352, 240}, {720, 576}, {704, 576}, {352, 576}, {352, 288}};

class SameAsSource : public ::testing::Test {
  protected:
    void SetUp() override { av_log_set_level(AV_LOG_FATAL); }

    // Opens a picture-only file of `ext` with `codec` at the size and rate; the encoder's
    // refusal, or "".
    std::string Refusal(const std::string& ext, const std::string& codec, int32_t w, int32_t h,
                        int32_t rate) {
        EncodingParams p;
        p.hasVideo = 1;
        p.width = w;
        p.height = h;
        p.frameRate = rate;
        p.videoBitRate = 2000000;
        CopyText(p.videoCodecName, codec);
        MediaEncoder enc;
        const bool ok = enc.Open(dir / ("probe" + ext), p, 1);
        const std::string why = ok ? std::string() : enc.LastError();
        enc.Close();
        return ok ? std::string() : why.empty() ? "refused" : why;
    }

    enctest::TempDir dir;
};

TEST_F(SameAsSource, EveryEncoderOfAnOfferingProfileTakesEveryTitleRateAndSize) {
    ProfileCatalogue catalogue;
    ASSERT_TRUE(LoadFormatXml(ZV_FORMAT_XML, catalogue));
    std::set<std::string> rateChecked, sizeChecked;
    int offering = 0;
    for (const ProfileSettings& p : catalogue.Profiles()) {
        const bool rate = OffersSourceRate(p), size = OffersSourceSize(p);
        if (!rate && !size) continue;
        ++offering;
        const std::string ext = ToUtf8(TextOf(p.formatExt));
        for (std::wstring_view item : SplitChoiceList(TextOf(p.videoCodecList))) {
            const std::string codec = ToUtf8(SplitChoiceItem(item).value);
            const std::string key = ext + " " + codec;
            SCOPED_TRACE(std::to_string(p.profileId) + " " + key);
            if (rate && rateChecked.insert(key).second) {
                for (int32_t r : kTitleRates)
                    EXPECT_EQ(Refusal(ext, codec, p.encoding.width, p.encoding.height, r), "")
                        << r << " / 1000 s";
            }
            if (size && sizeChecked.insert(key).second) {
                for (const auto& [w, h] : kTitleSizes)
                    EXPECT_EQ(Refusal(ext, codec, w, h, 25000), "") << w << " x " << h;
            }
        }
    }
    EXPECT_GT(offering, 80);
}

// Why the others go without: their encoders refuse a title's rate or size.
TEST_F(SameAsSource, EncodersWithFixedSizesOrRatesRefuseTheTitles) {
    const struct {
        const char* ext;
        const char* codec;
        int32_t w, h, rate;
    } cases[] = {
        {".dv", "dvvideo", 704, 480, 29970},  // DV: full-width pictures only
        {".dv", "dvvideo", 352, 576, 25000},
        {".3gp", "h263", 720, 480, 29970},  // H.263: CIF family sizes only
        {".3gp", "h263", 720, 576, 25000},
    };
    for (const auto& c : cases)
        EXPECT_NE(Refusal(c.ext, c.codec, c.w, c.h, c.rate), "")
            << c.codec << " " << c.w << " x " << c.h << " at " << c.rate;
}

// The window greys "Chapter marks" by the profile's extension; the encoder decides by the
// container it opens. They must agree for every extension a profile writes.
TEST_F(SameAsSource, ChapterRuleAgreesWithTheEncoder) {
    ProfileCatalogue catalogue;
    ASSERT_TRUE(LoadFormatXml(ZV_FORMAT_XML, catalogue));
    std::set<std::string> seen;
    for (const ProfileSettings& p : catalogue.Profiles()) {
        const std::string ext = ToUtf8(TextOf(p.formatExt));
        if (!seen.insert(ext).second) continue;
        MediaEncoder enc;
        enc.SetChapters(true);
        ASSERT_TRUE(enc.Open(dir / ("marks" + ext), p.encoding, 1))
            << ext << ": " << enc.LastError();
        EXPECT_EQ(zv::convert::ContainerHoldsChapters(ext), enc.HoldsChapters()) << ext;
        enc.Close();
    }
    EXPECT_GE(seen.size(), 20u);
}

}  // namespace

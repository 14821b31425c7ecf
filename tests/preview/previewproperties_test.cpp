// The Properties box over a real preview player: the record filled from the splitter's streams
// of the authored discs, and the texts the box shows for it.
#include "preview/previewproperties.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogs/propertiesdlg.h"
#include "dvd/mydvd.h"
#include "preview/previewplayer.h"
#include "support/qt_print.h"

using zv::dialogs::CProperties;
using zv::preview::PreviewPlayer;
using zv::preview::PreviewProperties;

namespace {

class PropertiesOnDiscTest : public ::testing::Test {
  protected:
    // The properties of title 1 of `disc`, as the window gets them after loading it.
    PreviewProperties Load(const char* disc) {
        const char* dir = std::getenv("ZV_DISCS_DIR");
        if (!dir) return {};
        handle_ = MyDVDOpen((std::string(dir) + "/" + disc).c_str());
        EXPECT_NE(handle_, 0) << MyDVDGetLastError();
        EXPECT_TRUE(player_.Create(handle_, nullptr));
        EXPECT_TRUE(player_.Open(0, -1));
        PreviewProperties p;
        EXPECT_TRUE(zv::preview::GetPreviewProperties(player_, &p));
        return p;
    }
    void SetUp() override {
        if (!std::getenv("ZV_DISCS_DIR")) GTEST_SKIP() << "ZV_DISCS_DIR is not set";
    }
    void TearDown() override {
        player_.Release();
        if (handle_) MyDVDClose(handle_);
    }

    int32_t handle_ = 0;
    PreviewPlayer player_;
};

}  // namespace

TEST_F(PropertiesOnDiscTest, NtscTitleShowsItsPictureSizeAndFrameRate) {
    const PreviewProperties p = Load("ntsc");
    ASSERT_TRUE(p.hasVideo);
    EXPECT_EQ(p.width, 720u);
    EXPECT_EQ(p.height, 480u);
    EXPECT_NEAR(double(p.frameDuration), 333667.0, 1.0);
    ASSERT_TRUE(p.hasAudio);
    EXPECT_EQ(p.sampleRate, 48000u);
    EXPECT_EQ(p.channels, 2u);

    CProperties dlg(nullptr, p);
    EXPECT_EQ(dlg.FieldText(CProperties::kResolution), "720x480");
    EXPECT_EQ(dlg.FieldText(CProperties::kFrameRate), "29.970 fps");
    EXPECT_EQ(dlg.FieldText(CProperties::kAudioBitRate), "192.000 kbps");
    EXPECT_EQ(dlg.FieldText(CProperties::kChannels), "Channels Stereo");
}

TEST_F(PropertiesOnDiscTest, PalTitleShowsTheAudioStreamThatPlays) {
    // Three audio tracks: AC-3 5.1 (0x80), MPEG-1 stereo (0xc0), LPCM stereo (0xa0). The
    // splitter lists LPCM first; the window enables the chosen track, the title's first.
    Load("pal");
    struct Step {
        int32_t track;  // as the audio list's item data; -1: as opened
        const char* bitRate;
        const char* channels;
    } steps[] = {
        {-1, "1536.000 kbps", "Channels Stereo"},
        {0x80, "448.000 kbps", "5.1"},
        {0xC000, "192.000 kbps", "Channels Stereo"},
        {0xA0, "1536.000 kbps", "Channels Stereo"},
    };
    for (const Step& s : steps) {
        if (s.track >= 0) {
            ASSERT_TRUE(player_.SelectAudio(s.track)) << s.track;
        }
        PreviewProperties p;
        ASSERT_TRUE(zv::preview::GetPreviewProperties(player_, &p));
        ASSERT_TRUE(p.hasVideo && p.hasAudio);
        CProperties dlg(nullptr, p);
        EXPECT_EQ(dlg.FieldText(CProperties::kResolution), "720x576");
        EXPECT_EQ(dlg.FieldText(CProperties::kFrameRate), "25.000 fps");
        EXPECT_EQ(dlg.FieldText(CProperties::kAudioBitRate), s.bitRate) << s.track;
        EXPECT_EQ(dlg.FieldText(CProperties::kSampleRate), "48000 Hz") << s.track;
        EXPECT_EQ(dlg.FieldText(CProperties::kChannels), s.channels) << s.track;
    }
}

TEST(PreviewPropertiesTest, NoGraphGivesNothingToShow) {
    PreviewPlayer player;
    PreviewProperties p;
    p.width = 7;
    EXPECT_FALSE(zv::preview::GetPreviewProperties(player, &p));
    EXPECT_EQ(p.width, 7u);
}

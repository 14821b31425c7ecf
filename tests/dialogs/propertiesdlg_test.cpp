// The Properties box: the texts of its fields for the streams a title can have (with the cases
// that must not divide or be cut), and the window itself — fields, hidden aspect field,
// buttons, skin.
#include "dialogs/propertiesdlg.h"

#include <gtest/gtest.h>

#include "controls/mybutton.h"
#include "controls/mystatic.h"
#include "support/qt_print.h"

namespace {

using zv::dialogs::CProperties;
using zv::dialogs::FormatProperties;
using zv::dialogs::PropertiesTexts;
using zv::preview::PreviewProperties;

// Builds facts for a title with a video stream only; every field not set here keeps the default it
// has in PreviewProperties, so the audio facts stay as an empty PreviewProperties{} has them.
PreviewProperties Video(uint32_t w, uint32_t h, uint32_t bitRate, uint32_t frameDuration) {
    PreviewProperties p;
    p.hasVideo = true;
    p.width = w;
    p.height = h;
    p.videoBitRate = bitRate;
    p.frameDuration = frameDuration;
    return p;
}

// The audio counterpart of Video: only hasAudio and the three sound facts are set, so the video
// texts come out empty.
PreviewProperties Audio(uint32_t bitRate, uint32_t sampleRate, uint32_t channels) {
    PreviewProperties p;
    p.hasAudio = true;
    p.audioBitRate = bitRate;
    p.sampleRate = sampleRate;
    p.channels = channels;
    return p;
}

// The expected texts follow fixed rules: resolution is width x height, the bit rate is bits
// divided by 1000 with two decimals (9800000 gives 9800.00), and the frame rate is 10,000,000
// divided by frameDuration with three decimals (400000 gives 25.000, 333667 gives 29.970).
TEST(FormatPropertiesTest, VideoFields) {
    struct Case {
        PreviewProperties facts;
        const char* resolution;
        const char* bitRate;
        const char* frameRate;
    } cases[] = {
        {Video(720, 480, 9800000, 333667), "720x480", "9800.00 kbps", "29.970 fps"},
        {Video(720, 576, 7500500, 400000), "720x576", "7500.50 kbps", "25.000 fps"},
        {Video(352, 240, 0, 417083), "352x240", "0.00 kbps", "23.976 fps"},
        // No frame duration: no rate, rather than a division by zero.
        {Video(720, 480, 1234, 0), "720x480", "1.23 kbps", ""},
        // Above 2^31 bits per second the rate is still unsigned.
        {Video(720, 480, 3000000000u, 333667), "720x480", "3000000.00 kbps", "29.970 fps"},
    };
    for (const Case& c : cases) {
        const PropertiesTexts t = FormatProperties(c.facts);
        EXPECT_EQ(t.resolution, c.resolution);
        EXPECT_EQ(t.videoBitRate, c.bitRate);
        // The resolution and raw duration are printed with a failure, so the failing case can be
        // told apart.
        EXPECT_EQ(t.frameRate, c.frameRate) << c.resolution << " " << c.facts.frameDuration;
        // A title with video facts only must leave all three audio texts empty.
        EXPECT_TRUE(t.audioBitRate.isEmpty() && t.sampleRate.isEmpty() && t.channels.isEmpty());
    }
}

// Audio texts use three decimals for the bit rate (1536123 gives 1536.123 kbps) and the whole rate
// in Hz; only 1, 2 and 6 channels get a name, so 4 and 0 give an empty text.
TEST(FormatPropertiesTest, AudioFields) {
    struct Case {
        PreviewProperties facts;
        const char* bitRate;
        const char* sampleRate;
        const char* channels;
    } cases[] = {
        {Audio(448000, 48000, 6), "448.000 kbps", "48000 Hz", "5.1"},
        {Audio(192000, 48000, 2), "192.000 kbps", "48000 Hz", "Channels Stereo"},
        {Audio(64000, 44100, 1), "64.000 kbps", "44100 Hz", "Channel Mono"},
        // A rate above 65535 Hz is shown whole.
        {Audio(4608000, 96000, 2), "4608.000 kbps", "96000 Hz", "Channels Stereo"},
        {Audio(1536123, 48000, 4), "1536.123 kbps", "48000 Hz", ""},
        {Audio(0, 0, 0), "0.000 kbps", "0 Hz", ""},
    };
    for (const Case& c : cases) {
        const PropertiesTexts t = FormatProperties(c.facts);
        EXPECT_EQ(t.audioBitRate, c.bitRate);
        EXPECT_EQ(t.sampleRate, c.sampleRate);
        EXPECT_EQ(t.channels, c.channels) << c.facts.channels << " channels";
        // Audio-only facts must leave all three video texts empty.
        EXPECT_TRUE(t.resolution.isEmpty() && t.videoBitRate.isEmpty() && t.frameRate.isEmpty());
    }
}

// Fills both columns at once so every field, including the hidden aspect field, can be checked in
// one window.
TEST(PropertiesDlgTest, ShowsTheFieldsAndHidesTheAspectRatio) {
    PreviewProperties facts = Video(720, 480, 9800000, 333667);
    const PreviewProperties audio = Audio(448000, 48000, 6);
    // Only the sound facts are copied from the Audio helper; the video facts built above stay.
    facts.hasAudio = true;
    facts.audioBitRate = audio.audioBitRate;
    facts.sampleRate = audio.sampleRate;
    facts.channels = audio.channels;

    // No parent window: the dialog stands alone and is destroyed when the test ends.
    CProperties dlg(nullptr, facts);
    dlg.show();
    ASSERT_TRUE(dlg.HasSkin());
    // With the skin loaded the window takes this fixed size; the geometry checks below depend on
    // it.
    EXPECT_EQ(dlg.size(), QSize(585, 436));
    const std::pair<int, const char*> expected[] = {
        {CProperties::kResolution, "720x480"},
        {CProperties::kVideoBitRate, "9800.00 kbps"},
        {CProperties::kFrameRate, "29.970 fps"},
        {CProperties::kAspectRatio, ""},
        {CProperties::kAudioBitRate, "448.000 kbps"},
        {CProperties::kSampleRate, "48000 Hz"},
        {CProperties::kChannels, "5.1"},
    };
    // The aspect ratio field exists and has empty text, but it must be the only one not shown.
    for (const auto& [id, text] : expected) {
        CMyStatic* field = dlg.FieldControl(id);
        ASSERT_NE(field, nullptr) << id;
        EXPECT_EQ(field->text(), text) << id;
        EXPECT_EQ(field->isVisible(), id != CProperties::kAspectRatio) << id;
        // The whole text fits into its field, and the field into the window.
        EXPECT_GE(field->width(), field->sizeHint().width()) << id;
        EXPECT_TRUE(dlg.rect().contains(field->geometry())) << id;
    }
    // These ids have no field control: FieldControl gives null and FieldText gives an empty text
    // instead of failing.
    EXPECT_EQ(dlg.FieldControl(1110), nullptr);
    EXPECT_EQ(dlg.FieldControl(1118), nullptr);
    EXPECT_TRUE(dlg.FieldText(1118).isEmpty());

    // The video fields stand above the audio fields, each column in the template's order.
    EXPECT_LT(dlg.FieldControl(CProperties::kResolution)->y(),
              dlg.FieldControl(CProperties::kVideoBitRate)->y());
    // The bottom of the last video field lies above the top of the first audio field, so the two
    // columns do not overlap.
    EXPECT_LT(dlg.FieldControl(CProperties::kFrameRate)->geometry().bottom(),
              dlg.FieldControl(CProperties::kAudioBitRate)->y());
    EXPECT_LT(dlg.FieldControl(CProperties::kSampleRate)->geometry().bottom(),
              dlg.FieldControl(CProperties::kChannels)->y());
}

TEST(PropertiesDlgTest, AnAbsentStreamKindLeavesItsFieldsEmpty) {
    // Video facts without audio: the video text is filled while the three audio ids read empty.
    CProperties videoOnly(nullptr, Video(720, 576, 5000000, 400000));
    EXPECT_EQ(videoOnly.FieldText(CProperties::kFrameRate), "25.000 fps");
    for (int id : {CProperties::kAudioBitRate, CProperties::kSampleRate, CProperties::kChannels})
        EXPECT_TRUE(videoOnly.FieldText(id).isEmpty()) << id;

    // Default facts have no stream of either kind; the loop covers every id from kResolution to
    // kChannels, so it relies on the field ids running in one unbroken range.
    CProperties nothing(nullptr, PreviewProperties{});
    for (int id = CProperties::kResolution; id <= CProperties::kChannels; ++id)
        EXPECT_TRUE(nothing.FieldText(id).isEmpty()) << id;
}

TEST(PropertiesDlgTest, OkAndCloseBothCloseTheBox) {
    // One fresh dialog per pass, so closing it by the first button does not affect the second
    // pass.
    for (bool viaOk : {true, false}) {
        CProperties dlg(nullptr, Audio(192000, 48000, 2));
        dlg.show();
        ASSERT_TRUE(dlg.OkButton()->HasSkin());
        ASSERT_TRUE(dlg.CloseButton()->HasSkin());
        // Both skinned buttons sit at fixed places in the 585-wide window.
        EXPECT_EQ(dlg.OkButton()->pos(), QPoint(488, 396));
        EXPECT_EQ(dlg.CloseButton()->pos(), QPoint(550, 8));
        (viaOk ? dlg.OkButton() : dlg.CloseButton())->click();
        EXPECT_FALSE(dlg.isVisible());
        // OK ends the dialog as Accepted and the close button as Rejected, though both hide it.
        EXPECT_EQ(dlg.result(), viaOk ? QDialog::Accepted : QDialog::Rejected);
    }
}

}  // namespace

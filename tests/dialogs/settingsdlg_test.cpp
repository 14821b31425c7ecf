// The Settings dialog: what it shows of a profile, which values OK takes or refuses, typing
// into its lists, Default and Cancel.
#include "dialogs/settingsdlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/settingsstore.h"
#include "controls/skin.h"
#include "profiles/datafiles.h"
#include "profiles/formatxml.h"
#include "profiles/profilecatalogue.h"
#include "support/alert_capture.h"
#include "support/qt_print.h"

namespace {

using zv::dialogs::CSettingsDlg;

// A small profile with every kind of list: plain items, value$label items, labels that begin
// alike ("128 kbps" / "1280 kbps").
ProfileSettings SampleProfile() {
    // The resolution list is the only one with plain width*height items; frame rate, codecs, bit
    // rates and channels use value$label items, while the sample rate list is plain numbers. The
    // encoding below selects 640*480, 25, MPEG-4, 1000 kbps, 44100, Stereo, AAC and 128 kbps.
    ProfileSettings p;
    p.profileId = 7;
    CopyText(p.formatExt, L".mp4");
    CopyText(p.profileName, L"Sample");
    CopyText(p.resolutionList, L"320*240,640*480,1280*720");
    CopyText(p.frameRateList, L"25000$25,29970$29.97");
    CopyText(p.videoCodecList, L"mpeg4$MPEG-4,libx264$H.264");
    CopyText(p.videoBitRateList, L"1000000$1000 kbps,1500000$1500 kbps");
    CopyText(p.sampleRateList, L"44100,48000");
    CopyText(p.channelList, L"1$Mono,2$Stereo");
    CopyText(p.audioCodecList, L"aac$AAC,libmp3lame$MP3");
    // 1280 kbps is put before 128 kbps on purpose, so a prefix match on "128" would land on the
    // wrong item.
    CopyText(p.audioBitRateList, L"1280000$1280 kbps,128000$128 kbps");
    EncodingParams& e = p.encoding;
    e.hasVideo = 1;
    e.width = 640;
    e.height = 480;
    e.frameRate = 25000;
    CopyText(e.videoCodecName, "mpeg4");
    e.videoBitRate = 1000000;
    e.hasAudio = 1;
    e.sampleRate = 44100;
    e.channels = 2;
    CopyText(e.audioCodecName, "aac");
    e.audioBitRate = 128000;
    return p;
}

// A byte-for-byte comparison, so any changed field or text buffer makes two profiles differ.
bool SameProfile(const ProfileSettings& a, const ProfileSettings& b) {
    return std::memcmp(&a, &b, sizeof(ProfileSettings)) == 0;
}

// Selects an item by its exact shown text; a label missing from the list fails the test and leaves
// the selection as it was.
void Pick(CSettingsDlg& dlg, CSettingsDlg::ListId id, const QString& label) {
    QComboBox* list = dlg.List(id);
    const int index = list->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    list->setCurrentIndex(index);
}

// ZV_SOURCE_DIR, when set, points at the source tree's data folder; otherwise the file is looked
// up with FindDataFile.
std::filesystem::path FormatXml() {
    if (const char* source = std::getenv("ZV_SOURCE_DIR"))
        return std::filesystem::path(source) / "data" / "Format.xml";
    return FindDataFile("Format.xml");
}

// Each list shows the label of the profile's stored value, for example frame rate 25000 is shown
// as its label "25", and holds one item per comma-separated entry.
TEST(SettingsDlgShow, ListsShowTheProfileValues) {
    CSettingsDlg dlg(nullptr, SampleProfile());
    const struct {
        CSettingsDlg::ListId id;
        const char* shown;
        int count;
    } cases[] = {
        {CSettingsDlg::kResolution, "640*480", 3}, {CSettingsDlg::kFrameRate, "25", 2},
        {CSettingsDlg::kVideoCodec, "MPEG-4", 2},  {CSettingsDlg::kVideoBitRate, "1000 kbps", 2},
        {CSettingsDlg::kSampleRate, "44100", 2},   {CSettingsDlg::kChannels, "Stereo", 2},
        {CSettingsDlg::kAudioCodec, "AAC", 2},     {CSettingsDlg::kAudioBitRate, "128 kbps", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(dlg.List(c.id)->currentText(), QString::fromLatin1(c.shown));
        EXPECT_EQ(dlg.List(c.id)->count(), c.count);
        EXPECT_TRUE(dlg.List(c.id)->isEnabled());
    }
    // Only the resolution list takes typed text; the other lists only select.
    EXPECT_TRUE(dlg.List(CSettingsDlg::kResolution)->isEditable());
    EXPECT_FALSE(dlg.List(CSettingsDlg::kFrameRate)->isEditable());
}

// A value whose label begins another label must select its own item, whichever comes first.
TEST(SettingsDlgShow, ValueSelectsItsOwnLabelBeforeALongerOne) {
    // The stored value is matched against each item's value, not by a text prefix, so 128 never
    // selects 1280 whatever the order. A value found in no item leaves the list without a
    // selection.
    const struct {
        const wchar_t* list;
        int32_t value;
        const char* shown;
    } cases[] = {
        {L"128,1280", 128, "128"},
        {L"1280,128", 128, "128"},
        {L"128,1280", 1280, "1280"},
        {L"128000$128 kbps,1280000$1280 kbps", 128000, "128 kbps"},
        {L"1280000$1280 kbps,128000$128 kbps", 128000, "128 kbps"},
        {L"1,2", 6, ""},  // not in the list: no selection
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ProfileSettings p = SampleProfile();
        CopyText(p.audioBitRateList, c.list);
        p.encoding.audioBitRate = c.value;
        CSettingsDlg dlg(nullptr, p);
        EXPECT_EQ(dlg.List(CSettingsDlg::kAudioBitRate)->currentText(),
                  QString::fromLatin1(c.shown));
    }
}

// Without audio the four sound lists are greyed and unselected, and OK must still pass: the stored
// sampleRate of 0 and hasAudio of 0 come back unchanged, while the video change to 320*240 is
// taken.
TEST(SettingsDlgShow, ProfileWithoutAudioLeavesAudioListsOutOfOk) {
    ProfileSettings p = SampleProfile();
    p.encoding.hasAudio = 0;
    p.encoding.sampleRate = 0;
    CSettingsDlg dlg(nullptr, p);
    for (auto id : {CSettingsDlg::kSampleRate, CSettingsDlg::kChannels, CSettingsDlg::kAudioCodec,
                    CSettingsDlg::kAudioBitRate}) {
        EXPECT_EQ(dlg.List(id)->currentIndex(), -1);
        EXPECT_FALSE(dlg.List(id)->isEnabled());
    }
    zv::test::AlertCapture alerts;
    dlg.show();
    dlg.List(CSettingsDlg::kResolution)->setEditText(QStringLiteral("320*240"));
    EXPECT_TRUE(dlg.OnOk());
    EXPECT_EQ(alerts.Count(), 0u);
    EXPECT_EQ(dlg.Result().encoding.width, 320);
    EXPECT_EQ(dlg.Result().encoding.sampleRate, 0);
    EXPECT_EQ(dlg.Result().encoding.hasAudio, 0);
}

// Without video the resolution text is empty and nothing is selected for the frame rate, yet OK
// passes and keeps the stored width of 640.
TEST(SettingsDlgShow, ProfileWithoutVideoLeavesResolutionEmpty) {
    ProfileSettings p = SampleProfile();
    p.encoding.hasVideo = 0;
    CSettingsDlg dlg(nullptr, p);
    EXPECT_EQ(dlg.List(CSettingsDlg::kResolution)->currentText(), QString());
    EXPECT_EQ(dlg.List(CSettingsDlg::kFrameRate)->currentIndex(), -1);
    zv::test::AlertCapture alerts;
    EXPECT_TRUE(dlg.OnOk());
    EXPECT_EQ(alerts.Count(), 0u);
    EXPECT_EQ(dlg.Result().encoding.width, 640);
}

// Without skin images the dialog keeps its template size, its buttons stay undrawn, and it
// still works.
TEST(SettingsDlgShow, WorksWithoutSkinImages) {
    // An empty temporary folder as skin directory means no skin images can be found.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    zv::gui::SetSkinDirectoryForTesting(empty.path());
    {
        CSettingsDlg dlg(nullptr, SampleProfile());
        EXPECT_FALSE(dlg.HasSkin());
        // Without images the dialog keeps a size of 585 by 440.
        EXPECT_EQ(dlg.size(), QSize(585, 440));
        EXPECT_FALSE(dlg.OkButton()->HasSkin());
        dlg.show();
        dlg.List(CSettingsDlg::kResolution)->setEditText(QStringLiteral("320*240"));
        dlg.OkButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Result().encoding.width, 320);
    }
    // The skin directory is reset so later tests load the skin images again.
    zv::gui::SetSkinDirectoryForTesting(QString());
}

// The accepted cases show the rule: two whole numbers joined by "*", spaces around them allowed,
// each even and from 16 to 4096. So 14, 4098 and an odd 1281 or 719 are refused, as are other
// separators, trailing letters, a sign and a number too long to fit.
TEST(SettingsDlgOk, ResolutionTakesTwoEvenSizesJoinedByAnAsterisk) {
    const struct {
        const char* typed;
        int width;  // 0: refused
        int height;
    } cases[] = {
        {"1280*720", 1280, 720},
        {" 1280 * 720 ", 1280, 720},
        {"16*16", 16, 16},
        {"4096*4096", 4096, 4096},
        {"1280x720", 0, 0},
        {"", 0, 0},
        {"1280", 0, 0},
        {"1280*", 0, 0},
        {"*720", 0, 0},
        {"1280*720p", 0, 0},
        {"-1280*720", 0, 0},
        {"1281*720", 0, 0},
        {"1280*719", 0, 0},
        {"14*720", 0, 0},
        {"1280*4098", 0, 0},
        {"0*0", 0, 0},
        {"99999999999*720", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        zv::test::AlertCapture alerts;
        CSettingsDlg dlg(nullptr, SampleProfile());
        dlg.show();
        dlg.List(CSettingsDlg::kResolution)->setEditText(QString::fromLatin1(c.typed));
        dlg.OkButton()->click();
        // A width of 0 in the table marks a refused case.
        if (c.width) {
            EXPECT_EQ(alerts.Count(), 0u);
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.Result().encoding.width, c.width);
            EXPECT_EQ(dlg.Result().encoding.height, c.height);
        } else {
            ASSERT_EQ(alerts.Count(), 1u);
            // The message must begin with "Resolution Error\r\n"; rfind at position 0 checks a
            // prefix only.
            EXPECT_EQ(alerts.Last().rfind("Resolution Error\r\n", 0), 0u) << alerts.Last();
            EXPECT_TRUE(dlg.isVisible());
            // A refused OK keeps the dialog open and leaves Result exactly as the profile handed
            // in.
            EXPECT_TRUE(SameProfile(dlg.Result(), SampleProfile()));
        }
    }
}

// Each chosen label must store the value written before its "$", for example "H.264" stores
// libx264 and "1280 kbps" stores 1280000.
TEST(SettingsDlgOk, ChosenLabelsStoreTheirValues) {
    CSettingsDlg dlg(nullptr, SampleProfile());
    dlg.show();
    Pick(dlg, CSettingsDlg::kFrameRate, QStringLiteral("29.97"));
    Pick(dlg, CSettingsDlg::kVideoCodec, QStringLiteral("H.264"));
    Pick(dlg, CSettingsDlg::kVideoBitRate, QStringLiteral("1500 kbps"));
    Pick(dlg, CSettingsDlg::kSampleRate, QStringLiteral("48000"));
    Pick(dlg, CSettingsDlg::kChannels, QStringLiteral("Mono"));
    Pick(dlg, CSettingsDlg::kAudioCodec, QStringLiteral("MP3"));
    Pick(dlg, CSettingsDlg::kAudioBitRate, QStringLiteral("1280 kbps"));
    zv::test::AlertCapture alerts;
    ASSERT_TRUE(dlg.OnOk());
    EXPECT_EQ(alerts.Count(), 0u);
    const EncodingParams& e = dlg.Result().encoding;
    EXPECT_EQ(e.width, 640);
    EXPECT_EQ(e.height, 480);
    EXPECT_EQ(e.frameRate, 29970);
    EXPECT_EQ(std::string(TextOf(e.videoCodecName)), "libx264");
    EXPECT_EQ(e.videoBitRate, 1500000);
    EXPECT_EQ(e.sampleRate, 48000);
    EXPECT_EQ(e.channels, 1);
    EXPECT_EQ(std::string(TextOf(e.audioCodecName)), "libmp3lame");
    EXPECT_EQ(e.audioBitRate, 1280000);
    EXPECT_EQ(e.hasVideo, 1);
    EXPECT_EQ(e.hasAudio, 1);
}

// Frame rates are stored as thousandths: a plain item such as "23.976" becomes 23976. When two
// items share the label "25", picking the second still stores 25000, because the value is found
// again from the shown label and the first match wins.
TEST(SettingsDlgOk, FrameRateIsStoredInThousandths) {
    const struct {
        const wchar_t* list;
        int pick;  // index of the chosen item
        int32_t stored;
    } cases[] = {
        {L"25000$25,29970$29.97", 1, 29970},
        {L"25000$25,29970$29.97", 0, 25000},
        {L"23.976,29.97", 1, 29970},  // a plain item written in frames per second
        {L"23.976,29.97", 0, 23976},
        {L"25000$25,30000$25", 1, 25000},  // equal labels give the first item's value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ProfileSettings p = SampleProfile();
        CopyText(p.frameRateList, c.list);
        CSettingsDlg dlg(nullptr, p);
        dlg.List(CSettingsDlg::kFrameRate)->setCurrentIndex(c.pick);
        zv::test::AlertCapture alerts;
        // OnOk returns whether the values were taken; on failure the last alert is printed.
        ASSERT_TRUE(dlg.OnOk()) << alerts.Last();
        EXPECT_EQ(dlg.Result().encoding.frameRate, c.stored);
    }
}

// Values the encoder cannot use are refused with the dialog's message; nothing is taken, not
// even the values checked before the bad one.
TEST(SettingsDlgOk, RefusesValuesTheEncoderCannotUse) {
    // Each case swaps one list so that its first item holds the value under test, then selects
    // that item. A zero audio bit rate is taken, while zero sample rate or channels, negative
    // numbers, text where a number is needed, an empty value and a codec name of 16 bytes are
    // refused; 15 bytes is the longest name taken.
    const struct {
        const char* what;
        CSettingsDlg::ListId id;
        const wchar_t* list;
        bool accepted;
    } cases[] = {
        {"negative frame rate", CSettingsDlg::kFrameRate, L"-25000$-25 fps,25000$25", false},
        {"negative video bit rate", CSettingsDlg::kVideoBitRate, L"-5$-5 kbps,1$1", false},
        {"zero audio bit rate (lossless)", CSettingsDlg::kAudioBitRate, L"0$Lossless,128000$128",
         true},
        {"negative audio bit rate", CSettingsDlg::kAudioBitRate, L"-1$-1,128000$128", false},
        {"zero sample rate", CSettingsDlg::kSampleRate, L"0,44100", false},
        {"no channels", CSettingsDlg::kChannels, L"0$None,2$Stereo", false},
        {"text instead of a number", CSettingsDlg::kVideoBitRate, L"fast$Fast,1$1", false},
        {"label without a value", CSettingsDlg::kAudioCodec, L"$Nothing,aac$AAC", false},
        {"empty item", CSettingsDlg::kSampleRate, L",44100", false},
        {"codec name of 16 bytes", CSettingsDlg::kVideoCodec, L"abcdefghijklmnop$Long,x$X", false},
        {"codec name of 15 bytes", CSettingsDlg::kVideoCodec, L"abcdefghijklmno$Long,x$X", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileSettings p = SampleProfile();
        // The frame rate is checked before the others: change it too, to see that nothing
        // read before the refusal is kept.
        CopyText(p.frameRateList, L"25000$25,29970$29.97");
        // Only the list named by the case is replaced; the others keep SampleProfile's items.
        switch (c.id) {
            case CSettingsDlg::kFrameRate:
                CopyText(p.frameRateList, c.list);
                break;
            case CSettingsDlg::kVideoBitRate:
                CopyText(p.videoBitRateList, c.list);
                break;
            case CSettingsDlg::kAudioBitRate:
                CopyText(p.audioBitRateList, c.list);
                break;
            case CSettingsDlg::kSampleRate:
                CopyText(p.sampleRateList, c.list);
                break;
            case CSettingsDlg::kChannels:
                CopyText(p.channelList, c.list);
                break;
            case CSettingsDlg::kAudioCodec:
                CopyText(p.audioCodecList, c.list);
                break;
            case CSettingsDlg::kVideoCodec:
                CopyText(p.videoCodecList, c.list);
                break;
            default:
                FAIL();
        }
        CSettingsDlg dlg(nullptr, p);
        dlg.show();
        // Frame rate 29.97 is chosen before the bad value, so a Result still equal to p proves
        // that a value checked earlier was not kept.
        if (c.id != CSettingsDlg::kFrameRate)
            Pick(dlg, CSettingsDlg::kFrameRate, QStringLiteral("29.97"));
        // Index 0 is the item under test in every case.
        dlg.List(c.id)->setCurrentIndex(0);
        zv::test::AlertCapture alerts;
        dlg.OkButton()->click();
        if (c.accepted) {
            EXPECT_EQ(alerts.Count(), 0u) << alerts.Last();
            EXPECT_FALSE(dlg.isVisible());
            continue;
        }
        ASSERT_EQ(alerts.Count(), 1u);
        // Every refused value gives this same message, unlike the resolution's own message.
        EXPECT_EQ(alerts.Last(), "error param");
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(SameProfile(dlg.Result(), p));
    }
}

// FindLabel prefers an exact label, then the first label that begins with the typed text, ignoring
// letter case. So "128" finds "128 kbps" after "1280 kbps" and "12" finds index 0; text matching
// no label, empty text and an empty list give -1.
TEST(SettingsDlgTyping, LabelMatchesExactlyBeforeAPrefix) {
    const struct {
        std::vector<const char*> items;
        const char* typed;
        int found;
    } cases[] = {
        {{"1280", "128"}, "128", 1},
        {{"128", "1280"}, "128", 0},
        {{"1280 kbps", "128 kbps"}, "128", 1},
        {{"1280 kbps", "128 kbps"}, "12", 0},
        {{"1280 kbps", "128 kbps"}, "1280", 0},
        {{"23.976 fps", "23 fps"}, "23", 1},
        {{"Stereo", "Mono"}, "mono", 1},
        {{"Stereo", "Mono"}, "st", 0},
        {{"Stereo", "Mono"}, "x", -1},
        {{"Stereo", "Mono"}, "", -1},
        {{}, "1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QComboBox list;
        for (const char* item : c.items)
            list.addItem(QString::fromLatin1(item));
        EXPECT_EQ(CSettingsDlg::FindLabel(list, QString::fromLatin1(c.typed)), c.found);
    }
}

TEST(SettingsDlgTyping, KeysTypedIntoAListSelectByLabel) {
    CSettingsDlg dlg(nullptr, SampleProfile());
    dlg.show();
    QComboBox* rates = dlg.List(CSettingsDlg::kAudioBitRate);
    rates->setFocus();
    // Typing into a non-editable list selects by label, so "1280" lands on "1280 kbps".
    QTest::keyClicks(rates, QStringLiteral("1280"));
    EXPECT_EQ(rates->currentText(), QStringLiteral("1280 kbps"));
    // Waiting longer than the keyboard input interval makes the next keys start a new search
    // instead of extending "1280".
    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // a new word
    QTest::keyClicks(rates, QStringLiteral("128"));
    EXPECT_EQ(rates->currentText(), QStringLiteral("128 kbps"));
    ASSERT_TRUE(dlg.OnOk());
    EXPECT_EQ(dlg.Result().encoding.audioBitRate, 128000);
}

// An incomplete size stays as typed: nothing completes "128" to a longer item of the list.
TEST(SettingsDlgTyping, TypedResolutionIsNotCompleted) {
    ProfileSettings p = SampleProfile();
    CopyText(p.resolutionList, L"1280*720,128*96");
    CSettingsDlg dlg(nullptr, p);
    dlg.show();
    // The window must be active before keys reach the line edit; otherwise keyClicks may have no
    // effect.
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QLineEdit* edit = dlg.List(CSettingsDlg::kResolution)->lineEdit();
    ASSERT_NE(edit, nullptr);
    edit->clear();
    edit->setFocus();
    // If the combo box completed "128" to "128*96" the next OK would pass; the text must stay as
    // typed.
    QTest::keyClicks(edit, QStringLiteral("128"));
    EXPECT_EQ(dlg.List(CSettingsDlg::kResolution)->currentText(), QStringLiteral("128"));
    zv::test::AlertCapture alerts;
    EXPECT_FALSE(dlg.OnOk());
    EXPECT_EQ(alerts.Last(), "Resolution Error\r\n");
    // Appending "*96" to the text still there gives "128*96", which is then taken.
    QTest::keyClicks(edit, QStringLiteral("*96"));
    EXPECT_TRUE(dlg.OnOk());
    EXPECT_EQ(dlg.Result().encoding.width, 128);
    EXPECT_EQ(dlg.Result().encoding.height, 96);
}

// Default brings back the profile as Format.xml has it, even when the profile handed over had
// been changed by an earlier use of Settings.
TEST(SettingsDlgDefault, RestoresTheValuesOfFormatXml) {
    // Profile 1 is read from Format.xml and then changed in four places, as an earlier use of
    // Settings could have done.
    ProfileCatalogue catalogue;
    ASSERT_TRUE(LoadFormatXml(FormatXml(), catalogue)) << FormatXml();
    ProfileSettings file;
    ASSERT_TRUE(catalogue.Find(1, file));
    ASSERT_EQ(file.encoding.hasVideo, 1);
    ProfileSettings edited = file;
    edited.encoding.width = 320;
    edited.encoding.height = 240;
    edited.encoding.frameRate = 15000;
    edited.encoding.audioBitRate = 64000;

    // With a catalogue, Default looks up the profile by its id there instead of using the profile
    // handed in.
    CSettingsDlg dlg(nullptr, edited, &catalogue);
    dlg.show();
    EXPECT_EQ(dlg.List(CSettingsDlg::kResolution)->currentText(), QStringLiteral("320*240"));
    dlg.List(CSettingsDlg::kResolution)->setEditText(QStringLiteral("720*576"));
    dlg.List(CSettingsDlg::kChannels)->setCurrentIndex(0);
    zv::test::AlertCapture alerts;
    // Default raises no alert and keeps the dialog open; the resolution shown becomes the file's
    // width*height.
    dlg.DefaultButton()->click();
    EXPECT_EQ(alerts.Count(), 0u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.List(CSettingsDlg::kResolution)->currentText(),
              QStringLiteral("%1*%2").arg(file.encoding.width).arg(file.encoding.height));
    ASSERT_TRUE(dlg.OnOk());
    // After Default, OK gives back the file's profile byte for byte, so every edit, the channel
    // choice included, was undone.
    EXPECT_TRUE(SameProfile(dlg.Result(), file));
}

// Without a catalogue Default falls back to the profile as opened: 640*480 and 25 again.
TEST(SettingsDlgDefault, WithoutACatalogueRestoresTheProfileAsOpened) {
    CSettingsDlg dlg(nullptr, SampleProfile());
    dlg.List(CSettingsDlg::kResolution)->setEditText(QStringLiteral("1280*720"));
    Pick(dlg, CSettingsDlg::kFrameRate, QStringLiteral("29.97"));
    dlg.OnDefault();
    EXPECT_EQ(dlg.List(CSettingsDlg::kResolution)->currentText(), QStringLiteral("640*480"));
    EXPECT_EQ(dlg.List(CSettingsDlg::kFrameRate)->currentText(), QStringLiteral("25"));
    ASSERT_TRUE(dlg.OnOk());
    EXPECT_TRUE(SameProfile(dlg.Result(), SampleProfile()));
}

// The catalogue holds only id 3, so looking up id 7 fails.
TEST(SettingsDlgDefault, ProfileMissingFromTheCatalogueKeepsTheValuesShown) {
    ProfileCatalogue catalogue;
    ProfileSettings other = SampleProfile();
    other.profileId = 3;
    ASSERT_TRUE(catalogue.Add(other));
    CSettingsDlg dlg(nullptr, SampleProfile(), &catalogue);  // id 7
    dlg.List(CSettingsDlg::kResolution)->setEditText(QStringLiteral("1280*720"));
    zv::test::AlertCapture alerts;
    dlg.OnDefault();
    ASSERT_EQ(alerts.Count(), 1u);
    // A failed lookup raises kProfileLookupMessage once and leaves the typed resolution on screen.
    EXPECT_EQ(alerts.Last(), ToUtf8(kProfileLookupMessage));
    EXPECT_EQ(dlg.List(CSettingsDlg::kResolution)->currentText(), QStringLiteral("1280*720"));
}

// Loaded once on first use and kept for the rest of the run, so the tests that share it read
// Format.xml a single time. A failed load is reported as a test failure, and the empty catalogue
// is still returned.
const ProfileCatalogue& Shipped() {
    static const ProfileCatalogue* catalogue = [] {
        auto* c = new ProfileCatalogue;
        EXPECT_TRUE(LoadFormatXml(FormatXml(), *c)) << FormatXml();
        return c;
    }();
    return *catalogue;
}

// A missing id fails the test and returns a default-constructed profile.
ProfileSettings ShippedProfile(int id) {
    ProfileSettings p;
    EXPECT_TRUE(Shipped().Find(id, p)) << id;
    return p;
}

// Every shipped profile, as Format.xml has it, passes OK unchanged: lossless sound ("0$Lossless")
// included, which the dialog once refused with "error param" for DV, WAV, AIFF, FLAC and Wii.
TEST(SettingsDlgOk, EveryShippedProfileIsAcceptedAsItIs) {
    // OK must pass every profile unchanged, including those whose sound list offers 0 as lossless.
    int checked = 0;
    for (const ProfileSettings& p : Shipped().Profiles()) {
        SCOPED_TRACE(ToUtf8(TextOf(p.profileName)));
        CSettingsDlg dlg(nullptr, p);
        zv::test::AlertCapture alerts;
        EXPECT_TRUE(dlg.OnOk()) << alerts.Last();
        EXPECT_TRUE(SameProfile(dlg.Result(), p));
        ++checked;
    }
    // Counting guards against an empty or partly loaded catalogue passing the loop trivially.
    EXPECT_EQ(checked, 107);
}

// "Same as source" is an item of the size and rate lists only where the profile offers it; taken,
// it stores 0 (the title's own, filled in by the conversion) and shows again as chosen.
TEST(SettingsDlgSource, OfferedWhereTheProfileTakesItAndStoredAsZero) {
    // The cases show that MKV and MPEG-1 offer "Same as source" in both lists, iPod only for the
    // rate, and DV and 3GP in neither.
    const QString source = QStringLiteral("Same as source");
    const struct {
        int id;
        const char* name;
        bool size, rate;
    } cases[] = {
        {11, "MKV", true, true}, {8, "MPEG-1", true, true}, {33, "iPod", false, true},
        {2, "DV", false, false}, {55, "3GP", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileSettings p = ShippedProfile(c.id);
        CSettingsDlg dlg(nullptr, p);
        QComboBox* size = dlg.List(CSettingsDlg::kResolution);
        QComboBox* rate = dlg.List(CSettingsDlg::kFrameRate);
        EXPECT_EQ(size->findText(source) >= 0, c.size);
        EXPECT_EQ(rate->findText(source) >= 0, c.rate);
        // A profile starts on its own numbers.
        EXPECT_NE(size->currentText(), source);
        EXPECT_NE(rate->currentText(), source);

        // Typed into the size box (letter case aside) it is taken only where offered.
        size->setEditText(QStringLiteral("same as Source"));
        if (c.rate) Pick(dlg, CSettingsDlg::kFrameRate, source);
        zv::test::AlertCapture alerts;
        const bool ok = dlg.OnOk();
        EXPECT_EQ(ok, c.size);
        if (!ok) {
            EXPECT_EQ(alerts.Last(), "Resolution Error\r\n");
            continue;
        }
        const EncodingParams& e = dlg.Result().encoding;
        // Taken, both choices store 0, which KeepsSourceSize and KeepsSourceRate recognise; the
        // codec is left as the profile had it.
        EXPECT_TRUE(KeepsSourceSize(e));
        EXPECT_TRUE(KeepsSourceRate(e));
        EXPECT_EQ(std::string(TextOf(e.videoCodecName)),
                  std::string(TextOf(p.encoding.videoCodecName)));

        // A second dialog opened on the stored result must show both choices again and keep them
        // unchanged through OK.
        CSettingsDlg again(nullptr, dlg.Result());
        EXPECT_EQ(again.List(CSettingsDlg::kResolution)->currentText(), source);
        EXPECT_EQ(again.List(CSettingsDlg::kFrameRate)->currentText(), source);
        ASSERT_TRUE(again.OnOk());
        EXPECT_TRUE(SameProfile(again.Result(), dlg.Result()));
    }
}

// The conversion's choices: greyed (and shown off) where the profile cannot take them; OK takes
// the enabled ones and leaves the stored value of the greyed ones.
TEST(SettingsDlgChoices, GreyedWhereTheProfileCannotTakeThem) {
    // The stored deinterlace value, 1, shows as "On"; the four boxes are stored ticked.
    const zv::convert::RunChoices stored{true, 1, true, true, true};
    const struct {
        int id;
        const char* name;
        bool chapters, deinterlace, keepAudio, allAudio, subtitleTracks;
    } cases[] = {
        {5, "MP4", true, true, true, true, true},
        {6, "MOV", true, true, true, true, false},
        {11, "MKV", true, true, true, true, true},
        {1, "AVI", false, true, false, false, false},
        {55, "3GP", false, true, false, false, false},
        {17, "MP3", false, false, false, false, false},
        {19, "WAV", false, false, true, false, false},
    };
    // Each case lists what the profile's container can take: MP4 and MKV everything, MOV all but
    // subtitle tracks, AVI and 3GP only deinterlacing, MP3 nothing, WAV only keeping the sound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSettingsDlg dlg(nullptr, ShippedProfile(c.id), nullptr, stored);
        const struct {
            CMyCheckBox* box;
            bool can;
        } boxes[] = {{dlg.ChapterCheck(), c.chapters},
                     {dlg.KeepAudioCheck(), c.keepAudio},
                     {dlg.AllAudioCheck(), c.allAudio},
                     {dlg.SubtitleTracksCheck(), c.subtitleTracks}};
        for (const auto& b : boxes) {
            SCOPED_TRACE(b.box->text().toStdString());
            EXPECT_EQ(b.box->isEnabled(), b.can);
            // A greyed box is shown unticked even though its stored value is true.
            EXPECT_EQ(b.box->isChecked(), b.can);
            EXPECT_FALSE(b.box->toolTip().isEmpty());
            // A greyed box says which containers can.
            if (!b.can) {
                EXPECT_TRUE(b.box->toolTip().contains(QStringLiteral("MKV")));
            }
        }
        EXPECT_EQ(dlg.DeinterlaceList()->isEnabled(), c.deinterlace);
        EXPECT_EQ(dlg.DeinterlaceList()->currentText(), QStringLiteral("On"));

        // Everything the user can reach is turned the other way.
        for (const auto& b : boxes)
            if (b.can) b.box->setChecked(false);
        if (c.deinterlace) dlg.DeinterlaceList()->setCurrentText(QStringLiteral("Auto"));
        ASSERT_TRUE(dlg.OnOk());
        // Both cases give the negation: an enabled box unticked stores false, a greyed box keeps
        // true. Deinterlace stores 2 for Auto where enabled, otherwise the stored 1.
        EXPECT_EQ(dlg.Choices().chapters, !c.chapters);
        EXPECT_EQ(dlg.Choices().deinterlace, c.deinterlace ? 2 : 1);
        EXPECT_EQ(dlg.Choices().audioCopy, !c.keepAudio);
        EXPECT_EQ(dlg.Choices().allAudio, !c.allAudio);
        EXPECT_EQ(dlg.Choices().subtitleTracks, !c.subtitleTracks);
    }
}

// Kept sound is not encoded: the sound lists step aside while the box is ticked, and their
// values stay for when it is not.
TEST(SettingsDlgChoices, KeepingTheSoundGreysTheSoundLists) {
    const ProfileSettings mkv = ShippedProfile(11);
    // The third value ticks the keep-sound box from the start, so the four sound lists begin
    // greyed while the video codec stays enabled.
    CSettingsDlg dlg(nullptr, mkv, nullptr, {true, 2, true});
    const CSettingsDlg::ListId sound[] = {CSettingsDlg::kSampleRate, CSettingsDlg::kChannels,
                                          CSettingsDlg::kAudioCodec, CSettingsDlg::kAudioBitRate};
    for (auto id : sound)
        EXPECT_FALSE(dlg.List(id)->isEnabled());
    EXPECT_TRUE(dlg.List(CSettingsDlg::kVideoCodec)->isEnabled());
    // Unticking enables the sound lists; ticking again greys them without dropping the Mono just
    // chosen, which OK still stores as 1.
    dlg.KeepAudioCheck()->click();
    for (auto id : sound)
        EXPECT_TRUE(dlg.List(id)->isEnabled());
    Pick(dlg, CSettingsDlg::kChannels, QStringLiteral("Mono"));
    dlg.KeepAudioCheck()->click();
    ASSERT_TRUE(dlg.OnOk());
    EXPECT_TRUE(dlg.Choices().audioCopy);
    EXPECT_EQ(dlg.Result().encoding.channels, 1);
    // Default brings the profile's values back, the sound lists still aside.
    dlg.OnDefault();
    EXPECT_FALSE(dlg.List(CSettingsDlg::kChannels)->isEnabled());
}

// The choices are preferences: stored by the settings store, they come back after a restart.
TEST(SettingsDlgChoices, StoredChoicesComeBackInTheNextDialog) {
    zv::gui::Preferences before;
    {
        // The group is cleared first so ReadPreferences starts from the defaults whatever an
        // earlier run stored.
        zv::gui::SettingsStore store(QStringLiteral("ChoicesRestart"), QString());
        QSettings(store.PreferencesFile(), QSettings::IniFormat).remove(store.Group());
        before = store.ReadPreferences();
        EXPECT_EQ(before, zv::gui::DefaultPreferences());
        CSettingsDlg dlg(nullptr, ShippedProfile(11), nullptr, zv::dialogs::RunChoicesOf(before));
        dlg.ChapterCheck()->setChecked(false);
        dlg.DeinterlaceList()->setCurrentText(QStringLiteral("Off"));
        dlg.KeepAudioCheck()->setChecked(true);
        dlg.SubtitleTracksCheck()->setChecked(true);
        ASSERT_TRUE(dlg.OnOk());
        zv::gui::Preferences next = before;
        // The dialog's choices are folded into a copy of the preferences; StoreChanged writes them
        // and reports whether it did.
        zv::dialogs::StoreRunChoices(next, dlg.Choices());
        ASSERT_TRUE(store.StoreChanged(before, next));
    }
    // A new store on the same name rereads the file, standing in for a restart; the first store
    // was destroyed at the end of the block.
    zv::gui::SettingsStore store(QStringLiteral("ChoicesRestart"), QString());
    const zv::gui::Preferences after = store.ReadPreferences();
    CSettingsDlg dlg(nullptr, ShippedProfile(11), nullptr, zv::dialogs::RunChoicesOf(after));
    EXPECT_FALSE(dlg.ChapterCheck()->isChecked());
    EXPECT_EQ(dlg.DeinterlaceList()->currentText(), QStringLiteral("Off"));
    EXPECT_TRUE(dlg.KeepAudioCheck()->isChecked());
    // All-audio was not touched, so it keeps its default: unticked.
    EXPECT_FALSE(dlg.AllAudioCheck()->isChecked());
    EXPECT_TRUE(dlg.SubtitleTracksCheck()->isChecked());
}

TEST(SettingsDlgCancel, CancelAndCloseChangeNothing) {
    for (bool viaClose : {false, true}) {
        SCOPED_TRACE(viaClose ? "close" : "cancel");
        CSettingsDlg dlg(nullptr, SampleProfile());
        dlg.show();
        Pick(dlg, CSettingsDlg::kFrameRate, QStringLiteral("29.97"));
        // An "x" separator is refused, so the OK below fails and the dialog stays open.
        dlg.List(CSettingsDlg::kResolution)->setEditText(QStringLiteral("1280x720"));
        {
            zv::test::AlertCapture alerts;
            // The capture is scoped so it takes only the alert of this refused OK.
            EXPECT_FALSE(dlg.OnOk());  // a refused OK first keeps nothing either
        }
        (viaClose ? dlg.CloseButton() : dlg.CancelButton())->click();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // Neither the refused OK nor Cancel or Close kept the 29.97 choice; Result is still the
        // profile handed in.
        EXPECT_TRUE(SameProfile(dlg.Result(), SampleProfile()));
    }
}

}  // namespace

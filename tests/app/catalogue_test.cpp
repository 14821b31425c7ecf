// The title catalogue without a window: listing rule, texts of the tree and the track lists,
// language names, and the catalogue's state through load, click, tick and clear.
#include "app/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace zv::catalogue;

namespace {

// Packs two letters into a language code, the first in bits 8 to 15 and the second in bits 0 to 7,
// the form these tests give to audioLangs, subpictureLangs and LanguageName.
int32_t Lang(const char* two) {
    return int32_t(uint8_t(two[0])) << 8 | uint8_t(two[1]);
}

// A description with titles of the given lengths; title i has one audio stream whose id is
// 0xBD80 + i and one subtitle 0xBD20 + i, so the lists show which title filled them.
std::unique_ptr<MyDVDInfo> Described(const std::vector<double>& ms) {
    auto info = std::make_unique<MyDVDInfo>();
    // Zeroes the whole record, so every field the loop leaves alone, such as mainFeature and the
    // entries of titles beyond ms.size(), reads as zero.
    std::memset(info.get(), 0, sizeof *info);
    info->titleCount = int32_t(ms.size());
    for (size_t i = 0; i < ms.size(); ++i) {
        MyDVDTitleInfo& t = info->titles[i];
        t.durationMs = ms[i];
        t.chapterCount = 1;
        t.chapterSectors[0] = 100;
        t.audioCount = 1;
        t.audioIds[0] = 0xBD80 + int32_t(i);
        t.audioLangs[0] = Lang("en");
        t.subpictureCount = 1;
        t.subpictureIds[0] = 0xBD20 + int32_t(i);
        t.subpictureLangs[0] = Lang("fr");
    }
    return info;
}

std::string DiscsDir() {
    // Tests that need authored disc images read their folder from ZV_DISCS_DIR; when it is unset
    // the path is empty, so the manifest check looks for "/MANIFEST.json".
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? d : "";
}

}  // namespace

TEST(CatalogueRecords, DefaultsOfANewEntry) {
    const EditSettings e;
    EXPECT_EQ(e, (EditSettings{0, 0, 0, 720, 480, 256, 128, 64, 0, 0}));
    MyDVDTitleInfo t{};
    // A fractional duration shows that the entry's milliseconds are truncated, not rounded, and
    // that the default trim starts at 0 and spans the whole truncated length.
    t.durationMs = 12345.9;
    const TitleEntry entry = MakeTitleEntry(4, t);
    EXPECT_EQ(entry.title, 4);
    // A new entry names the whole title, chapter -1, and carries default edit settings.
    EXPECT_EQ(entry.chapter, -1);
    EXPECT_EQ(entry.durationMs, 12345) << "truncated";
    EXPECT_EQ(entry.trimStartMs, 0);
    EXPECT_EQ(entry.trimLengthMs, 12345);
    EXPECT_EQ(entry.edit, EditSettings{});
}

// The crop is kept in the 720 x 480 reference frame; the conversion crops decoded pictures of
// the title's real size. Taken as pixels unchanged, the default rectangle cut the bottom 96
// rows off every 576-line picture (and a subtitle drawn there).
TEST(CatalogueRecords, CropInPictureMapsTheReferenceFrame) {
    struct Case {
        const char* what;
        int32_t l, t, r, b;
        int width, height;
        PixelRect want;
    };
    // Each case scales the stored rectangle by width / 720 and height / 480: at 720 x 576, top 60
    // becomes 60 x 576 / 480 = 72 and bottom 420 becomes 504, while a 0 x 0 picture keeps the
    // rectangle as stored.
    const Case cases[] = {
        {"full frame, 525 lines", 0, 0, 720, 480, 720, 480, {0, 0, 720, 480}},
        {"full frame, 625 lines", 0, 0, 720, 480, 720, 576, {0, 0, 720, 576}},
        {"full frame, CIF", 0, 0, 720, 480, 352, 288, {0, 0, 352, 288}},
        {"full frame, half D1", 0, 0, 720, 480, 352, 576, {0, 0, 352, 576}},
        {"inner rectangle, 625 lines", 8, 60, 712, 420, 720, 576, {8, 72, 712, 504}},
        {"rounded to the nearest pixel", 7, 1, 713, 479, 352, 288, {3, 1, 349, 287}},
        {"unknown picture size", 10, 20, 700, 460, 0, 0, {10, 20, 700, 460}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditSettings e;
        e.cropLeft = c.l;
        e.cropTop = c.t;
        e.cropRight = c.r;
        e.cropBottom = c.b;
        // The rounding case expects the nearest pixel: right 713 x 352 / 720 = 348.6 gives 349,
        // left 7 x 352 / 720 = 3.4 gives 3, and top 1 x 288 / 480 = 0.6 gives 1.
        EXPECT_EQ(CropInPicture(e, c.width, c.height), c.want);
    }
}

TEST(CatalogueRules, ListedFromThreeSeconds) {
    const struct {
        double ms;
        bool listed;
    } cases[] = {{0, false}, {2999.999, false}, {3000, true}, {3000.5, true}, {7.2e6, true}};
    for (const auto& c : cases) {
        MyDVDTitleInfo t{};
        t.durationMs = c.ms;
        EXPECT_EQ(IsListed(t), c.listed) << c.ms;
    }
}

TEST(CatalogueTexts, ItemTextAndTheTitleItNames) {
    // Item texts number titles from 1 with at least two digits, so title 99 shows as Title_100;
    // TitleFromItemText maps a text back to the 0-based title.
    EXPECT_EQ(TitleItemText(0), "Title_01");
    EXPECT_EQ(TitleItemText(31), "Title_32");
    EXPECT_EQ(TitleItemText(99), "Title_100");
    const struct {
        const char* text;
        std::optional<int> title;
    } cases[] = {
        {"Title_01", 0},
        {"Title_32", 31},
        {"Title_7", 6},
        {"Title_123", 11},  // %02d: 2 digits
        {"VIDEO_TS", std::nullopt},
        {"My Title_02", std::nullopt},
        {"Title_", std::nullopt},
        {"title_02", std::nullopt},
    };
    // A single digit is accepted, while another prefix, lower case or no digits at all give no
    // title.
    for (const auto& c : cases)
        EXPECT_EQ(TitleFromItemText(c.text), c.title) << c.text;
}

TEST(CatalogueTexts, DurationAndOutputName) {
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {{0, "00:00:00"},         {999, "00:00:00"},     {75075, "00:01:15"},
                 {3599999, "00:59:59"},   {3600000, "01:00:00"}, {-5, "00:00:00"},
                 {360000000, "100:00:00"}};
    // Durations are cut to whole seconds, so 999 ms shows 00:00:00; negative values show zero, and
    // hours are not limited to two digits.
    for (const auto& c : cases)
        EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
    TitleEntry e;
    e.title = 2;
    // The output name uses the 1-based title number and appends the extension as given, dot
    // included; an empty extension leaves the bare name.
    EXPECT_EQ(OutputName(e, ".mp4"), "Title_03.mp4");
    EXPECT_EQ(OutputName(e, ""), "Title_03");
}

TEST(CatalogueTexts, LanguageNamesFromIsoCodes) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {
        {Lang("en"), "English"},
        {Lang("EN"), "English"},  // lower-cased before the look-up
        {Lang("es"), "Spanish"},  // "Spanish; Castilian" cut before ";"
        {Lang("nl"), "Dutch"},
        {Lang("de"), "German"},
        {Lang("el"), "Greek, Modern (1453-)"},
        {Lang("zz"), ""},
        {0, ""},
        {Lang("e1"), ""},
        {0x7FFF656E, "English"},  // only the low 16 bits are the code
    };
    // The Greek case keeps its commas and parentheses, so only ";" ends a name; codes that are not
    // two letters, such as "e1", give an empty name.
    for (const auto& c : cases)
        EXPECT_EQ(LanguageName(c.code), c.name) << std::hex << c.code;
    // LanguageLetters gives the two letters in lower case, and an empty string for code 0.
    EXPECT_EQ(LanguageLetters(Lang("FR")), "fr");
    EXPECT_EQ(LanguageLetters(0), "");
}

TEST(CatalogueTexts, AudioAndSubtitleListEntries) {
    MyDVDTitleInfo t{};
    const struct {
        const char* lang;
        int32_t format, channels, id;
        const char* text;
    } audio[] = {
        {"en", 0, 5, 0xBD80, "English(AC3 6ch)"}, {"de", 2, 1, 0xC000, "German(MP3 2ch)"},
        {"fr", 3, 1, 0xC100, "French(MP3 2ch)"},  {"es", 4, 1, 0xBDA0, "Spanish(LPCM 2ch)"},
        {"it", 5, 5, 0xBD88, "Italian(DTS 6ch)"}, {"en", 1, 1, 0, "English( 2ch)"},
        {"zz", 0, 3, 0xBD81, "(AC3 2ch)"},        {"ja", 7, 7, 0, "Japanese( 2ch)"},
    };
    // Each row is one formatting case: format values 1 and 7 show no codec name, a channel value
    // of 5 shows 6ch while the other values used here show 2ch, and an unknown language leaves
    // nothing before the bracket. Ids pass through unchanged, including 0.
    t.audioCount = int32_t(std::size(audio));
    for (int i = 0; i < t.audioCount; ++i) {
        t.audioLangs[i] = Lang(audio[i].lang);
        t.audioFormats[i] = audio[i].format;
        t.audioChannels[i] = audio[i].channels;
        t.audioIds[i] = audio[i].id;
    }
    t.subpictureCount = 2;
    t.subpictureLangs[0] = Lang("es");
    t.subpictureIds[0] = 0xBD20;
    t.subpictureLangs[1] = 0;
    t.subpictureIds[1] = 0xBD21;
    const std::vector<TrackItem> items = AudioTrackItems(t);
    ASSERT_EQ(items.size(), std::size(audio));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].text, audio[i].text);
        EXPECT_EQ(items[i].id, audio[i].id);
    }
    // A subtitle with language 0 keeps its id and gets an empty text.
    EXPECT_EQ(SubtitleItems(t), (std::vector<TrackItem>{{"Spanish", 0xBD20}, {"", 0xBD21}}));
    t.audioCount = 1000;  // a damaged count reads at most the 32 entries
    EXPECT_EQ(AudioTrackItems(t).size(), 32u);
    // A negative subtitle count gives no entries.
    t.subpictureCount = -3;
    EXPECT_TRUE(SubtitleItems(t).empty());
}

TEST(TitleCatalogue, ShortFirstTitleIsSkippedButStillFillsTheLists) {
    TitleCatalogue c;
    // Durations 2000 and 2999 fall under three seconds, so only titles 1 and 3 are listed, as
    // Title_02 and Title_04; the entry keeps the disc's 0-based title, 1, not its position in the
    // list.
    const auto info = Described({2000, 5000, 2999, 3000});
    c.RebuildFrom(*info, ".avi");
    ASSERT_TRUE(c.HasTree());
    ASSERT_EQ(c.Items().size(), 2u);
    EXPECT_EQ(c.Items()[0].text, "Title_02");
    EXPECT_EQ(c.Items()[1].text, "Title_04");
    EXPECT_EQ(c.Items()[0].originalLength, "00:00:05");
    EXPECT_EQ(c.Items()[0].trimmedLength, "00:00:05");
    EXPECT_EQ(c.Items()[1].outputName, "Title_04.avi");
    EXPECT_EQ(c.Items()[0].entry.title, 1);
    // Each listed item starts ticked, the root shows ticked as well, and the first listed item is
    // selected.
    EXPECT_EQ(c.Items()[0].state, kTicked);
    EXPECT_EQ(c.RootState(), kTicked);
    EXPECT_EQ(c.Selected(), 0);
    EXPECT_EQ(c.SharedEdit(), EditSettings{});
    // The lists come from title 0, not from the first listed title.
    EXPECT_EQ(c.ChosenAudio(), 0xBD80);
    EXPECT_EQ(c.ChosenSubtitle(), 0xBD20);
    EXPECT_EQ(c.AudioList(), (std::vector<TrackItem>{{"English(AC3 2ch)", 0xBD80}}));
}

TEST(TitleCatalogue, ThirtyTwoTitlesLessTheShortOnes) {
    // Two of 32 four-second titles are cut to 100 ms, and the 30 left keep their disc numbers, so
    // the sixth item is Title_07.
    std::vector<double> ms(32, 4000.0);
    ms[5] = ms[17] = 100.0;
    TitleCatalogue c;
    c.RebuildFrom(*Described(ms), ".mp4");
    ASSERT_EQ(c.Items().size(), 30u);
    EXPECT_EQ(c.Items().front().text, "Title_01");
    EXPECT_EQ(c.Items()[5].text, "Title_07");
    EXPECT_EQ(c.Items().back().text, "Title_32");
}

TEST(TitleCatalogue, NoTitleLongEnoughLeavesOnlyTheRoot) {
    TitleCatalogue c;
    c.RebuildFrom(*Described({1000, 2500}), ".mp4");
    // The tree keeps its root with no items, and Selected() returns -1 when nothing can be
    // selected.
    EXPECT_TRUE(c.HasTree());
    EXPECT_TRUE(c.Items().empty());
    EXPECT_EQ(c.Selected(), -1);
    EXPECT_EQ(c.ChosenAudio(), 0xBD80) << "the lists still come from title 0";
}

TEST(TitleCatalogue, ClicksRefillTheListsOncePerNewItem) {
    TitleCatalogue c;
    c.RebuildFrom(*Described({4000, 5000, 6000}), ".mp4");
    // Click returns true only when it refilled the lists: clicking the item already shown does
    // nothing, while a click on the root, on empty space or on an index that does not exist
    // refills nothing but makes the next click on the earlier item refill again.
    const struct {
        int item;
        bool refilled;
        int32_t audio;
    } steps[] = {
        {1, true, 0xBD81},
        {1, false, 0xBD81},  // the same item again
        {TitleCatalogue::kRootItem, false, 0xBD81},
        {1, true, 0xBD81},  // after another click, the same title refills again
        {2, true, 0xBD82},
        {TitleCatalogue::kNoItem, false, 0xBD82},
        {2, true, 0xBD82},
        {0, true, 0xBD80},
        {57, false, 0xBD80},  // no such item: as a click on empty space
        {0, true, 0xBD80},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.item);
        EXPECT_EQ(c.Click(s.item), s.refilled);
        EXPECT_EQ(c.ChosenAudio(), s.audio);
        // Described gives title i subtitle 0xBD20 + i and audio 0xBD80 + i, so one column checks
        // both lists.
        EXPECT_EQ(c.ChosenSubtitle(), s.audio - 0xBD80 + 0xBD20);
    }
}

TEST(TitleCatalogue, TitleWithoutStreamsKeepsTheChosenOnes) {
    auto info = Described({4000, 5000});
    // Title 1 has no streams: its click empties both lists, but the chosen ids stay those of title
    // 0.
    info->titles[1].audioCount = 0;
    info->titles[1].subpictureCount = 0;
    TitleCatalogue c;
    c.RebuildFrom(*info, ".mp4");
    ASSERT_TRUE(c.Click(1));
    EXPECT_TRUE(c.AudioList().empty());
    EXPECT_TRUE(c.SubtitleList().empty());
    EXPECT_EQ(c.ChosenAudio(), 0xBD80);
    EXPECT_EQ(c.ChosenSubtitle(), 0xBD20);
}

TEST(TitleCatalogue, TickMarksClearAndOutputNames) {
    TitleCatalogue c;
    // On an empty catalogue TickAll changes nothing, and no tree exists yet.
    c.TickAll(false);  // empty tree: nothing
    EXPECT_FALSE(c.HasTree());
    c.RebuildFrom(*Described({4000, 5000, 6000}), ".mp4");
    c.TickAll(false);
    EXPECT_EQ(c.RootState(), kUnticked);
    // ToggleItem flips one item; with the others unticked only item 1 ends ticked.
    c.ToggleItem(1);
    std::vector<int> states;
    for (const auto& item : c.Items())
        states.push_back(item.state);
    EXPECT_EQ(states, (std::vector<int>{kUnticked, kTicked, kUnticked}));
    c.TickAll(true);
    for (const auto& item : c.Items())
        EXPECT_EQ(item.state, kTicked);
    // Changing the extension rewrites every item's output name in place.
    c.RefreshOutputNames(".mkv");
    EXPECT_EQ(c.Items()[2].outputName, "Title_03.mkv");
    c.Clear();
    EXPECT_TRUE(c.Items().empty());
    EXPECT_TRUE(c.AudioList().empty());
    EXPECT_EQ(c.ChosenAudio(), 0xBD80) << "clearing keeps the chosen streams";
    // After Clear there are no items, so TickAll has nothing to change and the root keeps the
    // ticked state it had before.
    c.TickAll(false);
    EXPECT_EQ(c.RootState(), kTicked) << "after a clear, tick all does nothing";
}

// "Main feature only": a rebuild ticks the main feature's item alone; the root shows a partial
// mark unless that item is the only one. Off, or without a listed main feature, every listed
// title is ticked as usual.
TEST(TitleCatalogue, MainFeatureOnlyTicksThatTitleAlone) {
    // The state lists hold raw values, 3 for ticked as the off case shows, 1 for unticked and 2
    // for the root's partial mark; main is a disc title index, so with title 0 unlisted, main 2 is
    // the second listed item.
    struct Case {
        const char* what;
        bool on;
        int main;  // 0-based title marked as the main feature, -1 for none
        std::vector<double> ms;
        std::vector<int> states;
        int root;
    } cases[] = {
        {"off", false, 1, {4000, 24000, 24000, 5000}, {3, 3, 3, 3}, kTicked},
        {"on, extras around the film", true, 1, {4000, 24000, 24000, 5000}, {1, 3, 1, 1}, 2},
        {"on, after a short unlisted title", true, 2, {2000, 4000, 9000}, {1, 3}, 2},
        {"on, the only listed title", true, 1, {2000, 9000}, {3}, kTicked},
        {"on, no title marked", true, -1, {4000, 9000}, {3, 3}, kTicked},
        {"on, the mark on an unlisted title", true, 0, {2000, 4000}, {3}, kTicked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = Described(c.ms);
        if (c.main >= 0) info->titles[c.main].mainFeature = 1;
        TitleCatalogue cat;
        cat.SetMainFeatureOnly(c.on);
        cat.RebuildFrom(*info, ".mp4");
        std::vector<int> states;
        for (const auto& item : cat.Items())
            states.push_back(item.state);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(cat.RootState(), c.root);
        EXPECT_EQ(cat.Selected(), 0) << "the selection stays on the first item";
    }
}

// On the authored extras disc the library marks title 2 (the film) as the main feature; title 3
// plays the same cells and is not ticked with it.
TEST(TitleCatalogue, MainFeatureOnlyOnTheExtrasDisc) {
    const std::string discs = DiscsDir();
    // Without the manifest the test is skipped, not failed.
    if (!std::filesystem::exists(discs + "/MANIFEST.json"))
        GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR";
    TitleCatalogue c;
    c.SetMainFeatureOnly(true);
    ASSERT_TRUE(c.Load(discs + "/extras", ".mp4"));
    std::vector<std::pair<std::string, int>> marks;
    for (const auto& item : c.Items())
        marks.emplace_back(item.text, item.state);
    EXPECT_EQ(marks, (std::vector<std::pair<std::string, int>>{{"Title_01", kUnticked},
                                                               {"Title_02", kTicked},
                                                               {"Title_03", kUnticked},
                                                               {"Title_04", kUnticked}}));
    // Rebuild lists the disc already loaded again, now with every title ticked.
    c.SetMainFeatureOnly(false);
    c.Rebuild(".mp4");
    for (const auto& item : c.Items())
        EXPECT_EQ(item.state, kTicked) << item.text;
}

TEST(TitleCatalogue, LoadsADiscAndForgetsItWhenTheNextOneFails) {
    const std::string discs = DiscsDir();
    if (!std::filesystem::exists(discs + "/MANIFEST.json"))
        GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR";
    TitleCatalogue c;
    ASSERT_TRUE(c.Load(discs + "/multi", ".mp4"));
    // Handle() is non-zero while a disc is open; it goes back to 0 when the disc is closed, as
    // checked after the failed Open below.
    EXPECT_NE(c.Handle(), 0);
    std::vector<std::string> texts;
    for (const auto& item : c.Items())
        texts.push_back(item.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Title_01", "Title_03", "Title_04"}));
    EXPECT_EQ(c.Items()[1].originalLength, "00:00:12");
    EXPECT_EQ(c.AudioList(), (std::vector<TrackItem>{{"English(AC3 2ch)", 0xBD80}}));

    // A folder without VIDEO_TS fails to open, yet the disc loaded before is closed anyway, and
    // unlike Clear every piece of disc state resets, the chosen streams included.
    EXPECT_FALSE(c.Open(discs + "/damaged/no-video-ts"));
    EXPECT_EQ(c.Handle(), 0) << "the previous disc was closed first";
    EXPECT_TRUE(c.Items().empty()) << "no title of a closed disc stays listed";
    EXPECT_FALSE(c.HasTree());
    EXPECT_TRUE(c.AudioList().empty());
    EXPECT_TRUE(c.SubtitleList().empty());
    EXPECT_EQ(c.ChosenAudio(), 0) << "the chosen streams reset with the lists";
    EXPECT_EQ(c.ChosenSubtitle(), 0);
    EXPECT_FALSE(c.Click(1));

    // Loading another disc works normally after the failed Open.
    ASSERT_TRUE(c.Load(discs + "/pal", ".mp4"));
    ASSERT_EQ(c.Items().size(), 1u);
    EXPECT_EQ(c.AudioList().size(), 3u);
    // The pal disc lists its three audio tracks and its two subtitles in disc order, each with its
    // language name.
    EXPECT_EQ(c.SubtitleList(), (std::vector<TrackItem>{{"English", 0xBD20}, {"Spanish", 0xBD21}}));
}

// A title part of which lies beyond the disc's files is listed with a note saying how much of
// it can be read; a whole one has none.
TEST(TitleCatalogue, DamagedTitlesSayHowMuchCanBeRead) {
    const std::string discs = DiscsDir();
    if (!std::filesystem::exists(discs + "/MANIFEST.json"))
        GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR";
    const struct {
        const char* disc;
        const char* note;  // the note's start; "" for none
    } cases[] = {
        {"ntsc", ""},
        {"damaged/cut-vob", "Damaged: only 00:00:10 of 00:00:20 can be read"},
        {"damaged/half.iso", "Damaged: only 00:00:09 of 00:00:20 can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        TitleCatalogue cat;
        ASSERT_TRUE(cat.Load(discs + "/" + c.disc, ".mp4"));
        ASSERT_EQ(cat.Items().size(), 1u);
        // Only the note's start is compared, so text after it may change; the second check makes
        // sure an undamaged disc has no note at all.
        EXPECT_EQ(cat.Items()[0].note.substr(0, std::strlen(c.note)), c.note);
        EXPECT_EQ(cat.Items()[0].note.empty(), *c.note == 0);
    }
}

// The track lists start on the first track in the preferred language, else on the first; the
// preference follows every refill (a load, a click on another title).
TEST(TitleCatalogue, ListsStartOnThePreferredLanguage) {
    struct Case {
        const char* name;
        std::vector<const char*> langs;  // of the title's tracks
        std::string preferred;
        int chosen;
    } cases[] = {
        {"no preference", {"en", "fr", "de"}, "", 0},
        {"second track", {"en", "fr", "de"}, "fr", 1},
        {"first of two in that language", {"en", "de", "de"}, "de", 1},
        {"language not on the disc", {"en", "fr"}, "es", 0},
        {"damaged stored value", {"en", "fr"}, "F", 0},
        {"track without a language", {"", "fr"}, "fr", 1},
        {"no tracks", {}, "fr", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty string stands for a track without a language, code 0.
        const auto langCode = [](const char* two) { return *two ? Lang(two) : 0; };
        std::vector<int32_t> codes;
        for (const char* l : c.langs)
            codes.push_back(langCode(l));
        // PreferredTrack returns the index of the first track whose code matches the preference, 0
        // when none matches or the preference is not two letters, and -1 when there are no tracks.
        EXPECT_EQ(PreferredTrack(codes.data(), int(codes.size()), c.preferred), c.chosen);

        auto info = Described({60000, 60000});
        // Both titles get the same tracks, so the click on title 1 below refills the lists with
        // the same preferred index.
        for (MyDVDTitleInfo* t : {&info->titles[0], &info->titles[1]}) {
            t->audioCount = t->subpictureCount = int32_t(c.langs.size());
            for (size_t i = 0; i < c.langs.size(); ++i) {
                t->audioIds[i] = 0xBD80 + int32_t(i);
                t->audioLangs[i] = langCode(c.langs[i]);
                t->subpictureIds[i] = 0xBD20 + int32_t(i);
                t->subpictureLangs[i] = langCode(c.langs[i]);
            }
        }
        TitleCatalogue cat;
        cat.SetPreferredLanguages(c.preferred, c.preferred);
        cat.RebuildFrom(*info, ".mp4");
        EXPECT_EQ(cat.ChosenAudioIndex(), c.chosen);
        EXPECT_EQ(cat.ChosenSubtitleIndex(), c.chosen);
        if (c.chosen >= 0) {
            EXPECT_EQ(cat.ChosenAudio(), 0xBD80 + c.chosen);
            EXPECT_EQ(cat.ChosenSubtitle(), 0xBD20 + c.chosen);
            // The user's pick stands until the lists are filled again.
            cat.ChooseAudio(int(c.langs.size()) - 1);
            EXPECT_EQ(cat.ChosenAudioIndex(), int(c.langs.size()) - 1);
            ASSERT_TRUE(cat.Click(1));
            EXPECT_EQ(cat.ChosenAudioIndex(), c.chosen);
        }
    }
    // KnownLanguages pairs codes with names, sorted by name, and must include French under fr.
    const auto all = KnownLanguages();
    ASSERT_GT(all.size(), 100u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; }));
    EXPECT_NE(
        std::find(all.begin(), all.end(), std::make_pair(std::string("fr"), std::string("French"))),
        all.end());
}

// Looking up what a conversion is made with: the profile by id or name against the shipped
// Format.xml, the audio track and subtitle by stream id or language in described titles, and
// the checks of the output folder and files.
#include "convert/conversionchoices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "profiles/formatxml.h"

using namespace zv::convert;
namespace fs = std::filesystem;

namespace {

// Loads the shipped Format.xml once, on first call, into a catalogue on the heap that lives until
// the process ends, so every test shares one parse; a failed load is recorded by EXPECT_TRUE but
// the catalogue is still returned, empty or partly filled.
const ProfileCatalogue& Profiles() {
    static const ProfileCatalogue* catalogue = [] {
        auto* c = new ProfileCatalogue;
        const bool loaded = LoadFormatXml(ZV_FORMAT_XML, *c);
        EXPECT_TRUE(loaded);
        return c;
    }();
    return *catalogue;
}

// Packs a two-letter code the way the title info stores languages, first letter in the high byte:
// "en" gives 0x65 << 8 | 0x6e = 0x656e, and "**" gives the 0x2a2a used further down.
int32_t Lang(const char* two) {
    return int32_t(uint8_t(two[0])) << 8 | uint8_t(two[1]);
}

// Title 1: English AC-3 0xbd80, French LPCM 0xbda0, German MPEG 0xc000; subtitles en 0xbd20,
// es 0xbd21. Title 2: Italian AC-3 0xbd81, subtitle fr 0xbd22. Title 3: no stream at all.
std::unique_ptr<MyDVDInfo> Disc() {
    // Zeroing the whole struct leaves every count, id, format and channel field at 0 unless set
    // below, so title 3 (index 2) ends with no audio and no subtitle, and title 2's audio format
    // stays 0.
    auto info = std::make_unique<MyDVDInfo>();
    std::memset(info.get(), 0, sizeof *info);
    // Both counts are 3 so that indices 0..2 are valid titles.
    info->titleCount = 3;
    info->titleCountOnDisc = 3;
    // Each title gets 30 s and one chapter, so no lookup below is skipped for an empty or
    // chapterless title.
    for (int i = 0; i < 3; ++i) {
        info->titles[i].durationMs = 30000;
        info->titles[i].chapterCount = 1;
    }
    MyDVDTitleInfo& a = info->titles[0];
    a.audioCount = 3;
    // Ids carry the private-stream byte 0xbd in the high byte for AC-3 and LPCM; the lookups below
    // also accept the low byte alone, e.g. "0xa0" or "160" for 0xbda0.
    const int32_t ids[] = {0xbd80, 0xbda0, 0xc000};
    const char* langs[] = {"en", "fr", "de"};
    const int formats[] = {MYDVD_AUDIO_AC3, MYDVD_AUDIO_LPCM, MYDVD_AUDIO_MPEG1};
    for (int i = 0; i < 3; ++i) {
        a.audioIds[i] = ids[i];
        a.audioLangs[i] = Lang(langs[i]);
        a.audioFormats[i] = formats[i];
        a.audioChannels[i] = 2;
    }
    a.subpictureCount = 2;
    a.subpictureIds[0] = 0xbd20;
    a.subpictureLangs[0] = Lang("en");
    a.subpictureIds[1] = 0xbd21;
    a.subpictureLangs[1] = Lang("es");
    // Title 2's only track and subtitle use ids absent from title 1, so a selector that finds them
    // proves the lookup went past the first item's title.
    MyDVDTitleInfo& b = info->titles[1];
    b.audioCount = 1;
    b.audioIds[0] = 0xbd81;
    b.audioLangs[0] = Lang("it");
    b.audioChannels[0] = 6;
    b.subpictureCount = 1;
    b.subpictureIds[0] = 0xbd22;
    b.subpictureLangs[0] = Lang("fr");
    return info;
}

// Titles are zero-based indices into info->titles, while messages number them from 1: Items({2})
// is reported as "title 3".
std::vector<TitleEntry> Items(std::initializer_list<int> titles) {
    std::vector<TitleEntry> items;
    for (int t : titles) {
        TitleEntry e;
        e.title = t;
        items.push_back(e);
    }
    return items;
}

}  // namespace

TEST(ProfileLookup, ByIdAndByName) {
    // inError is a substring searched for in the error; unknown tells an id or name that matched
    // nothing (true) from one that matched several (false, as for "iPod").
    struct Case {
        const char* text;
        int id;  // -1: not found
        const char* inError;
        bool unknown;
    } cases[] = {
        {"0", 0, "", false},
        {"5", 5, "", false},
        {" 106 ", 106, "", false},
        {"", 5, "", false},  // the default profile
        {"107", -1, "unknown profile id 107 (ids 0..106)", true},
        {"-1", -1, "unknown profile id", true},
        {"0x5", -1, "unknown profile \"0x5\"", true},  // ids are decimal
        {"H.264/MPEG-4 AVC Video", 5, "", false},
        {"h.264/mpeg-4 avc video", 5, "", false},
        {"MKV-Audio-Video Format", 11, "", false},
        {"mkv", 11, "", false},                 // a part of one name only
        {"WAV-Waveform Audio", 19, "", false},  // the first of two with this name
        {"iPod", -1, "\"iPod\" is ambiguous; give the id of one of:\n  ", false},
        {"no such thing", -1, "unknown profile \"no such thing\"", true},
    };
    // Each case looks the text up in the one shared catalogue; ids are decimal only, surrounding
    // spaces are dropped, and names match case-insensitively or by a part of exactly one name.
    for (const Case& c : cases) {
        const ProfileMatch m = FindProfile(Profiles(), c.text);
        // A miss must return no profile, an error holding the expected words, and the expected
        // unknown flag.
        if (c.id < 0) {
            EXPECT_FALSE(m.profile) << c.text;
            EXPECT_NE(m.error.find(c.inError), std::string::npos) << c.text << ": " << m.error;
            EXPECT_EQ(m.unknown, c.unknown) << c.text;
        } else {
            // ASSERT stops the whole test at the first text that finds no profile, since
            // dereferencing m.profile would fail.
            ASSERT_TRUE(m.profile) << c.text << ": " << m.error;
            EXPECT_EQ(m.profile->profileId, c.id) << c.text;
        }
    }
}

// Even an id that exists in Format.xml ("5") finds nothing in an empty catalogue, and the error
// names Format.xml rather than the id.
TEST(ProfileLookup, AnEmptyCatalogueSaysSo) {
    const ProfileCatalogue empty;
    const ProfileMatch m = FindProfile(empty, "5");
    EXPECT_FALSE(m.profile);
    EXPECT_NE(m.error.find("Format.xml"), std::string::npos) << m.error;
}

// Title 1 only; "48544" is 0xbd * 256 + 0xa0 = 48384 + 160 written in decimal, "0" and "0xbd"
// match no track, and "0x10000" is past any 16-bit id.
TEST(StreamLookup, ByIdOrLanguage) {
    const auto disc = Disc();
    const MyDVDTitleInfo& t = disc->titles[0];
    struct Case {
        bool audio;
        const char* selector;
        int32_t id;  // -1: none
    } cases[] = {
        {true, "0xbda0", 0xbda0},   {true, "0XBDA0", 0xbda0}, {true, "48544", 0xbda0},
        {true, "0xa0", 0xbda0},     {true, "160", 0xbda0},    {true, "0xc000", 0xc000},
        {true, "0xc0", 0xc000},     {true, "0", -1},          {true, "0xbd", -1},
        {true, "fr", 0xbda0},       {true, " FR ", 0xbda0},   {true, "German", 0xc000},
        {true, "deutsch", -1},      {true, "0x10000", -1},    {true, "", -1},
        {false, "0xbd21", 0xbd21},  {false, "0x21", 0xbd21},  {false, "es", 0xbd21},
        {false, "Spanish", 0xbd21}, {false, "0xbda0", -1},    {false, "fr", -1},
    };
    for (const Case& c : cases) {
        // An empty optional means no match, shown as -1 by value_or; subtitles are searched only
        // among subpicture ids, so "0xbda0" and "fr" find no subtitle in title 1.
        const std::optional<int32_t> id =
            c.audio ? FindAudioTrack(t, c.selector) : FindSubtitle(t, c.selector);
        EXPECT_EQ(id.value_or(-1), c.id) << (c.audio ? "audio " : "subtitle ") << c.selector;
    }
}

// Empty selectors take the first track and subtitle of the first item's title; a named one may
// come from a later item's title, as "it" and "fr" from title 2 in the fifth case.
TEST(StreamLookup, ChoiceOverTheItems) {
    const auto disc = Disc();
    struct Case {
        std::vector<TitleEntry> items;
        const char* audio;
        const char* subtitle;
        int32_t audioId, subtitleId;
        bool shown;
        const char* inError;  // "": no error
        bool audioError;
    } cases[] = {
        {Items({0}), "", "", 0xbd80, 0xbd20, true, "", false},
        {Items({1, 0}), "", "", 0xbd81, 0xbd22, true, "", false},  // the first item's title
        {Items({2, 0}), "", "", -1, -1, true, "", false},          // it has no stream
        {Items({1, 0}), "fr", "es", 0xbda0, 0xbd21, true, "", false},
        {Items({0, 1}), "it", "fr", 0xbd81, 0xbd22, true, "", false},
        {Items({0}), "", " None ", 0xbd80, -1, false, "", false},
        {Items({0}), "ja", "", -1, -1, true,
         "no audio track \"ja\" in the titles converted; title 1 has: 0xbd80 en English(AC3 2ch), "
         "0xbda0 fr French(LPCM 2ch), 0xc000 de German(MP3 2ch)",
         true},
        {Items({2}), "", "en", -1, -1, true,
         "no subtitle \"en\" in the titles converted; title 3 has: none", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.audio) + " / " + c.subtitle);
        const StreamChoice s = ChooseStreams(*disc, c.items, c.audio, c.subtitle);
        // A non-empty expected error means only the message and which selector failed (audioError)
        // are checked; continue skips the id checks, whose values are not meaningful then.
        if (*c.inError) {
            EXPECT_EQ(s.error, c.inError);
            EXPECT_EQ(s.audioError, c.audioError);
            continue;
        }
        // ok() must hold for every case without an error; " None " gives no subtitle id and turns
        // subtitlesShown off while still being accepted.
        ASSERT_TRUE(s.ok()) << s.error;
        EXPECT_EQ(s.audioId, c.audioId);
        EXPECT_EQ(s.subtitleId, c.subtitleId);
        EXPECT_EQ(s.subtitlesShown, c.shown);
    }
}

// Each run of the test binary uses its own folder named by the process id; SetUp removes anything
// left from an earlier run with the same id before creating it.
class OutputFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zv-choices-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Owner permissions are added back to the folder before remove_all, so the removal can
        // enter and delete whatever the test left in it.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // Builds a path inside the test folder as a plain string, the form the checks take.
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(OutputFolder, MissingNotAFolderOrUnwritable) {
    // A plain file, for the case where the given folder is a file.
    std::ofstream(dir_ / "file") << "x";
    // Root writes into any ordinary folder whatever its mode; a process's own /proc folder
    // takes no new file from anybody.
    std::string readOnly = "/proc/self";
    // Without root, a folder with only owner read and exec serves as the unwritable one; with
    // root, /proc/self is kept as the comment above explains.
    if (::geteuid() != 0) {
        fs::create_directory(dir_ / "ro");
        fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        readOnly = Path("ro");
    }
    struct Case {
        std::string folder;
        const char* inError;  // "": accepted
    } cases[] = {
        {dir_.string(), ""},
        {"", "no output folder given"},
        {Path("missing"), "\" does not exist"},
        {Path("file"), "\" is not a folder"},
        {readOnly, "\" cannot be written: "},
    };
    for (const Case& c : cases) {
        std::string error;
        // The check returns true only for the empty inError; for that case the searched substring
        // is empty, so only the return value is checked.
        EXPECT_EQ(CheckOutputFolder(c.folder, &error), !*c.inError) << c.folder;
        EXPECT_NE(error.find(c.inError), std::string::npos) << c.folder << ": " << error;
    }
    // rfind with position 0 tests for a name starting with ".zovidado"; after all cases no such
    // file may remain in the folder, including after the accepted one.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().rfind(".zovidado", 0), std::string::npos)
            << "the probe file is removed: " << entry.path();
}

// a.mp4 and b.mp4 are files, d.mp4 a folder, and link.mp4 a symlink to a missing target, which the
// cases below still count as existing.
TEST_F(OutputFolder, ExistingFilesAndFoldersInTheirPlace) {
    std::ofstream(dir_ / "a.mp4") << "keep me";
    std::ofstream(dir_ / "b.mp4") << "keep me";
    fs::create_directory(dir_ / "d.mp4");
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.mp4");
    struct Case {
        std::vector<std::string> paths;
        bool replace;
        std::string error;  // "": accepted
    } cases[] = {
        {{Path("new.mp4")}, false, ""},
        {{Path("a.mp4"), Path("new.mp4")}, true, ""},
        {{Path("new.mp4"), Path("a.mp4")},
         false,
         "will not replace \"" + Path("a.mp4") + "\" (it exists already)"},
        {{Path("a.mp4"), Path("b.mp4"), Path("link.mp4")},
         false,
         "will not replace \"" + Path("a.mp4") + "\", \"" + Path("b.mp4") + "\", \"" +
             Path("link.mp4") + "\" (they exist already)"},
        {{Path("a.mp4"), Path("d.mp4")}, true, "\"" + Path("d.mp4") + "\" is a folder"},
    };
    // Without replace, every existing path is listed in the order given, with "it exists" for one
    // and "they exist" for several; with replace, files pass but a folder is still refused.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckOutputFiles(c.paths, c.replace, &error), c.error.empty()) << c.paths[0];
        EXPECT_EQ(error, c.error);
    }
    // The checks must leave the existing files as they were.
    std::ifstream in(dir_ / "a.mp4");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

// ---- Sound kept as the disc has it ------------------------------------------------------------

// Which container holds which coding as the disc has it, and the sentence for those that do not.
TEST(AudioCopyRule, ContainersThatHoldEachCoding) {
    // The two endings a refusal takes: coded frames (AC-3, DTS, MPEG) name four containers, LPCM
    // names three.
    const std::string frames = " audio as it is; choose MKV, MP4, MOV or MPG";
    const std::string pcm = " audio as it is; choose MKV, MOV or WAV";
    struct Case {
        const char* ext;
        int32_t format;
        std::string refusal;  // "": held
    } cases[] = {
        {".mkv", MYDVD_AUDIO_AC3, ""},
        {".MP4", MYDVD_AUDIO_AC3, ""},
        {"m4v", MYDVD_AUDIO_AC3, ""},
        {".mov", MYDVD_AUDIO_AC3, ""},
        {".mpg", MYDVD_AUDIO_AC3, ""},
        {".vob", MYDVD_AUDIO_AC3, ""},
        {".avi", MYDVD_AUDIO_AC3, "AVI cannot hold AC-3" + frames},
        {".3gp", MYDVD_AUDIO_AC3, "3GP cannot hold AC-3" + frames},
        {".ac3", MYDVD_AUDIO_AC3, "AC3 cannot hold AC-3" + frames},
        {".mkv", MYDVD_AUDIO_DTS, ""},
        {".mp4", MYDVD_AUDIO_DTS, ""},
        {".mpg", MYDVD_AUDIO_DTS, ""},
        // The iPod's MP4 has no entry for DTS or MPEG audio.
        {".m4v", MYDVD_AUDIO_DTS, "M4V cannot hold DTS" + frames},
        {".wmv", MYDVD_AUDIO_DTS, "WMV cannot hold DTS" + frames},
        {".mov", MYDVD_AUDIO_MPEG1, ""},
        {".m4v", MYDVD_AUDIO_MPEG2, "M4V cannot hold MPEG" + frames},
        {".flv", MYDVD_AUDIO_MPEG1, "FLV cannot hold MPEG" + frames},
        {".mkv", MYDVD_AUDIO_LPCM, ""},
        {".mov", MYDVD_AUDIO_LPCM, ""},
        {".wav", MYDVD_AUDIO_LPCM, ""},
        {".mp4", MYDVD_AUDIO_LPCM, "MP4 cannot hold LPCM" + pcm},
        {".mpg", MYDVD_AUDIO_LPCM, "MPG cannot hold LPCM" + pcm},
        {".aiff", MYDVD_AUDIO_LPCM, "AIFF cannot hold LPCM" + pcm},
        {".wav", MYDVD_AUDIO_AC3, "WAV cannot hold AC-3" + frames},
        {".mkv", MYDVD_AUDIO_UNKNOWN, "a track of an unknown coding cannot be kept as it is"},
    };
    // Extensions are matched with or without the dot and in any case (".MP4", "m4v"), and the
    // refusal names the container by its extension in capitals.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.format));
        EXPECT_EQ(AudioCopyRefusal(c.ext, c.format), c.refusal);
        // CanCopyAudio must agree with the refusal: true exactly when the refusal is empty.
        EXPECT_EQ(CanCopyAudio(c.ext, c.format), c.refusal.empty());
    }
}

// A run's items against the rule: the chosen track in every title that has sound, its coding in
// the container, one kind of sound in a merged file.
TEST(AudioCopyRule, RunsAreCheckedItemByItem) {
    // A fresh copy of the disc, changed below for this test only.
    auto disc = Disc();
    // Title 2 gets a 6-channel AC-3 track under the id of title 1's stereo one.
    disc->titles[1].audioIds[0] = 0xbd80;
    disc->titles[1].audioChannels[0] = 5;
    // hasAudio is the only field set; silent, value-initialised, has it 0 and is refused with "the
    // profile has no sound to keep".
    EncodingParams sound{};
    sound.hasAudio = 1;
    EncodingParams silent{};
    struct Case {
        const char* name;
        std::vector<int> titles;
        int32_t audio;
        const EncodingParams* encoding;
        const char* ext;
        bool merge;
        std::string error;  // "": accepted
    } cases[] = {
        {"ac3 in mkv", {0}, 0xbd80, &sound, ".mkv", false, ""},
        {"no sound in the profile",
         {0},
         0xbd80,
         &silent,
         ".mkv",
         false,
         "the profile has no sound to keep"},
        {"lpcm in mp4",
         {0},
         0xbda0,
         &sound,
         ".mp4",
         false,
         "MP4 cannot hold LPCM audio as it is; choose MKV, MOV or WAV"},
        {"a title without sound", {0, 2}, 0xbd80, &sound, ".mp4", false, ""},
        {"a title without the track",
         {0, 1},
         0xbda0,
         &sound,
         ".mkv",
         false,
         "title 2 has no audio track 0xbda0 to keep; it has: 0xbd80 it Italian(AC3 6ch)"},
        {"separate files of two kinds", {0, 1}, 0xbd80, &sound, ".mkv", false, ""},
        {"one merged file of two kinds",
         {0, 1},
         0xbd80,
         &sound,
         ".mkv",
         true,
         "one merged file keeps one kind of sound, but title 2's track is AC-3 6 ch and title "
         "1's is AC-3 3 ch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TitleEntry> items;
        for (int t : c.titles) {
            TitleEntry e;
            e.title = t;
            items.push_back(e);
        }
        // The check returns the refusal text, or "" when the run is accepted; a title with no
        // audio at all (index 2) is accepted, one lacking the chosen id is refused with its own
        // tracks listed, and differing tracks are refused only when merged.
        EXPECT_EQ(CheckAudioCopy(*disc, items, c.audio, *c.encoding, c.ext, c.merge), c.error);
    }
}

namespace {

// Fetches a profile by id from the shared catalogue; a missing id is recorded as a failure and p
// comes back as default-constructed.
ProfileSettings ProfileById(int id) {
    ProfileSettings p;
    EXPECT_TRUE(Profiles().Find(id, p)) << id;
    return p;
}

// A zeroed title with only the video format and stored picture size set; in the cases below format
// 1 gives 25000 and format 0 gives 29970.
MyDVDTitleInfo Title(int32_t videoFormat, int32_t w, int32_t h) {
    MyDVDTitleInfo t;
    std::memset(&t, 0, sizeof t);
    t.videoFormat = videoFormat;
    t.pictureWidth = w;
    t.pictureHeight = h;
    return t;
}

}  // namespace

// "Same as source" takes the title's rate (four fifths of it for detelecined film) and its
// stored size; numbers chosen by the user stay as they are.
TEST(SourceChoices, TakeTheTitlesRateAndSize) {
    // Rates are in thousandths of a frame per second; 0 in the profile's rate, width or height
    // means "same as source", and detelecined film takes four fifths of the rate: 29970 * 4 / 5 =
    // 23976.
    const struct {
        const char* name;
        int32_t frameRate, width, height;  // as the profile has them (0: the source's)
        MyDVDTitleInfo title;
        bool detelecined;
        int32_t wantRate, wantWidth, wantHeight;
    } cases[] = {
        {"PAL", 0, 0, 0, Title(1, 720, 576), false, 25000, 720, 576},
        {"NTSC", 0, 0, 0, Title(0, 720, 480), false, 29970, 720, 480},
        {"NTSC film", 0, 0, 0, Title(0, 720, 480), true, 23976, 720, 480},
        {"half D1", 0, 0, 0, Title(0, 352, 480), false, 29970, 352, 480},
        {"no size stated", 0, 0, 0, Title(1, 0, 0), false, 25000, 720, 576},
        {"rate alone", 0, 640, 480, Title(1, 720, 576), false, 25000, 640, 480},
        {"size alone", 23976, 0, 0, Title(1, 720, 576), true, 23976, 720, 576},
        {"numbers", 29970, 320, 240, Title(1, 720, 576), true, 29970, 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncodingParams e;
        e.hasVideo = 1;
        e.frameRate = c.frameRate;
        e.width = c.width;
        e.height = c.height;
        // Only zero fields are filled from the title; a title stating no size (0 x 0) gets 720 x
        // 576 in the PAL case, and a rate or size the profile gives is left alone.
        const EncodingParams r = ResolveSourceChoices(e, c.title, c.detelecined);
        EXPECT_EQ(r.frameRate, c.wantRate);
        EXPECT_EQ(r.width, c.wantWidth);
        EXPECT_EQ(r.height, c.wantHeight);
        // After resolving, neither the rate nor the size may still say "same as source".
        EXPECT_FALSE(KeepsSourceRate(r) || KeepsSourceSize(r));
    }
    // Without a picture nothing is filled in.
    EncodingParams sound;
    sound.hasAudio = 1;
    const EncodingParams r = ResolveSourceChoices(sound, Title(1, 720, 576), false);
    EXPECT_EQ(r.frameRate, 0);
    EXPECT_EQ(r.width, 0);
}

// Which of the run's choices the window offers for a profile, and what the run then uses.
TEST(RunChoicesForProfiles, FollowTheContainer) {
    // The five availability flags are in the order of the comment below: chapters, deinterlace,
    // kept sound, every sound track, subtitle streams.
    const struct {
        int id;
        const char* name;
        ChoiceAvailability can;
    } cases[] = {
        // chapters, deinterlace, kept sound, every sound track, subtitle streams
        {5, "MP4", {true, true, true, true, true}},
        {6, "MOV", {true, true, true, true, false}},
        {11, "MKV", {true, true, true, true, true}},
        {1, "AVI", {false, true, false, false, false}},
        {0, "ASF", {false, true, false, false, false}},
        {9, "MPEG-2 .mpg", {false, true, true, false, false}},
        {3, "DVD .vob", {false, true, true, false, false}},
        {55, "3GP", {false, true, false, false, false}},
        {66, "FLV", {false, true, false, false, false}},
        {17, "MP3", {false, false, false, false, false}},
        {15, "M4A", {true, false, false, false, false}},
        {19, "WAV", {false, false, true, false, false}},
        {13, "AC3", {false, false, false, false, false}},
    };
    // Every choice turned on, deinterlace as mode 1, in the same order as the availability flags;
    // UsableChoices must then leave on exactly what the profile's container allows.
    const RunChoices all{true, 1, true, true, true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileSettings p = ProfileById(c.id);
        EXPECT_EQ(AvailableChoices(p), c.can);
        const RunChoices used = UsableChoices(all, p);
        EXPECT_EQ(used.chapters, c.can.chapters);
        // Deinterlace is a number, not a flag: an available one keeps the chosen 1, an unavailable
        // one becomes 0.
        EXPECT_EQ(used.deinterlace, c.can.deinterlace ? 1 : 0);
        EXPECT_EQ(used.audioCopy, c.can.audioCopy);
        EXPECT_EQ(used.allAudio, c.can.allAudio);
        EXPECT_EQ(used.subtitleTracks, c.can.subtitleTracks);
        // What the user turned off stays off.
        EXPECT_EQ(UsableChoices(RunChoices{false, 0, false, false, false}, p),
                  (RunChoices{false, 0, false, false, false}));
    }
}

// "all" and comma lists of tracks: the first item's title in its order, or each entry from the
// first title that has it, each track once, with the three-letter code its stream is named by.
TEST(TrackLists, ChosenInOrderWithTheirLanguages) {
    // Each expected track is its id and the three-letter code its stream is named by.
    const auto disc = Disc();
    using Tracks = std::vector<std::pair<int32_t, std::string>>;
    struct Case {
        std::vector<TitleEntry> items;
        const char* selector;
        Tracks tracks;
        const char* error;  // "": none
    } cases[] = {
        {Items({0}), "all", {{0xbd80, "eng"}, {0xbda0, "fre"}, {0xc000, "ger"}}, ""},
        {Items({0}), " ALL ", {{0xbd80, "eng"}, {0xbda0, "fre"}, {0xc000, "ger"}}, ""},
        {Items({1, 0}), "all", {{0xbd81, "ita"}}, ""},  // the first item's title alone
        {Items({2}), "all", {}, ""},                    // a title without sound
        {Items({0}), "de, 0x80", {{0xc000, "ger"}, {0xbd80, "eng"}}, ""},
        {Items({0}), "en,English,0xbd80", {{0xbd80, "eng"}}, ""},  // one track named thrice
        {Items({0, 1}), "fr,it", {{0xbda0, "fre"}, {0xbd81, "ita"}}, ""},
        {Items({0}), "en,,fr", {}, "an empty entry in the track list \"en,,fr\""},
        {Items({0}),
         "en,ja",
         {},
         "no audio track \"ja\" in the titles converted; title 1 has: 0xbd80 en English(AC3 "
         "2ch), 0xbda0 fr French(LPCM 2ch), 0xc000 de German(MP3 2ch)"},
    };
    // "all" (case and spaces ignored) takes every track of the first item's title in its order; a
    // comma list looks each entry up from the first title that has it, keeps a track once even
    // when named thrice, and fails on an empty or unknown entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // Every selector here counts as a list, even the failing "en,,fr" and "en,ja".
        EXPECT_TRUE(IsTrackList(c.selector));
        const AudioTrackList list = ChooseAudioTracks(*disc, c.items, c.selector);
        EXPECT_EQ(list.error, c.error);
        Tracks got;
        for (const AudioTrackChoice& t : list.tracks)
            got.emplace_back(t.id, t.language);
        EXPECT_EQ(got, c.tracks);
    }
    // A single selector, and an empty one, are not lists and go through the one-track lookup
    // instead.
    for (const char* one : {"", "en", "0xbd80", "French"})
        EXPECT_FALSE(IsTrackList(one)) << one;
}

// The codes a file names its streams by: the bibliographic form where ISO 639-2 has one.
TEST(TrackLists, StreamLanguageCodes) {
    // Two-letter codes map to the bibliographic three-letter ones (fre, ger, chi, dut), and case
    // is ignored ("EN" gives "eng").
    const struct {
        const char* two;
        const char* three;
    } cases[] = {{"en", "eng"}, {"fr", "fre"}, {"de", "ger"}, {"es", "spa"},
                 {"zh", "chi"}, {"nl", "dut"}, {"ja", "jpn"}, {"EN", "eng"}};
    for (const auto& c : cases)
        EXPECT_EQ(StreamLanguage(Lang(c.two)), c.three) << c.two;
    // A zero code, one with no such language, or one that is not letters all give an empty name.
    EXPECT_EQ(StreamLanguage(0), "");
    EXPECT_EQ(StreamLanguage(Lang("qq")), "");  // no such language
    EXPECT_EQ(StreamLanguage(0x2a2a), "");      // "**": no letters
}

// Which containers hold several audio or subtitle streams.
TEST(SeveralStreamsRule, ContainersThatHoldThem) {
    // MKV, MP4 and MOV take several audio streams, but only MKV and MP4 several subtitle streams,
    // so MOV's refusal differs by kind.
    const struct {
        const char* ext;
        StreamKind kind;
        const char* refusal;  // "": held
    } cases[] = {
        {".mkv", StreamKind::audio, ""},
        {"mp4", StreamKind::audio, ""},
        {".MOV", StreamKind::audio, ""},
        {".avi", StreamKind::audio,
         "AVI holds one audio stream; choose MKV, MP4 or MOV for several"},
        {".mpg", StreamKind::audio,
         "MPG holds one audio stream; choose MKV, MP4 or MOV for several"},
        {".wmv", StreamKind::audio,
         "WMV holds one audio stream; choose MKV, MP4 or MOV for several"},
        {".mp3", StreamKind::audio,
         "MP3 holds one audio stream; choose MKV, MP4 or MOV for several"},
        {"", StreamKind::audio,
         "a file without extension holds one audio stream; choose MKV, MP4 or MOV for several"},
        {".mkv", StreamKind::subtitle, ""},
        {".mp4", StreamKind::subtitle, ""},
        {".mov", StreamKind::subtitle,
         "MOV holds one subtitle stream; choose MKV or MP4 for several"},
        {".avi", StreamKind::subtitle,
         "AVI holds one subtitle stream; choose MKV or MP4 for several"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SeveralStreamsRefusal(c.ext, c.kind), c.refusal) << c.ext;
        // HoldsSeveralStreams must be true exactly when the refusal is empty; a missing extension
        // is named "a file without extension".
        EXPECT_EQ(HoldsSeveralStreams(c.ext, c.kind), !*c.refusal) << c.ext;
    }
}

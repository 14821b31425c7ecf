// Working out a conversion from the options, a disc description and the shipped profiles:
// profile changes, titles, trims, streams, output names, and the output checks (the lookups
// themselves are the engine's, tested with it).
#include "cli/convertplan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "profiles/formatxml.h"

using namespace zv::cli;
namespace fs = std::filesystem;

namespace {

// Packs a two-letter code into one int32, with the first letter in the high byte. For example,
// "en" becomes 0x65 << 8 | 0x6e = 0x656e.
int32_t Lang(const char* two) {
    return int32_t(uint8_t(two[0])) << 8 | uint8_t(two[1]);
}

// The profile catalogue is loaded from the source tree's Format.xml once, on the first call, and
// kept for the rest of the run. If the load fails, the EXPECT reports it in whichever test happens
// to call this first.
const ProfileCatalogue& Profiles() {
    static const ProfileCatalogue* catalogue = [] {
        auto* c = new ProfileCatalogue;
        const bool loaded = LoadFormatXml(fs::path(ZV_SOURCE_DATA) / "Format.xml", *c);
        EXPECT_TRUE(loaded);
        return c;
    }();
    return *catalogue;
}

// Titles of the given lengths (ms). Title 1 has English AC-3 (0xbd80) and French LPCM (0xbda0)
// and subtitles en (0xbd20), es (0xbd21); the others English AC-3 alone and no subtitle.
std::unique_ptr<MyDVDInfo> Disc(const std::vector<double>& ms) {
    auto info = std::make_unique<MyDVDInfo>();
    // The description is zeroed first, so every field not set below reads as 0. That includes the
    // first track's audioFormats, mainFeature and duplicateOf, and the subpicture counts of every
    // title after the first.
    std::memset(info.get(), 0, sizeof *info);
    info->titleCount = int32_t(ms.size());
    info->titleCountOnDisc = info->titleCount;
    for (size_t i = 0; i < ms.size(); ++i) {
        MyDVDTitleInfo& t = info->titles[i];
        t.durationMs = ms[i];
        t.chapterCount = 1;
        t.chapterSectors[0] = 100;
        t.audioCount = 1;
        t.audioIds[0] = 0xbd80;
        t.audioLangs[0] = Lang("en");
        t.audioChannels[0] = 1;
    }
    // Only the first title (index 0) gets the second audio track and the two subtitles. Tests that
    // list only other titles therefore see a single English track and no subtitle.
    MyDVDTitleInfo& t = info->titles[0];
    t.audioCount = 2;
    t.audioIds[1] = 0xbda0;
    t.audioLangs[1] = Lang("fr");
    t.audioFormats[1] = MYDVD_AUDIO_LPCM;
    t.subpictureCount = 2;
    t.subpictureIds[0] = 0xbd20;
    t.subpictureLangs[0] = Lang("en");
    t.subpictureIds[1] = 0xbd21;
    t.subpictureLangs[1] = Lang("es");
    return info;
}

// "disc" is put in front as the PATH that ParseConvertArgs requires. Parse errors are reported,
// but MakePlan still runs on whatever options were read.
PlanResult Plan(std::vector<std::string> args, const MyDVDInfo& disc) {
    args.insert(args.begin(), "disc");
    const ParsedConvertArgs parsed = ParseConvertArgs(args);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return MakePlan(parsed.options, disc, Profiles());
}

}  // namespace

// A change may name either an offered label or its value. Here "2000 kbps" resolves to 2000000,
// "192k" to 192000, "Mono" to 1 channel and "MP3" to the libmp3lame codec name.
TEST(ProfileChanges, ValuesAndLabelsOfTheProfilesLists) {
    ProfileSettings p = *zv::convert::FindProfile(Profiles(), "5").profile;
    ProfileChanges c;
    c.width = 720;
    c.height = 480;
    c.videoBitRate = "2000 kbps";  // a label
    c.frameRate = "25000";         // a value
    c.audioBitRate = "192k";
    c.sampleRate = "48000";
    c.channels = "Mono";
    c.videoCodec = "mpeg4";
    c.audioCodec = "MP3";
    std::string error;
    ASSERT_TRUE(ApplyProfileChanges(p, c, error)) << error;
    const EncodingParams& e = p.encoding;
    EXPECT_EQ(e.width, 720);
    EXPECT_EQ(e.height, 480);
    EXPECT_EQ(e.videoBitRate, 2000000);
    EXPECT_EQ(e.frameRate, 25000);
    EXPECT_EQ(e.audioBitRate, 192000);
    EXPECT_EQ(e.sampleRate, 48000);
    EXPECT_EQ(e.channels, 1);
    EXPECT_EQ(TextOf(e.videoCodecName), "mpeg4");
    EXPECT_EQ(TextOf(e.audioCodecName), "libmp3lame");
}

TEST(ProfileChanges, ValuesTheProfileDoesNotOfferAreRefused) {
    struct Case {
        const char* profile;
        void (*change)(ProfileChanges&);
        const char* inError;
    } cases[] = {
        {"5", [](ProfileChanges& c) { c.videoBitRate = "1234k"; },
         "--video-bitrate: \"1234k\" is not offered"},
        {"5", [](ProfileChanges& c) { c.frameRate = "50000"; }, "--frame-rate"},
        {"5", [](ProfileChanges& c) { c.videoCodec = "libx265"; }, "--video-codec"},
        {"5", [](ProfileChanges& c) { c.channels = "6"; }, "--channels"},
        {"MP3-MPEG Layer-3 Audio",
         [](ProfileChanges& c) {
             c.width = 720;
             c.height = 480;
         },
         "has no video"},
    };
    // A value the profile does not offer makes ApplyProfileChanges return false with the option
    // named in the error. The memcmp checks that the encoding bytes are untouched afterwards.
    for (const Case& c : cases) {
        ProfileSettings p = *zv::convert::FindProfile(Profiles(), c.profile).profile;
        const ProfileSettings before = p;
        std::string error;
        ProfileChanges changes;
        c.change(changes);
        EXPECT_FALSE(ApplyProfileChanges(p, changes, error)) << c.inError;
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
        EXPECT_EQ(std::memcmp(&p.encoding, &before.encoding, sizeof before.encoding), 0)
            << "a refused change leaves the profile as it was";
    }
}

// "source" keeps the title's rate or size (0 until the run fills it in) where the profile offers
// "Same as source", and is refused with the reason and the offered values where it does not.
TEST(ProfileChanges, SameAsSourceWhereTheProfileOffersIt) {
    const struct {
        const char* profile;
        std::vector<std::string> args;
        const char* inError;  // empty: accepted
    } cases[] = {
        {"11", {"--frame-rate", "source"}, ""},
        {"11", {"--frame-rate", "Same as source"}, ""},
        {"11", {"--size", "source"}, ""},
        {"5", {"--size", "SOURCE", "--frame-rate", "source"}, ""},
        {"33", {"--frame-rate", "source"}, ""},  // iPod: the rate, not the size
        {"33", {"--size", "source"}, "--size source: profile 33 "},
        {"2", {"--frame-rate", "source"}, "--frame-rate source: profile 2 "},
        {"2", {"--size", "source"}, "cannot keep the title's picture size"},
        {"55", {"--frame-rate", "source"}, "it offers 10 fps, 12 fps"},
        {"17", {"--frame-rate", "source"}, "has no video"},
    };
    // For accepted cases, the width or frame rate that was asked to follow the source is stored as
    // 0. KeepsSourceSize and KeepsSourceRate then report it, and every other field keeps the
    // profile's value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + std::string(" ") + c.args.front() + " " + c.args[1]);
        std::vector<std::string> args = {"disc", "-p", c.profile};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ParsedConvertArgs parsed = ParseConvertArgs(args);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        ProfileSettings p = *zv::convert::FindProfile(Profiles(), c.profile).profile;
        const EncodingParams before = p.encoding;
        std::string error;
        const bool ok = ApplyProfileChanges(p, parsed.options.changes, error);
        // An empty inError marks a change that must be accepted.
        if (*c.inError) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.inError), std::string::npos) << error;
            EXPECT_EQ(std::memcmp(&p.encoding, &before, sizeof before), 0);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        const bool size = parsed.options.changes.width.has_value();
        const bool rate = parsed.options.changes.frameRate.has_value();
        EXPECT_EQ(KeepsSourceSize(p.encoding), size);
        EXPECT_EQ(KeepsSourceRate(p.encoding), rate);
        EXPECT_EQ(p.encoding.width, size ? 0 : before.width);
        EXPECT_EQ(p.encoding.frameRate, rate ? 0 : before.frameRate);
    }
}

// Without --titles, only titles of 3000 ms or more are planned, so the 2000 ms title is skipped.
// Items hold zero-based title indexes, while output names are one-based. The 12000.7 ms title gets
// a length of 12000, with the fraction dropped.
TEST(ConvertPlan, ListedTitlesByDefaultWithTheDefaultProfile) {
    const auto disc = Disc({30000, 2000, 12000.7, 3000});
    const PlanResult r = Plan({}, *disc);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(TextOf(r.plan.profile.profileName), L"H.264/MPEG-4 AVC Video");
    ASSERT_EQ(r.plan.items.size(), 3u) << "the 2 s title is not listed";
    EXPECT_EQ(r.plan.items[0].title, 0);
    EXPECT_EQ(r.plan.items[1].title, 2);
    EXPECT_EQ(r.plan.items[1].trimLengthMs, 12000);
    EXPECT_EQ(r.plan.items[2].title, 3) << "3000 ms exactly is listed";
    EXPECT_EQ(r.plan.outputs,
              std::vector<std::string>({"Title_01.mp4", "Title_03.mp4", "Title_04.mp4"}));
    EXPECT_EQ(r.plan.audioId, 0xbd80) << "the first track of the first title";
    EXPECT_EQ(r.plan.subtitleId, 0xbd20);
    EXPECT_TRUE(r.plan.subtitlesShown);
}

// Named titles are converted in the order given, even a short one. With --merge there is a single
// output, named after the first title in the list.
TEST(ConvertPlan, TitlesAsGivenAndOneFileWhenMerging) {
    const auto disc = Disc({30000, 2000, 12000});
    const PlanResult r = Plan({"--titles", "3,2", "--merge", "-p", "mkv"}, *disc);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.plan.items.size(), 2u);
    EXPECT_EQ(r.plan.items[0].title, 2);
    EXPECT_EQ(r.plan.items[1].title, 1) << "a short title is converted when named";
    EXPECT_EQ(r.plan.outputs, std::vector<std::string>({"Title_03.mkv"}));
    EXPECT_TRUE(r.plan.merge);
}

// --main-feature converts the title the disc description marks, whatever its place, with an
// all-titles trim; a trim of another title, or a description without the mark, is refused.
TEST(ConvertPlan, MainFeatureAlone) {
    // Title index 1 carries the main-feature mark, and index 2 is marked as a duplicate. Only
    // index 1 is planned, and the all-titles trim "1+2" becomes start 1000, length 2000.
    const auto disc = Disc({4000, 24000, 24000, 5000});
    disc->titles[1].mainFeature = 1;
    disc->titles[2].duplicateOf = 2;
    const PlanResult r = Plan({"--main-feature", "--trim", "1+2"}, *disc);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.plan.items.size(), 1u);
    EXPECT_EQ(r.plan.items[0].title, 1);
    EXPECT_EQ(r.plan.items[0].trimStartMs, 1000);
    EXPECT_EQ(r.plan.items[0].trimLengthMs, 2000);
    EXPECT_EQ(r.plan.outputs, std::vector<std::string>({"Title_02.mp4"}));
    EXPECT_TRUE(Plan({"--main-feature", "--trim", "2=3"}, *disc).ok());

    const std::string otherTrim = Plan({"--main-feature", "--trim", "3=1"}, *disc).error;
    EXPECT_NE(otherTrim.find("title 3 is not converted (--main-feature converts title 2)"),
              std::string::npos)
        << otherTrim;
    // Clearing the mark leaves the description with no main feature, so the same option is now
    // refused.
    disc->titles[1].mainFeature = 0;
    const std::string unmarked = Plan({"--main-feature"}, *disc).error;
    EXPECT_NE(unmarked.find("--main-feature: the disc description names no main feature"),
              std::string::npos)
        << unmarked;
}

// Every planned item gets the same EditSettings built from the edit options, so both titles are
// checked against one expected value.
TEST(ConvertPlan, EditSettingsReachEveryItem) {
    const auto disc = Disc({30000, 12000});
    const PlanResult r = Plan({"--crop", "10,20,700,460", "--zoom", "full", "--volume", "0",
                               "--brightness", "140", "--saturation", "70", "--hue", "15"},
                              *disc);
    ASSERT_TRUE(r.ok()) << r.error;
    for (const TitleEntry& e : r.plan.items)
        EXPECT_EQ(e.edit, (EditSettings{1, 10, 20, 700, 460, 0, 140, 70, 15, 0}));
}

// A trim is clipped to its title. For example, "2=5.3" on the 12000 ms title leaves 12000 - 5300 =
// 6700 ms, and "25+60" on the 30000 ms title leaves 5000 ms. A per-title trim wins over the
// all-titles trim whatever their order, so title 2 keeps 1000 + 2000.
TEST(ConvertPlan, Trims) {
    const auto disc = Disc({30000, 12000});
    struct Case {
        std::vector<std::string> args;
        int64_t start1, length1, start2, length2;
    } cases[] = {
        {{}, 0, 30000, 0, 12000},
        {{"--trim", "5+7"}, 5000, 7000, 5000, 7000},
        {{"--trim", "2=5.3"}, 0, 30000, 5300, 6700},
        {{"--trim", "2=1+2", "--trim", "10"}, 10000, 20000, 1000, 2000},
        {{"--trim", "25+60"}, 25000, 5000, 0, 0},  // past the end: up to the end
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // A length2 of 0 marks a case checked on title 1 alone, so --titles 1 is added and the
        // second item is not looked at.
        if (c.length2 == 0) args.insert(args.end(), {"--titles", "1"});
        const PlanResult r = Plan(args, *disc);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.plan.items[0].trimStartMs, c.start1);
        EXPECT_EQ(r.plan.items[0].trimLengthMs, c.length1);
        if (c.length2) {
            EXPECT_EQ(r.plan.items[1].trimStartMs, c.start2);
            EXPECT_EQ(r.plan.items[1].trimLengthMs, c.length2);
        }
    }
}

// An audio track can be picked by language code, language name, full stream id, low byte or
// decimal id. 48544 is 0xbda0. "--subtitle none" gives id -1 and turns subtitlesShown off. Listing
// title 2, which has no subtitle, also gives -1 but leaves subtitlesShown on.
TEST(ConvertPlan, Streams) {
    const auto disc = Disc({30000, 12000});
    struct Case {
        std::vector<std::string> args;
        int32_t audio, subtitle;
        bool shown;
    } cases[] = {
        {{"--audio", "fr"}, 0xbda0, 0xbd20, true},
        {{"--audio", "French"}, 0xbda0, 0xbd20, true},
        {{"--audio", "0xbda0"}, 0xbda0, 0xbd20, true},
        {{"--audio", "0xA0"}, 0xbda0, 0xbd20, true},
        {{"--audio", "48544"}, 0xbda0, 0xbd20, true},
        {{"--subtitle", "ES"}, 0xbd80, 0xbd21, true},
        {{"--subtitle", "spanish"}, 0xbd80, 0xbd21, true},
        {{"--subtitle", "none"}, 0xbd80, -1, false},
        {{"--titles", "2"}, 0xbd80, -1, true},  // title 2 has no subtitle
        {{"--titles", "2,1", "--audio", "fr"}, 0xbda0, -1, true},
    };
    for (const Case& c : cases) {
        const PlanResult r = Plan(c.args, *disc);
        ASSERT_TRUE(r.ok()) << c.args[1] << ": " << r.error;
        EXPECT_EQ(r.plan.audioId, c.audio) << c.args[1];
        EXPECT_EQ(r.plan.subtitleId, c.subtitle) << c.args[1];
        EXPECT_EQ(r.plan.subtitlesShown, c.shown) << c.args[1];
    }
}

// Each refusal names its option. An unknown stream id lists the tracks that do exist, an unmatched
// profile points to `zovidado profiles`, and an ambiguous name asks for one of the listed ids.
TEST(ConvertPlan, ProblemsNameTheirOption) {
    const auto disc = Disc({30000, 2000, 12000});
    struct Case {
        std::vector<std::string> args;
        const char* inError;
    } cases[] = {
        {{"--titles", "4"}, "no title 4 (it has 3)"},
        {{"--trim", "30"}, "not inside title 1"},
        {{"--trim", "2=1"}, "title 2 is not converted (not listed"},
        {{"--audio", "de"}, "--audio: no audio track \"de\""},
        {{"--audio", "0x81"}, "0xbd80 en English(AC3 2ch), 0xbda0 fr French(LPCM 2ch)"},
        {{"--subtitle", "it"}, "--subtitle: no subtitle \"it\""},
        {{"--profile", "nothing like it"}, "`zovidado profiles` lists"},
        {{"--profile", "iPod"}, "is ambiguous; give the id of one of:\n  "},
        {{"--profile", "5", "--video-bitrate", "7"}, "--video-bitrate"},
    };
    for (const Case& c : cases) {
        const PlanResult r = Plan(c.args, *disc);
        EXPECT_FALSE(r.ok()) << c.args[0];
        EXPECT_NE(r.error.find(c.inError), std::string::npos) << c.args[0] << ": " << r.error;
    }
}

// If no title reaches 3 s, there is nothing to convert by default. A title with no chapters is
// refused as unreadable even when it is named.
TEST(ConvertPlan, ADiscWithoutListedTitles) {
    const auto disc = Disc({2000, 1000});
    const PlanResult r = Plan({}, *disc);
    EXPECT_NE(r.error.find("no title of 3 s or more"), std::string::npos) << r.error;
    const auto damaged = Disc({30000});
    damaged->titles[0].chapterCount = 0;
    EXPECT_NE(Plan({"--titles", "1"}, *damaged).error.find("cannot be read"), std::string::npos);
}

class OutputChecks : public ::testing::Test {
  protected:
    // Each test gets a folder named after the process id, emptied first so that files left under
    // the same name cannot affect the checks.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zv-cli-plan-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        plan_.outputDir = dir_.string();
        plan_.outputs = {"Title_01.mp4", "Title_02.mp4"};
    }
    void TearDown() override {
        // The owner's permissions are added back before removal, because
        // MissingNotAFolderOrReadOnly leaves the folder without write permission and remove_all
        // could not delete inside it otherwise.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    ConvertPlan plan_;
};

TEST_F(OutputChecks, AFreeFolderPasses) {
    // CheckOutputs returns an empty string when every output can be written.
    EXPECT_EQ(CheckOutputs(plan_, false), "");
}

// The error names only the outputs that already exist. Passing true for overwrite accepts them.
TEST_F(OutputChecks, ExistingFilesAreReplacedOnlyWhenAsked) {
    std::ofstream(dir_ / "Title_02.mp4") << "keep me";
    const std::string e = CheckOutputs(plan_, false);
    EXPECT_NE(e.find("will not replace"), std::string::npos) << e;
    EXPECT_NE(e.find("Title_02.mp4"), std::string::npos) << e;
    EXPECT_EQ(e.find("Title_01.mp4"), std::string::npos) << e;
    EXPECT_EQ(CheckOutputs(plan_, true), "");
}

TEST_F(OutputChecks, AFolderInAFilesPlaceIsRefusedEvenWithOverwrite) {
    fs::create_directory(dir_ / "Title_01.mp4");
    EXPECT_NE(CheckOutputs(plan_, true).find("is a folder"), std::string::npos);
}

// This test checks three failures in turn, each with its own message: a missing folder, a path
// that is a plain file, and a folder that cannot be written.
TEST_F(OutputChecks, MissingNotAFolderOrReadOnly) {
    ConvertPlan p = plan_;
    p.outputDir = (dir_ / "missing").string();
    EXPECT_NE(CheckOutputs(p, false).find("does not exist"), std::string::npos);
    std::ofstream(dir_ / "file") << "x";
    p.outputDir = (dir_ / "file").string();
    EXPECT_NE(CheckOutputs(p, false).find("is not a folder"), std::string::npos);
    // Root writes into any ordinary folder whatever its mode; a process's own /proc folder
    // takes no new file from anybody.
    if (::geteuid() == 0) {
        p.outputDir = "/proc/self";
    } else {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        p.outputDir = dir_.string();
    }
    EXPECT_NE(CheckOutputs(p, false).find("cannot be written"), std::string::npos);
}

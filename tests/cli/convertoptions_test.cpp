// Reading the arguments of `zovidado convert`: value syntax, ranges of the edit settings, and
// the messages that name the bad argument.
#include "cli/convertoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zv::cli;

// ParseTime turns a time text into milliseconds, or nullopt when the text is refused. It accepts
// seconds with up to three decimals, M:SS or H:MM:SS. Seconds and minutes after the first field
// must stay under 60, and hours may go up to 24. For example, "1:02:03.5" is 3600000 + 120000 +
// 3000 + 500 = 3723500. Exponents, signs, bare dots and values too large to read are all refused.
TEST(ConvertTimes, AcceptedAndRefusedTexts) {
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"0", 0},
        {"5", 5000},
        {"5.3", 5300},
        {"5.25", 5250},
        {"5.125", 5125},
        {"1:05", 65000},
        {"01:02:03", 3723000},
        {"1:02:03.5", 3723500},
        {"90:00", 5400000},  // minutes alone may pass 59
        {"24:00:00", 86400000},
        {"", std::nullopt},
        {"5.", std::nullopt},
        {".5", std::nullopt},
        {"5.1234", std::nullopt},  // finer than a millisecond
        {"-1", std::nullopt},
        {"1:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"25:00:00", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"abc", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // The text is printed in quotes so that a failing case with an empty or blank text can still
    // be told apart in the output.
    for (const Case& c : cases)
        EXPECT_EQ(ParseTime(c.text), c.ms) << '"' << c.text << '"';
}

// ParseTitleList returns the one-based title numbers in the order given, or nothing when the text
// is refused. Ranges are expanded, and a number already seen is dropped. For example, "2-4,1,3"
// gives 2, 3, 4, then 1, and the second 3 is skipped.
TEST(ConvertTitles, ListsAndRanges) {
    EXPECT_EQ(ParseTitleList("1"), std::vector<int>({1}));
    EXPECT_EQ(ParseTitleList("3,1"), std::vector<int>({3, 1})) << "the order given is kept";
    EXPECT_EQ(ParseTitleList("2-4,1,3"), std::vector<int>({2, 3, 4, 1})) << "no title twice";
    // Refused lists include empty entries, title 0, a reversed range, an open range, the number
    // 100, a separator other than a comma, and a negative number.
    for (const char* bad : {"", "0", "1,", ",1", "4-2", "1-", "a", "100", "1;2", "-1"})
        EXPECT_FALSE(ParseTitleList(bad)) << '"' << bad << '"';
}

// ParseTrim reads [TITLE=]START[+LENGTH]. Without "TITLE=" the title is 0, which stands for every
// title. Without "+LENGTH" the length is nullopt, which means the trim runs to the end of the
// title. The times use the ParseTime syntax, so "0:05.3" becomes 5300.
TEST(ConvertTrim, ForEveryTitleOrOne) {
    EXPECT_EQ(ParseTrim("5"), (TrimRequest{0, 5000, std::nullopt}));
    EXPECT_EQ(ParseTrim("5+7"), (TrimRequest{0, 5000, 7000}));
    EXPECT_EQ(ParseTrim("2=0:05.3+1:00"), (TrimRequest{2, 5300, 60000}));
    // A zero length ("5+0"), naming title 0 explicitly ("0=5") and a missing part on either side
    // of "=" or "+" are all refused.
    for (const char* bad : {"", "+5", "5+", "5+0", "0=5", "x=5", "5+-1", "2=", "=5"})
        EXPECT_FALSE(ParseTrim(bad)) << '"' << bad << '"';
}

// ParseZoomMode matches the mode names without regard to case, and it also takes the digits 0 to 3
// directly. The cases show "keep" as 0, "full" as 1, "16:9" as 2 and "4:3" as 3. Any other word or
// digit is refused.
TEST(ConvertZoom, NamesAndNumbers) {
    struct Case {
        const char* text;
        std::optional<int32_t> mode;
    } cases[] = {
        {"keep", 0},        {"Keep Original", 0}, {"0", 0},           {"FULL", 1},
        {"full screen", 1}, {"16:9", 2},          {"2", 2},           {"4:3", 3},
        {"3", 3},           {"4", std::nullopt},  {"", std::nullopt}, {"wide", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseZoomMode(c.text), c.mode) << '"' << c.text << '"';
}

// ParseSize only reads WIDTHxHEIGHT with either "x" or "*" between the numbers, and allows no
// spaces or signs. The word "source" is handled by ParseConvertArgs rather than ParseSize, so this
// test goes through the whole argument parser for it.
TEST(ConvertSize, WidthByHeight) {
    // "source": the title's own size, 0 x 0 until the run knows the title.
    for (const char* source : {"source", "Source"}) {
        const ParsedConvertArgs r = ParseConvertArgs({"d", "--size", source});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.changes.width, 0);
        EXPECT_EQ(r.options.changes.height, 0);
    }
    EXPECT_EQ(ParseSize("720x480"), std::make_pair(720, 480));
    EXPECT_EQ(ParseSize("1280*720"), std::make_pair(1280, 720));
    for (const char* bad : {"720", "x480", "720x", "720 x 480", "-720x480", "720x480x2"})
        EXPECT_FALSE(ParseSize(bad)) << '"' << bad << '"';
}

namespace {

// The helper takes the vector by value so that tests can pass braced lists straight to it. The
// first item that is not an option is the disc PATH.
ParsedConvertArgs Parse(std::vector<std::string> args) {
    return ParseConvertArgs(args);
}

}  // namespace

// This test covers both "--opt value" and "--opt=value", the latter including a negative value
// ("--hue=-90"). The bit rates stay as the text given, because they are matched against a
// profile's offers only when the plan is made.
TEST(ConvertArgs, EveryOptionReachesTheRecord) {
    const ParsedConvertArgs r = Parse({"/media/dvd",
                                       "--titles",
                                       "2,1",
                                       "-p",
                                       "5",
                                       "-o",
                                       "/tmp/x",
                                       "--merge",
                                       "--overwrite",
                                       "--trim",
                                       "1=5+7",
                                       "--trim=10",
                                       "--crop",
                                       "8,16,712,464",
                                       "--zoom",
                                       "4:3",
                                       "--volume",
                                       "0",
                                       "--brightness",
                                       "200",
                                       "--saturation",
                                       "0",
                                       "--hue=-90",
                                       "--audio",
                                       "fr",
                                       "--subtitle",
                                       "0x21",
                                       "--threads",
                                       "3",
                                       "--size",
                                       "720x480",
                                       "--video-bitrate",
                                       "1500k",
                                       "--audio-bitrate",
                                       "128 kbps",
                                       "--progress",
                                       "lines"});
    ASSERT_TRUE(r.ok()) << r.error;
    const ConvertOptions& o = r.options;
    EXPECT_EQ(o.discPath, "/media/dvd");
    EXPECT_EQ(o.titles, std::vector<int>({2, 1}));
    EXPECT_EQ(o.profile, "5");
    EXPECT_EQ(o.outputDir, "/tmp/x");
    EXPECT_TRUE(o.merge);
    EXPECT_TRUE(o.overwrite);
    // The trims keep the order they were given in, and the one without a title number is stored
    // with title 0.
    ASSERT_EQ(o.trims.size(), 2u);
    EXPECT_EQ(o.trims[0], (TrimRequest{1, 5000, 7000}));
    EXPECT_EQ(o.trims[1], (TrimRequest{0, 10000, std::nullopt}));
    EXPECT_EQ(o.cropLeft, 8);
    EXPECT_EQ(o.cropTop, 16);
    EXPECT_EQ(o.cropRight, 712);
    EXPECT_EQ(o.cropBottom, 464);
    EXPECT_EQ(o.zoomMode, 3);
    EXPECT_EQ(o.volume, 0);
    EXPECT_EQ(o.brightness, 200);
    EXPECT_EQ(o.saturation, 0);
    EXPECT_EQ(o.hue, -90);
    EXPECT_EQ(o.audio, "fr");
    EXPECT_EQ(o.subtitle, "0x21");
    EXPECT_EQ(o.threads, 3);
    EXPECT_EQ(o.changes.width, 720);
    EXPECT_EQ(o.changes.height, 480);
    EXPECT_EQ(o.changes.videoBitRate, "1500k");
    EXPECT_EQ(o.changes.audioBitRate, "128 kbps");
    EXPECT_EQ(o.progress, ProgressMode::Lines);
}

// Only the PATH is given here. The output folder defaults to ".", volume is an unset optional, and
// progress is Auto.
TEST(ConvertArgs, DefaultsWithThePathAlone) {
    const ParsedConvertArgs r = Parse({"disc"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.options.titles.empty());
    EXPECT_TRUE(r.options.profile.empty());
    EXPECT_EQ(r.options.outputDir, ".");
    EXPECT_FALSE(r.options.merge);
    EXPECT_FALSE(r.options.mainFeature);
    EXPECT_FALSE(r.options.overwrite) << "an existing file is never replaced unless asked";
    EXPECT_FALSE(r.options.volume);
    EXPECT_EQ(r.options.progress, ProgressMode::Auto);
}

TEST(ConvertArgs, DeinterlaceModes) {
    // The deinterlace modes are stored as 0 for off, 1 for on and 2 for auto, and the words are
    // read without regard to case, as "AUTO" shows.
    EXPECT_EQ(Parse({"d"}).options.deinterlace, 2) << "auto by default";
    const std::pair<const char*, int32_t> modes[] = {{"off", 0}, {"on", 1}, {"AUTO", 2}};
    for (const auto& [word, mode] : modes) {
        const ParsedConvertArgs r = Parse({"d", "--deinterlace", word});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.deinterlace, mode) << word;
    }
}

// Trims are kept per title, so a second --trim for title 2 replaces the first one instead of
// adding to it. The last trim given wins, and it also drops the earlier length.
TEST(ConvertArgs, ALaterTrimOfTheSameTitleReplacesTheEarlier) {
    const ParsedConvertArgs r = Parse({"d", "--trim", "2=1+1", "--trim", "2=3"});
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.options.trims.size(), 1u);
    EXPECT_EQ(r.options.trims[0], (TrimRequest{2, 3000, std::nullopt}));
}

// Each refusal must name the bad option or value. The crop edges are checked against a 720 x 480
// picture, and RIGHT and BOTTOM are edge positions, not widths. So "100,0,100,480" has zero width
// and is refused as empty.
TEST(ConvertArgs, BadArgumentsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* inError;
    } cases[] = {
        {{}, "missing PATH"},
        {{"a", "b"}, "one PATH only"},
        {{"d", "--bogus"}, "unknown option \"--bogus\""},
        {{"d", "--titles"}, "--titles: missing value"},
        {{"d", "--titles", "0"}, "--titles"},
        {{"d", "--merge=yes"}, "--merge takes no value"},
        {{"d", "--volume", "513"}, "--volume: 513 is out of range 0..512"},
        {{"d", "--volume", "-1"}, "out of range"},
        {{"d", "--volume", "loud"}, "not a whole number"},
        {{"d", "--brightness", "257"}, "0..256"},
        {{"d", "--saturation", "129"}, "0..128"},
        {{"d", "--hue", "181"}, "-180..180"},
        {{"d", "--hue", "-181"}, "-180..180"},
        {{"d", "--threads", "65"}, "--threads"},
        {{"d", "--zoom", "wide"}, "not a zoom mode"},
        {{"d", "--crop", "0,0,721,480"}, "outside the 720 x 480"},
        {{"d", "--crop", "0,-1,720,480"}, "outside"},
        {{"d", "--crop", "100,0,100,480"}, "empty"},
        {{"d", "--crop", "0,300,720,200"}, "empty"},
        {{"d", "--crop", "0,0,720"}, "LEFT,TOP,RIGHT,BOTTOM"},
        {{"d", "--crop", "0,0,720,480,5"}, "LEFT,TOP,RIGHT,BOTTOM"},
        {{"d", "--trim", "5+0"}, "--trim"},
        {{"d", "--titles", "1", "--trim", "2=5"}, "title 2 is not among"},
        {{"d", "--size", "721x480"}, "usable picture size"},
        {{"d", "--size", "0x0"}, "usable picture size"},
        {{"d", "--size", "big"}, "WIDTHxHEIGHT"},
        {{"d", "--profile", ""}, "empty profile"},
        {{"d", "--output="}, "empty folder"},
        {{"d", "--progress", "fancy"}, "--progress"},
        {{"d", "--deinterlace", "yes"}, "--deinterlace: \"yes\" is not auto, on or off"},
        {{"d", "--main-feature", "--titles", "2"}, "--main-feature and --titles cannot be used"},
        {{"d", "-t", "1", "--main-feature"}, "--main-feature and --titles cannot be used"},
        {{"d", "--main-feature=yes"}, "--main-feature takes no value"},
    };
    // The arguments are joined only so that a failing case can be told apart in the test output.
    for (const Case& c : cases) {
        const ParsedConvertArgs r = Parse(c.args);
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_FALSE(r.ok()) << joined;
        EXPECT_NE(r.error.find(c.inError), std::string::npos)
            << joined << "-> \"" << r.error << "\"";
    }
}

// The ends of each range are inclusive: volume 512, brightness 0, saturation 128, hue -180, a crop
// of the whole 720 x 480 picture, and 0 threads are all accepted.
TEST(ConvertArgs, RangeEndsAreAccepted) {
    const ParsedConvertArgs r =
        Parse({"d", "--volume", "512", "--brightness", "0", "--saturation", "128", "--hue", "-180",
               "--crop", "0,0,720,480", "--threads", "0"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.options.volume, 512);
    EXPECT_EQ(r.options.hue, -180);
    EXPECT_EQ(r.options.cropRight, 720);
}

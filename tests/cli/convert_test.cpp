// `zovidado convert` and `zovidado profiles` as a user runs them: the refusals, which must
// leave the output folder untouched, replacing a file only when asked, and the profile list.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clirun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zv::clitest;

TEST_F(ConvertCommand, AnExistingFileIsNotReplacedUnlessAsked) {
    REQUIRE_DISCS();
    std::ofstream(out_ / "Title_01.mp4") << "not a video";
    const Result r =
        Zovidado({"convert", Disc("sample"), "-o", out_.string(), "--trim", "0+1", "-q"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("will not replace"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(out_ / "Title_01.mp4"), "not a video");
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>({"Title_01.mp4"}));

    const Result again = Zovidado(
        {"convert", Disc("sample"), "-o", out_.string(), "--trim", "0+1", "--overwrite", "-q"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NEAR(ProbeSeconds(out_ / "Title_01.mp4"), 1.0, 0.1);
}

TEST_F(ConvertCommand, RefusalsLeaveNothingBehind) {
    REQUIRE_DISCS();
    const fs::path unwritable = ::geteuid() == 0 ? fs::path("/proc/self") : out_ / "ro";
    if (::geteuid() != 0) {
        fs::create_directory(unwritable);
        fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inError;
    } cases[] = {
        {{Disc("no-such-disc")}, 2, "not a readable DVD"},
        {{Disc("damaged/empty.iso")}, 2, "not a readable DVD"},
        {{Disc("sample"), "--profile", "no such profile"},
         1,
         "unknown profile \"no such profile\""},
        {{Disc("sample"), "--profile", "999"}, 1, "unknown profile id 999"},
        {{Disc("sample"), "--titles", "2"}, 1, "no title 2"},
        {{Disc("extras"), "--main-feature", "--titles", "3"},
         1,
         "--main-feature and --titles cannot be used together"},
        {{Disc("extras"), "--main-feature", "--trim", "3=1"},
         1,
         "title 3 is not converted (--main-feature converts title 2)"},
        {{Disc("sample"), "--trim", "31"}, 1, "not inside title 1"},
        {{Disc("sample"), "--audio", "de"}, 1, "no audio track \"de\""},
        {{Disc("sample"), "--volume", "1000"}, 1, "--volume: 1000 is out of range 0..512"},
        {{Disc("sample"), "--crop", "0,0,800,600"}, 1, "outside the 720 x 480"},
        {{Disc("sample"), "--frobnicate"}, 1, "unknown option"},
        {{Disc("sample"), "-o", (out_ / "missing").string()}, 3, "does not exist"},
        {{Disc("sample"), "-o", unwritable.string()}, 3, "cannot be written"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (std::find(args.begin(), args.end(), "-o") == args.end())
            args.insert(args.end(), {"-o", out_.string()});
        const Result r = Zovidado(args, 60s);
        SCOPED_TRACE(c.inError);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        std::vector<std::string> left = FilesIn(out_);
        std::erase(left, "ro");
        EXPECT_TRUE(left.empty()) << left.front();
    }
    if (::geteuid() != 0) fs::permissions(unwritable, fs::perms::owner_all);
}

// The damaged copies of the ntsc disc (20 s) convert as far as they can be read: noise in the
// VOB costs a moment and the file keeps the whole length; a VOB or an image cut in half gives
// the readable first half. Each run exits with 5 and its summary line names the lost stretch.
TEST_F(ConvertCommand, DamagedCopiesConvertWithTheirLossesNamed) {
    REQUIRE_DISCS();
    const struct {
        const char* disc;
        double seconds;  // the file's length, about (what `info` says can be read)
        const char* lost;
    } cases[] = {
        {"damaged/noise-vob", 20.0, "lost 00:00:10.0-00:00:10.3: damaged data"},
        {"damaged/cut-vob", 10.06, "lost 00:00:10.0-00:00:20.0: unreadable sectors"},
        {"damaged/half.iso", 9.59, "lost 00:00:09.5-00:00:20.0: unreadable sectors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const Result r = Zovidado({"convert", Disc(c.disc), "-o", out_.string(), "-p",
                                   "MPEG1 Video", "--overwrite", "-q"});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.out.find("done, lost "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.lost), std::string::npos) << r.out;
        EXPECT_NEAR(ProbeSeconds(out_ / "Title_01.mpg"), c.seconds, 1.0);
    }
}

// The extras disc lists the film as title 2 and a copy playing its cells as parts 1, 3, 2 as
// title 3: --main-feature converts title 2 alone. One second from 9 s is the film's part 2
// (green); the copy would show part 3 (red) there. The pixel is read inside the picture, clear
// of the side bands and the text.
TEST_F(ConvertCommand, MainFeatureConvertsThatTitleAlone) {
    REQUIRE_DISCS();
    const Result r = Zovidado({"convert", Disc("extras"), "--main-feature", "-o", out_.string(),
                               "-p", "MPEG1 Video", "--trim", "9+1", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>({"Title_02.mpg"}));
    EXPECT_NE(r.out.find("Title_02.mpg"), std::string::npos) << r.out;
    EXPECT_NEAR(ProbeSeconds(out_ / "Title_02.mpg"), 1.0, 0.2);
    const Result pixel = RunProgram(
        {"ffmpeg", "-v", "error", "-ss", "0.5", "-i", (out_ / "Title_02.mpg").string(), "-frames:v",
         "1", "-vf", "crop=2:2:40:40,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        60s);
    ASSERT_EQ(pixel.out.size(), 3u) << pixel.err;
    const int red = uint8_t(pixel.out[0]), green = uint8_t(pixel.out[1]);
    EXPECT_GT(green, red + 40) << "red " << red << ", green " << green;
}

// Trims on the extras disc's copy (title 3: the film's cells 1, 3, 2, so its time stamps jump
// ahead at 7.8 s and back at 15.8 s). Each second is found on the copy's own playing time: the
// film's part 3 (red) from 7.8 s, part 2 (green) from 15.8 s. Such trims used to write an
// empty file reported as done.
TEST_F(ConvertCommand, TrimsOnACopyPlayingItsCellsOutOfOrder) {
    REQUIRE_DISCS();
    const struct {
        const char* trim;
        bool red;  // else green
    } cases[] = {{"9+1", true}, {"12+1", true}, {"17+1", false}, {"22+1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trim);
        const Result r = Zovidado({"convert", Disc("extras"), "--titles", "3", "-o", out_.string(),
                                   "-p", "MPEG1 Video", "--trim", c.trim, "--overwrite", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(ProbeSeconds(out_ / "Title_03.mpg"), 1.0, 0.2);
        const Result pixel =
            RunProgram({"ffmpeg", "-v", "error", "-ss", "0.5", "-i",
                        (out_ / "Title_03.mpg").string(), "-frames:v", "1", "-vf",
                        "crop=2:2:40:40,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                       60s);
        ASSERT_EQ(pixel.out.size(), 3u) << pixel.err;
        const int red = uint8_t(pixel.out[0]), green = uint8_t(pixel.out[1]);
        if (c.red)
            EXPECT_GT(red, green + 40) << "red " << red << ", green " << green;
        else
            EXPECT_GT(green, red + 40) << "red " << red << ", green " << green;
    }
}

TEST(ProfilesCommand, ListsAndFilters) {
    const Result all = Zovidado({"profiles"}, 30s);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 107);
    EXPECT_NE(all.out.find("  5  .mp4   H.264/MPEG-4 AVC Video "), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("libx264 640x480 29.97 fps 1500 kbit/s, aac 44100 Hz 2 ch 128 kbit/s"),
              std::string::npos);

    const Result flac = Zovidado({"profiles", "FLAC"}, 30s);
    ASSERT_EQ(flac.status, 0);
    EXPECT_EQ(std::count(flac.out.begin(), flac.out.end(), '\n'), 1) << flac.out;
    EXPECT_NE(flac.out.find(".flac"), std::string::npos);

    const Result ext = Zovidado({"profiles", ".mkv"}, 30s);
    EXPECT_EQ(std::count(ext.out.begin(), ext.out.end(), '\n'), 1) << ext.out;

    const Result none = Zovidado({"profiles", "no such profile"}, 30s);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");

    EXPECT_EQ(Zovidado({"profiles", "--json"}, 30s).status, 1);
    EXPECT_EQ(Zovidado({"profiles", "a", "b"}, 30s).status, 1);
}

TEST(ConvertHelp, NamesTheOptionsAndExitCodes) {
    const Result r = Zovidado({"convert", "--help"}, 30s);
    ASSERT_EQ(r.status, 0);
    for (const char* word :
         {"--titles", "--profile", "--output", "--merge", "--trim", "--crop", "--zoom", "--volume",
          "--brightness", "--saturation", "--hue", "--audio", "--subtitle", "--threads",
          "--overwrite", "--main-feature", "130"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// `zovidado convert --audio all` and track lists as a user runs them: containers that hold one
// sound stream and track lists that name no track are refused before anything is written; a
// file that holds several gets one stream per track, each with its language. The "pal" disc's
// title carries English AC-3 (0x80), German MPEG audio (0xc0) and French LPCM (0xa0).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clirun.h"

using namespace std::chrono_literals;
using namespace zv::clitest;

// Each refusal exits with 1, names the problem and leaves the output folder empty.
TEST_F(ConvertCommand, TrackListRefusalsNameTheProblemAndWriteNothing) {
    REQUIRE_DISCS();
    const std::string several = " holds one audio stream; choose MKV, MP4 or MOV for several";
    struct Case {
        std::vector<std::string> args;
        std::string inError;
    } cases[] = {
        {{"-p", "1", "-a", "all"}, "--audio all: AVI" + several},
        {{"-p", "10", "-a", "en,fr"}, "--audio en,fr: WMV" + several},
        {{"-p", "29", "-a", "all"}, "--audio all: TS" + several},
        {{"-p", "17", "-a", "all"}, "--audio all: MP3" + several},  // sound alone
        {{"-p", "11", "-a", "en,ja"}, "--audio: no audio track \"ja\" in the titles converted"},
        {{"-p", "11", "-a", "en,"}, "--audio: an empty entry in the track list \"en,\""},
        // Each kept track must fit the container: MP4 holds no LPCM.
        {{"-p", "5", "-a", "all", "--audio-copy"},
         "--audio-copy: MP4 cannot hold LPCM audio as it is"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", Disc("pal"), "-o", out_.string(), "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Zovidado(args, 60s);
        SCOPED_TRACE(c.inError);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(FilesIn(out_).empty()) << FilesIn(out_).front();
    }
}

// A list that names one track (twice here) is the one-track conversion: no refusal in AVI.
TEST_F(ConvertCommand, AListOfOneTrackIsOneStreamAnywhere) {
    REQUIRE_DISCS();
    const Result r = Zovidado({"convert", Disc("pal"), "-o", out_.string(), "-p", "1", "-a", "de,",
                               "-a", "fr", "--trim", "2+1", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(out_ / "Title_01.avi", "stream=codec_type", "a"), "audio");
}

// Every track in an MKV: three sound streams in the title's order with their languages.
TEST_F(ConvertCommand, EveryTrackInOneFileWithItsLanguage) {
    REQUIRE_DISCS();
    const Result r = Zovidado({"convert", Disc("pal"), "-o", out_.string(), "-p", "11", "-a", "all",
                               "--trim", "3+2", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = out_ / "Title_01.mkv";
    EXPECT_EQ(Probe(file, "stream=codec_name", "a"), "aac\naac\naac");
    EXPECT_EQ(Probe(file, "stream_tags=language", "a"), "eng\nger\nfre");
    EXPECT_NEAR(ProbeSeconds(file), 2, 0.1);
}

// Subtitle streams: refused where the container holds none, for a subtitle no title has, and
// for the subtitle drawn into the picture; nothing is written then.
TEST_F(ConvertCommand, SubtitleTrackRefusalsNameTheProblemAndWriteNothing) {
    REQUIRE_DISCS();
    struct Case {
        std::vector<std::string> args;
        std::string inError;
    } cases[] = {
        {{"-p", "6", "--subtitle-track", "all"},
         "--subtitle-track all: MOV holds one subtitle stream; choose MKV or MP4 for several"},
        {{"-p", "1", "--subtitle-track", "en"},
         "--subtitle-track en: AVI holds one subtitle stream; choose MKV or MP4 for several"},
        {{"-p", "11", "--subtitle-track", "en", "--subtitle-track", "fr"},
         "--subtitle-track: no subtitle \"fr\" in the titles converted"},
        {{"-p", "11", "--subtitle", "es", "--subtitle-track", "all"},
         "the subtitle drawn into the picture (--subtitle es) cannot also be a subtitle stream"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", Disc("pal"), "-o", out_.string(), "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Zovidado(args, 60s);
        SCOPED_TRACE(c.inError);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_TRUE(FilesIn(out_).empty()) << FilesIn(out_).front();
    }
}

// One subtitle drawn and another written as a stream; the option repeated adds streams in its
// order.
TEST_F(ConvertCommand, SubtitleStreamsBesidesADrawnOne) {
    REQUIRE_DISCS();
    Result r = Zovidado({"convert", Disc("pal"), "-o", out_.string(), "-p", "11", "--subtitle",
                         "es", "--subtitle-track", "en", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(out_ / "Title_01.mkv", "stream_tags=language", "s"), "eng");
    r = Zovidado({"convert", Disc("pal"), "-o", out_.string(), "-p", "11", "--subtitle-track", "es",
                  "--subtitle-track", "en", "--overwrite", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(out_ / "Title_01.mkv", "stream=codec_name", "s"), "dvd_subtitle\ndvd_subtitle");
    EXPECT_EQ(Probe(out_ / "Title_01.mkv", "stream_tags=language", "s"), "spa\neng");
}

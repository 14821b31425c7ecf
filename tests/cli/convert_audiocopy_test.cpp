// `zovidado convert --audio-copy` as a user runs it: the containers and options that cannot keep
// the disc's sound as it is are refused before anything is written, and a file that can gets the
// disc's own coding.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clirun.h"

using namespace std::chrono_literals;
using namespace zv::clitest;

// Each refusal exits with 1, names the problem and leaves the output folder empty. The "dts"
// disc's title carries AC-3 (0x80), LPCM (0xa0) and DTS (0x88).
TEST_F(ConvertCommand, AudioCopyRefusalsNameTheProblemAndWriteNothing) {
    REQUIRE_DISCS();
    const std::string frames = " audio as it is; choose MKV, MP4, MOV or MPG";
    struct Case {
        std::vector<std::string> args;
        std::string inError;
    } cases[] = {
        {{"-p", "1", "-a", "0x80"}, "--audio-copy: AVI cannot hold AC-3" + frames},
        {{"-p", "55", "-a", "0x80"}, "--audio-copy: 3GP cannot hold AC-3" + frames},
        {{"-p", "10", "-a", "0x88"}, "--audio-copy: WMV cannot hold DTS" + frames},
        {{"-p", "66", "-a", "0x80"}, "--audio-copy: FLV cannot hold AC-3" + frames},
        {{"-p", "67", "-a", "0x88"}, "--audio-copy: SWF cannot hold DTS" + frames},
        {{"-p", "29", "-a", "0x80"}, "--audio-copy: TS cannot hold AC-3" + frames},
        // Sound alone: WAV takes LPCM, nothing else.
        {{"-p", "17", "-a", "0x80"}, "--audio-copy: MP3 cannot hold AC-3" + frames},
        {{"-p", "13", "-a", "0x80"}, "--audio-copy: AC3 cannot hold AC-3" + frames},
        {{"-p", "19", "-a", "0x88"}, "--audio-copy: WAV cannot hold DTS" + frames},
        {{"-p", "5", "-a", "0xa0"},
         "--audio-copy: MP4 cannot hold LPCM audio as it is; choose MKV, MOV or WAV"},
        // Nothing can change sound that is kept as it is.
        {{"-p", "11", "--volume", "300"},
         "--audio-copy keeps the disc's sound as it is; --volume cannot change it"},
        {{"-p", "11", "--sample-rate", "48000"}, "--sample-rate cannot change it"},
        {{"-p", "11", "--channels", "2"}, "--channels cannot change it"},
        {{"-p", "11", "--audio-bitrate", "128k"}, "--audio-bitrate cannot change it"},
        {{"-p", "11", "--audio-codec", "aac"}, "--audio-codec cannot change it"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert",     Disc("dts"),    "-o",
                                      out_.string(), "--audio-copy", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Zovidado(args, 60s);
        SCOPED_TRACE(c.inError);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(FilesIn(out_).empty()) << FilesIn(out_).front();
    }
}

// A container that holds the track: the file's sound is the disc's DTS, 6 channels at 48 kHz,
// while the profile's own sound would be 2-channel AAC at 44.1 kHz.
TEST_F(ConvertCommand, AudioCopyKeepsTheTracksOwnCoding) {
    REQUIRE_DISCS();
    const Result r = Zovidado({"convert", Disc("dts"), "-o", out_.string(), "-p", "11",
                               "--audio-copy", "-a", "de", "--trim", "2+1.5", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = out_ / "Title_01.mkv";
    EXPECT_EQ(Probe(file, "stream=codec_name", "a:0"), "dts");
    EXPECT_EQ(Probe(file, "stream=channels", "a:0"), "6");
    EXPECT_EQ(Probe(file, "stream=sample_rate", "a:0"), "48000");
    EXPECT_NEAR(ProbeSeconds(file), 1.5, 0.1);
}

// `zovidado convert` on the authored discs, checked with ffprobe: a whole title with the default
// profile, options reaching the file, a chosen audio track, and Ctrl-C, which must leave a
// finalised, playable file and exit with 130.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clirun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zv::clitest;

TEST_F(ConvertCommand, WholeSampleTitleWithTheDefaultProfile) {
    REQUIRE_DISCS();
    const Result r = Zovidado({"convert", Disc("sample"), "-o", out_.string(), "-q"}, 300s);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = out_ / "Title_01.mp4";
    ASSERT_EQ(FilesIn(out_), std::vector<std::string>({"Title_01.mp4"}));
    // One summary line: path, length, size, outcome.
    EXPECT_EQ(r.out.rfind(file.string() + "  00:00:30  ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" MB  done\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "") << "quiet: nothing but errors on standard error";
    // 900 frames of 30000/1001 s: 30.03 s, within one frame.
    EXPECT_NEAR(ProbeSeconds(file), 30.03, 1001.0 / 30000);
    EXPECT_EQ(Probe(file, "stream=codec_name", "v:0"), "h264");
    EXPECT_EQ(Probe(file, "stream=codec_name", "a:0"), "aac");
    EXPECT_EQ(Probe(file, "stream=width", "v:0"), "640");
    EXPECT_EQ(Probe(file, "stream=height", "v:0"), "480");
}

TEST_F(ConvertCommand, OptionsReachTheFile) {
    REQUIRE_DISCS();
    // Two trimmed titles merged, small pictures, silence, another profile by name.
    const Result r =
        Zovidado({"convert", Disc("multi"), "-o", out_.string(), "--titles", "1,3", "--trim",
                  "1=0+2", "--trim", "3=1+3", "--merge", "--size", "320x240", "--volume", "0",
                  "--profile", "MKV-Audio-Video Format", "--progress", "lines"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = out_ / "Title_01.mkv";
    ASSERT_EQ(FilesIn(out_), std::vector<std::string>({"Title_01.mkv"})) << "one merged file";
    EXPECT_NEAR(ProbeSeconds(file), 5.0, 0.1);
    EXPECT_EQ(Probe(file, "stream=width", "v:0"), "320");
    EXPECT_EQ(Probe(file, "stream=height", "v:0"), "240");
    EXPECT_LT(PeakDb(file), -80) << "volume 0 is silence";
    // Progress lines when standard error is not a terminal, never the bar's carriage returns.
    EXPECT_NE(r.err.find("Title_01.mkv (1/2): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Title_03.mkv (2/2): "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// The title's chapters become chapter marks where the container holds them: the ntsc disc's
// second chapter starts at its first picture, frame 299 (9.9766 s); a trim from 5 s moves it
// 5 s earlier; a merged run lists every item's chapters in order; --no-chapters lists none.
TEST_F(ConvertCommand, ChaptersFollowTheTitle) {
    REQUIRE_DISCS();
    const double frame = 1001.0 / 30000;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        std::vector<double> starts;  // empty: no chapters
    } cases[] = {
        {"mp4", {"ntsc", "-p", "33"}, "Title_01.mp4", {0, 9.9766}},
        {"mkv", {"ntsc", "-p", "11"}, "Title_01.mkv", {0, 9.9766}},
        {"trim", {"ntsc", "-p", "33", "--trim", "5"}, "Title_01.mp4", {0, 4.9766}},
        {"merged",
         {"multi", "-p", "11", "--titles", "1,3", "--merge"},
         "Title_01.mkv",
         {0, 8.008, 8.008 + 3.9 * 1.001, 8.008 + 7.8 * 1.001}},
        {"off", {"ntsc", "-p", "33", "--no-chapters"}, "Title_01.mp4", {}},
        // The title's own size gives the file the title's pixel shape, for which the file is
        // made anew before anything is in it: its marks must come along.
        {"stored size", {"ntsc", "-p", "11", "--size", "source"}, "Title_01.mkv", {0, 9.9766}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert", Disc(c.args[0]), "-o",          out_.string(),
                                         "--size",  "320x240",       "--overwrite", "-q"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const Result r = Zovidado(args, 300s);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<double> starts;
        std::istringstream lines(Probe(out_ / c.file, "chapter=start_time"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) starts.push_back(std::atof(line.c_str()));
        ASSERT_EQ(starts.size(), c.starts.size());
        for (size_t i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i], c.starts[i], frame) << "chapter " << i + 1;
    }
}

// The frame codes (16 cells of 32 x 32 at y 32..63 from x 96, bit 15 first) of every picture
// of a 720 x 480 file, as the file holds them (no picture repeated or dropped on decoding).
std::vector<int> FrameCodes(const fs::path& file) {
    const Result raw =
        RunProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                    "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                   120s);
    std::vector<int> codes;
    constexpr size_t kWidth = 720, kHeight = 480;
    if (raw.status != 0) return codes;
    for (size_t at = 0; at + kWidth * kHeight <= raw.out.size(); at += kWidth * kHeight) {
        int code = 0;
        for (size_t i = 0; i < 16; ++i) {
            const auto luma = uint8_t(raw.out[at + 48 * kWidth + 96 + 32 * i + 16]);
            code = code << 1 | (luma > 128 ? 1 : 0);
        }
        codes.push_back(code);
    }
    return codes;
}

// "Same as source": the title's own rate, with one picture of the file for each picture of the
// title (the frame count ffprobe decodes), and its stored size with its display aspect.
// Hard-telecined film that auto deinterlacing detelecines runs at 23.976 fps, its 72 film frames
// each once and in order.
TEST_F(ConvertCommand, SameAsSourceKeepsTheTitlesRateAndSize) {
    REQUIRE_DISCS();
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        const char* rate;
        const char* frames;
        const char* size;  // width x height : sample aspect : display aspect
    } cases[] = {
        {"pal",
         {"pal", "--frame-rate", "source", "--size", "320x240"},
         "Title_01.mkv",
         "25/1",
         "375",
         "320x240:1:1:4:3"},
        {"pal stored size",
         {"pal", "--size", "source", "--trim", "0+1"},
         "Title_01.mkv",
         "30000/1001",
         "30",
         "720x576:64:45:16:9"},
        {"ntsc interlaced",
         {"interlaced", "-t", "1", "--frame-rate", "source", "--size", "320x240"},
         "Title_01.mkv",
         "30000/1001",
         "90",
         "320x240:1:1:4:3"},
        {"ntsc film",
         {"interlaced", "-t", "2", "--frame-rate", "source", "--size", "source", "--deinterlace",
          "auto"},
         "Title_02.mkv",
         "24000/1001",
         "72",
         "720x480:8:9:4:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert", Disc(c.args[0]), "-o", out_.string(), "-p",
                                         "11",      "--overwrite",   "-q"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const Result r = Zovidado(args, 300s);
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path file = out_ / c.file;
        EXPECT_EQ(Probe(file, "stream=r_frame_rate", "v:0"), c.rate);
        const Result count = RunProgram(
            {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file.string()},
            120s);
        EXPECT_EQ(count.out, std::string(c.frames) + "\n");
        const std::string size = Probe(file, "stream=width", "v:0") + "x" +
                                 Probe(file, "stream=height", "v:0") + ":" +
                                 Probe(file, "stream=sample_aspect_ratio", "v:0") + ":" +
                                 Probe(file, "stream=display_aspect_ratio", "v:0");
        EXPECT_EQ(size, c.size);
        if (std::string(c.name) == "ntsc film") {
            const std::vector<int> codes = FrameCodes(file);
            ASSERT_EQ(codes.size(), 72u);
            for (size_t i = 0; i < codes.size(); ++i)
                ASSERT_EQ(codes[i], int(i)) << "film frame " << i;
        }
    }
}

// A profile whose encoder or player takes fixed rates or sizes refuses "source" before
// anything is written.
TEST_F(ConvertCommand, SameAsSourceRefusedWhereTheProfileCannotKeepIt) {
    REQUIRE_DISCS();
    const struct {
        const char* profile;
        const char* option;
        const char* inError;
    } cases[] = {
        {"2", "--frame-rate", "cannot keep the title's frame rate"},   // DV
        {"55", "--frame-rate", "cannot keep the title's frame rate"},  // 3GP
        {"33", "--size", "cannot keep the title's picture size"},      // iPod
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.option);
        const Result r = Zovidado(
            {"convert", Disc("pal"), "-o", out_.string(), "-p", c.profile, c.option, "source"},
            60s);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_TRUE(FilesIn(out_).empty());
    }
}

TEST_F(ConvertCommand, ChosenAudioTrack) {
    REQUIRE_DISCS();
    // The French LPCM track of the PAL disc: a 330 Hz / 392 Hz pair where the English AC-3
    // track is 5.1 and the German one MPEG audio at 523 / 659 Hz.
    const Result r = Zovidado({"convert", Disc("pal"), "-o", out_.string(), "--audio", "fr",
                               "--trim", "2+2", "--profile", "WAV-Waveform Audio", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = out_ / "Title_01.wav";
    ASSERT_TRUE(fs::exists(file)) << r.out << r.err;
    // A 330 Hz sine crosses zero 660 times a second; count the crossings of the left channel.
    const Result pcm =
        RunProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-af",
                    "pan=mono|c0=c0", "-f", "s16le", "-acodec", "pcm_s16le", "-"},
                   60s);
    ASSERT_EQ(pcm.status, 0) << pcm.err;
    const auto* s = reinterpret_cast<const int16_t*>(pcm.out.data());
    const size_t n = pcm.out.size() / 2;
    ASSERT_GT(n, 44100u);
    const std::string rate = Probe(file, "stream=sample_rate", "a:0");
    int crossings = 0;
    for (size_t i = 1; i < n; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    const double hz = crossings / 2.0 / (double(n) / std::atof(rate.c_str()));
    EXPECT_NEAR(hz, 330, 10) << "the French LPCM track's left channel";
}

TEST_F(ConvertCommand, CtrlCFinishesTheFileAndExitsWith130) {
    REQUIRE_DISCS();
    const fs::path file = out_ / "Title_01.mp4";
    Child c({ZOVIDADO_BIN, "convert", Disc("long"), "-o", out_.string(), "--progress", "lines"});
    ASSERT_GT(c.Pid(), 0);
    // Interrupt once some seconds of the 75 s title have been converted.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    // Progress lines come every few seconds of work, so the percentages seen depend on speed.
    auto percentReached = [&] {
        const std::string err = c.Err();
        static const std::regex line(R"(\(1/1\): ([0-9]+)%)");
        for (auto it = std::sregex_iterator(err.begin(), err.end(), line);
             it != std::sregex_iterator(); ++it)
            if (std::stoi((*it)[1]) >= 10) return true;
        return false;
    };
    while (!percentReached()) {
        ASSERT_TRUE(c.Running()) << "the conversion ended before it could be interrupted:\n"
                                 << c.Err() << c.Out();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << c.Err();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(::kill(c.Pid(), SIGINT), 0);
    const int status = c.Wait(60s);
    EXPECT_EQ(status, 130) << c.Err();
    EXPECT_NE(c.Err().find("cancelling"), std::string::npos) << c.Err();
    EXPECT_NE(c.Out().find("cancelled, finalised"), std::string::npos) << c.Out();
    // The file stays and plays: its trailer was written, so ffprobe knows its length and
    // every frame decodes.
    ASSERT_TRUE(fs::exists(file));
    const double seconds = ProbeSeconds(file);
    EXPECT_GT(seconds, 5) << "what was converted before Ctrl-C";
    EXPECT_LT(seconds, 74);
    const Result decode = RunProgram(
        {"ffmpeg", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}, 120s);
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
}

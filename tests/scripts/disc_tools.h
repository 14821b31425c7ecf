// Helpers for the test-disc checks: where the discs are, running the command-line tools
// (lsdvd, ffmpeg, the authoring script) and a small program-stream walker for VOB files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvdisc {

std::string DiscsDir();
std::string SourceDir();
// A path under ZV_DISCS_DIR.
std::string DiscPath(const std::string& relative);
bool HaveDiscs();

#define ZV_REQUIRE_DISCS()                                                                     \
    do {                                                                                       \
        if (!zvdisc::HaveDiscs())                                                              \
            GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR (\"" << zvdisc::DiscsDir() \
                         << "\"); run scripts/make-test-dvds "                                 \
                         << "OUTDIR";                                                          \
    } while (0)

std::string ShellQuote(const std::string& s);

struct CommandResult {
    int status = -1;  // exit status, -1 when the command could not run or was killed
    std::string out;  // standard output
};
// Runs a shell command line and collects its standard output.
CommandResult RunCommand(const std::string& command);

std::vector<uint8_t> ReadFile(const std::string& path);

// ---- lsdvd

struct LsdvdAudio {
    std::string lang, format;
    int frequency = 0, channels = 0, streamId = 0;
};
struct LsdvdSubtitle {
    std::string lang;
    int streamId = 0;
};
struct LsdvdTitle {
    double length = 0;  // seconds
    int chapterCount = 0, audioCount = 0, subpictureCount = 0, vts = 0;
    std::string standard, aspect;
    std::vector<double> chapterLengths;
    std::vector<LsdvdAudio> audio;
    std::vector<LsdvdSubtitle> subtitles;
};
// `lsdvd -x` on a disc folder or image; nullopt when lsdvd fails.
std::optional<std::vector<LsdvdTitle>> Lsdvd(const std::string& path);
// Parses lsdvd's human-readable output.
std::vector<LsdvdTitle> ParseLsdvd(const std::string& text);

// ---- MPEG-2 program stream (ISO/IEC 13818-1, 2.5.3)

struct Pes {
    size_t offset = 0;
    int streamId = 0;
    int substream = -1;  // first payload byte of private stream 1, else -1
    std::optional<int64_t> pts;
    size_t ptsOffset = 0;  // offset of the 5 PTS bytes
    size_t payload = 0;    // first byte after the PES header (the substream byte for 0xBD)
    size_t end = 0;
};
// All PES packets of a program stream. Fails the calling test on a broken stream.
std::vector<Pes> WalkProgramStream(const std::vector<uint8_t>& bytes);

}  // namespace zvdisc

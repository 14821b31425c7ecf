// What each authored test disc is made to hold (scripts/make-test-dvds). The tests compare the
// discs against this table; tests/scripts/README.md describes the same set in words.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zvdisc {

struct AudioDesign {
    std::string format;  // as lsdvd names it: ac3, mpeg1, lpcm, dts
    std::string lang;
    int channels;
    int pesId;      // PES stream id of the packets
    int substream;  // private stream 1 substream id, -1 for other PES streams
};

struct SubtitleEvent {
    double start, end;  // seconds from the title's first picture
};

struct SubtitleDesign {
    std::string lang;
    int substream;
    std::vector<SubtitleEvent> events;
};

struct TitleDesign {
    int seconds;         // length to the second
    int frames;          // pictures in the title
    int fpsNum, fpsDen;  // frame rate
    int vts;             // title set holding it
    int chapters;
    std::vector<AudioDesign> audio;
    std::vector<SubtitleDesign> subtitles;
    std::string aspect = "";  // "4/3" or "16/9" as lsdvd prints it; empty: the disc's
};

struct DiscDesign {
    std::string name;  // folder (or image) under ZV_DISCS_DIR
    std::string standard, aspect;
    bool frameCode;  // pictures carry the frame code
    std::vector<TitleDesign> titles;
};

inline const AudioDesign kAc3Stereo{"ac3", "en", 2, 0xBD, 0x80};

inline std::vector<TitleDesign> NtscTitle() {
    return {{20, 600, 30000, 1001, 1, 2, {kAc3Stereo}, {}}};
}

inline const std::vector<DiscDesign>& Discs() {
    static const std::vector<DiscDesign> discs = {
        {"ntsc", "NTSC", "4/3", true, NtscTitle()},
        {"ntsc.iso", "NTSC", "4/3", true, NtscTitle()},
        {"pal",
         "PAL",
         "16/9",
         true,
         {{15,
           375,
           25,
           1,
           1,
           1,
           {{"ac3", "en", 6, 0xBD, 0x80},
            {"mpeg1", "de", 2, 0xC0, -1},
            {"lpcm", "fr", 2, 0xBD, 0xA0}},
           {{"en", 0x20, {{1.0, 4.0}, {8.0, 11.0}}}, {"es", 0x21, {{2.0, 5.0}, {9.0, 12.0}}}}}}},
        {"multi",
         "NTSC",
         "4/3",
         false,
         {{8, 240, 30000, 1001, 1, 1, {kAc3Stereo}, {}},
          {2, 60, 30000, 1001, 1, 1, {kAc3Stereo}, {}},
          {12, 360, 30000, 1001, 1, 3, {kAc3Stereo}, {}},
          {5, 150, 30000, 1001, 1, 1, {kAc3Stereo}, {}}}},
        // dvdauthor numbers audio streams by coding: AC-3, then LPCM, then DTS.
        {"dts",
         "NTSC",
         "4/3",
         true,
         {{10,
           300,
           30000,
           1001,
           1,
           1,
           {kAc3Stereo, {"lpcm", "fr", 2, 0xBD, 0xA0}, {"dts", "de", 6, 0xBD, 0x88}},
           {}}}},
        {"long", "NTSC", "4/3", true, {{75, 2250, 30000, 1001, 1, 3, {kAc3Stereo}, {}}}},
        {"sync",
         "NTSC",
         "4/3",
         false,
         {{12, 360, 30000, 1001, 1, 1, {kAc3Stereo}, {}},
          {8, 240, 30000, 1001, 2, 1, {kAc3Stereo}, {}}}},
        {"sample", "NTSC", "4/3", true, {{30, 900, 30000, 1001, 1, 3, {kAc3Stereo}, {}}}},
        // A square seen square: a 4:3 title in title set 1, a 16:9 one in title set 2.
        {"shape-ntsc",
         "NTSC",
         "4/3",
         false,
         {{3, 90, 30000, 1001, 1, 1, {}, {}}, {3, 90, 30000, 1001, 2, 1, {}, {}, "16/9"}}},
        {"shape-pal",
         "PAL",
         "4/3",
         false,
         {{3, 75, 25, 1, 1, 1, {}, {}}, {3, 75, 25, 1, 2, 1, {}, {}, "16/9"}}},
        // Interlaced video (title 1) and hard-telecined film (title 2), no sound.
        {"interlaced",
         "NTSC",
         "4/3",
         false,
         {{3, 90, 30000, 1001, 1, 1, {}, {}}, {3, 90, 30000, 1001, 1, 1, {}, {}}}},
    };
    return discs;
}

// Test names and messages show a disc by its folder name.
inline void PrintTo(const DiscDesign& d, std::ostream* os) {
    *os << d.name;
}

// The frame of the sync disc's mark for whole second s (1, 2, ...): the frame nearest to it.
inline int SyncMarkFrame(int s) {
    return (s * 30000 * 2 + 1001) / 2002;
}

}  // namespace zvdisc

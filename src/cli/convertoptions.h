// The arguments of `zovidado convert`, read into a plain record. Reading checks what can be
// checked without the disc: the syntax of every value and the ranges of the edit settings.
// What depends on the disc or the profile catalogue (titles, trim against the title length,
// streams, the profile itself) is checked when the plan is made (convertplan.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::cli {

// A trim given on the command line: the start and, when given, the length, in milliseconds.
// `title` is the 1-based title it applies to, 0 for every title without a trim of its own.
struct TrimRequest {
    int title = 0;
    int64_t startMs = 0;
    std::optional<int64_t> lengthMs;  // none: to the end of the title

    friend bool operator==(const TrimRequest&, const TrimRequest&) = default;
};

// Changes to the chosen profile's encoding parameters, as the Settings dialog makes them.
struct ProfileChanges {
    std::optional<int32_t> width, height;     // 0 x 0: the title's own ("--size source")
    std::optional<std::string> frameRate;     // a value or label of the profile's list, or
                                              // "source" for the title's own rate
    std::optional<std::string> videoBitRate;  // "
    std::optional<std::string> videoCodec;    // "
    std::optional<std::string> sampleRate;    // "
    std::optional<std::string> channels;      // "
    std::optional<std::string> audioCodec;    // "
    std::optional<std::string> audioBitRate;  // "

    friend bool operator==(const ProfileChanges&, const ProfileChanges&) = default;
};

enum class ProgressMode { Auto, Bar, Lines, None };

struct ConvertOptions {
    std::string discPath;
    std::vector<int> titles;   // 1-based, in the order given; empty: every listed title
    bool mainFeature = false;  // the disc's main feature alone (never with `titles`)
    std::string profile;       // id or name; empty: the default profile
    std::string outputDir = ".";
    bool merge = false;
    bool overwrite = false;
    std::vector<TrimRequest> trims;

    // Edit settings, shared by every title; unset values keep their defaults.
    std::optional<int32_t> zoomMode;
    std::optional<int32_t> cropLeft, cropTop, cropRight, cropBottom;
    std::optional<int32_t> volume, brightness, saturation, hue;

    std::string audio;     // stream id or language; empty: the first track of the first title
    std::string subtitle;  // the same for the subtitle stream; "none": no subtitle
    // Subtitle streams (--subtitle-track, repeatable, each "all" or a list): the selectors
    // joined by commas; empty: none.
    std::string subtitleTracks;

    int threads = 0;          // video encoder threads, 0: one per core
    int32_t deinterlace = 2;  // 0 off, 1 on, 2 auto (the video converter's modes)
    bool chapters = true;     // chapter marks where the container holds them
    bool audioCopy = false;   // the disc's sound kept as it is (--audio-copy)
    ProfileChanges changes;
    ProgressMode progress = ProgressMode::Auto;
};

// What reading the arguments gave: the options, or a message naming the bad argument.
struct ParsedConvertArgs {
    ConvertOptions options;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

ParsedConvertArgs ParseConvertArgs(const std::vector<std::string>& args);

// ---- Value readers (also used by the tests) ------------------------------------------------

// A time: seconds ("95", "5.3"), "MM:SS[.fff]" or "HH:MM:SS[.fff]", at most 24 hours. Returns
// milliseconds, or nothing for a text that is not such a time.
std::optional<int64_t> ParseTime(std::string_view text);

// "1,3,5-7" -> {1, 3, 5, 6, 7}; titles 1..99. Nothing for a malformed list.
std::optional<std::vector<int>> ParseTitleList(std::string_view text);

// "[N=]START[+LENGTH]".
std::optional<TrimRequest> ParseTrim(std::string_view text);

// Zoom mode by number (0-3) or name: "keep" / "Keep Original", "full" / "Full Screen",
// "16:9", "4:3" (letter case ignored).
std::optional<int32_t> ParseZoomMode(std::string_view text);

// A whole decimal number (optional sign), nothing on anything else or on overflow.
std::optional<int64_t> ParseInteger(std::string_view text);

// "720x480" or "720*480".
std::optional<std::pair<int32_t, int32_t>> ParseSize(std::string_view text);

}  // namespace zv::cli

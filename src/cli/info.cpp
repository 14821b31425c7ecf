// `zovidado info PATH [--json]`: every title of a disc with its chapters, streams, whether
// the title catalogue lists it, which title is the main feature and which titles are copies.
#include <cstdio>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "dvd/mydvd.h"

namespace zv::cli {
namespace {

namespace cat = zv::catalogue;

// Closes the disc on every return from RunInfo once MyDVDOpen has succeeded. A zero handle means
// nothing was opened, so nothing is closed.
struct DiscHandle {
    int32_t handle = 0;
    ~DiscHandle() {
        if (handle) MyDVDClose(handle);
    }
};

// Maps the library's audio format codes to the short keys used in both outputs. Any other code
// becomes "unknown", while the JSON still carries the raw formatCode.
const char* FormatKey(int32_t format) {
    switch (format) {
        case MYDVD_AUDIO_AC3:
            return "ac3";
        case MYDVD_AUDIO_MPEG1:
            return "mpeg1";
        case MYDVD_AUDIO_MPEG2:
            return "mpeg2";
        case MYDVD_AUDIO_LPCM:
            return "lpcm";
        case MYDVD_AUDIO_DTS:
            return "dts";
        default:
            return "unknown";
    }
}

std::string Hex(int32_t id) {
    char s[16];
    // At least four hex digits: id 0x80 prints "0x0080". The unsigned cast makes a negative id
    // print as eight digits rather than with a sign, which still fits the 16-byte buffer.
    std::snprintf(s, sizeof s, "0x%04x", unsigned(id));
    return s;
}

// Why the catalogue does not list a title; "" when it does.
std::string NotListedReason(const MyDVDTitleInfo& t) {
    // An unreadable title is reported as such before IsListed is asked, so the length reason is
    // only ever given to titles that have chapters.
    if (t.chapterCount == 0) return "cannot be read";
    if (!cat::IsListed(t)) return "shorter than 3 s";
    return {};
}

// The 0-based title that title `t` is a folded copy of, -1 when it is none.
int CopyOf(const MyDVDInfo& info, const MyDVDTitleInfo& t) {
    const int n = t.duplicateOf;
    // duplicateOf is 1-based, with 0 for none. The bounds keep the result a valid index among the
    // titles read: with titleCount 5, duplicateOf 3 gives 2 and duplicateOf 7 gives -1.
    return n >= 1 && n <= info.titleCount && n <= MYDVD_MAX_TITLES ? n - 1 : -1;
}

// "HH:MM:SS.mmm"
std::string PreciseDuration(int64_t ms) {
    char s[48];
    // The milliseconds are appended to DurationText's clock: 3723456 ms ends in ".456".
    std::snprintf(s, sizeof s, "%s.%03d", cat::DurationText(ms).c_str(), int(ms % 1000));
    return s;
}

int64_t TitleMs(const MyDVDTitleInfo& t) {
    // Takes the length the catalogue itself computes (through a throwaway entry with index 0), so
    // the text listing shows the same duration as the JSON durationMs.
    return cat::MakeTitleEntry(0, t).durationMs;
}

// Builds the whole document in memory and prints it in one write. Titles run up to titleCount, the
// titles actually read, not titleCountOnDisc.
void WriteJson(const std::string& path, const MyDVDInfo& info) {
    std::string out;
    JsonWriter w(&out);
    w.BeginObject();
    w.Field("path", path);
    w.Field("titleCount", info.titleCount);
    w.Field("titleCountOnDisc", info.titleCountOnDisc);
    w.Key("titles");
    w.BeginArray();
    for (int i = 0; i < info.titleCount; ++i) {
        const MyDVDTitleInfo& t = info.titles[i];
        const TitleEntry entry = cat::MakeTitleEntry(i, t);
        w.BeginObject();
        w.Field("number", i + 1);
        w.Field("itemText", cat::TitleItemText(i));
        w.Field("durationMs", entry.durationMs);
        w.Field("duration", cat::DurationText(entry.durationMs));
        const std::string reason = NotListedReason(t);
        w.Field("listed", reason.empty());
        w.Key("notListedReason");
        // notListedReason is present for every title, null when the title is listed, so every
        // title object has the same keys.
        if (reason.empty())
            w.Null();
        else
            w.Value(reason);
        w.Field("mainFeature", t.mainFeature != 0);
        w.Key("duplicateOf");
        if (const int copyOf = CopyOf(info, t); copyOf >= 0)
            w.Value(copyOf + 1);
        else
            w.Null();
        w.Field("sectors", cat::TitleSectors(t));
        w.Field("damaged", cat::IsDamaged(t));
        // The readable amounts are only reported for titles whose chapters were read; an
        // unreadable title shows 0 for both.
        w.Field("readableMs", int64_t(t.chapterCount > 0 ? t.readableMs : 0));
        w.Field("readableSectors", int64_t(t.chapterCount > 0 ? t.readableSectors : 0));
        w.Field("titleSet", t.titleSet);
        w.Field("angles", t.angleCount);
        w.Key("video");
        w.BeginObject();
        // videoFormat 1 is printed as PAL and any other value as NTSC; displayAspect 3 is printed
        // as 16:9 and anything else as 4:3. The text listing uses the same tests.
        w.Field("standard", t.videoFormat == 1 ? "PAL" : "NTSC");
        w.Field("aspect", t.displayAspect == 3 ? "16:9" : "4:3");
        w.Field("width", t.pictureWidth);
        w.Field("height", t.pictureHeight);
        w.EndObject();
        w.Field("chaptersOnDisc", t.chapterCountOnDisc);
        w.Key("chapters");
        w.BeginArray();
        for (int c = 0; c < t.chapterCount; ++c) {
            w.BeginObject();
            w.Field("number", c + 1);
            w.Field("durationMs", int64_t(t.chapterMs[c]));
            w.Field("sectors", int64_t(t.chapterSectors[c]));
            w.EndObject();
        }
        w.EndArray();
        w.Key("audio");
        w.BeginArray();
        // Item a is paired with element a of audioLangs, audioFormats and audioChannels, so
        // AudioTrackItems must list the streams in the title's own stream order.
        const std::vector<cat::TrackItem> audio = cat::AudioTrackItems(t);
        for (int a = 0; a < int(audio.size()); ++a) {
            w.BeginObject();
            w.Field("id", audio[a].id);
            w.Field("idHex", Hex(audio[a].id));
            w.Field("language", cat::LanguageLetters(t.audioLangs[a]));
            w.Field("languageName", cat::LanguageName(t.audioLangs[a]));
            w.Field("format", FormatKey(t.audioFormats[a]));
            w.Field("formatCode", t.audioFormats[a]);
            // The channel field holds the count minus one: a stored 5 reports 6 channels.
            w.Field("channels", t.audioChannels[a] + 1);
            w.Field("text", audio[a].text);
            w.EndObject();
        }
        w.EndArray();
        w.Key("subtitles");
        w.BeginArray();
        // As with audio, item s is read together with subpictureLangs[s].
        const std::vector<cat::TrackItem> subs = cat::SubtitleItems(t);
        for (int s = 0; s < int(subs.size()); ++s) {
            w.BeginObject();
            w.Field("id", subs[s].id);
            w.Field("idHex", Hex(subs[s].id));
            w.Field("language", cat::LanguageLetters(t.subpictureLangs[s]));
            w.Field("text", subs[s].text);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // JsonWriter ends the outermost object with a newline, so none is added here.
    std::fputs(out.c_str(), stdout);
}

// A header with the title count, then a status line for each title. Only titles with chapters get
// the detail lines that follow.
void WriteText(const std::string& path, const MyDVDInfo& info) {
    std::printf("%s: %d title%s", path.c_str(), info.titleCount, info.titleCount == 1 ? "" : "s");
    // Notes when the disc holds more titles than were read, because only titleCount of them are
    // listed below.
    if (info.titleCountOnDisc > info.titleCount)
        std::printf(" (the disc has %d; only the first %d are read)", info.titleCountOnDisc,
                    info.titleCount);
    std::printf("\n");
    for (int i = 0; i < info.titleCount; ++i) {
        const MyDVDTitleInfo& t = info.titles[i];
        const int64_t ms = TitleMs(t);
        const std::string reason = NotListedReason(t);
        std::string state = reason.empty() ? "listed" : "not listed: " + reason;
        if (t.mainFeature) state += ", main feature";
        if (const int copyOf = CopyOf(info, t); copyOf >= 0)
            state += ", copy of " + cat::TitleItemText(copyOf) + " (plays the same cells)";
        if (cat::IsDamaged(t))
            state += ", damaged: " + PreciseDuration(t.readableMs) + " can be read (" +
                     std::to_string(t.readableSectors) + " of " +
                     std::to_string(cat::TitleSectors(t)) + " sectors)";
        std::printf("\n%s  %s  %s\n", cat::TitleItemText(i).c_str(), PreciseDuration(ms).c_str(),
                    state.c_str());
        // An unreadable title stops at its status line: it has no chapters, streams or picture
        // data to show.
        if (t.chapterCount == 0) continue;
        std::printf("  title set %d, %s %s %dx%d, %d angle%s, %lld sectors\n", t.titleSet,
                    t.videoFormat == 1 ? "PAL" : "NTSC", t.displayAspect == 3 ? "16:9" : "4:3",
                    t.pictureWidth, t.pictureHeight, t.angleCount, t.angleCount == 1 ? "" : "s",
                    static_cast<long long>(cat::TitleSectors(t)));
        std::printf("  chapters: %d", t.chapterCount);
        // When the disc has more chapters than were read, the last one listed covers the
        // remainder, and the note says so.
        if (t.chapterCountOnDisc > t.chapterCount)
            std::printf(" (the disc has %d; the last one holds the rest)", t.chapterCountOnDisc);
        std::printf("\n");
        for (int c = 0; c < t.chapterCount; ++c)
            std::printf("    %2d  %s  %d sectors\n", c + 1, PreciseDuration(t.chapterMs[c]).c_str(),
                        t.chapterSectors[c]);
        const std::vector<cat::TrackItem> audio = cat::AudioTrackItems(t);
        std::printf("  audio: %d\n", int(audio.size()));
        for (int a = 0; a < int(audio.size()); ++a) {
            // An empty language code prints as "--", so the columns stay aligned.
            const std::string lang = cat::LanguageLetters(t.audioLangs[a]);
            std::printf("    %s  %-2s  %-7s %d ch  \"%s\"\n", Hex(audio[a].id).c_str(),
                        lang.empty() ? "--" : lang.c_str(), FormatKey(t.audioFormats[a]),
                        t.audioChannels[a] + 1, audio[a].text.c_str());
        }
        const std::vector<cat::TrackItem> subs = cat::SubtitleItems(t);
        std::printf("  subtitles: %d\n", int(subs.size()));
        for (int s = 0; s < int(subs.size()); ++s) {
            const std::string lang = cat::LanguageLetters(t.subpictureLangs[s]);
            std::printf("    %s  %-2s  \"%s\"\n", Hex(subs[s].id).c_str(),
                        lang.empty() ? "--" : lang.c_str(), subs[s].text.c_str());
        }
    }
}

}  // namespace

void HelpInfo() {
    std::printf(
        "Usage: zovidado info PATH [--json]\n\n"
        "Describes the DVD at PATH: a drive (/dev/sr0), the mount point of a disc, a VIDEO_TS\n"
        "folder or the folder holding it, or an ISO image. For every title: its number, length,\n"
        "chapters with their lengths, whether the title list shows it (titles shorter than 3 s\n"
        "are not shown), its audio tracks (stream id, language, format, channels and the text\n"
        "of the audio list) and its subtitles. A title of a damaged copy (a VOB file or an\n"
        "image cut short) is marked damaged, with the length that can be read. The main\n"
        "feature (the longest title once copies are folded) is marked, and so is every copy:\n"
        "a title that plays the same cells as another, often in another order.\n\n"
        "  --json   print one JSON object instead (schema in src/cli/README.md)\n\n"
        "Exit status: 0 success, 1 bad arguments, 2 PATH is not a readable DVD.\n");
}

// "--json" may come anywhere among the arguments. Any other argument starting with '-' is refused,
// except a lone "-", which is taken as the PATH. A second PATH is an error. "--help" never arrives
// here because main handles it first.
int RunInfo(const std::vector<std::string>& args) {
    std::string path;
    bool json = false;
    bool havePath = false;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zovidado info: unknown option \"%s\"\n", a.c_str());
            return kExitUsage;
        } else if (havePath) {
            std::fprintf(stderr, "zovidado info: one PATH only (got \"%s\" and \"%s\")\n",
                         path.c_str(), a.c_str());
            return kExitUsage;
        } else {
            path = a;
            havePath = true;
        }
    }
    if (!havePath) {
        std::fprintf(stderr, "zovidado info: missing PATH\nUsage: zovidado info PATH [--json]\n");
        return kExitUsage;
    }
    // MyDVDOpen returns 0 on failure, and MyDVDGetLastError then gives the reason. Exit code 2
    // separates this from argument errors.
    DiscHandle disc{MyDVDOpen(path.c_str())};
    if (!disc.handle) {
        std::fprintf(stderr, "zovidado: not a readable DVD: %s\n", MyDVDGetLastError());
        return kExitNotDvd;
    }
    MyDVDInfo info;
    MyDVDGetInfo(disc.handle, &info);
    if (json)
        WriteJson(path, info);
    else
        WriteText(path, info);
    return kExitOk;
}

}  // namespace zv::cli

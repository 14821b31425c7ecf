/*
 * Turns the words a user typed into a conversion's choices and checks them against the disc, the
 * profile's container and the file system. Profiles are found by id, by exact name or by a unique
 * part of a name. Stream selectors are read as stream ids first and as languages otherwise, then
 * matched against a title's stream arrays, of which at most 32 entries are ever read. Fixed tables
 * of containers decide kept sound and multi-stream files, and the availability checks reuse those
 * refusal functions. Nothing holds state between calls: every failure comes back as a sentence in
 * the returned value, and nothing is thrown.
 */
#include "convert/conversionchoices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zv::convert {

namespace fs = std::filesystem;
namespace cat = zv::catalogue;

namespace {

// Only the ASCII letters A to Z are folded; other bytes, such as those of UTF-8 names, stay as
// they are, so letter case is ignored only for those letters.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Only spaces and tabs count as blanks. For example, "  fr\t" gives a=2 and b=3, so the result is
// "fr"; an all-blank or empty text gives an empty view.
std::string_view Trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A whole decimal number ("+" allowed, no blanks).
std::optional<int64_t> Decimal(std::string_view s) {
    // from_chars does not take a '+', so one is dropped here. A '-' still parses, so "-5" gives
    // -5. A lone "+" leaves an empty text, which the check below rejects.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing characters ("5a"), an empty text and values beyond int64 (result_out_of_range) all
    // give nothing.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A stream id written in hexadecimal with 0x ("0xbd80") or in decimal, 0..0xffff.
std::optional<int32_t> ParseStreamId(std::string_view s) {
    int64_t v = 0;
    // The "0x" form needs at least one character after the prefix. A bare "0x" falls through to
    // Decimal, which rejects it, so the selector is then read as a language.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        const std::string_view digits = s.substr(2);
        // For example, "0xbd80" parses base 16 to 48512, the same value as the decimal "48512".
        // "0xfr" leaves "r" unread and is rejected here.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    } else if (const std::optional<int64_t> d = Decimal(s)) {
        v = *d;
    } else {
        return std::nullopt;
    }
    // Values outside 0..0xffff are not ids: "70000" gives nothing, and so does "0x-1", which
    // from_chars reads as -1.
    if (v < 0 || v > 0xffff) return std::nullopt;
    return int32_t(v);
}

// A whole id; an id given alone as a substream id (0x80) names the stream by its low 8 bits;
// an MPEG audio track has no substream (0xc000) and is named by its PES id alone (0xc0).
bool IdMatches(int32_t id, int32_t wanted) {
    // For example, a wanted 0x80 matches the id 0xbd80 through its low byte. A wanted 0xc0 matches
    // 0xc000, whose low byte is 0, through its high byte. A wanted value above 0xff must equal the
    // id exactly.
    if (wanted == id) return true;
    if (wanted > 0xff) return false;
    return (id & 0xff) != 0 ? (id & 0xff) == wanted : ((id >> 8) & 0xff) == wanted;
}

// Whether a language selector ("fr", "French") names the language code.
bool LanguageMatches(int32_t code, const std::string& want) {
    // `want` arrives already lowercased from FindStream. The letters are compared as they come
    // back, while the language name is lowercased first, so "French" and "french" both match. An
    // empty selector matches no language.
    if (want.empty()) return false;
    if (cat::LanguageLetters(code) == want) return true;
    const std::string name = Lower(cat::LanguageName(code));
    return !name.empty() && name == want;
}

std::optional<int32_t> FindStream(const int32_t* ids, const int32_t* langs, int count,
                                  std::string_view selectorIn) {
    const std::string_view selector = Trim(selectorIn);
    // A negative count reads no entry, and a larger one reads only 32.
    count = std::clamp(count, 0, 32);
    // A selector that parses as a number is taken only as an id and is never retried as a
    // language. The full id is returned, not the selector, so "0x80" yields 0xbd80, and the first
    // match in stream order wins.
    if (const std::optional<int32_t> id = ParseStreamId(selector)) {
        for (int i = 0; i < count; ++i)
            if (IdMatches(ids[i], *id)) return ids[i];
        return std::nullopt;
    }
    const std::string want = Lower(selector);
    for (int i = 0; i < count; ++i)
        if (LanguageMatches(langs[i], want)) return ids[i];
    return std::nullopt;
}

std::string Hex(int32_t id) {
    char s[16];
    // At least four lowercase hex digits: 0xbd80 gives "0xbd80" and 0x80 gives "0x0080".
    std::snprintf(s, sizeof s, "0x%04x", unsigned(id));
    return s;
}

}  // namespace

std::string ProfileLine(const ProfileSettings& p) {
    return std::to_string(p.profileId) + " " + ToUtf8(TextOf(p.profileName)) + " (" +
           ToUtf8(TextOf(p.formatExt)) + ")";
}

ProfileMatch FindProfile(const ProfileCatalogue& catalogue, std::string_view textIn) {
    ProfileMatch m;
    // A blank text is replaced by the default name, which then goes through the same name matching
    // as typed text.
    const std::string_view text = Trim(textIn).empty() ? kDefaultProfileName : Trim(textIn);
    // `partial` below points into this local vector, so those pointers are valid only until the
    // function returns, which is why the chosen profile is copied into m.profile.
    const std::vector<ProfileSettings> all = catalogue.Profiles();
    if (all.empty()) {
        m.error = "no profiles: Format.xml was not found or holds none";
        return m;
    }
    // A text made only of digits is tried only as an id, so a profile whose name is all digits
    // cannot be named. The message quotes the last catalogue entry's id as the upper end of the
    // range.
    if (const std::optional<int64_t> id = Decimal(text)) {
        for (const ProfileSettings& p : all)
            if (p.profileId == *id) {
                m.profile = p;
                return m;
            }
        m.error = "unknown profile id " + std::string(text) + " (ids 0.." +
                  std::to_string(all.back().profileId) + ")";
        m.unknown = true;
        return m;
    }
    // The exact name, ignoring case, is preferred over a part of a name, so "X" picks a profile
    // named "X" even when "X Pro" also holds it. With duplicate names, the first in catalogue
    // order wins.
    const std::string want = Lower(text);
    for (const ProfileSettings& p : all)
        if (Lower(ToUtf8(TextOf(p.profileName))) == want) {
            m.profile = p;
            return m;
        }
    std::vector<const ProfileSettings*> partial;
    for (const ProfileSettings& p : all)
        if (Lower(ToUtf8(TextOf(p.profileName))).find(want) != std::string::npos)
            partial.push_back(&p);
    // A part of a name is accepted only when exactly one profile's name holds it.
    if (partial.size() == 1) {
        m.profile = *partial.front();
        return m;
    }
    if (partial.empty()) {
        m.error = "unknown profile \"" + std::string(text) + "\": no profile has that name";
        m.unknown = true;
        return m;
    }
    // Several candidates leave `unknown` false, so a caller can tell an ambiguous name from one
    // that no profile has.
    m.error = "profile \"" + std::string(text) + "\" is ambiguous; give the id of one of:";
    for (const ProfileSettings* p : partial)
        m.error += "\n  " + ProfileLine(*p);
    return m;
}

std::optional<int32_t> FindAudioTrack(const MyDVDTitleInfo& t, std::string_view selector) {
    return FindStream(t.audioIds, t.audioLangs, t.audioCount, selector);
}

std::optional<int32_t> FindSubtitle(const MyDVDTitleInfo& t, std::string_view selector) {
    return FindStream(t.subpictureIds, t.subpictureLangs, t.subpictureCount, selector);
}

std::string StreamList(const MyDVDTitleInfo& t, bool audio) {
    const std::vector<cat::TrackItem> items =
        audio ? cat::AudioTrackItems(t) : cat::SubtitleItems(t);
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        // Item i is paired with the title's language at index i, so the items are read as being in
        // the title's stream order.
        const int32_t lang = audio ? t.audioLangs[i] : t.subpictureLangs[i];
        const std::string letters = cat::LanguageLetters(lang);
        if (!s.empty()) s += ", ";
        s += Hex(items[i].id) + " " + (letters.empty() ? "--" : letters) + " " + items[i].text;
    }
    return s.empty() ? "none" : s;
}

StreamChoice ChooseStreams(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                           std::string_view audioIn, std::string_view subtitleIn) {
    StreamChoice c;
    // Without items, both ids stay -1, subtitles stay shown and there is no error.
    if (items.empty()) return c;
    const MyDVDTitleInfo& first = disc.titles[items.front().title];
    auto choose = [&](std::string_view selector, bool audio, int32_t& id) {
        // An empty selector takes the first track of the first item's title, or leaves the id at
        // -1 when that title has no streams of the kind. It never fails.
        if (selector.empty()) {
            const int count = audio ? first.audioCount : first.subpictureCount;
            if (count > 0) id = audio ? first.audioIds[0] : first.subpictureIds[0];
            return true;
        }
        for (const TitleEntry& e : items) {
            const MyDVDTitleInfo& t = disc.titles[e.title];
            if (const auto found =
                    audio ? FindAudioTrack(t, selector) : FindSubtitle(t, selector)) {
                id = *found;
                return true;
            }
        }
        // The message lists the first item's streams with a 1-based title number: an item with
        // title 0 reads "title 1".
        c.error = std::string("no ") + (audio ? "audio track" : "subtitle") + " \"" +
                  std::string(selector) + "\" in the titles converted; title " +
                  std::to_string(items.front().title + 1) + " has: " + StreamList(first, audio);
        c.audioError = audio;
        return false;
    };
    // An audio failure returns before the subtitle is looked at, so at most one error is reported.
    // The subtitle's result needs no check, because a failed choose has already filled c.error
    // with audioError false.
    if (!choose(Trim(audioIn), true, c.audioId)) return c;
    const std::string_view subtitle = Trim(subtitleIn);
    // "none", in any letter case, turns subtitles off and leaves subtitleId at -1.
    if (Lower(subtitle) == "none")
        c.subtitlesShown = false;
    else
        choose(subtitle, false, c.subtitleId);
    return c;
}

namespace {

// The container of an extension as a user names it: "MKV", "MPG", "3GP".
std::string ContainerName(std::string_view ext) {
    // For example, " .mkv" becomes "MKV": blanks are trimmed, one leading dot is dropped and ASCII
    // letters are uppercased.
    std::string e(Trim(ext));
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    for (char& c : e)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return e;
}

const char* FormatCodingName(int32_t format) {
    switch (format) {
        case MYDVD_AUDIO_AC3:
            return "AC-3";
        case MYDVD_AUDIO_DTS:
            return "DTS";
        case MYDVD_AUDIO_MPEG1:
        case MYDVD_AUDIO_MPEG2:
            return "MPEG";
        case MYDVD_AUDIO_LPCM:
            return "LPCM";
        default:
            // An unknown coding gives null, which the callers turn into their own wording.
            return nullptr;
    }
}

}  // namespace

std::string AudioCopyRefusal(std::string_view ext, int32_t format) {
    const std::string container = ContainerName(ext);
    const char* coding = FormatCodingName(format);
    if (!coding) return "a track of an unknown coding cannot be kept as it is";
    // Coded frames need a container that times each packet: the MPEG program stream, the MP4
    // family and Matroska (AVI places sound by its count, so a frame cut at a trim or a joint
    // would shift everything after it). M4V is the iPod's MP4, which takes AC-3 alone of these.
    // LPCM becomes PCM, which MP4 does not hold.
    static const struct {
        int32_t format;
        std::vector<std::string_view> containers;
        const char* choose;
    } kRules[] = {
        {MYDVD_AUDIO_AC3,
         {"MKV", "MP4", "M4V", "MOV", "MPG", "MPEG", "VOB"},
         "MKV, MP4, MOV or MPG"},
        {MYDVD_AUDIO_DTS, {"MKV", "MP4", "MOV", "MPG", "MPEG", "VOB"}, "MKV, MP4, MOV or MPG"},
        {MYDVD_AUDIO_MPEG1, {"MKV", "MP4", "MOV", "MPG", "MPEG", "VOB"}, "MKV, MP4, MOV or MPG"},
        {MYDVD_AUDIO_MPEG2, {"MKV", "MP4", "MOV", "MPG", "MPEG", "VOB"}, "MKV, MP4, MOV or MPG"},
        {MYDVD_AUDIO_LPCM, {"MKV", "MOV", "WAV"}, "MKV, MOV or WAV"},
    };
    // The rule for the track's coding lists the containers it may go into. For example, ".avi"
    // with AC-3 gives "AVI cannot hold AC-3 audio as it is; choose MKV, MP4, MOV or MPG".
    for (const auto& rule : kRules) {
        if (rule.format != format) continue;
        for (std::string_view c : rule.containers)
            if (c == container) return {};
        return (container.empty() ? std::string("a file without extension") : container) +
               " cannot hold " + coding + " audio as it is; choose " + rule.choose;
    }
    return std::string("a ") + coding + " track cannot be kept as it is";
}

std::string CheckAudioCopy(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                           int32_t audioId, const EncodingParams& encoding, std::string_view ext,
                           bool merge) {
    if (!encoding.hasAudio) return "the profile has no sound to keep";
    int32_t firstFormat = -1, firstChannels = -1;
    int firstTitle = 0;
    for (const TitleEntry& e : items) {
        // Items whose title lies outside the disc's first 32 titles, or beyond titleCount, are
        // skipped rather than reported.
        if (e.title < 0 || e.title >= std::clamp(disc.titleCount, 0, 32)) continue;
        const MyDVDTitleInfo& t = disc.titles[e.title];
        const int count = std::clamp(t.audioCount, 0, 32);
        if (count == 0) continue;  // a title without sound converts as picture alone
        int k = 0;
        // k ends at `count` when the title has no track with the chosen id, which is the error
        // just below.
        while (k < count && t.audioIds[k] != audioId)
            ++k;
        const std::string title = "title " + std::to_string(e.title + 1);
        if (k == count)
            return title + " has no audio track " + Hex(audioId) +
                   " to keep; it has: " + StreamList(t, true);
        if (std::string why = AudioCopyRefusal(ext, t.audioFormats[k]); !why.empty()) return why;
        // The first title with sound sets the reference kind. Later titles are compared with it
        // only when the run merges them into one file; separate files may each keep a different
        // kind.
        if (firstFormat < 0) {
            firstFormat = t.audioFormats[k];
            firstChannels = t.audioChannels[k];
            firstTitle = e.title + 1;
        } else if (merge &&
                   (t.audioFormats[k] != firstFormat || t.audioChannels[k] != firstChannels)) {
            // The channel value is printed plus one, so a stored 1 reads "2 ch".
            auto kind = [](int32_t format, int32_t channels) {
                const char* coding = FormatCodingName(format);
                return std::string(coding ? coding : "unknown") + " " +
                       std::to_string(channels + 1) + " ch";
            };
            return "one merged file keeps one kind of sound, but " + title + "'s track is " +
                   kind(t.audioFormats[k], t.audioChannels[k]) + " and title " +
                   std::to_string(firstTitle) + "'s is " + kind(firstFormat, firstChannels);
        }
    }
    // Empty also when no converted title has sound at all.
    return {};
}

// ---- Several tracks in one file -----------------------------------------------------------------

namespace {

// Pairs a two-letter code with its three-letter form; kLanguageCodes is searched linearly in its
// own order.
struct LanguageCode {
    const char* two;
    const char* three;
};
constexpr LanguageCode kLanguageCodes[] = {
#include "language_codes.inc"
};

// The selectors of a comma list, blanks around each removed.
std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        // When there is no comma, substr takes the rest of the text. "en, ,fr" gives "en", "" and
        // "fr"; a trailing comma gives an empty last part; and an empty text gives one empty part,
        // which ChooseTracks reports.
        parts.push_back(
            Trim(list.substr(from, comma == std::string_view::npos ? comma : comma - from)));
        if (comma == std::string_view::npos) return parts;
        from = comma + 1;
    }
}

}  // namespace

bool IsTrackList(std::string_view selector) {
    selector = Trim(selector);
    // "all" is matched in any letter case, and a single comma is enough: "fr," counts as a list
    // and fails later on its empty entry.
    return Lower(selector) == "all" || selector.find(',') != std::string_view::npos;
}

std::string StreamLanguage(int32_t code) {
    const std::string letters = cat::LanguageLetters(code);
    if (letters.empty()) return {};
    // The first table row with the same letters gives the code; letters missing from the table
    // give empty, like an unknown language.
    for (const LanguageCode& l : kLanguageCodes)
        if (letters == l.two) return l.three;
    return {};
}

namespace {

AudioTrackList ChooseTracks(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                            std::string_view selectorIn, bool audio) {
    AudioTrackList list;
    const int titles = std::clamp(disc.titleCount, 0, 32);
    std::vector<const MyDVDTitleInfo*> converted;
    // Items whose title is out of range are left out; if none remain, the list is empty without an
    // error.
    for (const TitleEntry& e : items)
        if (e.title >= 0 && e.title < titles) converted.push_back(&disc.titles[e.title]);
    if (converted.empty()) return list;
    const MyDVDTitleInfo& first = *converted.front();
    // A stream named twice, for example "fr,0x81" when both name the same id, is added once at its
    // first place.
    auto add = [&](int32_t id, int32_t lang) {
        for (const AudioTrackChoice& c : list.tracks)
            if (c.id == id) return;
        list.tracks.push_back({id, StreamLanguage(lang)});
    };
    const std::string_view selector = Trim(selectorIn);
    if (Lower(selector) == "all") {
        // "all" reads only the first converted title's streams, in their order.
        for (int i = 0; i < std::clamp((audio ? first.audioCount : first.subpictureCount), 0, 32);
             ++i)
            add(audio ? first.audioIds[i] : first.subpictureIds[i],
                audio ? first.audioLangs[i] : first.subpictureLangs[i]);
        return list;
    }
    for (std::string_view part : SplitList(selector)) {
        if (part.empty()) {
            list.error = "an empty entry in the track list \"" + std::string(selector) + "\"";
            list.tracks.clear();
            return list;
        }
        bool found = false;
        for (const MyDVDTitleInfo* t : converted) {
            const int count = std::clamp(audio ? t->audioCount : t->subpictureCount, 0, 32);
            // The first title that has the selector wins. Its arrays are then scanned again to
            // take the language that goes with the found id.
            const auto id = audio ? FindAudioTrack(*t, part) : FindSubtitle(*t, part);
            if (!id) continue;
            for (int i = 0; i < count; ++i)
                if ((audio ? t->audioIds[i] : t->subpictureIds[i]) == *id)
                    add(*id, audio ? t->audioLangs[i] : t->subpictureLangs[i]);
            found = true;
            break;
        }
        if (!found) {
            // Any failure clears the tracks, so a caller never gets a partial list together with
            // an error.
            list.error = std::string(audio ? "no audio track" : "no subtitle") + " \"" +
                         std::string(part) + "\" in the titles converted; title " +
                         std::to_string(items.front().title + 1) +
                         " has: " + StreamList(first, audio);
            list.tracks.clear();
            return list;
        }
    }
    return list;
}

}  // namespace

AudioTrackList ChooseAudioTracks(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                                 std::string_view selector) {
    return ChooseTracks(disc, items, selector, true);
}

AudioTrackList ChooseSubtitleTracks(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                                    std::string_view selector) {
    return ChooseTracks(disc, items, selector, false);
}

std::string SeveralStreamsRefusal(std::string_view ext, StreamKind kind) {
    const std::string container = ContainerName(ext);
    // Matroska and the MP4 family name each stream's language and let a player switch between
    // them; MOV holds several sound streams but no DVD subpictures.
    const bool audio = kind == StreamKind::audio;
    // For example, ".avi" for audio gives "AVI holds one audio stream; choose MKV, MP4 or MOV for
    // several"; MOV is accepted for sound but not for subtitles.
    const std::vector<std::string_view> holding =
        audio ? std::vector<std::string_view>{"MKV", "MP4", "MOV"}
              : std::vector<std::string_view>{"MKV", "MP4"};
    for (std::string_view c : holding)
        if (c == container) return {};
    return (container.empty() ? std::string("a file without extension") : container) +
           " holds one " + (audio ? "audio" : "subtitle") + " stream; choose " +
           (audio ? "MKV, MP4 or MOV" : "MKV or MP4") + " for several";
}

int32_t TitleFrameRate(const MyDVDTitleInfo& title, bool detelecined) {
    // A videoFormat of 1 gives 25000; every other value gives 29970.
    const int32_t rate = title.videoFormat == 1 ? 25000 : 29970;
    // 29970 * 4 / 5 is 23976 exactly.
    return detelecined ? rate * 4 / 5 : rate;
}

EncodingParams ResolveSourceChoices(const EncodingParams& encoding, const MyDVDTitleInfo& title,
                                    bool detelecined) {
    EncodingParams e = encoding;
    // The rate and size tests read the profile's encoding, not the copy being changed.
    if (KeepsSourceRate(encoding)) e.frameRate = TitleFrameRate(title, detelecined);
    if (KeepsSourceSize(encoding)) {
        const bool pal = title.videoFormat == 1;
        // A size the title does not state falls back, for example to 720 by 576 for a PAL title.
        e.width = title.pictureWidth > 0 ? title.pictureWidth : 720;
        e.height = title.pictureHeight > 0 ? title.pictureHeight : pal ? 576 : 480;
    }
    return e;
}

bool ContainerHoldsChapters(std::string_view ext) {
    const std::string container = ContainerName(ext);
    for (const char* c : {"MP4", "M4V", "M4A", "MOV", "MKV"})
        if (container == c) return true;
    return false;
}

bool ContainerKeepsSomeAudio(std::string_view ext) {
    // The five codings are tried in turn and the first one the container accepts gives true:
    // ".wav" passes through LPCM, ".avi" through none.
    for (int32_t format :
         {MYDVD_AUDIO_AC3, MYDVD_AUDIO_DTS, MYDVD_AUDIO_MPEG1, MYDVD_AUDIO_MPEG2, MYDVD_AUDIO_LPCM})
        if (CanCopyAudio(ext, format)) return true;
    return false;
}

ChoiceAvailability AvailableChoices(const ProfileSettings& profile) {
    const std::string ext = ToUtf8(TextOf(profile.formatExt));
    ChoiceAvailability a;
    a.chapters = ContainerHoldsChapters(ext);
    a.deinterlace = profile.encoding.hasVideo != 0;
    a.audioCopy = profile.encoding.hasAudio != 0 && ContainerKeepsSomeAudio(ext);
    a.allAudio = profile.encoding.hasAudio != 0 && HoldsSeveralStreams(ext, StreamKind::audio);
    a.subtitleTracks =
        profile.encoding.hasVideo != 0 && HoldsSeveralStreams(ext, StreamKind::subtitle);
    return a;
}

RunChoices UsableChoices(const RunChoices& wanted, const ProfileSettings& profile) {
    const ChoiceAvailability a = AvailableChoices(profile);
    RunChoices r = wanted;
    r.chapters = wanted.chapters && a.chapters;
    // Without a picture, deinterlacing is forced off (0); otherwise the wanted value, auto (2)
    // included, is kept.
    if (!a.deinterlace) r.deinterlace = 0;
    r.audioCopy = wanted.audioCopy && a.audioCopy;
    r.allAudio = wanted.allAudio && a.allAudio;
    r.subtitleTracks = wanted.subtitleTracks && a.subtitleTracks;
    return r;
}

bool CheckOutputFolder(const std::string& folder, std::string* error) {
    // The sentence is written only when the caller passed a place for it; the result is false
    // either way.
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (folder.empty()) return fail("no output folder given");
    const std::string quoted = "the output folder \"" + folder + "\"";
    std::error_code ec;
    // The error_code form does not throw; a missing path or a failed status counts as not
    // existing.
    const fs::file_status st = fs::status(folder, ec);
    if (!fs::exists(st)) return fail(quoted + " does not exist");
    if (!fs::is_directory(st)) return fail(quoted + " is not a folder");
    const std::string probe =
        (fs::path(folder) / (".zovidado-write-test-" + std::to_string(::getpid()))).string();
    // O_EXCL refuses to open a file that already has the probe's name, so no existing file is
    // opened or truncated; that refusal is reported as the folder not being writable.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // errno is saved before the message is built, since building strings can call functions
        // that change it.
        const int err = errno;
        return fail(quoted + " cannot be written: " + std::strerror(err));
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool CheckOutputFiles(const std::vector<std::string>& paths, bool replaceExisting,
                      std::string* error) {
    std::vector<std::string> existing;
    for (const std::string& path : paths) {
        std::error_code ec;
        // The first folder among the paths fails the check at once, even when replacing is
        // allowed.
        if (fs::is_directory(path, ec)) {
            if (error) *error = "\"" + path + "\" is a folder";
            return false;
        }
        // A dangling link is replaced too when the file is written.
        if (fs::exists(path, ec) || fs::is_symlink(path, ec)) existing.push_back(path);
    }
    // With replaceExisting, existing files are accepted, but folders have already been refused
    // above.
    if (existing.empty() || replaceExisting) return true;
    if (error) {
        std::string e = "will not replace ";
        for (size_t i = 0; i < existing.size(); ++i)
            e += (i ? ", \"" : "\"") + existing[i] + "\"";
        *error = e + (existing.size() == 1 ? " (it exists already)" : " (they exist already)");
    }
    return false;
}

}  // namespace zv::convert

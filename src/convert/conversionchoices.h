// What a conversion is made with, looked up from the words a user typed: the profile by id or
// name, the audio track and subtitle by stream id or language, and whether the output folder and
// files can take the run's files. The conversion run and the command line both use these; they
// need no graph, so they form a small library of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.h"
#include "dvd/mydvd.h"
#include "profiles/profilecatalogue.h"
#include "profiles/profilesettings.h"

namespace zv::convert {

// The profile used when none is named: H.264 video and AAC sound in an MP4 file, which every
// current player plays.
inline constexpr const char* kDefaultProfileName = "H.264/MPEG-4 AVC Video";

// ---- Profile ----------------------------------------------------------------------------------

struct ProfileMatch {
    std::optional<ProfileSettings> profile;
    std::string error;     // why nothing was found, or the list of candidates
    bool unknown = false;  // no profile has that id or name (as opposed to several, or none at all)
};

// A profile by id ("5", decimal) or by name ("H.264/MPEG-4 AVC Video", letter case ignored; a
// part of a name is enough when only one profile's name holds it). Several profiles with the
// very same name: the first. Blanks around `text` are ignored; an empty text names
// kDefaultProfileName.
ProfileMatch FindProfile(const ProfileCatalogue& catalogue, std::string_view text);

// "5 H.264/MPEG-4 AVC Video (.mp4)" for messages.
std::string ProfileLine(const ProfileSettings& profile);

// ---- Streams ----------------------------------------------------------------------------------

// The stream of `selector` among a title's audio tracks or subtitles: a stream id (PES id << 8 |
// substream id, in hexadecimal with 0x or in decimal: "0xbd80", "48512"), a substream id alone
// ("0x80"), the PES id alone of an MPEG audio track ("0xc0" for 0xc000), a two-letter language
// code ("fr") or a language name ("French"); letter case and blanks around it ignored. Nothing
// when the title has no such stream (or the selector is empty).
std::optional<int32_t> FindAudioTrack(const MyDVDTitleInfo& title, std::string_view selector);
std::optional<int32_t> FindSubtitle(const MyDVDTitleInfo& title, std::string_view selector);

// "0xbd80 en English(AC3 2ch), 0xbda0 fr French(LPCM 2ch)": a title's audio tracks or subtitles
// for a message; "none" when it has none.
std::string StreamList(const MyDVDTitleInfo& title, bool audio);

// The streams of a run over `items` (titles of `disc`, in conversion order). An empty selector
// takes the first track of the first item's title, as the title list chooses it; a named stream
// is looked for in the items' titles in order, the first title that has it giving its id. The
// subtitle "none" draws no subtitle at all.
struct StreamChoice {
    int32_t audioId = -1;  // -1: none (the splitter's default)
    int32_t subtitleId = -1;
    bool subtitlesShown = true;
    std::string error;        // empty on success
    bool audioError = false;  // the error is about the audio track (else about the subtitle)
    bool ok() const { return error.empty(); }
};
StreamChoice ChooseStreams(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                           std::string_view audio, std::string_view subtitle);

// ---- Several tracks in one file -----------------------------------------------------------------

// Whether a selector names a list of sound tracks rather than one: "all", or selectors separated
// by commas ("en,fr", "0x80, 0x81").
bool IsTrackList(std::string_view selector);

// One sound track of a file that takes several: its stream id and the language its stream is
// named with (ISO 639-2, or empty).
struct AudioTrackChoice {
    int32_t id = -1;
    std::string language;
};
struct AudioTrackList {
    std::vector<AudioTrackChoice> tracks;  // in the order of the file's streams
    std::string error;                     // empty on success
    bool ok() const { return error.empty(); }
};
// The sound tracks of a run over `items`: "all" takes every track of the first item's title in
// its order; a comma list takes each selector (as FindAudioTrack reads it) from the first of
// the items' titles that has it, in the list's order, a track named twice once. An empty list
// entry or one that no title has is an error naming it (and no track); a title without sound
// gives no track.
AudioTrackList ChooseAudioTracks(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                                 std::string_view selector);

// The subtitle streams of a run, chosen as ChooseAudioTracks chooses sound tracks ("all": every
// subpicture stream of the first item's title).
AudioTrackList ChooseSubtitleTracks(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                                    std::string_view selector);

// The three-letter language code a file names a stream with (ISO 639-2, the bibliographic form
// where there is one: "fre", "ger", "eng") for a title record's two-letter code; "" when the
// code holds no known language.
std::string StreamLanguage(int32_t code);

// Which containers hold several streams of a kind: sound in MKV, MP4 and MOV; subtitles in MKV
// and MP4. Empty when a file with the extension `ext` does; otherwise the reason, naming the
// container and those that do ("AVI holds one audio stream; choose MKV, MP4 or MOV for
// several").
enum class StreamKind { audio, subtitle };
std::string SeveralStreamsRefusal(std::string_view ext, StreamKind kind);
inline bool HoldsSeveralStreams(std::string_view ext, StreamKind kind) {
    return SeveralStreamsRefusal(ext, kind).empty();
}

// ---- Sound kept as the disc has it -------------------------------------------------------------

// Whether a file with the extension `ext` (".mkv" or "mkv", letter case ignored) can hold the
// sound of a track coded as `format` (MYDVD_AUDIO_*) as the disc has it: AC-3, DTS and MPEG audio
// frames unchanged in MKV, MP4, MOV and MPG or VOB (AC-3 in M4V too); LPCM as PCM in MKV, MOV and
// WAV. Empty when it can; otherwise the reason, naming the container, the coding and the
// containers that can ("AVI cannot hold AC-3 audio as it is; choose MKV, MP4, MOV or MPG").
std::string AudioCopyRefusal(std::string_view ext, int32_t format);
inline bool CanCopyAudio(std::string_view ext, int32_t format) {
    return AudioCopyRefusal(ext, format).empty();
}

// A run that keeps the disc's sound, checked before anything is written: the profile has sound;
// every item whose title has sound has the chosen track `audioId` (as ChooseStreams gave it);
// the container (extension `ext`) holds each such track's coding (AudioCopyRefusal); and a
// merged file gets one kind of sound (one coding and channel count). Empty, or the reason.
std::string CheckAudioCopy(const MyDVDInfo& disc, const std::vector<TitleEntry>& items,
                           int32_t audioId, const EncodingParams& encoding, std::string_view ext,
                           bool merge);

// ---- "Same as source" -------------------------------------------------------------------------

// A title's own frame rate in frames per 1000 s: 29970 for a 525/60 (NTSC) title, 25000 for a
// 625/50 (PAL) one. Film that the deinterlacer takes back out of its 3:2 pulldown (detelecined)
// keeps four pictures of every five: 23976 for NTSC.
int32_t TitleFrameRate(const MyDVDTitleInfo& title, bool detelecined = false);

// The encoding of an output file whose first item is a part of `title`: a frame rate or picture
// size that keeps the source's (KeepsSourceRate, KeepsSourceSize) becomes the title's rate
// (TitleFrameRate) or stored picture size; everything else stays. A title that states no size
// counts as 720 wide and 480 or 576 high, as its video system has it.
EncodingParams ResolveSourceChoices(const EncodingParams& encoding, const MyDVDTitleInfo& title,
                                    bool detelecined);

// ---- The run's choices a profile can take ---------------------------------------------------

// Whether a file with the extension `ext` (".mkv" or "mkv", letter case ignored) takes chapter
// marks: the MP4 family (MP4, M4V, M4A, MOV) and MKV, as the encoder writes them.
bool ContainerHoldsChapters(std::string_view ext);
// Whether a file with the extension `ext` can keep some kind of disc sound as it is
// (AudioCopyRefusal allows at least one coding). Whether it keeps a given track is for
// CheckAudioCopy to say.
bool ContainerKeepsSomeAudio(std::string_view ext);

// The choices a run makes beside the profile: chapter marks, deinterlacing (0 off, 1 on, 2 auto),
// the disc's sound kept as it is, every sound track as a stream of its own and the disc's
// subtitles as subtitle streams.
struct RunChoices {
    bool chapters = true;
    int32_t deinterlace = 2;
    bool audioCopy = false;
    bool allAudio = false;
    bool subtitleTracks = false;
    friend bool operator==(const RunChoices&, const RunChoices&) = default;
};

// Which of them a profile can take: chapter marks where its container holds them, deinterlacing
// where it has a picture, kept sound where it has sound and its container keeps some, every
// sound track where it has sound and its container holds several sound streams, subtitle
// streams where it has a picture and its container holds them (HoldsSeveralStreams).
struct ChoiceAvailability {
    bool chapters = false;
    bool deinterlace = false;
    bool audioCopy = false;
    bool allAudio = false;
    bool subtitleTracks = false;
    friend bool operator==(const ChoiceAvailability&, const ChoiceAvailability&) = default;
};
ChoiceAvailability AvailableChoices(const ProfileSettings& profile);

// What a run with `profile` uses of the `wanted` choices: a choice the profile cannot take is
// left out (no marks, no deinterlacing, the sound encoded as the profile says).
RunChoices UsableChoices(const RunChoices& wanted, const ProfileSettings& profile);

// ---- Output -----------------------------------------------------------------------------------

// Checks that `folder` exists, is a folder and can be written (by creating and removing a probe
// file: permissions alone do not tell on read-only mounts). False with a sentence in *error.
bool CheckOutputFolder(const std::string& folder, std::string* error);

// Checks the files a run will write (full paths): none may be a folder, and none may exist
// unless `replaceExisting`. False with a sentence in *error naming every existing file.
bool CheckOutputFiles(const std::vector<std::string>& paths, bool replaceExisting,
                      std::string* error);

}  // namespace zv::convert

// The title catalogue without a window: the records of the loaded disc's titles, the rules that
// decide which titles are listed and how, the texts of the title tree and of the audio-track
// and subtitle lists, and the catalogue's state (items, tick marks, chosen streams, shared edit
// settings). The desktop window shows this state in its tree and lists; the command line prints
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dvd/mydvd.h"

// Crop, zoom, volume and picture settings in the 720 x 480 reference frame.
struct EditSettings {
    int32_t zoomMode = 0;
    int32_t cropLeft = 0;
    int32_t cropTop = 0;
    int32_t cropRight = 720;
    int32_t cropBottom = 480;
    int32_t volume = 256;      // gain in 1/256 steps
    int32_t brightness = 128;  // luma gain, 128 = unchanged
    int32_t saturation = 64;   // chroma gain, 64 = unchanged
    int32_t hue = 0;           // chroma rotation in degrees
    int32_t reserved = 0;      // carried along by every copy, read by nobody

    friend bool operator==(const EditSettings&, const EditSettings&) = default;
};
static_assert(sizeof(EditSettings) == 40);

// One listed title.
struct TitleEntry {
    int32_t title = 0;     // 0-based title number on the disc
    int32_t chapter = -1;  // 0-based chapter, -1 for the whole title
    int64_t durationMs = 0;
    int64_t trimStartMs = 0;   // start of the part to convert, from the title start
    int64_t trimLengthMs = 0;  // length of the part to convert
    EditSettings edit;

    friend bool operator==(const TitleEntry&, const TitleEntry&) = default;
};

namespace zv::catalogue {

inline constexpr const char* kRootText = "VIDEO_TS";
inline constexpr double kMinListedMs = 3000.0;
inline constexpr const char* kOpenError = "Open DVD error";
inline constexpr const char* kLoadError = "Load DVD error";

// Titles of 3000 ms or more are listed.
bool IsListed(const MyDVDTitleInfo& title);

// The record of a newly listed title `index`.
TitleEntry MakeTitleEntry(int index, const MyDVDTitleInfo& title);

// The sectors a title's chapters span.
int64_t TitleSectors(const MyDVDTitleInfo& title);
// A readable title part of which lies beyond its files (a cut VOB or image).
bool IsDamaged(const MyDVDTitleInfo& title);

// "Title_%02d" with the 1-based number of 0-based title `index`.
std::string TitleItemText(int index);

// The 0-based title named by an item text: a text containing "Title" read as "Title_%02d",
// minus 1. Empty when the text names no title number.
std::optional<int> TitleFromItemText(const std::string& text);

// "%02d:%02d:%02d": hours, minutes and seconds of the duration in whole seconds (truncated).
std::string DurationText(int64_t ms);

// The output file name of a title: its item text followed by the profile's extension (with
// its leading dot).
std::string OutputName(const TitleEntry& entry, const std::string& formatExt);

// English name of a two-letter language code (first letter in bits 8-15, second in bits 0-7),
// from ISO 639-2 cut before its first ";"; "" for a code not in the table.
std::string LanguageName(int32_t code);
// The two letters of a language code, lower-cased; "" when the code holds no two letters.
std::string LanguageLetters(int32_t code);

// Every language of the name table: its two letters and English name, sorted by name.
std::vector<std::pair<std::string, std::string>> KnownLanguages();

// The entry a list of tracks starts on: the first whose language code (as in the title record)
// has the two letters `preferred`, else the first; -1 for no tracks.
int PreferredTrack(const int32_t* langCodes, int count, const std::string& preferred);

// "AC3", "MP3", "LPCM", "DTS", or "" for another format code.
std::string AudioFormatName(int32_t format);
// 6 for channel code 5, otherwise 2.
int AudioChannelCount(int32_t channelCode);

// An entry of the audio-track or subtitle list: its text and its stream id.
struct TrackItem {
    std::string text;
    int32_t id = 0;

    friend bool operator==(const TrackItem&, const TrackItem&) = default;
};
// "%s(%s %dch)": language name, format name, channel count.
std::vector<TrackItem> AudioTrackItems(const MyDVDTitleInfo& title);
// The language name of each subtitle stream.
std::vector<TrackItem> SubtitleItems(const MyDVDTitleInfo& title);

// A rectangle in pixels of one picture: left and top inside, right and bottom past the edge.
struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The crop rectangle of `edit`, kept in the 720 x 480 reference frame whatever the title's
// picture, in pixels of a width x height picture: x scaled by width / 720 and y by
// height / 480, each rounded to the nearest pixel. The full reference frame is then the whole
// picture (a 576-line picture loses no rows). A size of 0 (unknown) keeps the reference values.
PixelRect CropInPicture(const EditSettings& edit, int width, int height);

// Tick marks, as the tree's state images.
inline constexpr int kUnticked = 1;
inline constexpr int kPartlyTicked = 2;  // the root, when some of its titles are ticked
inline constexpr int kTicked = 3;

// The catalogue of the loaded disc. Holds the DVD handle (closed when another disc is loaded
// and on destruction) and everything the title tree and the track lists show. One thread (the
// user-interface thread) uses it.
class TitleCatalogue {
  public:
    // One title item under the root.
    struct Item {
        std::string text;            // column 0, "Title_%02d"
        std::string originalLength;  // column 1
        std::string trimmedLength;   // column 2
        std::string outputName;      // column 3
        // What the row tells besides its columns: for a damaged title, how much of it can be
        // read ("Damaged: only 00:00:10 of 00:00:20 can be read ..."); empty otherwise.
        std::string note;
        int state = kTicked;
        TitleEntry entry;
    };

    TitleCatalogue() = default;
    ~TitleCatalogue();
    TitleCatalogue(const TitleCatalogue&) = delete;
    TitleCatalogue& operator=(const TitleCatalogue&) = delete;

    // Loading, first half: closes the open disc, opens `path` and reads its description.
    // False when the path cannot be opened (show kOpenError): no disc is open then, and the
    // items, the track lists and the chosen streams are emptied with it, so that nothing
    // describes a disc that is no longer open.
    bool Open(const std::string& path);
    // Loading, second half, once the preview exists for the new disc: rebuilds the items from
    // the description (titles of 3 s or more, ticked, the first one selected and seeding the
    // shared edit settings) and fills the track lists from title 0. With "main feature only"
    // the main feature's item alone is ticked (the root then shows a partial mark when other
    // titles are listed); a description that marks no listed title as the main feature is
    // ticked as usual.
    void Rebuild(const std::string& formatExt);
    // Both halves, for callers without a preview.
    bool Load(const std::string& path, const std::string& formatExt);
    // The second half from a description made elsewhere; the open disc is kept.
    void RebuildFrom(const MyDVDInfo& info, const std::string& formatExt);

    // Empties the items and the track lists; the disc, the chosen streams and the visibility
    // stay as they are.
    void Clear();
    // Ticks (or unticks) the root and every title; nothing when the tree is empty.
    void TickAll(bool tick);
    // Toggles one title's mark (1 <-> 3).
    void ToggleItem(int item);
    // Marks as the tree shows them after a click on a mark (1, 2 or 3).
    void SetItemState(int item, int state);
    void SetRootState(int state);
    // Rewrites every title's output name for a new profile extension.
    void RefreshOutputNames(const std::string& formatExt);

    // A click on the tree: `item` is a title item's index, kRootItem or kNoItem. Refills the
    // track lists from the clicked title when it differs from the last clicked item and names a
    // title of the disc. Returns true when the lists were refilled.
    static constexpr int kRootItem = -1;
    static constexpr int kNoItem = -2;
    bool Click(int item);

    // Chooses an entry of the audio-track or subtitle list (the preview switches streams).
    void ChooseAudio(int index);
    void ChooseSubtitle(int index);
    // The languages (two lower-case letters, empty for none) whose tracks the lists start on
    // whenever they are filled; the lists already filled keep their choice.
    void SetPreferredLanguages(std::string audio, std::string subtitle);
    // Whether the next rebuild ticks the main feature alone; the items already built keep
    // their marks.
    void SetMainFeatureOnly(bool on) { mainFeatureOnly_ = on; }
    bool MainFeatureOnly() const { return mainFeatureOnly_; }
    // The entries of the lists that the chosen streams are, -1 for an empty list.
    int ChosenAudioIndex() const;
    int ChosenSubtitleIndex() const;

    int32_t Handle() const { return handle_; }
    const MyDVDInfo& Info() const { return info_; }
    bool HasTree() const { return hasRoot_; }
    int RootState() const { return rootState_; }
    const std::vector<Item>& Items() const { return items_; }
    std::vector<Item>& Items() { return items_; }
    int Selected() const { return selected_; }
    const std::vector<TrackItem>& AudioList() const { return audio_; }
    const std::vector<TrackItem>& SubtitleList() const { return subtitles_; }
    int32_t ChosenAudio() const { return chosenAudio_; }
    int32_t ChosenSubtitle() const { return chosenSubtitle_; }
    EditSettings& SharedEdit() { return sharedEdit_; }
    const EditSettings& SharedEdit() const { return sharedEdit_; }

  private:
    void FillTrackLists(int title);
    void TickMainFeatureAlone();

    int32_t handle_ = 0;
    MyDVDInfo info_{};
    bool hasRoot_ = false;
    int rootState_ = kTicked;
    std::vector<Item> items_;
    int selected_ = -1;
    int lastClicked_ = kNoItem;
    std::vector<TrackItem> audio_;
    std::vector<TrackItem> subtitles_;
    int32_t chosenAudio_ = 0;
    int32_t chosenSubtitle_ = 0;
    std::string preferredAudio_;
    std::string preferredSubtitle_;
    bool mainFeatureOnly_ = false;
    EditSettings sharedEdit_;
};

}  // namespace zv::catalogue

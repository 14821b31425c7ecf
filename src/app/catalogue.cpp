/*
 * Builds a tickable list of DVD titles from MyDVD disc info and formats the labels shown for
 * titles, durations, languages and tracks. The free functions turn MyDVDTitleInfo fields into
 * entries, item labels, output names and audio and subtitle TrackItems. TitleCatalogue owns the
 * MyDVD handle and info_, and Rebuild turns info_ into items_ with tick states, a root state and
 * track lists. Open or RebuildFrom must fill info_ before Rebuild runs. Click finds a title by
 * parsing its number back out of the item label, so TitleItemText and TitleFromItemText must stay
 * in step.
 */
#include "app/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace zv::catalogue {
namespace {

// Pairs a two-letter code with its English name; LanguageName searches kLanguages linearly.
struct Language {
    const char* code;
    const char* name;
};

// ISO 639-1 code -> English name, generated from the iso-codes data at build time.
constexpr Language kLanguages[] = {
#include "languages_table.inc"
};

// Keeps counts read from disc info inside [0, max] so loops never run past the fixed arrays; a
// negative count gives 0.
int ClampCount(int32_t n, int max) {
    return std::clamp<int32_t>(n, 0, max);
}

}  // namespace

// Rebuild skips titles shorter than kMinListedMs, but skipped titles still use up their index
// numbers.
bool IsListed(const MyDVDTitleInfo& title) {
    return title.durationMs >= kMinListedMs;
}

// Non-finite or non-positive durations become 0, and the trim starts out covering the whole title:
// 5400000.7 ms gives durationMs and trimLengthMs of 5400000.
TitleEntry MakeTitleEntry(int index, const MyDVDTitleInfo& title) {
    TitleEntry e;
    e.title = index;
    e.chapter = -1;
    const double ms = title.durationMs;
    e.durationMs = std::isfinite(ms) && ms > 0 ? int64_t(ms) : 0;
    e.trimStartMs = 0;
    e.trimLengthMs = e.durationMs;
    return e;
}

// The label is one-based and zero-padded: index 0 gives "Title_01" and index 11 gives "Title_12".
std::string TitleItemText(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "Title_%02d", index + 1);
    return text;
}

// Reverses TitleItemText, so "Title_03" yields 2. The result can be negative ("Title_00" gives
// -1), so callers must range-check it.
std::optional<int> TitleFromItemText(const std::string& text) {
    if (text.find("Title") == std::string::npos) return std::nullopt;
    int number = 0;
    if (std::sscanf(text.c_str(), "Title_%02d", &number) != 1) return std::nullopt;
    return number - 1;
}

// Negative input counts as 0 and fractional seconds are dropped: 3725999 ms becomes 3725 s, which
// prints as "01:02:05". Hours do not wrap.
std::string DurationText(int64_t ms) {
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60),
                  int(s % 60));
    return text;
}

// Sums the per-chapter sector counts, reading no more than MYDVD_MAX_CHAPTERS entries.
int64_t TitleSectors(const MyDVDTitleInfo& title) {
    int64_t n = 0;
    for (int c = 0; c < title.chapterCount && c < MYDVD_MAX_CHAPTERS; ++c)
        n += title.chapterSectors[c];
    return n;
}

// A title with no chapters is never reported as damaged.
bool IsDamaged(const MyDVDTitleInfo& title) {
    return title.chapterCount > 0 && title.readableSectors < TitleSectors(title);
}

// formatExt is appended exactly as given.
std::string OutputName(const TitleEntry& entry, const std::string& formatExt) {
    return TitleItemText(entry.title) + formatExt;
}

// The two letters sit in the low 16 bits, high byte first, and are lowercased. Any byte outside
// a–z gives an empty string.
std::string LanguageLetters(int32_t code) {
    const char a = char(std::tolower((code >> 8) & 0xFF));
    const char b = char(std::tolower(code & 0xFF));
    if (a < 'a' || a > 'z' || b < 'a' || b > 'z') return {};
    return {a, b};
}

// Malformed or unknown codes give an empty name.
std::string LanguageName(int32_t code) {
    const std::string letters = LanguageLetters(code);
    if (letters.empty()) return {};
    for (const Language& l : kLanguages)
        if (letters == l.code) return l.name;
    return {};
}

// The list is sorted by English name rather than by code.
std::vector<std::pair<std::string, std::string>> KnownLanguages() {
    std::vector<std::pair<std::string, std::string>> all;
    for (const Language& l : kLanguages)
        all.emplace_back(l.code, l.name);
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return all;
}

// Returns the first track whose letters equal preferred. If none matches it returns 0, and it
// returns -1 when there are no tracks. preferred must be lowercase to match.
int PreferredTrack(const int32_t* langCodes, int count, const std::string& preferred) {
    if (count <= 0) return -1;
    if (!preferred.empty())
        for (int i = 0; i < count; ++i)
            if (LanguageLetters(langCodes[i]) == preferred) return i;
    return 0;
}

// MPEG-1 and MPEG-2 are both shown as "MP3". An unknown format gives an empty string.
std::string AudioFormatName(int32_t format) {
    switch (format) {
        case MYDVD_AUDIO_AC3:
            return "AC3";
        case MYDVD_AUDIO_MPEG1:
        case MYDVD_AUDIO_MPEG2:
            return "MP3";
        case MYDVD_AUDIO_LPCM:
            return "LPCM";
        case MYDVD_AUDIO_DTS:
            return "DTS";
        default:
            return {};
    }
}

// Only code 5 maps to 6 channels; every other value is reported as 2.
int AudioChannelCount(int32_t channelCode) {
    return channelCode == 5 ? 6 : 2;
}

// A label looks like "English(AC3 6ch)". An unknown language or format leaves that part blank, for
// example "( 2ch)".
std::vector<TrackItem> AudioTrackItems(const MyDVDTitleInfo& title) {
    std::vector<TrackItem> items;
    const int n = ClampCount(title.audioCount, MYDVD_MAX_AUDIO);
    for (int i = 0; i < n; ++i) {
        const std::string lang = LanguageName(title.audioLangs[i]);
        const std::string format = AudioFormatName(title.audioFormats[i]);
        char text[160];
        std::snprintf(text, sizeof text, "%s(%s %dch)", lang.c_str(), format.c_str(),
                      AudioChannelCount(title.audioChannels[i]));
        items.push_back({text, title.audioIds[i]});
    }
    return items;
}

// The label is only the language name, which may be empty.
std::vector<TrackItem> SubtitleItems(const MyDVDTitleInfo& title) {
    std::vector<TrackItem> items;
    const int n = ClampCount(title.subpictureCount, MYDVD_MAX_SUBPICTURES);
    for (int i = 0; i < n; ++i)
        items.push_back({LanguageName(title.subpictureLangs[i]), title.subpictureIds[i]});
    return items;
}

// Crop values are given for a 720x480 frame and are scaled to the picture, then rounded. For
// example, cropLeft 16 at width 1920 gives 42.67, which rounds to 43. A non-positive size returns
// the values unscaled.
PixelRect CropInPicture(const EditSettings& edit, int width, int height) {
    if (width <= 0 || height <= 0)
        return {edit.cropLeft, edit.cropTop, edit.cropRight, edit.cropBottom};
    const auto x = [&](int32_t v) { return int32_t(std::lround(double(v) * width / 720.0)); };
    const auto y = [&](int32_t v) { return int32_t(std::lround(double(v) * height / 480.0)); };
    return {x(edit.cropLeft), y(edit.cropTop), x(edit.cropRight), y(edit.cropBottom)};
}

// ---- TitleCatalogue ---------------------------------------------------------------------------

TitleCatalogue::~TitleCatalogue() {
    // Closes the handle only if one is open.
    if (handle_) MyDVDClose(handle_);
}

// Any earlier handle is closed and info_ is zeroed first, so a failed open leaves info_ empty. A
// failure also clears the items and resets both chosen ids to 0.
bool TitleCatalogue::Open(const std::string& path) {
    if (handle_) MyDVDClose(handle_);
    std::memset(&info_, 0, sizeof info_);
    handle_ = MyDVDOpen(path.c_str());
    if (!handle_) {
        Clear();
        chosenAudio_ = 0;
        chosenSubtitle_ = 0;
        return false;
    }
    MyDVDGetInfo(handle_, &info_);
    return true;
}

// Every listed title starts ticked, with a ticked root. Items keep their real title index, so item
// positions and title numbers differ whenever short titles are skipped.
void TitleCatalogue::Rebuild(const std::string& formatExt) {
    items_.clear();
    selected_ = -1;
    lastClicked_ = kNoItem;
    hasRoot_ = true;
    rootState_ = kTicked;
    const int count = ClampCount(info_.titleCount, MYDVD_MAX_TITLES);
    for (int t = 0; t < count; ++t) {
        const MyDVDTitleInfo& title = info_.titles[t];
        if (!IsListed(title)) continue;
        Item item;
        item.text = TitleItemText(t);
        item.entry = MakeTitleEntry(t, title);
        item.originalLength = item.trimmedLength = DurationText(item.entry.durationMs);
        item.outputName = OutputName(item.entry, formatExt);
        // The readable part is measured by readableMs, while damage is decided by sectors.
        if (IsDamaged(title))
            item.note = "Damaged: only " + DurationText(title.readableMs) + " of " +
                        item.originalLength +
                        " can be read; the rest lies beyond the disc's files and will be missing "
                        "from the output.";
        item.state = kTicked;
        items_.push_back(std::move(item));
    }
    if (!items_.empty()) {
        selected_ = 0;
        // The first item's edit settings seed sharedEdit_.
        sharedEdit_ = items_.front().entry.edit;
    }
    if (mainFeatureOnly_) TickMainFeatureAlone();
    // The lists come from title 0 even when it is too short to be listed.
    if (count > 0) FillTrackLists(0);
}

// Ticks only titles flagged as the main feature. If no title is flagged, the states are left
// unchanged. The root becomes kTicked only when exactly one item is listed.
void TitleCatalogue::TickMainFeatureAlone() {
    const auto isMain = [&](const Item& item) {
        return info_.titles[item.entry.title].mainFeature != 0;
    };
    if (std::none_of(items_.begin(), items_.end(), isMain)) return;
    for (Item& item : items_)
        item.state = isMain(item) ? kTicked : kUnticked;
    rootState_ = items_.size() == 1 ? kTicked : kPartlyTicked;
}

// On failure, Open has already cleared the items.
bool TitleCatalogue::Load(const std::string& path, const std::string& formatExt) {
    if (!Open(path)) return false;
    Rebuild(formatExt);
    return true;
}

// Leaves handle_ unchanged and replaces only the info.
void TitleCatalogue::RebuildFrom(const MyDVDInfo& info, const std::string& formatExt) {
    info_ = info;
    Rebuild(formatExt);
}

// Setting hasRoot_ to false makes TickAll do nothing. The chosen ids and rootState_ are kept.
void TitleCatalogue::Clear() {
    items_.clear();
    selected_ = -1;
    lastClicked_ = kNoItem;
    hasRoot_ = false;
    audio_.clear();
    subtitles_.clear();
}

// Sets every item and the root to the same state.
void TitleCatalogue::TickAll(bool tick) {
    if (!hasRoot_) return;
    const int state = tick ? kTicked : kUnticked;
    for (Item& item : items_)
        item.state = state;
    rootState_ = state;
}

// Any state other than ticked, such as partly ticked, becomes ticked. Indexes out of range are
// ignored, and the root state is not recomputed.
void TitleCatalogue::ToggleItem(int item) {
    if (item < 0 || item >= int(items_.size())) return;
    Item& it = items_[item];
    it.state = it.state == kTicked ? kUnticked : kTicked;
}

void TitleCatalogue::SetItemState(int item, int state) {
    if (item < 0 || item >= int(items_.size())) return;
    items_[item].state = state;
}

void TitleCatalogue::SetRootState(int state) {
    rootState_ = state;
}

void TitleCatalogue::RefreshOutputNames(const std::string& formatExt) {
    for (Item& item : items_)
        item.outputName = OutputName(item.entry, formatExt);
}

// Returns true only when the track lists were refilled. That happens for a title item other than
// the last one clicked, whose label parses to a title within range. Any other index except
// kRootItem is recorded as kNoItem.
bool TitleCatalogue::Click(int item) {
    const bool titleItem = item >= 0 && item < int(items_.size());
    if (!titleItem && item != kRootItem) item = kNoItem;
    bool refilled = false;
    if (titleItem && item != lastClicked_) {
        const std::optional<int> title = TitleFromItemText(items_[item].text);
        if (title && *title >= 0 && *title < ClampCount(info_.titleCount, MYDVD_MAX_TITLES)) {
            FillTrackLists(*title);
            refilled = true;
        }
    }
    lastClicked_ = item;
    return refilled;
}

void TitleCatalogue::ChooseAudio(int index) {
    // Stores the track id; ChosenAudioIndex maps it back to a position in the current list.
    if (index >= 0 && index < int(audio_.size())) chosenAudio_ = audio_[index].id;
}

void TitleCatalogue::ChooseSubtitle(int index) {
    if (index >= 0 && index < int(subtitles_.size())) chosenSubtitle_ = subtitles_[index].id;
}

// title must index info_.titles and is not checked here. A non-empty list resets the chosen id to
// the preferred-language track, or to its first track if none matches. An empty list keeps the
// previous id.
void TitleCatalogue::FillTrackLists(int title) {
    const MyDVDTitleInfo& t = info_.titles[title];
    audio_ = AudioTrackItems(t);
    subtitles_ = SubtitleItems(t);
    const int audio = PreferredTrack(t.audioLangs, int(audio_.size()), preferredAudio_);
    const int subtitle =
        PreferredTrack(t.subpictureLangs, int(subtitles_.size()), preferredSubtitle_);
    if (audio >= 0) chosenAudio_ = audio_[size_t(audio)].id;
    if (subtitle >= 0) chosenSubtitle_ = subtitles_[size_t(subtitle)].id;
}

// The new preferences take effect at the next FillTrackLists.
void TitleCatalogue::SetPreferredLanguages(std::string audio, std::string subtitle) {
    preferredAudio_ = std::move(audio);
    preferredSubtitle_ = std::move(subtitle);
}

// Returns 0 when the chosen id is not in the list and -1 when the list is empty.
int TitleCatalogue::ChosenAudioIndex() const {
    for (size_t i = 0; i < audio_.size(); ++i)
        if (audio_[i].id == chosenAudio_) return int(i);
    return audio_.empty() ? -1 : 0;
}

// Uses the same fallback as ChosenAudioIndex.
int TitleCatalogue::ChosenSubtitleIndex() const {
    for (size_t i = 0; i < subtitles_.size(); ++i)
        if (subtitles_[i].id == chosenSubtitle_) return int(i);
    return subtitles_.empty() ? -1 : 0;
}

}  // namespace zv::catalogue

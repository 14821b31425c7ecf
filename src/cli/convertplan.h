// What `zovidado convert` will do, worked out from its options, the disc's description and the
// profile catalogue before anything is written: the profile (with the changes asked for), the
// titles in order with their trim and edit settings, the chosen audio and subtitle streams and
// the output files. Every problem found here is reported with the option it comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.h"
#include "cli/convertoptions.h"
#include "dvd/mydvd.h"
#include "profiles/profilecatalogue.h"
#include "profiles/profilesettings.h"

namespace zv::cli {

// The profile a conversion uses when none is named: H.264 video and AAC sound in an MP4 file,
// which every current player plays.
inline constexpr const char* kDefaultProfile = "H.264/MPEG-4 AVC Video";

// A profile by id ("5") or by name ("H.264/MPEG-4 AVC Video", letter case ignored; a part of a
// name is enough when only one profile's name holds it). Several profiles with the very same
// name: the first. `error` says why nothing was found, or lists the candidates.
struct ProfileMatch {
    std::optional<ProfileSettings> profile;
    std::string error;
};
ProfileMatch FindProfile(const ProfileCatalogue& catalogue, std::string_view text);

// Applies the Settings-dialog changes to a profile: the size as given, every other value taken
// from the profile's own choice list (by value or by label; "1500k" is read as 1500000).
// False with `error` set when a value is not in the list or the profile has no such stream.
bool ApplyProfileChanges(ProfileSettings& profile, const ProfileChanges& changes,
                         std::string& error);

// The stream of `selector` among the streams of one title: an id ("0xbd80", "0x80" = the
// substream id alone, or decimal), a two-letter language code ("en") or a language name
// ("English"), letter case ignored. Nothing when the title has no such stream.
std::optional<int32_t> FindAudioStream(const MyDVDTitleInfo& title, std::string_view selector);
std::optional<int32_t> FindSubtitleStream(const MyDVDTitleInfo& title, std::string_view selector);

struct ConvertPlan {
    ProfileSettings profile;
    std::vector<TitleEntry> items;  // in conversion order, trim and edit settings filled in
    // The files written: one per item ("Title_%02d" + extension), or the first item's name
    // alone when merging.
    std::vector<std::string> outputs;
    std::string outputDir;
    int32_t audioId = -1;        // -1: the splitter's default
    int32_t subtitleId = -1;     // -1: the splitter's default
    bool subtitlesShown = true;  // false ("--subtitle none"): no subtitle drawn at all
    int threads = 0;
    bool merge = false;
};

struct PlanResult {
    ConvertPlan plan;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Everything but the output folder, which CheckOutputs() looks at.
PlanResult MakePlan(const ConvertOptions& options, const MyDVDInfo& disc,
                    const ProfileCatalogue& catalogue);

// The output folder exists, is a folder and can be written, and no output file exists unless
// `overwrite` (a folder in an output file's place is refused either way). Returns the error, or
// an empty text.
std::string CheckOutputs(const ConvertPlan& plan, bool overwrite);

}  // namespace zv::cli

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
#include "convert/conversionchoices.h"
#include "dvd/mydvd.h"
#include "profiles/profilecatalogue.h"
#include "profiles/profilesettings.h"

namespace zv::cli {

// The profile, the streams and the output checks are the engine's (convert/conversionchoices.h):
// the desktop window looks them up the same way.
inline constexpr const char* kDefaultProfile = zv::convert::kDefaultProfileName;

// Applies the Settings-dialog changes to a profile: the size as given, every other value taken
// from the profile's own choice list (by value or by label; "1500k" is read as 1500000).
// False with `error` set when a value is not in the list or the profile has no such stream.
bool ApplyProfileChanges(ProfileSettings& profile, const ProfileChanges& changes,
                         std::string& error);

struct ConvertPlan {
    ProfileSettings profile;
    std::vector<TitleEntry> items;  // in conversion order, trim and edit settings filled in
    // The files written: one per item ("Title_%02d" + extension), or the first item's name
    // alone when merging.
    std::vector<std::string> outputs;
    std::string outputDir;
    int32_t audioId = -1;  // -1: the splitter's default
    // Several sound tracks ("--audio all" or a comma list), one stream each; audioId is then
    // the first. Fewer than two: the one track of audioId.
    std::vector<zv::convert::AudioTrackChoice> audioTracks;
    // Subtitle streams (--subtitle-track), each DVD subpictures as the disc has them.
    std::vector<zv::convert::AudioTrackChoice> subtitleTracks;
    int32_t subtitleId = -1;     // -1: the splitter's default
    bool subtitlesShown = true;  // false ("--subtitle none"): no subtitle drawn at all
    int threads = 0;
    int32_t deinterlace = 2;  // as ConvertOptions::deinterlace
    bool chapters = true;
    bool audioCopy = false;  // the chosen track's sound kept as it is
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
// `overwrite` (a folder in an output file's place is refused either way); see CheckOutputFolder
// and CheckOutputFiles. Returns the error, or an empty text.
std::string CheckOutputs(const ConvertPlan& plan, bool overwrite);

}  // namespace zv::cli

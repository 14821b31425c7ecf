// `zovidado profiles [FILTER]`: the output profiles of Format.xml with their ids, names,
// extensions and encoders.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/profileloading.h"
#include "profiles/profilesettings.h"

namespace zv::cli {
namespace {

std::string Lower(std::string s) {
    // The unsigned char cast keeps bytes above 0x7F within tolower's valid input range.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The video part, then the audio part, joined by ", ". frameRate is in thousandths and printed
// with %.5g: 29970 gives "29.97" and 25000 gives "25". Bit rates are in bit/s, divided with
// integer division, so 128000 gives 128 kbit/s.
std::string Encoders(const ProfileSettings& p) {
    const EncodingParams& e = p.encoding;
    std::string s;
    char t[160];
    if (e.hasVideo) {
        std::snprintf(t, sizeof t, "%s %dx%d %.5g fps %d kbit/s",
                      std::string(TextOf(e.videoCodecName)).c_str(), e.width, e.height,
                      e.frameRate / 1000.0, e.videoBitRate / 1000);
        s = t;
    }
    if (e.hasAudio) {
        std::snprintf(t, sizeof t, "%s %d Hz %d ch %d kbit/s",
                      std::string(TextOf(e.audioCodecName)).c_str(), e.sampleRate, e.channels,
                      e.audioBitRate / 1000);
        s += (s.empty() ? "" : ", ") + std::string(t);
    }
    return s;
}

}  // namespace

void HelpProfiles() {
    std::printf(
        "Usage: zovidado profiles [FILTER]\n\n"
        "Lists the output profiles of Format.xml: id, file extension, name, and the encoders\n"
        "with their picture size, frame rate, sample rate, channels and bit rates.\n"
        "FILTER keeps the profiles whose name or extension holds it (letter case ignored),\n"
        "e.g. `zovidado profiles mp4` or `zovidado profiles iPod`.\n"
        "`zovidado convert --profile ID|NAME` takes a profile by its id or its name.\n\n"
        "Exit status: 0 success (also when nothing matches), 1 bad arguments or no Format.xml.\n");
}

int RunProfiles(const std::vector<std::string>& args) {
    std::string filter;
    for (const std::string& a : args) {
        // A lone "-" is accepted as a filter; anything longer that starts with '-' is refused.
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "zovidado profiles: unknown option \"%s\"\n", a.c_str());
            return kExitUsage;
        }
        // An empty argument leaves filter empty, so it neither counts as the one FILTER nor
        // narrows the list.
        if (!filter.empty()) {
            std::fprintf(stderr, "zovidado profiles: one FILTER only\n");
            return kExitUsage;
        }
        filter = a;
    }
    ProfileCatalogue catalogue;
    std::string error;
    // A missing or empty Format.xml exits with the bad-arguments status, as the help text states.
    if (!LoadProfiles(catalogue, error)) {
        std::fprintf(stderr, "zovidado profiles: %s\n", error.c_str());
        return kExitUsage;
    }
    const std::string want = Lower(filter);
    for (const ProfileSettings& p : catalogue.Profiles()) {
        const std::string name = ToUtf8(TextOf(p.profileName));
        const std::string ext = ToUtf8(TextOf(p.formatExt));
        // An empty filter lists every profile. Otherwise the filter is a case-insensitive
        // substring test on the name or the extension: "MP4" matches the extension "mp4".
        if (!want.empty() && Lower(name).find(want) == std::string::npos &&
            Lower(ext).find(want) == std::string::npos)
            continue;
        std::printf("%3d  %-6s %-46s %s\n", p.profileId, ext.c_str(), name.c_str(),
                    Encoders(p).c_str());
    }
    return kExitOk;
}

}  // namespace zv::cli

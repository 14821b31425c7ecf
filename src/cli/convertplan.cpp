#include "cli/convertplan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "profiles/choicelist.h"

namespace zv::cli {
namespace {

namespace fs = std::filesystem;
namespace cat = zv::catalogue;

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string Utf8(std::wstring_view w) {
    return ToUtf8(w);
}

std::string ProfileLine(const ProfileSettings& p) {
    return std::to_string(p.profileId) + " " + Utf8(TextOf(p.profileName)) + " (" +
           Utf8(TextOf(p.formatExt)) + ")";
}

// A stream id written as hexadecimal ("0xbd80") or decimal.
std::optional<int32_t> ParseStreamId(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        int64_t v = 0;
        for (char c : s.substr(2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            if (v > 0xffff) return std::nullopt;
        }
        return int32_t(v);
    }
    const std::optional<int64_t> v = ParseInteger(s);
    if (!v || *v < 0 || *v > 0xffff) return std::nullopt;
    return int32_t(*v);
}

// An id given alone as a substream id (at most 0xff) names the stream by its low 8 bits, as the
// splitter's stream selection compares them.
bool IdMatches(int32_t id, int32_t wanted) {
    return id == wanted || (wanted <= 0xff && (id & 0xff) == wanted);
}

std::optional<int32_t> FindStream(const int32_t* ids, const int32_t* langs, int count,
                                  std::string_view selector) {
    count = std::clamp(count, 0, 32);
    if (const std::optional<int32_t> id = ParseStreamId(selector)) {
        for (int i = 0; i < count; ++i)
            if (IdMatches(ids[i], *id)) return ids[i];
        return std::nullopt;
    }
    const std::string want = Lower(selector);
    for (int i = 0; i < count; ++i) {
        if (want.size() == 2 ? cat::LanguageLetters(langs[i]) == want
                             : Lower(cat::LanguageName(langs[i])) == want && !want.empty())
            return ids[i];
    }
    return std::nullopt;
}

std::string Hex(int32_t id) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%04x", unsigned(id));
    return s;
}

// "0xbd80 en English(AC3 2ch), 0xbd81 ..." for an error message.
std::string StreamList(const MyDVDTitleInfo& t, bool audio) {
    const std::vector<cat::TrackItem> items =
        audio ? cat::AudioTrackItems(t) : cat::SubtitleItems(t);
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        const int32_t lang = audio ? t.audioLangs[i] : t.subpictureLangs[i];
        const std::string letters = cat::LanguageLetters(lang);
        if (!s.empty()) s += ", ";
        s += Hex(items[i].id) + " " + (letters.empty() ? "--" : letters) + " " + items[i].text;
    }
    return s.empty() ? "none" : s;
}

// One Settings-dialog list: the value for `wanted` (a value or a label of the list, letter case
// ignored for labels; "128k" stands for "128000").
bool ChooseFromList(std::wstring_view list, const std::string& wanted, const char* option,
                    std::string& value, std::string& error) {
    std::string w = wanted;
    if (w.size() > 1 && (w.back() == 'k' || w.back() == 'K') &&
        ParseInteger(std::string_view(w).substr(0, w.size() - 1)))
        w = std::to_string(*ParseInteger(std::string_view(w).substr(0, w.size() - 1)) * 1000);
    const std::wstring ww = FromUtf8(w);
    std::string labels;
    for (std::wstring_view item : SplitChoiceList(list)) {
        const ChoiceItem c = SplitChoiceItem(item);
        if (c.value.empty()) continue;
        if (c.value == ww || Lower(Utf8(c.label)) == Lower(wanted)) {
            value = Utf8(c.value);
            return true;
        }
        if (!labels.empty()) labels += ", ";
        labels += Utf8(c.value);
        if (c.label != c.value) labels += " (" + Utf8(c.label) + ")";
    }
    error = std::string(option) + ": \"" + wanted +
            "\" is not offered by this profile; it offers " + (labels.empty() ? "nothing" : labels);
    return false;
}

}  // namespace

ProfileMatch FindProfile(const ProfileCatalogue& catalogue, std::string_view text) {
    ProfileMatch m;
    const std::vector<ProfileSettings> all = catalogue.Profiles();
    if (all.empty()) {
        m.error = "no profiles: Format.xml was not found or holds none";
        return m;
    }
    if (const std::optional<int64_t> id = ParseInteger(text)) {
        for (const ProfileSettings& p : all)
            if (p.profileId == *id) {
                m.profile = p;
                return m;
            }
        m.error = "unknown profile id " + std::string(text) + " (ids 0.." +
                  std::to_string(all.back().profileId) + "; `zovidado profiles` lists them)";
        return m;
    }
    const std::string want = Lower(text);
    for (const ProfileSettings& p : all)
        if (Lower(Utf8(TextOf(p.profileName))) == want) {
            m.profile = p;
            return m;
        }
    std::vector<const ProfileSettings*> partial;
    for (const ProfileSettings& p : all)
        if (!want.empty() && Lower(Utf8(TextOf(p.profileName))).find(want) != std::string::npos)
            partial.push_back(&p);
    if (partial.size() == 1) {
        m.profile = *partial.front();
        return m;
    }
    if (partial.empty()) {
        m.error = "unknown profile \"" + std::string(text) +
                  "\" (`zovidado profiles` lists the ids and names)";
        return m;
    }
    m.error = "profile \"" + std::string(text) + "\" is ambiguous; give the id of one of:";
    for (const ProfileSettings* p : partial)
        m.error += "\n  " + ProfileLine(*p);
    return m;
}

bool ApplyProfileChanges(ProfileSettings& profile, const ProfileChanges& c, std::string& error) {
    EncodingParams& e = profile.encoding;
    const bool video = c.width || c.frameRate || c.videoBitRate || c.videoCodec;
    const bool audio = c.sampleRate || c.channels || c.audioCodec || c.audioBitRate;
    if (video && !e.hasVideo) {
        error = "profile " + ProfileLine(profile) + " has no video to change";
        return false;
    }
    if (audio && !e.hasAudio) {
        error = "profile " + ProfileLine(profile) + " has no audio to change";
        return false;
    }
    if (c.width && c.height) {
        e.width = *c.width;
        e.height = *c.height;
    }
    std::string v;
    if (c.frameRate) {
        if (!ChooseFromList(TextOf(profile.frameRateList), *c.frameRate, "--frame-rate", v, error))
            return false;
        e.frameRate = LeadingInt(FromUtf8(v));
    }
    if (c.videoCodec) {
        if (!ChooseFromList(TextOf(profile.videoCodecList), *c.videoCodec, "--video-codec", v,
                            error))
            return false;
        CopyText(e.videoCodecName, v);
    }
    if (c.videoBitRate) {
        if (!ChooseFromList(TextOf(profile.videoBitRateList), *c.videoBitRate, "--video-bitrate", v,
                            error))
            return false;
        e.videoBitRate = LeadingInt(FromUtf8(v));
    }
    if (c.sampleRate) {
        if (!ChooseFromList(TextOf(profile.sampleRateList), *c.sampleRate, "--sample-rate", v,
                            error))
            return false;
        e.sampleRate = LeadingInt(FromUtf8(v));
    }
    if (c.channels) {
        if (!ChooseFromList(TextOf(profile.channelList), *c.channels, "--channels", v, error))
            return false;
        e.channels = LeadingInt(FromUtf8(v));
    }
    if (c.audioCodec) {
        if (!ChooseFromList(TextOf(profile.audioCodecList), *c.audioCodec, "--audio-codec", v,
                            error))
            return false;
        CopyText(e.audioCodecName, v);
    }
    if (c.audioBitRate) {
        if (!ChooseFromList(TextOf(profile.audioBitRateList), *c.audioBitRate, "--audio-bitrate", v,
                            error))
            return false;
        e.audioBitRate = LeadingInt(FromUtf8(v));
    }
    return true;
}

std::optional<int32_t> FindAudioStream(const MyDVDTitleInfo& t, std::string_view selector) {
    return FindStream(t.audioIds, t.audioLangs, t.audioCount, selector);
}

std::optional<int32_t> FindSubtitleStream(const MyDVDTitleInfo& t, std::string_view selector) {
    return FindStream(t.subpictureIds, t.subpictureLangs, t.subpictureCount, selector);
}

PlanResult MakePlan(const ConvertOptions& o, const MyDVDInfo& disc,
                    const ProfileCatalogue& catalogue) {
    PlanResult r;
    ConvertPlan& plan = r.plan;
    plan.outputDir = o.outputDir;
    plan.threads = o.threads;
    plan.merge = o.merge;

    // The profile.
    const ProfileMatch match =
        FindProfile(catalogue, o.profile.empty() ? std::string(kDefaultProfile) : o.profile);
    if (!match.profile) {
        r.error = match.error;
        return r;
    }
    plan.profile = *match.profile;
    if (!ApplyProfileChanges(plan.profile, o.changes, r.error)) return r;
    if (!plan.profile.encoding.hasVideo && !plan.profile.encoding.hasAudio) {
        r.error = "profile " + ProfileLine(plan.profile) + " has neither video nor audio";
        return r;
    }

    // The titles: as given, or every title the catalogue lists (and ticks).
    const int titleCount = std::clamp(disc.titleCount, 0, 32);
    std::vector<int> titles;  // 0-based
    if (o.titles.empty()) {
        for (int t = 0; t < titleCount; ++t)
            if (cat::IsListed(disc.titles[t])) titles.push_back(t);
        if (titles.empty()) {
            r.error = "the disc has no title of 3 s or more; choose titles with --titles";
            return r;
        }
    } else {
        for (int n : o.titles) {
            if (n > titleCount) {
                r.error = "--titles: the disc has no title " + std::to_string(n) + " (it has " +
                          std::to_string(titleCount) + ")";
                return r;
            }
            if (disc.titles[n - 1].chapterCount <= 0) {
                r.error = "--titles: title " + std::to_string(n) + " cannot be read";
                return r;
            }
            titles.push_back(n - 1);
        }
    }
    for (const TrimRequest& t : o.trims)
        if (t.title != 0 && std::find(titles.begin(), titles.end(), t.title - 1) == titles.end()) {
            r.error =
                "--trim: title " + std::to_string(t.title) + " is not converted" +
                (t.title <= titleCount ? " (not listed: shorter than 3 s; name it with --titles)"
                                       : "");
            return r;
        }

    // The shared edit settings.
    EditSettings edit;
    if (o.zoomMode) edit.zoomMode = *o.zoomMode;
    if (o.cropLeft) {
        edit.cropLeft = *o.cropLeft;
        edit.cropTop = *o.cropTop;
        edit.cropRight = *o.cropRight;
        edit.cropBottom = *o.cropBottom;
    }
    if (o.volume) edit.volume = *o.volume;
    if (o.brightness) edit.brightness = *o.brightness;
    if (o.saturation) edit.saturation = *o.saturation;
    if (o.hue) edit.hue = *o.hue;

    // The items with their trims.
    const std::string ext = Utf8(TextOf(plan.profile.formatExt));
    for (int t : titles) {
        TitleEntry e = cat::MakeTitleEntry(t, disc.titles[t]);
        e.edit = edit;
        const TrimRequest* trim = nullptr;
        for (const TrimRequest& x : o.trims)
            if (x.title == t + 1 || (x.title == 0 && !trim)) trim = &x;
        if (trim) {
            if (trim->startMs >= e.durationMs) {
                r.error = "--trim: the start " + cat::DurationText(trim->startMs) + " (" +
                          std::to_string(trim->startMs) + " ms) is not inside title " +
                          std::to_string(t + 1) + ", which lasts " + std::to_string(e.durationMs) +
                          " ms";
                return r;
            }
            e.trimStartMs = trim->startMs;
            // A length past the end of the title ends at its end.
            e.trimLengthMs =
                std::min(trim->lengthMs.value_or(e.durationMs), e.durationMs - trim->startMs);
        }
        plan.items.push_back(e);
        if (!o.merge || plan.outputs.empty()) plan.outputs.push_back(cat::OutputName(e, ext));
    }

    // The streams: as asked, found in the first converted title that has them; otherwise the
    // first track of the first converted title, as the title list chooses them.
    auto choose = [&](const std::string& selector, bool audio, int32_t& id) {
        if (selector.empty()) {
            const MyDVDTitleInfo& first = disc.titles[plan.items.front().title];
            const int count = audio ? first.audioCount : first.subpictureCount;
            if (count > 0) id = audio ? first.audioIds[0] : first.subpictureIds[0];
            return true;
        }
        for (const TitleEntry& e : plan.items) {
            const MyDVDTitleInfo& t = disc.titles[e.title];
            const auto found =
                audio ? FindAudioStream(t, selector) : FindSubtitleStream(t, selector);
            if (found) {
                id = *found;
                return true;
            }
        }
        const MyDVDTitleInfo& first = disc.titles[plan.items.front().title];
        r.error = std::string(audio ? "--audio" : "--subtitle") + ": no " +
                  (audio ? "audio track" : "subtitle") + " \"" + selector + "\" in the titles " +
                  "converted; title " + std::to_string(plan.items.front().title + 1) +
                  " has: " + StreamList(first, audio);
        return false;
    };
    if (!choose(o.audio, true, plan.audioId)) return r;
    if (Lower(o.subtitle) == "none")
        plan.subtitlesShown = false;
    else if (!choose(o.subtitle, false, plan.subtitleId))
        return r;
    return r;
}

std::string CheckOutputs(const ConvertPlan& plan, bool overwrite) {
    std::error_code ec;
    const fs::path dir(plan.outputDir);
    if (!fs::exists(dir, ec)) return "the output folder \"" + plan.outputDir + "\" does not exist";
    if (!fs::is_directory(dir, ec))
        return "the output folder \"" + plan.outputDir + "\" is not a folder";
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "the output folder \"" + plan.outputDir + "\" cannot be written";
    std::vector<std::string> existing;
    for (const std::string& name : plan.outputs) {
        const fs::path p = dir / name;
        if (fs::is_directory(p, ec)) return "\"" + p.string() + "\" is a folder";
        if (fs::exists(p, ec) || fs::is_symlink(p, ec)) existing.push_back(p.string());
    }
    if (!existing.empty() && !overwrite) {
        std::string e = "will not replace ";
        for (size_t i = 0; i < existing.size(); ++i)
            e += (i ? ", \"" : "\"") + existing[i] + "\"";
        return e + " (--overwrite replaces)";
    }
    return {};
}

}  // namespace zv::cli

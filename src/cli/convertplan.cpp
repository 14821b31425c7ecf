/*
 * Turns the parsed convert options into a conversion plan for one disc description and profile
 * catalogue. MakePlan copies the plain settings, finds the profile and applies the requested
 * changes to its copy through ApplyProfileChanges, which matches each value against the profile's
 * choice lists with ChooseFromList. It then picks the 0-based titles, gives each title entry the
 * shared edit settings and its trim, names the outputs, and chooses and checks the audio and
 * subtitle streams. Each step stops at its first problem, leaving the message in the result's
 * error with the plan partly filled. CheckOutputs then checks the output folder and file paths of
 * a finished plan.
 */
#include "cli/convertplan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "profiles/choicelist.h"

namespace zv::cli {

using zv::convert::CheckOutputFiles;
using zv::convert::CheckOutputFolder;
using zv::convert::ChooseStreams;
using zv::convert::FindProfile;
using zv::convert::ProfileLine;
using zv::convert::ProfileMatch;
using zv::convert::StreamChoice;

namespace {

namespace fs = std::filesystem;
namespace cat = zv::catalogue;

// The cast to unsigned char keeps std::tolower defined for bytes above 127; the result is used
// only for comparisons that ignore letter case.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string Utf8(std::wstring_view w) {
    return ToUtf8(w);
}

// One Settings-dialog list: the value for `wanted` (a value or a label of the list, letter case
// ignored for labels; "128k" stands for "128000").
bool ChooseFromList(std::wstring_view list, const std::string& wanted, const char* option,
                    std::string& value, std::string& error) {
    // A trailing k or K on a whole number becomes thousands, so "128k" gives "128000"; a lone "k"
    // or "1.5k" is left as typed.
    std::string w = wanted;
    if (w.size() > 1 && (w.back() == 'k' || w.back() == 'K') &&
        ParseInteger(std::string_view(w).substr(0, w.size() - 1)))
        w = std::to_string(*ParseInteger(std::string_view(w).substr(0, w.size() - 1)) * 1000);
    // Values are compared exactly against the converted text, while labels are compared in lower
    // case against the untouched `wanted`, so a label that itself ends in k still matches.
    const std::wstring ww = FromUtf8(w);
    std::string labels;
    // Items with an empty value can be neither chosen nor offered in the message.
    for (std::wstring_view item : SplitChoiceList(list)) {
        const ChoiceItem c = SplitChoiceItem(item);
        if (c.value.empty()) continue;
        if (c.value == ww || Lower(Utf8(c.label)) == Lower(wanted)) {
            value = Utf8(c.value);
            return true;
        }
        // Builds the offered list for the error, for example "128000 (128 kbps)", with the label
        // shown only where it differs from the value.
        if (!labels.empty()) labels += ", ";
        labels += Utf8(c.value);
        if (c.label != c.value) labels += " (" + Utf8(c.label) + ")";
    }
    error = std::string(option) + ": \"" + wanted +
            "\" is not offered by this profile; it offers " + (labels.empty() ? "nothing" : labels);
    return false;
}

}  // namespace

// Changes the given profile in place and returns false at the first change that fails; changes
// made before it stay applied. Checks run in a fixed order: the video and audio presence checks,
// then size, frame rate, video codec, video bit rate, sample rate, channels, audio codec and audio
// bit rate.
bool ApplyProfileChanges(ProfileSettings& profile, const ProfileChanges& c, std::string& error) {
    EncodingParams& e = profile.encoding;
    // A size request counts as a video change through the width alone.
    const bool video = c.width || c.frameRate || c.videoBitRate || c.videoCodec;
    const bool audio = c.sampleRate || c.channels || c.audioCodec || c.audioBitRate;
    // Both presence checks run before anything is written, so a profile without video or audio is
    // left untouched by these refusals.
    if (video && !e.hasVideo) {
        error = "profile " + ProfileLine(profile) + " has no video to change";
        return false;
    }
    if (audio && !e.hasAudio) {
        error = "profile " + ProfileLine(profile) + " has no audio to change";
        return false;
    }
    // "Same as source" only where the profile lists it: its encoders (or its player) take
    // fixed sizes or rates otherwise.
    auto offered = [&](std::wstring_view list) {
        std::string items;
        for (std::wstring_view item : SplitChoiceList(list)) {
            const ChoiceItem c = SplitChoiceItem(item);
            if (c.value.empty()) continue;
            items += (items.empty() ? "" : ", ") + Utf8(c.label);
        }
        return items.empty() ? std::string("nothing") : items;
    };
    // The size is applied only when both width and height are set; 0 x 0 asks for the title's own
    // size and needs the profile to offer it.
    if (c.width && c.height) {
        if (*c.width == 0 && *c.height == 0 && !OffersSourceSize(profile)) {
            error = "--size source: profile " + ProfileLine(profile) +
                    " cannot keep the title's picture size (its encoder or player takes only "
                    "its own sizes); give WIDTHxHEIGHT, e.g. one it offers: " +
                    offered(TextOf(profile.resolutionList));
            return false;
        }
        e.width = *c.width;
        e.height = *c.height;
    }
    std::string v;
    if (c.frameRate) {
        // "source" in any letter case is turned into the list's source value, which must then
        // still appear in the frame-rate list.
        const bool source = Lower(*c.frameRate) == "source";
        if (source && !OffersSourceRate(profile)) {
            error = "--frame-rate source: profile " + ProfileLine(profile) +
                    " cannot keep the title's frame rate (its encoder or player takes only the "
                    "rates it lists): it offers " +
                    offered(TextOf(profile.frameRateList));
            return false;
        }
        if (!ChooseFromList(TextOf(profile.frameRateList),
                            source ? Utf8(kSourceRateValue) : *c.frameRate, "--frame-rate", v,
                            error))
            return false;
        // The stored rate is the whole number at the start of the chosen value's text.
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

// Builds the plan from the options. The result's error is set and the plan is left incomplete at
// the first refusal, so callers must check the error before using the plan.
PlanResult MakePlan(const ConvertOptions& o, const MyDVDInfo& disc,
                    const ProfileCatalogue& catalogue) {
    PlanResult r;
    ConvertPlan& plan = r.plan;
    plan.outputDir = o.outputDir;
    plan.threads = o.threads;
    plan.deinterlace = o.deinterlace;
    plan.chapters = o.chapters;
    plan.audioCopy = o.audioCopy;
    plan.merge = o.merge;

    // The profile.
    const ProfileMatch match = FindProfile(catalogue, o.profile);
    // When the profile is not found, the lookup's message is returned; a hint naming `zovidado
    // profiles` is added only when the name matched nothing.
    if (!match.profile) {
        r.error = match.error;
        if (match.unknown) r.error += "; `zovidado profiles` lists the ids and names";
        return r;
    }
    plan.profile = *match.profile;
    // Changes go to the plan's copy of the profile, never to the catalogue.
    if (!ApplyProfileChanges(plan.profile, o.changes, r.error)) return r;
    if (!plan.profile.encoding.hasVideo && !plan.profile.encoding.hasAudio) {
        r.error = "profile " + ProfileLine(plan.profile) + " has neither video nor audio";
        return r;
    }

    // The titles: as given, the main feature alone, or every title the catalogue lists (and
    // ticks).
    const int titleCount = std::clamp(disc.titleCount, 0, 32);
    std::vector<int> titles;  // 0-based
    // Exactly one title must be flagged as main feature and have chapters; none or several both
    // refuse.
    if (o.mainFeature) {
        for (int t = 0; t < titleCount; ++t)
            if (disc.titles[t].mainFeature && disc.titles[t].chapterCount > 0) titles.push_back(t);
        if (titles.size() != 1) {
            r.error = "--main-feature: the disc description names no main feature";
            return r;
        }
    } else if (o.titles.empty()) {
        for (int t = 0; t < titleCount; ++t)
            if (cat::IsListed(disc.titles[t])) titles.push_back(t);
        if (titles.empty()) {
            r.error = "the disc has no title of 3 s or more; choose titles with --titles";
            return r;
        }
    } else {
        // Titles come 1-based from the options; a disc with 10 titles refuses "--titles 12" with
        // "(it has 10)". Titles without chapters are refused as unreadable.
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
    // A trim naming a title must name one being converted; a trim with title 0 applies to whatever
    // is converted.
    for (const TrimRequest& t : o.trims)
        if (t.title != 0 && std::find(titles.begin(), titles.end(), t.title - 1) == titles.end()) {
            r.error = "--trim: title " + std::to_string(t.title) + " is not converted";
            if (o.mainFeature)
                r.error += " (--main-feature converts title " + std::to_string(titles[0] + 1) + ")";
            else if (t.title <= titleCount)
                r.error += " (not listed: shorter than 3 s; name it with --titles)";
            return r;
        }

    // The shared edit settings.
    EditSettings edit;
    if (o.zoomMode) edit.zoomMode = *o.zoomMode;
    // All four crop sides are read when the left one is set, so the four must be set together.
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
        // A trim for this title wins over a trim for every title. Among several trims for the same
        // title the last wins, and among several for every title the first wins.
        for (const TrimRequest& x : o.trims)
            if (x.title == t + 1 || (x.title == 0 && !trim)) trim = &x;
        if (trim) {
            // The start must lie before the end: a title of 60 000 ms refuses a start of 60 000
            // ms.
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
        // Merging writes one output, named after the first title; otherwise each title gets its
        // own output.
        if (!o.merge || plan.outputs.empty()) plan.outputs.push_back(cat::OutputName(e, ext));
    }

    // The streams: as asked, found in the first converted title that has them; otherwise the
    // first track of the first converted title, as the title list chooses them.
    // A track list ("all", "en,fr") is chosen on its own; the first of it stands for the
    // single choice.
    const bool trackList = zv::convert::IsTrackList(o.audio);
    // With a track list the single choice is made from an empty audio selector, so it takes the
    // default track; the list is read below.
    const StreamChoice streams =
        ChooseStreams(disc, plan.items, trackList ? std::string_view() : o.audio, o.subtitle);
    if (!streams.ok()) {
        r.error = std::string(streams.audioError ? "--audio: " : "--subtitle: ") + streams.error;
        return r;
    }
    plan.audioId = streams.audioId;
    plan.subtitleId = streams.subtitleId;
    plan.subtitlesShown = streams.subtitlesShown;
    // The list is read only for a profile with audio. Its first track becomes the main audio id,
    // and the tracks are kept as a list only when there are several and the container accepts
    // several audio streams.
    if (trackList && plan.profile.encoding.hasAudio) {
        zv::convert::AudioTrackList tracks =
            zv::convert::ChooseAudioTracks(disc, plan.items, o.audio);
        if (!tracks.ok()) {
            r.error = "--audio: " + tracks.error;
            return r;
        }
        if (!tracks.tracks.empty()) plan.audioId = tracks.tracks.front().id;
        if (tracks.tracks.size() > 1) {
            const std::string why =
                zv::convert::SeveralStreamsRefusal(ext, zv::convert::StreamKind::audio);
            if (!why.empty()) {
                r.error = "--audio " + o.audio + ": " + why;
                return r;
            }
            plan.audioTracks = std::move(tracks.tracks);
        }
    }
    // Subtitle streams need a container that accepts them and a profile with video; an empty
    // selection skips both checks.
    if (!o.subtitleTracks.empty()) {
        zv::convert::AudioTrackList subs =
            zv::convert::ChooseSubtitleTracks(disc, plan.items, o.subtitleTracks);
        if (!subs.ok()) {
            r.error = "--subtitle-track: " + subs.error;
            return r;
        }
        if (!subs.tracks.empty()) {
            const std::string why =
                zv::convert::SeveralStreamsRefusal(ext, zv::convert::StreamKind::subtitle);
            if (!why.empty()) {
                r.error = "--subtitle-track " + o.subtitleTracks + ": " + why;
                return r;
            }
            if (!plan.profile.encoding.hasVideo) {
                r.error = "--subtitle-track: profile " + ProfileLine(plan.profile) +
                          " has no video for subtitles";
                return r;
            }
        }
        // Streams instead of a drawn subtitle, unless one is asked for as well.
        if (o.subtitle.empty()) plan.subtitlesShown = false;
        for (const auto& s : subs.tracks)
            if (plan.subtitlesShown && s.id == plan.subtitleId) {
                r.error = "--subtitle-track: the subtitle drawn into the picture (--subtitle " +
                          o.subtitle + ") cannot also be a subtitle stream";
                return r;
            }
        plan.subtitleTracks = std::move(subs.tracks);
    }
    // Every kept audio stream is checked: the main id plus the listed tracks after the first,
    // since the first track's id is already the main id.
    if (plan.audioCopy) {
        std::vector<int32_t> kept = {plan.audioId};
        for (size_t k = 1; k < plan.audioTracks.size(); ++k)
            kept.push_back(plan.audioTracks[k].id);
        for (int32_t id : kept) {
            const std::string why = zv::convert::CheckAudioCopy(
                disc, plan.items, id, plan.profile.encoding, ext, plan.merge);
            if (!why.empty()) {
                r.error = "--audio-copy: " + why;
                return r;
            }
        }
    }
    return r;
}

// Returns an empty string when the outputs can be written, or the first problem found. Files are
// checked twice: first with overwriting allowed, then with the user's setting, so only the second
// refusal gets the --overwrite hint.
std::string CheckOutputs(const ConvertPlan& plan, bool overwrite) {
    std::string error;
    if (!CheckOutputFolder(plan.outputDir, &error)) return error;
    std::vector<std::string> paths;
    for (const std::string& name : plan.outputs)
        paths.push_back((fs::path(plan.outputDir) / name).string());
    if (!CheckOutputFiles(paths, true, &error)) return error;  // a folder in a file's place
    if (!CheckOutputFiles(paths, overwrite, &error)) return error + "; --overwrite replaces";
    return {};
}

}  // namespace zv::cli

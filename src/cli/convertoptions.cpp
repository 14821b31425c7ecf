/*
 * Turns the arguments of `zovidado convert` into a ConvertOptions and an error text, where an
 * empty error means the options are usable. Small parsers read times, title lists, trims, zoom
 * modes and sizes. A table of OptionRule entries pairs each spelling with an apply function that
 * checks its value and writes it into the options. ParseConvertArgs walks the arguments once and
 * matches each one against that table, stopping at the first error. It then checks the
 * combinations no single option can see. Every error names the option as the user spelled it.
 */
#include "cli/convertoptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <set>

namespace zv::cli {
namespace {

// Converting through unsigned char keeps tolower defined for bytes above 127; the result covers
// ASCII case only.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// An empty string is false, so every caller rejects empty fields. It allows no sign and no spaces.
bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole seconds and an optional fraction of up to three digits, as milliseconds.
std::optional<int64_t> ParseSeconds(std::string_view s) {
    // Accepts at most six whole digits and a fraction of one to three digits, padded to
    // milliseconds. "5.3" → 5000 + 300 = 5300. "5." and "" are rejected. ParseTime applies the
    // 24-hour cap later.
    const size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    if (!AllDigits(whole) || whole.size() > 6) return std::nullopt;
    int64_t ms = 0;
    for (char c : whole)
        ms = ms * 10 + (c - '0');
    ms *= 1000;
    if (dot != std::string_view::npos) {
        const std::string_view frac = s.substr(dot + 1);
        if (frac.empty() || frac.size() > 3 || !AllDigits(frac)) return std::nullopt;
        int64_t f = 0;
        for (char c : frac)
            f = f * 10 + (c - '0');
        for (size_t i = frac.size(); i < 3; ++i)
            f *= 10;
        ms += f;
    }
    return ms;
}

// Accepts one or two digits, at most max. "7" and "07" are read, while "007" is rejected for its
// length.
std::optional<int64_t> ParseWholeField(std::string_view s, int64_t max) {
    if (!AllDigits(s) || s.size() > 2) return std::nullopt;
    const int64_t v = std::stoll(std::string(s));
    if (v > max) return std::nullopt;
    return v;
}

struct RangeCheck {
    const char* option;
    int64_t lo, hi;
    const char* meaning;
};

// Reads an integer option value within [lo, hi]; sets `error` otherwise.
std::optional<int32_t> RangedInt(const std::string& value, const RangeCheck& r,
                                 std::string& error) {
    // Uses ParseInteger, so "+5" is accepted and "5x" is not. Both bounds are inclusive. --volume
    // 600 gives "out of range 0..512 (256 = unchanged, 0 = silence)".
    const std::optional<int64_t> v = ParseInteger(value);
    if (!v) {
        error = std::string(r.option) + ": \"" + value + "\" is not a whole number";
        return std::nullopt;
    }
    if (*v < r.lo || *v > r.hi) {
        error = std::string(r.option) + ": " + value + " is out of range " + std::to_string(r.lo) +
                ".." + std::to_string(r.hi) + " (" + r.meaning + ")";
        return std::nullopt;
    }
    return int32_t(*v);
}

}  // namespace

// One leading '+' is skipped and anything else is left to from_chars. The whole text must be
// consumed, so "12 " fails. A lone "+" fails on first == last. A value beyond int64 fails through
// the errc.
std::optional<int64_t> ParseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return v;
}

// Splits on colons into at most three parts. With minutes given, the seconds must be under 60;
// minutes may reach 99 in MM:SS and 59 with hours; hours reach 24. The total is capped at 24 h.
// "1:02:03.5" → 3500 + 120000 + 3600000 = 3723500. "90:00" is 90 minutes, and "24:00:01" is
// rejected.
std::optional<int64_t> ParseTime(std::string_view text) {
    constexpr int64_t kMaxMs = 24LL * 3600 * 1000;
    std::vector<std::string_view> parts;
    size_t from = 0;
    while (true) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    // The last part holds seconds (with a fraction); the ones before it minutes and hours.
    std::optional<int64_t> ms = ParseSeconds(parts.back());
    if (!ms) return std::nullopt;
    if (parts.size() > 1 && *ms >= 60000) return std::nullopt;
    if (parts.size() >= 2) {
        const std::optional<int64_t> m =
            ParseWholeField(parts[parts.size() - 2], parts.size() == 3 ? 59 : 99);
        if (!m) return std::nullopt;
        *ms += *m * 60000;
    }
    if (parts.size() == 3) {
        const std::optional<int64_t> h = ParseWholeField(parts[0], 24);
        if (!h) return std::nullopt;
        *ms += *h * 3600000;
    }
    if (*ms > kMaxMs) return std::nullopt;
    return ms;
}

// Each comma item is N or A-B, with one- or two-digit numbers and 1 ≤ A ≤ B. Later repeats are
// dropped and the first order is kept: "3,1-3" → 3, 1, 2. Because the loop runs while from ≤ size,
// a trailing comma yields an empty item, which is rejected.
std::optional<std::vector<int>> ParseTitleList(std::string_view text) {
    std::vector<int> titles;
    std::set<int> seen;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string_view item = text.substr(from, comma - from);
        const size_t dash = item.find('-');
        const std::string_view a = item.substr(0, dash);
        const std::string_view b = dash == std::string_view::npos ? a : item.substr(dash + 1);
        if (!AllDigits(a) || !AllDigits(b) || a.size() > 2 || b.size() > 2) return std::nullopt;
        const int first = std::stoi(std::string(a)), last = std::stoi(std::string(b));
        if (first < 1 || last < first) return std::nullopt;
        for (int t = first; t <= last; ++t)
            if (seen.insert(t).second) titles.push_back(t);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (titles.empty()) return std::nullopt;
    return titles;
}

// The optional "N=" prefix takes a title from 1 to 99; without it the title keeps its default. The
// start may be 0 and the length must be above 0. Without '+', lengthMs is left unset. "2=1:30+45"
// → title 2, start 90000, length 45000.
std::optional<TrimRequest> ParseTrim(std::string_view text) {
    TrimRequest r;
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
        const std::string_view n = text.substr(0, eq);
        if (!AllDigits(n) || n.size() > 2) return std::nullopt;
        r.title = std::stoi(std::string(n));
        if (r.title < 1) return std::nullopt;
        text = text.substr(eq + 1);
    }
    const size_t plus = text.find('+');
    const std::optional<int64_t> start = ParseTime(text.substr(0, plus));
    if (!start) return std::nullopt;
    r.startMs = *start;
    if (plus != std::string_view::npos) {
        const std::optional<int64_t> length = ParseTime(text.substr(plus + 1));
        if (!length || *length <= 0) return std::nullopt;
        r.lengthMs = *length;
    }
    return r;
}

// Case-insensitive; each mode is also reachable by its number 0–3.
std::optional<int32_t> ParseZoomMode(std::string_view text) {
    const std::string s = Lower(text);
    if (s == "0" || s == "keep" || s == "keep original") return 0;
    if (s == "1" || s == "full" || s == "full screen") return 1;
    if (s == "2" || s == "16:9") return 2;
    if (s == "3" || s == "4:3") return 3;
    return std::nullopt;
}

// The separator is a lowercase 'x' or else '*', so "720X480" is rejected. The five-digit limit
// keeps stoi from overflowing; ApplySize checks the range.
std::optional<std::pair<int32_t, int32_t>> ParseSize(std::string_view text) {
    size_t sep = text.find('x');
    if (sep == std::string_view::npos) sep = text.find('*');
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view w = text.substr(0, sep), h = text.substr(sep + 1);
    if (!AllDigits(w) || !AllDigits(h) || w.size() > 5 || h.size() > 5) return std::nullopt;
    return std::make_pair(int32_t(std::stoi(std::string(w))), int32_t(std::stoi(std::string(h))));
}

namespace {

// One option of `zovidado convert`: its spellings, whether it takes a value, and what the value
// does to the options. `apply` gets the spelling used and the value ("" for a flag) and returns
// an error message naming the option, or nothing when the value was taken.
struct OptionRule {
    // Every spelling of one option, e.g. "-t", "--titles" and "--title".
    std::vector<std::string_view> names;
    bool takesValue;
    std::function<std::string(ConvertOptions&, const std::string& name, const std::string& value)>
        apply;
};

// A whole-number option within a range.
OptionRule Ranged(std::string_view name, std::optional<int32_t> ConvertOptions::*field, int64_t lo,
                  int64_t hi, const char* meaning) {
    // The error names the spelling actually used. On a bad value the field is reset to empty, but
    // the parse stops anyway.
    return {{name}, true, [=](ConvertOptions& o, const std::string& n, const std::string& v) {
                std::string error;
                const RangeCheck r{n.c_str(), lo, hi, meaning};
                o.*field = RangedInt(v, r, error);
                return error;
            }};
}

// A text option that must not be empty.
OptionRule Text(std::vector<std::string_view> names, std::string ConvertOptions::*field,
                const char* what) {
    // The value is stored even when empty; the returned error then ends the parse.
    return {std::move(names), true,
            [=](ConvertOptions& o, const std::string& n, const std::string& v) {
                o.*field = v;
                return v.empty() ? n + ": empty " + what : std::string();
            }};
}

// A value handed to the profile's lists as it stands (checked against the profile later).
OptionRule ProfileValue(std::string_view name, std::optional<std::string> ProfileChanges::*field) {
    // Kept as text; whether the profile offers the value is decided when the plan is made.
    return {{name}, true, [=](ConvertOptions& o, const std::string& n, const std::string& v) {
                if (v.empty()) return n + ": empty value";
                o.changes.*field = v;
                return std::string();
            }};
}

OptionRule Flag(std::string_view name, bool ConvertOptions::*field) {
    return {{name}, false, [=](ConvertOptions& o, const std::string&, const std::string&) {
                o.*field = true;
                return std::string();
            }};
}

// Repeated --titles accumulate without duplicates: "-t 3 -t 1,3" → 3, 1.
std::string ApplyTitles(ConvertOptions& o, const std::string& n, const std::string& v) {
    const auto titles = ParseTitleList(v);
    if (!titles)
        return n + ": \"" + v + "\" is not a list of title numbers (1-99), e.g. 1 or 1,3 or 2-4";
    for (int t : *titles)
        if (std::find(o.titles.begin(), o.titles.end(), t) == o.titles.end()) o.titles.push_back(t);
    return {};
}

// A later trim for the same title replaces the earlier one. A trim without N= replaces an earlier
// trim without N=.
std::string ApplyTrim(ConvertOptions& o, const std::string&, const std::string& v) {
    const auto t = ParseTrim(v);
    if (!t)
        return "--trim: \"" + v +
               "\" is not [TITLE=]START[+LENGTH] with times as seconds, MM:SS or HH:MM:SS (a "
               "length above 0)";
    std::erase_if(o.trims, [&](const TrimRequest& x) { return x.title == t->title; });
    o.trims.push_back(*t);
    return {};
}

// Needs exactly four comma-separated integers. A comma after the fourth sets bad, and an empty
// field fails ParseInteger. Then left and top must be ≥ 0, right ≤ 720 and bottom ≤ 480, and the
// rectangle must not be empty. "8,0,712,480" passes; "0,0,720" stops at three values.
std::string ApplyCrop(ConvertOptions& o, const std::string&, const std::string& v) {
    int64_t e[4];
    size_t from = 0;
    int n = 0;
    bool bad = false;
    while (n < 4) {
        const size_t comma = v.find(',', from);
        const auto x = ParseInteger(std::string_view(v).substr(from, comma - from));
        if (!x) {
            bad = true;
            break;
        }
        e[n++] = *x;
        if (comma == std::string::npos) break;
        from = comma + 1;
        if (n == 4) bad = true;  // a fifth value
    }
    if (bad || n != 4)
        return "--crop: \"" + v + "\" is not LEFT,TOP,RIGHT,BOTTOM (edges in the 720 x 480 frame)";
    if (e[0] < 0 || e[1] < 0 || e[2] > 720 || e[3] > 480)
        return "--crop: " + v + " reaches outside the 720 x 480 reference frame";
    if (e[2] <= e[0] || e[3] <= e[1])
        return "--crop: " + v + " is empty (RIGHT must exceed LEFT, BOTTOM must exceed TOP)";
    o.cropLeft = int32_t(e[0]);
    o.cropTop = int32_t(e[1]);
    o.cropRight = int32_t(e[2]);
    o.cropBottom = int32_t(e[3]);
    return {};
}

std::string ApplyZoom(ConvertOptions& o, const std::string&, const std::string& v) {
    o.zoomMode = ParseZoomMode(v);
    return o.zoomMode ? std::string()
                      : "--zoom: \"" + v + "\" is not a zoom mode (keep, full, 16:9 or 4:3)";
}

// On a bad value threads keeps its earlier setting, and the error ends the parse.
std::string ApplyThreads(ConvertOptions& o, const std::string&, const std::string& v) {
    std::string error;
    const auto n = RangedInt(v, {"--threads", 0, 64, "0 = one per core"}, error);
    if (n) o.threads = *n;
    return error;
}

// Sizes must be even in both dimensions, from 16 to 4096: "721x480" is refused for its odd width.
std::string ApplySize(ConvertOptions& o, const std::string&, const std::string& v) {
    // The title's stored size, where the profile offers it (checked with the profile).
    if (Lower(v) == "source") {
        o.changes.width = 0;
        o.changes.height = 0;
        return {};
    }
    const auto s = ParseSize(v);
    if (!s) return "--size: \"" + v + "\" is not WIDTHxHEIGHT (e.g. 720x480) or source";
    if (s->first < 16 || s->second < 16 || s->first > 4096 || s->second > 4096 || s->first % 2 ||
        s->second % 2)
        return "--size: " + v + " is not a usable picture size (even numbers, 16..4096)";
    o.changes.width = s->first;
    o.changes.height = s->second;
    return {};
}

std::string ApplyProgress(ConvertOptions& o, const std::string&, const std::string& v) {
    static const std::pair<const char*, ProgressMode> kModes[] = {{"auto", ProgressMode::Auto},
                                                                  {"bar", ProgressMode::Bar},
                                                                  {"lines", ProgressMode::Lines},
                                                                  {"none", ProgressMode::None}};
    const std::string m = Lower(v);
    for (const auto& [name, mode] : kModes)
        if (m == name) {
            o.progress = mode;
            return {};
        }
    return "--progress: \"" + v + "\" is not auto, bar, lines or none";
}

std::string ApplyDeinterlace(ConvertOptions& o, const std::string&, const std::string& v) {
    static const std::pair<const char*, int32_t> kModes[] = {{"off", 0}, {"on", 1}, {"auto", 2}};
    const std::string m = Lower(v);
    for (const auto& [name, mode] : kModes)
        if (m == name) {
            o.deinterlace = mode;
            return {};
        }
    return "--deinterlace: \"" + v + "\" is not auto, on or off";
}

// Built once, on first use. FindOption returns the first rule carrying a spelling, and each
// spelling appears in one rule only.
const std::vector<OptionRule>& OptionTable() {
    using O = ConvertOptions;
    using C = ProfileChanges;
    static const std::vector<OptionRule> table = {
        {{"-t", "--titles", "--title"}, true, ApplyTitles},
        Flag("--main-feature", &O::mainFeature),
        Text({"-p", "--profile"}, &O::profile, "profile"),
        Text({"-o", "--output"}, &O::outputDir, "folder name"),
        Flag("--merge", &O::merge),
        Flag("--overwrite", &O::overwrite),
        {{"--trim"}, true, ApplyTrim},
        {{"--crop"}, true, ApplyCrop},
        {{"--zoom"}, true, ApplyZoom},
        Ranged("--volume", &O::volume, 0, 512, "256 = unchanged, 0 = silence"),
        Ranged("--brightness", &O::brightness, 0, 256, "128 = unchanged"),
        Ranged("--saturation", &O::saturation, 0, 128, "64 = unchanged"),
        Ranged("--hue", &O::hue, -180, 180, "degrees, 0 = unchanged"),
        {{"--deinterlace"}, true, ApplyDeinterlace},
        {{"--no-chapters"},
         false,
         [](O& o, const std::string&, const std::string&) {
             // --no-chapters takes no value and only clears chapters.
             o.chapters = false;
             return std::string();
         }},
        Flag("--audio-copy", &O::audioCopy),
        Text({"-a", "--audio"}, &O::audio, "stream"),
        Text({"-s", "--subtitle"}, &O::subtitle, "stream"),
        {{"--subtitle-track"},
         true,
         [](O& o, const std::string&, const std::string& v) {
             // Repeats are joined with commas: "--subtitle-track en --subtitle-track fr" →
             // "en,fr".
             if (v.empty()) return std::string("--subtitle-track needs a stream");
             o.subtitleTracks += (o.subtitleTracks.empty() ? "" : ",") + v;
             return std::string();
         }},
        {{"--threads"}, true, ApplyThreads},
        {{"--size"}, true, ApplySize},
        ProfileValue("--frame-rate", &C::frameRate),
        ProfileValue("--video-bitrate", &C::videoBitRate),
        ProfileValue("--video-codec", &C::videoCodec),
        ProfileValue("--sample-rate", &C::sampleRate),
        ProfileValue("--channels", &C::channels),
        ProfileValue("--audio-codec", &C::audioCodec),
        ProfileValue("--audio-bitrate", &C::audioBitRate),
        {{"--progress"}, true, ApplyProgress},
        {{"-q", "--quiet"},
         false,
         [](O& o, const std::string&, const std::string&) {
             // The same as --progress none. Options apply in order, so whichever of the two comes
             // last wins.
             o.progress = ProgressMode::None;
             return std::string();
         }},
    };
    return table;
}

// Exact match only: abbreviations such as "--over" are not recognised.
const OptionRule* FindOption(std::string_view name) {
    for (const OptionRule& rule : OptionTable())
        if (std::find(rule.names.begin(), rule.names.end(), name) != rule.names.end()) return &rule;
    return nullptr;
}

}  // namespace

ParsedConvertArgs ParseConvertArgs(const std::vector<std::string>& args) {
    ParsedConvertArgs r;
    ConvertOptions& o = r.options;
    std::string& error = r.error;
    bool havePath = false;

    // The loop ends at the first error, which becomes the only one reported.
    for (size_t i = 0; i < args.size() && error.empty(); ++i) {
        std::string opt = args[i];
        std::optional<std::string> inlineValue;  // "--opt=value"
        // "--opt=value" is split only for double-dash spellings. "-p=x" is looked up whole and
        // becomes an unknown option.
        if (opt.rfind("--", 0) == 0) {
            const size_t eq = opt.find('=');
            if (eq != std::string::npos) {
                inlineValue = opt.substr(eq + 1);
                opt.resize(eq);
            }
        }
        if (const OptionRule* rule = FindOption(opt)) {
            std::string value;
            // A value taken from the next argument is never checked for a leading '-'. This lets
            // "--hue -20" work, and also makes "-o -x" use "-x" as the folder.
            if (!rule->takesValue) {
                if (inlineValue) error = opt + " takes no value";
            } else if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = opt + ": missing value";
            }
            if (error.empty()) error = rule->apply(o, opt, value);
        } else if (opt.size() > 1 && opt[0] == '-') {
            error = "unknown option \"" + args[i] + "\"";
        } else if (havePath) {
            error = "one PATH only (got \"" + o.discPath + "\" and \"" + opt + "\")";
        } else {
            o.discPath = opt;
            havePath = true;
        }
    }
    // The combination checks run in order and keep only the first error.
    if (error.empty() && !havePath) error = "missing PATH (the DVD to convert)";
    // With --audio-copy, the first sound option given is the one named in the error.
    if (error.empty() && o.audioCopy) {
        // Kept sound is written as the disc has it: nothing can change it.
        const std::pair<bool, const char*> changes[] = {
            {o.volume.has_value(), "--volume"},
            {o.changes.sampleRate.has_value(), "--sample-rate"},
            {o.changes.channels.has_value(), "--channels"},
            {o.changes.audioCodec.has_value(), "--audio-codec"},
            {o.changes.audioBitRate.has_value(), "--audio-bitrate"}};
        for (const auto& [given, name] : changes)
            if (given && error.empty())
                error = std::string("--audio-copy keeps the disc's sound as it is; ") + name +
                        " cannot change it (leave one of the two out)";
    }
    if (error.empty() && o.mainFeature && !o.titles.empty())
        error =
            "--main-feature and --titles cannot be used together: --main-feature converts "
            "the disc's main feature alone";
    // A trim naming a title is checked only when --titles was given. Trims without N= and runs
    // without --titles skip the check.
    if (error.empty()) {
        for (const TrimRequest& t : o.trims)
            if (t.title != 0 && !o.titles.empty() &&
                std::find(o.titles.begin(), o.titles.end(), t.title) == o.titles.end())
                error = "--trim: title " + std::to_string(t.title) +
                        " is not among the titles to convert";
    }
    return r;
}

}  // namespace zv::cli

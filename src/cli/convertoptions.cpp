#include "cli/convertoptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>

namespace zv::cli {
namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole seconds and an optional fraction of up to three digits, as milliseconds.
std::optional<int64_t> ParseSeconds(std::string_view s) {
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

std::optional<int32_t> ParseZoomMode(std::string_view text) {
    const std::string s = Lower(text);
    if (s == "0" || s == "keep" || s == "keep original") return 0;
    if (s == "1" || s == "full" || s == "full screen") return 1;
    if (s == "2" || s == "16:9") return 2;
    if (s == "3" || s == "4:3") return 3;
    return std::nullopt;
}

std::optional<std::pair<int32_t, int32_t>> ParseSize(std::string_view text) {
    size_t sep = text.find('x');
    if (sep == std::string_view::npos) sep = text.find('*');
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view w = text.substr(0, sep), h = text.substr(sep + 1);
    if (!AllDigits(w) || !AllDigits(h) || w.size() > 5 || h.size() > 5) return std::nullopt;
    return std::make_pair(int32_t(std::stoi(std::string(w))), int32_t(std::stoi(std::string(h))));
}

ParsedConvertArgs ParseConvertArgs(const std::vector<std::string>& args) {
    ParsedConvertArgs r;
    ConvertOptions& o = r.options;
    std::string& error = r.error;
    bool havePath = false;

    for (size_t i = 0; i < args.size() && error.empty(); ++i) {
        std::string opt = args[i];
        std::optional<std::string> inlineValue;
        if (opt.rfind("--", 0) == 0) {
            const size_t eq = opt.find('=');
            if (eq != std::string::npos) {
                inlineValue = opt.substr(eq + 1);
                opt.resize(eq);
            }
        }
        // The value of an option that takes one: "--opt=value" or the next argument.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 >= args.size()) {
                error = opt + ": missing value";
                return std::nullopt;
            }
            return args[++i];
        };
        auto flag = [&]() {
            if (inlineValue) error = opt + " takes no value";
            return error.empty();
        };

        if (opt == "-t" || opt == "--titles" || opt == "--title") {
            const auto v = value();
            if (!v) break;
            const auto titles = ParseTitleList(*v);
            if (!titles) {
                error = opt + ": \"" + *v +
                        "\" is not a list of title numbers (1-99), e.g. 1 or 1,3 or 2-4";
                break;
            }
            for (int t : *titles)
                if (std::find(o.titles.begin(), o.titles.end(), t) == o.titles.end())
                    o.titles.push_back(t);
        } else if (opt == "-p" || opt == "--profile") {
            const auto v = value();
            if (!v) break;
            if (v->empty()) error = opt + ": empty profile";
            o.profile = *v;
        } else if (opt == "-o" || opt == "--output") {
            const auto v = value();
            if (!v) break;
            if (v->empty()) error = opt + ": empty folder name";
            o.outputDir = *v;
        } else if (opt == "--merge") {
            if (flag()) o.merge = true;
        } else if (opt == "--overwrite") {
            if (flag()) o.overwrite = true;
        } else if (opt == "--trim") {
            const auto v = value();
            if (!v) break;
            const auto t = ParseTrim(*v);
            if (!t) {
                error = "--trim: \"" + *v +
                        "\" is not [TITLE=]START[+LENGTH] with times as seconds, MM:SS or "
                        "HH:MM:SS (a length above 0)";
                break;
            }
            std::erase_if(o.trims, [&](const TrimRequest& x) { return x.title == t->title; });
            o.trims.push_back(*t);
        } else if (opt == "--crop") {
            const auto v = value();
            if (!v) break;
            int64_t e[4];
            size_t from = 0;
            int n = 0;
            bool bad = false;
            while (n < 4) {
                const size_t comma = v->find(',', from);
                const auto x = ParseInteger(std::string_view(*v).substr(from, comma - from));
                if (!x) {
                    bad = true;
                    break;
                }
                e[n++] = *x;
                if (comma == std::string::npos) break;
                from = comma + 1;
                if (n == 4) bad = true;  // a fifth value
            }
            if (bad || n != 4) {
                error = "--crop: \"" + *v +
                        "\" is not LEFT,TOP,RIGHT,BOTTOM (edges in the 720 x 480 frame)";
                break;
            }
            if (e[0] < 0 || e[1] < 0 || e[2] > 720 || e[3] > 480) {
                error = "--crop: " + *v + " reaches outside the 720 x 480 reference frame";
                break;
            }
            if (e[2] <= e[0] || e[3] <= e[1]) {
                error =
                    "--crop: " + *v + " is empty (RIGHT must exceed LEFT, BOTTOM must exceed TOP)";
                break;
            }
            o.cropLeft = int32_t(e[0]);
            o.cropTop = int32_t(e[1]);
            o.cropRight = int32_t(e[2]);
            o.cropBottom = int32_t(e[3]);
        } else if (opt == "--zoom") {
            const auto v = value();
            if (!v) break;
            o.zoomMode = ParseZoomMode(*v);
            if (!o.zoomMode)
                error = "--zoom: \"" + *v + "\" is not a zoom mode (keep, full, 16:9 or 4:3)";
        } else if (opt == "--volume") {
            const auto v = value();
            if (!v) break;
            o.volume = RangedInt(*v, {"--volume", 0, 512, "256 = unchanged, 0 = silence"}, error);
        } else if (opt == "--brightness") {
            const auto v = value();
            if (!v) break;
            o.brightness = RangedInt(*v, {"--brightness", 0, 256, "128 = unchanged"}, error);
        } else if (opt == "--saturation") {
            const auto v = value();
            if (!v) break;
            o.saturation = RangedInt(*v, {"--saturation", 0, 128, "64 = unchanged"}, error);
        } else if (opt == "--hue") {
            const auto v = value();
            if (!v) break;
            o.hue = RangedInt(*v, {"--hue", -180, 180, "degrees, 0 = unchanged"}, error);
        } else if (opt == "-a" || opt == "--audio") {
            const auto v = value();
            if (!v) break;
            if (v->empty()) error = opt + ": empty stream";
            o.audio = *v;
        } else if (opt == "-s" || opt == "--subtitle") {
            const auto v = value();
            if (!v) break;
            if (v->empty()) error = opt + ": empty stream";
            o.subtitle = *v;
        } else if (opt == "--threads") {
            const auto v = value();
            if (!v) break;
            const auto n = RangedInt(*v, {"--threads", 0, 64, "0 = one per core"}, error);
            if (n) o.threads = *n;
        } else if (opt == "--size") {
            const auto v = value();
            if (!v) break;
            const auto s = ParseSize(*v);
            if (!s) {
                error = "--size: \"" + *v + "\" is not WIDTHxHEIGHT, e.g. 720x480";
                break;
            }
            if (s->first < 16 || s->second < 16 || s->first > 4096 || s->second > 4096 ||
                s->first % 2 || s->second % 2) {
                error = "--size: " + *v + " is not a usable picture size (even numbers, 16..4096)";
                break;
            }
            o.changes.width = s->first;
            o.changes.height = s->second;
        } else if (opt == "--frame-rate" || opt == "--video-bitrate" || opt == "--video-codec" ||
                   opt == "--sample-rate" || opt == "--channels" || opt == "--audio-codec" ||
                   opt == "--audio-bitrate") {
            const auto v = value();
            if (!v) break;
            if (v->empty()) {
                error = opt + ": empty value";
                break;
            }
            ProfileChanges& c = o.changes;
            (opt == "--frame-rate"      ? c.frameRate
             : opt == "--video-bitrate" ? c.videoBitRate
             : opt == "--video-codec"   ? c.videoCodec
             : opt == "--sample-rate"   ? c.sampleRate
             : opt == "--channels"      ? c.channels
             : opt == "--audio-codec"   ? c.audioCodec
                                        : c.audioBitRate) = *v;
        } else if (opt == "--progress") {
            const auto v = value();
            if (!v) break;
            const std::string m = Lower(*v);
            if (m == "auto")
                o.progress = ProgressMode::Auto;
            else if (m == "bar")
                o.progress = ProgressMode::Bar;
            else if (m == "lines")
                o.progress = ProgressMode::Lines;
            else if (m == "none")
                o.progress = ProgressMode::None;
            else
                error = "--progress: \"" + *v + "\" is not auto, bar, lines or none";
        } else if (opt == "-q" || opt == "--quiet") {
            if (flag()) o.progress = ProgressMode::None;
        } else if (opt.size() > 1 && opt[0] == '-') {
            error = "unknown option \"" + args[i] + "\"";
        } else if (havePath) {
            error = "one PATH only (got \"" + o.discPath + "\" and \"" + opt + "\")";
        } else {
            o.discPath = opt;
            havePath = true;
        }
    }
    if (error.empty() && !havePath) error = "missing PATH (the DVD to convert)";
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

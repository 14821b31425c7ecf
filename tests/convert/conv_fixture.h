// Shared pieces of the conversion tests: the authored discs, the profiles of Format.xml, and a
// conversion run from options into a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/conversionrun.h"
#include "encode_support.h"
#include "profiles/formatxml.h"

namespace convtest {

inline std::string DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? d : "";
}

// The disc folder, or "" when the discs were not authored (the test is then skipped).
inline std::string Disc(const std::string& name) {
    const std::string p = DiscsDir() + "/" + name;
    return DiscsDir().empty() || !std::filesystem::exists(p) ? std::string() : p;
}

#define ZV_NEED_DISC(var, name)                     \
    const std::string var = ::convtest::Disc(name); \
    if (var.empty()) GTEST_SKIP() << "test disc " << name << " not authored"

inline const ProfileCatalogue& Profiles() {
    static ProfileCatalogue catalogue;
    static const bool loaded = LoadFormatXml(ZV_FORMAT_XML, catalogue);
    (void)loaded;
    return catalogue;
}

// The MP4 profile with H.264 and AAC, 640 x 480 at 29.97 (4:3).
inline constexpr const char* kMp4 = "H.264/MPEG-4 AVC Video";
inline constexpr double kNtscFrame = 1001.0 / 30000.0;

// Options for one title of a disc into `folder`.
inline zv::convert::ConversionOptions Options(const std::string& disc, const std::string& folder,
                                              int title, int64_t startMs = 0,
                                              int64_t lengthMs = 0) {
    zv::convert::ConversionOptions o;
    o.discPath = disc;
    o.profile = kMp4;
    o.outputFolder = folder;
    o.titles = {{title, startMs, lengthMs}};
    o.threads = 2;
    o.stallTimeoutMs = 15000;
    return o;
}

// Prepares and executes a run; fails the test when preparation fails.
inline zv::convert::RunSummary Convert(const zv::convert::ConversionOptions& o,
                                       zv::convert::RunObserver* observer = nullptr) {
    zv::convert::ConversionRun run;
    run.SetObserver(observer);
    if (!run.Prepare(o, Profiles())) {
        ADD_FAILURE() << "prepare: " << run.Error();
        return {};
    }
    return run.Execute();
}

inline size_t FilesIn(const std::string& folder) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace convtest

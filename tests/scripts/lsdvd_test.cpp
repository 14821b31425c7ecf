// The authored discs as lsdvd reads them (titles, lengths, chapters, streams), the ISO image's
// content, and the damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "disc_design.h"
#include "disc_tools.h"

namespace fs = std::filesystem;
using namespace zvdisc;

namespace {

// One instance per entry of Discs(), the ISO image included.
class DiscLayout : public ::testing::TestWithParam<DiscDesign> {};

TEST_P(DiscLayout, LsdvdReportsTheDesignedTitlesAndStreams) {
    ZV_REQUIRE_DISCS();
    const DiscDesign& d = GetParam();
    const auto titles = Lsdvd(DiscPath(d.name));
    ASSERT_TRUE(titles) << "lsdvd cannot read " << DiscPath(d.name);
    // Asserted so the indexing below stays in range.
    ASSERT_EQ(titles->size(), d.titles.size());
    for (size_t i = 0; i < d.titles.size(); ++i) {
        SCOPED_TRACE("title " + std::to_string(i + 1));
        const TitleDesign& want = d.titles[i];
        const LsdvdTitle& got = (*titles)[i];
        // The design gives whole seconds: 600 frames at 30000/1001 fps last 20.02 s, well within
        // 0.5.
        EXPECT_NEAR(got.length, want.seconds, 0.5);
        EXPECT_EQ(got.vts, want.vts);
        EXPECT_EQ(got.standard, d.standard);
        // An empty title aspect means the disc's: on shape-ntsc title 1 expects "4/3" and title 2
        // "16/9".
        EXPECT_EQ(got.aspect, want.aspect.empty() ? d.aspect : want.aspect);

        EXPECT_EQ(got.chapterCount, want.chapters);
        ASSERT_EQ(got.chapterLengths.size(), size_t(want.chapters));
        double sum = 0;
        for (double c : got.chapterLengths) {
            // Each chapter must last over a second, which rules out empty or stray chapters.
            EXPECT_GT(c, 1.0);
            sum += c;
        }
        // The chapters must add up to the title length within 0.05 s.
        EXPECT_NEAR(sum, got.length, 0.05);

        // Both the Title line's count and the parsed Audio lines must agree, which also keeps
        // got.audio[a] in range.
        ASSERT_EQ(got.audioCount, int(want.audio.size()));
        ASSERT_EQ(got.audio.size(), want.audio.size());
        for (size_t a = 0; a < want.audio.size(); ++a) {
            SCOPED_TRACE("audio " + std::to_string(a + 1));
            EXPECT_EQ(got.audio[a].format, want.audio[a].format);
            EXPECT_EQ(got.audio[a].lang, want.audio[a].lang);
            EXPECT_EQ(got.audio[a].channels, want.audio[a].channels);
            // Every designed track is expected at 48 kHz.
            EXPECT_EQ(got.audio[a].frequency, 48000);
        }
        // lsdvd adds the track index to the coding's base id, so only the first track's id is
        // the one its packets carry.
        if (!want.audio.empty()) {
            const AudioDesign& first = want.audio[0];
            // Private stream 1 tracks compare their substream (0x80 for kAc3Stereo); other tracks
            // compare the PES id.
            EXPECT_EQ(got.audio[0].streamId, first.substream >= 0 ? first.substream : first.pesId);
        }

        ASSERT_EQ(got.subpictureCount, int(want.subtitles.size()));
        ASSERT_EQ(got.subtitles.size(), want.subtitles.size());
        for (size_t s = 0; s < want.subtitles.size(); ++s) {
            EXPECT_EQ(got.subtitles[s].lang, want.subtitles[s].lang);
            // A subtitle's id is its substream, 0x20 and 0x21 on the pal disc.
            EXPECT_EQ(got.subtitles[s].streamId, want.subtitles[s].substream);
        }
    }
}

std::string TestName(const ::testing::TestParamInfo<DiscDesign>& info) {
    std::string n = info.param.name;
    // Test names allow only letters, digits and underscores: "ntsc.iso" becomes "ntsc_iso",
    // "shape-ntsc" becomes "shape_ntsc".
    std::replace(n.begin(), n.end(), '.', '_');
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscLayout, ::testing::ValuesIn(Discs()), TestName);

// Needs no discs: the fixed text covers a line before any Title, "lpcm " with a space before its
// comma, and Cell and trailer lines that must be ignored.
TEST(LsdvdOutput, ParsesTitlesChaptersAudioAndSubtitles) {
    const std::string text =
        "Disc Title: unknown\n"
        "Title: 01, Length: 00:01:15.500 Chapters: 02, Cells: 02, Audio streams: 02, "
        "Subpictures: 01\n"
        "\tVTS: 02, TTN: 01, FPS: 25.00, Format: PAL, Aspect ratio: 16/9, Width: 720, Height: "
        "576, DF: Letterbox\n"
        "\tAudio: 1, Language: en - English, Format: ac3, Frequency: 48000, Quantization: drc, "
        "Channels: 6, AP: 0, Content: Undefined, Stream id: 0x80\n"
        "\tAudio: 2, Language: fr - Francais, Format: lpcm , Frequency: 48000, Quantization: "
        "16bit, Channels: 2, AP: 0, Content: Undefined, Stream id: 0xa1\n"
        "\tChapter: 01, Length: 00:00:59.800, Start Cell: 01\n"
        "\tChapter: 02, Length: 00:00:15.700, Start Cell: 02\n"
        "\tCell: 01, Length: 00:00:59.800\n"
        "\tSubtitle: 01, Language: es - Espanol, Content: Undefined, Stream id: 0x20, \n"
        "Longest track: 01\n";
    const auto t = ParseLsdvd(text);
    ASSERT_EQ(t.size(), 1u);
    // 00:01:15.500 is 60 + 15.5 seconds.
    EXPECT_DOUBLE_EQ(t[0].length, 75.5);
    EXPECT_EQ(t[0].vts, 2);
    EXPECT_EQ(t[0].standard, "PAL");
    EXPECT_EQ(t[0].aspect, "16/9");
    ASSERT_EQ(t[0].chapterLengths.size(), 2u);
    EXPECT_DOUBLE_EQ(t[0].chapterLengths[1], 15.7);
    ASSERT_EQ(t[0].audio.size(), 2u);
    EXPECT_EQ(t[0].audio[1].format, "lpcm");
    EXPECT_EQ(t[0].audio[1].lang, "fr");
    EXPECT_EQ(t[0].audio[0].channels, 6);
    // Lower-case hex "0xa1" must read as 0xA1.
    EXPECT_EQ(t[0].audio[1].streamId, 0xA1);
    ASSERT_EQ(t[0].subtitles.size(), 1u);
    EXPECT_EQ(t[0].subtitles[0].lang, "es");
}

// ---- the ISO image and the damaged copies

std::vector<std::string> VideoTsFiles(const std::string& disc) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(DiscPath(disc + "/VIDEO_TS")))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets two listings be compared as vectors.
    std::sort(names.begin(), names.end());
    return names;
}

bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
    // The size check keeps std::equal from reading past the end of whole; an empty part always
    // matches.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(IsoImage, HoldsEveryNtscFileUnchangedOnSectorBoundaries) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> iso = ReadFile(DiscPath("ntsc.iso"));
    ASSERT_GT(iso.size(), 0u);
    EXPECT_EQ(iso.size() % 2048, 0u);
    for (const std::string& name : VideoTsFiles("ntsc")) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFile(DiscPath("ntsc/VIDEO_TS/" + name));
        // A file of at least a sector cannot match by chance on a tiny fragment.
        ASSERT_GE(file.size(), 2048u);
        bool found = false;
        // Only sector-aligned offsets are tried (0, 2048, 4096, ...), stopping at the first match.
        for (size_t at = 0; !found && at + file.size() <= iso.size(); at += 2048)
            found = std::equal(file.begin(), file.end(), iso.begin() + std::ptrdiff_t(at));
        EXPECT_TRUE(found);
    }
}

TEST(DamagedCopies, CutVobIsTheNtscVobEndingInTheMiddleOfASector) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> full = ReadFile(DiscPath("ntsc/VIDEO_TS/VTS_01_1.VOB"));
    const std::vector<uint8_t> cut = ReadFile(DiscPath("damaged/cut-vob/VIDEO_TS/VTS_01_1.VOB"));
    ASSERT_GT(full.size(), 0u);
    // Half the VOB rounded down to whole sectors plus 1000 bytes: a 10,000,000-byte VOB gives 2441
    // sectors, 4,999,168 bytes, so 5,000,168.
    EXPECT_EQ(cut.size(), full.size() / 2 / 2048 * 2048 + 1000);
    EXPECT_NE(cut.size() % 2048, 0u);
    EXPECT_TRUE(StartsWith(full, cut));
    // Everything else is an exact copy, so the IFO files still describe the whole title.
    EXPECT_EQ(VideoTsFiles("damaged/cut-vob"), VideoTsFiles("ntsc"));
    for (const std::string& name : VideoTsFiles("ntsc")) {
        // The VOB itself was checked as a prefix above.
        if (name == "VTS_01_1.VOB") continue;
        EXPECT_EQ(ReadFile(DiscPath("damaged/cut-vob/VIDEO_TS/" + name)),
                  ReadFile(DiscPath("ntsc/VIDEO_TS/" + name)))
            << name;
    }
}

TEST(DamagedCopies, NoiseVobDiffersFromTheNtscVobOnlyIn64KiBInTheMiddle) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> full = ReadFile(DiscPath("ntsc/VIDEO_TS/VTS_01_1.VOB"));
    const std::vector<uint8_t> noisy =
        ReadFile(DiscPath("damaged/noise-vob/VIDEO_TS/VTS_01_1.VOB"));
    ASSERT_EQ(noisy.size(), full.size());
    // first and last start past each other, so they only become a range once a difference is seen.
    size_t first = full.size(), last = 0, differing = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        if (full[i] == noisy[i]) continue;
        first = std::min(first, i);
        last = i;
        ++differing;
    }
    // 64 KiB of random bytes leaves about 65536 × 255/256 ≈ 65280 differing bytes. Asserted so
    // last - first below is not computed when nothing differs.
    ASSERT_GT(differing, 60000u);  // random bytes match the original 1 time in 256
    EXPECT_LT(last - first, 65536u);
    // Together with the next line, the whole damaged span must lie in the middle third of the
    // file.
    EXPECT_GT(first, full.size() / 3);
    EXPECT_LT(last, full.size() * 2 / 3);
}

TEST(DamagedCopies, HalfIsoIsTheFirstHalfOfTheImage) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> iso = ReadFile(DiscPath("ntsc.iso"));
    const std::vector<uint8_t> half = ReadFile(DiscPath("damaged/half.iso"));
    ASSERT_GT(iso.size(), 0u);
    // Exactly the first iso.size()/2 bytes, checked as a prefix.
    EXPECT_EQ(half.size(), iso.size() / 2);
    EXPECT_TRUE(StartsWith(iso, half));
}

TEST(DamagedCopies, EmptyIsoAndFolderWithoutVideoTsAreUnreadable) {
    ZV_REQUIRE_DISCS();
    // The empty image must be a regular file of zero bytes.
    ASSERT_TRUE(fs::is_regular_file(DiscPath("damaged/empty.iso")));
    EXPECT_EQ(fs::file_size(DiscPath("damaged/empty.iso")), 0u);
    const std::string folder = DiscPath("damaged/no-video-ts");
    ASSERT_TRUE(fs::is_directory(folder));
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        // Upper-casing catches a VIDEO_TS folder in any letter case.
        std::transform(n.begin(), n.end(), n.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        EXPECT_NE(n, "VIDEO_TS") << e.path();
        // A bool adds 0 or 1, so only regular files are counted.
        files += e.is_regular_file();
    }
    // At least one file, so a reader fails because VIDEO_TS is missing, not because the folder is
    // empty.
    EXPECT_GE(files, 1);
    // Negative controls: a reader must fail on these, as lsdvd does.
    EXPECT_FALSE(Lsdvd(DiscPath("damaged/empty.iso")));
    EXPECT_FALSE(Lsdvd(folder));
    // lsdvd reading the intact disc shows the two failures above come from the damage, not from
    // lsdvd being unable to run.
    EXPECT_TRUE(Lsdvd(DiscPath("ntsc")));
}

}  // namespace

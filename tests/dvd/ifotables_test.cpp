// The information-file reader: on the authored discs it reads what libdvdread's parser reads;
// on cut and scrambled files it never reads outside the bytes and the library built on it
// answers with an error or a readable disc, never a crash.
#include "dvd/ifotables.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "disc_files.h"
#include "dvd/dvdtitles.h"
#include "dvd/mydvd.h"

namespace fs = std::filesystem;
using namespace zv::dvd;
using namespace zv::test;

namespace {

// Reads the whole file as raw bytes.
std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Truncates first, so a shorter vector really makes the file on disk shorter.
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Title set 0 names the manager file; any other n gives VTS_nn_0.IFO with two digits, so 1 gives
// VTS_01_0.IFO.
fs::path IfoPath(const std::string& disc, int vts) {
    char name[32];
    std::snprintf(name, sizeof name, vts ? "VTS_%02d_0.IFO" : "VIDEO_TS.IFO", vts);
    return fs::path(Disc(disc)) / "VIDEO_TS" / name;
}

// Compares only the chain fields that title description reads. Times are compared as their 4 raw
// bytes. The counts are asserted first so the loops below stay inside both arrays; a failed ASSERT
// returns from this helper only.
void ExpectSamePgc(const pgc_t& a, const pgc_t& b) {
    ASSERT_EQ(a.nr_of_programs, b.nr_of_programs);
    ASSERT_EQ(a.nr_of_cells, b.nr_of_cells);
    EXPECT_EQ(std::memcmp(&a.playback_time, &b.playback_time, 4), 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(a.audio_control[k], b.audio_control[k]) << k;
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(a.subp_control[k], b.subp_control[k]) << k;
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(a.palette[k], b.palette[k]) << k;
    for (int k = 0; k < a.nr_of_programs; ++k)
        EXPECT_EQ(a.program_map[k], b.program_map[k]);
    for (int k = 0; k < a.nr_of_cells; ++k) {
        const cell_playback_t &x = a.cell_playback[k], &y = b.cell_playback[k];
        EXPECT_EQ(x.first_sector, y.first_sector);
        EXPECT_EQ(x.last_sector, y.last_sector);
        EXPECT_EQ(x.block_mode, y.block_mode);
        EXPECT_EQ(x.block_type, y.block_type);
        EXPECT_EQ(std::memcmp(&x.playback_time, &y.playback_time, 4), 0);
        // Whenever a chain has cells, both parsers must have produced a position table for it.
        ASSERT_TRUE(a.cell_position && b.cell_position);
        EXPECT_EQ(a.cell_position[k].vob_id_nr, b.cell_position[k].vob_id_nr);
        EXPECT_EQ(a.cell_position[k].cell_nr, b.cell_position[k].cell_nr);
    }
}

// Describes every title of a manager table over the given title-set tables; never crashes.
void DescribeAll(const ifo_handle_t& vmg, const ifo_handle_t* vts, int64_t vobSectors) {
    // Titles that fail to describe are skipped. Each one that succeeds must have chapter sectors
    // that add up to the layout's total.
    for (int t = 0; t < vmg.tt_srpt->nr_of_srpts; ++t) {
        MyDVDTitleInfo info;
        TitleLayout layout;
        std::string problem;
        if (DescribeTitle(vmg, vts, t, vobSectors, &info, &layout, &problem)) {
            int64_t sum = 0;
            for (int c = 0; c < info.chapterCount; ++c)
                sum += info.chapterSectors[c];
            EXPECT_EQ(sum, layout.totalSectors);
        }
    }
}

}  // namespace

TEST(IfoTables, ReadsWhatLibdvdreadReadsOnTheAuthoredDiscs) {
    ZV_REQUIRE_DISCS();
    // Swallows libdvdread's log messages so that the comparison runs quietly.
    static const dvd_logger_cb quiet = {[](void*, dvd_logger_level_t, const char*, va_list) {}};
    for (const std::string& name : DiscFolders()) {
        SCOPED_TRACE(name);
        dvd_reader_t* dvd = DVDOpen2(nullptr, &quiet, Disc(name).c_str());
        ASSERT_TRUE(dvd);
        ifo_handle_t* vmg = ifoOpen(dvd, 0);
        ASSERT_TRUE(vmg);
        std::string problem;
        // Parse takes the raw bytes and the title set number, 0 for the manager file, and reports
        // failure through problem.
        auto ours = IfoTables::Parse(FileBytes(IfoPath(name, 0)), 0, &problem);
        ASSERT_TRUE(ours) << problem;
        const ifo_handle_t& v = ours->Handle();
        EXPECT_EQ(v.vmgi_mat->vmg_nr_of_title_sets, vmg->vmgi_mat->vmg_nr_of_title_sets);
        ASSERT_EQ(v.tt_srpt->nr_of_srpts, vmg->tt_srpt->nr_of_srpts);
        for (int t = 0; t < vmg->tt_srpt->nr_of_srpts; ++t) {
            const title_info_t &a = v.tt_srpt->title[t], &b = vmg->tt_srpt->title[t];
            EXPECT_EQ(a.title_set_nr, b.title_set_nr);
            EXPECT_EQ(a.vts_ttn, b.vts_ttn);
            EXPECT_EQ(a.nr_of_ptts, b.nr_of_ptts);
            EXPECT_EQ(a.nr_of_angles, b.nr_of_angles);
        }
        // Title sets are numbered from 1, matching the file names IfoPath builds.
        for (int n = 1; n <= vmg->vmgi_mat->vmg_nr_of_title_sets; ++n) {
            SCOPED_TRACE(n);
            ifo_handle_t* vts = ifoOpen(dvd, n);
            ASSERT_TRUE(vts);
            auto tables = IfoTables::Parse(FileBytes(IfoPath(name, n)), n, &problem);
            ASSERT_TRUE(tables) << problem;
            const ifo_handle_t& o = tables->Handle();
            const vtsi_mat_t &ma = *o.vtsi_mat, &mb = *vts->vtsi_mat;
            EXPECT_EQ(ma.vts_video_attr.video_format, mb.vts_video_attr.video_format);
            EXPECT_EQ(ma.vts_video_attr.display_aspect_ratio,
                      mb.vts_video_attr.display_aspect_ratio);
            EXPECT_EQ(ma.vts_video_attr.picture_size, mb.vts_video_attr.picture_size);
            ASSERT_EQ(ma.nr_of_vts_audio_streams, mb.nr_of_vts_audio_streams);
            for (int a = 0; a < mb.nr_of_vts_audio_streams; ++a) {
                EXPECT_EQ(ma.vts_audio_attr[a].audio_format, mb.vts_audio_attr[a].audio_format);
                EXPECT_EQ(ma.vts_audio_attr[a].channels, mb.vts_audio_attr[a].channels);
                EXPECT_EQ(ma.vts_audio_attr[a].lang_code, mb.vts_audio_attr[a].lang_code);
            }
            ASSERT_EQ(ma.nr_of_vts_subp_streams, mb.nr_of_vts_subp_streams);
            for (int s = 0; s < mb.nr_of_vts_subp_streams; ++s)
                EXPECT_EQ(ma.vts_subp_attr[s].lang_code, mb.vts_subp_attr[s].lang_code);
            ASSERT_EQ(o.vts_ptt_srpt->nr_of_srpts, vts->vts_ptt_srpt->nr_of_srpts);
            for (int t = 0; t < vts->vts_ptt_srpt->nr_of_srpts; ++t) {
                const ttu_t &a = o.vts_ptt_srpt->title[t], &b = vts->vts_ptt_srpt->title[t];
                ASSERT_EQ(a.nr_of_ptts, b.nr_of_ptts);
                for (int k = 0; k < b.nr_of_ptts; ++k) {
                    EXPECT_EQ(a.ptt[k].pgcn, b.ptt[k].pgcn);
                    EXPECT_EQ(a.ptt[k].pgn, b.ptt[k].pgn);
                }
            }
            ASSERT_EQ(o.vts_pgcit->nr_of_pgci_srp, vts->vts_pgcit->nr_of_pgci_srp);
            for (int p = 0; p < vts->vts_pgcit->nr_of_pgci_srp; ++p)
                ExpectSamePgc(*o.vts_pgcit->pgci_srp[p].pgc, *vts->vts_pgcit->pgci_srp[p].pgc);
            // Each title set handle is closed inside the loop, before the next set is opened.
            ifoClose(vts);
        }
        ifoClose(vmg);
        DVDClose(dvd);
    }
}

// Every prefix of an information file, and thousands of scrambled copies, parse without a read
// outside the bytes; what parses describes without one either.
TEST(IfoTables, CutAndScrambledFilesStayInsideTheirBytes) {
    ZV_REQUIRE_DISCS();
    const std::vector<uint8_t> vmgBytes = FileBytes(IfoPath("multi", 0));
    const std::vector<uint8_t> vtsBytes = FileBytes(IfoPath("multi", 1));
    std::string problem;
    auto vmg = IfoTables::Parse(vmgBytes, 0, &problem);
    ASSERT_TRUE(vmg) << problem;
    // Prefixes grow by 7 bytes up to the whole file. The manager file is cut to the same length,
    // capped at its size, and each cut title set is described against both the whole and the cut
    // manager.
    for (size_t cut = 0; cut <= vtsBytes.size(); cut += 7) {
        const std::vector<uint8_t> prefix(vtsBytes.begin(), vtsBytes.begin() + long(cut));
        auto vts = IfoTables::Parse(prefix, 1, &problem);
        if (vts) DescribeAll(vmg->Handle(), &vts->Handle(), 1 << 20);
        auto cutVmg = IfoTables::Parse(
            std::vector<uint8_t>(vmgBytes.begin(),
                                 vmgBytes.begin() + long(std::min(cut, vmgBytes.size()))),
            0, &problem);
        if (cutVmg && vts) DescribeAll(cutVmg->Handle(), &vts->Handle(), 1 << 20);
    }
    // A fixed seed makes every round, and any failure, repeat exactly.
    std::mt19937 rng(20240229);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> v = vtsBytes, m = vmgBytes;
        // Each round changes 1 to 24 bytes. About a quarter of them land in the manager file and
        // the rest in the title set file.
        const int changes = 1 + int(rng() % 24);
        for (int k = 0; k < changes; ++k) {
            std::vector<uint8_t>& target = rng() % 4 == 0 ? m : v;
            // Mostly the table areas at the start of each sector, where the pointers are.
            const size_t at = rng() % 2 ? rng() % target.size()
                                        : (rng() % (target.size() / 2048)) * 2048 + rng() % 64;
            target[at] = uint8_t(rng());
        }
        auto vts = IfoTables::Parse(v, 1, &problem);
        auto man = IfoTables::Parse(m, 0, &problem);
        if (vts && man) DescribeAll(man->Handle(), &vts->Handle(), 1 << 20);
    }
}

// Damaged information files on a disc (both the file and its backup): MyDVDOpen says why, or
// the disc opens and every title reads to its end or to an error.
TEST(IfoTables, DamagedInformationFilesOnADisc) {
    ZV_REQUIRE_DISCS();
    // The process id keeps parallel runs from sharing one scratch copy of the disc.
    const fs::path dir = fs::temp_directory_path() / ("zv-ifo-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(Disc("multi"), dir, fs::copy_options::recursive);
    // The backup copies are damaged too, so neither a file nor its backup is intact in a round.
    const std::vector<std::string> names = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                            "VTS_01_0.BUP"};
    std::vector<std::vector<uint8_t>> originals;
    for (const std::string& n : names)
        originals.push_back(FileBytes(dir / "VIDEO_TS" / n));
    std::mt19937 rng(7);
    int opened = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        for (size_t f = 0; f < names.size(); ++f) {
            std::vector<uint8_t> b = originals[f];
            // Every fifth round cuts each file to a random shorter length. The other rounds change
            // 1 to 16 bytes inside the first 256 bytes of random sectors.
            if (round % 5 == 4) {
                b.resize(rng() % b.size());  // cut short
            } else {
                for (int k = 0, n = 1 + int(rng() % 16); k < n; ++k)
                    b[(rng() % (b.size() / 2048)) * 2048 + rng() % 256] = uint8_t(rng());
            }
            WriteBytes(dir / "VIDEO_TS" / names[f], b);
        }
        // A zero handle means the disc was refused, and the last error must then say why.
        const int32_t h = MyDVDOpen(dir.c_str());
        if (!h) {
            ++refused;
            EXPECT_NE(std::string(MyDVDGetLastError()), "");
            continue;
        }
        ++opened;
        auto info = std::make_unique<MyDVDInfo>();
        MyDVDGetInfo(h, info.get());
        unsigned char buf[10240];
        for (int t = 0; t < info->titleCount; ++t) {
            MyDVDSetArea(h, t, 0);
            MyDvdSetStopPos(h, t + 1, 0);
            int64_t total = 0;
            // Reads until MyDVDRead returns zero or a negative value. The bytes read may not
            // exceed the title's chapter sectors × 2048.
            for (int32_t n; (n = MyDVDRead(h, buf, sizeof buf)) > 0;)
                total += n;
            int64_t sectors = 0;
            for (int c = 0; c < info->titles[t].chapterCount; ++c)
                sectors += info->titles[t].chapterSectors[c];
            EXPECT_LE(total, sectors * 2048);
        }
        MyDVDClose(h);
    }
    fs::remove_all(dir);
    // At least one of the 60 rounds must be refused, which shows that the damage reached the
    // tables.
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened + refused, 0);
}

// Test helpers for the authored discs: where they are, and the bytes of a title read straight
// from the VOB files at the cell ranges that the disc's IFO files give, found here with
// libdvdread's IFO parser independently of the library under test.
#pragma once

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::test {

inline std::string DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? d : "";
}

// Skips the calling test when the authored discs are not there.
#define ZV_REQUIRE_DISCS()                                                                       \
    do {                                                                                         \
        if (!std::filesystem::exists(zv::test::DiscsDir() + "/MANIFEST.json"))                   \
            GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR (\"" << zv::test::DiscsDir() \
                         << "\"); run scripts/make-test-dvds";                                   \
    } while (0)

inline std::string Disc(const std::string& name) {
    return DiscsDir() + "/" + name;
}

// The disc folders of the authored set (each holds VIDEO_TS).
inline const std::vector<std::string>& DiscFolders() {
    static const std::vector<std::string> names = {"ntsc", "pal",  "multi",  "dts",
                                                   "long", "sync", "sample", "extras"};
    return names;
}

// One title as its program chain lays it out: the cells in playback order as (first sector,
// sector count) of the title set's VOBs, and the index of each chapter's first cell.
struct RefTitle {
    int vts = 0;
    std::vector<std::pair<uint32_t, uint32_t>> cells;
    std::vector<size_t> chapterFirstCell;
};

// The titles of a DVD folder, read with libdvdread's IFO parser. The authored discs have one
// program chain per title and no angle blocks.
inline std::vector<RefTitle> RefTitles(const std::string& folder) {
    std::vector<RefTitle> out;
    static const dvd_logger_cb quiet = {[](void*, dvd_logger_level_t, const char*, va_list) {}};
    dvd_reader_t* dvd = DVDOpen2(nullptr, &quiet, folder.c_str());
    if (!dvd) return out;
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    for (int t = 0; vmg && t < vmg->tt_srpt->nr_of_srpts; ++t) {
        const title_info_t& ti = vmg->tt_srpt->title[t];
        ifo_handle_t* vts = ifoOpen(dvd, ti.title_set_nr);
        RefTitle r;
        r.vts = ti.title_set_nr;
        const ttu_t& ttu = vts->vts_ptt_srpt->title[ti.vts_ttn - 1];
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[ttu.ptt[0].pgcn - 1].pgc;
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            const cell_playback_t& cell = pgc->cell_playback[c];
            r.cells.emplace_back(cell.first_sector, cell.last_sector - cell.first_sector + 1);
        }
        for (int p = 0; p < pgc->nr_of_programs; ++p)
            r.chapterFirstCell.push_back(size_t(pgc->program_map[p] - 1));
        out.push_back(r);
        ifoClose(vts);
    }
    if (vmg) ifoClose(vmg);
    DVDClose(dvd);
    return out;
}

// Reads `count` sectors at `first` of the title VOBs VTS_vv_1.VOB ... VTS_vv_9.VOB taken as one
// file.
inline std::vector<uint8_t> ReadVobSectors(const std::string& folder, int vts, uint64_t first,
                                           uint64_t count) {
    std::vector<uint8_t> out;
    uint64_t want = first * 2048, left = count * 2048, base = 0;
    for (int part = 1; part <= 9 && left > 0; ++part) {
        char name[64];
        std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_%d.VOB", vts, part);
        std::ifstream f(folder + name, std::ios::binary);
        if (!f) break;
        const uint64_t size = std::filesystem::file_size(folder + name);
        if (want < base + size) {
            const uint64_t at = want - base, n = std::min(left, size - at);
            const size_t old = out.size();
            out.resize(old + n);
            f.seekg(std::streamoff(at));
            f.read(reinterpret_cast<char*>(out.data() + old), std::streamsize(n));
            want += n;
            left -= n;
        }
        base += size;
    }
    return out;
}

// The bytes of chapters [firstChapter, endChapter) of a title, cell after cell.
inline std::vector<uint8_t> RefBytes(const std::string& folder, const RefTitle& t,
                                     size_t firstChapter, size_t endChapter) {
    const size_t from = t.chapterFirstCell[firstChapter];
    const size_t to =
        endChapter < t.chapterFirstCell.size() ? t.chapterFirstCell[endChapter] : t.cells.size();
    std::vector<uint8_t> out;
    for (size_t c = from; c < to; ++c) {
        const std::vector<uint8_t> b =
            ReadVobSectors(folder, t.vts, t.cells[c].first, t.cells[c].second);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace zv::test

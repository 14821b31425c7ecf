// The decoding rules of the title description on hand-made information-file structures: the
// cases the authored discs cannot hold (angle blocks, more than 32 chapters, chapters over two
// program chains, disabled streams, damaged tables).
#include "dvd/dvdtitles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace zv::dvd;

namespace {

// Packs each field as binary-coded decimal, tens in the high nibble, and puts the rate code in the
// top two bits of the frame byte. For example, Time(0, 0, 12, 0, 3) gives a seconds byte of 0x12
// and a frame byte of 0xC0. Fields are expected to be 0..99. Frames must be at most 39, so that
// their packed value stays below bit 6 and does not mix with the rate bits.
dvd_time_t Time(int h, int m, int s, int f, int rate) {
    auto bcd = [](int v) { return uint8_t((v / 10) << 4 | v % 10); };
    return {bcd(h), bcd(m), bcd(s), uint8_t(rate << 6 | bcd(f))};
}

// One title set with program chains, and a title table pointing at its titles. Build with the
// Add... calls, then Finish() wires the pointers.
struct FakeDisc {
    // One program chain and the vectors that back its table pointers. Finish() points pgc's
    // program map, cells and position table into these vectors.
    struct Pgc {
        pgc_t pgc{};
        std::vector<pgc_program_map_t> map;
        std::vector<cell_playback_t> cells;
        std::vector<cell_position_t> positions;  // none: the chain has no position table
    };
    // A deque, so the Pgc& that AddPgc returns stays valid while more chains are added after it.
    std::deque<Pgc> pgcs;
    // Rebuilt by every Finish(), so its data pointer always matches the current chain list.
    std::vector<pgci_srp_t> srps;
    pgcit_t pgcit{};
    // One chapter list per title, in a deque so earlier lists keep their addresses when titles are
    // added.
    std::deque<std::vector<ptt_info_t>> ptts;
    std::vector<ttu_t> ttus;
    vts_ptt_srpt_t srpt{};
    vtsi_mat_t mat{};
    ifo_handle_t vts{};
    std::vector<title_info_t> titles;
    tt_srpt_t tt{};
    vmgi_mat_t vmgMat{};
    ifo_handle_t vmg{};

    // A program chain whose cells have these sector counts (contiguous unless `gaps`), each
    // lasting `cellSeconds`, with programs starting at the given 1-based cells.
    Pgc& AddPgc(const std::vector<uint32_t>& sectors, const std::vector<int>& programStarts,
                uint32_t firstSector = 0, int cellSeconds = 2, uint32_t gap = 0) {
        // Cells are laid out from firstSector. With sectors {100, 50} and no gap they cover 0..99
        // and 100..149.
        Pgc& p = pgcs.emplace_back();
        uint32_t at = firstSector;
        int total = 0;
        for (uint32_t n : sectors) {
            cell_playback_t c{};
            c.first_sector = at;
            // last_sector is inclusive, so a cell of n sectors ends at at + n - 1.
            c.last_sector = at + n - 1;
            c.playback_time = Time(0, 0, cellSeconds, 0, 1);
            p.cells.push_back(c);
            // A non-zero gap leaves unused sectors between cells, so neighbouring cells are no
            // longer contiguous.
            at += n + gap;
            total += cellSeconds;
        }
        // Program starts are 1-based cell numbers, stored as the program map as given.
        for (int s : programStarts)
            p.map.push_back(pgc_program_map_t(s));
        p.pgc.nr_of_cells = uint8_t(p.cells.size());
        p.pgc.nr_of_programs = uint8_t(p.map.size());
        // The chain's time is the sum of its cells' times. Four 2 s cells give total 8, which is
        // stored as 0:00:08 with rate code 1 and no frames.
        p.pgc.playback_time = Time(0, total / 60, total % 60, 0, 1);
        return p;
    }
    // A title of the title set made of these (pgcn, pgn) chapters.
    void AddTitle(const std::vector<std::pair<int, int>>& chapters, int angles = 1) {
        // vts_ttn is the title's 1-based place in ptts. The second AddTitle therefore names the
        // second chapter list.
        auto& list = ptts.emplace_back();
        for (auto [pgcn, pgn] : chapters)
            list.push_back({uint16_t(pgcn), uint16_t(pgn)});
        title_info_t ti{};
        ti.title_set_nr = 1;
        ti.vts_ttn = uint8_t(ptts.size());
        ti.nr_of_angles = uint8_t(angles);
        ti.nr_of_ptts = uint16_t(chapters.size());
        titles.push_back(ti);
    }
    // Describe() calls this before every lookup, so a test may change cells, maps, positions or
    // chapter lists after the Add... calls and the pointers still follow.
    void Finish() {
        // Cleared first so that repeated Describe() calls on one disc do not list the chains
        // twice.
        srps.clear();
        for (Pgc& p : pgcs) {
            p.pgc.program_map = p.map.data();
            p.pgc.cell_playback = p.cells.data();
            // An empty positions vector becomes a null table, which models a chain without cell
            // positions.
            p.pgc.cell_position = p.positions.empty() ? nullptr : p.positions.data();
            pgci_srp_t s{};
            s.pgc = &p.pgc;
            srps.push_back(s);
        }
        pgcit.nr_of_pgci_srp = uint16_t(srps.size());
        pgcit.pgci_srp = srps.data();
        ttus.clear();
        for (auto& list : ptts)
            ttus.push_back({uint16_t(list.size()), list.data()});
        srpt.nr_of_srpts = uint16_t(ttus.size());
        srpt.title = ttus.data();
        vts.vtsi_mat = &mat;
        vts.vts_ptt_srpt = &srpt;
        vts.vts_pgcit = &pgcit;
        tt.nr_of_srpts = uint16_t(titles.size());
        tt.title = titles.data();
        vmgMat.vmg_nr_of_title_sets = 1;
        vmg.vmgi_mat = &vmgMat;
        vmg.tt_srpt = &tt;
    }

    struct Result {
        bool ok;
        MyDVDTitleInfo info;
        TitleLayout layout;
        std::string problem;
    };
    // title is the 0-based index into the title table. vobSectors is the size of the VOB files in
    // sectors; the default, 1 << 20, is larger than any fake cell here. withVts = false passes no
    // title-set tables at all.
    Result Describe(int title, int64_t vobSectors = 1 << 20, bool withVts = true) {
        Finish();
        Result r{};
        r.ok = DescribeTitle(vmg, withVts ? &vts : nullptr, title, vobSectors, &r.info, &r.layout,
                             &r.problem);
        return r;
    }
};

// Adds up only the first chapterCount entries. An emptied record therefore sums to 0.
int64_t SumSectors(const MyDVDTitleInfo& t) {
    int64_t n = 0;
    for (int c = 0; c < t.chapterCount; ++c)
        n += t.chapterSectors[c];
    return n;
}

}  // namespace

// Rate code 3 counts each frame as 1001/30 ms and code 1 as 40 ms: 24 frames give 960 ms, so 1 s
// plus 24 frames is 1960. Codes 0 and 2 ignore the frames.
TEST(DvdTime, BcdWithBothFrameRates) {
    const struct {
        dvd_time_t t;
        double ms;
    } cases[] = {
        {Time(0, 0, 12, 0, 3), 12000.0},
        {Time(1, 2, 3, 0, 1), 3723000.0},
        {Time(0, 0, 4, 6, 3), 4000.0 + 6 * 1001.0 / 30.0},  // 29.97 frames a second
        {Time(0, 0, 1, 24, 1), 1960.0},                     // 25 frames a second
        {Time(0, 59, 59, 29, 3), 3599000.0 + 29 * 1001.0 / 30.0},
        {Time(0, 0, 2, 10, 0), 2000.0},  // no rate: frames not counted
        {Time(0, 0, 2, 10, 2), 2000.0},  // the reserved rate code likewise
        // Malformed digits read as binary nibbles: 0x3F frames = 3*10 + 15.
        {{0x0F, 0xFF, 0xFA, 0xFF}, (15 * 3600.0 + 165 * 60 + 160) * 1000 + 45 * 1001.0 / 30},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(DvdTimeToMs(c.t), c.ms);
}

// Codings 0, 4 and 6 add the stream number to a base: 0xBD80, 0xBDA0 and 0xBD88. Codings 2 and 3
// put it in the high byte: 0xC000 + (stream << 8). Codings 1, 5 and 7 get id 0 and format code 1.
TEST(AudioCoding, IdsAndFormatCodesPerCoding) {
    const struct {
        int coding, stream;
        int32_t id, format;
    } cases[] = {
        {0, 0, 0xBD80, 0}, {0, 7, 0xBD87, 0}, {2, 0, 0xC000, 2}, {2, 3, 0xC300, 2},
        {3, 1, 0xC100, 3}, {4, 2, 0xBDA2, 4}, {6, 0, 0xBD88, 5}, {6, 1, 0xBD89, 5},
        {1, 0, 0, 1},      {5, 0, 0, 1},      {7, 2, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << c.coding << " stream " << c.stream);
        EXPECT_EQ(AudioStreamId(c.coding, c.stream), c.id);
        EXPECT_EQ(AudioFormatCode(c.coding), c.format);
    }
}

// Chapter 1 is cell 1, which holds 100 sectors. Chapter 2 is cells 2-3, 50 + 25 = 75 sectors over
// 4 s. Chapter 3 is cell 4, which holds 10 sectors.
TEST(DescribeTitle, ChaptersFollowTheProgramsCells) {
    FakeDisc d;
    // Programs start at cells 1, 2 and 4; cell 4 is not contiguous with cell 3.
    FakeDisc::Pgc& p = d.AddPgc({100, 50, 25, 10}, {1, 2, 4});
    // Moves cell 4 away from the end of cell 3 at sector 174, so the cells no longer form one run.
    p.cells[3].first_sector = 1000;
    p.cells[3].last_sector = 1009;
    d.AddTitle({{1, 1}, {1, 2}, {1, 3}});
    const auto r = d.Describe(0);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.info.chapterCount, 3);
    EXPECT_EQ(r.info.chapterCountOnDisc, 3);
    EXPECT_EQ(std::vector<int32_t>(r.info.chapterSectors, r.info.chapterSectors + 3),
              (std::vector<int32_t>{100, 75, 10}));
    EXPECT_EQ(std::vector<int32_t>(r.info.chapterMs, r.info.chapterMs + 3),
              (std::vector<int32_t>{2000, 4000, 2000}));
    EXPECT_DOUBLE_EQ(r.info.durationMs, 8000.0);
    ASSERT_EQ(r.layout.extents.size(), 2u) << "cells 1-3 merge, cell 4 stands apart";
    EXPECT_EQ(r.layout.extents[0].first, 0u);
    EXPECT_EQ(r.layout.extents[0].count, 175u);
    EXPECT_EQ(r.layout.extents[1].first, 1000u);
    // chapterStart holds each chapter's offset inside the title, plus a closing entry equal to
    // totalSectors: 0, 100, 100 + 75 and 175 + 10.
    EXPECT_EQ(r.layout.chapterStart, (std::vector<int64_t>{0, 100, 175, 185}));
    EXPECT_EQ(r.layout.totalSectors, 185);
}

// Cells 2-4 form a three-angle block and only its first cell is read. The chapter is cells 1, 2
// and 5. Cells 1 and 2 run on from sector 0 for 30 sectors. Cell 5 starts at 10 + 20 + 30 + 40 =
// 100, after the skipped angles, so it opens a second extent.
TEST(DescribeTitle, OnlyTheFirstAngleOfAnAngleBlockIsRead) {
    FakeDisc d;
    FakeDisc::Pgc& p = d.AddPgc({10, 20, 30, 40, 5}, {1});
    for (int c : {1, 2, 3})
        p.cells[size_t(c)].block_type = BLOCK_TYPE_ANGLE_BLOCK;
    p.cells[1].block_mode = BLOCK_MODE_FIRST_CELL;
    p.cells[2].block_mode = BLOCK_MODE_IN_BLOCK;
    p.cells[3].block_mode = BLOCK_MODE_LAST_CELL;
    d.AddTitle({{1, 1}}, 3);
    const auto r = d.Describe(0);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.info.angleCount, 3);
    EXPECT_EQ(r.info.chapterSectors[0], 10 + 20 + 5);
    ASSERT_EQ(r.layout.extents.size(), 2u);
    EXPECT_EQ(r.layout.extents[0].count, 30u);
    EXPECT_EQ(r.layout.extents[1].first, 100u);
}

// Forty one-cell chapters of 1..40 sectors. The record keeps 32 chapters, and the 32nd takes cells
// 32 to 40: their sectors, and 9 × 2 s of time. The total, 40 × 41 / 2 = 820 sectors, is
// unchanged.
TEST(DescribeTitle, ChaptersPastThirtyTwoFoldIntoTheLast) {
    FakeDisc d;
    std::vector<uint32_t> sectors;
    std::vector<int> programs;
    std::vector<std::pair<int, int>> chapters;
    for (int i = 1; i <= 40; ++i) {
        sectors.push_back(uint32_t(i));
        programs.push_back(i);
        chapters.emplace_back(1, i);
    }
    d.AddPgc(sectors, programs);
    d.AddTitle(chapters);
    const auto r = d.Describe(0);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.info.chapterCount, 32);
    EXPECT_EQ(r.info.chapterCountOnDisc, 40);
    EXPECT_EQ(r.info.chapterSectors[30], 31);
    EXPECT_EQ(r.info.chapterSectors[31], 32 + 33 + 34 + 35 + 36 + 37 + 38 + 39 + 40);
    EXPECT_EQ(r.info.chapterMs[31], 9 * 2000);
    EXPECT_EQ(SumSectors(r.info), 40 * 41 / 2) << "the whole title stays readable";
    EXPECT_EQ(r.layout.totalSectors, 40 * 41 / 2);
}

TEST(DescribeTitle, ChaptersOverTwoProgramChains) {
    FakeDisc d;
    d.AddPgc({10, 20}, {1, 2}, 0);
    // The second chain starts at sector 500 with one 5 s cell. Its chapter continues the title
    // after the first chain's two chapters.
    d.AddPgc({30}, {1}, 500, 5);
    d.AddTitle({{1, 1}, {1, 2}, {2, 1}});
    const auto r = d.Describe(0);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(std::vector<int32_t>(r.info.chapterSectors, r.info.chapterSectors + 3),
              (std::vector<int32_t>{10, 20, 30}));
    EXPECT_DOUBLE_EQ(r.info.durationMs, 4000.0 + 5000.0);
    // The first chain's cells, 0..9 and 10..29, make one extent. The second chain adds another at
    // 500.
    ASSERT_EQ(r.layout.extents.size(), 2u);
    EXPECT_EQ(r.layout.extents[1].first, 500u);
}

// The cells a title plays, named by VOB id and cell id for folding copies: in playback order
// over its chains, the first angle only; none at all when one chain lacks its position table.
TEST(DescribeTitle, CellIdsInPlaybackOrder) {
    FakeDisc d;
    FakeDisc::Pgc& a = d.AddPgc({10, 20, 30, 40}, {1});
    // The position entries give VOB id and cell id for each cell. Cell 3 is the second angle of
    // the block, so its entry {3, 0, 2} is dropped. Each expected CellId is 1 followed by the VOB
    // id and cell id.
    a.positions = {{2, 0, 1}, {3, 0, 1}, {3, 0, 2}, {1, 0, 4}};
    a.cells[1].block_type = a.cells[2].block_type = BLOCK_TYPE_ANGLE_BLOCK;
    a.cells[1].block_mode = BLOCK_MODE_FIRST_CELL;
    a.cells[2].block_mode = BLOCK_MODE_LAST_CELL;
    FakeDisc::Pgc& b = d.AddPgc({5}, {1}, 500);
    b.positions = {{7, 0, 9}};
    // Title 2 plays this chain after chain 1. Because this one chain has no positions, the whole
    // cell list of title 2 comes back empty, not partial.
    d.AddPgc({6}, {1}, 600);  // no position table
    d.AddTitle({{1, 1}, {2, 1}}, 2);
    d.AddTitle({{1, 1}, {3, 1}}, 2);
    const auto named = d.Describe(0);
    ASSERT_TRUE(named.ok) << named.problem;
    EXPECT_EQ(named.layout.cells,
              (std::vector<CellId>{{1, 2, 1}, {1, 3, 1}, {1, 1, 4}, {1, 7, 9}}));
    const auto unnamed = d.Describe(1);
    ASSERT_TRUE(unnamed.ok) << unnamed.problem;
    EXPECT_TRUE(unnamed.layout.cells.empty());
}

TEST(DescribeTitle, StreamsAsTheProgramChainEnablesThem) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16:9" : "4:3");
        FakeDisc d;
        FakeDisc::Pgc& p = d.AddPgc({10}, {1});
        d.AddTitle({{1, 1}});
        // Display aspect 3 is the 16:9 case this test checks; 0 is the 4:3 case.
        d.mat.vts_video_attr.display_aspect_ratio = wide ? 3 : 0;
        d.mat.nr_of_vts_audio_streams = 5;
        const struct {
            int coding, channels;
            uint16_t lang, control;
        } audio[] = {
            {0, 5, 0x656E, 0x8100},  // AC-3 5.1 'en' as stream 1
            {2, 1, 0x6465, 0x0000},  // disabled
            {6, 5, 0x6672, 0x8000},  // DTS 'fr' as stream 0
            {4, 1, 0x6573, 0x8200},  // LPCM 'es' as stream 2
            {3, 1, 0x6974, 0x8300},  // MPEG-2 'it' as stream 3
        };
        // Entries keep the order of the attribute table. Entry 1 has no enable bit and is skipped,
        // so four streams remain. Each id takes its stream number from the control word's high
        // byte: 0x8100 gives stream 1 and id 0xBD81.
        for (int i = 0; i < 5; ++i) {
            d.mat.vts_audio_attr[i].audio_format = audio[i].coding & 7;
            d.mat.vts_audio_attr[i].channels = audio[i].channels & 7;
            d.mat.vts_audio_attr[i].lang_code = audio[i].lang;
            p.pgc.audio_control[i] = audio[i].control;
        }
        // Only the first nr_of_vts_audio_streams (5) control words are read, so this enabled sixth
        // entry adds no stream.
        p.pgc.audio_control[5] = 0x8000;  // beyond the title set's streams: ignored
        d.mat.nr_of_vts_subp_streams = 3;
        d.mat.vts_subp_attr[0].lang_code = 0x656E;
        d.mat.vts_subp_attr[1].lang_code = 0x6573;
        d.mat.vts_subp_attr[2].lang_code = 0x6672;
        // Bit 31 enables a subpicture. Bits 24 and up give the stream used for 4:3 and bits 16-23
        // the stream used on 16:9. Entry 1 therefore yields 0xBD21 on 16:9 and 0xBD20 on 4:3.
        p.pgc.subp_control[0] = 0x80000000u | 0u << 24 | 0u << 16;
        p.pgc.subp_control[1] = 0x80000000u | 0u << 24 | 1u << 16 | 1u << 8;  // 4:3 entry 0
        // The top bit is clear, so this entry is left out and the count stays at 2.
        p.pgc.subp_control[2] = 0x02030000u;                                  // disabled
        p.pgc.palette[0] = 0x00108080;
        p.pgc.palette[15] = 0x00EB8080;
        const auto r = d.Describe(0);
        ASSERT_TRUE(r.ok) << r.problem;
        ASSERT_EQ(r.info.audioCount, 4);
        EXPECT_EQ(std::vector<int32_t>(r.info.audioIds, r.info.audioIds + 4),
                  (std::vector<int32_t>{0xBD81, 0xBD88, 0xBDA2, 0xC300}));
        EXPECT_EQ(std::vector<int32_t>(r.info.audioFormats, r.info.audioFormats + 4),
                  (std::vector<int32_t>{0, 5, 4, 3}));
        EXPECT_EQ(std::vector<int32_t>(r.info.audioLangs, r.info.audioLangs + 4),
                  (std::vector<int32_t>{0x656E, 0x6672, 0x6573, 0x6974}));
        EXPECT_EQ(std::vector<int32_t>(r.info.audioChannels, r.info.audioChannels + 4),
                  (std::vector<int32_t>{5, 5, 1, 1}));
        ASSERT_EQ(r.info.subpictureCount, 2);
        EXPECT_EQ(r.info.subpictureIds[0], 0xBD20);
        EXPECT_EQ(r.info.subpictureIds[1], wide ? 0xBD21 : 0xBD20)
            << "the wide entry on 16:9, the 4:3 entry otherwise";
        EXPECT_EQ(r.info.subpictureLangs[1], 0x6573);
        EXPECT_EQ(r.info.palette[0], 0x00108080u);
        EXPECT_EQ(r.info.palette[15], 0x00EB8080u);
        EXPECT_EQ(r.info.displayAspect, wide ? 3 : 0);
    }
}

// video_format 0 gives 480 lines and 1 gives 576. picture_size 0 gives width 720, 1 gives 704, and
// 2 and 3 give 352. Size 3 also halves the height, to 240 or 288.
TEST(DescribeTitle, PictureSizeFromTheVideoAttributes) {
    const struct {
        int format, size, width, height;
    } cases[] = {{0, 0, 720, 480}, {1, 0, 720, 576}, {0, 1, 704, 480},
                 {1, 2, 352, 576}, {0, 3, 352, 240}, {1, 3, 352, 288}};
    for (const auto& c : cases) {
        FakeDisc d;
        d.AddPgc({10}, {1});
        d.AddTitle({{1, 1}});
        d.mat.vts_video_attr.video_format = c.format & 3;
        d.mat.vts_video_attr.picture_size = c.size & 3;
        const auto r = d.Describe(0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.videoFormat, c.format);
        EXPECT_EQ(r.info.pictureWidth, c.width);
        EXPECT_EQ(r.info.pictureHeight, c.height);
    }
}

// Files cut short (a cut VOB or image): the cells keep their places in the title, which says
// how many of its sectors, and how much of its time, lie inside the files.
TEST(DescribeTitle, CellsBeyondTheFilesStayInTheLayout) {
    const struct {
        int64_t vobSectors;
        int32_t readableSectors;
        int32_t readableMs;  // two cells of 100 sectors, 2 s each
    } cases[] = {
        {1 << 20, 200, 4000},  // whole
        {200, 200, 4000},      // exactly
        {150, 150, 3000},      // cell 2 cut in half
        {100, 100, 2000},      // cell 2 wholly outside
        {1, 1, 20},            // one sector of cell 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vobSectors);
        FakeDisc d;
        d.AddPgc({100, 100}, {1, 2});
        d.AddTitle({{1, 1}, {1, 2}});
        const auto r = d.Describe(0, c.vobSectors);
        ASSERT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.layout.totalSectors, 200);
        EXPECT_EQ(r.layout.vobSectors, c.vobSectors);
        EXPECT_EQ(r.info.chapterSectors[0] + r.info.chapterSectors[1], 200);
        EXPECT_EQ(r.info.durationMs, 4000.0);
        EXPECT_EQ(r.info.readableSectors, c.readableSectors);
        EXPECT_EQ(r.info.readableMs, c.readableMs);
    }
}

// Damaged tables make the title unreadable with a reason, and leave no half-filled record.
TEST(DescribeTitle, DamagedTablesLeaveAnEmptyRecord) {
    const struct {
        const char* what;
        void (*damage)(FakeDisc&);
        int64_t vobSectors;
        bool withVts;
        const char* reason;
    } cases[] = {
        {"no title set", [](FakeDisc&) {}, 1 << 20, false, "cannot be read"},
        {"title number past the table", [](FakeDisc& d) { d.titles[0].vts_ttn = 9; }, 1 << 20, true,
         "chapter table"},
        {"chapter names a missing chain", [](FakeDisc& d) { d.ptts[0][1].pgcn = 7; }, 1 << 20, true,
         "no program"},
        {"chapter names a missing program", [](FakeDisc& d) { d.ptts[0][1].pgn = 9; }, 1 << 20,
         true, "no program"},
        {"program map points past the cells", [](FakeDisc& d) { d.pgcs[0].map[1] = 40; }, 1 << 20,
         true, "no cells"},
        {"cells wholly past the VOB files", [](FakeDisc&) {}, 0, true, "cell 1 lies outside"},
        {"cell past any title set", [](FakeDisc& d) { d.pgcs[0].cells[1].last_sector = ~0u; },
         1 << 20, true, "cell 2 lies outside"},
        {"cell ends before it starts", [](FakeDisc& d) { d.pgcs[0].cells[1].last_sector = 5; },
         1 << 20, true, "ends before it begins"},
        {"no chapters", [](FakeDisc& d) { d.ptts[0].clear(); }, 1 << 20, true, "no chapters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisc d;
        d.AddPgc({100, 100}, {1, 2});
        d.AddTitle({{1, 1}, {1, 2}});
        // An enabled audio stream fills audioCount on success. Its expected 0 therefore shows that
        // the failed record was cleared, not just left untouched.
        d.mat.nr_of_vts_audio_streams = 1;
        d.pgcs[0].pgc.audio_control[0] = 0x8000;
        c.damage(d);
        const auto r = d.Describe(0, c.vobSectors, c.withVts);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.layout.readable);
        EXPECT_NE(r.problem.find(c.reason), std::string::npos) << r.problem;
        EXPECT_NE(r.problem.find("title 1"), std::string::npos) << r.problem;
        EXPECT_EQ(r.info.chapterCount, 0);
        EXPECT_EQ(SumSectors(r.info), 0);
        EXPECT_EQ(r.info.chapterSectors[0], 0);
        EXPECT_EQ(r.info.durationMs, 0.0);
        EXPECT_EQ(r.info.audioCount, 0);
        // The title set number stays in the record even when the title fails.
        EXPECT_EQ(r.info.titleSet, 1);
    }
}

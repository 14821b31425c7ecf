#include "dvd/dvdtitles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zv::dvd {
namespace {

int Bcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0F);
}

// A title set's title VOBs are at most nine files of 1 GiB (VTS_nn_1 to VTS_nn_9); a cell
// beyond them comes from a damaged table.
constexpr uint32_t kMaxTitleSetSectors = 9u * ((1u << 30) / MYDVD_SECTOR_SIZE);

std::string TitleSetName(int vts) {
    return "title set " + std::to_string(vts);
}

// The cells of one chapter: cells [firstCell, endCell) of program chain `pgc` (1-based cell
// numbers, as in the program map).
struct ChapterCells {
    const pgc_t* pgc = nullptr;
    int pgcn = 0;
    int firstCell = 0;
    int endCell = 0;
};

// A program chain as the title's chapters may use it: present, with programs and cells.
const pgc_t* UsablePgc(const pgcit_t& pgcit, int pgcn) {
    if (pgcn < 1 || pgcn > pgcit.nr_of_pgci_srp || !pgcit.pgci_srp) return nullptr;
    const pgc_t* pgc = pgcit.pgci_srp[pgcn - 1].pgc;
    if (!pgc || pgc->nr_of_programs == 0 || pgc->nr_of_cells == 0 || !pgc->program_map ||
        !pgc->cell_playback)
        return nullptr;
    return pgc;
}

}  // namespace

double DvdTimeToMs(const dvd_time_t& t) {
    double ms = (Bcd(t.hour) * 3600.0 + Bcd(t.minute) * 60.0 + Bcd(t.second)) * 1000.0;
    const int frames = Bcd(t.frame_u & 0x3F);
    switch (t.frame_u >> 6) {
        case 1:
            ms += frames * 1000.0 / 25.0;
            break;
        case 3:
            ms += frames * 1001.0 / 30.0;
            break;  // 29.97 frames a second
        default:
            break;
    }
    return ms;
}

// Private-stream-1 substreams and MPEG audio stream ids of DVD-Video audio (the coding of
// vts_audio_attr: 0 AC-3, 2 MPEG-1, 3 MPEG-2 extended, 4 LPCM, 6 DTS).
int32_t AudioStreamId(int attrCoding, int streamNumber) {
    const int n = streamNumber & 7;
    switch (attrCoding) {
        case 0:
            return 0xBD80 + n;
        case 2:
        case 3:
            return (0xC0 + n) << 8;
        case 4:
            return 0xBDA0 + n;
        case 6:
            return 0xBD88 + n;
        default:
            return 0;
    }
}

int32_t AudioFormatCode(int attrCoding) {
    switch (attrCoding) {
        case 0:
            return MYDVD_AUDIO_AC3;
        case 2:
            return MYDVD_AUDIO_MPEG1;
        case 3:
            return MYDVD_AUDIO_MPEG2;
        case 4:
            return MYDVD_AUDIO_LPCM;
        case 6:
            return MYDVD_AUDIO_DTS;
        default:
            return MYDVD_AUDIO_UNKNOWN;
    }
}

bool DescribeTitle(const ifo_handle_t& vmg, const ifo_handle_t* vts, int index, int64_t vobSectors,
                   MyDVDTitleInfo* info, TitleLayout* layout, std::string* problem) {
    const title_info_t& ti = vmg.tt_srpt->title[index];
    const std::string where = "title " + std::to_string(index + 1) + ": ";
    // An unreadable title keeps only its identity: no chapters, no length, no streams.
    auto fail = [&](const std::string& why) {
        std::memset(info, 0, sizeof *info);
        info->titleSet = ti.title_set_nr;
        info->titleSetTitle = ti.vts_ttn;
        info->angleCount = std::max<int>(1, ti.nr_of_angles);
        *layout = TitleLayout{};
        layout->titleSet = ti.title_set_nr;
        *problem = where + why;
        return false;
    };
    fail("");
    problem->clear();

    if (!vts || !vts->vtsi_mat || !vts->vts_ptt_srpt || !vts->vts_pgcit)
        return fail(TitleSetName(ti.title_set_nr) + " cannot be read");
    const vts_ptt_srpt_t& srpt = *vts->vts_ptt_srpt;
    if (ti.vts_ttn < 1 || ti.vts_ttn > srpt.nr_of_srpts || !srpt.title) {
        return fail("not in the chapter table of " + TitleSetName(ti.title_set_nr));
    }
    const ttu_t& ttu = srpt.title[ti.vts_ttn - 1];
    if (ttu.nr_of_ptts == 0 || !ttu.ptt) {
        return fail("has no chapters");
    }

    // Chapter k runs from the first cell of its program to the first cell of the next
    // chapter's program in the same program chain, or to the end of the chain.
    std::vector<ChapterCells> chapters(ttu.nr_of_ptts);
    for (int k = 0; k < ttu.nr_of_ptts; ++k) {
        const ptt_info_t& ptt = ttu.ptt[k];
        const pgc_t* pgc = UsablePgc(*vts->vts_pgcit, ptt.pgcn);
        if (!pgc || ptt.pgn < 1 || ptt.pgn > pgc->nr_of_programs) {
            return fail("chapter " + std::to_string(k + 1) + " has no program");
        }
        ChapterCells& ch = chapters[k];
        ch.pgc = pgc;
        ch.pgcn = ptt.pgcn;
        ch.firstCell = pgc->program_map[ptt.pgn - 1];
        ch.endCell = pgc->nr_of_cells + 1;
        if (k + 1 < ttu.nr_of_ptts) {
            const ptt_info_t& next = ttu.ptt[k + 1];
            if (next.pgcn == ptt.pgcn && next.pgn > ptt.pgn && next.pgn <= pgc->nr_of_programs)
                ch.endCell = std::min<int>(pgc->program_map[next.pgn - 1], ch.endCell);
        }
        if (ch.firstCell < 1 || ch.firstCell > pgc->nr_of_cells || ch.endCell <= ch.firstCell) {
            return fail("chapter " + std::to_string(k + 1) + " has no cells");
        }
    }

    const int described = std::min<int>(ttu.nr_of_ptts, MYDVD_MAX_CHAPTERS);
    info->chapterCount = described;
    info->chapterCountOnDisc = ttu.nr_of_ptts;
    layout->chapterStart.assign(described + 1, 0);
    std::vector<double> chapterMs(described, 0.0);
    int64_t total = 0;
    int64_t readable = 0;
    double readableMs = 0;
    int firstOutside = 0;  // the first cell that does not lie wholly inside the files
    bool cellIds = true;   // every program chain names its cells
    for (int k = 0; k < ttu.nr_of_ptts; ++k) {
        const int slot = std::min(k, described - 1);
        if (k < described) layout->chapterStart[k] = total;
        const ChapterCells& ch = chapters[k];
        for (int c = ch.firstCell; c < ch.endCell; ++c) {
            const cell_playback_t& cell = ch.pgc->cell_playback[c - 1];
            // Of an angle block only the first angle's cell is played.
            if (cell.block_type == BLOCK_TYPE_ANGLE_BLOCK &&
                cell.block_mode != BLOCK_MODE_FIRST_CELL)
                continue;
            if (cell.first_sector > cell.last_sector)
                return fail("cell " + std::to_string(c) + " ends before it begins");
            if (cell.last_sector >= kMaxTitleSetSectors)
                return fail("cell " + std::to_string(c) + " lies outside the VOB files");
            const uint32_t count = cell.last_sector - cell.first_sector + 1;
            if (ch.pgc->cell_position) {
                const cell_position_t& at = ch.pgc->cell_position[c - 1];
                layout->cells.push_back({ti.title_set_nr, at.vob_id_nr, at.cell_nr});
            } else {
                cellIds = false;
            }
            // A cell cut by the end of the files (a cut VOB or image) keeps its place in the
            // title; the part inside is readable, the rest reads as unreadable sectors.
            const int64_t inside =
                std::clamp<int64_t>(vobSectors - int64_t(cell.first_sector), 0, count);
            if (inside < count && firstOutside == 0) firstOutside = c;
            readable += inside;
            readableMs += DvdTimeToMs(cell.playback_time) * double(inside) / double(count);
            if (!layout->extents.empty() &&
                layout->extents.back().first + layout->extents.back().count == cell.first_sector)
                layout->extents.back().count += count;
            else
                layout->extents.push_back({cell.first_sector, count});
            info->chapterSectors[slot] += int32_t(count);
            chapterMs[slot] += DvdTimeToMs(cell.playback_time);
            total += count;
        }
    }
    if (!cellIds) layout->cells.clear();
    layout->chapterStart[described] = total;
    layout->totalSectors = total;
    layout->vobSectors = vobSectors;
    info->readableSectors = int32_t(std::min<int64_t>(readable, INT32_MAX));
    info->readableMs = int32_t(std::min<double>(readableMs, INT32_MAX));
    for (int k = 0; k < described; ++k)
        info->chapterMs[k] = int32_t(chapterMs[k]);

    // The title's duration: the playback time of each program chain its chapters use.
    std::vector<int> seen;
    for (const ChapterCells& ch : chapters) {
        if (std::find(seen.begin(), seen.end(), ch.pgcn) != seen.end()) continue;
        seen.push_back(ch.pgcn);
        info->durationMs += DvdTimeToMs(ch.pgc->playback_time);
    }
    if (readable == total)
        info->readableMs = int32_t(std::min<double>(info->durationMs, INT32_MAX));

    // Streams, palette and picture from the program chain the title starts with.
    const pgc_t& pgc = *chapters[0].pgc;
    const vtsi_mat_t& mat = *vts->vtsi_mat;
    // A copy of the packed array, not through references (which would bind to temporaries).
    std::memcpy(info->palette, &pgc.palette[0], sizeof info->palette);
    const video_attr_t& video = mat.vts_video_attr;
    info->videoFormat = video.video_format;
    info->displayAspect = video.display_aspect_ratio;
    const int fullHeight = video.video_format == 1 ? 576 : 480;
    static constexpr int kWidths[4] = {720, 704, 352, 352};
    info->pictureWidth = kWidths[video.picture_size & 3];
    info->pictureHeight = video.picture_size == 3 ? fullHeight / 2 : fullHeight;

    // Each audio control entry of the program chain says whether attribute slot i is available (bit
    // 15) and which stream number the packets carry (bits 8-10).
    const int audioSlots = std::min<int>(mat.nr_of_vts_audio_streams, 8);
    for (int i = 0; i < audioSlots; ++i) {
        const uint16_t ctrl = pgc.audio_control[i];
        if (!(ctrl & 0x8000)) continue;
        const audio_attr_t& a = mat.vts_audio_attr[i];
        const int n = info->audioCount++;
        info->audioIds[n] = AudioStreamId(a.audio_format, (ctrl >> 8) & 7);
        info->audioFormats[n] = AudioFormatCode(a.audio_format);
        info->audioLangs[n] = a.lang_code;
        info->audioChannels[n] = a.channels;
    }
    // Subpicture control entries: bit 31 available, then the stream number for 4:3 (bits
    // 24-28), wide (16-20), letterbox (8-12) and pan-scan (0-4) display.
    const bool wide = video.display_aspect_ratio == 3;
    const int subpSlots = std::min<int>(mat.nr_of_vts_subp_streams, MYDVD_MAX_SUBPICTURES);
    for (int i = 0; i < subpSlots; ++i) {
        const uint32_t ctrl = pgc.subp_control[i];
        if (!(ctrl & 0x80000000u)) continue;
        const int stream = int(wide ? (ctrl >> 16) & 0x1F : (ctrl >> 24) & 0x1F);
        const int n = info->subpictureCount++;
        info->subpictureIds[n] = 0xBD20 + stream;
        info->subpictureLangs[n] = mat.vts_subp_attr[i].lang_code;
    }

    if (total == 0) return fail("has no sectors");
    if (readable == 0)
        return fail("cell " + std::to_string(firstOutside) + " lies outside the VOB files");
    layout->readable = true;
    return true;
}

}  // namespace zv::dvd

// Offsets are those of the DVD-Video information files (VMGI_MAT, TT_SRPT, VTSI_MAT,
// VTS_PTT_SRPT, VTS_PGCIT and PGC), all numbers big-endian, table positions in 2048-byte
// sectors from the start of the file, entry positions in bytes from the start of their table.
#include "dvd/ifotables.h"

#include <dvdread/dvd_reader.h>

#include <algorithm>
#include <cstring>

namespace zv::dvd {
namespace {

// Table pointers in the files count in these units; TableAt multiplies by it.
constexpr size_t kSector = 2048;
// Files above this size are not read; ReadIfoTables reports them as "unreadable size".
constexpr size_t kMaxIfoBytes = size_t(16) << 20;  // real files are well under 1 MB
// ParseVts reads a chain only when these 236 bytes lie inside the file; the last fixed-part field
// read ends at byte 0xEB.
constexpr size_t kPgcSize = 236;                   // fixed part of a program chain
constexpr size_t kCellSize = 24;                   // one cell playback entry
constexpr size_t kCellPositionSize = 4;            // one cell position entry

// Bounds-checked big-endian reads over the file's bytes.
class Bytes {
  public:
    // Keeps a reference to the vector, so a Bytes must not outlive the bytes it reads.
    explicit Bytes(const std::vector<uint8_t>& b) : b_(b) {}
    size_t size() const { return b_.size(); }
    // Written so that at + n cannot overflow: `at` is checked against the size first, then n
    // against what is left.
    bool Has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    // U8 through Time check no bounds; the parsers call them only inside ranges already checked
    // with Has or TableAt.
    uint8_t U8(size_t at) const { return b_[at]; }
    uint16_t U16(size_t at) const { return uint16_t(b_[at] << 8 | b_[at + 1]); }
    uint32_t U32(size_t at) const {
        // The first byte is the most significant: 00 00 01 02 reads as 258.
        return uint32_t(b_[at]) << 24 | uint32_t(b_[at + 1]) << 16 | uint32_t(b_[at + 2]) << 8 |
               b_[at + 3];
    }
    // The four bytes as stored, in the order hour, minute, second, frame byte; DvdTimeToMs decodes
    // them.
    dvd_time_t Time(size_t at) const { return {b_[at], b_[at + 1], b_[at + 2], b_[at + 3]}; }
    // Compares without a terminating zero, and is false when the text would run past the end of
    // the file.
    bool Is(size_t at, const char* text) const {
        const size_t n = std::strlen(text);
        return Has(at, n) && std::memcmp(b_.data() + at, text, n) == 0;
    }

  private:
    const std::vector<uint8_t>& b_;
};

// Bit-fields are taken from the most significant bits down. For example, a first byte of 0x5C
// gives mpeg_version 1, video_format 1, display_aspect_ratio 3 and permitted_df 0.
video_attr_t VideoAttr(const Bytes& b, size_t at) {
    video_attr_t v{};
    const uint8_t b0 = b.U8(at), b1 = b.U8(at + 1);
    v.mpeg_version = (b0 >> 6) & 3;
    v.video_format = (b0 >> 4) & 3;
    v.display_aspect_ratio = (b0 >> 2) & 3;
    v.permitted_df = b0 & 3;
    v.line21_cc_1 = (b1 >> 7) & 1;
    v.line21_cc_2 = (b1 >> 6) & 1;
    v.bit_rate = (b1 >> 4) & 1;
    v.picture_size = (b1 >> 2) & 3;
    v.letterboxed = (b1 >> 1) & 1;
    v.film_mode = b1 & 1;
    return v;
}

// The audio coding is in the top three bits of the first byte and the channel field in the low
// three bits of the second; the 16-bit language code is at +2.
audio_attr_t AudioAttr(const Bytes& b, size_t at) {
    audio_attr_t a{};
    const uint8_t b0 = b.U8(at), b1 = b.U8(at + 1);
    a.audio_format = (b0 >> 5) & 7;
    a.multichannel_extension = (b0 >> 4) & 1;
    a.lang_type = (b0 >> 2) & 3;
    a.application_mode = b0 & 3;
    a.quantization = (b1 >> 6) & 3;
    a.sample_frequency = (b1 >> 4) & 3;
    a.channels = b1 & 7;
    a.lang_code = b.U16(at + 2);
    a.lang_extension = b.U8(at + 4);
    a.code_extension = b.U8(at + 5);
    return a;
}

// Only the first byte and bytes 2 to 5 are read; byte 1 is skipped.
subp_attr_t SubpAttr(const Bytes& b, size_t at) {
    subp_attr_t s{};
    const uint8_t b0 = b.U8(at);
    s.code_mode = (b0 >> 5) & 7;
    s.type = b0 & 3;
    s.lang_code = b.U16(at + 2);
    s.lang_extension = b.U8(at + 4);
    s.code_extension = b.U8(at + 5);
    return s;
}

// A 24-byte entry: two flag bytes, still time, command number, the playback time at +4, then four
// 32-bit sector numbers from +8.
cell_playback_t Cell(const Bytes& b, size_t at) {
    cell_playback_t c{};
    const uint8_t b0 = b.U8(at), b1 = b.U8(at + 1);
    c.block_mode = (b0 >> 6) & 3;
    c.block_type = (b0 >> 4) & 3;
    c.seamless_play = (b0 >> 3) & 1;
    c.interleaved = (b0 >> 2) & 1;
    c.stc_discontinuity = (b0 >> 1) & 1;
    c.seamless_angle = b0 & 1;
    c.playback_mode = (b1 >> 6) & 1;
    c.restricted = (b1 >> 5) & 1;
    c.cell_type = b1 & 0x1F;
    c.still_time = b.U8(at + 2);
    c.cell_cmd_nr = b.U8(at + 3);
    c.playback_time = b.Time(at + 4);
    c.first_sector = b.U32(at + 8);
    c.first_ilvu_end_sector = b.U32(at + 12);
    c.last_vobu_start_sector = b.U32(at + 16);
    c.last_sector = b.U32(at + 20);
    return c;
}

// Where a table given by its sector pointer starts, if its header fits in the file.
bool TableAt(const Bytes& b, uint32_t sector, size_t header, size_t* at) {
    // A zero pointer means the table is absent. The offset is computed in 64 bits so a large
    // sector number cannot wrap, and it is narrowed to size_t only after it is known to fit.
    if (sector == 0) return false;
    const uint64_t off = uint64_t(sector) * kSector;
    if (off > b.size() || !b.Has(size_t(off), header)) return false;
    *at = size_t(off);
    return true;
}

}  // namespace

// Title set 0 parses the video manager file and any other number a title set file. A failed parse
// drops the partly filled tables and returns null, with *problem set by the parser.
std::unique_ptr<IfoTables> IfoTables::Parse(const std::vector<uint8_t>& bytes, int titleSet,
                                            std::string* problem) {
    auto t = std::make_unique<IfoTables>(Key{});
    const bool ok = titleSet == 0 ? t->ParseVmg(bytes, problem) : t->ParseVts(bytes, problem);
    return ok ? std::move(t) : nullptr;
}

bool IfoTables::ParseVmg(const std::vector<uint8_t>& bytes, std::string* problem) {
    const Bytes b(bytes);
    // The first 0x100 bytes are required before any fixed offset is read, so the reads at 0x3E and
    // 0xC4 stay inside the file.
    if (!b.Has(0, 0x100) || !b.Is(0, "DVDVIDEO-VMG")) {
        *problem = "VIDEO_TS.IFO is not a video manager information file";
        return false;
    }
    vmgMat_.vmg_nr_of_title_sets = b.U16(0x3E);
    size_t at = 0;
    // 0xC4 holds the title table's sector. Its 8-byte header is a 16-bit count, two unread bytes,
    // and a 32-bit last-byte offset.
    if (!TableAt(b, b.U32(0xC4), 8, &at)) {
        *problem = "VIDEO_TS.IFO has no title table";
        return false;
    }
    const uint16_t count = b.U16(at);
    // The 12-byte entries start 8 bytes into the table. For example, a table at sector 1 (byte
    // 2048) with 3 titles needs bytes 2056 to 2091.
    if (count == 0 || count > 99 || !b.Has(at + 8, size_t(count) * 12)) {
        *problem = "the title table of VIDEO_TS.IFO is damaged";
        return false;
    }
    titles_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = at + 8 + 12 * i;
        title_info_t& ti = titles_[i];
        const uint8_t pb = b.U8(e);
        // Only bit 6 of the playback type byte is kept.
        ti.pb_ty.multi_or_random_pgc_title = (pb >> 6) & 1;
        ti.nr_of_angles = b.U8(e + 1);
        ti.nr_of_ptts = b.U16(e + 2);
        ti.parental_id = b.U16(e + 4);
        ti.title_set_nr = b.U8(e + 6);
        ti.vts_ttn = b.U8(e + 7);
        ti.title_set_sector = b.U32(e + 8);
    }
    // ttSrpt_.title points into titles_, so titles_ must not be resized after this.
    ttSrpt_.nr_of_srpts = count;
    ttSrpt_.last_byte = b.U32(at + 4);
    ttSrpt_.title = titles_.data();
    handle_.vmgi_mat = &vmgMat_;
    handle_.tt_srpt = &ttSrpt_;
    return true;
}

bool IfoTables::ParseVts(const std::vector<uint8_t>& bytes, std::string* problem) {
    const Bytes b(bytes);
    // 0x400 bytes are required: the subpicture attributes run to 0x256 + 32 * 6 = 0x316.
    if (!b.Has(0, 0x400) || !b.Is(0, "DVDVIDEO-VTS")) {
        *problem = "not a title set information file";
        return false;
    }
    vtsMat_.vts_video_attr = VideoAttr(b, 0x200);
    // The counts are capped at the array sizes, while every slot is filled from the file whatever
    // the count.
    vtsMat_.nr_of_vts_audio_streams = std::min<uint8_t>(b.U8(0x203), 8);
    for (size_t i = 0; i < 8; ++i)
        vtsMat_.vts_audio_attr[i] = AudioAttr(b, 0x204 + 8 * i);
    vtsMat_.nr_of_vts_subp_streams = std::min<uint8_t>(b.U8(0x255), 32);
    for (size_t i = 0; i < 32; ++i)
        vtsMat_.vts_subp_attr[i] = SubpAttr(b, 0x256 + 6 * i);

    // Part-of-title table: per title an offset to its run of (program chain, program) pairs.
    size_t at = 0;
    // 0xC8 holds the sector of the part-of-title table.
    if (!TableAt(b, b.U32(0xC8), 8, &at)) {
        *problem = "no chapter table";
        return false;
    }
    const uint16_t titles = b.U16(at);
    // The table's last-byte offset, plus one, bounds the last title's run, and the file size caps
    // it.
    const size_t tableEnd = std::min<size_t>(b.size(), at + size_t(b.U32(at + 4)) + 1);
    if (titles == 0 || titles > 99 || !b.Has(at + 8, size_t(titles) * 4)) {
        *problem = "the chapter table is damaged";
        return false;
    }
    ttus_.resize(titles);
    for (size_t i = 0; i < titles; ++i) {
        // A title's run goes from its offset to the next title's offset. For example, offsets 0x10
        // and 0x1C give (0x1C - 0x10) / 4 = 3 pairs. A run that starts inside the offset array, is
        // empty or is reversed gives a title with no chapters.
        const size_t start = at + b.U32(at + 8 + 4 * i);
        size_t end = i + 1 < titles ? at + b.U32(at + 8 + 4 * (i + 1)) : tableEnd;
        end = std::min(end, b.size());
        std::vector<ptt_info_t>& list = ptts_.emplace_back();
        if (start >= at + 8 + size_t(titles) * 4 && start < end) {
            // At most 999 chapters are kept for each title.
            const size_t n = std::min<size_t>((end - start) / 4, 999);
            for (size_t k = 0; k < n; ++k)
                list.push_back({b.U16(start + 4 * k), b.U16(start + 4 * k + 2)});
        }
        ttus_[i].nr_of_ptts = uint16_t(list.size());
        ttus_[i].ptt = list.data();
    }
    pttSrpt_.nr_of_srpts = titles;
    pttSrpt_.title = ttus_.data();

    // Program chains: per chain its start, then the fixed part, the program map and the cells.
    if (!TableAt(b, b.U32(0xCC), 8, &at)) {
        *problem = "no program chain table";
        return false;
    }
    // Each search pointer entry is 8 bytes: entry id, an unread byte, the parental mask, then the
    // chain's start offset.
    const uint16_t chains = b.U16(at);
    if (!b.Has(at + 8, size_t(chains) * 8)) {
        *problem = "the program chain table is damaged";
        return false;
    }
    srps_.resize(chains);
    for (size_t i = 0; i < chains; ++i) {
        const size_t e = at + 8 + 8 * i;
        pgci_srp_t& srp = srps_[i];
        srp.entry_id = b.U8(e);
        srp.ptl_id_mask = b.U16(e + 2);
        srp.pgc_start_byte = b.U32(e + 4);
        // The chain's start is counted from the table, not from the file.
        const size_t p = at + srp.pgc_start_byte;
        if (!b.Has(p, kPgcSize)) continue;  // a chain that is not there stays null
        Pgc& chain = pgcs_.emplace_back();
        pgc_t& pgc = chain.pgc;
        pgc.nr_of_programs = b.U8(p + 2);
        pgc.nr_of_cells = b.U8(p + 3);
        pgc.playback_time = b.Time(p + 4);
        for (size_t k = 0; k < 8; ++k)
            pgc.audio_control[k] = b.U16(p + 0x0C + 2 * k);
        for (size_t k = 0; k < 32; ++k)
            pgc.subp_control[k] = b.U32(p + 0x1C + 4 * k);
        pgc.next_pgc_nr = b.U16(p + 0x9C);
        pgc.prev_pgc_nr = b.U16(p + 0x9E);
        pgc.goup_pgc_nr = b.U16(p + 0xA0);
        pgc.pg_playback_mode = b.U8(p + 0xA2);
        pgc.still_time = b.U8(p + 0xA3);
        for (size_t k = 0; k < 16; ++k)
            pgc.palette[k] = b.U32(p + 0xA4 + 4 * k);
        pgc.program_map_offset = b.U16(p + 0xE6);
        pgc.cell_playback_offset = b.U16(p + 0xE8);
        pgc.cell_position_offset = b.U16(p + 0xEA);
        const size_t map = p + pgc.program_map_offset;
        // A zero offset means the array is absent. An array that does not fit is not read, and the
        // count checks below then leave the chain with none.
        if (pgc.nr_of_programs && pgc.program_map_offset && b.Has(map, pgc.nr_of_programs))
            for (size_t k = 0; k < pgc.nr_of_programs; ++k)
                chain.programMap.push_back(b.U8(map + k));
        const size_t cells = p + pgc.cell_playback_offset;
        if (pgc.nr_of_cells && pgc.cell_playback_offset &&
            b.Has(cells, size_t(pgc.nr_of_cells) * kCellSize))
            for (size_t k = 0; k < pgc.nr_of_cells; ++k)
                chain.cells.push_back(Cell(b, cells + kCellSize * k));
        // Cell positions: the VOB id (16 bits), a reserved byte and the cell id of each cell.
        const size_t positions = p + pgc.cell_position_offset;
        if (pgc.nr_of_cells && pgc.cell_position_offset &&
            b.Has(positions, size_t(pgc.nr_of_cells) * kCellPositionSize))
            for (size_t k = 0; k < pgc.nr_of_cells; ++k) {
                const size_t e = positions + kCellPositionSize * k;
                // The reserved byte is stored as 0, not read from the file.
                chain.positions.push_back({b.U16(e), 0, b.U8(e + 3)});
            }
        // Counts and arrays agree: a chain whose map or cells do not fit has none.
        if (chain.programMap.size() != pgc.nr_of_programs) {
            chain.programMap.clear();
            pgc.nr_of_programs = 0;
        }
        if (chain.cells.size() != pgc.nr_of_cells) {
            chain.cells.clear();
            pgc.nr_of_cells = 0;
        }
        // Positions are optional: a chain whose positions do not fit keeps its cells without.
        if (chain.positions.size() != pgc.nr_of_cells) chain.positions.clear();
        // Empty arrays become null pointers, which is what UsablePgc tests to reject a chain.
        pgc.program_map = chain.programMap.empty() ? nullptr : chain.programMap.data();
        pgc.cell_playback = chain.cells.empty() ? nullptr : chain.cells.data();
        pgc.cell_position = chain.positions.empty() ? nullptr : chain.positions.data();
        srp.pgc = &pgc;
    }
    // The count covers every entry, including those whose chain stayed null.
    pgcit_.nr_of_pgci_srp = chains;
    pgcit_.pgci_srp = srps_.data();

    handle_.vtsi_mat = &vtsMat_;
    handle_.vts_ptt_srpt = &pttSrpt_;
    handle_.vts_pgcit = &pgcit_;
    return true;
}

// Tries the information file, then its backup, and returns the first that parses. On failure,
// *problem names the file and gives the first attempt's reason.
std::unique_ptr<IfoTables> ReadIfoTables(dvd_reader_s* dvd, int titleSet, std::string* problem) {
    std::string first;
    for (const dvd_read_domain_t domain : {DVD_READ_INFO_FILE, DVD_READ_INFO_BACKUP_FILE}) {
        std::string why;
        dvd_file_t* file = DVDOpenFile(dvd, titleSet, domain);
        if (file) {
            // The size is in 2048-byte blocks; a size of zero, an error or a size above
            // kMaxIfoBytes is not read.
            const ssize_t blocks = DVDFileSize(file);
            if (blocks > 0 && size_t(blocks) * kSector <= kMaxIfoBytes) {
                std::vector<uint8_t> bytes(size_t(blocks) * kSector);
                const ssize_t got = DVDReadBytes(file, bytes.data(), bytes.size());
                // A short read shrinks the vector to the bytes received and a failed one empties
                // it, so the parser's bound checks see only bytes that were read.
                bytes.resize(got > 0 ? size_t(got) : 0);
                DVDCloseFile(file);
                if (auto t = IfoTables::Parse(bytes, titleSet, &why)) return t;
            } else {
                DVDCloseFile(file);
                why = "unreadable size";
            }
        } else {
            why = "cannot be opened";
        }
        // Only the first attempt's reason is reported; the backup's reason is dropped.
        if (first.empty()) first = why;
    }
    char name[32];
    if (titleSet == 0)
        std::snprintf(name, sizeof name, "VIDEO_TS.IFO");
    else
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", titleSet);
    *problem = first.rfind(name, 0) == 0 ? first : std::string(name) + ": " + first;
    return nullptr;
}

}  // namespace zv::dvd

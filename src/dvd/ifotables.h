// The tables of a DVD-Video information file that the title description needs, read from the
// file's bytes with every offset and count checked, into libdvdread's record types:
//   VIDEO_TS.IFO: the manager's title-set count and the title table (TT_SRPT);
//   VTS_nn_0.IFO: the video, audio and subpicture attributes, the part-of-title table
//   (VTS_PTT_SRPT) and the program chains (VTS_PGCIT) with their program maps, cells and
//   cell positions (the VOB id / cell id pair of each cell).
// libdvdread's own parser reads many more tables and fails unsafely on some damaged files, so
// only its file access is used.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct dvd_reader_s;

namespace zv::dvd {

class IfoTables {
    struct Key {};

  public:
    explicit IfoTables(Key) {}

    // Parses the bytes of VIDEO_TS.IFO (titleSet 0) or VTS_nn_0.IFO; null with `problem` set
    // when the file is not such a file or its tables do not fit in it.
    static std::unique_ptr<IfoTables> Parse(const std::vector<uint8_t>& bytes, int titleSet,
                                            std::string* problem);

    // The parsed tables, wired as libdvdread wires them (vmgi_mat + tt_srpt, or vtsi_mat +
    // vts_ptt_srpt + vts_pgcit; every other pointer null).
    const ifo_handle_t& Handle() const { return handle_; }

    IfoTables(const IfoTables&) = delete;
    IfoTables& operator=(const IfoTables&) = delete;

  private:
    struct Pgc {
        pgc_t pgc{};
        std::vector<pgc_program_map_t> programMap;
        std::vector<cell_playback_t> cells;
        std::vector<cell_position_t> positions;
    };

    bool ParseVmg(const std::vector<uint8_t>& b, std::string* problem);
    bool ParseVts(const std::vector<uint8_t>& b, std::string* problem);

    ifo_handle_t handle_{};
    vmgi_mat_t vmgMat_{};
    tt_srpt_t ttSrpt_{};
    std::vector<title_info_t> titles_;
    vtsi_mat_t vtsMat_{};
    vts_ptt_srpt_t pttSrpt_{};
    std::vector<ttu_t> ttus_;
    std::deque<std::vector<ptt_info_t>> ptts_;
    pgcit_t pgcit_{};
    std::vector<pgci_srp_t> srps_;
    std::deque<Pgc> pgcs_;
};

// Reads and parses the information file of title set `titleSet` (0: VIDEO_TS.IFO), falling back
// to its backup copy (.BUP) when the file cannot be read or parsed. Null with `problem` set when
// neither can.
std::unique_ptr<IfoTables> ReadIfoTables(dvd_reader_s* dvd, int titleSet, std::string* problem);

}  // namespace zv::dvd

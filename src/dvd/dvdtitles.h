// From the disc's information files to the title records and the sector layout of each title.
// Internal to the DVD access library; the tests include it to check the decoding rules.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dvd/mainfeature.h"
#include "dvd/mydvd.h"

namespace zv::dvd {

// A run of consecutive sectors of a title set's title VOBs, in playback order.
struct Extent {
    uint32_t first = 0;  // sector offset from the start of VTS_xx_1.VOB
    uint32_t count = 0;
};

// Where a title's bytes are: its cells (first angle only) merged into runs, and the sector
// offset inside the title at which each described chapter starts.
struct TitleLayout {
    bool readable = false;
    int titleSet = 0;
    std::vector<Extent> extents;
    std::vector<int64_t> chapterStart;  // chapterCount + 1 entries, the last one = totalSectors
    int64_t totalSectors = 0;
    // Sectors of the title set's title VOBs that exist: a sector at or past this lies beyond
    // the files (a cut file or image) and reads as unreadable.
    int64_t vobSectors = 0;
    // The cells played, in order (first angle only), by VOB id and cell id; empty when a
    // program chain of the title has no cell position table.
    std::vector<CellId> cells;
};

// Playback time of a program chain or cell in milliseconds: BCD hours, minutes, seconds and
// frames, the frame rate in the two top bits of the frame byte (1 = 25 fps, 3 = 29.97 fps).
// Malformed BCD digits are read as their binary value; an unknown rate counts no frames.
double DvdTimeToMs(const dvd_time_t& t);

// Stream id of an audio stream of the given attribute coding (vts_audio_attr.audio_format) and
// stream number, and the format code of the title record.
int32_t AudioStreamId(int attrCoding, int streamNumber);
int32_t AudioFormatCode(int attrCoding);

// Describes title `index` (0-based) of the title table into `info` and `layout`. `vts` is the
// title set's information file (null when it could not be opened); `vobSectors` is the size of
// the title set's title VOBs in sectors. Cells that lie partly or wholly beyond the VOB files
// stay in the layout (they read as unreadable sectors); `readableSectors` and `readableMs` say
// how much lies inside. Returns false with `problem` set when the title cannot be read (its
// tables are inconsistent, or none of its sectors lie inside the files); `info` then keeps only
// what could be decoded safely (the title is not listed).
bool DescribeTitle(const ifo_handle_t& vmg, const ifo_handle_t* vts, int index, int64_t vobSectors,
                   MyDVDTitleInfo* info, TitleLayout* layout, std::string* problem);

}  // namespace zv::dvd

/* The DVD access library: a small C interface that opens a disc, describes its titles and
 * delivers the program stream of a title or chapter as 2048-byte sectors.
 *
 * A handle names one open disc (an optical drive, the mount point of a disc, a VIDEO_TS folder
 * or its parent, or an ISO image). Handles are small positive integers, never reused within a
 * process; 0 is "no disc". Every function accepts any handle value: a closed or unknown handle
 * makes the call fail, it never crashes.
 *
 * Threads: each handle has its own lock, taken by every call, so the UI thread and one
 * streaming thread may use the same handle; a reading sequence (set area, set stop, seek, read)
 * belongs to whoever holds the source's lock around it.
 */
#ifndef ZOVIDADO_DVD_MYDVD_H
#define ZOVIDADO_DVD_MYDVD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MYDVD_MAX_TITLES = 32,
    MYDVD_MAX_CHAPTERS = 32,
    MYDVD_MAX_AUDIO = 32,
    MYDVD_MAX_SUBPICTURES = 32,
    MYDVD_SECTOR_SIZE = 2048
};

/* Audio format codes of MyDVDTitleInfo.audioFormats. */
enum {
    MYDVD_AUDIO_AC3 = 0,
    MYDVD_AUDIO_UNKNOWN = 1, /* a coding this library does not name; its id is 0 */
    MYDVD_AUDIO_MPEG1 = 2,
    MYDVD_AUDIO_MPEG2 = 3,
    MYDVD_AUDIO_LPCM = 4,
    MYDVD_AUDIO_DTS = 5
};

/* One title of the disc, 1304 bytes, little-endian.
 *
 * Stream ids carry the PES stream id in bits 8-15 and the private-stream-1 substream id in bits
 * 0-7: AC-3 0xBD80+n, DTS 0xBD88+n, LPCM 0xBDA0+n, MPEG audio (0xC0+n)<<8, subpictures
 * 0xBD20+n, where n is the stream number that the title's program chain assigns (for
 * subpictures the one of the title's display mode: the wide-screen entry for 16:9 titles).
 * Language codes hold two letters, the first in bits 8-15; 0 when the disc names none.
 *
 * The fields from `palette` to `duplicateOf` and `chapterMs` fill areas that the interface
 * leaves to the library; readers of the plain record ignore them. */
typedef struct MyDVDTitleInfo {
    int32_t chapterCount; /* at most 32 */
    int32_t padding0;
    double durationMs; /* the program chain's playback time */

    /* -- offset 16, 256 bytes: extra description -- */
    uint32_t palette[16];  /* subpicture colours of the title's program chain, 0x00YYCrCb */
    int32_t titleSet;      /* VTS number, 1..99 */
    int32_t titleSetTitle; /* title number inside the title set */
    int32_t angleCount;    /* 1 without angle blocks; only the first angle is read */
    int32_t videoFormat;   /* 0 525/60 (NTSC), 1 625/50 (PAL) */
    int32_t displayAspect; /* 0 4:3, 3 16:9 */
    int32_t pictureWidth;
    int32_t pictureHeight;
    /* Chapters the disc has for this title. When more than 32, chapters 32 and later are
     * folded into chapter index 31, so the 32 entries still cover the whole title. */
    int32_t chapterCountOnDisc;
    /* A damaged title: the sectors of its cells that lie inside the VOB files (less than the
     * sum of chapterSectors when a file or an image is cut short), and the playback time
     * they hold (whole milliseconds, from the cells' playback times, in proportion inside a
     * cell that is cut). Equal to the whole title's when nothing is missing. Sectors that lie
     * outside the files read as unreadable sectors. */
    int32_t readableSectors;
    int32_t readableMs;
    /* 1 for the disc's main feature: the longest title once the titles that play the same
     * cells as another (copies, often scrambled, as protected discs list them) are folded
     * into it. Exactly one readable title of a disc is the main feature. */
    int32_t mainFeature;
    /* A folded copy: the 1-based number of the title it plays the same cells as; 0 for a title
     * that is no copy. */
    int32_t duplicateOf;
    uint8_t reserved128[144];

    int32_t chapterSectors[32]; /* chapter sizes in 2048-byte sectors */

    /* -- offset 400, 128 bytes: chapter durations in whole milliseconds -- */
    int32_t chapterMs[32];

    int32_t audioCount; /* at most 32 (a DVD has at most 8) */
    int32_t audioIds[32];
    int32_t audioLangs[32];
    int32_t audioFormats[32];  /* MYDVD_AUDIO_* */
    int32_t audioChannels[32]; /* channels - 1: 5 means 6 channels */
    int32_t subpictureCount;   /* at most 32 */
    int32_t subpictureIds[32];
    int32_t subpictureLangs[32];
} MyDVDTitleInfo;

/* The disc: its titles in title-table order, 41736 bytes. */
typedef struct MyDVDInfo {
    int32_t titleCount; /* at most 32 */
    int32_t
        titleCountOnDisc; /* titles in the disc's title table; only the first 32 are described */
    MyDVDTitleInfo titles[32];
} MyDVDInfo;

/* Opens a device node (/dev/sr0), the mount point of a disc, a VIDEO_TS folder or the folder
 * holding it, or an ISO image. Returns a handle, or 0 when the path is not a readable DVD
 * (MyDVDGetLastError then says why). */
int32_t MyDVDOpen(const char* path);

/* Why the last MyDVDOpen of the calling thread failed; "" after a success. */
const char* MyDVDGetLastError(void);

/* Fills *info with the disc description. Returns 1, or 0 for an unknown handle or a null
 * record (the record, when given, is then zero-filled). */
int32_t MyDVDGetInfo(int32_t handle, MyDVDInfo* info);

/* Selects where reading starts: the first byte of chapter `chapter` of title `title` (both
 * 0-based). The stop position becomes the end of that title. Returns 1, or 0 when the title or
 * chapter does not exist or cannot be read (reading then delivers nothing). */
int32_t MyDVDSetArea(int32_t handle, int32_t title, int32_t chapter);

/* Reading ends where chapter `chapter` of title `title` begins: (t, c+1) ends after chapter c,
 * (t+1, 0) or a chapter past the last ends at the end of the title. A stop position in an
 * earlier title or before the area's start leaves nothing to read. Returns 1, or 0 for an
 * unknown handle. */
int32_t MyDvdSetStopPos(int32_t handle, int32_t title, int32_t chapter);

/* Moves to `offset` bytes from the area's first byte (origin must be 0). Lands on the sector
 * boundary at or before the offset and returns the offset reached; negative for an unknown
 * handle, a negative offset or an offset past the stop position. Clears a read error. */
int64_t MyDVDSeek(int32_t handle, int64_t offset, int32_t origin);

/* Reads whole sectors, at most `size` bytes (size >= 2048). Returns the bytes delivered; 0 at
 * the stop position; -1 after a read error of the medium (sticky until the next seek or set
 * area), for an unknown handle or a size below one sector. A read that meets an unreadable
 * sector (one the medium fails to give, or one lying beyond the end of the VOB files or of a
 * cut image) delivers the good sectors before it first; a seek past the bad sector reads on. */
int32_t MyDVDRead(int32_t handle, unsigned char* buffer, int32_t size);

/* Closes the disc. Calls in progress on another thread finish first. */
void MyDVDClose(int32_t handle);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(MyDVDTitleInfo) == 1304);
static_assert(offsetof(MyDVDTitleInfo, chapterCount) == 0);
static_assert(offsetof(MyDVDTitleInfo, durationMs) == 8);
static_assert(offsetof(MyDVDTitleInfo, palette) == 16);
static_assert(offsetof(MyDVDTitleInfo, readableSectors) == 112);
static_assert(offsetof(MyDVDTitleInfo, mainFeature) == 120);
static_assert(offsetof(MyDVDTitleInfo, duplicateOf) == 124);
static_assert(offsetof(MyDVDTitleInfo, reserved128) == 128);
static_assert(offsetof(MyDVDTitleInfo, chapterSectors) == 272);
static_assert(offsetof(MyDVDTitleInfo, chapterMs) == 400);
static_assert(offsetof(MyDVDTitleInfo, audioCount) == 528);
static_assert(offsetof(MyDVDTitleInfo, audioIds) == 532);
static_assert(offsetof(MyDVDTitleInfo, audioLangs) == 660);
static_assert(offsetof(MyDVDTitleInfo, audioFormats) == 788);
static_assert(offsetof(MyDVDTitleInfo, audioChannels) == 916);
static_assert(offsetof(MyDVDTitleInfo, subpictureCount) == 1044);
static_assert(offsetof(MyDVDTitleInfo, subpictureIds) == 1048);
static_assert(offsetof(MyDVDTitleInfo, subpictureLangs) == 1176);
static_assert(sizeof(MyDVDInfo) == 41736);
static_assert(offsetof(MyDVDInfo, titleCount) == 0);
static_assert(offsetof(MyDVDInfo, titles) == 8);
#else
_Static_assert(sizeof(MyDVDTitleInfo) == 1304, "MyDVDTitleInfo layout");
_Static_assert(sizeof(MyDVDInfo) == 41736, "MyDVDInfo layout");
#endif

#endif /* ZOVIDADO_DVD_MYDVD_H */

// The DVD title record that drives the splitter's stream scan. The DVD access library defines
// it; until that header is in the tree this file carries the same 1304-byte layout.
#pragma once

#if __has_include("dvd/mydvd.h")
#include "dvd/mydvd.h"
#else
#include <cstddef>
#include <cstdint>

struct MyDVDTitleInfo {
    int32_t chapterCount;
    int32_t padding0;
    double durationMs;
    uint8_t reserved16[256];
    int32_t chapterSectors[32];
    uint8_t reserved400[128];
    int32_t audioCount;
    int32_t audioIds[32];
    int32_t audioLangs[32];
    int32_t audioFormats[32];
    int32_t audioChannels[32];
    int32_t subpictureCount;
    int32_t subpictureIds[32];
    int32_t subpictureLangs[32];
};
static_assert(sizeof(MyDVDTitleInfo) == 1304);
static_assert(offsetof(MyDVDTitleInfo, chapterSectors) == 272);
static_assert(offsetof(MyDVDTitleInfo, audioCount) == 528);
static_assert(offsetof(MyDVDTitleInfo, subpictureCount) == 1044);
#endif

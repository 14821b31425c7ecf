// Finding the splitter's pins and streams by name. The splitter names each output pin after its
// stream kind ("Video", "Audio", "Subtitle") and each stream with an id group
// "(%04x,%02x,%02x)": packet id, PES stream id and substream id. A chosen track is named by one
// id with the PES id in bits 8-15 and the substream id in bits 0-7.
#pragma once

#include <cstdint>
#include <string_view>

#include "media/interfaces.h"

namespace zv::demux {

struct StreamIds {
    unsigned pid = 0, pes = 0, sub = 0;
};

// The numbers of the first id group in `name`; other brackets before it ("AC3 (5.1)") are
// passed over. False when the name has none.
bool ParseStreamIds(std::wstring_view name, StreamIds* ids);

// Whether a stream is the chosen track: the substream ids agree, and for MPEG audio, which has
// no substream (0 for every MPEG track), the PES ids too, or the first of several MPEG tracks
// would always win. A negative id chooses nothing.
bool StreamMatches(const StreamIds& ids, int32_t chosenId);

// The k-th pin of a direction in the filter's pin order, or null. Pins live as long as their
// filter.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int k);

// The splitter's output pin of one stream kind. The splitter creates them in the order video,
// audio, subtitle, but a title without audio has no "Audio" pin and the subpicture pin then
// comes second, so they are found by name.
IPin* SplitterOutput(IBaseFilter* splitter, const wchar_t* name);

}  // namespace zv::demux

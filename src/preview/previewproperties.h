// What the properties dialog shows of the title the preview has open: the first video stream's
// picture size, bit rate and frame duration, and the bit rate, sample rate and channel count of
// the audio stream the preview plays, as plain numbers, so the dialog needs no graph.
#pragma once

#include <cstdint>

namespace zv::preview {

class PreviewPlayer;
struct PreviewStreamList;

struct PreviewProperties {
    bool hasVideo = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t videoBitRate = 0;   // bits per second
    uint32_t frameDuration = 0;  // 100-ns units; 0 when the stream states none

    bool hasAudio = false;
    uint32_t audioBitRate = 0;  // bits per second
    uint32_t sampleRate = 0;    // samples per second
    uint32_t channels = 0;

    friend bool operator==(const PreviewProperties&, const PreviewProperties&) = default;
};

// The first video and first audio entries of a stream list. The list's sample rate holds only
// the low 16 bits of the rate.
PreviewProperties PropertiesFromStreams(const PreviewStreamList& list);

// The properties of the player's open title, from its splitter's streams: the first video
// stream, and the enabled audio stream (the first audio stream when none is enabled) with its
// whole sample rate. False (and `out` untouched) when the player has no graph, as before any
// disc is loaded.
bool GetPreviewProperties(const PreviewPlayer& player, PreviewProperties* out);

}  // namespace zv::preview

// Registration of the decoder filters with the graph layer's class registry, so that the
// graph builders create them by class id (CLSID_MpegDecoder, CLSID_MpaDecoder).
#pragma once

#include "decoders/mpegaudiofilter.h"
#include "decoders/mpegvideofilter.h"

// Registers both decoders; call once at start-up (idempotent).
void RegisterDecoderFilters();

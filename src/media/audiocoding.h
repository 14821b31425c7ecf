// The codings a DVD sound track can have, as the splitter's audio types tell them.
#pragma once

#include <optional>

#include "media/mediatype.h"

namespace zv {

enum class AudioCoding { Ac3, Dts, Mpeg, Lpcm };

// "AC-3", "DTS", "MPEG audio", "LPCM".
const char* AudioCodingName(AudioCoding coding);

// The coding of one of the splitter's audio types; nothing for any other type (decoded PCM
// included).
std::optional<AudioCoding> CodingOfType(const CMediaType& mt);

}  // namespace zv
